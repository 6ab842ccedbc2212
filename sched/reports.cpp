// Subscription reports: each list's SubNotDays schedule, read once a day,
// decides which membership reports go to the list's administrators and for
// which period; the report text itself is built by command mail's report.
#include <array>

#include "data/lists.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "data/brand.h"
#include "outgoing/server_messages.h"
#include "sched/fakeable_calls.h"
#include "sched/scheduler.h"

namespace {

// Weekday numbers as the schedule counts them, 1 for Sunday.
constexpr std::array<const char*, 7> kWeekdayWords = {"sunday",   "monday", "tuesday", "wednesday",
                                                      "thursday", "friday", "saturday"};
constexpr uint32_t kDaysInWeek = 7;

// The test is case-sensitive and matches anywhere in the text, so the caller must pass lower-case
// text.
bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// An entry due today covers the period days that end yesterday: on 10 March with period 7 the
// range is 3 March to 9 March. When the report cannot be built, nothing is mailed.
void send_report_for(const tovel_Lists& list, const std::string& entry, const os_date& today) {
  uint32_t period = 0;
  bool addresses = false;
  bool chart = true;
  if (!tovel_Scheduler::IsEventToday(entry, today, period, addresses, chart)) return;
  os_date from = today;
  // The cast must come before the minus sign: negating the unsigned 7 would give 4294967289, not
  // -7.
  from.add_days(-static_cast<int32_t>(period));
  os_date to = today;
  to.add_days(-1);
  std::string report;
  if (SchedulerLinks.SubscriptionReport(list.getName(), from.format("%Y%m%d"), to.format("%Y%m%d"), addresses,
                                        chart, report) != tovel_success)
    return;
  const std::string reply_to = Brand::getEmailNameAt() + DetermineFromTovelAddress(list.getName(), "");
  SchedulerLinks.SendToListOwners(list.getName(), reply_to, list.getName() + " subscription report", report);
}

}  // namespace

// Words may stand in any order within an entry. The output values are written even when the answer
// is false; period is then 0.
bool tovel_Scheduler::IsEventToday(const std::string& entry, const os_date& today, uint32_t& period,
                                   bool& addresses, bool& chart) {
  const std::string words = ToLowerCase(entry);
  period = 0;
  addresses = contains(words, "email");
  chart = !contains(words, "nochart");
  bool due = false;
  // In this order, so the last test that falls due gives the period.
  if (contains(words, "daily")) {
    due = true;
    period = 1;
  }
  if (contains(words, "monthly") && today.day() == 1) {
    due = true;
    period = static_cast<uint32_t>(CalculateDaysInMonthToSameDay(today));
  }
  const uint32_t weekday = SchedulerWeekday(today);
  // An entry "daily monday" has period 1 on the other days, but on a Monday this loop replaces it
  // with 7.
  for (uint32_t number = 1; number <= kDaysInWeek; ++number) {
    if (number != weekday || !contains(words, kWeekdayWords[number - 1])) continue;
    due = true;
    period = kDaysInWeek;
  }
  return due;
}

void* tovel_Scheduler::SendSubscriptionNotification(void*) {
  LowerToTaskLevel();
  // Read once before the loop, so every list is judged by the same date even when the run passes
  // midnight.
  const os_date today = SchedulerToday();
  tovel_Lists lists;
  tovel_StringList names;
  lists.getAllLists(names);
  for (const std::string& name : names) {
    TOVEL_TRACE("SendSubscriptionNotification: " + name);
    tovel_Lists list;
    if (list.setName(name) != tovel_success || list.retrieveFromName() != tovel_success) {
      tovel_assertion_failed("aList.retrieveFromName() == tovel_success", __FILE__, __LINE__);
      // A failed load does not drop the list from the run: the object is cleared, named again, and
      // its schedule is still read below.
      list.clear();
      list.setName(name);
    }
    deqString entries;
    // Each entry stands alone: with "monday email,monthly nochart", a Monday the 1st brings two
    // reports, the first with addresses, the second without a chart.
    Split(',', false, ToLowerCase(list.getSubNotDays()), entries);
    for (const std::string& entry : entries) send_report_for(list, entry, today);
  }
  return nullptr;
}
