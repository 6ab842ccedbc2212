/*
 * Checks how the scheduler turns a list's SubNotDays entries into subscription reports for its
 * owners. The first test feeds single entries to IsEventToday and compares the four answers it
 * gives. The second runs the whole task twice for one Monday: once with both scheduler links
 * replaced by recorders, to see which periods are asked for, and once with the real report link,
 * to see the text that would be mailed.
 */
#include <gtest/gtest.h>

#include "data/lists.h"
#include "outgoing/server_messages.h"
#include "sched_fixture.h"

namespace {

// One entry read on one day, with the expected return value and the three values expected through
// the reference arguments.
struct EntryCase {
  const char* entry;
  os_date today;
  bool due;
  uint32_t period;
  bool addresses;
  bool chart;
};

// Needs nothing beyond the scheduler fixture, but gives these tests a suite name of their own.
class ReportTest : public SchedTest {};

TEST_F(ReportTest, IsEventTodayReadsTheWordsOfOneEntry) {
  // 1 March 2004 (leap year) is a Monday; 8 January 2001 a Monday, 9 January a Tuesday.
  const EntryCase cases[] = {
      {"monthly", os_date(2004, 3, 1), true, 29, false, true},
      {"monthly", os_date(2001, 3, 1), true, 28, false, true},
      {"monthly", os_date(2004, 3, 2), false, 0, false, true},
      {"daily", os_date(2001, 1, 9), true, 1, false, true},
      {"monday", os_date(2001, 1, 8), true, 7, false, true},
      {"every monday", os_date(2001, 1, 8), true, 7, false, true},
      {"Monday Email", os_date(2001, 1, 8), true, 7, true, true},
      {"monday nochart", os_date(2001, 1, 8), true, 7, false, false},
      {"monday nochart", os_date(2001, 1, 9), false, 0, false, false},
      {"daily monthly monday", os_date(2004, 3, 1), true, 7, false, true},
      {"daily monthly", os_date(2004, 3, 1), true, 29, false, true},
      {"sunday", os_date(2001, 1, 7), true, 7, false, true},
      {"saturday", os_date(2001, 1, 6), true, 7, false, true},
      {"email nochart", os_date(2001, 1, 8), false, 0, true, false},
      {"", os_date(2001, 1, 8), false, 0, false, true},
  };
  // The table fixes these rules: a weekday outranks monthly, which outranks daily, whatever the
  // order of the words. Case does not matter and "every" changes nothing. A monthly period is the
  // length of the month just ended, so 1 March gives 29 days in 2004 and 28 in 2001.
  for (const EntryCase& c : cases) {
    // The starting values differ from what the function must write: 99 has to become 0 even when
    // the entry is not due, and chart has to become true unless nochart is given.
    uint32_t period = 99;
    bool addresses = false, chart = false;
    EXPECT_EQ(tovel_Scheduler::IsEventToday(c.entry, c.today, period, addresses, chart), c.due) << c.entry;
    EXPECT_EQ(period, c.period) << c.entry;
    EXPECT_EQ(addresses, c.addresses) << c.entry;
    EXPECT_EQ(chart, c.chart) << c.entry;
  }
}

// The arguments of one call to the report link.
struct Report {
  std::string list, from, to;
  bool addresses, chart;
};
// At namespace scope because the link lambdas capture nothing. The test clears both before use.
std::vector<Report> asked;
std::vector<std::string> mailed;

TEST_F(ReportTest, DueEntriesAskForTheirPeriodAndMailTheOwners) {
  start_lists();
  tovel_Lists list;
  list.setName("tech");
  list.setTopic("General");
  // Four pieces between commas, one of them empty. On a Monday the other three are due and the
  // empty one asks for no report, hence the three calls expected below.
  list.setSubNotDays("daily,Monday Email,,monday nochart");
  ASSERT_EQ(list.createNew(), tovel_success);
  // A list without SubNotDays, which must add nothing to either vector.
  tovel_Lists quiet;
  quiet.setName("quiet");
  quiet.setTopic("General");
  ASSERT_EQ(quiet.createNew(), tovel_success);
  asked.clear();
  mailed.clear();
  SchedulerLinks.SubscriptionReport = [](const std::string& name, const std::string& from, const std::string& to,
                                         bool addresses, bool chart, std::string& report) {
    asked.push_back({name, from, to, addresses, chart});
    report = "report " + from + "-" + to;
    return tovel_success;
  };
  SchedulerLinks.SendToListOwners = [](const std::string& name, const std::string& reply_to,
                                       const std::string& subject, const std::string& body) {
    mailed.push_back(name + "|" + reply_to + "|" + subject + "|" + body);
    return tovel_success;
  };
  // Periods end on the day before the run. On 8 January the daily entry covers 7 January alone,
  // while the seven days of a Monday entry run from 1 to 7 January.
  sched_test::now = at(2001, 1, 8, 0, 51, 0);  // a Monday
  tovel_Scheduler::SendSubscriptionNotification(nullptr);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].from, "20010107");
  EXPECT_EQ(asked[0].to, "20010107");
  EXPECT_EQ(asked[1].from, "20010101");
  EXPECT_EQ(asked[1].to, "20010107");
  EXPECT_TRUE(asked[1].addresses);
  EXPECT_TRUE(asked[1].chart);
  EXPECT_FALSE(asked[2].chart);
  ASSERT_EQ(mailed.size(), 3u);
  // The recorder joins its arguments with bars, so one comparison covers list, reply address,
  // subject and body.
  EXPECT_EQ(mailed[0], "tech|tovel@" + DetermineFromTovelAddress("tech", "") +
                           "|tech subscription report|report 20010107-20010107");

  // With command mail's membership report: the plain form of each period,
  // with the members who joined in it.
  SchedulerLinks.SubscriptionReport = DefaultSchedulerLinks().SubscriptionReport;
  {
    tovel_Members ann;
    ann.setMemberID(member_of("tech", "ann@example.org", "normal", "Ann"));
    ASSERT_EQ(ann.retrieveFromMemberID(), tovel_success);
    // 5 January falls inside the weekly period but outside the daily one, so a single member gives
    // both an empty report and a filled one.
    ann.setDateJoined("20010105");
    ASSERT_EQ(ann.updateDatabase(), tovel_success);
  }
  mailed.clear();
  // The clock still stands at the same Monday and the owners' mail is still recorded, so the same
  // three entries come due again in the same order.
  tovel_Scheduler::SendSubscriptionNotification(nullptr);
  SchedulerLinks = DefaultSchedulerLinks();
  ASSERT_EQ(mailed.size(), 3u);
  const std::string daily = "tech|tovel@" + DetermineFromTovelAddress("tech", "") +
                            "|tech subscription report|tech report for date 2001.01.07\n---\n\n";
  // A result of 0 from rfind with start 0 means that the mail begins with this text.
  EXPECT_EQ(mailed[0].rfind(daily, 0), 0u) << mailed[0];
  EXPECT_NE(mailed[0].find("No new subscribed members during this date period."), std::string::npos) << mailed[0];
  // The weekly report with addresses lists Ann under the day she joined.
  EXPECT_NE(mailed[1].find("tech report for dates from 2001.01.01 to 2001.01.07\n"), std::string::npos);
  EXPECT_NE(mailed[1].find("1 members who subscribed:\n\n2001.01.01\n2001.01.02\n2001.01.03\n2001.01.04\n"
                           "2001.01.05 * 1\n"),
            std::string::npos)
      << mailed[1];
  EXPECT_NE(mailed[1].find("=====================\nann@example.org (Ann)\n"), std::string::npos) << mailed[1];
  // Without the chart, one line per date.
  EXPECT_NE(mailed[2].find("1 members who subscribed:\n\n2001.01.05: 1\n"), std::string::npos) << mailed[2];
}

}  // namespace
