/*
 * Reads the local time as a date plus microseconds of the day and formats it for traces and mail
 * headers.
 */
#include "sched/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "foundation/clock.h"

os_time_and_date sched_time::to_time_and_date() const {
  // Drops the fraction: 45,296,500,000 microseconds give 45296 seconds, thus 12:34:56.
  const int32_t seconds = static_cast<int32_t>(micros / 1'000'000);
  return {date, os_time(seconds / 3600, seconds / 60 % 60, seconds % 60)};
}

std::string sched_time::text() const {
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%06d", static_cast<int>(micros % 1'000'000));
  return to_time_and_date().format("%Y%m%d %H:%M:%S") + fraction;
}

sched_time ReadLocalClock() {
  const auto since_1970 =
      std::chrono::duration_cast<std::chrono::microseconds>(tovel_Clock::wall().time_since_epoch()).count();
  std::tm local{};
  const std::time_t seconds = static_cast<std::time_t>(since_1970 / 1'000'000);
  localtime_r(&seconds, &local);
  sched_time reading;
  reading.date = os_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // Built from the clock fields, so it matches the wall clock even on days when the hour shifts.
  // The 64-bit cast prevents overflow.
  reading.micros = (static_cast<int64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1'000'000 +
                   since_1970 % 1'000'000;
  return reading;
}

sched_time (*SchedulerClock)() = ReadLocalClock;

std::string SchedulerSmtpDate() {
  return SchedulerNow().to_time_and_date().format("%a, %d %b %Y %H:%M:%S") + " " + GetTZString();
}
