/*
 * Drives the scheduler's event table and loop with a clock the tests control. FillSchedule builds
 * 29 days of rows keyed by date and microsecond, where the last microseconds hold the event type,
 * so events of one minute run in type order. Each pass then dispatches what has come due, or goes
 * idle, and the idle branch is where a requested rebuild and the indexer start are seen. Most
 * tests fill the table, move sched_test::now, run passes until the first idle one, and compare the
 * recorded task names and the next event time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>

#include "foundation/clock.h"
#include "foundation/global.h"
#include "foundation/threads.h"
#include "sched_fixture.h"
#include "wcp/subsystem_facade.h"

namespace {

using S = tovel_Scheduler;

const char* name_of(uint32_t type) {
  const char* name = nullptr;
  tovel_thread_job task = nullptr;
  return S::TaskOfType(type, name, task) ? name : "<none>";
}

// Event types of one day of the table, counted.
std::map<uint32_t, uint32_t> counts_on(const S& scheduler, const os_date& day) {
  std::map<uint32_t, uint32_t> counts;
  // Walks the whole table and counts the rows of the given day; a type without a row that day has
  // no entry in the result.
  for (const auto& [key, type] : scheduler.tasks())
    if (key.date == day) ++counts[type];
  return counts;
}

// Passes until the scheduler goes idle (bounded).
void run_until_idle(S& scheduler) {
  // An idle pass shows itself by a higher slept count, so this relies on an IdleSleep replacement
  // that counts. The limit keeps a scheduler that never goes idle from hanging the test.
  const uint32_t before = sched_test::slept;
  for (int pass = 0; pass < 10000 && sched_test::slept == before; ++pass) scheduler.pass();
}

class SchedulerTest : public SchedTest {};

TEST_F(SchedulerTest, OneDayHoldsEveryEventAndMidnightRunsInTypeOrder) {
  S scheduler;
  scheduler.FillSchedule();
  // 6 January 2001 is a Saturday: no weekly rows.
  const std::map<uint32_t, uint32_t> expected = {{0, 144}, {1, 144}, {2, 1},  {3, 1},  {4, 1},  {5, 24},
                                                 {7, 1},   {9, 24},  {10, 24}, {12, 1}, {13, 1}, {15, 1},
                                                 {17, 1},  {20, 144}};
  EXPECT_EQ(counts_on(scheduler, os_date(2001, 1, 6)), expected);
  // 29 days, four of them Sundays with types 8 and 14.
  EXPECT_EQ(scheduler.tasks().size(), 29u * 512u + 4u * 2u);
  // Everything in the first minute of the day. The map is ordered by key and the type is its last
  // part, so the types come out rising.
  std::vector<uint32_t> midnight;
  for (const auto& [key, type] : scheduler.tasks())
    if (key.date == os_date(2001, 1, 6) && key.micros < kMicrosPerMinute) midnight.push_back(type);
  EXPECT_EQ(midnight, (std::vector<uint32_t>{0, 1, 2, 5, 9, 10, 20}));
  EXPECT_EQ(scheduler.next_event_time(), at(2001, 1, 6, 0, 0, 0, 0));

  const std::map<uint32_t, uint32_t> sunday = counts_on(scheduler, os_date(2001, 1, 7));
  EXPECT_EQ(sunday.at(8), 1u);
  EXPECT_EQ(sunday.at(14), 1u);
  EXPECT_EQ(scheduler.tasks().at(at(2001, 1, 7, 2, 2, 0, 14)), 14u);
  EXPECT_EQ(scheduler.tasks().at(at(2001, 1, 7, 23, 0, 0, 8)), 8u);
}

// Sunday is 1 and Saturday 7. The cases include a leap day and the first day of Unix time, a
// Thursday, which gives 5.
TEST_F(SchedulerTest, WeekdaysCountFromSunday) {
  const std::pair<os_date, uint32_t> cases[] = {{os_date(2001, 1, 7), 1},  {os_date(2001, 1, 8), 2},
                                                {os_date(2001, 1, 6), 7},  {os_date(1970, 1, 1), 5},
                                                {os_date(2000, 2, 29), 3}, {os_date(2026, 12, 17), 5}};
  for (const auto& [date, weekday] : cases) EXPECT_EQ(SchedulerWeekday(date), weekday) << date.format("%Y%m%d");
}

// One LogTime value, the type 9 events it should give in a day, the minute of the day of the last
// one, and whether the assertion text is expected on standard error.
struct LogTimeCase {
  const char* value;
  uint32_t per_day;
  int64_t last_minute;
  bool assertion;
};

TEST_F(SchedulerTest, LogTimeSetsTheThroughputPeriod) {
  // Events start at midnight and repeat while they fit in the day's 1440 minutes. A period of 7
  // gives minutes 0 to 1435, which is 206 events with the last at 23:55; 1440 or more leaves
  // midnight alone. Zero and text that is no number print the assertion and fall back to 60
  // minutes, so 24 events with the last at 23:00.
  const LogTimeCase cases[] = {{"7", 206, 23 * 60 + 55, false},
                               {"1440", 1, 0, false},
                               {"5000", 1, 0, false},
                               {"0", 24, 23 * 60, true},
                               {"x", 24, 23 * 60, true}};
  for (const LogTimeCase& c : cases) {
    set_config("LogTime", c.value);
    S scheduler;
    const std::string err = captured_stderr([&] { scheduler.FillSchedule(); });
    EXPECT_EQ(counts_on(scheduler, os_date(2001, 1, 6)).at(9), c.per_day) << c.value;
    // The table is walked in key order, so the last assignment is the latest event of the day.
    int64_t last = -1;
    for (const auto& [key, type] : scheduler.tasks())
      if (type == 9 && key.date == os_date(2001, 1, 6)) last = key.micros / kMicrosPerMinute;
    EXPECT_EQ(last, c.last_minute) << c.value;
    EXPECT_EQ(err.find("LogTime > 0") != std::string::npos, c.assertion) << c.value << err;
  }
}

TEST_F(SchedulerTest, AStartAfterMidnightSkipsTodaysDigestsButPurgesTheDnsCacheAtOneMinutePast) {
  sched_test::now = at(2001, 1, 6, 0, 0, 30);
  S scheduler;
  scheduler.FillSchedule();
  // At 30 seconds past midnight the rows of 00:00 are already behind the clock, and the first one
  // ahead is type 4 at 00:01.
  EXPECT_EQ(scheduler.next_event_time(), at(2001, 1, 6, 0, 1, 0, 4));
  scheduler.pass();
  EXPECT_TRUE(sched_test::started.empty());
  EXPECT_EQ(sched_test::slept, 1u);
  // The key of the event is 00:01:00 plus 4 microseconds, so the clock is set a little beyond the
  // full minute to make it due.
  sched_test::now = at(2001, 1, 6, 0, 1, 0, 500);
  run_until_idle(scheduler);
  EXPECT_EQ(sched_test::started, (std::vector<std::string>{"Purge the DNS cache"}));
  EXPECT_EQ(scheduler.next_event_time(), at(2001, 1, 6, 0, 10, 0, 0));
}

TEST_F(SchedulerTest, TheSundayRebuildDropsTheLaterEventsOfItsMinute) {
  // Filling the table one second before 23:00 leaves all events of that minute still ahead.
  sched_test::now = at(2001, 1, 7, 22, 59, 59);
  S scheduler;
  scheduler.FillSchedule();
  sched_test::now = at(2001, 1, 7, 23, 0, 0, 500000);
  run_until_idle(scheduler);
  // Types 0, 1, 5, 8, 9, 10 and 20 share this minute. Type 0 runs in the loop and starts no
  // thread, 1 and 5 are started, and 8 rebuilds the table. By then the clock is past the keys of
  // 9, 10 and 20, so the new table does not bring them back.
  EXPECT_EQ(sched_test::started, (std::vector<std::string>{name_of(1), name_of(5)}));
  EXPECT_EQ(scheduler.next_event_time(), at(2001, 1, 7, 23, 10, 0, 0));
  // The rebuilt table starts at the current time and still covers 29 days.
  EXPECT_EQ(scheduler.tasks().begin()->first, at(2001, 1, 7, 0, 0, 0, 0));
  // Counted from 7 January, the 29th day is 4 February.
  EXPECT_EQ(scheduler.tasks().rbegin()->first.date, os_date(2001, 2, 4));
}

TEST_F(SchedulerTest, AClockJumpDispatchesEveryEventBetweenInKeyOrder) {
  sched_test::now = at(2001, 1, 6, 1, 0, 0, 500000);
  S scheduler;
  scheduler.FillSchedule();
  sched_test::now = at(2001, 1, 6, 4, 0, 0, 500000);
  run_until_idle(scheduler);
  std::vector<std::string> expected;
  // Minutes of the day from 01:10 to 04:00, as the events of 01:00 were already past when the
  // table was filled. That makes 18 steps: three full hours with five tasks each and fifteen
  // others with two, 45 in all. Type 0 is absent because it starts no thread.
  for (int32_t minute = 70; minute <= 240; minute += 10) {
    if (minute % 60 == 0) {
      for (uint32_t type : {1u, 5u, 9u, 10u, 20u}) expected.push_back(name_of(type));
    } else {
      for (uint32_t type : {1u, 20u}) expected.push_back(name_of(type));
    }
  }
  EXPECT_EQ(sched_test::started, expected);
  EXPECT_EQ(sched_test::started.size(), 45u);
  EXPECT_EQ(scheduler.next_event_time(), at(2001, 1, 6, 4, 1, 0, 7));
}

// The real reading of the local time comes from the one clock: moved on at
// each idle pass instead of sleeping, it brings midnight and its events.
TEST_F(SchedulerTest, TheOneClockMovedOnBringsMidnightsEvents) {
  // ReadLocalClock answers local time, so the zone has to be UTC for the fixed number of seconds
  // below to mean the evening of 5 January.
  setenv("TZ", "UTC", 1);
  tzset();
  SchedulerClock = ReadLocalClock;
  // Replaces the fixture's version, which moves sched_test::now; here the time has to move in the
  // clock that ReadLocalClock reads.
  tovel_Scheduler::IdleSleep = [](uint32_t seconds) {
    ++sched_test::slept;
    tovel_Clock::advance(std::chrono::seconds(seconds));
  };
  // Friday 5 January 2001, 23:59:54.5.
  tovel_Clock::set_wall(std::chrono::system_clock::from_time_t(978739195) - std::chrono::milliseconds(500));
  S scheduler;
  scheduler.FillSchedule();
  EXPECT_EQ(scheduler.next_event_time(), at(2001, 1, 6, 0, 0, 0, 0));
  // Idle passes alone bring midnight nearer, so this loop runs until a first task is recorded; the
  // call after it finishes the remaining events and the idle pass that follows.
  for (int pass = 0; pass < 100 && sched_test::started.empty(); ++pass) scheduler.pass();
  run_until_idle(scheduler);
  // Reset before the checks, so that the moved clock does not reach other tests.
  tovel_Clock::reset();
  std::vector<std::string> midnight;
  // Type 0, the lazy clock's refresh, runs in the loop itself.
  for (uint32_t type : {1u, 2u, 5u, 9u, 10u, 20u}) midnight.push_back(name_of(type));
  EXPECT_EQ(sched_test::started, midnight);
  // Five and a half seconds to midnight are three idle passes of two seconds
  // (two, should the machine hold the test up longer than one and a half
  // real seconds), and one follows the midnight events.
  EXPECT_GE(sched_test::slept, 3u);
  EXPECT_LE(sched_test::slept, 4u);
}

TEST_F(SchedulerTest, ARescheduleAskedDuringARebuildBringsOneMore) {
  S scheduler;
  scheduler.FillSchedule();
  sched_test::now = at(2001, 1, 6, 0, 5, 0);
  // Brings the table up to the current time first, so that the next pass has no events due and
  // goes to its idle branch.
  run_until_idle(scheduler);
  DoRescheduleNow();
  EXPECT_EQ(RescheduleNow.load(), 1);
  // The pass reads the clock first, then rebuilds; the rebuild's read brings the change.
  sched_test::on_clock_read = [] {
    sched_test::on_clock_read = [] {
      sched_test::on_clock_read = nullptr;
      DoRescheduleNow();
    };
  };
  // The flag must be taken down before the rebuild, not after it. Otherwise the request made while
  // the table was being built would be wiped out, and the change behind it would wait for some
  // later rebuild.
  scheduler.pass();
  EXPECT_EQ(RescheduleNow.load(), 1);
  // The second pass serves the request left by the first, and with no new one the flag ends at 0.
  scheduler.pass();
  EXPECT_EQ(RescheduleNow.load(), 0);
}

TEST_F(SchedulerTest, ANewLogTimeTakesEffectAtTheNextIdlePass) {
  S scheduler;
  scheduler.FillSchedule();
  sched_test::now = at(2001, 1, 6, 0, 5, 0);
  run_until_idle(scheduler);
  set_config("LogTime", "7");
  tovel_Config::RefreshDependencies();  // what every configuration change runs
  EXPECT_EQ(RescheduleNow.load(), 1);
  scheduler.pass();
  EXPECT_EQ(RescheduleNow.load(), 0);
  // The rebuilt table has a type 9 event every seven minutes. With the clock at 00:05, the next of
  // them is at 00:07, ahead of the ten-minute events.
  EXPECT_EQ(counts_on(scheduler, os_date(2001, 1, 6)).at(9), 206u);
  EXPECT_EQ(scheduler.next_event_time(), at(2001, 1, 6, 0, 7, 0, 9));
}

TEST_F(SchedulerTest, ATaskThreadThatCannotStartIsReportedAndTheNextEventRuns) {
  // Puts the real start function back, so that the failure arises one level lower, where the
  // platform thread is created.
  tovel_Scheduler::StartTaskThread = sched_test::kRealStart;
  const auto original_create = tovel_Thread::create_platform_thread;
  tovel_Thread::create_platform_thread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
  };
  sched_test::now = at(2001, 1, 6, 0, 0, 30);
  S scheduler;
  scheduler.FillSchedule();
  // Type 4 at 00:01 and the ten-minute events at 00:10 are now due. Messages for both times show
  // that the first failure did not stop the loop.
  sched_test::now = at(2001, 1, 6, 0, 10, 0, 500000);
  std::string out = captured_stderr([&] { run_until_idle(scheduler); });
  // Restored before the checks, so that a failure here cannot leave thread creation broken for
  // other tests.
  tovel_Thread::create_platform_thread = original_create;
  EXPECT_NE(out.find("The scheduler could not start the task thread \"Purge the DNS cache\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("\"Clear the daily cache\""), std::string::npos) << out;
  EXPECT_EQ(scheduler.next_event_time(), at(2001, 1, 6, 0, 20, 0, 0));
}

TEST_F(SchedulerTest, StatisticsSayThereAreNoLockStatistics) {
  EXPECT_EQ(S::getStats(), "No lock statistics");
  EXPECT_EQ(StatsScheduler(), "No lock statistics");
}

TEST_F(SchedulerTest, NoSchedulerEndsTheThreadAtOnce) {
  // ScheduledTasks is called on the test's own thread, so the test would hang if the loop ignored
  // this switch. TearDown sets it back to 1.
  CommandLine->runScheduler = 0;
  const std::string out = captured_stdout([] { S::ScheduledTasks(nullptr); });
  EXPECT_NE(out.find("The scheduler has finished.\n"), std::string::npos) << out;
  EXPECT_TRUE(sched_test::started.empty());
}

TEST_F(SchedulerTest, TheIdlePassStartsTheIndexerOnlyWhenAllowed) {
  S scheduler;
  scheduler.FillSchedule();
  sched_test::now = at(2001, 1, 6, 0, 5, 0);
  run_until_idle(scheduler);
  // The fixture has switched the indexer off, so the idle pass must leave both the indexer and the
  // new-message flag as they are.
  Global->setIsThereNewMessage(true);
  scheduler.pass();
  EXPECT_FALSE(Global->getIndexerIsRunning());
  EXPECT_TRUE(Global->getIsThereNewMessage());

  // From here the flags change while the test waits, so it polls them for at most 3000 rounds of
  // 10 milliseconds, about half a minute, before the checks below fail.
  CommandLine->runIndexer = 1;
  scheduler.pass();
  // The indexer finds nothing to do, clears the new-message flag and ends.
  for (int round = 0; round < 3000 && (Global->getIndexerIsRunning() || Global->getIsThereNewMessage()); ++round)
    thread_milli_sleep(10);
  EXPECT_FALSE(Global->getIsThereNewMessage());
  EXPECT_FALSE(Global->getIndexerIsRunning());
}

}  // namespace
