// Waiting for the server's threads a test started to be over, their own
// bookkeeping included: a thread leaves the thread log and the launch count
// after its job's flags fall, so a test (or the test process's exit) that went
// on at the flag alone could free what such a thread still reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "foundation/threads.h"

// True once no more threads run than `before` (at most about 5 s).
inline bool ThreadCountComesBackTo(uint32_t before) {
  for (int i = 0; i < 500; ++i) {
    if (tovel_Thread::getThreadLaunchNumber() <= before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return tovel_Thread::getThreadLaunchNumber() <= before;
}
