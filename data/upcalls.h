// What the server cache, the configuration reload and the data rows ask of
// the subsystems above them, each behind one pointer that app/ installs at
// start (InstallUpcalls, app/upcalls.cpp): the SMTP receiver's rule reloads,
// the special addresses of incoming mail, the scheduler's rebuild, the
// send-job limit and the script server's allowed hosts (the resolver lies
// below and is called directly). A pointer still null when it is called stops the program and names
// it. The entries are listed once (foundation/upcalls.h says how).
#pragma once

#include <string>

#include "foundation/result.h"
#include "foundation/upcalls.h"

using smtp_refresh = tovel_result (*)();

// The SMTP receiver's tables, each reloaded from its key: Rewrite, ToRewrite,
// ToForward, BannedFrom, RcvDomains and Forward.
tovel_result SmtpRefreshMailRewrites();
tovel_result SmtpRefreshToRewrites();
tovel_result SmtpRefreshToForwards();
tovel_result SmtpRefreshBannedFromAddresses();
tovel_result SmtpRefreshRcvDomains();
tovel_result SmtpRefreshForwardRule();

// Asks the scheduler to rebuild its table of events at its next check.
tovel_result DoRescheduleNow();

// The special addresses of incoming mail that are not in the command-address
// map, tested in this order: the unsubscribe address (leave-<list>-<id><check>),
// the purge address (purge-<list>-<id><check>), the confirmation address
// (<name>-confirm-<id><check>). True when the lowered address is one; `list`
// is the list it names ("confirm" for a confirmation), whether or not its
// check is right (incoming/personal_addresses.h).
enum class SpecialAddress { Unsubscribe, Purge, Confirm };
bool IsSpecialAddress(SpecialAddress kind, const std::string& address, std::string& list);

#define TOVEL_DATA_UPCALLS(X, arg)                                                            \
  X(arg, RefreshMailRewrites, tovel_result())                                                 \
  X(arg, RefreshToRewrites, tovel_result())                                                   \
  X(arg, RefreshToForwards, tovel_result())                                                   \
  X(arg, RefreshBannedFromAddresses, tovel_result())                                          \
  X(arg, RefreshRcvDomains, tovel_result())                                                   \
  X(arg, RefreshForwardRule, tovel_result())                                                  \
  X(arg, IsSpecialAddress, bool(SpecialAddress kind, const std::string& address, std::string& list)) \
  /* Asks the scheduler to rebuild its table of events at its next check. */                  \
  X(arg, RescheduleNow, tovel_result())                                                       \
  /* The number of simultaneous send jobs from MaxJobs. */                                    \
  X(arg, LoadMaxJobsSetting, tovel_result())                                                  \
  /* The hosts allowed to open a script session, from the configuration. */                   \
  X(arg, SetAllowedWcpHosts, tovel_result())

struct tovel_DataUpcalls {
  TOVEL_DATA_UPCALLS(TOVEL_UPCALL_MEMBER, _)
};
extern tovel_DataUpcalls DataUpcalls;
