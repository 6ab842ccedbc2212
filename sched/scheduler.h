// The scheduled-tasks thread: a table of timed events over today and the
// next 28 days, looked at every 2 seconds; each event due starts its task on a
// thread of its own named after the task (types 0 and 8 run on the scheduler
// thread itself). Between events it starts the full-text indexer when new
// postings wait, and rebuilds its table after a configuration change. The
// key of an event is its local date and time of day with seconds 0 and the
// type number as microseconds, so one minute's events run in type order.
// A task thread that cannot start is reported and the next event runs: the
// scheduler never stops for it. One thread owns the table; the task entry
// points are static and take one unused pointer argument.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "db/backend.h"
#include "foundation/dates.h"
#include "foundation/result.h"
#include "foundation/threads.h"
#include "sched/clock.h"

// Set by DoRescheduleNow; the scheduler clears it before it rebuilds, so a
// change made during a rebuild brings one more.
extern std::atomic<unsigned char> RescheduleNow;
extern std::atomic<unsigned char> scheduler_running;

class tovel_Scheduler {
 public:
  enum tovel_ScheduledEventTypes : uint32_t {
    UpdateLazyTimeEvent = 0,
    ModerateAutomaticEvent = 1,
    DigestsEvent = 2,
    ExpireMembersEvent = 3,
    PurgeDnsCacheEvent = 4,
    PurgeNbDnsCacheEvent = 5,
    DeleteInAndOutMailEvent = 7,
    RescheduleEvent = 8,
    ThroughputEvent = 9,
    ThroughputGlobalEvent = 10,
    RetryOutmailEvent = 11,
    PurgeArchivesEvent = 12,
    PurgeOldMembersEvent = 13,
    SendGlobalEvent = 14,
    ClearDailyCacheEvent = 15,
    SubscriptionReportsEvent = 17,
    ClearOldThreadsEvent = 18,
    HoldMembersEvent = 19,
    DatabaseLockTimeEvent = 20,
  };
  using event_table = std::map<sched_time, uint32_t>;

  tovel_Scheduler();
  ~tovel_Scheduler() = default;
  tovel_Scheduler(const tovel_Scheduler&) = delete;
  tovel_Scheduler& operator=(const tovel_Scheduler&) = delete;

  // The thread "Scheduled tasks manager": DoScheduledTasks, then the console
  // line "The scheduler has finished.".
  static void* ScheduledTasks(void* ignored);
  static tovel_result DoScheduledTasks();

  // Runs until the process exit flag is set, then waits for a running indexer.
  tovel_result go();
  // One pass of the loop: an idle pass (indexer, reschedule, 2 s sleep) when
  // the next event lies ahead, else the dispatch of that event.
  void pass();
  tovel_result FillSchedule();
  static bool UpdateLazyTime();
  static std::string getStats();

  const event_table& tasks() const { return Tasks; }
  const sched_time& next_event_time() const { return nextEventTime; }

  // The thread name and task of a type; false for a type without a task.
  static bool TaskOfType(uint32_t type, const char*& name, tovel_thread_job& task);
  // How a task thread is started; true when it runs. Tests record here.
  static bool (*StartTaskThread)(tovel_thread_job task, const char* name);
  // The idle pass's sleep; tests advance their clock here.
  static void (*IdleSleep)(uint32_t seconds);

  // Tasks (Parts of the scheduler's work: digests, maintenance, reports,
  // housekeeping, catalogue).
  static void* RunModerateAutomatic(void*);
  static void* RunDigests(void*);
  static void* RunExpireMembers(void*);
  static void* RunPurgeDnsCache(void*);
  static void* RunPurgeNbDnsCache(void*);
  static void* RunDeleteInAndOutMail(void*);
  static void* RunThroughput(void*);
  static void* RunThroughputForTovelGlobal(void*);
  static void* RunRetryOutmail(void*);
  static void* purgeListArchivesForAllLists(void*);
  static void* RunPurgeOldMembers(void*);
  static void* NotifyHeldMembers(void*);
  static void* RunSendGlobal(void*);
  static void* ClearDailyCache(void*);
  static void* SendSubscriptionNotification(void*);
  static void* ClearOutOldThreads(void*);
  static void* RunHoldMembers(void*);
  static void* LogTimeToGetDatabaseLock(void*);

  // Digests and indexes of one list. The postings they hold (digested) are
  // marked once every row of them is queued: those of a digest that could
  // not be stored go into the next one. SendDigestIndexForOneList answers
  // failure when a row could not be queued.
  static tovel_result DoOneDigestIndex(const std::string& list);
  static tovel_result BuildDigestIndexTextForOneList(const std::string& list, const std::string& separator,
                                                     tovel_StringList& message_ids, std::string& index_entries,
                                                     std::string& contents, std::string& digest_text,
                                                     std::string& mime_parts, tovel_StringList& digested);
  static tovel_result SendDigestIndexForOneList(const std::string& list, const std::string& separator,
                                                const tovel_StringList& message_ids,
                                                const std::string& index_entries, const std::string& contents,
                                                const std::string& digest_text, const std::string& mime_parts);
  // The 70-character MIME boundary; tests make it fixed.
  static std::string (*MakeSeparator)();

  // Whether a report schedule entry falls on the date; period in days, with
  // addresses, with chart.
  static bool IsEventToday(const std::string& entry, const os_date& today, uint32_t& period, bool& addresses,
                           bool& chart);
  // The body of the weekly catalogue mail.
  static std::string BuildCatalogueBody();

 private:
  void dispatch(uint32_t type);
  void shutdown_wait();

  event_table Tasks;
  event_table::iterator iterate;
  sched_time nextEventTime;
};

// Weekday of a date from its Julian day number, 1 for Sunday.
uint32_t SchedulerWeekday(const os_date& date);
// Lowers the calling task thread to the tasks' level 3.
void LowerToTaskLevel();
