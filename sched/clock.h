// The one clock of the scheduler and its tasks. Every reading of the local
// date and time by the timed work goes through SchedulerClock, so that a test
// can set the moment (a day's schedule, the digest dates, report periods and
// expiry) without waiting for it. A reading is a local date plus the time of
// day in microseconds; nothing here takes a lock.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "foundation/dates.h"

struct sched_time {
  os_date date;
  int64_t micros = 0;  // microseconds since local midnight

  auto operator<=>(const sched_time& other) const {
    if (date.day_number() != other.date.day_number()) return date.day_number() <=> other.date.day_number();
    return micros <=> other.micros;
  }
  bool operator==(const sched_time& other) const { return (*this <=> other) == 0; }

  // The local date and time to the second.
  os_time_and_date to_time_and_date() const;
  // "%Y%m%d %H:%M:%S.uuuuuu", the form of the debug trace.
  std::string text() const;
};

inline constexpr int64_t kMicrosPerMinute = 60'000'000;
inline constexpr int64_t kMicrosPerDay = 1440 * kMicrosPerMinute;

// The local time of the one clock, with microseconds.
sched_time ReadLocalClock();
// Where every reading comes from; tests put their own clock here.
extern sched_time (*SchedulerClock)();

inline sched_time SchedulerNow() { return SchedulerClock(); }
inline os_date SchedulerToday() { return SchedulerClock().date; }
// The Date header text of the moment: "%a, %d %b %Y %H:%M:%S" + zone.
std::string SchedulerSmtpDate();
