// The small tasks: cache purges, the throughput logs and wake-ups. Each does
// one call into the subsystem that owns the data.
#include "data/cache.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "sched/fakeable_calls.h"
#include "sched/scheduler.h"

void* tovel_Scheduler::RunPurgeDnsCache(void*) {
  LowerToTaskLevel();
  if (SchedulerLinks.PurgeDnsCache() != tovel_success)
    tovel_assertion_failed("DnsCache->PurgeDnsCache() == tovel_success", __FILE__, __LINE__);
  return nullptr;
}

void* tovel_Scheduler::RunPurgeNbDnsCache(void*) {
  LowerToTaskLevel();
  SchedulerLinks.ClearFailedDomains();
  return nullptr;
}

// The server runs on xBase storage only, where old queue rows are left to the
// database maintenance commands: nothing is deleted here.
void* tovel_Scheduler::RunDeleteInAndOutMail(void*) { return nullptr; }

void* tovel_Scheduler::RunThroughput(void*) {
  LowerToTaskLevel();
  const std::string most = Cache != nullptr ? Cache->ConfigValue("LogMax", "1000") : "1000";
  SchedulerLinks.LogThroughput(String2ULong(most));
  return nullptr;
}

void* tovel_Scheduler::RunThroughputForTovelGlobal(void*) {
  LowerToTaskLevel();
  SchedulerLinks.LogThroughputGlobal();
  return nullptr;
}

void* tovel_Scheduler::RunRetryOutmail(void*) {
  LowerToTaskLevel();
  TOVEL_TRACE("Scheduler: telling outmail thread to check for outgoing mail, for retry-set mail");
  if (Global != nullptr) Global->setIsThereOutgoingMail(true);
  return nullptr;
}

void* tovel_Scheduler::ClearDailyCache(void*) {
  LowerToTaskLevel();
  if (Cache == nullptr) return nullptr;
  Cache->ClearInMailReceived();
  Cache->ClearErrorMailReceivedToday();
  return nullptr;
}

// The thread layer keeps no finished threads, so there is nothing to clear.
void* tovel_Scheduler::ClearOutOldThreads(void*) {
  LowerToTaskLevel();
  return nullptr;
}

// Nothing measures lock times; the event stays so that the types stay complete.
void* tovel_Scheduler::LogTimeToGetDatabaseLock(void*) { return nullptr; }
