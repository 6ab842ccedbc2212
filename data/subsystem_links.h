// What the server cache, the configuration reload and the data rows ask of
// the subsystems above them, each behind one function: the SMTP receiver's
// rule reloads, the relay hosts, the send-job limit, the scheduler's
// rebuild, the auto-responders, the special addresses of incoming mail and
// the moves that approvals and archive limits make. Some are pointers so
// that tests put fakes in.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/maphelpers.h"
#include "foundation/result.h"

using smtp_refresh = tovel_result (*)();

// The SMTP receiver's tables, each reloaded from its key: Rewrite, ToRewrite,
// ToForward, BannedFrom, RcvDomains and Forward.
tovel_result SmtpRefreshMailRewrites();
tovel_result SmtpRefreshToRewrites();
tovel_result SmtpRefreshToForwards();
tovel_result SmtpRefreshBannedFromAddresses();
tovel_result SmtpRefreshRcvDomains();
tovel_result SmtpRefreshForwardRule();

// Rebuilds the relay-host list from Relay; true when there is a relay host.
bool RelayHostsReload();
// Asks the scheduler to rebuild its table of events at its next check.
tovel_result DoRescheduleNow();

// The auto-responders' RespondID -> EmailAddr, every row (the auto-responder
// table, tovel_Respond::fetchAllRespond); failure without responders.
tovel_result RespondFetchAllAddresses(mapStringString& ids_and_addresses);

// The special addresses of incoming mail that are not in the command-address
// map, tested in this order: the unsubscribe address (leave-<list>-<id><check>),
// the purge address (purge-<list>-<id><check>), the confirmation address
// (<name>-confirm-<id><check>). True when the lowered address is one; `list`
// is the list it names ("confirm" for a confirmation), whether or not its
// check is right (incoming/personal_addresses.h).
enum class SpecialAddress { Unsubscribe, Purge, Confirm };
bool IsSpecialAddress(SpecialAddress kind, const std::string& address, std::string& list);

// Queues an approved held posting as a new inmail row: the held row's columns
// (`held`, as its getAll gives them), Priority "1", Status "new", ModerApp
// "T", the Date header of HdrAll renewed when `renew_date`, and `entry`
// appended to its Transact; success only once the row is stored. Tests put a
// fake here.
extern tovel_result (*QueueApprovedPosting)(const mapStringString& held, bool renew_date, const std::string& entry);

// The message archive's marking of a list's postings for erasing: those
// created before the cut-off date ("CCYYMMDD"), and all but the newest
// `count` (tovel_Messages::EraseForListAfterDate and EraseForListAfterCount).
// Tests put a fake here.
struct tovel_ArchiveEraser {
  tovel_result (*ForListAfterDate)(const std::string& list, const std::string& cutoff);
  tovel_result (*ForListAfterCount)(const std::string& list, uint32_t count);
};
extern tovel_ArchiveEraser ArchiveEraser;

// Lowers the NumAppNeed of the member with that MemberID by one when it is
// above 0 (a member not found, or at 0, stays as it is). Tests put a fake
// here.
extern tovel_result (*LowerMemberApprovalsNeeded)(const std::string& member_id);

// The services above the data rows that the functions above and the
// configuration reload call, each behind one pointer that app/ installs at
// start (InstallUpcalls, app/upcalls.cpp). A pointer still null when it is
// called stops the program and names it.
struct tovel_DataUpcalls {
  smtp_refresh RefreshMailRewrites = nullptr;
  smtp_refresh RefreshToRewrites = nullptr;
  smtp_refresh RefreshToForwards = nullptr;
  smtp_refresh RefreshBannedFromAddresses = nullptr;
  smtp_refresh RefreshRcvDomains = nullptr;
  smtp_refresh RefreshForwardRule = nullptr;
  bool (*IsSpecialAddress)(SpecialAddress kind, const std::string& address, std::string& list) = nullptr;
  // Asks the scheduler to rebuild its table of events at its next check.
  tovel_result (*RescheduleNow)() = nullptr;
  // The number of simultaneous send jobs from MaxJobs.
  tovel_result (*LoadMaxJobsSetting)() = nullptr;
  // The resolver's name servers and caches from the configuration.
  tovel_result (*DnsInit)() = nullptr;
  // The hosts allowed to open a script session, from the configuration.
  tovel_result (*SetAllowedWcpHosts)() = nullptr;
};
extern tovel_DataUpcalls DataUpcalls;
