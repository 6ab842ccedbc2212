// The membership report: the day chart and the per-date lines of its
// sections, the CSV field forms, and whole reports of a fixture list (every
// member type, dates before, in and after the period, ids that sort as text,
// names with commas and quotes, blank dates, a member who joined after he
// left) against golden files, in the plain form with and without the chart
// and in the MIME form that sub_report_mime.py parses.
#include "incoming/sub_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../data/member_fixture.h"
#include "data/row.h"
#include "incoming/one_incoming.h"

namespace {

using I = tovel_OneIncoming;

// A boundary the golden files can hold.
const std::string kBoundary = std::string(30, '-') + "+" + std::string(39, '-');

// The golden files are read from, and in update mode written to, the source tree itself, so a
// rewritten file shows up as a change there.
std::string golden_path(const std::string& name) {
  return std::string(TOVEL_SOURCE_DIR) + "/tests/incoming/golden/" + name;
}

// Binary mode keeps the CRLF line ends of the MIME golden file as they are on every platform. A
// file that can't be opened reads as an empty string, so a missing golden file shows as a failed
// comparison and not as an error of its own.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// TOVEL_UPDATE_GOLDEN=1 writes the golden file instead of comparing.
void expect_golden(const std::string& name, const std::string& text) {
  // Only the presence of the variable counts, so even TOVEL_UPDATE_GOLDEN=0 rewrites the files. In
  // that mode nothing is compared, and a wrong report becomes the new expectation unless the
  // changed file is read.
  if (std::getenv("TOVEL_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden_path(name), std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, read_file(golden_path(name))) << name;
}

// n entries under the key.
void file_under(mapStringDeqString& dates, const std::string& key, uint32_t n) {
  // With n of 0 the key is never touched, so no empty day enters the map. The addresses start at
  // m0 under each key, which is why the expected detail lists show m0 again for every date.
  for (uint32_t i = 0; i < n; ++i) dates[key].push_back("m" + std::to_string(i) + "@example.org");
}

// One call of DoSubReportDateSummary and its exact output. Each entry gives a yyyymmdd key and the
// number of addresses to file under it; the start and end days both belong to the range.
struct summary_case {
  const char* name;
  std::vector<std::pair<std::string, uint32_t>> entries;
  const char* start;
  const char* end;
  bool detail, chart;
  std::string out;
};

// Pins how bars are scaled. Up to a largest day of 54 each member is one star; from 55 on the
// largest day gets 55 stars and the others are cut down in proportion, with fractions dropped: 50
// beside 100 gives 27 stars, 2 beside 55 gives 1, and 1 beside 200 gives none.
TEST(SubReportDateSummary, ChartBarsListsAndDetail) {
  const std::string bar55(55, '*');
  // A day without members is its bare date, while a day whose bar shrinks to nothing still shows
  // its count, hence the two spaces in "2001.01.11  1". With the chart off, the range and the
  // detail flag change nothing: every key is listed with its count.
  const summary_case cases[] = {
      {"members on the first of three days", {{"20010110", 2}}, "20010110", "20010112", false, true,
       "2001.01.10 ** 2\n2001.01.11\n2001.01.12\n"},
      {"largest 200: a day of one gets no star", {{"20010110", 200}, {"20010111", 1}}, "20010110", "20010111",
       false, true, "2001.01.10 " + bar55 + " 200\n2001.01.11  1\n"},
      {"largest 100: a day of 50 gets 27 stars", {{"20010110", 100}, {"20010111", 50}}, "20010110", "20010111",
       false, true, "2001.01.10 " + bar55 + " 100\n2001.01.11 " + std::string(27, '*') + " 50\n"},
      {"largest 54: one star a member", {{"20010110", 54}, {"20010111", 3}}, "20010110", "20010111", false, true,
       "2001.01.10 " + std::string(54, '*') + " 54\n2001.01.11 *** 3\n"},
      {"largest 55 is scaled: a day of two gets one star", {{"20010110", 55}, {"20010111", 2}}, "20010110",
       "20010111", false, true, "2001.01.10 " + bar55 + " 55\n2001.01.11 * 2\n"},
      {"a reversed range draws nothing", {{"20010110", 2}}, "20010112", "20010110", true, true, ""},
      {"chart off lists every key, outside the range too", {{"20001201", 1}, {"20010111", 2}}, "20010110",
       "20010112", true, false, "2000.12.01: 1\n2001.01.11: 2\n"},
      {"chart off with a reversed range", {{"20010111", 2}}, "20010112", "20010110", false, false,
       "2001.01.11: 2\n"},
      {"detail only for days with members",
       {{"20010110", 2}, {"20010112", 1}},
       "20010110",
       "20010112",
       true,
       true,
       "2001.01.10 ** 2\n2001.01.11\n2001.01.12 * 1\n\nEmail address detail: \n\n"
       "Date: 2001.01.10, Count: 2\n=====================\nm0@example.org\nm1@example.org\n\n"
       "Date: 2001.01.12, Count: 1\n=====================\nm0@example.org\n\n"},
      {"detail without members in the range adds no heading", {{"20000101", 1}}, "20010110", "20010110", true,
       true, "2001.01.10\n"},
      {"an empty map", {}, "20010110", "20010110", false, false, ""},
  };
  for (const summary_case& c : cases) {
    mapStringDeqString dates;
    for (const auto& [key, n] : c.entries) file_under(dates, key, n);
    // The text put in beforehand must be gone afterwards. The cases that expect an empty string
    // thereby show that the output is replaced even when there is nothing to draw.
    std::string out = "left over";
    I::DoSubReportDateSummary(dates, c.start, c.end, c.detail, c.chart, out);
    EXPECT_EQ(out, c.out) << c.name;
  }
}

// Quotes are doubled first and a value with a comma is then wrapped, so "a", b becomes """a"", b".
// DateToCSV cuts by position without checking for digits, as abcdefgh shows; it ignores what
// follows the eighth character and gives an empty string for a short value or one that begins with
// a blank.
TEST(SubReportFields, CsvCleanupAndDateToCsv) {
  const std::pair<const char*, const char*> cleanups[] = {
      {"", ""},
      {"plain", "plain"},
      {"Doe, Jane", "\"Doe, Jane\""},
      {"say \"hi\"", "say \"\"hi\"\""},
      {"\"a\", b", "\"\"\"a\"\", b\""},
      {",", "\",\""},
  };
  for (const auto& [value, cleaned] : cleanups) EXPECT_EQ(CSVCleanup(value), cleaned) << value;
  const std::pair<const char*, const char*> dates[] = {
      {"20001231", "12/31/2000"}, {"        ", ""},    {" 2001010", ""}, {"", ""},
      {"2001", ""},               {"2001010", ""},     {"abcdefgh", "ef/gh/abcd"},
      {"200101019", "01/01/2001"},
  };
  for (const auto& [stored, shown] : dates) EXPECT_EQ(DateToCSV(stored), shown) << "'" << stored << "'";
}

// Puts member rows with chosen ids and dates into the table and builds reports from them. Fixed
// ids keep the golden files stable, so changing a row of the fixture means writing those files
// anew.
class SubReport : public MemberTest {
 protected:
  // One member row as the table holds it, with the number given.
  static void row(const std::string& id, const std::string& type, const std::string& address,
                  std::initializer_list<std::pair<const char*, std::string>> columns,
                  const std::string& list = "club") {
    // The row goes in through tovel_Row so that the test decides the MemberID, which the order of
    // ids in the reports depends on.
    tovel_Row rows(shape());
    tovel_StringMap values = {{"MemberID", id}, {"EmailAddr", address}, {"List", list},
                              {"MemberType", type}, {"SubType", "mail"}, {"NumBounces", "0"}};
    // Columns named by the caller come last and replace the defaults, as the NumBounces of 2 for
    // ann does.
    for (const auto& [column, value] : columns) values[column] = value;
    // A failed insert returns from this helper only. The caller goes on with the remaining rows,
    // and the test is marked failed.
    ASSERT_EQ(rows.insert(values), tovel_success) << id;
  }

  // The period is 2001.01.10 to 2001.01.20.
  static void fixture() {
    // The comma in the name and the quotes in the comment exercise the CSV field forms. As text
    // the id 9 sorts after 100 and 20, so text order and number order differ in this fixture.
    row("9", "normal", "ann@example.org",
        {{"FullName", "Ann, the First"}, {"DateJoined", "20010112"}, {"ConfirmDat", "20010113"},
         {"Comment", "said \"hi\""}, {"NumBounces", "2"}, {"DateBounce", "20010115"}, {"UserID", "ann1"}});
    // Joined on the first day of the period; cy below joined on its last day, so the two rows
    // cover both ends of the range.
    row("20", "confirm", "bob@example.org", {{"DateJoined", "20010110"}});
    row("100", "private", "cy@example.org",
        {{"FullName", "Cy \"Junior\" Smith"}, {"DateJoined", "20010120"}, {"Additional", "a,b"}});
    row("101", "expired", "dee@example.org", {{"DateJoined", "20010111"}, {"ExpireDate", "20010118"}});
    row("102", "expired", "eve@example.org", {{"DateJoined", "20010114"}});  // no ExpireDate
    // Joined within the period but expired after its end, unlike dee, whose two dates both lie
    // inside it.
    row("103", "expired", "fay@example.org", {{"DateJoined", "20010112"}, {"ExpireDate", "20010125"}});
    row("104", "held", "gus@example.org", {{"DateJoined", "20010113"}, {"DateHeld", "20010116"}});
    // The reverse of jon below: hal joined before the period and left within it, while jon joined
    // within it and left after its end.
    row("105", "unsub", "hal@example.org", {{"DateJoined", "20000601"}, {"DateUnsub", "20010119"}});
    row("106", "unsub", "ida@example.org",
        {{"FullName", "Ida"}, {"DateJoined", "20010115"}, {"DateUnsub", "20010117"}});
    row("107", "unsub", "jon@example.org", {{"DateJoined", "20010116"}, {"DateUnsub", "20010130"}});
    // The leaving date lies before the joining date, and both are inside the period.
    row("108", "unsub", "kim@example.org", {{"DateJoined", "20010118"}, {"DateUnsub", "20010111"}});
    // Left in the period, back as a normal member since.
    row("109", "normal", "lou@example.org", {{"DateJoined", "20001201"}, {"DateUnsub", "20010113"}});
    row("110", "normal", "max@example.org", {{"DateJoined", "20000101"}});
    row("111", "confirm", "ned@example.org", {{"DateJoined", "20000101"}});
    // Belongs to another list with a joining date inside the period, so it would show up in the
    // golden files if the report did not select by list.
    row("112", "normal", "oli@example.org", {{"DateJoined", "20010112"}}, "other");
  }

  struct report {
    std::string body, attachments;
  };
  // Builds one report for the period given, both days included. The flags are in the order of
  // DoSubReport except csv, which goes last there, after the boundary.
  static report make(const std::string& start, const std::string& end, bool detail, bool chart, bool csv,
                     const std::string& list = "club") {
    // The two strings start out filled because they are treated differently: the body is replaced,
    // while attachments are added behind what is already there. The tests look for "kept;" to
    // tell.
    report r{"left over", "kept;"};
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and can't be used in
    // a function that returns a report.
    EXPECT_EQ(I::DoSubReport(list, start, end, detail, chart, r.body, r.attachments, kBoundary, csv), tovel_success);
    return r;
  }
};

TEST_F(SubReport, GoldenReportsOfTheFixture) {
  fixture();
  const report chart = make("20010110", "20010120", true, true, false);
  // The plain form must leave the attachments as they were; only the MIME form adds parts to them.
  EXPECT_EQ(chart.attachments, "kept;");
  expect_golden("sub_report_chart.txt", chart.body);
  const report plain = make("20010110", "20010120", true, false, false);
  EXPECT_EQ(plain.attachments, "kept;");
  expect_golden("sub_report_nochart.txt", plain.body);
  const report mime = make("20010110", "20010120", true, true, true);
  // Searching backwards from position 0 is a test for a prefix. It is fatal because substr(5)
  // below drops exactly these five characters and would throw on a shorter string.
  ASSERT_EQ(mime.attachments.rfind("kept;", 0), 0u);
  // Body and attachments are joined because the closing boundary stands at the end of the
  // attachments, so neither string is a complete multipart text alone.
  expect_golden("sub_report.mime", mime.body + mime.attachments.substr(5));
}

// A list without any rows still gives a successful report. The plain form leaves out the types
// that have no members, whereas totals.csv names every type with a zero. A period of one day is
// worded "for date" with a single date.
TEST_F(SubReport, OneQuietDayOfAnEmptyList) {
  const std::string text =
      "club report for date 2001.01.10\n---\n\n"
      "Grand total members by type for 'club'\n"
      "\nFor date 2001.01.10 members by type for 'club'\n"
      "\n------------------------------------------------\n\n"
      "Members by type for club for date 2001.01.10"
      "\n\n---\n\nNo new subscribed members during this date period.\n\n"
      "\n\n---\n\nNo members unsubscribed during this date period.\n\n";
  EXPECT_EQ(make("20010110", "20010110", true, true, false).body, text);

  // The MIME text uses CRLF throughout, unlike the plain report. The boundary is passed without
  // the two leading dashes that mark a delimiter line.
  const std::string part = "--" + kBoundary +
                           "\r\nContent-type: text/plain; charset=US-ASCII\r\nContent-transfer-encoding: 7BIT\r\n"
                           "Content-description: Mail message body\r\n\r\n"
                           "Members by type for club for date 2001.01.10\r\n";
  const std::string totals = "--" + kBoundary +
                             "\r\nContent-type: text/plain; charset=US-ASCII; name=\"totals.csv\"\r\n"
                             "Content-transfer-encoding: 7BIT\r\nContent-description: club totals, 2001.01.10\r\n\r\n"
                             "Summary information for list club for date 2001.01.10\r\n"
                             "Total normal members, 0\r\nTotal unsubscribed members, 0\r\nTotal held members, 0\r\n"
                             "Total expired members, 0\r\nTotal unapproved (private) members, 0\r\n"
                             "Total unconfirmed members, 0\r\nNew normal members, 0\r\nNew unsubscribed members, 0\r\n"
                             "New held members, 0\r\nNew expired members, 0\r\n"
                             "New unapproved (private) members, 0\r\nNew unconfirmed members, 0\r\n"
                             "--" + kBoundary + "--\r\n";
  const report mime = make("20010110", "20010110", false, true, true);
  EXPECT_EQ(mime.body, part);
  EXPECT_EQ(mime.attachments, "kept;" + totals);
}

// The rate is normal members out of normal and unconfirmed ones together, with the fraction
// dropped: 2 of 3 is 66.67 and shows as 66%.
TEST_F(SubReport, ConfirmationRatesAndHeldOnlyPeriods) {
  // Two normal and one unconfirmed member, joined in the period: 66%.
  row("1", "normal", "a@example.org", {{"DateJoined", "20010110"}});
  row("2", "normal", "b@example.org", {{"DateJoined", "20010110"}});
  row("3", "confirm", "c@example.org", {{"DateJoined", "20010110"}});
  // Only unconfirmed and held members: no rate without normal members.
  row("4", "confirm", "d@example.org", {{"DateJoined", "20010110"}}, "quiet");
  row("5", "held", "e@example.org", {{"DateJoined", "20010111"}, {"DateHeld", "20010111"}}, "quiet");
  const std::string club = make("20010110", "20010111", false, true, false).body;
  // This block counts the whole list and the next one only those new in the period. They agree
  // here because all three members joined on 2001.01.10.
  EXPECT_NE(club.find("- Normal members: 2\n- Unconfirmed members: 1\n  Confirmation rate: 66%\n"), std::string::npos)
      << club;
  EXPECT_NE(club.find("- New normal members: 2\n- New unconfirmed members: 1\n  Confirmation rate: 66%\n"),
            std::string::npos)
      << club;
  // The period is the second day only, so the unconfirmed member who joined the day before counts
  // in the totals of the list but not among the new ones.
  const std::string quiet = make("20010111", "20010111", false, true, false, "quiet").body;
  EXPECT_EQ(quiet.find("Confirmation rate"), std::string::npos) << quiet;
  // The held member counts among those who subscribed but is listed nowhere.
  EXPECT_NE(quiet.find("- New held members: 1\n"), std::string::npos) << quiet;
  // The heading counts one member, yet the chart line for that day has neither bar nor number.
  EXPECT_NE(quiet.find("\n\n---\n\n1 members who subscribed:\n\n2001.01.11\n\n\n---\n\nNo members unsubscribed"),
            std::string::npos)
      << quiet;
  // A member type the report does not know is told and counted nowhere.
  row("6", "weird", "f@example.org", {{"DateJoined", "20010111"}}, "quiet");
  // The capture surrounds just the one report, so the message looked for below must come from that
  // call.
  testing::internal::CaptureStderr();
  // Equality with the report made before the row was added shows that the unknown type changes no
  // count, no chart line and no heading.
  EXPECT_EQ(make("20010111", "20010111", false, true, false, "quiet").body, quiet);
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("Unknown member type in sub report: weird list: quiet email: f@example.org id: 6"),
            std::string::npos)
      << told;
  // Without the chart the section has no date line either, so the heading that counts one member
  // is followed by blank lines only.
  const std::string plain = make("20010111", "20010111", false, false, false, "quiet").body;
  EXPECT_NE(plain.find("1 members who subscribed:\n\n\n\n---\n\nNo members unsubscribed"), std::string::npos)
      << plain;
}

}  // namespace
