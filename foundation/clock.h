// tovel_Clock: the server's one clock. wall() is the calendar moment (dates,
// stamps, the scheduler's day), elapsed() a monotonic reading for time-outs
// and stopwatches. Each is the system's own clock plus an offset that stays
// zero unless a test moves it, so a server that no test touches reads the
// system's clocks unchanged. advance() moves both readings forward together:
// a wait measured on elapsed() then runs out at once instead of after real
// seconds. set_wall() puts the calendar at a moment without moving elapsed
// time, as setting a system's date leaves its monotonic clock alone. The
// offsets are atomics: any thread reads while a test thread moves them.
#pragma once

#include <chrono>
#include <ctime>

class tovel_Clock {
 public:
  using wall_point = std::chrono::system_clock::time_point;
  using elapsed_point = std::chrono::steady_clock::time_point;

  static wall_point wall();
  static elapsed_point elapsed();
  // The wall clock in whole seconds since 1970.
  static std::time_t seconds();

  // The test seam.
  static void advance(std::chrono::nanoseconds by);
  static void set_wall(wall_point moment);
  static void reset();
};
