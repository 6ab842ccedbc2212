/*
 * Tests the calendar type, its eight-digit database form, durations in words, time zone text, the
 * cached clock and the date stamps. Calendar results are compared with the C library, and timers
 * with the time the test itself measured. Zone tests change TZ for the whole process, so tests
 * that depend on it set it first. Stamps of a fixed moment need a second process: the last test
 * starts this program again under faketime, with an environment flag that enables one of the
 * otherwise skipped tests.
 */
#include "foundation/dates.h"
#include "foundation/clock.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// tzset makes the C library take up the new TZ at once. The setting stays for the rest of the
// process, as nothing restores it.
void use_zone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

struct DateCase {
  const char* text;
  int32_t year, month, day;
};

// Text that is not eight characters long gives 1970-01-01. Otherwise each field is forced into
// range on its own: years to 1900..3000, month 0 to 1 and month 13 to 12, day 0 or 33 to 1. Days
// up to 32 run on into the next month, so 20010230 is 28 February plus two days, 2 March, and
// 20011232 is 1 January 2002.
TEST(CbDate2OsDate, RepairsAndRunsOnAsWritten) {
  const DateCase cases[] = {
      {"20010105", 2001, 1, 5},   {"20010229", 2001, 3, 1},   {"20000229", 2000, 2, 29},
      {"2001", 1970, 1, 1},       {"200101051", 1970, 1, 1},  {"", 1970, 1, 1},
      {"20011300", 2001, 12, 1},  {"18000101", 1900, 1, 1},   {"20010230", 2001, 3, 2},
      {"20011232", 2002, 1, 1},   {"20011233", 2001, 12, 1},  {"        ", 1900, 1, 1},
      {"99990101", 3000, 1, 1},   {"2001-5-5", 2001, 12, 1},  {"200100ab", 2001, 1, 1},
      {"19991231", 1999, 12, 31}, {"20010431", 2001, 5, 1},   {" 2001 3 4", 1970, 1, 1},
  };
  for (const auto& c : cases) {
    os_date d = cbDate2osDate(c.text);
    EXPECT_EQ(d.year(), c.year) << c.text;
    EXPECT_EQ(d.month(), c.month) << c.text;
    EXPECT_EQ(d.day(), c.day) << c.text;
  }
}

TEST(CbDate2OsDate, NegativeDayWrapsAboveTheRangeAndBecomesOne) {
  // "-5" reads as 4294967291, far above 32.
  EXPECT_EQ(cbDate2osDate("200103-5"), os_date(2001, 3, 1));
}

TEST(OsDate, RoundTripsThroughTheDatabaseForm) {
  EXPECT_EQ(osDate2cbDate(os_date(2001, 1, 5)), "20010105");
  EXPECT_EQ(osDate2cbDate(os_date()), "19700101");
  // Every date the tables can hold comes back unchanged.
  for (os_date d(1900, 1, 1); d.year() <= 3000; d.add_days(13))
    ASSERT_EQ(cbDate2osDate(osDate2cbDate(d)), d) << osDate2cbDate(d);
}

TEST(OsDate, AgreesWithTheCLibraryCalendar) {
  use_zone("UTC");
  // Runs from the start of 1900 to the start of 2100. The step of 37 days and one hour also moves
  // the time of day, so the division into days is tried at other hours than midnight.
  for (int64_t t = -2208988800LL; t < 4102444800LL; t += 86400LL * 37 + 3600) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm g{};
    gmtime_r(&tt, &g);
    os_date d(g.tm_year + 1900, g.tm_mon + 1, g.tm_mday);
    // Division in C++ cuts towards zero, so moments before 1970 are shifted first to round down: t
    // = -1 gives (-1 - 86399) / 86400 = -1, the day before the epoch.
    ASSERT_EQ(d.day_number(), static_cast<int32_t>(t >= 0 ? t / 86400 : (t - 86399) / 86400));
    char buf[64];
    strftime(buf, sizeof buf, "%a %A %b %Y %m %d %y", &g);
    ASSERT_EQ(d.format("%a %A %b %Y %m %d %y"), buf);
  }
}

TEST(OsDate, DayExists) {
  EXPECT_TRUE(os_date::day_exists(2000, 2, 29));
  EXPECT_FALSE(os_date::day_exists(2001, 2, 29));
  EXPECT_FALSE(os_date::day_exists(1900, 2, 29));
  EXPECT_TRUE(os_date::day_exists(2001, 12, 31));
  EXPECT_FALSE(os_date::day_exists(2001, 4, 31));
  EXPECT_FALSE(os_date::day_exists(2001, 4, 0));
  EXPECT_FALSE(os_date::day_exists(2001, 13, 1));
}

// Counts the days back to the same day of the previous month, which is normally that month's
// length: 28 from 15 March 2001. When the previous month has no such day the answer is 31, which
// lands on its last day: 31 March 2001 less 31 days is 28 February.
TEST(CalculateDaysInMonthToSameDay, Cases) {
  struct {
    os_date date;
    int32_t days;
  } cases[] = {{os_date(2001, 3, 15), 28}, {os_date(2001, 3, 31), 31}, {os_date(2001, 1, 10), 31},
               {os_date(2000, 3, 29), 29}, {os_date(2000, 3, 31), 31}, {os_date(2001, 5, 31), 31},
               {os_date(2001, 12, 31), 31}, {os_date(2001, 5, 15), 30}};
  for (const auto& c : cases) EXPECT_EQ(CalculateDaysInMonthToSameDay(c.date), c.days) << osDate2cbDate(c.date);
}

// From one hour on the leftover seconds are dropped, so 3659 reads like 3600. The largest value is
// 1193046 * 3600 + 1695 seconds, and 1695 seconds hold 28 whole minutes.
TEST(Durations, SecondsAsWritten) {
  struct {
    uint32_t seconds;
    const char* text;
  } cases[] = {{0, "0 seconds"},
               {1, "1 second"},
               {2, "2 seconds"},
               {59, "59 seconds"},
               {60, "1 minute"},
               {61, "1 minute and 1 seconds"},
               {62, "1 minute and 2 seconds"},
               {120, "2 minutes"},
               {125, "2 minutes and 5 seconds"},
               {3599, "59 minutes and 59 seconds"},
               {3600, "1 hours"},
               {3659, "1 hours"},
               {3660, "1 hour and 1 minute"},
               {3720, "1 hour and 2 minutes"},
               {7260, "2 hours and 1 minute"},
               {7322, "2 hours and 2 minutes"},
               {4294967295u, "1193046 hours and 28 minutes"}};
  for (const auto& c : cases) EXPECT_EQ(SecondsElapsedToEasyRead(c.seconds), c.text) << c.seconds;
}

TEST(Durations, MinutesAsWritten) {
  struct {
    uint32_t minutes;
    const char* text;
  } cases[] = {{0, "0 minutes"},      {1, "1 minutes"},
               {59, "59 minutes"},    {60, "1 hours"},
               {61, "1 hours and 1 minutes"}, {120, "2 hours"},
               {150, "2 hours and 30 minutes"}};
  for (const auto& c : cases) EXPECT_EQ(MinutesElapsedToEasyRead(c.minutes), c.text) << c.minutes;
}

// The offset is given in hours west of Greenwich, so its sign is the reverse of the one printed,
// and summer time moves it one hour east: 5 west becomes "-0400". A result of zero is written
// "-0000", also when summer time brings 1 west to zero.
TEST(TimeZone, FormatFromStandardOffset) {
  struct {
    int32_t hours_west;
    bool dst;
    const char* text;
  } cases[] = {{0, false, "-0000"}, {5, false, "-0500"}, {5, true, "-0400"}, {-1, false, "+0100"},
               {-1, true, "+0200"}, {0, true, "+0100"},  {10, false, "-1000"}, {-12, false, "+1200"},
               {-9, false, "+0900"}, {1, true, "-0000"}};
  for (const auto& c : cases)
    EXPECT_EQ(FormatTZString(c.hours_west, c.dst), c.text) << c.hours_west << " " << c.dst;
}

// POSIX zone texts also count west as positive. Part hours are cut towards zero: 5:30 east gives
// "+0500" and 3:30 west gives "-0300".
TEST(TimeZone, MakeFollowsTheHostZone) {
  // Fixed rules with the switch far from now, so summer time is decided by
  // the zone text alone: a zone whose summer time runs all year and one with none.
  struct {
    const char* zone;
    const char* text;
  } cases[] = {{"UTC", "-0000"},
               {"EST5", "-0500"},
               {"CET-1", "+0100"},
               {"IST-5:30", "+0500"},
               {"NST3:30", "-0300"},
               {"EST5EDT,0/0,J365/25", "-0400"},
               {"CET-1CEST,0/0,J365/25", "+0200"}};
  for (const auto& c : cases) {
    use_zone(c.zone);
    // GetTZString would not do here, because it keeps its first answer for the life of the
    // process.
    EXPECT_EQ(MakeTZString(), c.text) << c.zone;
  }
}

TEST(TimeZone, WorkedOutOnceOnly) {
  use_zone("EST5");
  // Another test in the same process may already have fixed the value, so it is compared with its
  // own first reading and not with "-0500".
  const std::string first = GetTZString();
  use_zone("CET-1");
  EXPECT_EQ(GetTZString(), first);
}

TEST(LazyClock, StaysUntilRefreshed) {
  const uint32_t first = lazy_time_now();
  EXPECT_GT(first, 0u);
  tovel_Clock::advance(std::chrono::seconds(2));
  // Moving the clock must not show in the lazy reading until a refresh asks for a new one.
  EXPECT_EQ(lazy_time_now(), first);
  refresh_lazy_time_now();
  EXPECT_GT(lazy_time_now(), first);
}

// Threads that read the lazy clock at once right after a refresh: the one
// that takes the new reading must not let the others see the old one in the
// meantime. At start-up the old reading is 0, and a send job that took 0 as
// its start saw its day's run limit gone after its first recipient.
TEST(LazyClock, NoReaderAfterARefreshSeesTheReadingBeforeIt) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  uint32_t stale_readings = 0;
  for (int round = 0; round < kRounds && stale_readings == 0; ++round) {
    // A whole day forward puts the previous reading far below the new one, so a stale value can't
    // pass for a fresh one.
    tovel_Clock::advance(std::chrono::hours(24));
    // Taken before the refresh, so it is a lower bound for each reading that follows.
    const uint32_t refreshed_at = static_cast<uint32_t>(tovel_Clock::seconds());
    refresh_lazy_time_now();
    std::atomic<int> ready{0};
    std::atomic<uint32_t> stale{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t)
      readers.emplace_back([&] {
        ready.fetch_add(1);
        // Spinning until all threads have arrived makes their first reads fall together, which is
        // when a reader could meet the old value.
        while (ready.load() < kThreads) {
        }
        if (lazy_time_now() < refreshed_at) stale.fetch_add(1);
      });
    // The threads hold references to ready and stale, so they must end before these go out of
    // scope at the end of the round.
    for (std::thread& reader : readers) reader.join();
    stale_readings += stale.load();
  }
  tovel_Clock::reset();
  // Without this second refresh the lazy clock would hand later tests a time from the advanced
  // clock.
  refresh_lazy_time_now();
  EXPECT_EQ(stale_readings, 0u);
}

// A loaded machine may hold the test up anywhere, so each reading is checked
// against the whole seconds the test itself saw pass around it.
TEST(ApplicationTimer, CountsWholeSeconds) {
  using std::chrono::steady_clock;
  auto whole_seconds = [](steady_clock::duration d) {
    return uint32_t(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  };
  const auto before = steady_clock::now();
  tovel_ApplicationTimer timer;
  const auto made = steady_clock::now();
  // The span from before the timer was made to after it was read contains the timer's own span, so
  // it is a safe upper bound even on a slow machine.
  EXPECT_LE(timer.getSecondsSinceStart(), whole_seconds(steady_clock::now() - before));
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  // The lower bound is the reverse: it starts after the timer was made and ends before it is read.
  // Cutting to whole seconds keeps the order of the spans.
  const uint32_t at_least = whole_seconds(steady_clock::now() - made);
  const uint32_t seconds = timer.getSecondsSinceStart();
  const uint32_t at_most = whole_seconds(steady_clock::now() - before);
  EXPECT_GE(seconds, 1u);
  EXPECT_GE(seconds, at_least);
  EXPECT_LE(seconds, at_most);
}

TEST(Stamps, AgreeWithEachOtherAndTheClock) {
  use_zone("UTC");
  std::time_t before = std::time(nullptr);
  const std::string stamp = DateTimeStamp();
  const int32_t since = seconds_since_1970();
  EXPECT_LE(before, since);
  // Eight digits of date, a blank and eight characters of time, as in "20010105 18:01:52".
  EXPECT_EQ(stamp.size(), 17u);
  EXPECT_EQ(DateStamp(), stamp.substr(0, 8));
  EXPECT_EQ(osDate2cbDate(tvl_date_today()), DateStamp());
  EXPECT_EQ(tvl_date_tomorrow().days_since(tvl_date_today()), 1);
}

// Stamps of a known moment: this test runs itself again under faketime.
constexpr const char* kFakedMoment = "2001-01-05 18:01:52";

TEST(FakedClock, StampsOfAKnownMoment) {
  // A normal run has no flag and skips this test, as its expected values hold just for the faked
  // moment in the New York zone.
  if (!std::getenv("TOVEL_FAKED_CLOCK")) GTEST_SKIP() << "runs in the child under faketime";
  EXPECT_EQ(DateStamp(), "20010105");
  EXPECT_EQ(EuroDateStamp(), "2001.01.05");
  EXPECT_EQ(DateTimeStamp(), "20010105 18:01:52");
  EXPECT_EQ(DateNoYearTimeStamp(), "0105 18:01:52");
  EXPECT_EQ(DateTimeString(), "01/05/01 18:01:52");
  EXPECT_EQ(DateTimeStampEasyRead(), "Fri, 05 Jan 2001 18:01:52");
  EXPECT_EQ(SMTPDateStamp(), "Fri, 05 Jan 2001 18:01:52 -0500");
  EXPECT_EQ(DateTimeEasyRead(tvl_time_and_date_now()), "Friday, Jan 05 at 06:01 PM");
  EXPECT_EQ(osDate2cbDate(tvl_date_tomorrow()), "20010106");
  EXPECT_EQ(seconds_since_1970(), 978735712);  // 23:01:52 Greenwich
}

TEST(FakedClock, SummerTimeZoneOfAKnownMoment) {
  if (!std::getenv("TOVEL_FAKED_SUMMER")) GTEST_SKIP() << "runs in the child under faketime";
  // GetTZString keeps its first answer, so the summer offset needs a process of its own, apart
  // from the one that sees "-0500" in January.
  EXPECT_EQ(GetTZString(), "-0400");
  // Half past midnight is written as 12:30 AM, not 00:30.
  EXPECT_EQ(DateTimeEasyRead(tvl_time_and_date_now()), "Sunday, Jul 01 at 12:30 AM");
}

// The child's status, with its output when it failed.
testing::AssertionResult run_under_faketime(const std::string& moment, const std::string& flag,
                                            const std::string& filter) {
  // The flag has to reach the child: without it the chosen test would be skipped, and a skipped
  // test also ends with status 0.
  const ProcessResult run = RunSelfUnderFaketime(moment, {"TZ=America/New_York", flag + "=1"}, filter);
  if (run.status == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << filter << " exited " << run.status << "\n" << run.out << run.err;
}

TEST(FakedClock, RunsTheKnownMomentsUnderFaketime) {
  // Keeps a child from starting children of its own, whatever filter it was given.
  if (std::getenv("TOVEL_FAKED_CLOCK") || std::getenv("TOVEL_FAKED_SUMMER")) GTEST_SKIP();
  if (std::system("command -v faketime >/dev/null 2>&1") != 0) GTEST_SKIP() << "faketime missing";
  EXPECT_TRUE(run_under_faketime(kFakedMoment, "TOVEL_FAKED_CLOCK", "FakedClock.StampsOfAKnownMoment"));
  EXPECT_TRUE(run_under_faketime("2001-07-01 00:30:00", "TOVEL_FAKED_SUMMER", "FakedClock.SummerTimeZoneOfAKnownMoment"));
}

}  // namespace
