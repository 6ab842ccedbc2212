// The list maintenance tasks: timed approval of held postings, member expiry,
// the archive purge, the periodic notice to held members and the hold of
// members who bounce too often.
#include "data/lists.h"
#include "data/members.h"
#include "data/moderate.h"
#include "db/table.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "sched/scheduler.h"

namespace {

// Whether the held-member notice of a list is due today: never sent, or at
// least `every` calendar days since the last one.
bool held_notice_due(const std::string& last_sent, uint32_t every, const os_date& today) {
  if (String2ULong(last_sent) == 0) return true;
  const os_date last = cbDate2osDate(last_sent);
  return today.days_since(last) >= static_cast<int32_t>(every);
}

void notify_held_members_of(const std::string& name, const os_date& today) {
  tovel_Lists list;
  if (list.setName(name) != tovel_success || list.retrieveFromName() != tovel_success)
    tovel_assertion_failed("aList.retrieveFromName() == tovel_success", __FILE__, __LINE__);
  const uint32_t every = String2ULong(list.getConfNotify());
  if (every == 0 || list.getCleanDoc().empty()) return;
  if (!held_notice_due(list.getConfDate(), every, today)) return;
  // Stored before sending, so a failed send never brings a second notice
  // today; a date not stored sends nothing, and the next run tries again.
  list.setConfDate(today.format("%Y%m%d"));
  if (list.updateDatabase() != tovel_success) return;
  os_date cutoff = today;
  cutoff.add_days(-String2Long(list.getCleanNotif()));
  tovel_Members members;
  members.setList(name);
  members.setDateHeld(cutoff.format("%Y%m%d"));
  // A notice the storage refused is the write-failure line's to tell.
  const uint64_t failures = tovel_Table::WriteFailuresOfThisThread();
  if (members.NotifyAllSinceDateHeld(list.getCleanDoc()) != tovel_success &&
      tovel_Table::WriteFailuresOfThisThread() == failures)
    tovel_assertion_failed("aMember.NotifyAllSinceDateHeld() == tovel_success", __FILE__, __LINE__);
}

}  // namespace

void* tovel_Scheduler::RunModerateAutomatic(void*) {
  LowerToTaskLevel();
  // Held for the whole run: a run that outlasts its 10 minutes makes the next
  // one wait instead of approving the same posting twice.
  semaphore_lock guard(Semaphores->ModerateAutomaticLock);
  tovel_Moderate finder;
  tovel_StringList ids;
  finder.findModeratedMessagesToApproveNow(ids);
  for (const std::string& id : ids) TOVEL_TRACE("Moderated message to approve now: " + id);
  for (const std::string& id : ids) {
    tovel_Moderate held;
    held.setMessageID(id);
    if (held.getMessageID().empty()) tovel_assertion_failed("aModerate.getMessageID().size() > 0", __FILE__, __LINE__);
    if (held.retrieveFromMessageID() != tovel_success) continue;
    // Not queued: still held, it is approved by the next run. A write that
    // failed is the write-failure line's to tell.
    const uint64_t failures = tovel_Table::WriteFailuresOfThisThread();
    if (held.approveMessage("automatic timed approval") != tovel_success &&
        tovel_Table::WriteFailuresOfThisThread() == failures)
      tovel_assertion_failed("aModerate.approveMessage() == tovel_success", __FILE__, __LINE__);
  }
  return nullptr;
}

void* tovel_Scheduler::RunExpireMembers(void*) {
  LowerToTaskLevel();
  TOVEL_TRACE("Scheduler: expiring members whose subscriptions have run out");
  tovel_Members members;
  members.setExpireDate(SchedulerToday().format("%Y%m%d"));
  tovel_StringList ids;
  members.findExpiringMembers(ids);
  if (ids.empty()) {
    TOVEL_TRACE("no members were expired.");
    return nullptr;
  }
  members.ExpireTheseMembers(ids);
  TOVEL_TRACE("The following members were expired: ");
  for (const std::string& id : ids) TOVEL_TRACE(id);
  return nullptr;
}

void* tovel_Scheduler::purgeListArchivesForAllLists(void*) {
  LowerToTaskLevel();
  TOVEL_TRACE("Scheduler: purging list archives of old messages");
  tovel_Lists lists;
  if (lists.purgeListArchivesForAllLists() != tovel_success)
    tovel_assertion_failed("aList.purgeListArchivesForAllLists() == tovel_success", __FILE__, __LINE__);
  return nullptr;
}

void* tovel_Scheduler::NotifyHeldMembers(void*) {
  const os_date today = SchedulerToday();
  tovel_Lists lists;
  tovel_StringList names;
  lists.getAllLists(names);
  for (const std::string& name : names) notify_held_members_of(name, today);
  return nullptr;
}

// On xBase storage old members are removed by the database maintenance
// commands' table copy; this task only sends the held-member notices.
void* tovel_Scheduler::RunPurgeOldMembers(void*) {
  LowerToTaskLevel();
  NotifyHeldMembers(nullptr);
  return nullptr;
}

void* tovel_Scheduler::RunHoldMembers(void*) {
  LowerToTaskLevel();
  TOVEL_TRACE("Scheduler: hold members with too many errors for too many days");
  tovel_StringMap held;
  tovel_Members members;
  members.findAndHoldMembers(held);
  TOVEL_TRACE("The following members were held: ");
  for (const auto& [id, address] : held) TOVEL_TRACE(id + " " + address);
  return nullptr;
}
