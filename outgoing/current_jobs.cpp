/*
 * Tracks running jobs in one set of ids, with each access made under the lock that jobs_lock
 * returns. Membership decides whether a status change is passed on to Global, and erasing an id
 * also clears its change there.
 */
#include "outgoing/current_jobs.h"

#include <set>

#include "foundation/conversions.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "foundation/vocab.h"

namespace {

std::set<std::string> CurrentJobs;  // guarded: CurrentJobsLock

os_critical_section& jobs_lock() { return bank_lock(&tovel_Semaphores::CurrentJobsLock); }

}  // namespace

void InsertIntoCurrentJobs(const std::string& message_id) {
  semaphore_lock guard(jobs_lock());
  // A repeated id leaves one entry, so a single delete ends its membership.
  CurrentJobs.insert(message_id);
}

void DeleteFromCurrentJobs(const std::string& message_id) {
  semaphore_lock guard(jobs_lock());
  CurrentJobs.erase(message_id);
  // A change recorded after the job read its last one would stop a later job
  // of the same row.
  if (Global != nullptr) Global->removeOutMailStatusChange(message_id);
}

tovel_result CheckIfExistsInCurrentJobs(const std::string& message_id) {
  semaphore_lock guard(jobs_lock());
  return CurrentJobs.count(message_id) > 0 ? tovel_yes : tovel_no;
}

tovel_result RecordStatusChangeIfSending(const std::string& message_id, const std::string& status) {
  semaphore_lock guard(jobs_lock());
  // Tested here under the lock that also covers the recording, so a delete cannot come between the
  // two and leave a change behind.
  if (CurrentJobs.count(message_id) == 0) return tovel_no;
  if (status == str.status.retry || status == str.status.done) Global->addOutMailStatusChange(message_id, status);
  return tovel_yes;
}

std::string getMailqStats() {
  semaphore_lock guard(jobs_lock());
  if (CurrentJobs.empty()) return "";
  std::string ids;
  // The set sorts as text, so ids 7 and 12 come out as "12, 7".
  for (const std::string& id : CurrentJobs) ids += (ids.empty() ? "" : ", ") + id;
  return "There are " + ULong2String(static_cast<uint32_t>(CurrentJobs.size())) +
         " currently active jobs.\nTheir outmail ids are: " + ids + "\n";
}
