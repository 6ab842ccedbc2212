// A fresh database with the list, member, archive and queue tables, the
// scheduler's clock set by the test, task threads recorded instead of
// started, and configuration values set through the config table.
#pragma once

#include <string>
#include <vector>

#include "../data/member_fixture.h"
#include "data/config.h"
#include "data/fakeable_calls.h"
#include "data/upcalls.h"
#include "sched/clock.h"
#include "sched/fakeable_calls.h"
#include "sched/scheduler.h"

// gtest finds this by argument-dependent lookup and then prints a readable time in a failed
// comparison instead of raw bytes.
inline void PrintTo(const sched_time& t, std::ostream* out) { *out << t.text(); }

namespace sched_test {
// What SchedulerClock answers in these tests. It stands still until a test sets it or the replaced
// IdleSleep moves it.
inline sched_time now;
// Called at each clock reading while set.
inline void (*on_clock_read)() = nullptr;
inline std::vector<std::string> started;
inline uint32_t slept = 0;
// Taken during static initialization, before any SetUp replaces the functions. TearDown restores
// them, and a test may use them to get the real behaviour back.
inline const auto kRealStart = tovel_Scheduler::StartTaskThread;
inline const auto kRealSleep = tovel_Scheduler::IdleSleep;
}  // namespace sched_test

class SchedTest : public MemberTest {
 protected:
  void SetUp() override {
    MemberTest::SetUp();
    for (const char* table : {"messages", "words", "outmail", "log", "moderate", "inmail"}) create_table(table);
    sched_test::now = at(2001, 1, 6, 0, 0, 0);
    SchedulerClock = [] {
      if (sched_test::on_clock_read != nullptr) sched_test::on_clock_read();
      return sched_test::now;
    };
    sched_test::started.clear();
    sched_test::slept = 0;
    // Records the task's name and drops the job, so no task body runs. Answering true tells the
    // scheduler that the thread started.
    tovel_Scheduler::StartTaskThread = [](tovel_thread_job, const char* name) {
      sched_test::started.push_back(name);
      return true;
    };
    // Counts the idle pass and moves the clock on by the time asked for, without any real waiting.
    tovel_Scheduler::IdleSleep = [](uint32_t seconds) {
      ++sched_test::slept;
      sched_test::now.micros += int64_t{seconds} * 1'000'000;
    };
    // A request left over from an earlier test would make the first idle pass rebuild the table.
    RescheduleNow.store(0);
    CommandLine->runIndexer = 0;
  }

  void TearDown() override {
    SchedulerClock = ReadLocalClock;
    sched_test::on_clock_read = nullptr;
    SchedulerLinks = DefaultSchedulerLinks();
    tovel_Scheduler::StartTaskThread = sched_test::kRealStart;
    tovel_Scheduler::IdleSleep = sched_test::kRealSleep;
    // Both switches go back to 1, since SetUp turns the indexer off and a test may turn the
    // scheduler off.
    CommandLine->runIndexer = 1;
    CommandLine->runScheduler = 1;
    MemberTest::TearDown();
  }

  // The time of day is kept in microseconds: 02:02:00 with us 14 is 7,320,000,014. In the
  // schedule's keys, us carries the event type.
  static sched_time at(int32_t y, int32_t m, int32_t d, int32_t hh, int32_t mm, int32_t ss, int64_t us = 0) {
    return {os_date(y, m, d), (int64_t{hh} * 3600 + mm * 60 + ss) * 1'000'000 + us};
  }

  // The cached configuration has to be read again after the row is written, or the code under test
  // would go on with the old value.
  static void set_config(const std::string& key, const std::string& value) {
    tovel_Config config;
    ASSERT_EQ(config.QuickSet(key, value), tovel_success) << key;
    Cache->refreshConfig();
  }
};
