// Calls of the data rows that tests replace with fakes, each behind one
// pointer that holds the real function from the start: queueing an approved
// posting, the archive's erasing of a list's postings and the lowering of a
// member's approvals still needed.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/maphelpers.h"
#include "foundation/result.h"

// Queues an approved held posting as a new inmail row: the held row's columns
// (`held`, as its getAll gives them), Priority "1", Status "new", ModerApp
// "T", the Date header of HdrAll renewed when `renew_date`, and `entry`
// appended to its Transact; success only once the row is stored.
extern tovel_result (*QueueApprovedPosting)(const mapStringString& held, bool renew_date, const std::string& entry);

// The message archive's marking of a list's postings for erasing: those
// created before the cut-off date ("CCYYMMDD"), and all but the newest
// `count` (tovel_Messages::EraseForListAfterDate and EraseForListAfterCount).
struct tovel_ArchiveEraser {
  tovel_result (*ForListAfterDate)(const std::string& list, const std::string& cutoff);
  tovel_result (*ForListAfterCount)(const std::string& list, uint32_t count);
};
extern tovel_ArchiveEraser ArchiveEraser;

// Lowers the NumAppNeed of the member with that MemberID by one when it is
// above 0 (a member not found, or at 0, stays as it is).
extern tovel_result (*LowerMemberApprovalsNeeded)(const std::string& member_id);
