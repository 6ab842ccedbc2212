// A posting to a list from its inmail row to one outmail row, one archive
// row and one log row; every refusal answers its poster once; the rewrites
// of the header block, the body and the recipients; the poster found by
// display name alone, who acts as the member but never as an administrator
// and never receives that member's personal addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "data/config.h"
#include "data/log.h"
#include "data/messages.h"
#include "data/outmail.h"
#include "incoming/one_incoming.h"
#include "incoming/posting_rewrite.h"
#include "foundation/conversions.h"
#include "foundation/mailfilters.h"
#include "foundation/stringlists.h"
#include "posting_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// These postings repeat one text from one sender on purpose; the duplicate
// check has tests of its own.
class Posting : public PostingTest {
 protected:
  void SetUp() override {
    PostingTest::SetUp();
    for (const char* list : {"mylist", "my-list"}) set_list({{"AllowDupe", "T"}}, list);
  }
};

TEST_F(Posting, AMembersPostingBecomesOneOutmailRowOneArchiveRowAndOneLogRow) {
  const std::string carol = member({{"EmailAddr", "carol@example.org"}, {"NoRepro", "T"}});
  const std::string dan = member({{"EmailAddr", "dan@example.org"}});
  const std::string id = post({});
  const auto rows = outmail_rows();
  ASSERT_EQ(rows.size(), 1u) << transcript(id);
  const tovel_StringMap& row = rows[0];
  // Text order of the ids; neither the nomail nor the unsubscribed member.
  std::deque<std::string> ids = {ann_, bob_, carol, dan};
  std::sort(ids.begin(), ids.end());
  std::string expected_ids;
  Collapse2String(ids, " ", expected_ids);
  EXPECT_EQ(row.at("ID_ToSend"), expected_ids);
  EXPECT_EQ(row.at("Type"), "list");
  EXPECT_EQ(row.at("Priority"), "3");
  EXPECT_EQ(row.at("Status"), "new");
  EXPECT_EQ(row.at("List"), "mylist");
  EXPECT_EQ(row.at("From"), "bounce-mylist-$subst('Recip.MemberIDChar')@lists.example");
  EXPECT_EQ(row.at("Body"), "Hi all\r\n");
  const std::string masked =
      std::regex_replace(std::regex_replace(lf(row.at("HdrAll")), std::regex("Date: [^\n]*"), "Date: <date>"),
                         std::regex("Message-Id: <TOVEL-[^\n]*"), "Message-Id: <id>");
  EXPECT_EQ(masked,
            "From: Ann Example <ann@example.org>\nSubject: hello\nMessage-Id: <id>\n"
            "List-Unsubscribe: <mailto:leave-mylist-$subst('Recip.MemberIDChar')@lists.example>\n"
            "Reply-To: mylist@lists.example\nDate: <date>\nTo: \"\" <mylist@lists.example>");
  EXPECT_TRUE(holds(transcript(id), "Message was queued for 4 members using Outmail ID: " + row.at("MessageID")));
  EXPECT_TRUE(holds(row.at("Transact"), "Assigned message to outgoing email ID: " + row.at("MessageID")));

  const tovel_StringMap archive = archive_row("1");
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(archive.at("List"), "mylist");
  EXPECT_EQ(archive.at("MemberID"), ann_);
  EXPECT_EQ(archive.at("FirstLine"), "hiall");
  EXPECT_EQ(archive.at("HdrSubject"), "hello");
  EXPECT_EQ(archive.count("Recips"), 0u);

  const auto logs = log_rows();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].at("Source"), "tovel list posting");
  EXPECT_EQ(logs[0].at("List"), "mylist");
  EXPECT_EQ(logs[0].at("Site"), "Main");
  EXPECT_EQ(logs[0].at("UserName"), "Ann Example <ann@example.org>");
  EXPECT_TRUE(std::regex_match(logs[0].at("Title"),
                               std::regex("Message mailing to 4 recipients of mylist at .* of [0-9]+ bytes")))
      << logs[0].at("Title");
  EXPECT_TRUE(std::regex_match(
      logs[0].at("Body"),
      std::regex("Message mailing to mylist at .* sent to 4 recipients\\.\r\n\r\nIncoming mail id: " + id +
                 "\r\nOutgoing mail id: 1\r\n\r\nArchive message id: 1\r\n\r\nSubject: hello\r\n"
                 "Author: Ann Example <ann@example.org>\r\nMessage byte size: [0-9]+ bytes")))
      << logs[0].at("Body");
  EXPECT_TRUE(sent_messages.empty());
  EXPECT_EQ(stored(id).at("Status"), "done");
}

TEST_F(Posting, AListWithoutMailMembersIsArchivedAndLoggedWithoutARow) {
  set_list({{"AnyonePost", "T"}}, "my-list");
  const std::string id = post({{"To", "my-list@lists.example"}});
  EXPECT_TRUE(outmail_rows().empty());
  EXPECT_TRUE(holds(transcript(id), "No immediate recipients found for this message, list: my-list"));
  EXPECT_EQ(archive_row("1").at("List"), "my-list");
  const auto logs = log_rows();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(holds(logs[0].at("Body"), "sent to 0 recipients.\r\n\r\nIncoming mail id: " + id +
                                            "\r\nOutgoing mail id: \r\n\r\n"));
}

TEST_F(Posting, NoLogAndNoArchiveLeaveTheirRowsOut) {
  set_config("NoLog", "T");
  set_list({{"NoArchive", "T"}});
  const std::string id = post({});
  EXPECT_EQ(outmail_rows().size(), 1u);
  EXPECT_TRUE(archive_row("1").empty());
  EXPECT_TRUE(log_rows().empty());
  EXPECT_FALSE(holds(transcript(id), "Saving log entry"));
}

struct refusal_case {
  const char* what;
  std::vector<std::pair<const char*, std::string>> list;
  std::vector<std::pair<const char*, std::string>> posting;
  const char* type;     // "" when no reply goes out
  const char* subject;  // start of the reply's subject
  const char* body;     // start of the reply's body
  const char* line;     // the transcript line
};

TEST_F(Posting, EveryRefusalAnswersItsPosterOnceAndQueuesNothing) {
  const std::string kb11 = std::string(11263, 'x');
  const std::string kb11_full = std::string(11264, 'x');
  member({{"EmailAddr", "conf@example.org"}, {"MemberType", "confirm"}});
  member({{"EmailAddr", "priv@example.org"}, {"MemberType", "private"}});
  member({{"EmailAddr", "exp@example.org"}, {"MemberType", "expired"}});
  member({{"EmailAddr", "odd@example.org"}, {"MemberType", "strange"}});
  const auto from = [](const std::string& address) {
    return std::vector<std::pair<const char*, std::string>>{
        {"HdrFromSpc", address}, {"HdrFrom", address}, {"HdrAll", "From: " + address + "\nSubject: hello"}};
  };
  const std::vector<refusal_case> cases = {
      {"disabled", {{"Disabled", "T"}}, {}, "list-disabled", "Re: hello",
       "Sorry, but this mailing list has been disabled", "Rejected because list has been disabled"},
      {"no e-mail", {{"NoEmail", "T"}}, {}, "post-rejected", "Re: hello",
       "Sorry, but this mailing list does not accept submissions by email.",
       "Rejected because all email postings to this list are rejected"},
      {"not a member", {}, from("zed@example.net"), "post-failed", "Re: hello",
       "Sorry, but Tovel Pendrake did not find your email address\n-> \"zed@example.net\"",
       "Message rejected, because email address is not listed as a member: zed@example.net"},
      {"confirm", {}, from("conf@example.org"), "post-failed", "Your confirmation is needed",
       "Sorry, your message was not sent out to 'mylist' because you have not\nyet confirmed",
       "Message rejected because member has not confirmed membership"},
      {"private", {}, from("priv@example.org"), "post-failed", "Re: hello",
       "Sorry, your message was not sent out to 'mylist' because \nmylist is a private mailing list",
       "Message rejected because private membership has not yet been approved"},
      {"expired", {}, from("exp@example.org"), "post-failed", "Re: hello",
       "Sorry, your message was not sent out to 'mylist' because \nyour subscription to mylist has expired.",
       "Message rejected because member has expired"},
      {"unsubscribed", {}, from("gone@example.org"), "nopost-unsubbed", "Re: hello",
       "Sorry, your message was not sent out to 'mylist' because \nyou are unsubscribed",
       "Message rejected because member has unsubscribed"},
      {"unknown status", {}, from("odd@example.org"), "post-failed", "Re: hello",
       "Sorry, your message was not sent out to 'mylist' because your\nmembership is not set to \"normal\"",
       "Message rejected, because member had unknown status of: strange"},
      {"not accepted", {{"Accepted", "@friends.example"}}, {}, "post-not-accepted", "Re: your message",
       "Sorry, but you are not approved to send messages to 'mylist'.",
       "From: address is not on accepted list as set by list or site or server 'accepted' settings"},
      {"banned", {{"Banned", "example.org"}}, {}, "post-not-allowed", "Re: hello",
       "Sorry, but you are not allowed to send messages to 'mylist'.",
       "From: address is on banned by list settings, found text: 'example.org'"},
      {"size at 11,264 bytes", {{"MaxMessSiz", "10"}}, {{"Body", kb11_full}}, "post-failed", "Re: hello",
       "Sorry, your message was not sent out to 'mylist' because it is\n too large.  The maximum message size is "
       "10k, and your \nmessage was 11k long.\n\n---\n\n",
       "Message size of 11k is larger than 10 list limit"},
      {"admins only", {{"AdminSend", "T"}}, {}, "post-failed", "Re: hello",
       "Sorry, your message was not sent out to 'mylist'\nbecause only list administrators",
       "Rejected because only admins are allowed to post"},
      {"blank subject", {}, {{"HdrAll", "From: Ann Example <ann@example.org>\nSubject: \t \t"}}, "post-failed",
       "Re: your message submission", "Sorry, your message was not sent out to 'mylist'\nbecause it appears not",
       "Rejected because blank Subject: line"},
      {"no subject header", {}, {{"HdrAll", "From: Ann Example <ann@example.org>"}}, "post-failed",
       "Re: your message submission", "Sorry, your message", "Rejected because blank Subject: line"},
      {"sender-less", {}, {{"HdrFromSpc", ""}, {"HdrFrom", ""}, {"HdrAll", "Subject: hello"}, {"ByEmail", "F"}}, "",
       "", "", "Unable to extract email address"},
      {"posting password", {{"PostPass", "2"}}, {}, "no-password", "Re: hello",
       "Sorry, your message was not distributed to mylist because you \n",
       "Rejected posting because member has no password defined"},
      {"X-Fundi", {}, {{"HdrAll", "From: Ann Example <ann@example.org>\nSubject: hello\nX-Fundi: 1"}}, "", "", "",
       "Rejected because X-Fundi header found, indicating an automated message"},
      {"body beginning with a command", {}, {{"Body", "unsubscribe mylist\n"}}, "post-failed", "", "",
       "Rejected because first word of message body appears to be a system command"},
      {"server Message-Id", {}, {{"HdrAll", "From: Ann Example <ann@example.org>\nSubject: hello\n"
                                            "Message-Id: <TOVEL-12-3-2026.01.01-10.00.00--x@lists.example>"}},
       "bad-post", "", "", "Found Message-Id in body of list posting, so informing sender ("},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    set_list({{"Disabled", "F"}, {"NoEmail", "F"}, {"Accepted", ""}, {"Banned", ""}, {"MaxMessSiz", "100"},
              {"AdminSend", "F"}, {"PostPass", "0"}});
    for (const auto& [column, value] : c.list) set_list({{column, value}});
    sent_messages.clear();
    const size_t rows_before = outmail_rows().size();
    const std::string id = post(c.posting);
    EXPECT_EQ(outmail_rows().size(), rows_before);
    EXPECT_TRUE(holds(transcript(id), "- " + std::string(c.line))) << transcript(id);
    if (std::string(c.type).empty()) {
      EXPECT_TRUE(sent_messages.empty());
      continue;
    }
    ASSERT_EQ(sent_messages.size(), 1u);
    const sent_message& m = sent_messages[0];
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.list, "mylist");
    EXPECT_EQ(m.priority, "7");
    EXPECT_TRUE(m.subject.starts_with(c.subject)) << m.subject;
    EXPECT_TRUE(m.body.starts_with(c.body)) << m.body;
    std::string poster = "ann@example.org";
    for (const auto& [column, value] : c.posting)
      if (std::string(column) == "HdrFromSpc") poster = value;
    EXPECT_EQ(m.to, poster);
    EXPECT_EQ(m.reply_to_name + m.from_name + m.headers, "");
    const std::string what = c.what;
    EXPECT_EQ(m.member_id, what == "disabled" || what == "no e-mail" || what == "not a member"
                               ? "0"
                               : (what.starts_with("size") || what == "admins only" || what.starts_with("blank") ||
                                  what == "no subject header" || what == "not accepted" || what == "banned")
                                     ? ann_
                                     : m.member_id);
    if (!what.starts_with("server") && !what.starts_with("body"))
      EXPECT_EQ(m.from, what == "not a member"  ? "tovel-admin@lists.example"
                      : what == "confirm"     ? "tovel-confirm-$subst('Recip.MemberIDChar')@lists.example"
                                              : "tovel@lists.example");
  }
}

TEST_F(Posting, TheSizeLimitCountsWholeKilobytesAndSparesListAdministrators) {
  set_list({{"MaxMessSiz", "10"}});
  post({{"Body", std::string(11263, 'x')}});
  EXPECT_EQ(outmail_rows().size(), 1u);
  EXPECT_TRUE(sent_messages.empty());
  set_list({{"MaxMessSiz", "0"}});
  post({{"Body", std::string(1023, 'x')}});
  EXPECT_EQ(outmail_rows().size(), 2u);
  post({{"Body", std::string(1024, 'x')}});
  EXPECT_EQ(outmail_rows().size(), 2u);
  ASSERT_EQ(sent_messages.size(), 1u);
  EXPECT_EQ(sent_messages[0].member_id, ann_);
  member({{"EmailAddr", "boss@example.org"}, {"IsListAdm", "T"}});
  set_list({{"AdminSend", "T"}});
  post({{"HdrFromSpc", "boss@example.org"}, {"HdrAll", "From: boss@example.org\nSubject: big"},
        {"Body", std::string(5000, 'x')}});
  EXPECT_EQ(outmail_rows().size(), 3u);
}

TEST_F(Posting, AnAcceptedTextIsNeverTestedAgainstTheBannedTexts) {
  set_config("Accepted", "ann@");
  set_list({{"Banned", "example.org"}});
  const std::string id = post({});
  EXPECT_EQ(outmail_rows().size(), 1u);
  EXPECT_TRUE(holds(transcript(id), "From: address is accepted because contains accepted text: 'ann@'"));
}

TEST_F(Posting, AHeldMemberIsRestoredAndTold) {
  const std::string held = member({{"EmailAddr", "held@example.org"}, {"MemberType", "held"}, {"NumBounces", "9"}});
  post({{"HdrFromSpc", "held@example.org"}, {"HdrAll", "From: held@example.org\nSubject: back"}});
  EXPECT_EQ(outmail_rows().size(), 1u);
  ASSERT_EQ(sent_messages.size(), 1u);
  EXPECT_EQ(sent_messages[0].type, "previously-held");
  EXPECT_EQ(sent_messages[0].member_id, held);
  EXPECT_FALSE(holds(sent_messages[0].body, "---"));
  const tovel_StringMap row = in_table(held);
  EXPECT_EQ(row.at("MemberType"), "normal");
  EXPECT_EQ(row.at("NumBounces"), "0");
}

TEST_F(Posting, AnAcknowledgementGoesToAPosterWhoAskedForIt) {
  const std::string eve = member({{"EmailAddr", "eve@example.org"}, {"ReceiveAck", "T"}});
  post({{"HdrFromSpc", "eve@example.org"}, {"HdrAll", "From: eve@example.org\nSubject: news"},
        {"HdrSubject", "news"}, {"Body", "one\ntwo"}});
  ASSERT_EQ(sent_messages.size(), 1u);
  const sent_message& m = sent_messages[0];
  EXPECT_EQ(m.type, "post-succeeded");
  EXPECT_EQ(m.member_id, eve);
  EXPECT_EQ(m.subject, "CONFIRMED: news");
  EXPECT_TRUE(m.body.starts_with("Your message was successfully distributed to mylist.\n")) << m.body;
  EXPECT_TRUE(m.body.ends_with("here is a copy of your message:\n\n> one\n> two\n")) << m.body;
}

TEST_F(Posting, AModeratedListHoldsThePostingInsteadOfDeliveringIt) {
  set_list({{"Moderated", "all"}});
  const std::string id = post({});
  // Nobody of the list is to be told: no notice row either.
  EXPECT_TRUE(outmail_rows().empty());
  EXPECT_TRUE(archive_row("1").empty());
  EXPECT_TRUE(log_rows().empty());
  EXPECT_TRUE(holds(transcript(id), "- Message now requires moderator approval.\r\n"));
  EXPECT_TRUE(holds(transcript(id), "- The moderated ID for this message is: 1\r\n")) << transcript(id);
  // A member who may post without approval is not held.
  set_list({{"Moderated", "number"}});
  member({{"EmailAddr", "free@example.org"}, {"NumAppNeed", "2"}, {"AppNeeded", "T"}});
  post({{"HdrFromSpc", "free@example.org"}, {"HdrAll", "From: free@example.org\nSubject: x"}});
  EXPECT_EQ(outmail_rows().size(), 1u);
}

TEST_F(Posting, SubjectsAreCleanedPrefixedAndArchivedWithoutThePrefix) {
  struct subject_case {
    const char* sent;
    const char* list_subj;
    const char* goes_out;
    const char* archived;  // nullptr: the archive keeps the received subject
  } cases[] = {
      {"[mylist] Re: RE: hello", "T", "[mylist] RE: hello", "RE: hello"},
      {"[MyList] hi", "T", "[mylist] [MyList] hi", "[MyList] hi"},
      {"\t\tHello\tWorld", "F", "Hello     World", nullptr},
      {"=?iso-8859-1?q?abc?= ", "F", "=?iso-8859-1?q?abc?= ", nullptr},
  };
  for (const subject_case& c : cases) {
    SCOPED_TRACE(c.sent);
    set_list({{"ListSubj", c.list_subj}});
    const size_t before = outmail_rows().size();
    post({{"HdrAll", std::string("From: ann@example.org\nSubject: ") + c.sent}, {"HdrSubject", c.sent}});
    const auto rows = outmail_rows();
    ASSERT_EQ(rows.size(), before + 1);
    EXPECT_EQ(header_value(lf(rows.back().at("HdrAll")), "subject"), c.goes_out);
    if (c.archived == nullptr) continue;
    const tovel_StringMap archive = archive_row(ULong2String(static_cast<uint32_t>(rows.size())));
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(archive.at("HdrSubject"), c.archived);
    EXPECT_EQ(header_value(lf(archive.at("HdrAll")), "subject"), c.archived);
  }
}

TEST_F(Posting, ReplyToToAndMessageIdFollowTheListSettings) {
  struct header_case {
    const char* what;
    columns list;
    const char* sent_extra;
    const char* name;
    const char* expected;  // "<none>" when absent
  } cases[] = {
      {"author", {{"ReplyTo", "author"}}, "", "Reply-To", "Ann Example <ann@example.org>"},
      {"author after SMTPFrom", {{"ReplyTo", "Author"}, {"SMTPFrom", "list@else.example"}}, "", "Reply-To",
       "list@else.example"},
      {"nochange keeps none", {{"ReplyTo", "nochange"}}, "", "Reply-To", "<none>"},
      {"nochange keeps the poster's", {{"ReplyTo", "NoChange"}}, "\nReply-To: me@example.org", "Reply-To",
       "me@example.org"},
      {"fixed", {{"ReplyTo", "talk@lists.example"}}, "", "Reply-To", "talk@lists.example"},
      {"DescShort", {{"DescShort", "Friends"}}, "", "Reply-To", "\"Friends\" <mylist@lists.example>"},
      {"To with DescShort", {{"DescShort", "Friends"}}, "", "To", "\"Friends\" <mylist@lists.example>"},
      {"empty To", {}, "\nTo: someone@else.example", "To", "\"\" <mylist@lists.example>"},
      {"To nochange", {{"To", "nochange"}}, "\nTo: someone@else.example", "To", "someone@else.example"},
      {"fixed To", {{"To", "all@lists.example"}}, "", "To", "all@lists.example"},
      {"NoMidRewr keeps the poster's id", {{"NoMidRewr", "T"}}, "", "Message-Id", "<abc@example.org>"},
      {"NoMidRewr adds the server's id", {{"NoMidRewr", "T"}}, "", "X-TOVEL-Message-Id", "<TOVEL-"},
      {"NoMidRewr with NoListHdr copies nothing", {{"NoMidRewr", "T"}, {"NoListHdr", "T"}}, "", "X-Message-Id",
       "<none>"},
      {"rewritten id", {}, "", "Message-Id", "<TOVEL-"},
      {"NoListHdr keeps the old id", {{"NoListHdr", "T"}}, "", "X-Message-Id", "<abc@example.org>"},
      {"NoListHdr sets Sender", {{"NoListHdr", "T"}}, "", "Sender",
       "bounce-mylist-$subst('Recip.MemberIDChar')@lists.example"},
      {"list envelope sender", {{"From", "owner@lists.example"}, {"NoListHdr", "T"}}, "", "Sender",
       "owner@lists.example"},
      {"HdrRemove", {{"HdrRemove", "x-secret:\nX-Other"}}, "\nX-Secret: 1\nX-Other: 2", "X-Secret", "<none>"},
      {"receipt request", {}, "\nDisposition-Notification-TO: ann@example.org", "disposition-notification-to",
       "<none>"},
      {"Return-Path", {}, "\nReturn-Path: <ann@example.org>", "Return-Path", "<none>"},
      {"server References", {}, "\nReferences: <a@b> <TOVEL-12ABC-3-x@lists.example>", "References", "<none>"},
      {"other References", {}, "\nReferences: <a@b> <tovel-12@x>", "References", "<a@b> <tovel-12@x>"},
  };
  const tovel_StringMap reset = {{"ReplyTo", ""}, {"SMTPFrom", ""}, {"DescShort", ""}, {"To", ""},
                                 {"NoMidRewr", "F"}, {"NoListHdr", "F"}, {"From", ""}, {"HdrRemove", ""}};
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [column, value] : reset) set_list({{column.c_str(), value}});
    for (const auto& [column, value] : c.list) set_list({{column, value}});
    const size_t before = outmail_rows().size();
    post({{"HdrAll", std::string("From: Ann Example <ann@example.org>\nSubject: hello\n"
                                 "Message-Id: <abc@example.org>") + c.sent_extra}});
    const auto rows = outmail_rows();
    ASSERT_EQ(rows.size(), before + 1);
    const tovel_mail_header header(lf(rows.back().at("HdrAll")));
    if (std::string(c.expected) == "<none>")
      EXPECT_FALSE(header.exists(c.name)) << header.getHeader();
    else
      EXPECT_TRUE(header.get(c.name).starts_with(c.expected)) << header.getHeader();
  }
}

TEST_F(Posting, AnAnonymousListKeepsOnlySubjectFromAndMimeHeadersAlsoInTheArchive) {
  set_list({{"Anonymous", "T"}});
  post({{"HdrAll", "From: Ann Example <ann@example.org>\nSubject: secret\nCc: x@y.example\nReceived: from a\n"
                   "Content-Type: text/plain\nReply-To: ann@example.org"}});
  const auto rows = outmail_rows();
  ASSERT_EQ(rows.size(), 1u);
  const tovel_mail_header header(lf(rows[0].at("HdrAll")));
  EXPECT_EQ(header.get("From"), "\"Anonymous\" <mylist@lists.example>");
  EXPECT_EQ(header.get("Subject"), "secret");
  EXPECT_EQ(header.get("Content-Type"), "text/plain");
  for (const char* gone : {"Cc", "Received"}) EXPECT_FALSE(header.exists(gone)) << gone;
  EXPECT_FALSE(holds(rows[0].at("HdrAll"), "ann@"));
  const tovel_StringMap archive = archive_row("1");
  EXPECT_EQ(lf(archive.at("HdrAll")),
            "Subject: secret\nFrom: \"Anonymous\" <mylist@lists.example>\nContent-Type: text/plain");
  EXPECT_EQ(archive.at("HdrFrom"), "\"Anonymous\" <mylist@lists.example>");
}

TEST_F(Posting, QuotedPersonalAddressesOfTheListBecomeEveryRecipientsOwn) {
  for (const char* name : {"my.list", "myxlist"}) {
    tovel_Lists row;
    row.setName(name);
    row.setTopic("T");
    row.setAnyonePost("T");
    ASSERT_EQ(row.createNew(), tovel_success) << name;
  }
  member({{"EmailAddr", "ann@example.org"}}, "my.list");
  const std::string body =
      "> leave: leave-my.list-12ABCDEFGH@lists.example\n"
      "> purge: purge-my.list-7QWERTYUI@lists.example\n"
      "other: leave-myxlist-12ABCDEFGH@lists.example\n"
      "short: leave-my.list-12ABC@lists.example\n"
      "domain: leave-my.list-12ABCDEFGH@listsxexample\n";
  post({{"To", "my.list@lists.example"}, {"Body", body}});
  const auto rows = outmail_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(lf(rows[0].at("Body")),
            "> leave: leave-my.list-$subst('Recip.MemberIDChar')@lists.example\n"
            "> purge: purge-my.list-$subst('Recip.MemberIDChar')@lists.example\n"
            "other: leave-myxlist-12ABCDEFGH@lists.example\n"
            "short: leave-my.list-12ABC@lists.example\n"
            "domain: leave-my.list-12ABCDEFGH@listsxexample\n");
}

TEST_F(Posting, PersonalAddressPatternsMatchOnlyTheirListAndDomain) {
  EXPECT_EQ(RegexLiteral("a.b+c*d?[e]^$\\"), "a\\.b\\+c\\*d\\?\\[e\\]\\^\\$\\\\");
  const tovel_Regex regex;
  struct pattern_case {
    const char* list;
    const char* text;
    int32_t replaced;
  } cases[] = {
      {"a+b", "leave-a+b-5ABCDEFGH@d.example", 1},
      {"a+b", "leave-aab-5ABCDEFGH@d.example", 0},
      {"a.b", "leave-a.b-5ABCDEFGH@d.example", 1},
      {"a.b", "leave-axb-5ABCDEFGH@d.example", 0},
      {"a.b", "leave-a.b-5ABCDEFGh@d.example", 0},
      {"a.b", "leave-a.b-ABCDEFGH@d.example", 0},
      {"a.b", "leave-a.b-5ABCDEFGH@dxexample", 0},
  };
  for (const pattern_case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(regex.ReplaceWithRegex(PersonalAddressPattern("leave", c.list, "d.example"), "T", text, true),
              c.replaced)
        << c.text;
  }
}

TEST_F(Posting, TheDuplicateKeyIgnoresCaseAndWhiteSpace) {
  EXPECT_EQ(DuplicateKey("Hello World\r\n\tAgain"), DuplicateKey("hello  world again"));
  EXPECT_EQ(DuplicateKey(" \r\n\t "), "");
  EXPECT_EQ(DuplicateKey(std::string(300, 'A')), std::string(235, 'a'));
  EXPECT_EQ(DuplicateKey(std::string(1024, ' ') + "tail"), "");
}

TEST_F(Posting, RecipientsAreTrimmedPurgedAndCrossCleaned) {
  for (int i = 0; i < 6; ++i) member({{"EmailAddr", "m" + std::to_string(i) + "@example.org"}});
  post({{"MaxRecips", "3"}});
  auto rows = outmail_rows();
  ASSERT_EQ(rows.size(), 1u);
  deqString ids;
  Split(' ', false, rows[0].at("ID_ToSend"), ids);
  EXPECT_EQ(ids.size(), 3u);

  // Who received archived message 2 (the list keeps its recipients) does
  // not receive the posting that names it.
  set_list({{"MessRecips", "T"}});
  post({});
  const tovel_StringMap archive = archive_row("2");
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(archive.at("Recips"), outmail_rows().back().at("ID_ToSend"));
  const std::string id = post({{"PurgeMess", "2"}});
  EXPECT_TRUE(holds(transcript(id), "Performing a 'previous message purge'"));
  EXPECT_EQ(outmail_rows().size(), 2u);
  EXPECT_TRUE(holds(transcript(id), "No immediate recipients found for this message, list: mylist"));

  // The cross-post merge keeps members of mylist away from a copy they get
  // through my-list too.
  member({{"EmailAddr", "bob@example.org"}}, "my-list");
  set_list({{"CrossClean", "T"}});
  const std::string cross = queued({{"To", "mylist@lists.example"}, {"HdrFromSpc", "ann@example.org"}});
  tovel_OneIncoming message(cross);
  tovel_Lists list;
  list.setName("mylist");
  ASSERT_EQ(list.retrieveFromName(), tovel_success);
  deqString recipients;
  message.process_list_get_memberids_to_send_to(list, {"my-list"}, recipients);
  EXPECT_EQ(recipients.size(), 7u);
  EXPECT_EQ(std::count(recipients.begin(), recipients.end(), bob_), 0);
  set_list({{"CrossClean", "F"}});
  list.retrieveFromName();
  recipients.clear();
  message.process_list_get_memberids_to_send_to(list, {"my-list"}, recipients);
  EXPECT_EQ(recipients.size(), 8u);
}

TEST_F(Posting, AMatchByDisplayNamePostsAsTheMemberButNeverAsItsAdministrator) {
  // A stranger whose display name is Ann's FullName posts as Ann.
  const columns stranger = {{"HdrFromSpc", "x@evil.example"},
                            {"HdrFrom", "Ann Example <x@evil.example>"},
                            {"HdrAll", "From: \"Ann Example \" <x@evil.example>\nSubject: hello"}};
  post(stranger);
  ASSERT_EQ(outmail_rows().size(), 1u);
  EXPECT_EQ(archive_row("1").at("MemberID"), ann_);

  // Refused for size like any member, even as a list administrator, and
  // the refusal is merged for nobody.
  set_list({{"MaxMessSiz", "1"}});
  tovel_Members ann;
  ann.setMemberID(ann_);
  ASSERT_EQ(ann.retrieveFromMemberID(), tovel_success);
  ann.setIsListAdm("T");
  ASSERT_EQ(ann.updateDatabase(), tovel_success);
  columns big = stranger;
  big.push_back({"Body", std::string(4096, 'x')});
  post(big);
  ASSERT_EQ(sent_messages.size(), 1u);
  EXPECT_EQ(sent_messages[0].type, "post-failed");
  EXPECT_EQ(sent_messages[0].member_id, "0");
  EXPECT_EQ(sent_messages[0].to, "x@evil.example");
  // The member by address is spared as an administrator.
  post({{"Body", std::string(4096, 'x')}});
  EXPECT_EQ(outmail_rows().size(), 2u);

  // As an unconfirmed member the stranger gets no confirmation address.
  ann.setMemberType("confirm");
  ASSERT_EQ(ann.updateDatabase(), tovel_success);
  sent_messages.clear();
  post(stranger);
  ASSERT_EQ(sent_messages.size(), 1u);
  EXPECT_EQ(sent_messages[0].subject, "Your confirmation is needed");
  EXPECT_EQ(sent_messages[0].member_id, "0");
  EXPECT_EQ(sent_messages[0].from, "tovel@lists.example");
  EXPECT_EQ(sent_messages[0].reply_to, "tovel@lists.example");
  // Ann herself is asked to confirm at her own address.
  sent_messages.clear();
  post({});
  ASSERT_EQ(sent_messages.size(), 1u);
  EXPECT_EQ(sent_messages[0].member_id, ann_);
  EXPECT_EQ(sent_messages[0].from, "tovel-confirm-$subst('Recip.MemberIDChar')@lists.example");
}

TEST_F(Posting, TheBodyLosesPasswordTagsAndGainsTheTextsServerOutermost) {
  set_list({{"MessageHdr", "LIST-TOP"}, {"MessageFtr", "LIST-END"}});
  {
    tovel_Sites site;
    site.setName("Main");
    ASSERT_EQ(site.retrieveFromName(), tovel_success);
    site.setMessageHdr("SITE-TOP");
    ASSERT_EQ(site.updateDatabase(), tovel_success);
  }
  set_config("MessageFtr", "SERVER-END");
  // Tags as the WCP interface may store them: received mail is disarmed already.
  post({{"ByEmail", "F"}, {"Body", "pw $SUBST('Member.Password') x\x16y\n"}, {"Title", "Weekly news"}});
  const auto rows = outmail_rows();
  ASSERT_EQ(rows.size(), 1u);
  const std::string body = lf(rows[0].at("Body"));
  EXPECT_FALSE(holds(ToLowerCase(body), "password")) << body;
  EXPECT_TRUE(holds(body, "pw  xy\n")) << body;
  const size_t site_top = body.find("SITE-TOP"), list_top = body.find("LIST-TOP"), text = body.find("pw  xy"),
               list_end = body.find("LIST-END"), server_end = body.find("SERVER-END");
  EXPECT_TRUE(site_top < list_top && list_top < text && text < list_end && list_end < server_end) << body;
  EXPECT_TRUE(holds(rows[0].at("Transact"), "List posting has title of: Weekly news")) << rows[0].at("Transact");
}

TEST_F(Posting, AMessageWithoutFromGainsOneBeforeAnyCheckReadsIt) {
  const std::string id = post({{"HdrFrom", ""}, {"HdrAll", "Subject: hello"}});
  EXPECT_EQ(outmail_rows().size(), 1u) << transcript(id);
  EXPECT_TRUE(holds(lf(stored(id).at("HdrAll")), "Subject: hello\nFrom: ann@example.org"));
}

TEST_F(Posting, TheBeforeProgramRunsOnThePostingWhichThenGoesOn) {
  const TempDir scratch;
  const std::string marker = (scratch.path() / "before_ran").string();
  set_list({{"PgmBefore", "touch " + marker + "; true"}});
  const std::string id = post({});
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_TRUE(holds(transcript(id), "- 'run before' extension was run properly.\r\n"));
  EXPECT_EQ(outmail_rows().size(), 1u);
}

}  // namespace
