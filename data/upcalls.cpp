/*
 * Holds the DataUpcalls table and the functions that call through it, so that data code can use
 * the subsystems above without depending on them. The pointers must be installed before the first
 * call. Each call reads its entry afresh, so a pointer replaced later takes effect from the next
 * call.
 */
#include "data/upcalls.h"

tovel_DataUpcalls DataUpcalls;

tovel_result SmtpRefreshMailRewrites() { return TOVEL_UPCALL(DataUpcalls, RefreshMailRewrites)(); }
tovel_result SmtpRefreshToRewrites() { return TOVEL_UPCALL(DataUpcalls, RefreshToRewrites)(); }
tovel_result SmtpRefreshToForwards() { return TOVEL_UPCALL(DataUpcalls, RefreshToForwards)(); }
tovel_result SmtpRefreshBannedFromAddresses() { return TOVEL_UPCALL(DataUpcalls, RefreshBannedFromAddresses)(); }
tovel_result SmtpRefreshRcvDomains() { return TOVEL_UPCALL(DataUpcalls, RefreshRcvDomains)(); }
tovel_result SmtpRefreshForwardRule() { return TOVEL_UPCALL(DataUpcalls, RefreshForwardRule)(); }

tovel_result DoRescheduleNow() { return TOVEL_UPCALL(DataUpcalls, RescheduleNow)(); }

bool IsSpecialAddress(SpecialAddress kind, const std::string& address, std::string& list) {
  return TOVEL_UPCALL(DataUpcalls, IsSpecialAddress)(kind, address, list);
}
