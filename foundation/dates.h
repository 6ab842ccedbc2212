// Every date and time text of the server: the "CCYYMMDD" database dates, the
// Date header with its numeric zone, log and trace stamps, readable dates and
// durations, seconds since 1970, the lazy clock and the application stopwatch,
// all read from the one clock (foundation/clock.h).
// Texts use fixed English names and never consult the locale. All stamps are
// local time. Nothing here takes a lock: the zone text is made once (guarded),
// the lazy clock is one atomic: after a refresh every reader gets a current
// reading, the same one for all who race for it.
// A date that is not set otherwise is 1 January 1970.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// A calendar date held as a day number (days since 1 January 1970).
class os_date {
 public:
  os_date() = default;
  // Day and month beyond their range run on arithmetically ("2001-02-30" is
  // 2 March 2001); month must be 1..12.
  os_date(int32_t year, int32_t month, int32_t day);

  static os_date today();
  static bool day_exists(int32_t year, int32_t month, int32_t day);

  int32_t year() const;
  int32_t month() const;
  int32_t day() const;
  int32_t day_number() const { return days_; }

  os_date& add_days(int32_t days);
  // Days from other to this date.
  int32_t days_since(const os_date& other) const { return days_ - other.days_; }
  bool operator==(const os_date& other) const = default;

  // strftime-style: %Y %y %m %d %a %A %b %B %x ("%m/%d/%y") %%; time fields are 0.
  std::string format(const char* pattern) const;

 private:
  int32_t days_ = 0;
};

// A time of day, seconds since midnight.
class os_time {
 public:
  os_time() = default;
  os_time(int32_t hour, int32_t minute, int32_t second);
  static os_time now();
  int32_t hour() const { return seconds_ / 3600; }
  int32_t minute() const { return seconds_ / 60 % 60; }
  int32_t second() const { return seconds_ % 60; }

 private:
  int32_t seconds_ = 0;
};

// A local date and time in the host's default zone.
class os_time_and_date {
 public:
  os_time_and_date() = default;
  os_time_and_date(const os_date& date, const os_time& time) : date_(date), time_(time) {}
  static os_time_and_date now();
  const os_date& date() const { return date_; }
  const os_time& time() const { return time_; }
  // Whole seconds from other to this (both local).
  int32_t seconds_since(const os_time_and_date& other) const;
  // strftime-style with the patterns of os_date plus %H %M %S %I %p %T.
  std::string format(const char* pattern) const;

 private:
  os_date date_;
  os_time time_;
};

// Stamps of now.
std::string DateStamp();              // "%Y%m%d"
std::string EuroDateStamp();          // "%Y.%m.%d"
std::string DateTimeStamp();          // "%Y%m%d %H:%M:%S"
std::string DateNoYearTimeStamp();    // "%m%d %H:%M:%S"
std::string DateTimeString();         // "%x %T"
std::string SMTPDateStamp();          // "%a, %d %b %Y %H:%M:%S" + " " + GetTZString()
std::string DateTimeStampEasyRead();  // "%a, %d %b %Y %H:%M:%S"

// The numeric zone of the Date header, worked out at the first call only.
std::string GetTZString();
// The zone text of a standard offset (whole hours, positive west) with daylight
// saving time in effect or not; "-0000" for Greenwich.
std::string FormatTZString(int32_t standard_hours_west, bool dst_in_effect);
// The zone text for the host's zone at this moment, not kept.
std::string MakeTZString();

std::string osDate2cbDate(const os_date& date);
os_date cbDate2osDate(const std::string& text);
std::string DateTimeEasyRead(const os_time_and_date& when);  // "%A, %b %d at %I:%M %p"
os_date tvl_date_today();
os_time tvl_time_now();
os_time_and_date tvl_time_and_date_now();
os_date tvl_date_tomorrow();
int32_t seconds_since_1970();
int32_t CalculateDaysInMonthToSameDay(const os_date& date);

// The lazy clock: a reading that changes only after refresh_lazy_time_now.
uint32_t lazy_time_now();
void refresh_lazy_time_now();

std::string SecondsElapsedToEasyRead(uint32_t seconds);
std::string MinutesElapsedToEasyRead(uint32_t minutes);

// The stopwatch that runs from start-up to shutdown.
class tovel_ApplicationTimer {
 public:
  tovel_ApplicationTimer();
  ~tovel_ApplicationTimer() = default;
  uint32_t getSecondsSinceStart() const;

 private:
  std::chrono::steady_clock::time_point started_;
};

extern tovel_ApplicationTimer* AppTimer;
