// What the server cache and the configuration reload ask of subsystems that
// are not built yet, each behind one function. A rule stand-in succeeds while
// its configuration key is empty (there is nothing to load) and otherwise
// shows "<what> is not available yet." on the console and fails, so stored
// rules never go unused in silence. The issue that builds a subsystem replaces
// the body of its function here with the call into that subsystem.
#pragma once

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
// The number of simultaneous send jobs from MaxJobs.
tovel_result LoadMaxJobsSetting();
// Asks the scheduler to rebuild its table of events at its next check.
tovel_result DoRescheduleNow();

// Every list's name -> its Transact setting (the lists table); the map is
// filled, not emptied. The lists table is not reachable yet: tovel_failure.
tovel_result ListsGetAllListnameTransact(mapStringString& transact);
