// Classification of incoming mail by the address it was sent to, as one
// table: bounce and envelope-less mail, member-id traces in the Message-Id
// line or the body, automated senders, login messages quoting a trace, the
// personal leave address from others, from the member, with a wrong check
// and for a deleted member, the digest and help addresses, and unknown local
// parts. Then the notices word for word and the in-memory rule.
#include <gtest/gtest.h>

#include "data/address_check.h"
#include "data/respond.h"
#include "foundation/mailfilters.h"
#include "incoming/one_incoming.h"
#include "incoming_fixture.h"

namespace {

using I = tovel_OneIncoming;

// Fixture for the address cases. Constructing a tovel_OneIncoming from a queued id or from a
// record does the whole classification, so the tests call nothing further: they build the object,
// then look at its fields, the stored row, and the notices and bounce counts recorded on the way.
class Classify : public IncomingTest {
 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    tovel_Regex::InitRegexp();
    // A second list with Child set to "T". It separates two outcomes for the same trace: in the
    // Message-Id line, mail to kidlist goes on to the list while mail to mylist is rejected. In
    // the body the trace is rejected for both.
    tovel_Lists child;
    child.setName("kidlist");
    child.setTopic("T");
    child.setChild("T");
    ASSERT_EQ(child.createNew(), tovel_success);
    ann_ = member_of("mylist", "ann@example.org", "normal");
    // The check is derived from list name and member id together, so it fits ann on mylist.
    // Addresses and traces below place it directly after the id, with no separator.
    ann_check_ = PersonalAddressCheck("mylist", ann_);
  }

  static bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  // An absent column reads as "", so a missing value shows up as a failed comparison with the
  // row's name instead of an exception from at().
  static std::string column(const tovel_StringMap& row, const std::string& name) {
    const auto found = row.find(name);
    return found == row.end() ? "" : found->second;
  }

  std::string ann_, ann_check_;
};

// The table keeps its texts with CR LF line ends.
std::string as_stored(const std::string& text) {
  // Adds a CR to bare LF only, so text that already has CR LF comes through unchanged: "a\nb\r\nc"
  // becomes "a\r\nb\r\nc". That matters for rewritten bodies, which mix both kinds.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The test for i == 0 must come first: a text that starts with a line feed has no earlier
    // character, and i - 1 would wrap round.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// The command text placed before the received message.
std::string commands(const std::string& local_part, const std::string& command, const std::string& header) {
  // The command is closed by "end" before the quoted message starts. The caller appends the
  // original body, as the text stops after the blank line that follows the header. The blank
  // before the first line break is part of the expected text.
  return "# Mail sent to " + local_part + " was converted to these commands: \n" + command +
         "\nend\n\n# This is the text of the message that triggered the action:\n\n" + header + "\n\n";
}

// One row per address type. The rows share the trace, the member and the header below, so two
// neighbouring rows often differ in a single property, and that property explains the different
// result.
TEST_F(Classify, EveryAddressTypeGetsItsDestinationListAndRewrite) {
  const std::string leave = "leave-mylist-" + ann_ + ann_check_;
  // The leave address is built with its right check and the member is deleted afterwards. The case
  // therefore tests a missing member, not a wrong check, which has a row of its own.
  const std::string gone = member_of("mylist", "gone@example.org", "normal");
  const std::string gone_leave = "leave-mylist-" + gone + PersonalAddressCheck("mylist", gone);
  delete_row(gone);
  // A trace with ann's id followed by its check. Rows that expect a bounce count expect ann's id
  // from it; the row whose trace lacks the check still expects the rejection notice but no count.
  const std::string trace = "<TOVEL-" + ann_ + ann_check_ + "-7-2026.01.01-00.00.00--x@lists.example>";
  const std::string plain_header = "From: joe@example.org\nSubject: hello";

  // An aggregate, so a row may stop early: strings left out are empty and by_email stays "T". A
  // row that needs a late field has to spell out the empty ones before it, as the WCP row does to
  // reach "F".
  struct classify_case {
    const char* what;
    std::string to, envelope, header, body;
    I::MessageDestination destination;
    std::string list;
    std::string type;       // inmail Type after, "" when not set
    std::string command;    // "" for no rewrite, else the command line
    std::string new_to;     // To header of the rewritten message
    std::string notice;     // type of the notice sent, "" for none
    std::string bounced;    // member id handed to the bounce count
    // Decides what an empty envelope means. With "T" the message to mylist is an error; with "F"
    // the same message is delivered to the list.
    std::string by_email = "T";
  } cases[] = {
      {"bounce address", "bounce-mylist-1234" + PersonalAddressCheck("mylist", "1234") + "@lists.example",
       "env@example.org", plain_header, "", I::DEST_ERROR, "mylist"},
      {"empty envelope by e-mail", "mylist@lists.example", "", plain_header, "", I::DEST_ERROR, ""},
      {"empty envelope made over WCP", "mylist@lists.example", "", plain_header, "", I::DEST_LIST, "mylist", "", "",
       "", "", "", "F"},
      {"trace in the Message-Id line, Child list", "kidlist@lists.example", "joe@example.org",
       plain_header + "\nMessage-Id: " + trace, "hi", I::DEST_LIST, "kidlist"},
      {"trace in the Message-Id line, other list", "mylist@lists.example", "joe@example.org",
       plain_header + "\nMessage-Id: " + trace, "hi", I::DEST_ERROR, "mylist", "", "", "", "bad-post", ann_},
      {"trace only in the body, Child list", "kidlist@lists.example", "joe@example.org", plain_header,
       "> Message-Id: " + trace, I::DEST_ERROR, "kidlist", "", "", "", "bad-post", ann_},
      {"unchecked trace in the body", "mylist@lists.example", "joe@example.org", plain_header,
       "quoting <TOVEL-" + ann_ + "-7>", I::DEST_ERROR, "mylist", "", "", "", "bad-post", ""},
      {"bad envelope sender and From", "mylist@lists.example", "MAILER-DAEMON@example.org",
       "From: postmaster@example.org\nSubject: hello", "hi", I::DEST_ERROR, "mylist", "", "", "",
       "error-mail-detection"},
      {"automated responder mail", "mylist-owner@lists.example", "MAILER-DAEMON@example.org", plain_header, "hi",
       I::DEST_OWNER, "mylist"},
      {"login message quoting the trace", "tovel@lists.example", "joe@example.org", "Subject: login",
       "login secret\n> Message-Id: " + trace, I::DEST_COMMAND, ""},
      {"login message with the trace in its own Message-Id", "tovel@lists.example", "joe@example.org",
       "Subject: login\nMessage-Id: " + trace, "login secret", I::DEST_ERROR, "", "", "", "", "bad-respond"},
      {"command mail quoting the trace", "tovel@lists.example", "joe@example.org", "Subject: x",
       "which\n> " + trace, I::DEST_ERROR, "", "", "", "", "bad-respond"},
      {"personal leave address from another sender", leave + "@lists.example", "joe@example.org", plain_header,
       "bye", I::DEST_LIST_COMMAND, "mylist", "", "unsubscribe mylist ann@example.org confirm", "mylist-request"},
      {"personal leave address from the member", leave + "@lists.example", "ann@example.org",
       "From: Ann <ANN@example.org>\nSubject: hello", "bye", I::DEST_LIST_COMMAND, "mylist", "", "unsubscribe",
       "mylist-request"},
      {"personal leave address with a wrong check", "leave-mylist-" + ann_ + "QQQQQQQQ@lists.example",
       "joe@example.org", plain_header, "bye", I::DEST_LIST_COMMAND, "mylist", "", "unsubscribe",
       "mylist-request"},
      {"personal leave address of a deleted member", gone_leave + "@lists.example", "joe@example.org",
       plain_header, "bye", I::DEST_LIST_COMMAND, "mylist", "", "end", "mylist-request", "unsub-not-existing"},
      {"leave address quoting a purge identifier", "leave-mylist@lists.example", "joe@example.org", plain_header,
       "remove [ann@example.org] please", I::DEST_LIST_COMMAND, "mylist", "",
       "unsubscribe mylist ann@example.org confirm", "mylist-request"},
      {"leave address quoting the trace", "mylist-leave@lists.example", "joe@example.org", plain_header,
       "> " + trace, I::DEST_LIST_COMMAND, "mylist", "", "unsubscribe mylist ann@example.org confirm",
       "mylist-request"},
      {"leave address from a member's envelope", "mylist-unsubscribe@lists.example", "ann@example.org",
       plain_header, "bye", I::DEST_LIST_COMMAND, "mylist", "", "unsubscribe mylist ann@example.org confirm",
       "mylist-request"},
      {"digest address", "mylist-digest@lists.example", "joe@example.org", plain_header, "please",
       I::DEST_LIST_COMMAND, "mylist", "", "set digest", "mylist-request"},
      {"help address", "help@lists.example", "joe@example.org", plain_header, "please", I::DEST_LIST_COMMAND, "",
       "", "help", "tovel"},
      {"request address", "mylist-request@lists.example", "joe@example.org", plain_header, "which",
       I::DEST_LIST_COMMAND, "mylist"},
      {"unknown local part", "nobody@lists.example", "joe@example.org", plain_header, "hi", I::DEST_NONE, "", "0"},
      {"unknown local part, trace in the body", "nobody@lists.example", "joe@example.org", plain_header,
       "> " + trace, I::DEST_ERROR, ""},
      {"unknown local part, trace in the Message-Id", "nobody@lists.example", "joe@example.org",
       plain_header + "\nMessage-Id: " + trace, "hi", I::DEST_ERROR, ""},
  };
  for (const classify_case& c : cases) {
    // Both recorders collect over the whole test. Without clearing them, the notice or count of an
    // earlier row would break the size checks of the later ones.
    sent_messages.clear();
    counted_bounces.clear();
    // The From and Subject columns are taken from the same header text as HdrAll, so the two
    // sources cannot disagree within a row.
    const std::string id = queued({{"To", c.to}, {"HdrFromSpc", c.envelope}, {"ByEmail", c.by_email},
                                   {"HdrAll", c.header}, {"Body", c.body}, {"HdrFrom", tovel_mail_header(c.header).get("From")},
                                   {"HdrSubject", tovel_mail_header(c.header).get("Subject")}});
    // The texts as the table keeps them (line ends included).
    const tovel_StringMap before = stored(id);
    // Must be read before the message is constructed, because the constructor may replace both
    // columns in the table. These copies are the original that the rewritten body and the notice
    // have to quote.
    const std::string header = column(before, "HdrAll"), body = column(before, "Body");
    tovel_OneIncoming message(id);
    EXPECT_EQ(message.destination, c.destination) << c.what;
    EXPECT_EQ(message.listName, c.list) << c.what;
    EXPECT_EQ(message.inMail.getList(), c.list) << c.what;
    EXPECT_EQ(message.inMail.getType(), c.type) << c.what;
    const tovel_StringMap row = stored(id);
    // Without a rewrite the texts must come through untouched, in memory as well as in the row.
    if (c.command.empty()) {
      EXPECT_EQ(message.inMail.getHdrAll(), header) << c.what;
      EXPECT_EQ(message.inMail.getBody(), body) << c.what;
      EXPECT_EQ(column(row, "Body"), body) << c.what;
    } else {
      // For mylist-digest the body starts "# Mail sent to mylist-digest was converted to these
      // commands: ", then "set digest" and "end", then the old header and body. The frame has bare
      // LF while the quoted texts have the table's line ends.
      const std::string rewritten_body = commands(message.toLocalPart, c.command, header) + body;
      EXPECT_EQ(message.inMail.getBody(), rewritten_body) << c.what;
      // The subject has to go from the separate field and from the header text alike. To is
      // replaced by the bare command address, such as "mylist-request", and From is kept, so the
      // sender is still known.
      EXPECT_EQ(message.inMail.getHdrSubject(), "") << c.what;
      const tovel_mail_header rewritten(message.inMail.getHdrAll());
      EXPECT_EQ(rewritten.get("To"), c.new_to) << c.what;
      EXPECT_EQ(rewritten.get("Subject"), "") << c.what;
      EXPECT_EQ(rewritten.get("From"), tovel_mail_header(header).get("From")) << c.what;
      // Stored at once, before the message is done.
      EXPECT_EQ(column(row, "Body"), as_stored(rewritten_body)) << c.what;
      // The memory copy may hold bare line feeds, so it is converted before it is compared with
      // the column.
      EXPECT_EQ(column(row, "HdrAll"), as_stored(message.inMail.getHdrAll())) << c.what;
    }
    if (c.notice.empty()) {
      // Indexing the first message is harmless when the list is empty, because gtest evaluates the
      // streamed text only if the expectation fails.
      EXPECT_TRUE(sent_messages.empty()) << c.what << ": " << sent_messages[0].type;
    } else {
      // ASSERT guards the index below; a failure here ends the whole test, so the remaining rows
      // are not run.
      ASSERT_EQ(sent_messages.size(), 1u) << c.what;
      EXPECT_EQ(sent_messages[0].type, c.notice) << c.what;
      // The notice goes to the envelope sender, not to the From header. The row with MAILER-DAEMON
      // as envelope and postmaster as From tells the two apart.
      EXPECT_EQ(sent_messages[0].to, c.envelope) << c.what;
      EXPECT_EQ(sent_messages[0].subject, "Message rejected") << c.what;
      EXPECT_EQ(sent_messages[0].from, "tovel-admin@lists.example") << c.what;
      EXPECT_EQ(sent_messages[0].reply_to, "tovel-admin@lists.example") << c.what;
      // Two fields checked in one comparison: member id 0 joined with priority 7 gives "07".
      EXPECT_EQ(sent_messages[0].member_id + sent_messages[0].priority, "07") << c.what;
      // Checks just that the original message is quoted in full at the end; the wording in front
      // of it is the subject of the next test.
      EXPECT_TRUE(sent_messages[0].body.ends_with(header + "\n\n" + body)) << c.what;
    }
    if (c.bounced.empty()) {
      EXPECT_TRUE(counted_bounces.empty()) << c.what;
    } else {
      ASSERT_EQ(counted_bounces.size(), 1u) << c.what;
      EXPECT_EQ(counted_bounces[0].member_id, c.bounced) << c.what;
    }
  }
}

// Compares complete notice bodies, so each blank and line break counts. The shared parts below are
// joined with the opening that differs by kind of address: list, command address or
// auto-responder.
TEST_F(Classify, RejectionNoticesAndTranscriptLinesAreWordForWord) {
  // Ends with the header "Subject: s" and a blank line, so a case has only its own body left to
  // add.
  const std::string trace_tail =
      "This header is usually only included by automated email programs, such as\n"
      "\"vacation\" programs. For this reason, Tovel Pendrake does not accept messages\n"
      "which contain this header, because it is highly likely that they are\n"
      "automated messages, and not appropriate for a mailing list.  \n\n"
      "If you are receiving this message, it means that you accidentally set off\n"
      "this safeguard, by including the \"<TOVEL-\" text in your message.\n\n"
      "Please resubmit your email message, without including the headers of a\n"
      "previous message (specifically, do not include the Message-Id\nline).\n\n---\n\n"
      "For your convenience, the message is question in reproduced below:\n\n"
      "Subject: s\n\n";
  // The automated-mail notice is kept in two pieces because the line between them depends on the
  // address: "not appropriate for a mailing list" for a list, "might cause an email loop" for a
  // responder.
  const std::string automated_tail =
      "\n\nThis text is usually only included by automated email programs, such as\n"
      "\"vacation\" programs. For this reason, Tovel Pendrake does not accept messages\n"
      "which contain this text, because it is highly likely that they are\n";
  const std::string automated_end =
      "If you are receiving this message, it means that you accidentally set off\n"
      "this safeguard.\n\n"
      "Please resubmit your email message, without including this \"trigger text\".\n\n---\n\n"
      "For your convenience, the message is question in reproduced below:\n\n"
      "Subject: s\n\n";
  // An empty notice means that none may be sent. The row with "Undeliverable mail returned" uses
  // it: that phrase in the body, under a harmless subject, sets off no notice.
  struct notice_case {
    std::string to, envelope, subject, body;
    std::string notice, transcript;
  } cases[] = {
      {"mylist@lists.example", "joe@example.org", "s", "> <TOVEL-0",
       "Your message posting was rejected because the \"<TOVEL-\" header\n"
       "was detected in the body of the message you sent.\n\n" +
           trace_tail + "> <TOVEL-0",
       "Found Message-Id in body of list posting, so informing sender (joe@example.org) and discarding mail."},
      {"tovel@lists.example", "joe@example.org", "s", "> <TOVEL-0",
       "Your message was rejected because the \"<TOVEL-\"\nheader was detected in the body of the message you "
       "sent.\n\n" +
           trace_tail + "> <TOVEL-0",
       "Found Message-Id in the body of a message to a command address, so informing sender (joe@example.org) "
       "and discarding mail."},
      {"helper@lists.example", "joe@example.org", "s", "> <TOVEL-0",
       "Your message to the auto-responder was rejected because the \"<TOVEL-\"\n"
       "header was detected in the body of the message you sent.\n\n" +
           trace_tail + "> <TOVEL-0",
       "Found Message-Id in body to autoresponder, so informing sender (joe@example.org) and discarding mail."},
      {"mylist@lists.example", "joe@example.org", "s", "Undeliverable mail returned",
       "", ""},
      {"mylist@lists.example", "joe@example.org", "Mail delivery failed", "x",
       "Your message posting was rejected because:\n\n  > Subject: header contains: 'MAIL DELIVERY FAIL'" +
           automated_tail + "automated messages, and not appropriate for a mailing list.  \n\n" + automated_end +
           "x",
       "Message identified as error mail to list (notification sent to: joe@example.org) because: Subject: "
       "header contains: 'MAIL DELIVERY FAIL'"},
      {"helper@lists.example", "joe@example.org", "Mail delivery failed", "x",
       "Your message to the autoresponder was rejected because:\n\n  > Subject: header contains: 'MAIL DELIVERY FAIL'" +
           automated_tail + "automated messages, and might cause an email loop.  \n\n" + automated_end + "x",
       "Message identified as error mail to responder (notification sent to: joe@example.org) because: "
       "Subject: header contains: 'MAIL DELIVERY FAIL'"},
  };
  {
    // Has to exist before the loop runs, since the rows sent to "helper" expect the auto-responder
    // wording.
    tovel_Respond responder;
    responder.setEmailAddr("helper");
    responder.setDocTitle("help-doc");
    ASSERT_EQ(responder.createNew(), tovel_success);
  }
  for (const notice_case& c : cases) {
    sent_messages.clear();
    // HdrSubject carries the subject under test while HdrAll stays "Subject: s". Detection thus
    // has to work from the column: "Mail delivery failed" there is reported as 'MAIL DELIVERY
    // FAIL', yet the notice quotes the unchanged header.
    const std::string id = queued({{"To", c.to}, {"HdrFromSpc", c.envelope}, {"HdrAll", "Subject: s"},
                                   {"HdrSubject", c.subject}, {"Body", c.body}});
    tovel_OneIncoming message(id);
    if (c.notice.empty()) {
      EXPECT_TRUE(sent_messages.empty()) << c.body;
      continue;
    }
    ASSERT_EQ(sent_messages.size(), 1u) << c.to << " " << c.body;
    // Header and body are single lines here, so the table's line ends do not come into play and
    // the text can be compared directly.
    EXPECT_EQ(sent_messages[0].body, c.notice) << c.to;
    EXPECT_EQ(message.destination, I::DEST_ERROR) << c.to;
    // Searched with the leading dash and the closing CR LF, so the line must be complete, while
    // other transcript lines may stand around it.
    EXPECT_TRUE(holds(message.inMail.getTransact(), "- " + c.transcript + "\r\n")) << c.to << "\n"
                                                                                  << message.inMail.getTransact();
  }
}

// This notice goes with a command that is replaced by "end", as the table above shows; the message
// stays a list command and does not become an error.
TEST_F(Classify, TheUnsubscribeNoticeForAMissingMemberIsWordForWord) {
  const std::string gone = member_of("mylist", "gone@example.org", "normal");
  const std::string to = "leave-mylist-" + gone + PersonalAddressCheck("mylist", gone) + "@lists.example";
  delete_row(gone);
  tovel_OneIncoming message(queued({{"To", to}, {"HdrFromSpc", "joe@example.org"}, {"HdrAll", "Subject: s"},
                                    {"Body", "bye"}}));
  ASSERT_EQ(sent_messages.size(), 1u);
  EXPECT_EQ(sent_messages[0].body,
            "You sent a request to unsubscribe a non-existing member of a list so your command will be ignored.\n\n"
            "---\n\nFor your convenience, the message is question in reproduced below:\n\nSubject: s\n\nbye");
  EXPECT_TRUE(holds(message.inMail.getTransact(),
                    "User attempted to unsubscribe a non-existing list member. Command ignored.\r\n"));
}

TEST_F(Classify, ATargetOtherThanTheSenderIsNamedInTheTranscript) {
  const std::string to = "leave-mylist-" + ann_ + ann_check_ + "@lists.example";
  // The envelope sender is joe, but the personal address belongs to ann, so the transcript has to
  // name her as the one the command acts for.
  tovel_OneIncoming message(queued({{"To", to}, {"HdrFromSpc", "joe@example.org"}, {"HdrAll", "From: joe@example.org"}}));
  EXPECT_TRUE(holds(message.inMail.getTransact(), "- Identified email command address as: ann@example.org\r\n"));
}

// Uses the constructor that takes a record instead of an id. The digest address is a good probe
// because it forces a rewrite, which for a queued message is stored at once.
TEST_F(Classify, InMemoryMailIsRewrittenWithoutWritingARow) {
  tovel_InMail record;
  record.setMessageID("9999999777");
  record.setTo("mylist-digest@lists.example");
  record.setHdrFromSpc("joe@example.org");
  record.setByEmail("T");
  record.setHdrAll("Subject: digest me");
  record.setBody("thanks");
  tovel_OneIncoming message(record);
  EXPECT_EQ(message.destination, I::DEST_LIST_COMMAND);
  EXPECT_EQ(message.inMail.getBody(), commands("mylist-digest", "set digest", "Subject: digest me") + "thanks");
  // A fresh object looks the id up in the table. The lookup must fail, which shows that the
  // rewrite stayed in the message object and created no row.
  tovel_InMail row;
  row.setMessageID("9999999777");
  EXPECT_NE(row.retrieveFromMessageID(), tovel_success);
}

}  // namespace
