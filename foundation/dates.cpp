/*
 * Holds dates as day numbers counted from 1 January 1970, converts them to and from calendar
 * dates, and writes dates and times as text. The conversions go through days_from_civil and
 * civil_from_days, and pattern formatting runs through format_fields, which has expand fill in
 * each % letter. The current date and time come from tovel_Clock by way of
 * os_time_and_date::now(), in local time. Beside them lazy_time caches a count of seconds that
 * stays the same until refresh_lazy_time_now() clears it.
 */
#include "foundation/dates.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "foundation/clock.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"

// Null at program start; it has to be pointed at a timer before anyone reads through it.
tovel_ApplicationTimer* AppTimer = nullptr;

namespace {

// Days from 1 January 1970 to the given civil date (proleptic Gregorian).
int32_t days_from_civil(int32_t year, int32_t month, int32_t day) {
  // January and February are counted as the last months of the year before, which puts the leap
  // day at the very end of the counted year, where it shifts no other month.
  year -= month <= 2;
  // Integer division rounds toward zero, so negative years are moved down first to get the
  // 400-year era below them: year -1 belongs to era -1, not 0.
  const int32_t era = (year >= 0 ? year : year - 399) / 400;
  const int32_t year_of_era = year - era * 400;
  // With months numbered from March as 0, (153 * m + 2) / 5 is the number of days before month m:
  // 31 for April (m = 1), 61 for May (m = 2).
  const int32_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int32_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 days lie between 1 March of year 0 and 1
  // January 1970. That date itself gives era 4 and day 135080 of the era: 584388 + 135080 - 719468
  // = 0.
  return era * 146097 + day_of_era - 719468;
}

struct civil_date {
  int32_t year, month, day;
};

// The inverse of days_from_civil: it goes back to the count from 1 March of year 0, then peels off
// era, year, month and day in that order.
civil_date civil_from_days(int32_t days) {
  days += 719468;
  const int32_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int32_t day_of_era = days - era * 146097;
  // Takes out the leap days passed so far so that the rest divides by 365. The last term matters
  // for day 146096, the 29 February that closes an era: without it the quotient would be 400
  // instead of 399.
  const int32_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int32_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // The month counted from March, 0 to 11. Day 31 of the year gives (155 + 2) / 153 = 1, which is
  // April, and the next line makes it the 1st.
  const int32_t mp = (5 * day_of_year + 2) / 153;
  const int32_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const int32_t month = mp < 10 ? mp + 3 : mp - 9;
  // Gives back the year that January and February borrowed from the one before.
  return {year_of_era + era * 400 + (month <= 2), month, day};
}

// Fixed English names, so stamps do not change with the locale. The order from Sunday matches the
// numbers weekday() returns.
constexpr const char* kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// The fields a pattern may name.
struct stamp_fields {
  int32_t days;  // day number, for the weekday
  civil_date date;
  int32_t hour, minute, second;
};

std::string two_digits(int32_t value) {
  // The remainder lets %y pass the full year: 2005 becomes 5 and then "05".
  std::string text = std::to_string(value % 100);
  return text.size() < 2 ? "0" + text : text;
}

std::string four_digits(int32_t value) {
  std::string text = std::to_string(value);
  while (text.size() < 4) text.insert(text.begin(), '0');
  return text;
}

// Adding 7 keeps the remainder from being negative for days before 1970: day -1 gives (-1 + 7 + 4)
// % 7 = 3, Wednesday.
int32_t weekday(int32_t days) { return ((days % 7) + 7 + 4) % 7; }  // 1970-01-01 was a Thursday

// Declared ahead because expand and format_fields call each other. The patterns expand passes on
// for %x and %T name neither of the two, so the nesting ends after one level.
std::string format_fields(const stamp_fields& f, const char* pattern);

std::string expand(char letter, const stamp_fields& f) {
  switch (letter) {
    case 'Y': return four_digits(f.date.year);
    case 'y': return two_digits(f.date.year);
    case 'm': return two_digits(f.date.month);
    case 'd': return two_digits(f.date.day);
    case 'a': return kShortDays[weekday(f.days)];
    case 'A': return kLongDays[weekday(f.days)];
    case 'b': return kShortMonths[f.date.month - 1];
    case 'B': return kLongMonths[f.date.month - 1];
    case 'H': return two_digits(f.hour);
    case 'M': return two_digits(f.minute);
    case 'S': return two_digits(f.second);
    // The twelve-hour clock has no 0: hours 0 and 12 both give "12", and 13 gives "01".
    case 'I': return two_digits(f.hour % 12 == 0 ? 12 : f.hour % 12);
    case 'p': return f.hour < 12 ? "AM" : "PM";
    case 'x': return format_fields(f, "%m/%d/%y");
    case 'T': return format_fields(f, "%H:%M:%S");
    case '%': return "%";
    // An unknown letter is kept together with its percent sign.
    default: return std::string("%") + letter;
  }
}

std::string format_fields(const stamp_fields& f, const char* pattern) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    // The look at p[1] sends a lone "%" at the end of the pattern to the plain copy; stepping over
    // it would carry the loop past the terminator.
    if (*p == '%' && p[1]) {
      out += expand(*++p, f);
    } else {
      out += *p;
    }
  }
  return out;
}

std::string now_stamp(const char* pattern) { return tvl_time_and_date_now().format(pattern); }

// One repair of cbDate2osDate: a value outside [low, high] becomes the given
// replacement, with its trace line.
struct date_repair {
  uint32_t low, high;
  uint32_t below, above;
  const char* below_text;
  const char* above_text;
};

uint32_t repaired(uint32_t value, const date_repair& r) {
  if (value < r.low) {
    TOVEL_TRACE(r.below_text);
    return r.below;
  }
  if (value > r.high) {
    TOVEL_TRACE(r.above_text);
    return r.above;
  }
  return value;
}

constexpr date_repair kMonthRepair{1, 12, 1, 12, "!! Invalid month adjusted to 1",
                                   "!! Invalid month adjusted to 12"};
constexpr date_repair kDayRepair{1, 32, 1, 1, "!! Invalid Day adjusted to 1",
                                 "!! Invalid Day adjusted to 1"};
constexpr date_repair kYearRepair{1900, 3000, 1900, 3000, "!! Invalid Year adjusted to 1900",
                                  "!! Invalid Year adjusted to 3000"};

// The lazy clock's reading; 0 until the next reader takes one. One atomic and
// no flag beside it: a reader never sees "taken" before the reading is there.
std::atomic<uint32_t> lazy_time{0};

std::string plural(uint32_t count, const char* singular, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? singular : many);
}

}  // namespace

// Counts on from the first of the month, so a day past the month's end rolls into the next one: 30
// February 2023 becomes 2 March. The month itself must be 1 to 12.
os_date::os_date(int32_t year, int32_t month, int32_t day)
    : days_(days_from_civil(year, month, 1) + day - 1) {}

os_date os_date::today() { return tvl_time_and_date_now().date(); }

bool os_date::day_exists(int32_t year, int32_t month, int32_t day) {
  if (month < 1 || month > 12 || day < 1) return false;
  // Converts there and back and compares months: 30 February comes back as a day in March, so it
  // does not exist.
  return civil_from_days(days_from_civil(year, month, 1) + day - 1).month == month;
}

int32_t os_date::year() const { return civil_from_days(days_).year; }
int32_t os_date::month() const { return civil_from_days(days_).month; }
int32_t os_date::day() const { return civil_from_days(days_).day; }

os_date& os_date::add_days(int32_t days) {
  days_ += days;
  return *this;
}

std::string os_date::format(const char* pattern) const {
  return format_fields({days_, civil_from_days(days_), 0, 0, 0}, pattern);
}

os_time::os_time(int32_t hour, int32_t minute, int32_t second)
    : seconds_(hour * 3600 + minute * 60 + second) {}

os_time os_time::now() { return tvl_time_and_date_now().time(); }

// Date and time come from one clock reading, so they belong together even at midnight; separate
// calls of os_date::today() and os_time::now() could fall on either side of it.
os_time_and_date os_time_and_date::now() {
  std::time_t now = tovel_Clock::seconds();
  std::tm local{};
  // Fills the caller's own structure, whereas localtime would share one static buffer between
  // threads.
  localtime_r(&now, &local);
  return {os_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          os_time(local.tm_hour, local.tm_min, local.tm_sec)};
}

int32_t os_time_and_date::seconds_since(const os_time_and_date& other) const {
  const int32_t own = time_.hour() * 3600 + time_.minute() * 60 + time_.second();
  const int32_t theirs = other.time_.hour() * 3600 + other.time_.minute() * 60 + other.time_.second();
  // Each day counts as 86400 seconds, and the result is negative when other is later. From
  // 23:59:50 to 00:00:10 on the next day it is 86400 + 10 - 86390 = 20.
  return date_.days_since(other.date_) * 86400 + own - theirs;
}

std::string os_time_and_date::format(const char* pattern) const {
  return format_fields({date_.day_number(), civil_from_days(date_.day_number()), time_.hour(),
                        time_.minute(), time_.second()},
                       pattern);
}

std::string DateStamp() { return now_stamp("%Y%m%d"); }
std::string EuroDateStamp() { return now_stamp("%Y.%m.%d"); }
std::string DateTimeStamp() { return now_stamp("%Y%m%d %H:%M:%S"); }
std::string DateNoYearTimeStamp() { return now_stamp("%m%d %H:%M:%S"); }
std::string DateTimeString() { return now_stamp("%x %T"); }
std::string DateTimeStampEasyRead() { return now_stamp("%a, %d %b %Y %H:%M:%S"); }
std::string SMTPDateStamp() { return DateTimeStampEasyRead() + " " + GetTZString(); }

std::string FormatTZString(int32_t standard_hours_west, bool dst_in_effect) {
  // Hours are counted westward, so the summer hour is taken off: 5 hours west in summer becomes 4
  // and gives "-0400", while -1 in summer becomes -2 and gives "+0200".
  int32_t hours = standard_hours_west - (dst_in_effect ? 1 : 0);
  std::string sign = "-";
  if (hours < 0) {
    hours = -hours;
    sign = "+";
  }
  return sign + (hours <= 9 ? "0" : "") + std::to_string(hours) + "00";
}

std::string MakeTZString() {
  std::time_t now = tovel_Clock::seconds();
  std::tm local{};
  localtime_r(&now, &local);
  const bool dst = local.tm_isdst > 0;
  // tm_gmtoff is east of Greenwich and already holds the summer hour.
  const long standard_east = local.tm_gmtoff - (dst ? 3600 : 0);
  // The sign turns from east to west here. A tm_gmtoff of -14400 in summer gives -18000 standard,
  // thus 5 hours west, and FormatTZString applies the summer hour again.
  return FormatTZString(static_cast<int32_t>(-standard_east / 3600), dst);
}

std::string GetTZString() {
  // Worked out once per process: the Date headers of one run agree, and a
  // change of summer time while the server runs is not followed.
  static const std::string to_return = MakeTZString();
  return to_return;
}

std::string osDate2cbDate(const os_date& date) { return date.format("%Y%m%d"); }

// A text of the wrong length gives a default-built date; one of 8 characters is repaired field by
// field. "20231305" becomes 5 December 2023, and a text without digits becomes 1 January 1900,
// because String2ULong reads each part as 0.
os_date cbDate2osDate(const std::string& text) {
  if (text.size() != 8) {
    TOVEL_TRACE("Invalid date conversion attempted: '" + text + "'");
    return os_date();
  }
  const uint32_t month = repaired(String2ULong(text.substr(4, 2)), kMonthRepair);
  const uint32_t day = repaired(String2ULong(text.substr(6, 2)), kDayRepair);
  const uint32_t year = repaired(String2ULong(text.substr(0, 4)), kYearRepair);
  return os_date(static_cast<int32_t>(year), static_cast<int32_t>(month), static_cast<int32_t>(day));
}

std::string DateTimeEasyRead(const os_time_and_date& when) {
  return when.format("%A, %b %d at %I:%M %p");
}

os_date tvl_date_today() { return os_date::today(); }
os_time tvl_time_now() { return os_time::now(); }
os_time_and_date tvl_time_and_date_now() { return os_time_and_date::now(); }
os_date tvl_date_tomorrow() { return os_date::today().add_days(1); }

int32_t seconds_since_1970() { return static_cast<int32_t>(tovel_Clock::seconds()); }

// Days since the same day of the previous month. If that month is too short, its last day is
// taken: from 31 March 2023 the search steps back to 28 February and the result is 31.
int32_t CalculateDaysInMonthToSameDay(const os_date& date) {
  int32_t year = date.year();
  int32_t month = date.month() - 1;
  // January looks back to December of the year before.
  if (month == 0) {
    month = 12;
    --year;
  }
  int32_t day = date.day();
  while (!os_date::day_exists(year, month, day)) --day;
  return date.days_since(os_date(year, month, day));
}

uint32_t lazy_time_now() {
  uint32_t reading = lazy_time.load();
  if (reading != 0) return reading;
  const uint32_t now = static_cast<uint32_t>(tovel_Clock::seconds());
  // Of readers racing after a refresh, the first to store wins and the
  // others take its reading, so all of them agree on one current value.
  if (lazy_time.compare_exchange_strong(reading, now)) return now;
  // The failed exchange has put the winner's value into reading.
  return reading;
}

void refresh_lazy_time_now() { lazy_time.store(0); }

std::string SecondsElapsedToEasyRead(uint32_t seconds) {
  if (seconds == 1) return "1 second";
  if (seconds < 60) return std::to_string(seconds) + " seconds";
  if (seconds < 3600) {
    const std::string minutes = plural(seconds / 60, "minute", "minutes");
    if (seconds % 60 == 0) return minutes;
    return minutes + " and " + std::to_string(seconds % 60) + " seconds";
  }
  const uint32_t hours = seconds / 3600;
  // Whole minutes past the hour; the seconds left over are dropped from here on, so 7325 gives "2
  // hours and 2 minutes".
  const uint32_t minutes = seconds / 60 % 60;
  if (minutes == 0) return std::to_string(hours) + " hours";
  return plural(hours, "hour", "hours") + " and " + plural(minutes, "minute", "minutes");
}

std::string MinutesElapsedToEasyRead(uint32_t minutes) {
  if (minutes < 60) return std::to_string(minutes) + " minutes";
  const std::string hours = std::to_string(minutes / 60) + " hours";
  if (minutes % 60 == 0) return hours;
  return hours + " and " + std::to_string(minutes % 60) + " minutes";
}

// Started on the elapsed clock, so setting the calendar does not change the measured running time.
tovel_ApplicationTimer::tovel_ApplicationTimer() : started_(tovel_Clock::elapsed()) {}

uint32_t tovel_ApplicationTimer::getSecondsSinceStart() const {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(tovel_Clock::elapsed() - started_)
          .count());
}
