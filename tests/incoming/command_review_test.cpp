// The review and stats commands on a list with members of every type: who
// receives the information and who the listings (AllowInfo x ReviewPerm x
// the sender), the exact information lines, every listing option in byte
// order of address with its count sentence, and stats giving review's reply.
#include <gtest/gtest.h>

#include <string>

#include "data/cache.h"
#include "data/lists.h"
#include "data/members.h"
#include "foundation/dates.h"
#include "incoming/one_incoming.h"
#include "incoming_fixture.h"

namespace {

using I = tovel_OneIncoming;

// Every information line, the list's NNTP access on.
const std::string kInformation =
    "Name: mylist\nTopic: T\nShort-description: Talk\nLong-description: Talk about things\n"
    "URL-logo: https://lists.example/logo.png\nComments: Be kind\nLanguage-1: English\nLanguage-2: German\n"
    "Sponsor: Example Org\nHome-page: https://lists.example/\nKeywords: talk things\nSecurity: open\n"
    "Visitors: yes\nGlobal: no\nArchives: yes\nArchive-searching: no\nNewsgroup: yes\n"
    "Newsgroup-URL: news://lists.example/mylist\n";

// The block opens with its own newline and rule because it is appended straight to the information
// lines, or to the intro when no information is given. Just the three normal members appear,
// without names, although the fixture also enters members of five other types.
const std::string kNormalAddresses =
    "\n---\n\nNormal members:\n\nZed@example.org\namy@example.org\nbob@example.org\n\n"
    "There are 3 Normal members in mylist.\n";

const std::string kIntro = "Here is the information you requested:\n\n";

// The tests start from the same list row and members and change settings or members on top of
// that. review() calls the command handler directly with an administrator flag chosen by the test,
// while the stats test goes through process_listserv with a command line.
class ReviewCommand : public IncomingTest {
 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    ASSERT_EQ(Cache->refreshListSiteLookup(), tovel_success);
    ASSERT_EQ(Cache->refreshCommandWords(), tovel_success);
    // Some flags are printed in reverse: VisibGlobl T gives "Global: no", NoArchive F gives
    // "Archives: yes", NoSearch T gives "Archive-searching: no", and NoNNTP F gives "Newsgroup:
    // yes" with its URL line. A value changed here needs the same change in kInformation.
    settings({{"DescShort", "Talk"}, {"DescLong", "Talk about things"}, {"URLLogo", "https://lists.example/logo.png"},
              {"Comments", "Be kind"}, {"PrimLang", "English"}, {"SecLang", "German"}, {"SponsOrg", "Example Org"},
              {"URLList", "https://lists.example/"}, {"Keywords", "talk things"}, {"Security", "open"},
              {"Visitors", "T"}, {"VisibGlobl", "T"}, {"NoArchive", "F"}, {"NoSearch", "T"}, {"NoNNTP", "F"}});
    // Byte order puts the upper-case address first.
    member_of("mylist", "amy@example.org", "normal", "Amy Adams");
    member_of("mylist", "Zed@example.org", "normal");
    member_of("mylist", "bob@example.org", "normal", "Bob");
    member_of("mylist", "carl@example.org", "confirm", "Carl");
    member_of("mylist", "pia@example.org", "private", "Pia");
    member_of("mylist", "eve@example.org", "expired");
    member_of("mylist", "hal@example.org", "held", "Hal");
    member_of("mylist", "uma@example.org", "unsub");
    // Another list's rows never show.
    member_of("my-list", "other@example.org", "normal", "Other");
  }

  // Loads the whole row and overlays the named columns before writing it back, so the other
  // columns keep their values and a test can change AllowInfo while still expecting kInformation.
  // A failed ASSERT leaves this helper but does not stop the calling test.
  static void settings(std::initializer_list<std::pair<const char*, const char*>> columns) {
    tovel_Lists row;
    row.setName("mylist");
    ASSERT_EQ(row.retrieveFromName(), tovel_success);
    tovel_StringMap fields;
    row.getAll(fields);
    for (const auto& [column, value] : columns) fields[column] = value;
    ASSERT_EQ(row.setAll(fields), tovel_success);
    ASSERT_EQ(row.updateDatabase(), tovel_success);
  }

  static std::string id_of(const std::string& address) {
    tovel_Members member;
    member.setEmailAddr(address);
    member.setList("mylist");
    EXPECT_EQ(member.getMemberByEmailAddrAndList(), tovel_success);
    return member.getMemberID();
  }

  // The one reply part and the transcript of a review.
  struct answer {
    // Stays empty when no reply part was produced, so the test's comparison fails and front() is
    // not called on an empty container.
    std::string part, transcript;
  };
  static answer review(const std::string& sender, bool admin, I::ReviewTypes type, const std::string& list = "mylist") {
    const std::string id = queued({{"To", "tovel@lists.example"}, {"HdrFromSpc", sender}, {"HdrAll", "From: " + sender}});
    answer result;
    {
      // The block destroys the message before stored() reads the row, so text written as late as
      // the destruction still shows in the transcript.
      I message(id);
      // Success is expected for a refused sender and for an unknown list as well; the reply text
      // and the transcript are what tell these outcomes apart.
      EXPECT_EQ(message.do_command_Review(sender, "", list, admin, type), tovel_success);
      EXPECT_EQ(message.responseParts.size(), 1u);
      if (!message.responseParts.empty()) result.part = message.responseParts.front();
    }
    result.transcript = stored(id).at("Transact");
    return result;
  }
};

TEST_F(ReviewCommand, WhoReceivesTheInformationAndTheListings) {
  // B: information and listing, I: information only, L: listing only,
  // R: refused. Senders: administrator, a row of each MemberType (the
  // address in other letter case), a stranger.
  const char* senders[] = {"boss@example.org", "AMY@example.org", "carl@example.org", "pia@example.org",
                           "eve@example.org",  "hal@example.org", "uma@example.org",  "nobody@example.org"};
  struct permission_case {
    const char* allow_info;
    const char* review_perm;
    const char* outcomes;
  };
  // Letter s of outcomes belongs to senders[s], so a string needs eight letters. ReviewPerm 0
  // gives the listing to the administrator, 1 adds members of the types tried here, even expired
  // or unsubscribed ones, and 2 adds the stranger; 7 and the empty value act as 0. AllowInfo
  // changes the stranger's result alone: with F and 1 the last letter is R, with F and 2 it is L
  // because the listing is still open.
  const permission_case cases[] = {
      {"T", "0", "BIIIIIII"}, {"T", "1", "BBBBBBBI"}, {"T", "2", "BBBBBBBB"}, {"T", "7", "BIIIIIII"},
      {"F", "0", "BIIIIIIR"}, {"F", "1", "BBBBBBBR"}, {"F", "2", "BBBBBBBL"}, {"", "", "BIIIIIIR"},
  };
  const std::string reply = "Re: your 'review' command\n\n";
  const std::string refused = "Re: your command request\n\nSorry, but only members can review information about 'mylist'";
  for (const permission_case& c : cases) {
    settings({{"AllowInfo", c.allow_info}, {"ReviewPerm", c.review_perm}});
    for (size_t s = 0; s < 8; ++s) {
      SCOPED_TRACE(std::string("AllowInfo '") + c.allow_info + "' ReviewPerm '" + c.review_perm + "' " + senders[s]);
      const answer got = review(senders[s], s == 0, I::REVIEW_DEFAULT);
      switch (c.outcomes[s]) {
        case 'B': EXPECT_EQ(got.part, reply + kIntro + kInformation + kNormalAddresses); break;
        case 'I': EXPECT_EQ(got.part, reply + kIntro + kInformation); break;
        case 'L': EXPECT_EQ(got.part, reply + kIntro + kNormalAddresses); break;
        case 'R':
          EXPECT_EQ(got.part, refused);
          EXPECT_NE(got.transcript.find("REVIEW refused because only members can review information about 'mylist'"),
                    std::string::npos);
          // Goes on with the next sender, because a refusal leaves no success line to look for.
          continue;
      }
      EXPECT_NE(got.transcript.find("REVIEW command succeeded, sent to '" + std::string(senders[s]) + "'"),
                std::string::npos);
    }
  }
}

TEST_F(ReviewCommand, EveryListingOption) {
  struct section {
    std::string heading, lines;
    int count;
    std::string listing() const {
      return lines + "\nThere are " + std::to_string(count) + " " + heading + " in mylist.\n";
    }
    std::string alone() const { return "\n---\n\n" + heading + ":\n\n" + listing(); }
    // Unlike in alone(), no blank line follows the heading and the rule closes the section instead
    // of opening it. That is why the REVIEW_ALL case puts one extra rule in front of the first
    // section.
    std::string in_all() const { return heading + ":\n" + listing() + "\n---\n"; }
  };
  const section names{"Normal members", "Zed@example.org\namy@example.org (Amy Adams)\nbob@example.org (Bob)\n", 3};
  const section confirm{"Unconfirmed members", "carl@example.org (Carl)\n", 1};
  const section pending{"Private (unapproved) members", "pia@example.org (Pia)\n", 1};
  const section expired{"Expired members", "eve@example.org\n", 1};
  const section held{"Held members", "hal@example.org (Hal)\n", 1};
  const section unsub{"Unsubscribed members", "uma@example.org\n", 1};
  struct option_case {
    I::ReviewTypes type;
    std::string listing;
  };
  // REVIEW_ALL has its own order of sections, with expired members last, after the held and
  // unsubscribed ones. It shows normal members with their names, while REVIEW_DEFAULT shows bare
  // addresses.
  const option_case cases[] = {
      {I::REVIEW_DEFAULT, kNormalAddresses},
      {I::REVIEW_NAMES, names.alone()},
      {I::REVIEW_UNCONFIRMED, confirm.alone()},
      {I::REVIEW_PRIVATE, pending.alone()},
      {I::REVIEW_EXPIRED, expired.alone()},
      {I::REVIEW_HELD, held.alone()},
      {I::REVIEW_UNSUBSCRIBED, unsub.alone()},
      {I::REVIEW_ALL, "\n---\n" + names.in_all() + confirm.in_all() + pending.in_all() + held.in_all() +
                          unsub.in_all() + expired.in_all()},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(review("boss@example.org", true, c.type).part,
              "Re: your 'review' command\n\n" + kIntro + kInformation + c.listing);
  }
  // A type without members still ends in its count sentence.
  delete_row(id_of("hal@example.org"));
  // With hal gone the section is not dropped: it keeps its heading, an empty line, "There are 0
  // Held members in mylist." and the closing rule.
  const section no_held{"Held members", "", 0};
  EXPECT_NE(review("boss@example.org", true, I::REVIEW_ALL).part.find(no_held.in_all()), std::string::npos);
}

TEST_F(ReviewCommand, FullRecordsOfTheNormalMembers) {
  {
    // Amy gets the optional columns filled to show where their lines stand in a record; bob and
    // Zed show that these lines vanish when the column is empty.
    tovel_Members amy;
    amy.setEmailAddr("amy@example.org");
    amy.setList("mylist");
    ASSERT_EQ(amy.getMemberByEmailAddrAndList(), tovel_success);
    amy.setDateJoined("20240305");
    amy.setSubType("digest");
    amy.setUserID("amy1");
    amy.setComment("founder");
    amy.setAdditional("x=1");
    ASSERT_EQ(amy.updateDatabase(), tovel_success);
  }
  // The test sets no joining date for bob and Zed, so their rows are expected to carry the day
  // they were entered, in the same long format as Amy's.
  const std::string today = cbDate2osDate(DateStamp()).format("%B %d, %Y");
  auto plain = [&](const std::string& address, const std::string& name) {
    return "Email Address: " + address + "\n" + (name.empty() ? "" : "Name: " + name + "\n") +
           "Type: normal\nDate joined: " + today + "\nMember ID: " + id_of(address) + "\n";
  };
  const std::string amy = "Email Address: amy@example.org\nName: Amy Adams\nType: normal\nSubscription type: digest\n"
                          "Date joined: March 05, 2024\nUser ID: amy1\nComment: founder\nMember ID: " +
                          id_of("amy@example.org") + "\nAdditional: x=1\n";
  // The full report covers the three normal members and has no count sentence. Eight dashes open
  // and close it, and three dashes separate the records.
  const answer got = review("boss@example.org", true, I::REVIEW_FULL);
  // The table's order of addresses ignores letter case.
  EXPECT_EQ(got.part, "Re: your 'review' command\n\n" + kIntro + kInformation +
                          "\nFull information about normal members:\n--------\n" + amy + "---\n" +
                          plain("bob@example.org", "Bob") + "---\n" + plain("Zed@example.org", "") + "\n--------\n");
}

TEST_F(ReviewCommand, NewsgroupLinesAndAnUnknownList) {
  // Turns four of the fixture's flags over. NoSearch is left at T, so "Archive-searching: no"
  // stays as it was.
  settings({{"NoNNTP", "T"}, {"VisibGlobl", "F"}, {"NoArchive", "T"}, {"Visitors", "F"}});
  const answer got = review("boss@example.org", true, I::REVIEW_DEFAULT);
  EXPECT_NE(got.part.find("Visitors: no\nGlobal: yes\nArchives: no\nArchive-searching: no\nNewsgroup: no\n\n---\n"),
            std::string::npos)
      << got.part;
  EXPECT_EQ(got.part.find("Newsgroup-URL"), std::string::npos);

  // The administrator flag does not help with an unknown list, and the answer opens with the same
  // general line as a refusal.
  const answer unknown = review("boss@example.org", true, I::REVIEW_DEFAULT, "ghost");
  EXPECT_EQ(unknown.part, "Re: your command request\n\nSorry, there is no list by the name of 'ghost'");
  EXPECT_NE(unknown.transcript.find("REVIEW failed because there is no list by the name of 'ghost'"),
            std::string::npos);
}

TEST_F(ReviewCommand, StatsGivesTheReplyOfReview) {
  settings({{"AllowInfo", "T"}, {"ReviewPerm", "2"}});
  auto reply_to = [&](const std::string& line) {
    sent_messages.clear();
    const std::string id = queued({{"To", "tovel@lists.example"}, {"HdrFromSpc", "ann@example.org"},
                                   {"HdrAll", "From: ann@example.org\n"}, {"Body", line}});
    {
      I message(id);
      message.destination = I::DEST_COMMAND;
      EXPECT_EQ(message.process_listserv(), tovel_success);
    }
    EXPECT_EQ(sent_messages.size(), 1u);
    return sent_messages.empty() ? sent_message{} : sent_messages[0];
  };
  for (const char* option : {"", " names", " all"}) {
    SCOPED_TRACE(option);
    const sent_message review_reply = reply_to(std::string("review mylist") + option);
    const sent_message stats_reply = reply_to(std::string("stats mylist") + option);
    EXPECT_EQ(stats_reply.subject, review_reply.subject);
    EXPECT_EQ(review_reply.subject, "Re: your 'review' command");
    const std::string quoted = std::string("> review mylist") + option;
    std::string expected = review_reply.body;
    // The replies may differ in the quoted command line and nowhere else: "> review mylist names"
    // becomes "> stats mylist names". If the quote is missing, find returns npos and replace
    // throws, which fails the test.
    expected.replace(expected.find(quoted), quoted.size(), std::string("> stats mylist") + option);
    EXPECT_EQ(stats_reply.body, expected);
  }
}

}  // namespace
