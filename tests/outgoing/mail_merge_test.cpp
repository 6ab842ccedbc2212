// The two merge passes over stored records: what the message pass fills and
// what it leaves, its 200-tag cap and once-only incoming body, dates in a
// bounded buffer; what the recipient pass makes of each recipient tag, the
// keyed check of personal addresses by the word in front of the tag; and what
// the send job is told about lines and member records.
#include <ctime>
#include <memory>
#include <string>

#include "../data/member_fixture.h"
#include "data/address_check.h"
#include "data/inmail.h"
#include "data/lists.h"
#include "data/sites.h"
#include "foundation/conversions.h"
#include "outgoing/mail_merge.h"

namespace {

// Gives each test the same records: member 42, Ann Lee, on the list sales at lists.example.org.
// The two helpers wrap the two merge passes. The message pass runs first and fills what is the
// same for all recipients; its result can then go through the recipient pass, which fills the rest
// for one member.
class MailMerge : public MemberTest {
 protected:
  void SetUp() override {
    MemberTest::SetUp();
    create_table("inmail");
    ForgetAddressKey();
    // The records open their tables, so they are made once the tables exist.
    records_ = std::make_unique<records>();
    records_->site.setName("main");
    records_->site.setDomainName("lists.example.org");
    records_->site.setCity("Trento");
    records_->list.setName("sales");
    records_->list.setTopic("Selling");
    records_->member.setMemberID("42");
    records_->member.setFullName("Ann Lee");
    records_->member.setEmailAddr("ann@example.org");
    records_->member.setList("sales");
    records_->member.setReceiveAck("T");
    records_->member.setIsListAdm("F");
    records_->inmail.setBody("line one\nline two");
    records_->inmail.setHdrSubject("$subst('list.name')");
  }

  void TearDown() override {
    // The records have opened tables, so they must be gone before the base class takes its set-up
    // down.
    records_.reset();
    MemberTest::TearDown();
  }

  // The pass rewrites the text in place; taking it by value leaves the caller's text as it was.
  std::string message_pass(std::string text) {
    tovel_MailMerge::PerformSubstitutions(records_->inmail, records_->member, records_->list, records_->site, text);
    return text;
  }

  // The "900" is the message id, which comes back as the value of outmail.messageid. The member is
  // a parameter so that a test can merge for somebody other than the stored one.
  std::string recipient_pass(const std::string& text, tovel_Members& member) {
    std::string out;
    EXPECT_EQ(tovel_MailMerge::SubstituteRecipFields("900", member, text, out), tovel_success);
    return out;
  }

  struct records {
    tovel_InMail inmail;
    tovel_Members member;
    tovel_Lists list;
    tovel_Sites site;
  };
  std::unique_ptr<records> records_;
};

std::string this_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, so 124 stands for 2024.
  return std::to_string(local.tm_year + 1900);
}

// List, site, member and incoming-mail tags are filled here, and unknown names give the empty
// text. Recipient tags stay for the next pass, with recip.memberidchar rewritten to one fixed
// spelling. A flag stored as "T" reads "yes"; "F" or a flag that was never set reads "no". The
// incoming body goes in once: after either body tag, plain or quoted, the second one gives
// nothing.
TEST_F(MailMerge, MessagePassTable) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"$SUBST('list.name')", "$SUBST('list.name')"},  // the opening bracket is matched exactly
      {"[$subst('LIST.NAME')]", "[sales]"},
      {"$subst('foo')|", "|"},
      {"$subst('date:x')|", "|"},
      {"$subst('date:%Y')", this_year()},
      {"$subst('recip.fullname') $subst('Outmail.MessageID') $subst('PurgeID')",
       "$subst('recip.fullname') $subst('Outmail.MessageID') $subst('PurgeID')"},
      {"$subst('recip.memberidchar')", "$subst('Recip.MemberIDChar')"},
      {"ok $subst('Recip.OkCode')", "ok $subst('Recip.OkCode')"},
      {"$subst('member.nameemail')", "Ann Lee <ann@example.org>"},
      {"$subst('member.receiveack')/$subst('member.islistadm')/$subst('member.norepro')", "yes/no/no"},
      {"$subst('Email.Unsub')", "leave-sales-$subst('Recip.MemberIDChar')@lists.example.org"},
      {"$subst('email.purge')", "purge-sales-$subst('Recip.MemberIDChar')@lists.example.org"},
      {"$subst('email.owner') $subst('email.list')", "owner-sales@lists.example.org sales@lists.example.org"},
      {"$subst('site.city') $subst('list.topic') $subst('member.list')", "Trento Selling sales"},
      {"$subst('inmail.body')|$subst('inmail.body')", "line one\nline two|"},
      {"$subst('inmail.bodyquoted')|$subst('inmail.body')", "> line one\n> line two\n|"},
      // A value that holds tag text is not merged again.
      {"$subst('inmail.hdrsubject')", "$subst('list.name')"},
      {"$subst('list.name') and $subst('list.name", "sales and $subst('list.name"},
      {"no tags at all", "no tags at all"},
  };
  // The once-only rule holds per call and not per record: the row with the quoted body still gets
  // its text although the row before it has used the same body.
  for (const auto& c : cases) EXPECT_EQ(message_pass(c.in), c.out) << c.in;
}

TEST_F(MailMerge, ADateThatWouldOverflowItsBufferGivesTheEmptyText) {
  // The x's are plain characters to the date formatting, so the result would be 300 characters
  // long. The tag then gives nothing at all and not a shortened text.
  const std::string long_format = "$subst('date:" + std::string(300, 'x') + "')";
  EXPECT_EQ(message_pass("<" + long_format + ">"), "<>");
}

TEST_F(MailMerge, AMessagePassFillsAtMost200Tags) {
  std::string text;
  for (int i = 0; i < 201; ++i) text += "$subst('list.name'),";
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "sales,";
  expected += "$subst('list.name'),";
  EXPECT_EQ(message_pass(text), expected);
  // Tags left for the recipient count toward the cap too.
  std::string kept;
  // These 200 tags come out unchanged but use up the cap, so the list.name tag after them is the
  // 201st and stays unfilled.
  for (int i = 0; i < 200; ++i) kept += "$subst('recip.emailaddr')";
  EXPECT_EQ(message_pass(kept + "$subst('list.name')"), kept + "$subst('list.name')");
}

TEST_F(MailMerge, BothPassesRunTheHtmlMergeTagsToo) {
  // Neither tag fetches anything: the page is not http, and sqlselect inserts nothing.
  const std::string once = "<!-- merge type=\"httpgetonce\" url=\"ftp://127.0.0.1/\" -->";
  const std::string select = "<!-- merge type=\"sqlselect\" -->";
  // The sqlselect tag survives the message pass and vanishes only in the recipient pass, which
  // leaves "[]" in front of the member id.
  EXPECT_EQ(message_pass(once + "$subst('list.name')" + select), "sales" + select);
  EXPECT_EQ(recipient_pass("[" + select + "]$subst('recip.memberid')", records_->member), "[]42");
}

TEST_F(MailMerge, RecipientPassTable) {
  // Without a name, the name tags fall back to the whole email address; the unset list gives the
  // empty text and the unset flags read "no".
  tovel_Members nameless;
  nameless.setMemberID("7");
  nameless.setEmailAddr("bob@example.org");
  // Recip.NameEmail puts the name in quotes, unlike member.nameemail in the message pass.
  const struct {
    const char* in;
    const char* named;
    const char* unnamed;
  } cases[] = {
      {"$subst('recip.fullname')", "Ann Lee", "bob@example.org"},
      {"$subst('Recip.NameEmail')", "\"Ann Lee\" <ann@example.org>", "bob@example.org"},
      {"$subst('recip.firstname')", "Ann", "bob@example.org"},
      {"$subst('recip.poundemail')", "ann#example.org", "bob#example.org"},
      {"$subst('PurgeID')", "[ann@example.org]", "[bob@example.org]"},
      {"$subst('outmail.messageid')-$subst('recip.memberid')", "900-42", "900-7"},
      {"$subst('recip.receiveack') $subst('recip.islistadm')", "yes no", "no no"},
      {"$subst('recip.list')|$subst('nothing')|", "sales||", "||"},
      // The recipient pass has no cap and no once-only rule.
      {"$subst('recip.memberid')$subst('recip.memberid')", "4242", "77"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recipient_pass(c.in, records_->member), c.named) << c.in;
    EXPECT_EQ(recipient_pass(c.in, nameless), c.unnamed) << c.in;
  }
}

// The id tag writes the member id and then a check made for one word. That word is read from the
// text directly in front: "leave-sales-" gives sales, and "bounce-message-" gives message. Where
// no such word is found, the check is made for the member's own list, here sales.
TEST_F(MailMerge, TheWordBeforeTheIdTagChoosesWhatItsCheckIsFor) {
  const std::string tag = "$subst('Recip.MemberIDChar')";
  const struct {
    std::string before;
    const char* read;      // what the word in front gives ("": the member's own list)
    const char* check_for;
  } cases[] = {
      {"leave-sales-", "sales", "sales"},
      {"To: <mailto:PURGE-My-List-", "My-List", "My-List"},
      {"bounce-message-", "message", "message"},
      {"href=\"mailto:tovel-confirm-", "confirm", "confirm"},
      {"Your number is ", "", "sales"},
      {"leave-", "", "sales"},          // no list between the dashes
      {"x-leave-other-", "", "sales"},  // the word must begin with the prefix
  };
  for (const auto& c : cases) {
    // Testing the reading of the word by itself tells a misread word from a wrongly made check.
    EXPECT_EQ(tovel_MailMerge::MemberIDCharListPart(c.before), c.read) << c.before;
    const std::string merged = recipient_pass(c.before + tag + "@lists.example.org", records_->member);
    const std::string check = PersonalAddressCheck(c.check_for, "42");
    // If the check came back empty, the merged text could still match with "42" alone, so its
    // length is settled first.
    ASSERT_EQ(check.size(), kPersonalAddressCheckLength);
    EXPECT_EQ(merged, c.before + "42" + check + "@lists.example.org") << c.before;
    // The check has to match after lower-casing too, so an address whose letters changed case on
    // the way is still accepted.
    EXPECT_TRUE(PersonalAddressCheckMatches(c.check_for, "42", ToLowerCase(check)));
  }
}

TEST_F(MailMerge, TheOkCodeCarriesTheCheckOfTheMembersOwnListWhereverItStands) {
  // "leave-other-" would make the id tag use the list other; the OkCode tag ignores it and keeps
  // to sales.
  for (const std::string before : {"ok ", "leave-other-", "tovel-confirm-"})
    EXPECT_EQ(recipient_pass(message_pass(before + "$subst('Recip.OkCode')"), records_->member),
              before + "42" + PersonalAddressCheck("sales", "42"))
        << before;
}

TEST_F(MailMerge, TheUnsubscribeAddressComesOutWithTheIdAndItsCheck) {
  // The message pass writes "leave-sales-" and the id tag behind it, so the recipient pass finds
  // the list name in the text that the first pass produced.
  const std::string after_message = message_pass("$subst('email.unsub')");
  const std::string merged = recipient_pass(after_message, records_->member);
  EXPECT_EQ(merged, "leave-sales-42" + PersonalAddressCheck("sales", "42") + "@lists.example.org");
}

TEST_F(MailMerge, ASendJobMergesOneTagSegmentWithTheListPartFoundOnce) {
  // Segments as a send job cuts them: text, tag, text.
  const std::string before = "Leave: leave-sales-";
  // The list part depends only on the text before the tag, not on the member, so one result serves
  // all recipients of the job.
  const std::string list_part = tovel_MailMerge::MemberIDCharListPart(before);
  std::string value;
  // The name is passed without the $subst brackets and matches in any letter case, as PURGEID
  // below shows.
  EXPECT_TRUE(tovel_MailMerge::RecipientTagValue("Recip.MemberIDChar", list_part, "900", records_->member, value));
  EXPECT_EQ(value, "42" + PersonalAddressCheck("sales", "42"));
  EXPECT_TRUE(tovel_MailMerge::RecipientTagValue("PURGEID", "", "900", records_->member, value));
  EXPECT_EQ(value, "[ann@example.org]");
  // list.name belongs to the message pass, so the answer is false. The value is emptied as well,
  // and the purge id from the call before does not linger in it.
  EXPECT_FALSE(tovel_MailMerge::RecipientTagValue("list.name", "", "900", records_->member, value));
  EXPECT_EQ(value, "");
}

// Carl is on sales and alpha as normal and on beta as confirm, while gamma belongs to someone else
// and must not appear. In the result alpha stands before sales although it was added later, and CR
// LF goes between the names but not after the last.
TEST_F(MailMerge, WhatListsNamesThePersonsListsOfOneType) {
  member_of("sales", "carl@example.org", "normal");
  member_of("alpha", "carl@example.org", "normal");
  member_of("beta", "carl@example.org", "confirm");
  member_of("gamma", "someone@example.org", "normal");
  tovel_Members carl;
  carl.setMemberID("5");
  carl.setEmailAddr("carl@example.org");
  EXPECT_EQ(recipient_pass("$subst('recip.whatlists')", carl), "alpha\r\nsales");
  EXPECT_EQ(recipient_pass("$subst('recip.whatlistsunconfirmed')", carl), "beta");
}

TEST_F(MailMerge, TextsAndLinesThatNeedTheRecipientPass) {
  // Only a complete $subst tag counts here. HTML merge tags are not seen by this check, but the
  // line scan below does list them.
  EXPECT_TRUE(tovel_MailMerge::DetermineIfTextNeedsMailMerge("a $subst('x') b"));
  EXPECT_FALSE(tovel_MailMerge::DetermineIfTextNeedsMailMerge("a $subst('x b"));
  EXPECT_FALSE(tovel_MailMerge::DetermineIfTextNeedsMailMerge("<!-- merge type=\"httpget\" -->"));

  // Lines are numbered from 0, so the plain first line is left out and 1, 2 and 3 are expected.
  const deqString light = {"plain", "$subst('recip.emailaddr') $subst('recip.fullname')",
                           "<!-- merge type=\"httpget\" url=\"http://127.0.0.1/\" -->", "$subst('PurgeID')"};
  std::deque<uint32_t> numbers;
  // The calls can raise this flag but do not lower it, so it must start as false and then gathers
  // the answer over several texts.
  bool full = false;
  tovel_MailMerge::DetermineWhichLinesNeedMailMerge(light, numbers, full);
  EXPECT_EQ(numbers, (std::deque<uint32_t>{1, 2, 3}));
  EXPECT_FALSE(full);  // only the first tag of a line decides

  numbers.clear();
  tovel_MailMerge::DetermineWhichLinesNeedMailMerge({"<!-- merge type=\"httpget\"", "$subst('recip.fullname')"},
                                                    numbers, full);
  EXPECT_EQ(numbers, (std::deque<uint32_t>{1}));
  EXPECT_TRUE(full);
  tovel_MailMerge::DetermineWhichLinesNeedMailMerge({"$subst('recip.memberid')"}, numbers, full);
  EXPECT_TRUE(full);  // never cleared

  // These names decide whether a send job has to read the whole member record. Recip.OkCode, whose
  // check is for the member's own list, asks for it, while Recip.MemberIDChar, recip.whatlists,
  // the purge id and the message id do not. The opening of an HTML merge tag counts as a name here
  // too and asks for nothing.
  const struct {
    const char* name;
    bool full;
  } tags[] = {{"Recip.MemberIDChar", false}, {"recip.whatlists", false}, {"outmail.messageid", false},
              {"PurgeID", false},            {"recip.fullname", true},   {"member.list", true},
              {"<!-- merge x", false},       {"Recip.OkCode", true}};
  for (const auto& t : tags)
    EXPECT_EQ(tovel_MailMerge::DetermineIfSubstitutionRequiresFullMemberLookup(t.name), t.full) << t.name;
}

}  // namespace
