// The get command over a small archive: the list's welcome and farewell with
// and without documents, a document by title, command words, one posting by
// number (as written, padded, of another list, of the list in other case),
// ranges by number and by date with their digests, the size limit of one
// digest, and which memberships may get at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/cache.h"
#include "data/lists.h"
#include "data/messages.h"
#include "incoming/one_incoming.h"
#include "incoming_fixture.h"
#include "stored_documents.h"

namespace {

using I = tovel_OneIncoming;

// The builders below put this line first, and a blank line follows it, so a change of the reply
// subject is made in this one place.
const std::string kSubject = "Re: your command request";

// One row for archive(). The date is the text of the Date header, while created is the day as
// eight digits, the form in which the cases name days. The two are independent: an empty date
// drops the Date line from the quoted text, and the posting is still found by its created day.
struct posting {
  std::string list, created, date;
  std::string body;
};

class GetCommand : public IncomingTest {
 protected:
  // The caches are refreshed after the tables exist, and the command word cache is needed because
  // the cases expect 'help' to be known as a command word and 'bye' to mean goodbye. The order of
  // the postings matters as well, because the expected texts are computed from their numbers 1 to
  // 14.
  void SetUp() override {
    IncomingTest::SetUp();
    create_table("messages");
    create_table("words");
    ASSERT_EQ(Cache->refreshListSiteLookup(), tovel_success);
    ASSERT_EQ(Cache->refreshCommandWords(), tovel_success);
    // The document cases expect member id 1 on each mail sent to amy, so she has to remain the
    // member with that number.
    member_of("mylist", "amy@example.org", "normal");
    // Postings 1 to 14: three days of mylist, one of my-list, one filed
    // under the list's name in other letter case.
    for (int i = 1; i <= 14; ++i) {
      // Number 13 belongs to another list and 12 differs from mylist in letter case alone. A range
      // from 10 upwards over mylist therefore gives 10, 11, 12 and 14.
      const std::string list = i == 13 ? "my-list" : i == 12 ? "MyList" : "mylist";
      // Five postings fall on each of the first two days and four on the third, so the date
      // 20240302 selects 6 to 10 and the two-day range selects 1 to 10.
      const std::string created = i <= 5 ? "20240301" : i <= 10 ? "20240302" : "20240303";
      // The last digit of the minute is i % 10, so posting 7 has 10:07 and posting 12 has 10:02.
      // text_of() builds the same string again, and the two expressions have to change together.
      // Posting 4 gets no date.
      archive({list, created, i == 4 ? "" : "Mon, 4 Mar 2024 10:0" + std::to_string(i % 10) + ":00 +0000",
               "Body " + std::to_string(i)});
    }
    // The first argument is the title by which a list or a get request names the document, the
    // second the subject it is mailed under. Of the three, welcome alone carries an extra header,
    // which the check of the mailed headers relies on.
    StoreDocument("welcome", "Welcome!", "Hello body", "X-Kind: hello");
    StoreDocument("farewell", "Goodbye!", "Goodbye body");
    StoreDocument("faq", "Questions", "The answers");
  }

  // Archives one posting and gives its MessageID.
  static std::string archive(const posting& p) {
    tovel_Messages row;
    // The counter gives the subject its number and is meant to run in step with the MessageID, so
    // that posting 7 has the subject S7. text_of() and range_part() depend on that match.
    const std::string number = std::to_string(next_subject_++);
    row.setAll({{"List", p.list}, {"Created", p.created}, {"HdrDate", p.date}, {"HdrFrom", "poster@example.org"},
                {"HdrSubject", "S" + number}, {"HdrAll", "Subject: S" + number}, {"Body", p.body}});
    EXPECT_EQ(row.createNew(), tovel_success);
    return row.getMessageID();
  }
  // Static because archive() is static. The value therefore outlives the fixture object of a
  // single test.
  static inline int next_subject_ = 1;
  void TearDown() override {
    // Without the reset the next test would start its postings at S15, after the 14 of SetUp,
    // while the expected texts start at S1.
    next_subject_ = 1;
    IncomingTest::TearDown();
  }

  // Sets the titles of the documents that hello and goodbye send for mylist; an empty string means
  // that the list has none. The row is fetched before the two fields change, so the update works
  // on the stored row. A failed ASSERT here leaves this helper but not the calling test.
  static void welcome_and_farewell(const std::string& hello, const std::string& goodbye) {
    tovel_Lists row;
    row.setName("mylist");
    ASSERT_EQ(row.retrieveFromName(), tovel_success);
    row.setHello(hello);
    row.setGoodbye(goodbye);
    ASSERT_EQ(row.updateDatabase(), tovel_success);
  }

  struct answer {
    std::vector<std::string> parts;
    std::string transcript;
  };
  // Calls the handler directly with words that are already split, so the line rules of the
  // interpreter play no part. Success is expected for refusals too: a request that finds nothing
  // is answered in the reply parts and not by the result code.
  static answer get(const I::Words& words, const std::string& sender = "amy@example.org",
                    const std::string& list = "mylist") {
    const std::string id = queued({{"To", "tovel@lists.example"}, {"HdrFromSpc", sender}, {"HdrAll", "From: " + sender}});
    answer got;
    {
      // The inner block ends the life of the message object, and its destruction stores the row.
      // The reply parts are therefore copied inside the block, and the transcript is read from the
      // stored row after it.
      I message(id);
      EXPECT_EQ(message.do_command_Get(sender, "Amy", list, words), tovel_success);
      got.parts.assign(message.responseParts.begin(), message.responseParts.end());
    }
    got.transcript = stored(id).at("Transact");
    return got;
  }

  // Posting i as a reply and a digest quote it.
  static std::string text_of(int i) {
    // An empty date leaves out the whole line, not just its value, so the text of posting 4 begins
    // with From.
    const std::string date = i == 4 ? "" : "Date: Mon, 4 Mar 2024 10:0" + std::to_string(i % 10) + ":00 +0000\n";
    return date + "From: poster@example.org\nSubject: S" + std::to_string(i) + "\n\nBody " + std::to_string(i) + "\n";
  }

  // The reply part of a range over the postings, numbered in order.
  static std::string range_part(const std::string& from, const std::string& to, const std::vector<int>& ids) {
    // Index and digest grow in one pass but are joined one after the other, so all subjects come
    // before the first text. Position and archive number differ: for the ids 6 and 7 the index
    // reads "1. S6" and "2. S7", and the first text carries X-Message-Number 1 with X-tovel-Id 6.
    std::string index, digest;
    for (size_t n = 0; n < ids.size(); ++n) {
      index += std::to_string(n + 1) + ". S" + std::to_string(ids[n]) + "\n";
      digest += "\n" + std::string(59, '-') + "\n\nX-Message-Number: " + std::to_string(n + 1) + "\nX-tovel-Id: " +
                std::to_string(ids[n]) + "\n" + text_of(ids[n]);
    }
    return kSubject + "\n\nHere are the messages between " + from + " and " + to + ".\n\n" + index + digest +
           "\n\n---\n\nEND OF MESSAGES";
  }

  // The caller supplies complete lines, each with its leading " * " and its line break, in the
  // order in which the items were requested.
  static std::string summary(const std::string& lines) {
    return kSubject + "\n\nYour request produced the following results:\n\n" + lines;
  }
};

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each case sets the list's titles, sends one request and compares the reply parts and the mailed
// documents separately. Documents go out as mails of their own and leave no part, while postings
// and ranges become parts. The summary is the last part and is missing when there is nothing to
// report, as for a lone document.
TEST_F(GetCommand, ItemsAndTheirReplies) {
  struct get_case {
    const char* name;
    std::string hello, goodbye;  // the list's titles
    I::Words words;
    std::vector<std::string> parts;
    std::vector<std::string> sent;  // message type and subject of each document mailed
  };
  // Numbers are quoted as written for single postings (0007) but without padding for a range that
  // finds something (0003-0005 becomes 3 and 5); an empty range keeps its padding. A single date
  // such as 20240302 selects by day, yet joined to 10 it is merely a large upper number.
  const get_case cases[] = {
      {"hello with a document", "welcome", "", {"hello"}, {}, {"hello Welcome!"}},
      {"hello without a title", "", "", {"hello"},
       {summary(" * There is no 'hello' document available for this mailing list.\n")}, {}},
      {"hello naming a missing document", "missing", "", {"hello"},
       {summary(" * There is no relevant 'hello' document available for this mailing list.\n")}, {}},
      {"goodbye with a document", "", "farewell", {"goodbye"}, {}, {"goodbye Goodbye!"}},
      {"goodbye without a title", "", "", {"goodbye"},
       {summary(" * There is no 'goodbye' document available for this mailing list.\n")}, {}},
      {"goodbye naming a missing document", "", "missing", {"goodbye"},
       {summary(" * There is no relevant 'goodbye' document available for this mailing list.\n")}, {}},
      {"a synonym of goodbye", "", "farewell", {"bye"}, {}, {"goodbye Goodbye!"}},
      {"a document by title", "", "", {"faq"}, {}, {"get-doc Questions"}},
      {"no document of that title", "", "", {"nosuch"},
       {summary(" * Sorry, but there is no document known as nosuch.\n")}, {}},
      {"a command word is no document", "", "", {"help"},
       {summary(" * Unknown document: 'help' - no action taken.\n")}, {}},
      {"a padded number", "", "", {"0007"},
       {kSubject + "\n\nHere is the text of Message 0007:\n\n" + text_of(7), summary(" * Message 0007 was sent.\n")},
       {}},
      {"a posting without a Date header", "", "", {"4"},
       {kSubject + "\n\nHere is the text of Message 4:\n\n" + text_of(4), summary(" * Message 4 was sent.\n")}, {}},
      {"the list's name in other case, the number padded", "", "", {"0012"},
       {kSubject + "\n\nHere is the text of Message 0012:\n\n" + text_of(12), summary(" * Message 0012 was sent.\n")},
       {}},
      {"a posting of another list", "", "", {"13"},
       {summary(" * Sorry, but message 13 is not part of 'mylist'.\n")}, {}},
      {"no such posting", "", "", {"999"}, {summary(" * Sorry, but there is no message known as 999.\n")}, {}},
      {"19900000 is a range by number", "", "", {"19900000"},
       {summary(" * Sorry, but there are no messages between 19900000 and 19900000.\n")}, {}},
      {"one date", "", "", {"20240302"},
       {range_part("20240302", "20240302", {6, 7, 8, 9, 10}),
        summary(" * Messages from 20240302 to 20240302 were sent.\n")},
       {}},
      {"two dates", "", "", {"20240301-20240302"},
       {range_part("20240301", "20240302", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
        summary(" * Messages from 20240301 to 20240302 were sent.\n")},
       {}},
      {"numbers as written and unpadded", "", "", {"0003-0005"},
       {range_part("3", "5", {3, 4, 5}), summary(" * Messages from 3 to 5 were sent.\n")}, {}},
      {"a doubled hyphen joins a range too", "", "", {"3--5"},
       {range_part("3", "5", {3, 4, 5}), summary(" * Messages from 3 to 5 were sent.\n")}, {}},
      {"an empty range quotes its ends as received", "", "", {"0050-0060"},
       {summary(" * Sorry, but there are no messages between 0050 and 0060.\n")}, {}},
      {"a small number joined to a date is a range by number", "", "", {"10-20240302"},
       {range_part("10", "20240302", {10, 11, 12, 14}), summary(" * Messages from 10 to 20240302 were sent.\n")},
       {}},
      {"items in order, the summary last", "welcome", "", {"0002", "faq", "help", "hello", "nosuch"},
       {kSubject + "\n\nHere is the text of Message 0002:\n\n" + text_of(2),
        summary(" * Message 0002 was sent.\n * Unknown document: 'help' - no action taken.\n"
                " * Sorry, but there is no document known as nosuch.\n")},
       {"get-doc Questions", "hello Welcome!"}},
      {"no items, no reply", "", "", {}, {}, {}},
  };
  for (const get_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both titles are written for each case, empty ones included, so that no case inherits a
    // document from the one before.
    welcome_and_farewell(c.hello, c.goodbye);
    sent_messages.clear();
    const answer got = get(c.words);
    EXPECT_EQ(got.parts, c.parts);
    std::vector<std::string> sent;
    for (const sent_message& m : sent_messages) {
      sent.push_back(m.type + " " + m.subject);
      EXPECT_EQ(m.to, "amy@example.org");
      EXPECT_EQ(m.list, "mylist");
      EXPECT_EQ(m.from, "tovel@lists.example");
      EXPECT_EQ(m.reply_to, "tovel@lists.example");
      EXPECT_EQ(m.member_id, "1");
      EXPECT_FALSE(m.try_once);
      const bool hello = m.type == "hello";
      // The kinds of document differ in their envelope: hello carries a sender name, goodbye and
      // get-doc have none, and the reply-to name follows the sender name.
      EXPECT_EQ(m.from_name, hello ? "Tovel Pendrake" : "");
      EXPECT_EQ(m.reply_to_name, m.from_name);
      // Documents asked for by title go out with priority 7, the list's own hello and goodbye with
      // 6.
      EXPECT_EQ(m.priority, m.type == "get-doc" ? "7" : "6");
      EXPECT_EQ(m.headers, hello ? "X-Kind: hello" : "");
    }
    // Compares the order as well as the content, since documents are expected in the order of the
    // requested words.
    EXPECT_EQ(sent, c.sent);
  }
}

// One request with six items, of which the last range finds nothing. The expected summary line
// counts 4 documents, so a change to the word list means checking that number again.
TEST_F(GetCommand, TranscriptLines) {
  welcome_and_farewell("welcome", "farewell");
  const answer got = get({"0002", "faq", "hello", "goodbye", "3-5", "0050-0060"});
  for (const char* line : {"GET command succeeded for message: 0002", "GET command succeeded for document: Questions",
                           "Sent custom 'hello' document to 'amy@example.org'",
                           "Sent custom 'goodbye' document to 'amy@example.org'",
                           "GET command succeeded for given message range of 3 to 5",
                           "GET command could not find a messages between 0050 and 0060",
                           "Sent summary for GET command (4 documents obtained) to amy@example.org"})
    EXPECT_TRUE(holds(got.transcript, line)) << line;
}

// Two texts of 400,000 characters stay below the limit and the third passes it at 1,200,000. The
// third is still quoted in full, and the fourth and fifth are left out.
TEST_F(GetCommand, ADigestStopsTakingTextsPastItsLimit) {
  member_of("my-list", "amy@example.org", "normal");
  std::vector<std::string> ids;
  // Each body repeats a letter of its own, from a to e, so a long run of one letter shows whether
  // that posting's text is present. SetUp has archived 14 postings, so these have the subjects S15
  // to S19.
  for (int i = 0; i < 5; ++i) ids.push_back(archive({"my-list", "20240401", "", std::string(400000, 'a' + i)}));
  const answer got = get({ids.front() + "-" + ids.back()}, "amy@example.org", "my-list");
  // Two parts are expected, the digest and the summary. The check has to stop the test on failure
  // because the first part is read next.
  ASSERT_EQ(got.parts.size(), 2u);
  const std::string& part = got.parts[0];
  // Every posting is in the index; the texts stop after the one that
  // crossed 999,999 characters, and the notice comes once.
  for (int n = 1; n <= 5; ++n)
    EXPECT_TRUE(holds(part, std::to_string(n) + ". S" + std::to_string(14 + n) + "\n")) << n;
  EXPECT_TRUE(holds(part, std::string(400000, 'c')));
  // A run of 1000 is enough to detect even a text that was cut short, and no header or index line
  // contains such a run.
  EXPECT_FALSE(holds(part, std::string(1000, 'd')));
  EXPECT_FALSE(holds(part, std::string(1000, 'e')));
  const std::string notice = "\n1 megabyte message size reached.\n\nNo more message bodies displayed.\n";
  const size_t at = part.find(notice);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(part.find(notice, at + 1), std::string::npos);
  EXPECT_TRUE(part.ends_with(notice + "\n\n---\n\nEND OF MESSAGES"));
}

// Membership is checked before the item is looked up. The requests for 999, which does not exist,
// separate the two steps: a permitted member is told that there is no such message, another one
// reads about the state of the membership.
TEST_F(GetCommand, WhoMayGet) {
  struct member_case {
    const char* type;
    bool may;
  };
  const member_case cases[] = {{"normal", true},   {"held", true},    {"confirm", true},
                               {"private", false}, {"expired", false}, {"unsub", false}};
  for (const member_case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string address = std::string(c.type) + "@example.org";
    member_of("mylist", address, c.type);
    const answer got = get({"999"}, address);
    ASSERT_EQ(got.parts.size(), 1u);
    if (c.may) {
      EXPECT_EQ(got.parts[0], summary(" * Sorry, but there is no message known as 999.\n"));
    } else {
      EXPECT_EQ(got.parts[0], kSubject + "\n\nSorry, but your membership to mylist is currently \"" + c.type + "\".");
      EXPECT_TRUE(holds(got.transcript, "GET failed because membership to mylist is currently \"" +
                                            std::string(c.type) + "\""));
    }
  }
  const answer stranger = get({"1"}, "nobody@example.org");
  EXPECT_EQ(stranger.parts, std::vector<std::string>{kSubject + "\n\nSorry, but your email address:\n> "
                                                     "nobody@example.org\n\nis not listed as a member of 'mylist'."});
  // The name ghost belongs to no list, and the answer speaks of the list and not of amy's
  // membership, so the list is checked first.
  const answer unknown = get({"1"}, "amy@example.org", "ghost");
  EXPECT_EQ(unknown.parts, std::vector<std::string>{kSubject + "\n\nSorry, there is no list by the name of 'ghost'"});
  EXPECT_TRUE(holds(unknown.transcript, "GET failed because there is no list by the name of 'ghost'"));
}

}  // namespace
