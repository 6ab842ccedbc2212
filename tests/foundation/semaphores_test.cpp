#include "foundation/semaphores.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/threads.h"

namespace {

class LockBankTest : public ::testing::Test {
 protected:
  void SetUp() override { Semaphores = new tovel_Semaphores; }
  void TearDown() override {
    use_relock = true;
    delete Semaphores;
    Semaphores = nullptr;
  }
};

bool other_thread_can_take(os_critical_section& section) {
  bool taken = false;
  std::thread other([&] {
    taken = section.try_lock();
    if (taken) section.unlock();
  });
  other.join();
  return taken;
}

TEST_F(LockBankTest, NestedGuardDoesNotBlockAndOuterGuardKeepsTheMember) {
  os_critical_section& table = Semaphores->TableLock;
  {
    semaphore_lock outer(table);
    {
      semaphore_lock inner(table);  // an accessor called under the same member
      EXPECT_FALSE(other_thread_can_take(table));
    }
    EXPECT_FALSE(other_thread_can_take(table));
  }
  EXPECT_TRUE(other_thread_can_take(table));
}

TEST_F(LockBankTest, BankLockNamesTheMemberOrAStandInWithoutABank) {
  EXPECT_EQ(&bank_lock(&tovel_Semaphores::StdErrLock), &Semaphores->StdErrLock);
  tovel_Semaphores* bank = Semaphores;
  Semaphores = nullptr;
  os_critical_section& stand_in = bank_lock(&tovel_Semaphores::StdErrLock);
  EXPECT_NE(&stand_in, &bank->StdErrLock);
  EXPECT_EQ(&stand_in, &bank_lock(&tovel_Semaphores::StdErrLock));
  EXPECT_NE(&stand_in, &bank_lock(&tovel_Semaphores::FileWriteLock));
  Semaphores = bank;
}

// A waiter blocks on the member the holder has, then records its turn.
struct waiter {
  std::atomic<bool> waiting{false};
  std::atomic<bool> got_in{false};
  std::thread thread;
  explicit waiter(os_critical_section& section)
      : thread([this, &section] {
          waiting = true;
          semaphore_lock guard(section);
          got_in = true;
        }) {
    while (!waiting) thread_milli_sleep(1);
    thread_milli_sleep(20);  // let it reach the blocking take
  }
};

TEST_F(LockBankTest, RelockLetsABlockedThreadThroughOnlyWhileRelockIsOn) {
  os_critical_section& table = Semaphores->TableLock;
  {
    use_relock = false;
    semaphore_lock guard(table);
    waiter blocked(table);
    for (int i = 0; i < 50; ++i) guard.relock();
    EXPECT_FALSE(blocked.got_in);
    use_relock = true;
    for (int i = 0; i < 1000 && !blocked.got_in; ++i) guard.relock();
    EXPECT_TRUE(blocked.got_in);
    // The caller holds the member again after relock.
    EXPECT_FALSE(other_thread_can_take(table));
    blocked.thread.join();
  }
  EXPECT_TRUE(other_thread_can_take(table));
}

// How often a prober that only tries (try_lock never waits, so it is no
// waiter) got the member while the guard relocked so many times.
int takes_while_relocking(os_critical_section& section, semaphore_lock& guard, int relocks) {
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::thread prober([&] {
    while (!stop) {
      if (section.try_lock()) {
        ++taken;
        section.unlock();
      }
    }
  });
  for (int i = 0; i < relocks; ++i) guard.relock();
  stop = true;
  prober.join();
  return taken;
}

TEST_F(LockBankTest, RelockWithRelockOffNeverReleases) {
  use_relock = false;
  os_critical_section& table = Semaphores->TableLock;
  semaphore_lock guard(table);
  EXPECT_EQ(takes_while_relocking(table, guard, 30), 0);
}

// A long walk relocks often; with no guard blocked on the member it keeps
// the member and does not pause, and the waiter count follows the blocked
// guard in and out.
TEST_F(LockBankTest, RelockReleasesOnlyWhileAGuardWaits) {
  os_critical_section& table = Semaphores->TableLock;
  semaphore_lock guard(table);
  EXPECT_FALSE(semaphore_lock::has_waiters(table));
  EXPECT_EQ(takes_while_relocking(table, guard, 2000), 0);
  {
    waiter blocked(table);
    EXPECT_TRUE(semaphore_lock::has_waiters(table));
    for (int i = 0; i < 1000 && !blocked.got_in; ++i) guard.relock();
    EXPECT_TRUE(blocked.got_in);
    blocked.thread.join();
  }
  EXPECT_FALSE(semaphore_lock::has_waiters(table));
}

TEST_F(LockBankTest, EventIsCreatedNotPostedAndWakesWaiters) {
  os_event_semaphore& event = Semaphores->NbSendEvent;
  EXPECT_FALSE(event.is_posted());
  EXPECT_FALSE(event.wait_for_ms(1));
  std::thread poster([&] { event.post(); });
  event.wait();
  poster.join();
  EXPECT_TRUE(event.is_posted());
  event.reset();
  EXPECT_FALSE(event.is_posted());
}

}  // namespace
