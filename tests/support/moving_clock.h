// Runs a body on a thread of its own while this thread moves the server's one
// clock forward, one step every real millisecond, until the body returns: a
// time-out the body waits on (a DNS try, a lookup's silence) runs out on the
// clock instead of in real seconds. Returns how far the clock moved while the
// body ran, for a test that checks the wait was the whole time-out. The
// moving is bounded: after `most_steps` the clock stands still and whatever
// the body still waits for it waits in real time.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/clock.h"

template <typename Body>
std::chrono::nanoseconds run_while_clock_moves(Body&& body, std::chrono::milliseconds step = std::chrono::seconds(1),
                                               int most_steps = 100000) {
  const tovel_Clock::elapsed_point started = tovel_Clock::elapsed();
  std::atomic<bool> done{false};
  std::thread runner([&] {
    body();
    done.store(true);
  });
  for (int i = 0; i < most_steps && !done.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tovel_Clock::advance(step);
  }
  runner.join();
  return tovel_Clock::elapsed() - started;
}
