// One incoming message from its row to "done": the recipient split, the
// dispatch by destination with its statistics and transcript lines, the
// "no-user" reply (none without a sender), error mail handed to the bounce
// count only with a checked member id, received text disarmed of merge tags
// while WCP-made rows keep them, rows already done, and in-memory messages.
#include "incoming/one_incoming.h"

#include <gtest/gtest.h>

#include "incoming/personal_addresses.h"
#include "incoming_fixture.h"

namespace {

// IncomingTest supplies what the tests share: queued() puts a row in place and returns its id,
// stored() reads that row back, and sent_messages and counted_bounces hold what the handlers
// passed on.
class OneIncoming : public IncomingTest {
 protected:
  // Builds, runs and destroys the message of the row.
  static void process(const std::string& id) {
    // The message is a local, so its destructor has run by the time process() returns. Tests that
    // read the row or the statistics afterwards therefore see the state after the message is gone.
    tovel_OneIncoming message(id);
    message.go();
  }

  static bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(OneIncoming, TheRecipientIsLoweredAndSplitAtItsFirstAt) {
  // The second @ shows which one splits: everything after the first belongs to the domain, giving
  // "some.one" and "lists.example@x". All three fields are set by the constructor, since go() is
  // not called here.
  tovel_OneIncoming mixed(queued({{"To", "Some.One@Lists.Example@x"}, {"HdrFromSpc", "a@b.org"}}));
  EXPECT_EQ(mixed.toAddress, "some.one@lists.example@x");
  EXPECT_EQ(mixed.toLocalPart, "some.one");
  EXPECT_EQ(mixed.toDomain, "lists.example@x");
  // Without an @ the whole address becomes the local part and the domain stays empty, which leaves
  // the message with no destination.
  tovel_OneIncoming bare(queued({{"To", "NoDomain"}, {"HdrFromSpc", "a@b.org"}}));
  EXPECT_EQ(bare.toLocalPart, "nodomain");
  EXPECT_EQ(bare.toDomain, "");
  EXPECT_EQ(bare.destination, tovel_OneIncoming::DEST_NONE);
}

TEST_F(OneIncoming, AFreshServerReportsNoMessages) {
  // GetIncomingStats() is static and its counts outlive a single message, so the exact totals
  // expected in these tests hold only if each test starts from zero. Types with no messages get no
  // line of their own.
  EXPECT_EQ(tovel_OneIncoming::GetIncomingStats(),
            "Total incoming messages processed (all types): 0\n========\n"
            "Status of currently processing incoming messages:\n---\n");
}

TEST_F(OneIncoming, MailToAnUnknownAddressGetsOneNoUserReply) {
  const std::string id = queued({{"To", "Nobody@lists.example"},
                                 {"HdrFromSpc", "env@example.org"},
                                 {"HdrAll", "From: Ann <ann@example.org>\nSubject: Hello there\n"},
                                 {"Body", "line one\n\nline three"}});
  process(id);
  ASSERT_EQ(sent_messages.size(), 1u);
  const sent_message& m = sent_messages[0];
  EXPECT_EQ(m.type, "no-user");
  EXPECT_EQ(m.list, "");
  EXPECT_EQ(m.member_id, "0");
  EXPECT_EQ(m.reply_to, "tovel@lists.example");
  EXPECT_EQ(m.from, "tovel@lists.example");
  EXPECT_EQ(m.to, "ann@example.org");
  EXPECT_EQ(m.subject, "Re: Hello there");
  // The address is quoted in its lowered form. Each body line gets a "> " prefix, so the empty
  // line becomes "> " with its trailing space, and the last line gains a newline that the body
  // lacked.
  EXPECT_EQ(m.body,
            "Sorry, but there is no email address by the name of 'nobody'.\n"
            "Because of this, Tovel Pendrake was unable to deliver your email message.\n\n"
            "> line one\n> \n> line three\n");
  // Joining the three strings checks in one step that all of them are empty.
  EXPECT_EQ(m.reply_to_name + m.from_name + m.headers, "");
  EXPECT_FALSE(m.try_once);
  EXPECT_EQ(m.priority, "7");
  const tovel_StringMap row = stored(id);
  EXPECT_EQ(row.at("Status"), "done");
  EXPECT_EQ(row.at("Type"), "0");
  const std::string& transcript = row.at("Transact");
  EXPECT_TRUE(holds(transcript, "- The ID number of this incoming mail message is: " + id + "\r\n"));
  EXPECT_TRUE(holds(transcript, "- Processing unknown-type mail\r\n"));
  EXPECT_TRUE(holds(transcript, "- Done\r\n"));
  // The unknown-address line now appears with its count, and nothing follows the dashes because
  // the message has already been destroyed.
  EXPECT_EQ(tovel_OneIncoming::GetIncomingStats(),
            "Mail sent to an unknown address: 1\nTotal incoming messages processed (all types): 1\n========\n"
            "Status of currently processing incoming messages:\n---\n");
}

TEST_F(OneIncoming, MailWithoutAnySenderGetsNoReplyAndIsStillDone) {
  // Neither HdrFromSpc nor HdrAll is given, so there is no address to answer. The row must still
  // end as "done".
  const std::string id = queued({{"To", "nobody@lists.example"}, {"ByEmail", "F"}, {"Body", "text"}});
  process(id);
  EXPECT_TRUE(sent_messages.empty());
  EXPECT_EQ(stored(id).at("Status"), "done");
}

TEST_F(OneIncoming, ErrorMailCountsABounceOnlyForACheckedMemberId) {
  const std::string member = member_of("mylist", "ann@example.org", "normal");
  const std::string check = PersonalAddressCheck("mylist", member);
  // The first case uses id 1234, which this test never adds as a member: a matching check in the
  // address is enough for the count. The trace cases carry the id and its check inside a quoted
  // Message-Id in the body instead.
  struct error_case {
    const char* what;
    std::string to, body;
    std::string counted;  // member id handed to the bounce count, "" for none
  } cases[] = {
      {"list bounce address", "bounce-mylist-1234" + PersonalAddressCheck("mylist", "1234") + "@lists.example",
       "", "1234"},
      {"bounce address without its check", "bounce-mylist-1234@lists.example", "", ""},
      {"checked trace in the body", "postmaster@lists.example", "> Message-Id: <TOVEL-" + member + check + "-3-x>",
       member},
      {"trace without the check", "postmaster@lists.example", "> Message-Id: <TOVEL-" + member + "-3-x>", ""},
      {"nothing to go by", "postmaster@lists.example", "a bounce", ""},
  };
  for (const error_case& c : cases) {
    // Emptied for every case, so that a size of 1 below refers to this message alone.
    counted_bounces.clear();
    const std::string id = queued({{"To", c.to}, {"HdrFromSpc", ""}, {"HdrAll", "Subject: failure"},
                                   {"Body", c.body}});
    // Built here and not through process(), because the destination has to be read before go()
    // runs.
    tovel_OneIncoming message(id);
    ASSERT_EQ(message.destination, tovel_OneIncoming::DEST_ERROR) << c.what;
    message.go();
    if (c.counted.empty()) {
      EXPECT_TRUE(counted_bounces.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(counted_bounces.size(), 1u) << c.what;
    EXPECT_EQ(counted_bounces[0].member_id, c.counted) << c.what;
    EXPECT_EQ(counted_bounces[0].header, "Subject: failure") << c.what;
    EXPECT_EQ(counted_bounces[0].body, c.body) << c.what;
    // An empty cause and code 0 join to "0"; a cause of "x" would give "x0" and fail.
    EXPECT_EQ(counted_bounces[0].cause + std::to_string(counted_bounces[0].code), "0") << c.what;
  }
  EXPECT_TRUE(sent_messages.empty());
  // All five messages are in this total, including the three that counted no bounce.
  EXPECT_TRUE(holds(tovel_OneIncoming::GetIncomingStats(),
                    "Mail sent to an error mail address, processed in database: 5\n"));
}

TEST_F(OneIncoming, ReceivedTextLosesPasswordTagsAndHtmlMergeMarkersWcpRowsKeepThem) {
  const std::string tagged = "pw $SUBST('Member.Password') r $subst('recip.password') <!-- MERGE x --> "
                             "$subst('Recip.MemberID')";
  // Each password tag vanishes whatever its letter case, leaving the spaces on both sides, hence
  // the double spaces. The HTML comment loses only the word MERGE, and the Recip.MemberID tag
  // stays because it reveals no password.
  const std::string disarmed = "pw  r  <!-- x --> $subst('Recip.MemberID')";
  const std::string received = queued({{"To", "nobody@lists.example"}, {"HdrFromSpc", "a@b.org"},
                                       {"Body", tagged}, {"HdrAll", "X-A: " + tagged}, {"HdrSubject", tagged}});
  // Same texts as the row above; only ByEmail "F" sets it apart, so that field alone decides
  // whether the tags are kept.
  const std::string by_wcp = queued({{"To", "nobody@lists.example"}, {"ByEmail", "F"}, {"HdrFromSpc", "a@b.org"},
                                     {"Body", tagged}, {"HdrAll", "X-A: " + tagged}, {"HdrSubject", tagged}});
  process(received);
  process(by_wcp);
  const tovel_StringMap disarmed_row = stored(received);
  EXPECT_EQ(disarmed_row.at("Body"), disarmed);
  EXPECT_EQ(disarmed_row.at("HdrAll"), "X-A: " + disarmed);
  EXPECT_EQ(disarmed_row.at("HdrSubject"), disarmed);
  const tovel_StringMap kept = stored(by_wcp);
  EXPECT_EQ(kept.at("Body"), tagged);
  EXPECT_EQ(kept.at("HdrSubject"), tagged);
  ASSERT_EQ(sent_messages.size(), 2u);
  // Index 0 is the reply to the received row, which was processed first.
  EXPECT_FALSE(holds(sent_messages[0].body, "password"));
}

TEST_F(OneIncoming, ARowAlreadyDoneIsNotProcessedAgain) {
  const std::string id = queued({{"To", "nobody@lists.example"}, {"HdrFromSpc", "a@b.org"}, {"Status", "done"}});
  // Capturing has to begin before process(), as the notice is written while it runs.
  testing::internal::CaptureStderr();
  process(id);
  EXPECT_TRUE(holds(testing::internal::GetCapturedStderr(), "Notice: "));
  EXPECT_TRUE(sent_messages.empty());
  // The ID line opens the transcript of a processed message, so its absence shows that the stored
  // row was left without a new run. The total below stays 0 as well.
  EXPECT_FALSE(holds(stored(id).at("Transact"), "The ID number"));
  EXPECT_TRUE(holds(tovel_OneIncoming::GetIncomingStats(), "(all types): 0\n"));
}

TEST_F(OneIncoming, KnownAddressesReachTheirHandlers) {
  struct known_case {
    const char* to;
    const char* statistics;
    const char* says;
  } cases[] = {
      {"mylist-request@lists.example", "Processing tovel@ mail", "Beginning to process message to tovel@ address"},
      {"mylist@lists.example", "Mailing list postings, listname@",
       "Message rejected, because email address is not listed as a member: a@b.org"},
      {"mylist-owner@lists.example", "Mail for list owners, listname-owner@", "Processing owner-listname mail"},
  };
  // The statistics add up over the loop, yet each case can expect 1 because each address falls
  // under a different type. The List column must read "mylist" for all three, with the -request
  // and -owner endings removed.
  for (const known_case& c : cases) {
    const std::string id = queued({{"To", c.to}, {"HdrFromSpc", "a@b.org"}});
    process(id);
    const tovel_StringMap row = stored(id);
    EXPECT_EQ(row.at("Status"), "done") << c.to;
    EXPECT_EQ(row.at("List"), "mylist") << c.to;
    EXPECT_TRUE(holds(row.at("Transact"), c.says)) << c.to;
    EXPECT_TRUE(holds(tovel_OneIncoming::GetIncomingStats(), std::string(c.statistics) + ": 1\n")) << c.to;
  }
  // The command message gets its notice, the posting of a stranger its refusal.
  ASSERT_EQ(sent_messages.size(), 2u);
  // Replies are in the order of the cases. The owner mail adds none, which is why two are expected
  // for three messages.
  EXPECT_EQ(sent_messages[0].type, "command-notify");
  EXPECT_TRUE(holds(sent_messages[0].body, "No valid commands were found in your email message"));
  EXPECT_EQ(sent_messages[1].type, "post-failed");
}

TEST_F(OneIncoming, AnInMemoryMessageLeavesNoRowButIsCounted) {
  tovel_InMail record;
  // The id is set by hand because this record never goes through queued().
  record.setMessageID("9999999123");
  record.setTo("nobody@lists.example");
  record.setHdrFromSpc("a@b.org");
  {
    // The inner block ends the message's life before the checks below, so the statistics no longer
    // list it as being processed.
    tovel_OneIncoming message(record);
    EXPECT_TRUE(message.inMemory);
    message.go();
  }
  tovel_InMail row;
  row.setMessageID("9999999123");
  // Looking up the same id through a second object must fail, which shows that go() wrote no row.
  // The reply and the count are still expected.
  EXPECT_NE(row.retrieveFromMessageID(), tovel_success);
  EXPECT_EQ(sent_messages.size(), 1u);
  EXPECT_TRUE(holds(tovel_OneIncoming::GetIncomingStats(), "Mail sent to an unknown address: 1\n"));
  EXPECT_TRUE(tovel_OneIncoming::GetIncomingStats().ends_with("messages:\n---\n"));
}

}  // namespace
