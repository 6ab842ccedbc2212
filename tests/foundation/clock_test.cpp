// The one clock: moving it forward moves the calendar and elapsed time
// together, and every reading of the dates follows; setting the calendar
// leaves elapsed time alone; moves from many threads all count.
#include "foundation/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "foundation/dates.h"

namespace {

using std::chrono::hours;
using std::chrono::seconds;

class Clock : public testing::Test {
 protected:
  // Moves of the clock outlast a test, so they are undone here, which also happens after a failed
  // assertion.
  void TearDown() override { tovel_Clock::reset(); }
};

TEST_F(Clock, UnmovedItReadsTheSystemClocks) {
  // Each reading is bracketed by two samples of the matching system clock, so an offset left by an
  // earlier test would fall outside.
  const auto system_before = std::chrono::system_clock::now();
  const auto steady_before = std::chrono::steady_clock::now();
  const auto wall = tovel_Clock::wall();
  const auto elapsed = tovel_Clock::elapsed();
  EXPECT_GE(wall, system_before);
  EXPECT_LE(wall, std::chrono::system_clock::now());
  EXPECT_GE(elapsed, steady_before);
  EXPECT_LE(elapsed, std::chrono::steady_clock::now());
}

TEST_F(Clock, AdvanceMovesBothReadingsAndTheDatesFollow) {
  // Started before the move, so that its count has to include the 50 hours.
  tovel_ApplicationTimer timer;
  const auto wall = tovel_Clock::wall();
  const auto elapsed = tovel_Clock::elapsed();
  const int32_t since_1970 = seconds_since_1970();
  const os_date today = tvl_date_today();
  tovel_Clock::advance(hours(50));
  EXPECT_GE(tovel_Clock::wall() - wall, hours(50));
  // The 30 seconds leave room for real time that passes between the two readings.
  EXPECT_LT(tovel_Clock::wall() - wall, hours(50) + seconds(30));
  EXPECT_GE(tovel_Clock::elapsed() - elapsed, hours(50));
  EXPECT_LT(tovel_Clock::elapsed() - elapsed, hours(50) + seconds(30));
  EXPECT_GE(seconds_since_1970() - since_1970, 50 * 3600);
  EXPECT_GE(timer.getSecondsSinceStart(), 50u * 3600);
  // 50 hours are two days and two hours: the date moves by two, or by three when the test starts
  // late in the evening, hence no exact match.
  EXPECT_GE(tvl_date_today().days_since(today), 2);
}

TEST_F(Clock, SetWallPutsTheCalendarAtAMomentAndLeavesElapsedTime) {
  // The expected dates are written in UTC, so the local zone must be UTC before a date is
  // formatted.
  setenv("TZ", "UTC", 1);
  tzset();
  const auto elapsed = tovel_Clock::elapsed();
  // Friday 5 January 2001, 23:59:58 UTC.
  tovel_Clock::set_wall(std::chrono::system_clock::from_time_t(978739198));
  EXPECT_EQ(DateStamp(), "20010105");
  // The first 15 characters stop before the seconds, which keep running after the clock is set.
  EXPECT_EQ(DateTimeStamp().substr(0, 15), "20010105 23:59:");
  EXPECT_EQ(osDate2cbDate(tvl_date_tomorrow()), "20010106");
  EXPECT_LT(tovel_Clock::elapsed() - elapsed, seconds(30));
  // From 23:59:58, three seconds lead to 00:00:01 and so over midnight into the next day.
  tovel_Clock::advance(seconds(3));
  EXPECT_EQ(DateStamp(), "20010106");
  tovel_Clock::reset();
  // A year past 2020 shows that the reset dropped the 2001 setting.
  EXPECT_GT(tvl_date_today().year(), 2020);
}

// Four threads each add 1000 single seconds, 4000 in all; one lost update could leave the sum
// short. The upper bound allows 30 seconds of real running time.
TEST_F(Clock, MovesFromManyThreadsAllCount) {
  const auto elapsed = tovel_Clock::elapsed();
  std::vector<std::thread> movers;
  for (int t = 0; t < 4; ++t)
    movers.emplace_back([] {
      for (int i = 0; i < 1000; ++i) {
        tovel_Clock::advance(seconds(1));
        (void)tovel_Clock::wall();
        (void)tovel_Clock::elapsed();
      }
    });
  for (std::thread& mover : movers) mover.join();
  EXPECT_GE(tovel_Clock::elapsed() - elapsed, seconds(4000));
  EXPECT_LT(tovel_Clock::elapsed() - elapsed, seconds(4030));
}

}  // namespace
