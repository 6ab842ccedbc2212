// The SMTP receiving session as a client meets it: every reply of the
// dialogue byte for byte, the limits, the message text as stored, the rows
// it writes, and the durable store before the 250.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "data/cache.h"
#include "data/members.h"
#include "foundation/conversions.h"
#include "foundation/global.h"
#include "foundation/stringmanip.h"
#include "net/upcalls.h"
#include "data/brand.h"
#include "smtp_fixture.h"
#include "tests/support/write_faults.h"
#include "xbase/xbase.h"

namespace {

// Plays the client of a receiving session and checks the replies, the stored rows and the order of
// storing and answering. A test stores its settings, calls load, then connect, which starts the
// session on its own thread; say and message each send and then wait for one reply, so the two
// sides move in step. Settings and hooks are shared by the whole process, so they are set before
// the session needs them, and hooks are put back at the end. Rows are read back through
// inmail_rows, which removes CR characters.
struct step {
  const char* command;
  std::string reply;  // "*" accepts any reply
};

class SmtpSession : public SmtpTest {
 protected:
  // A wrong reply is reported and the remaining steps still run. Each step reads exactly one
  // reply, so a command that is answered twice would shift the replies of the steps after it.
  void run(const std::vector<step>& steps) {
    for (const step& s : steps) {
      std::string got = say(s.command);
      if (s.reply != "*") EXPECT_EQ(got, s.reply) << "after " << s.command;
    }
  }
  // A message of the given data lines, ended by the dot; the reply to it.
  std::string message(const std::vector<std::string>& lines) {
    // Nothing is dot-stuffed here: a caller's line that starts with a dot must already carry the
    // extra one, and a line of a single dot would end the message early.
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    send(text + ".\r\n");
    return reply();
  }
};

const std::string kUnknown = "500 Command unrecognized";

}  // namespace

TEST_F(SmtpSession, CommandsOutsideTheEnvelopeAnswerTheirFixedTexts) {
  load();
  const std::string h = host();
  EXPECT_EQ(connect(), "220 " + h + " ESMTP Tovel service ready");
  // DATA is sent with neither sender nor recipient given and is answered for the recipient, so
  // that check comes first. QUIT has to be last because the session ends with it.
  run({{"HELO client.example", "250 " + h + " Hello client.example [127.0.0.1], pleased to meet you"},
       {"ehlo", "250-" + h + " Hello [127.0.0.1], pleased to meet you\r\n250 8BITMIME"},
       {"EhLo other", "250-" + h + " Hello other [127.0.0.1], pleased to meet you\r\n250 8BITMIME"},
       {"NOOP", "250 OK"},
       {"help me", "502 HELP not implemented"},
       {"TURN", "502 TURN not implemented"},
       {"VRFY someone", "252 Cannot VRFY user"},
       {"RSET", "250 Reset state"},
       {"MAIL FROM:x", kUnknown},
       {"RCPT TO:x", kUnknown},
       {"xyzzy", kUnknown},
       {"DATA", "503 Need RCPT (recipient)"},
       {"QUIT", "221 " + h + " closing connection"}});
  EXPECT_TRUE(closed());
}

TEST_F(SmtpSession, MailFromRows) {
  set(str.config.BannedFrom, "Spam@Example.COM");
  load();
  const std::string max = std::to_string(Cache->getMaxMessageSize());
  // The ull suffix makes the addition at least 64 bits wide, so a maximum at the top of a 32-bit
  // range would not wrap to 0.
  const std::string over = std::to_string(Cache->getMaxMessageSize() + 1ull);
  connect();
  // The c_str() pointers refer to temporary strings that live until the end of this whole
  // statement, which includes the run. Moving the rows into a variable first would leave those
  // pointers dangling. The banned sender stands last because its refusal also closes the
  // connection.
  run({{"MAIL FROM:<>", "250 <>... Sender ok"},
       {"mail from: <a@b.example>", "250 <a@b.example>... Sender ok"},
       {"MAIL FROM:a@b.example", "250 <a@b.example>... Sender ok"},
       {("MAIL FROM:<a@b.example> SIZE=" + max).c_str(), "250 <a@b.example>... Sender ok"},
       {("MAIL FROM:<a@b.example> SIZE=" + over).c_str(), "552 message exceeds fixed maximum message size"},
       {"MAIL FROM: <a@b.example", "553  <a@b.example... Unbalanced '<'"},
       {"MAIL FROM:a@b.example>", "553 a@b.example>... Unbalanced '>'"},
       {"MAIL FROM:<a\x01@b.example>", "553 <a\x01@b.example>... Control characters not allowed"},
       {"MAIL FROM:<a\x7f@b.example>", "553 <a\x7f@b.example>... Control characters not allowed"},
       {"RCPT TO:<a\x1b@b.example>", "553 <a\x1b@b.example>... Control characters not allowed"},
       {"MAIL FROM:<spam@example.com>", "552 <spam@example.com>... not allowed"}});
  EXPECT_TRUE(closed());
}

TEST_F(SmtpSession, RcptRowsOfTheDecisionTable) {
  set(str.config.ToForward, "Old@Example.org new@example.net,other@example.net");
  load();
  const std::string brand = Brand::getName();
  connect();
  run({{"MAIL FROM:<a@b.example>", "*"},
       {"RCPT TO:<Main@lists.example>", "250 <Main@lists.example>... Recipient ok"},
       {"RCPT TO:<nobody@elsewhere.example>", "550 <nobody@elsewhere.example>... User unknown to " + brand},
       {"RCPT TO:<old@example.org>",
        "250 <old@example.org>... Recipient ok; will forward to new@example.net,other@example.net"},
       {"RCPT TO:main-owner@lists.example", "250 <main-owner@lists.example>... Recipient ok"}});
  // The session must have ended before load rebuilds the rules it looks up. connect also waits for
  // the old session, but here that would come after the load.
  finish();
  set(str.config.RcvDomains, "Lists.Example");
  load();
  connect();
  run({{"MAIL FROM:<a@b.example>", "*"},
       {"RCPT TO:<main@LISTS.example>", "250 <main@LISTS.example>... Recipient ok"},
       {"RCPT TO:<main@other.example>",
        "550 <main@other.example>... Hostname of recipient unknown to " + brand}});
  finish();
  set(str.config.Forward, "127.0.0.40 25");
  load();
  connect();
  // Settings add up over the three parts: RcvDomains still holds, but with a forwarding rule the
  // foreign host that got 550 above is relayed. The texts differ because main names a list here
  // and x does not.
  run({{"MAIL FROM:<a@b.example>", "*"},
       {"RCPT TO:<main@other.example>", "250 <main@other.example>... Recipient hostname not local; will relay"},
       {"RCPT TO:<x@foreign.example>", "250 <x@foreign.example>... Recipient ok; will relay"}});
}

TEST_F(SmtpSession, RelayRowsServeOnlyLoopbackAndTheListedClients) {
  set(str.config.Forward, "127.0.0.40 25");
  set(str.config.ForwardClients, "10.9.9.9\r\n192.0.2.7");
  load();
  const std::string brand = Brand::getName();
  struct peer_case {
    uint32_t peer;
    bool relays;
  } const cases[] = {{0x7F000001, true}, {0x7F090909, true}, {0x0A010203, false}, {0xC0000207, true}};
  for (const peer_case& c : cases) {
    connect(c.peer);
    say("MAIL FROM:<a@b.example>");
    EXPECT_EQ(say("RCPT TO:<x@foreign.example>"),
              c.relays ? "250 <x@foreign.example>... Recipient ok; will relay"
                       : "550 <x@foreign.example>... User unknown to " + brand)
        << c.peer;
    finish();
  }
}

TEST_F(SmtpSession, TheHundredAndFirstRecipientAndTheHundredAndEleventhCommand) {
  // Each recipient counts for the loop check; keep it out of the way.
  set(str.config.LoopBreak, "1000");
  load();
  connect();
  say("MAIL FROM:<a@b.example>");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(say("RCPT TO:<main@lists.example>"), "250 <main@lists.example>... Recipient ok");
  // The recipient over the limit is refused but the session goes on. RSET then empties the
  // recipient list, yet not the command count, which runs on to its own limit below.
  EXPECT_EQ(say("RCPT TO:<main@lists.example>"), "500 Transaction failed; too many recipients; max is 100");
  EXPECT_EQ(say("RSET"), "250 Reset state");
  EXPECT_EQ(say("RCPT TO:<main@lists.example>"), "250 <main@lists.example>... Recipient ok");
  // 104 commands so far; the 110th is still answered alone.
  for (int i = 105; i <= 110; ++i) ASSERT_EQ(say("NOOP"), "250 OK") << i;
  // The 111th command gets two replies: its normal one, read by say, and then the refusal, which
  // needs a separate reply call.
  EXPECT_EQ(say("NOOP"), "250 OK");
  EXPECT_EQ(reply(), "554 Transaction failed; too many commands; max is 110 for one transaction");
  EXPECT_TRUE(closed());
}

TEST_F(SmtpSession, DataNeedsRecipientsAndAGivenSender) {
  load();
  connect();
  say("RCPT TO:<main@lists.example>");
  EXPECT_EQ(say("DATA"), "503 Need MAIL FROM (sender)");
  // An empty sender counts as given. The recipient named before the refused DATA is still held, so
  // the next DATA goes through without another RCPT.
  EXPECT_EQ(say("MAIL FROM:<>"), "250 <>... Sender ok");
  EXPECT_EQ(say("DATA"), "354 Enter mail, end with \".\" on a line by itself");
  // An explicit empty sender is error mail: accepted, nothing stored.
  EXPECT_EQ(message({"Subject: bounce", "", "text"}), "250 Errormail message accepted.");
  EXPECT_TRUE(inmail_rows().empty());
}

TEST_F(SmtpSession, DotLinesAreUnstuffedAndTheRowHoldsTheMessage) {
  load();
  connect();
  say("HELO client.example");
  say("MAIL FROM:<Sender@B.example>");
  say("RCPT TO:<main@lists.example>");
  say("DATA");
  // Of the last three lines, ".." is stored as "." and ".text" as "text": one leading dot is taken
  // off whatever follows it, and "plain" stays as it is.
  std::string reply = message({"From: Sender <sender@b.example>", "To: main@lists.example", "Subject: dots",
                               "Date: Thu, 17 Dec 2026 03:00:00 +0000", "", "..", ".text", "plain"});
  std::vector<tovel_StringMap> rows = inmail_rows();
  ASSERT_EQ(rows.size(), 1u);
  tovel_StringMap& row = rows[0];
  EXPECT_EQ(reply, "250 " + row["MessageID"] + " Message accepted for delivery.");
  EXPECT_EQ(row["Status"], "new");
  EXPECT_EQ(row["Type"], "unknown");
  EXPECT_EQ(row["ByEmail"], "T");
  EXPECT_EQ(row["Priority"], "1");
  EXPECT_EQ(row["To"], "main@lists.example");
  // The envelope sender keeps the case the client used and has its own column, apart from the From
  // header, which is written differently here on purpose.
  EXPECT_EQ(row["HdrFromSpc"], "Sender@B.example");
  EXPECT_EQ(row["HdrFrom"], "Sender <sender@b.example>");
  EXPECT_EQ(row["HdrTo"], "main@lists.example");
  EXPECT_EQ(row["HdrSubject"], "dots");
  EXPECT_EQ(row["HdrDate"], "Thu, 17 Dec 2026 03:00:00 +0000");
  EXPECT_EQ(row["Body"], ".\ntext\nplain\n");
  // rfind with position 0 that yields 0 means "starts with". The comparison stops at the opening
  // bracket, so what the trace line says after it is not checked.
  EXPECT_EQ(row["HdrAll"].rfind("Return-Path: <Sender@B.example>\nReceived: from client.example ([127.0.0.1]) by " +
                                    host() + " with SMTP (",
                                0),
            0u)
      << row["HdrAll"];
  EXPECT_NE(row["Transact"].find("Email message received."), std::string::npos);
}

// Smuggling: text inside one message that another reader of SMTP might take
// for its end and for commands behind it. Only CR LF "." CR LF ends it here,
// so each payload is one message, answered once, stored once, with the
// would-be commands as its text; a bare CR or LF still splits the stored text.
TEST_F(SmtpSession, OnlyCrLfDotCrLfEndsTheDataAndNothingInsideRunsAsACommand) {
  const std::string commands = "MAIL FROM:<x@y.example>|RCPT TO:<main@lists.example>|DATA|smuggled";
  // Builds "a", the would-be end of the message, then the commands with each bar replaced by the
  // given line end. The search restarts from the beginning after each replacement, so the line end
  // itself must not contain a bar.
  auto with = [&](const std::string& end, const std::string& between) {
    std::string text = "a" + end + commands;
    for (size_t at = text.find('|'); at != std::string::npos; at = text.find('|')) text.replace(at, 1, between);
    return text;
  };
  // The last line end comes from the CR LF that the test sends after each payload, before the real
  // closing dot.
  const std::string stored = "a\n.\nMAIL FROM:<x@y.example>\nRCPT TO:<main@lists.example>\nDATA\nsmuggled\n";
  // A CR LF "." line-start that goes on with a bare end keeps only the
  // unstuffed rest: an empty line where the dot stood.
  const std::string unstuffed = "a\n\nMAIL FROM:<x@y.example>\nRCPT TO:<main@lists.example>\nDATA\nsmuggled\n";
  // inmail_rows removes CR characters, so a bare CR that the session had not turned into a line
  // end would show up as joined text such as "a.MAIL". The last case keeps its bars as plain text
  // because it does not go through with; its dot follows a bare LF, not a CR LF, and is therefore
  // kept.
  const struct {
    const char* name;
    std::string payload;
    std::string body;
  } cases[] = {
      {"bare LF dot bare LF", with("\n.\n", "\n"), stored},
      {"bare CR dot bare CR", with("\r.\r", "\r"), stored},
      {"bare LF dot CR LF", with("\n.\r\n", "\r\n"), stored},
      {"bare CR dot CR LF", with("\r.\r\n", "\r\n"), stored},
      {"CR LF dot bare LF", with("\r\n.\n", "\n"), unstuffed},
      {"CR LF dot bare CR", with("\r\n.\r", "\r"), unstuffed},
      {"bare CR dot bare LF, mixed ends", with("\r.\n", "\r\n"), stored},
      {"bare LF dot bare CR, mixed ends", with("\n.\r", "\n"), stored},
      {"bare LF dot bare LF after CR LF", "a\r\n\n.\n" + commands, "a\n\n.\n" + commands + "\n"},
  };
  load();
  size_t messages = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connect();
    say("HELO client.example");
    say("MAIL FROM:<Sender@B.example>");
    say("RCPT TO:<main@lists.example>");
    ASSERT_EQ(say("DATA"), "354 Enter mail, end with \".\" on a line by itself");
    send("Subject: smuggling\r\n\r\n" + c.payload + "\r\n.\r\n");
    const std::string answer = reply();
    // Any reply of a smuggled command would come before this one.
    EXPECT_EQ(say("NOOP"), "250 OK");
    std::vector<tovel_StringMap> rows = inmail_rows();
    // Rows of earlier cases stay in the table, so the count grows by one per case, and the new row
    // is found by the MessageID in the answer.
    ASSERT_EQ(rows.size(), ++messages) << answer;
    tovel_StringMap* row = nullptr;
    for (tovel_StringMap& r : rows)
      if (answer == "250 " + r["MessageID"] + " Message accepted for delivery.") row = &r;
    ASSERT_NE(row, nullptr) << answer;
    EXPECT_EQ((*row)["HdrFromSpc"], "Sender@B.example");
    EXPECT_EQ((*row)["Body"], c.body);
  }
}

TEST_F(SmtpSession, TheCrLfOfTheDataCommandCutBetweenTwoSendsStillStartsTheText) {
  load();
  connect();
  say("MAIL FROM:<Sender@B.example>");
  say("RCPT TO:<main@lists.example>");
  send("DATA\r");
  // The reply comes on the CR alone. The LF that arrives later still belongs to the command; taken
  // as text it would be an empty first line, which would end the headers and push the Subject line
  // into the body.
  EXPECT_EQ(reply(), "354 Enter mail, end with \".\" on a line by itself");
  send("\nSubject: cut\r\n\r\nbody\r\n.\r\n");
  const std::string answer = reply();
  std::vector<tovel_StringMap> rows = inmail_rows();
  ASSERT_EQ(rows.size(), 1u) << answer;
  EXPECT_EQ(rows[0]["HdrSubject"], "cut");
  EXPECT_EQ(rows[0]["Body"], "body\n");
}

TEST_F(SmtpSession, AHeloNameWithAControlCharacterIsRefusedAndNotEchoed) {
  load();
  const std::string h = host();
  connect();
  // The explicit length keeps the embedded NUL, where a plain literal would stop. "HELO pro", the
  // NUL and "be" make 11 bytes; the twelfth is the literal's own closing NUL, which is sent as
  // well.
  for (const std::string& command : {std::string("HELO pro\0be", 12), std::string("EHLO pro\0be", 12),
                                     std::string("HELO a\x1b[2Jb"), std::string("EHLO a\tb"),
                                     std::string("HELO a\x7f")}) {
    const std::string word = command.substr(0, 4);
    EXPECT_EQ(say(command), "501 " + word + " name... Control characters not allowed") << command;
  }
  EXPECT_EQ(say("HELO good.example"), "250 " + h + " Hello good.example [127.0.0.1], pleased to meet you");
  EXPECT_EQ(say(std::string("EHLO bad\0", 9)), "501 EHLO name... Control characters not allowed");
  say("MAIL FROM:<Sender@B.example>");
  say("RCPT TO:<main@lists.example>");
  say("DATA");
  message({"Subject: named", "", "text"});
  std::vector<tovel_StringMap> rows = inmail_rows();
  ASSERT_EQ(rows.size(), 1u);
  // The refused name left the earlier one in place.
  EXPECT_NE(rows[0]["HdrAll"].find("Received: from good.example ([127.0.0.1])"), std::string::npos)
      << rows[0]["HdrAll"];
}

TEST_F(SmtpSession, TwoRecipientsGiveTwoRowsInRcptOrderWithTheFirstOnesPriority) {
  load();
  connect();
  say("MAIL FROM:<a@b.example>");
  say("RCPT TO:<main@lists.example>");
  say("RCPT TO:<main-request@lists.example>");
  say("DATA");
  std::string reply = message({"Subject: two", "", "body"});
  std::vector<tovel_StringMap> rows = inmail_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["To"], "main@lists.example");
  EXPECT_EQ(rows[1]["To"], "main-request@lists.example");
  // A message to main-request alone gets another priority, as the in-memory test below shows, so
  // the "1" of the second row can only come from the first recipient.
  EXPECT_EQ(rows[0]["Priority"], "1");
  EXPECT_EQ(rows[1]["Priority"], "1");
  // With several rows the reply names the last one, not the first.
  EXPECT_EQ(reply, "250 " + rows[1]["MessageID"] + " Message accepted for delivery.");
}

TEST_F(SmtpSession, AMessageOfExactlyTheMaximumIsTakenOneByteMoreIsNotAndTheNextOneIsJudgedAlone) {
  set(str.config.MessSize, "2048");
  load();
  ASSERT_EQ(Cache->getMaxMessageSize(), 2048u);
  connect();
  // The HELO name and the sender are part of the trace lines, so they must stay the same between
  // the measuring message and those sized from it.
  auto start = [&](bool helo) {
    if (helo) say("HELO c");
    say("MAIL FROM:<a@b.example>");
    say("RCPT TO:<main@lists.example>");
    say("DATA");
  };
  // The trace lines count too; a first message of one line measures them.
  start(true);
  EXPECT_EQ(message({"x"}).substr(0, 4), "250 ");
  std::vector<tovel_StringMap> rows = inmail_rows();
  ASSERT_EQ(rows.size(), 1u);
  const uint64_t traces = rows[0]["HdrAll"].size() + 1;  // both lines, each with its line end
  start(true);
  // The text and its line end, counted as one byte, fill the rest: traces + (2048 - traces - 1) +
  // 1 = 2048. The next message has one more y and comes to 2049.
  EXPECT_EQ(message({std::string(2048 - traces - 1, 'y')}).substr(0, 4), "250 ");
  start(true);
  EXPECT_EQ(message({std::string(2048 - traces, 'y')}),
            "552 Requested mail action aborted; exceeded storage allocation; 2kb maximum message size");
  start(false);
  EXPECT_EQ(message({"small"}).substr(0, 4), "250 ");
  // The measuring message, the one of exactly the maximum and the small one; the refused message
  // left no row.
  EXPECT_EQ(inmail_rows().size(), 3u);
}

TEST_F(SmtpSession, LoopsAreCountedPerRecipientAndDiscardedAtTheEnd) {
  set(str.config.LoopBreak, "02");
  load();
  connect();
  for (int i = 1; i <= 3; ++i) {
    say("MAIL FROM:<loop@b.example>");
    // The count goes up at RCPT, and with "02" read as 2 the second message is already a loop.
    // RCPT answers 250 each time; the verdict comes after the text, as 550 for the second message
    // and as 250 for the third, though neither is stored.
    std::string rcpt = say("RCPT TO:<main@lists.example>");
    say("DATA");
    std::string end = message({"Subject: again", "", "text"});
    if (i == 1) {
      EXPECT_EQ(rcpt, "250 <main@lists.example>... Recipient ok");
      EXPECT_EQ(end.substr(0, 4), "250 ");
    } else if (i == 2) {
      EXPECT_EQ(rcpt, "250 Mail loop detected: 2 messages From:<loop@b.example> and To:<main@lists.example>.  "
                      "Future messages from you will be discarded until midnight.");
      EXPECT_EQ(end, "550 message discarded because mail loop detected. MAIL FROM = 'loop@b.example', "
                     "RCPT TO = 'main@lists.example'");
    } else {
      EXPECT_EQ(rcpt, "250 Too many messages today from <loop@b.example> to <main@lists.example> -- message will "
                      "be discarded to avoid mail loop.");
      EXPECT_EQ(end, "250 message discarded to avoid potential mail loop. MAIL FROM = 'loop@b.example', "
                     "RCPT TO = 'main@lists.example'");
    }
  }
  EXPECT_EQ(inmail_rows().size(), 1u);
}

TEST_F(SmtpSession, ErrorMailIsTakenOncePerRecipientAndDayOrQueuedWithNoFastErrorMail) {
  load();
  connect();
  for (int i = 0; i < 2; ++i) {
    say("MAIL FROM:<>");
    say("RCPT TO:<main@lists.example>");
    say("DATA");
    // Both rounds get the same answer, so a sender cannot tell the day's first error mail from a
    // repeat.
    EXPECT_EQ(message({"Subject: failure", "", "text"}), "250 Errormail message accepted.");
  }
  EXPECT_TRUE(inmail_rows().empty());
  finish();
  set(str.config.NoFastErrorMail, "T");
  load();
  connect();
  say("MAIL FROM:<MAILER-DAEMON>");
  say("RCPT TO:<main-owner@lists.example>");
  say("DATA");
  EXPECT_EQ(message({"Subject: failure", "", "text"}).substr(0, 4), "250 ");
  std::vector<tovel_StringMap> rows = inmail_rows();
  ASSERT_EQ(rows.size(), 1u);
  // With fast handling off the error mail becomes a row like other mail, with priority 9 where
  // ordinary list mail has 1.
  EXPECT_EQ(rows[0]["Priority"], "9");
}

// Error mail handled at once whose bounce count the members table refuses
// is no accepted error mail: 452 when the disk is full, 451 for another
// failure, the count unchanged; the sender's next delivery of it is the
// day's first and is counted.
TEST_F(SmtpSession, ErrorMailWhoseBounceCountCannotBeWrittenIsRefusedAndCountedWhenSentAgain) {
  const struct {
    int error;
    const char* reply;
  } kCases[] = {
      {ENOSPC, "452 Requested action not taken: insufficient system storage"},
      {EIO, "451 Requested action aborted: local error in processing"},
  };
  create_table("subtopic");
  load();
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reply);
    tovel_Members member;
    member.setList("main");
    // Each case gets a member of its own, so its bounce count starts at 0.
    member.setEmailAddr("bouncing" + std::to_string(++n) + "@example.org");
    member.setMemberType("normal");
    member.setSubType("mail");
    ASSERT_EQ(member.createNew(false), tovel_success);
    const std::string id = member.getMemberID();
    // The text names the member by this address, with the MemberID in the middle; that is how the
    // bounce finds the row to count on.
    const std::string trace = "<" + ToUpperCase(Brand::getEmailName()) + "-" + id + "-1@lists.example>";
    // Reads the count through a new object each time, since the session updates the table and not
    // the member object above.
    auto bounces = [&] {
      tovel_Members row;
      row.setMemberID(id);
      EXPECT_EQ(row.retrieveFromMemberID(), tovel_success);
      return row.getNumBounces();
    };
    // Each case is the day's first error mail for the list address.
    Cache->ClearErrorMailReceivedToday();
    connect();
    // The refused delivery has to come first. If it were marked as the day's error mail in spite
    // of the 452 or 451, the second delivery would be taken for a repeat and the count would stay
    // 0.
    for (const bool refused : {true, false}) {
      say("MAIL FROM:<>");
      say("RCPT TO:<main@lists.example>");
      say("DATA");
      // The fault is set only after DATA was answered, so it meets the handling of the text and
      // not the commands before it.
      if (refused) WriteFaults::fail_file("members.dbf", c.error, false);
      std::string reply;
      captured_stdout([&] { reply = message({"Subject: undeliverable", "", "Your message " + trace + " failed"}); });
      WriteFaults::clear();
      EXPECT_EQ(reply, refused ? c.reply : "250 Errormail message accepted.");
      EXPECT_EQ(UnpadNumber(bounces()), refused ? "0" : "1");
    }
    EXPECT_TRUE(inmail_rows().empty());
  }
}

namespace {

// The counters are raised on the session's thread and read on the test's thread, hence atomic.
std::atomic<int> syncs{0};
std::atomic<int> syncs_after_reply{0};
int watched_client = -1;

int recording_sync(int descriptor) {
  ++syncs;
  char c;
  // A byte waiting at the client during a sync means that the reply left before the data was on
  // disk. MSG_PEEK leaves the byte for reply to read, and MSG_DONTWAIT keeps the sync from
  // blocking when there is none.
  if (::recv(watched_client, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0) ++syncs_after_reply;
  return ::fdatasync(descriptor);
}

// Fails the way fdatasync does, with -1 and the reason in errno.
int failing_sync(int) {
  errno = EIO;
  return -1;
}

}  // namespace

TEST_F(SmtpSession, TheRowsAreSyncedBeforeTheReplyAndAFailedSyncAnswers451) {
  load();
  connect();
  // The hook reads this descriptor, so it is set after connect has made the socket and before the
  // hook goes in.
  watched_client = client_;
  syncs = 0;
  syncs_after_reply = 0;
  xbase::sync_file_call = recording_sync;
  say("MAIL FROM:<a@b.example>");
  say("RCPT TO:<main@lists.example>");
  say("DATA");
  EXPECT_EQ(message({"Subject: durable", "", "text"}).substr(0, 4), "250 ");
  EXPECT_GE(syncs.load(), 2);  // the table and its index at least
  EXPECT_EQ(syncs_after_reply.load(), 0);

  xbase::sync_file_call = failing_sync;
  say("MAIL FROM:<a@b.example>");
  say("RCPT TO:<main@lists.example>");
  say("DATA");
  captured_stderr([&] {
    EXPECT_EQ(message({"Subject: lost", "", "text"}), "451 Requested action aborted: local error in processing");
  });
  // The hook is global to the process; left in place, it would fail the syncs of every later test.
  xbase::sync_file_call = ::fdatasync;
}

TEST_F(SmtpSession, ARowThatCannotBeStoredAnswers451) {
  load();
  connect();
  say("MAIL FROM:<a@b.example>");
  say("RCPT TO:<main@lists.example>");
  say("DATA");
  // The database is closed before the file is removed, because on Linux a file that is still open
  // can be written after its name is gone. Sender and recipient were accepted earlier, so only the
  // storing of the row meets the missing table.
  tovel_Table::exit_database(DatabaseTypeDefault);
  std::filesystem::remove(path_of("inmail") + ".dbf");
  ASSERT_EQ(tovel_Table::init_database(DatabaseTypeDefault), tovel_success);
  std::string reply;
  captured_stdout([&] { captured_stderr([&] { reply = message({"Subject: lost", "", "text"}); }); });
  EXPECT_EQ(reply, "451 Requested action aborted: local error in processing");
}

namespace {

// A disk that fills up after the message's first row: the second row's
// record cannot grow the data file.
std::atomic<int> inmail_growths{0};
// Decides for each write whether it fails: 0 lets it through, another value is the error to
// report. The path behind the descriptor is looked up through /proc, and readlink adds no closing
// NUL, so its length is used instead.
int full_after_one_row(int descriptor, uint64_t end) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  const std::string path = n > 0 ? std::string(target, size_t(n)) : std::string();
  struct stat st;
  // Only a write that ends past the present size of inmail.dbf counts as growth. With 500 bytes in
  // the file, an end of 500 passes uncounted and an end of 501 counts.
  if (!path.ends_with("/inmail.dbf") || ::fstat(descriptor, &st) != 0 || end <= uint64_t(st.st_size)) return 0;
  // The first growth passes; the second and every later one finds the disk full until the counter
  // is reset.
  return ++inmail_growths > 1 ? ENOSPC : 0;
}

}  // namespace

TEST_F(SmtpSession, AMessageWhoseSecondRowFindsTheDiskFullAnswers452AndKeepsNoRow) {
  load();
  connect();
  inmail_growths = 0;
  xbase::write_fault_call = full_after_one_row;
  say("MAIL FROM:<a@b.example>");
  say("RCPT TO:<main@lists.example>");
  say("RCPT TO:<main-request@lists.example>");
  say("DATA");
  std::string reply;
  captured_stdout([&] { reply = message({"Subject: two rows", "", "text"}); });
  xbase::write_fault_call = nullptr;
  EXPECT_EQ(reply, "452 Requested action not taken: insufficient system storage");
  // One growth for the first row and one refused for the second: nothing tried to extend the file
  // again after the failure.
  EXPECT_EQ(inmail_growths.load(), 2);
  // The first row was already written when the second failed, so it had to be taken back;
  // otherwise a client that sends again after the 452 would deliver it twice.
  EXPECT_TRUE(inmail_rows().empty());
  // Space back: the same message is stored whole.
  say("MAIL FROM:<a@b.example>");
  say("RCPT TO:<main@lists.example>");
  say("RCPT TO:<main-request@lists.example>");
  say("DATA");
  EXPECT_EQ(message({"Subject: two rows", "", "text"}).substr(0, 4), "250 ");
  EXPECT_EQ(inmail_rows().size(), 2u);
}

namespace {

uint32_t memory_sessions_seen = 0;
tovel_result processed_in_memory(tovel_InMail& row) {
  memory_sessions_seen = Global->GetIMMemorySessionNumber();
  // A message handled in memory carries a MessageID that starts with these digits. Any other id
  // makes this return failure, which would store a row and break the row count of the first case.
  return row.getMessageID().rfind("9999999", 0) == 0 ? tovel_success : tovel_failure;
}
tovel_result memory_processing_fails(tovel_InMail&) { return tovel_failure; }

}  // namespace

TEST_F(SmtpSession, InMemoryProcessingStoresNothingAndAFailureStoresTheRecipientAsARow) {
  load();
  Global->setProcessInMailInMemory(true);
  struct memory_case {
    tovel_result (*process)(tovel_InMail&);
    size_t rows;
  } const cases[] = {{processed_in_memory, 0}, {memory_processing_fails, 1}};
  for (const memory_case& c : cases) {
    SmtpProcessInMemoryForTests = c.process;
    connect();
    say("MAIL FROM:<a@b.example>");
    say("RCPT TO:<main-request@lists.example>");
    say("DATA");
    std::string reply = message({"Subject: help", "", "text"});
    // Waiting for the session's thread makes it fine to read memory_sessions_seen, which is a
    // plain variable written on that thread.
    finish();
    std::vector<tovel_StringMap> rows = inmail_rows();
    ASSERT_EQ(rows.size(), c.rows);
    if (c.rows == 0) {
      EXPECT_EQ(reply, "250 Message accepted for delivery and successfully processed in memory.");
      EXPECT_EQ(memory_sessions_seen, 1u);
    } else {
      EXPECT_NE(rows[0]["Priority"], "1");
      EXPECT_EQ(reply, "250 " + rows[0]["MessageID"] + " Message accepted for delivery.");
    }
    // The number is 1 while a message is being processed and has to return to 0 on both ways out,
    // also when processing failed.
    EXPECT_EQ(Global->GetIMMemorySessionNumber(), 0u);
  }
  SmtpProcessInMemoryForTests = nullptr;
  Global->setProcessInMailInMemory(false);
}

namespace {

std::vector<smtp_blocking_send> sent;
std::vector<std::string> sent_first_lines;
tovel_result sent_result = tovel_failure;

tovel_result record_send(const smtp_blocking_send& message) {
  sent.push_back(message);
  // The copied message holds only a pointer to its lines, and those may be gone once the session
  // moves on, so the first line is copied during the call.
  sent_first_lines.push_back(message.lines->empty() ? "" : message.lines->front());
  return sent_result;
}

}  // namespace

TEST_F(SmtpSession, RelayingAndForwardingGoThroughTheBlockingClientAndOnlyForAllowedClients) {
  set(str.config.Forward, "127.0.0.40 2525");
  set(str.config.ToForward, "old@example.org a@example.net,,b@example.net");
  load();
  SmtpSendNowForTests = record_send;
  struct relay_case {
    uint32_t peer;
    tovel_result result;
    const char* reply;
  } const cases[] = {
      {0x7F000001, tovel_success, "250 ok.  Successfully relayed"},
      {0x7F090909, tovel_failure, "450 relay attempt failed; message was not delivered; mailbox unavailable"},
  };
  for (const relay_case& c : cases) {
    sent.clear();
    sent_result = c.result;
    connect(c.peer);
    say("MAIL FROM:<s@b.example>");
    say("RCPT TO:<x@foreign.example>");
    say("RCPT TO:<y@foreign.example>");
    say("DATA");
    EXPECT_EQ(message({"Subject: relay", "", "text"}), c.reply);
    // Both recipients travel in one relay transaction, to the address of the rule: 0x7F000028 is
    // 127.0.0.40.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mail_from, "s@b.example");
    EXPECT_EQ(sent[0].recipients, (std::deque<std::string>{"x@foreign.example", "y@foreign.example"}));
    EXPECT_TRUE(sent[0].use_address);
    EXPECT_EQ(sent[0].address, 0x7F000028u);
    EXPECT_EQ(sent[0].port, 2525);
    finish();
  }
  // Two forward targets: one transaction each, by their domains.
  sent.clear();
  sent_first_lines.clear();
  sent_result = tovel_success;
  connect();
  say("MAIL FROM:<s@b.example>");
  say("RCPT TO:<Old@Example.org>");
  say("DATA");
  EXPECT_EQ(message({"Subject: fwd", "", "text"}), "250 ok.  Successfully forwarded");
  // The setting has two commas in a row, and the empty entry between them gives no transaction.
  // The two targets share a domain and are still sent separately.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].recipients.front(), "a@example.net");
  EXPECT_EQ(sent[0].host, "example.net");
  EXPECT_EQ(sent[1].recipients.front(), "b@example.net");
  EXPECT_FALSE(sent[0].use_address);
  EXPECT_EQ(sent_first_lines[0], "Return-Path: <s@b.example>");
  finish();
  SmtpSendNowForTests = nullptr;
  // Without the test's client the blocking send is not there: 450, nothing stored.
  connect();
  say("MAIL FROM:<s@b.example>");
  say("RCPT TO:<x@foreign.example>");
  say("DATA");
  EXPECT_EQ(message({"Subject: relay", "", "text"}),
            "450 relay attempt failed; message was not delivered; mailbox unavailable");
  EXPECT_TRUE(inmail_rows().empty());
}

TEST_F(SmtpSession, ALineOverTheCapEndsTheSessionWith500) {
  load();
  connect();
  send(std::string(nb_socket::kLongestLine + 10, 'a') + "\r\n");
  EXPECT_EQ(reply(), "500 Line too long");
  EXPECT_TRUE(closed());
}

// Bare LF line ends inside the text are kept, but only CR LF ends a line
// there: 64 KiB of them without one is a line over the cap.
TEST_F(SmtpSession, BareLfTextOverTheCapWithoutACrLfEndsTheSessionWith500) {
  load();
  connect();
  say("MAIL FROM:<Sender@B.example>");
  say("RCPT TO:<main@lists.example>");
  say("DATA");
  std::string text;
  while (text.size() <= nb_socket::kLongestLine) text += "short line\n";
  // The text ends at most 11 bytes over the cap. The session may close while it is still being
  // sent; send then just returns, and the reply is read as usual.
  send(text);
  EXPECT_EQ(reply(), "500 Line too long");
  EXPECT_TRUE(closed());
  EXPECT_TRUE(inmail_rows().empty());
}

TEST_F(SmtpSession, ASilentClientIsLeftWithoutAReply) {
  load();
  // Set before connect, as the session's thread reads it. With the usual 90 seconds the client's
  // own 60-second receive limit would run out first, and closed would see an error in place of the
  // end of the connection.
  tovel_SMTPServer::line_seconds = 1;
  connect();
  EXPECT_TRUE(closed());
  // The session's thread reads the setting: it has ended before it changes.
  finish();
  tovel_SMTPServer::line_seconds = 90;
}
