// Many counted threads at once over the lock bank, the process state and the
// output layer; meant above all for the ThreadSanitizer run, which reports any
// access that a lock or an atomic does not order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"

namespace {

constexpr int kThreads = 48;
constexpr int kRounds = 200;

// Guarded by TableLock only: a missing or broken lock shows as a race.
uint64_t guarded_total = 0;
std::atomic<int> relocks_done{0};

void* locking_job(void*) {
  for (int round = 0; round < kRounds; ++round) {
    semaphore_lock outer(Semaphores->TableLock);
    {
      semaphore_lock inner(Semaphores->TableLock);  // re-entrant take
      ++guarded_total;
    }
    if (round % 20 == 0) {
      outer.relock();  // other threads get in here
      ++relocks_done;
    }
    ++guarded_total;
  }
  return nullptr;
}

void* state_job(void* argument) {
  const int n = static_cast<int>(reinterpret_cast<intptr_t>(argument));
  const std::string id = std::to_string(n % 5);
  for (int round = 0; round < kRounds; ++round) {
    Global->setIsThereNewMail(round % 2 == 0);
    Global->getIsThereOutgoingMail();
    Global->AddIMSessionNumber();
    Global->SubtractIMSessionNumber();
    Global->addOutMailStatusChange(id, round % 3 ? "retry" : "pending");
    Global->doWeStopThisMessage(id);
    Global->removeOutMailStatusChange(id);
    tovel_Thread::DisplayThreadLog();
    if (round % 50 == 0) {
      tovel_Thread::getStats();
      Global->getStats();
      LogThreadActivity("round " + std::to_string(round), __FILE__, __LINE__);
      DisplayThreadActivity();
      DisplayToCerr("");
    }
  }
  return nullptr;
}

void quick_sleep(uint32_t) { thread_milli_sleep(5); }

TEST(Concurrency, ManyThreadsLockRelockAndAllCountedOut) {
  Semaphores = new tovel_Semaphores;
  Global = new tovel_Global;
  SetShouldTrackThreadStat(true);
  tovel_Thread::wait_sleep = quick_sleep;

  // Threads start threads too: half of the jobs are launched from a worker.
  tovel_Thread launcher(
      [](void*) -> void* {
        for (int i = 0; i < kThreads / 2; ++i) tovel_Thread(locking_job, nullptr, "Send one outgoing email job");
        return nullptr;
      },
      nullptr, "Outgoing mail queue");
  for (int i = 0; i < kThreads / 2; ++i) tovel_Thread(locking_job, nullptr, "Process one incoming message");
  for (int i = 0; i < kThreads; ++i)
    tovel_Thread(state_job, reinterpret_cast<void*>(static_cast<intptr_t>(i)), "DNS resolver");

  testing::internal::CaptureStdout();
  tovel_Thread::WaitForAllThreadsToExit();
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(tovel_Thread::getThreadLaunchNumber(), 0u);
  EXPECT_EQ(tovel_Thread::DisplayThreadLog(), "Total: 0\n");
  EXPECT_EQ(DisplayThreadActivity(), "");  // every thread removed its entry
  {
    semaphore_lock guard(Semaphores->TableLock);
    EXPECT_EQ(guarded_total, uint64_t{kThreads} * kRounds * 2);
  }
  EXPECT_EQ(relocks_done, kThreads * kRounds / 20);
  EXPECT_EQ(Global->GetIMSessionNumber(), 0u);

  SetShouldTrackThreadStat(false);
  tovel_Thread::wait_sleep = thread_sleep;
  delete Global;
  Global = nullptr;
  delete Semaphores;
  Semaphores = nullptr;
}

}  // namespace
