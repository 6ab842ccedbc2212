/*
 * Keeps a time-ordered table of events and works through it on one thread until the process is
 * told to exit. ScheduledTasks calls DoScheduledTasks, which creates the scheduler and enters go;
 * go builds the table with FillSchedule and then repeats pass. Each pass either idles or handles
 * the single event at nextEventTime, which is the real position in the table, and then moves it to
 * the following key. Other threads ask for a rebuild through the atomic RescheduleNow, so the
 * table itself needs no lock.
 */
#include "sched/scheduler.h"

#include <exception>

#include "foundation/run_switches.h"
#include "data/cache.h"
#include "data/messages.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"

std::atomic<unsigned char> RescheduleNow{0};
std::atomic<unsigned char> scheduler_running{0};

namespace {

// Any 29 days in a row hold at least four Sundays, so the Sunday rebuild comes well before the
// table runs out.
constexpr uint32_t kDaysInTable = 29;
constexpr uint32_t kIdleSeconds = 2;
constexpr uint32_t kMinutesPerDay = 1440;
// A LogTime that converts to 0 would never leave the type 9 loop; it counts as
// the default.
constexpr uint32_t kDefaultLogTime = 60;

struct task_row {
  uint32_t type;
  const char* name;
  tovel_thread_job task;
};

using S = tovel_Scheduler;
constexpr task_row kTaskRows[] = {
    {S::ModerateAutomaticEvent, "Check for moderated messages to auto-approve", S::RunModerateAutomatic},
    {S::DigestsEvent, "Send digests", S::RunDigests},
    {S::ExpireMembersEvent, "Check for expired members", S::RunExpireMembers},
    {S::PurgeDnsCacheEvent, "Purge the DNS cache", S::RunPurgeDnsCache},
    {S::PurgeNbDnsCacheEvent, "Purge the non-blocking DNS cache", S::RunPurgeNbDnsCache},
    {S::DeleteInAndOutMailEvent, "Delete old incoming and outgoing mail", S::RunDeleteInAndOutMail},
    {S::ThroughputEvent, "Log throughput", S::RunThroughput},
    {S::ThroughputGlobalEvent, "Log throughput global", S::RunThroughputForTovelGlobal},
    {S::RetryOutmailEvent, "Check outgoing mail queue for retry jobs", S::RunRetryOutmail},
    {S::PurgeArchivesEvent, "Purge old archived messages", S::purgeListArchivesForAllLists},
    {S::PurgeOldMembersEvent, "Purge old members", S::RunPurgeOldMembers},
    {S::SendGlobalEvent, "Run send global", S::RunSendGlobal},
    {S::ClearDailyCacheEvent, "Clear the daily cache", S::ClearDailyCache},
    {S::SubscriptionReportsEvent, "Send subscription reports", S::SendSubscriptionNotification},
    {S::ClearOldThreadsEvent, "Clear out unused threads", S::ClearOutOldThreads},
    {S::HoldMembersEvent, "Check for members to hold", S::RunHoldMembers},
    {S::DatabaseLockTimeEvent, "Log the time required to get a database lock", S::LogTimeToGetDatabaseLock},
};

// The result tells only that the thread started; nothing here waits for the task or learns how it
// ended.
bool start_detached(tovel_thread_job task, const char* name) {
  tovel_Thread thread(task, nullptr, name);
  return thread.started() == tovel_success;
}

bool exit_requested() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

// Minute 51 with type 17 becomes 51 minutes and 17 microseconds after midnight. The cast keeps the
// product in 64 bits: the last minute of a day is about 86 billion microseconds.
sched_time key_of(const os_date& day, uint32_t minute_of_day, uint32_t type) {
  return {day, static_cast<int64_t>(minute_of_day) * kMicrosPerMinute + type};
}

uint32_t log_time_minutes() {
  const std::string text = Cache != nullptr ? Cache->ConfigValue("LogTime", "60") : "60";
  const uint32_t minutes = String2ULong(text);
  if (minutes > 0) return minutes;
  tovel_assertion_failed("LogTime > 0", __FILE__, __LINE__);
  return kDefaultLogTime;
}

}  // namespace

bool (*tovel_Scheduler::StartTaskThread)(tovel_thread_job, const char*) = start_detached;
void (*tovel_Scheduler::IdleSleep)(uint32_t) = thread_sleep;

uint32_t SchedulerWeekday(const os_date& date) {
  // Day 0 of os_date is 1 January 1970, Julian day 2440588.
  const int64_t julian = static_cast<int64_t>(date.day_number()) + 2440588;
  // Day 0 gives 2440589 % 7 = 4, and so 5, a Thursday. The added 7 and second remainder matter for
  // dates far enough back to make the sum negative, since % keeps the sign in C++.
  return static_cast<uint32_t>(((julian + 1) % 7 + 7) % 7) + 1;
}

void LowerToTaskLevel() { set_thread_priority(3); }

tovel_Scheduler::tovel_Scheduler() : iterate(Tasks.end()) {}

// When no row matches, name and task keep the values the caller gave them.
bool tovel_Scheduler::TaskOfType(uint32_t type, const char*& name, tovel_thread_job& task) {
  for (const task_row& row : kTaskRows) {
    if (row.type != type) continue;
    name = row.name;
    task = row.task;
    return true;
  }
  return false;
}

// DoScheduledTasks catches its own exceptions, so these handlers see only what is thrown while it
// reports one. The closing message is shown in either case.
void* tovel_Scheduler::ScheduledTasks(void*) {
  try {
    DoScheduledTasks();
  } catch (const std::exception& error) {
    tovel_report_os_exception("tovel_Scheduler::ScheduledTasks", error.what());
  } catch (...) {
    tovel_report_unknown_exception("tovel_Scheduler::ScheduledTasks", __FILE__, __LINE__);
  }
  DisplayMessage("The scheduler has finished.");
  return nullptr;
}

tovel_result tovel_Scheduler::DoScheduledTasks() {
  try {
    if (scheduler_running.load() != 0) tovel_assertion_failed("scheduler_running == tovel_no", __FILE__, __LINE__);
    scheduler_running.store(1);
    // Only an existing switch set to 0 keeps the scheduler from running; without a RunSwitches
    // object it runs.
    if (RunSwitches != nullptr && RunSwitches->runScheduler == 0) return tovel_success;
    set_thread_priority(1);
    thread_sleep(kIdleSeconds);
    tovel_Scheduler scheduler;
    scheduler.go();
  } catch (const std::exception& error) {
    tovel_report_os_exception("tovel_Scheduler::DoScheduledTasks", error.what());
  } catch (...) {
    tovel_report_unknown_exception("tovel_Scheduler::DoScheduledTasks", __FILE__, __LINE__);
  }
  return tovel_success;
}

// Clearing the table invalidates iterate, so a caller must not go on with an iterator from before
// this call. The end of the method sets iterate and nextEventTime anew.
tovel_result tovel_Scheduler::FillSchedule() {
  TOVEL_TRACE("Scheduler: scheduling next period of scheduled jobs");
  Tasks.clear();
  const os_date today = SchedulerToday();
  const uint32_t log_time = log_time_minutes();
  for (uint32_t offset = 0; offset < kDaysInTable; ++offset) {
    os_date day = today;
    day.add_days(static_cast<int32_t>(offset));
    // The type is part of the key, so different events can share a minute, while placing the same
    // event twice leaves one entry.
    auto place = [&](uint32_t hour, uint32_t minute, uint32_t type) { Tasks[key_of(day, hour * 60 + minute, type)] = type; };
    // Counting starts again at midnight each day: a LogTime of 50 places its last event at minute
    // 1400, 23:20, and the next at 00:00. A LogTime of 1440 or more leaves one event a day.
    for (uint32_t minute = 0; minute < kMinutesPerDay; minute += log_time)
      Tasks[key_of(day, minute, ThroughputEvent)] = ThroughputEvent;
    place(0, 10, ClearDailyCacheEvent);
    place(0, 0, DigestsEvent);
    place(0, 30, PurgeArchivesEvent);
    place(0, 40, ExpireMembersEvent);
    place(0, 50, PurgeOldMembersEvent);
    place(0, 51, SubscriptionReportsEvent);
    place(4, 1, DeleteInAndOutMailEvent);
    for (uint32_t hour = 0; hour < 24; ++hour) {
      place(hour, 0, ThroughputGlobalEvent);
      for (uint32_t minute = 0; minute < 60; minute += 10) {
        place(hour, minute, ModerateAutomaticEvent);
        place(hour, minute, UpdateLazyTimeEvent);
        place(hour, minute, DatabaseLockTimeEvent);
      }
      place(hour, 0, PurgeNbDnsCacheEvent);
    }
    place(0, 1, PurgeDnsCacheEvent);
    // The rebuild on Sunday at 23:00 moves the 29 days forward, so the table is renewed weekly
    // without any outside request.
    if (SchedulerWeekday(day) == 1) {
      place(2, 2, SendGlobalEvent);
      place(23, 0, RescheduleEvent);
    }
  }
  // Events earlier today are in the table but are passed over: a start at 09:05 with LogTime 60
  // goes on with type 0 at 09:10.
  iterate = Tasks.lower_bound(SchedulerNow());
  if (iterate == Tasks.end()) {
    tovel_assertion_failed("iterate != Tasks.end()", __FILE__, __LINE__);
    // With nothing ahead the loop waits for the next rebuild.
    os_date beyond = SchedulerToday();
    // This time is the first day past the table and has no entry, so when it comes pass finds
    // nothing and rebuilds.
    nextEventTime = {beyond.add_days(static_cast<int32_t>(kDaysInTable)), 0};
    return tovel_success;
  }
  nextEventTime = iterate->first;
  return tovel_success;
}

bool tovel_Scheduler::UpdateLazyTime() {
  refresh_lazy_time_now();
  return true;
}

std::string tovel_Scheduler::getStats() {
  // Nothing measures lock times, so there is never anything to show.
  semaphore_lock guard(Semaphores->SchedulerStatsLock);
  return "No lock statistics";
}

// An unknown type is reported and then returns normally, so pass can move on to the next event.
void tovel_Scheduler::dispatch(uint32_t type) {
  const char* name = nullptr;
  tovel_thread_job task = nullptr;
  if (!TaskOfType(type, name, task)) {
    TOVEL_TRACE("Scheduler: unknown scheduled task type: '" + ULong2String(type) + "'");
    tovel_notice();
    return;
  }
  if (!StartTaskThread(task, name)) {
    // The event is lost, the schedule is not: the next one runs at its time.
    TOVEL_NOTIFY(std::string("The scheduler could not start the task thread \"") + name + "\"");
  }
}

void tovel_Scheduler::pass() {
  // Sleep happens only while the next event lies ahead. Events already due are handled one per
  // pass without a pause, so the seven types placed at 00:00 take seven passes, and a late
  // scheduler catches up the same way.
  if (SchedulerNow() < nextEventTime) {
    StartIndexerIfNeeded();
    // Reading and clearing in one atomic step matters: with a separate load and store, a request
    // arriving between them would be lost.
    if (RescheduleNow.exchange(0) != 0) FillSchedule();
    IdleSleep(kIdleSeconds);
    return;
  }
  // The event is looked up by its key because iterate may be invalid after a rebuild that threw
  // partway.
  iterate = Tasks.find(nextEventTime);
  if (iterate == Tasks.end()) {
    // Only a table without the key (after a failed build) gets here.
    FillSchedule();
    return;
  }
  const uint32_t type = iterate->second;
  if (type == RescheduleEvent) {
    // This rebuild also serves a request already waiting, so the flag is cleared first.
    // FillSchedule sets the next event itself, hence the return without advancing iterate.
    RescheduleNow.store(0);
    FillSchedule();
    return;
  }
  if (type == UpdateLazyTimeEvent) {
    UpdateLazyTime();
  } else {
    dispatch(type);
  }
  ++iterate;
  if (iterate == Tasks.end()) {
    tovel_assertion_failed("iterate != Tasks.end()", __FILE__, __LINE__);
    FillSchedule();
    return;
  }
  // Reached only when the event was handled without an exception; otherwise nextEventTime stays
  // and go tries the same event again after its pause.
  nextEventTime = iterate->first;
}

// Throughput is logged once at the start, ahead of its first place in the table. An exception from
// this first FillSchedule leaves go and ends the run, while one inside the loop is survived.
tovel_result tovel_Scheduler::go() {
  if (!StartTaskThread(RunThroughput, "Log throughput"))
    TOVEL_NOTIFY("The scheduler could not start the task thread \"Log throughput\"");
  FillSchedule();
  TOVEL_TRACE("Scheduler:  It is now: " + SchedulerNow().text() + "  Next event to be run at " +
              nextEventTime.text());
  bool failed = false;
  // The exit flag is tested between passes, so a stop may have to wait for an idle sleep to end.
  while (!exit_requested()) {
    try {
      pass();
    } catch (const std::exception& error) {
      failed = true;
      tovel_report_os_exception("tovel_Scheduler::go2", error.what());
    } catch (...) {
      failed = true;
      tovel_report_unknown_exception("tovel_Scheduler::go2", __FILE__, __LINE__);
    }
    // Reported and survived: the scheduler keeps its clock for the life of
    // the process. The pause keeps a failure that repeats from spinning.
    if (failed) IdleSleep(kIdleSeconds);
    failed = false;
  }
  shutdown_wait();
  return tovel_success;
}

// Clearing the table invalidates iterate, so it is set to the end again. The wait that follows has
// no time limit, asks once a second, and covers the indexer but not task threads still running.
void tovel_Scheduler::shutdown_wait() {
  Tasks.clear();
  iterate = Tasks.end();
  if (Global == nullptr || !Global->getIndexerIsRunning()) return;
  DisplayMessage("Waiting for text indexing to finish processing.");
  while (Global->getIndexerIsRunning()) thread_sleep(1);
  DisplayMessage("All pending text indexing is finished.");
}
