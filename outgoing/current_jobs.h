// The set of outmail MessageIDs that a running send job owns (the queue
// thread inserts an id when it starts a job and the job deletes it when it
// ends), and the one safe way for an administrator's status change to reach
// a running job: the membership test and the recording are one step under
// CurrentJobsLock (taken before OutmailStatusChangeLock), and deleting an id
// drops any change still recorded for it, so a change never outlives the job
// it was meant for. Safe to call from any thread.
#pragma once

#include <string>

#include "foundation/result.h"

void InsertIntoCurrentJobs(const std::string& message_id);
// Also drops a status change still recorded for the id.
void DeleteFromCurrentJobs(const std::string& message_id);
tovel_result CheckIfExistsInCurrentJobs(const std::string& message_id);
// When a job owns the id: records the status for it if the status is "retry"
// or "done" (others are ignored) and answers tovel_yes; otherwise records
// nothing and answers tovel_no.
tovel_result RecordStatusChangeIfSending(const std::string& message_id, const std::string& status);
// "" when no job runs; else the count and the ids in ascending text order.
std::string getMailqStats();
