// The exit flag is set once per process and never cleared, so its tests live
// in an executable of their own.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"

namespace {

uint32_t wait_sleeps = 0;
void counting_sleep(uint32_t seconds) {
  EXPECT_EQ(seconds, 2u);
  ++wait_sleeps;
  // The request arrives from another thread while the main thread waits.
  if (wait_sleeps == 3) {
    std::thread requester([] { EXPECT_TRUE(tovel_Thread::ExitApplicationNow()); });
    requester.join();
  }
}

TEST(ExitFlag, FirstRequestSetsFlagSecondOnlyTraces) {
  Semaphores = new tovel_Semaphores;
  EXPECT_EQ(tovel_Thread::ExitProgramNow.load(), tovel_no);

  tovel_Thread::wait_sleep = counting_sleep;
  SetShouldDisplayDebugMessages(true);
  testing::internal::CaptureStdout();
  tovel_Thread::WaitForApplicationExit();
  EXPECT_EQ(wait_sleeps, 3u);
  EXPECT_EQ(tovel_Thread::ExitProgramNow.load(), tovel_yes);

  EXPECT_TRUE(tovel_Thread::ExitApplicationNow());
  std::string out = testing::internal::GetCapturedStdout();
  SetShouldDisplayDebugMessages(false);
  EXPECT_EQ(tovel_Thread::ExitProgramNow.load(), tovel_yes);
  const std::string first = ":: Application has been told to shut down. (threads.cpp ";
  const std::string again = ":: Application has been told again to shut down (threads.cpp ";
  ASSERT_EQ(out.rfind(first, 0), 0u) << out;
  EXPECT_NE(out.find(")\n" + again), std::string::npos) << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);

  // Once set, the wait returns without sleeping.
  wait_sleeps = 0;
  tovel_Thread::WaitForApplicationExit();
  EXPECT_EQ(wait_sleeps, 0u);
  delete Semaphores;
  Semaphores = nullptr;
}

}  // namespace
