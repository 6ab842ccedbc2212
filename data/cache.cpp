// The server cache as a whole: its filling, the configuration map, the
// descriptor check and the statistics report.
#include "data/cache.h"

#include <cstdint>

#include "data/config.h"
#include "data/members.h"
#include "data/upcalls.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/mailfilters.h"
#include "foundation/platform.h"
#include "foundation/semaphores.h"
#include "foundation/upcalls.h"
#include "foundation/vocab.h"

tovel_Cache* Cache = nullptr;

namespace {

// Descriptors kept free for everything other than simultaneous sends.
constexpr int64_t kOtherDescriptors = 200;

// Shorthand for the lock that guards ConfigMap. refreshConfig, ConfigValue and CheckDescLimit take
// it here, while getStats names the same lock through its member pointer.
os_critical_section& config_lock() { return bank_lock(&tovel_Semaphores::ConfigCacheLock); }

// The macro below passes the place of the call, so a failed step is reported with the line in Init
// or refreshListDependencies that ran it and not with a line in here.
void expect_success(tovel_result retval, const char* file, int line) {
  if (retval != tovel_success) tovel_assertion_failed("retval == tovel_success", file, line);
}
#define EXPECT_SUCCESS(retval) expect_success((retval), __FILE__, __LINE__)

// Takes no lock itself: the caller must hold the one that guards the container, since both the
// size in memory and the item count are read from it.
template <typename Container>
std::string stats_line(const char* name, const Container& container) {
  return std::string(name) + FriendlyKDisplay(RealSize(container)) + " in " +
         ULong2String(static_cast<uint32_t>(container.size())) + " items \n";
}

// One line of the report, read under the part's own lock.
template <typename Container>
std::string locked_stats_line(const char* name, const Container& container,
                              os_critical_section tovel_Semaphores::*lock) {
  // The container comes in by reference and is first read after this guard is taken. The guard
  // lives until the finished line is returned, so both figures describe the same state.
  semaphore_lock guard(bank_lock(lock));
  return stats_line(name, container);
}

}  // namespace

// The order matters. The steps after refreshConfig that read settings through ConfigValue would
// get their defaults, or the values of the previous load, if they ran before it: at start-up
// refreshMaxMessageSize would then see "10485760" whatever is stored.
tovel_result tovel_Cache::Init() {
  EXPECT_SUCCESS(refreshListDependencies());
  EXPECT_SUCCESS(refreshConfig());
  EXPECT_SUCCESS(SmtpRefreshMailRewrites());
  EXPECT_SUCCESS(SmtpRefreshToRewrites());
  EXPECT_SUCCESS(refreshCommandWords());
  EXPECT_SUCCESS(SmtpRefreshForwardRule());
  EXPECT_SUCCESS(SmtpRefreshToForwards());
  EXPECT_SUCCESS(SmtpRefreshBannedFromAddresses());
  EXPECT_SUCCESS(SmtpRefreshRcvDomains());
  EXPECT_SUCCESS(refreshMaxMessageSize());
  EXPECT_SUCCESS(refreshSmtpClientLimit());
  // The first build of the command addresses (in the list dependencies above)
  // ran before the configuration was loaded; this one sees NoAddress.
  EXPECT_SUCCESS(refreshCommandAddresses());
  // The results of the refreshes from here on are dropped without loss, because these functions
  // return success on every path.
  refreshRetryTiming();
  setDefaultDomainName(ConfigValue(str.config.DefaultDomain, ""));
  RefreshLoopBreak();
  RefreshLoopExceptions();
  CheckDescLimit();
  return tovel_success;
}

// The lookup map comes first because refreshCommandAddresses walks it to build the list addresses.
// Its failure is only traced: the map is then empty, and the other parts are still rebuilt.
tovel_result tovel_Cache::refreshListDependencies() {
  if (refreshListSiteLookup() != tovel_success)
    TOVEL_TRACE("refreshListSiteLookup() did not succeed, probably because there are no sites or no lists");
  EXPECT_SUCCESS(refreshCommandAddresses());
  EXPECT_SUCCESS(RefreshListTransact());
  EXPECT_SUCCESS(RefreshMaxUsersPerList());
  return tovel_success;
}

tovel_result tovel_Cache::refreshConfig() {
  {
    // ConfigValue, called several times in this block, takes the same lock again on this thread,
    // so the lock has to allow re-entry by its holder.
    semaphore_lock guard(config_lock());
    TOVEL_TRACE("Refreshing config state cache");
    tovel_Config aConfig;
    // A failed read does not stop the refresh. The settings below are then taken from whatever
    // ConfigMap holds, with the fallback for a key it lacks.
    if (aConfig.retrieveAllKeyValue(ConfigMap) != tovel_success) TOVEL_TRACE("config refresh tovel_failure");
    // Without a Global object only these three limits are skipped; the switches below are static
    // and are set in either case.
    if (Global != nullptr) {
      Global->setMaxConnectionsPerIpAddress(String2ULong(ConfigValue(str.config.MaxConnectionsPerIpAddress, "10")));
      Global->setMaxSimultaneousDnsQueries(String2ULong(ConfigValue(str.config.MaxSimultaneousDnsQueries, "30")));
      Global->setProcessInMailInMemory(String2Bool(ConfigValue(str.config.DoInMailInMemory, "F")));
    }
    tovel_Regex::SetDisableRegexBadFrom(String2Bool(ConfigValue(str.config.DisableRegexBadFrom, "F")));
    tovel_Regex::SetDisableRegexBadSubject(String2Bool(ConfigValue(str.config.DisableRegexBadSubject, "F")));
    tovel_Regex::SetDisableRegexBadFirstLines(String2Bool(ConfigValue(str.config.DisableRegexBadFirstLines, "F")));
    // The stored key is the negative of the flag: without a row the fallback "F" turns the member
    // id cache on.
    tovel_Members::UseMemberIdCache.store(!String2Bool(ConfigValue(str.config.NoMemberIdCache, "F")));
  }
  // The host set takes its own lock and reads WCPHosts back through
  // ConfigValue; rebuilding it outside ConfigCacheLock keeps a reload and a
  // WCPHosts update on another session from waiting on each other.
  tovel_result retval = TOVEL_UPCALL(DataUpcalls, SetAllowedWcpHosts)();
  tovel_assert(retval == tovel_success);
  return tovel_success;
}

std::string tovel_Cache::ConfigValue(const std::string& key, const std::string& fallback) {
  // The text is copied while the lock is held, so the caller's copy stays intact when a reload
  // changes the map.
  semaphore_lock guard(config_lock());
  auto entry = ConfigMap.find(key);
  return entry == ConfigMap.end() ? fallback : entry->second;
}

void tovel_Cache::CheckDescLimit() {
  const uint32_t available = MaxConnectionsOSAllows();
  if (Global == nullptr) return;
  Global->setMaxMailThreads();
  const uint32_t sends = Global->max_smtp_threads.load();
  // Both sides are widened because the sum could wrap in 32 bits. With 1024 descriptors and 100
  // sends the test passes (1024 >= 300); with 256 it fails, and the value becomes 256 - 200 = 56.
  if (static_cast<int64_t>(available) >= static_cast<int64_t>(sends) + kOtherDescriptors) return;
  int64_t lowered = static_cast<int64_t>(available) - kOtherDescriptors;
  // With fewer than 201 descriptors the difference is zero or negative: 150 gives -50, which
  // becomes 1.
  if (lowered < 1) lowered = 1;
  const std::string text = ULong2String(static_cast<uint32_t>(lowered));
  // The message is built before the map is changed, so it quotes the value that was asked for.
  DisplayMessage("Warning, you have requested too large a value for Simultaneous Sends (" +
                 ConfigValue(str.config.Mailspeed, "") + "),\nresetting to " + text + ".");
  {
    // Only the cache changes: the next reload restores the stored value and checks again.
    semaphore_lock guard(config_lock());
    ConfigMap[str.config.Mailspeed] = text;
  }
  DisplayMessage("\nYou need to increase the number of open file descriptors to fix this problem.\n");
}

// Locks are taken and released line by line, so the report is not one snapshot of the whole cache,
// and no two of these locks are held together here.
std::string tovel_Cache::getStats() {
  using S = tovel_Semaphores;
  std::string report = "Tovel Cache stats:\n";
  report += locked_stats_line("* List-Site-Lookup cache: ", ListSiteLookupMap, &S::ListSiteLookupLock);
  report += locked_stats_line("* Config cache: ", ConfigMap, &S::ConfigCacheLock);
  report += locked_stats_line("* List Transact cache: ", ListTransactMap, &S::ListTransactLock);
  report += locked_stats_line("* InMail Received cache: ", InMailReceived, &S::InMailReceivedLock);
  report += locked_stats_line("* Error Mail Received Today cache: ", ErrorMailReceivedToday,
                              &S::InMailReceivedLock);
  report += locked_stats_line("* Loop Exceptions cache: ", LoopExceptions, &S::LoopExceptionsLock);
  report += locked_stats_line("* Tovel Command Addresses cache: ", CommandAddresses, &S::CommandAddressesLock);
  report += locked_stats_line("* Command Words cache: ", CommandWords, &S::CommandWordsLock);
  report += locked_stats_line("* Retry Timings cache: ", RetryTimings, &S::RetryTimingLock);
  return report;
}
