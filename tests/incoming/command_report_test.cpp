// The report command: its options as a table (the transcript lines each
// leaves, the reply parts, the report message with its subject and, for the
// CSV form, its MIME header lines, also as the stored outgoing row holds
// them), and the command line run through the interpreter by a list
// administrator, who gets the report and a reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/cache.h"
#include "data/config.h"
#include "data/outmail.h"
#include "foundation/dates.h"
#include "incoming/one_incoming.h"
#include "incoming_fixture.h"

namespace {

// Checks the report command at three depths: called directly with option words, called with the
// real sender so that the outgoing row can be read back, and reached from a mail body through the
// interpreter. Dates are worked out from today at run time, so expected texts are built by the
// small helpers here instead of being fixed strings. In the first and third tests outgoing mail is
// inspected through the shared sent_messages list, which must hold nothing from an earlier run
// when its size is checked. The second test puts the saved sender back and looks in the outgoing
// table instead.
bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string printed(const os_date& date) { return date.format("%Y.%m.%d"); }

// Zero gives today. The command counts today as one of its days, so a report over N days starts at
// days_ago(N - 1): the word "007days" means 7 days and starts at days_ago(6).
std::string days_ago(int32_t days) {
  os_date date = tvl_date_today();
  date.add_days(-days);
  return printed(date);
}

const std::string kSent = "re: your report command\n\nReport was sent to you as a separate email message.";
// The reply names the word bare, while the transcript line for the same word puts it in single
// quotes. Callers pass the word in lower case, as the command answers "Bogus" with "bogus".
std::string wrong(const std::string& word) {
  return "re: your report\n\nThe report option: " + word + " is not recognized.";
}

// Rows fill this struct by position, so a new field or a changed order must be carried through
// every row of the table.
struct option_case {
  const char* name;
  std::vector<std::string> words;
  std::vector<std::string> transcript;  // lines in this order
  std::vector<std::string> absent;      // lines never written
  std::vector<std::string> parts;       // the reply parts, all of them
  // Selects the expected subject, which changes when the detail switch is given.
  bool detail_subject;
  // When false, the message must have no extra header lines at all; when true, the MIME boundary
  // is checked in both headers and body.
  bool csv;
  // Only the beginning of the body is compared, so a row may stop before the figures of the
  // report.
  std::string body_start;
};

class ReportCommand : public IncomingTest {};

TEST_F(ReportCommand, OptionsTranscriptRepliesAndTheReportMessage) {
  const std::string today = days_ago(0);
  // The default start date is not a fixed number of days back: the step is the length that
  // CalculateDaysInMonthToSameDay gives for today.
  const std::string month_ago = printed(tvl_date_today().add_days(-CalculateDaysInMonthToSameDay(tvl_date_today())));
  const std::string performing = "Performing report of list mylist ";
  // The ending of the transcript line when neither nochart nor detail is given.
  const std::string plain = ", chart: yes, include detail: no";
  // The rows mark the limits of the day count: 1 and 99999 are taken, 0 and 100000 are refused,
  // and so is a lone date such as 20010110. A malformed word with a date and a dash differs from
  // other refused words in that it leaves a reply but no transcript line. Refused words don't stop
  // the command: the report still goes out with the default dates, and kSent comes last among the
  // replies.
  const option_case cases[] = {
      {"no options: a month to today, chart, no addresses, text",
       {},
       {performing + "from " + month_ago + "-" + today + plain,
        "Send list report for " + today + " to ann@example.org"},
       {"Report is zero bytes long"},
       {kSent},
       false,
       false,
       "mylist report for dates from " + month_ago + " to " + today + "\n---\n\n"},
      {"one day is today alone",
       {"1"},
       {"Set report to process back 1 days from today", performing + "for " + today + plain},
       {},
       {kSent},
       false,
       false,
       "mylist report for date " + today + "\n---\n\n"},
      {"days with leading zeros and trailing letters",
       {"007days"},
       {"Set report to process back 7 days from today", performing + "from " + days_ago(6) + "-" + today + plain},
       {},
       {kSent},
       false,
       false,
       "mylist report for dates from " + days_ago(6) + " to " + today},
      {"the largest number of days",
       {"99999"},
       {"Set report to process back 99999 days from today", performing + "from " + days_ago(99998) + "-" + today},
       {},
       {kSent},
       false,
       false,
       // The report reads the stored form of that date, whose year it brings up to 1900.
       "mylist report for dates from 1900."},
      {"switches in capitals, CSV in a MIME body",
       {"DETAIL", "Csv", "nochart"},
       {"Set report to include email addresses", "Set report to send data as CSV format",
        "Set report to not include chart",
        performing + "from " + month_ago + "-" + today + ", chart: no, include detail: yes"},
       {},
       {kSent},
       true,
       true,
       "--"},
      {"a reversed range is passed on",
       {"20010120-20010110"},
       {"Set report to process for dates: 2001.01.20-2001.01.10", performing + "from 2001.01.20-2001.01.10" + plain},
       {},
       {kSent},
       false,
       false,
       "mylist report for dates from 2001.01.20 to 2001.01.10"},
      {"a range of one day",
       {"20010110-20010110"},
       {"Set report to process for date: 2001.01.10", performing + "for 2001.01.10" + plain},
       {},
       {kSent},
       false,
       false,
       "mylist report for date 2001.01.10\n"},
      {"days after a range move only the first date",
       {"20010110-20010120", "3"},
       {"Set report to process back 3 days from today", performing + "from " + days_ago(2) + "-2001.01.20" + plain},
       {},
       {kSent},
       false,
       false,
       "mylist report for dates from " + days_ago(2) + " to 2001.01.20"},
      {"words that are no option are answered and transcribed",
       {"20010110", "0", "100000", "7-days", "Bogus"},
       {"The report option: '20010110' is not recognized.", "The report option: '0' is not recognized.",
        "The report option: '100000' is not recognized.", "The report option: '7-days' is not recognized.",
        "The report option: 'bogus' is not recognized.", performing + "from " + month_ago + "-" + today + plain},
       {},
       {wrong("20010110"), wrong("0"), wrong("100000"), wrong("7-days"), wrong("bogus"), kSent},
       false,
       false,
       "mylist report for dates from " + month_ago},
      {"a date with a dash that is no range is answered only",
       {"20010110-2001", "20010110-20010111-20010112", "20010110-"},
       {performing + "from " + month_ago + "-" + today + plain},
       {"is not recognized."},
       {wrong("20010110-2001"), wrong("20010110-20010111-20010112"), wrong("20010110-"), kSent},
       false,
       false,
       "mylist report for dates from " + month_ago},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list outlives each pass of the loop; without this the check for exactly one message
    // would fail from the second row on.
    sent_messages.clear();
    tovel_OneIncoming message(queued({{"To", "tovel@lists.example"}, {"HdrFromSpc", "ann@example.org"}}));
    const tovel_OneIncoming::Words words(c.words.begin(), c.words.end());
    EXPECT_EQ(message.command_Report("ann@example.org", "mylist", words), tovel_success);
    const std::string transcript = message.inMail.getTransact();
    // Each search starts where the last match ended, which is what enforces the order of the
    // lines. After a miss the position stays put, so the remaining lines are still looked for.
    size_t at = 0;
    for (const std::string& line : c.transcript) {
      const size_t found = transcript.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << transcript;
      if (found != std::string::npos) at = found + line.size();
    }
    for (const std::string& line : c.absent) EXPECT_FALSE(holds(transcript, line)) << line << "\n" << transcript;
    // Compares the whole list, so an extra, missing or reordered reply part fails the row.
    EXPECT_EQ(std::vector<std::string>(message.responseParts.begin(), message.responseParts.end()), c.parts);

    // Guards the index below. A failed ASSERT leaves the whole test function, so later rows are
    // not run.
    ASSERT_EQ(sent_messages.size(), 1u);
    const sent_message& sent = sent_messages[0];
    EXPECT_EQ(sent.list, "mylist");
    EXPECT_EQ(sent.type, "list-report");
    EXPECT_EQ(sent.member_id, "0");
    EXPECT_EQ(sent.to, "ann@example.org");
    EXPECT_EQ(sent.from, "tovel@lists.example");
    EXPECT_EQ(sent.reply_to, "tovel@lists.example");
    EXPECT_EQ(sent.from_name, "");
    EXPECT_FALSE(sent.try_once);
    EXPECT_EQ(sent.priority, "7");
    // The detailed subject has two spaces before "report", and the comparison is exact.
    EXPECT_EQ(sent.subject, c.detail_subject ? "mylist detailed  report for " + today : "mylist report for " + today);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(sent.body.rfind(c.body_start, 0), 0u) << sent.body;
    if (!c.csv) {
      EXPECT_EQ(sent.headers, "");
      continue;
    }
    // The boundary: 70 characters of "-" and "+", named in the header lines
    // joined by line feeds alone, opening the body and closing it.
    const std::string prefix = "MIME-Version: 1.0\nContent-type: Multipart/Mixed; boundary=\"";
    ASSERT_EQ(sent.headers.rfind(prefix, 0), 0u) << sent.headers;
    // The 2 stands for the closing quote and the line feed. With a prefix of 59 characters the
    // headers come to 59 + 70 + 2 = 131, leaving no room for another header line.
    ASSERT_EQ(sent.headers.size(), prefix.size() + 70 + 2);
    EXPECT_EQ(sent.headers.substr(prefix.size() + 70), "\"\n");
    const std::string boundary = sent.headers.substr(prefix.size(), 70);
    EXPECT_EQ(boundary.find_first_not_of("-+"), std::string::npos) << boundary;
    // Lines inside the MIME body end in carriage return and line feed, unlike the header lines
    // above.
    EXPECT_EQ(sent.body.rfind("--" + boundary + "\r\nContent-type: text/plain; charset=US-ASCII\r\n", 0), 0u);
    const std::string closing = "--" + boundary + "--\r\n";
    // The sizes are unsigned, so a body shorter than the closing line would make the subtraction
    // wrap and substr throw.
    ASSERT_GE(sent.body.size(), closing.size());
    EXPECT_EQ(sent.body.substr(sent.body.size() - closing.size()), closing);
    EXPECT_TRUE(holds(sent.body, "name=\"totals.csv\"")) << sent.body;
  }
}

TEST_F(ReportCommand, TheStoredReportCarriesItsMimeHeaderLines) {
  tovel_Config config;
  ASSERT_EQ(config.createNewRow("NoFastSendMail", "T"), tovel_success);
  Cache->refreshConfig();
  // From here the report is no longer caught in sent_messages but ends up as an outgoing row,
  // which the rest of the test reads.
  SendIncomingServerMessage = saved_sender_;
  {
    tovel_OneIncoming message(queued({{"To", "tovel@lists.example"}, {"HdrFromSpc", "ann@example.org"}}));
    EXPECT_EQ(message.command_Report("ann@example.org", "mylist", {"csv"}), tovel_success);
  }
  tovel_OutMail reader(false);
  tovel_StringList ids;
  ASSERT_EQ(reader.getAllIDs(ids), tovel_success);
  // Proves that the command stored one message and no more, and makes ids[0] valid.
  ASSERT_EQ(ids.size(), 1u);
  tovel_OutMail row(false);
  // The ID has to be set first, since the retrieval looks the row up by it.
  row.setMessageID(ids[0]);
  ASSERT_EQ(row.retrieveFromMessageID(), tovel_success);
  EXPECT_EQ(row.getType(), "list-report");
  EXPECT_EQ(row.getList(), "mylist");
  const std::string& header = row.getHdrAll();
  EXPECT_TRUE(holds(header, "Subject: mylist report for " + days_ago(0))) << header;
  EXPECT_TRUE(holds(header, "MIME-Version: 1.0")) << header;
  const std::string named = "Content-type: Multipart/Mixed; boundary=\"";
  // The stored header also holds the subject and other lines, so the boundary is searched for here
  // instead of being expected at a fixed place.
  const size_t at = header.find(named);
  ASSERT_NE(at, std::string::npos) << header;
  const std::string boundary = header.substr(at + named.size(), 70);
  EXPECT_EQ(header.substr(at + named.size() + 70, 1), "\"") << header;
  // Finding the closing delimiter built from the header's boundary shows that header and body were
  // stored with the same one.
  EXPECT_TRUE(holds(row.getBody(), "--" + boundary + "--")) << row.getBody();
}

TEST_F(ReportCommand, AListAdministratorAsksByMail) {
  create_table("people");
  ASSERT_EQ(Cache->refreshListSiteLookup(), tovel_success);
  ASSERT_EQ(Cache->refreshCommandWords(), tovel_success);
  tovel_Members owner;
  owner.setList("mylist");
  owner.setEmailAddr("ann@example.org");
  // This one member is also what the report counts, hence the totals of 1 expected below.
  owner.setMemberType("normal");
  owner.setPassword("pw");
  owner.setIsListAdm("T");
  ASSERT_EQ(owner.createNew(false), tovel_success);
  // The login line carries the owner's password and comes before the report line. In that line
  // "mylist" is the list, and "1" and "junk" are the option words, one accepted and one refused.
  const std::string id = queued({{"To", "tovel@lists.example"},
                                 {"HdrFromSpc", "ann@example.org"},
                                 {"HdrSubject", ""},
                                 {"HdrAll", "From: ann@example.org\nSubject: \n"},
                                 {"Body", "login pw\nreport mylist 1 junk"}});
  {
    tovel_OneIncoming message(id);
    // Set by hand because the test calls process_listserv directly.
    message.destination = tovel_OneIncoming::DEST_COMMAND;
    EXPECT_EQ(message.process_listserv(), tovel_success);
  }
  const std::string today = days_ago(0);
  // The report is sent while the command runs and so comes first; the reply that gathers the
  // answers follows it.
  ASSERT_EQ(sent_messages.size(), 2u);
  EXPECT_EQ(sent_messages[0].subject, "mylist report for " + today);
  EXPECT_TRUE(holds(sent_messages[0].body, "Grand total members by type for 'mylist'\n- Normal members: 1\n"))
      << sent_messages[0].body;
  EXPECT_TRUE(holds(sent_messages[0].body, "- New normal members: 1\n")) << sent_messages[0].body;
  EXPECT_EQ(sent_messages[1].type, "command-notify");
  // Through the interpreter each reply part gains the quoted command line between its title and
  // its text, which the parts in the options table don't have.
  EXPECT_TRUE(holds(sent_messages[1].body, "re: your report\n> report mylist 1 junk\n\n"
                                           "The report option: junk is not recognized."))
      << sent_messages[1].body;
  EXPECT_TRUE(holds(sent_messages[1].body, "re: your report command\n> report mylist 1 junk\n\n"
                                           "Report was sent to you as a separate email message."))
      << sent_messages[1].body;
  // Reads the transcript from the stored incoming row by its ID, after the message object has gone
  // out of scope.
  EXPECT_TRUE(holds(stored(id).at("Transact"), "Send list report for " + today + " to ann@example.org"));
}

}  // namespace
