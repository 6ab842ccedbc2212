#include "app/upcalls.h"

#include <string>
#include <vector>

#include "app/init.h"
#include "data/brand.h"
#include "data/cache.h"
#include "data/storage_hooks.h"
#include "data/subsystem_links.h"
#include "db/pending_links.h"
#include "dns/dns_cache.h"
#include "dns/reverse_dns.h"
#include "foundation/debug.h"
#include "foundation/program_identity.h"
#include "foundation/upcalls.h"
#include "incoming/personal_addresses.h"
#include "net/smtp_server.h"
#include "outgoing/mail_queue.h"
#include "sched/scheduler.h"
#include "wcp/wcp_server.h"

namespace {

// Before start-up makes the server cache (or after shutdown ends it) every
// key has its default.
std::string config_value(const std::string& key, const std::string& fallback) {
  return Cache != nullptr ? Cache->ConfigValue(key, fallback) : fallback;
}

std::string reverse_lookup(uint32_t address) { return tovel_ReverseDns().CachedReverseLookup(address); }

void cached_reverse_name(uint32_t address, std::string& name) {
  if (DnsCache != nullptr) DnsCache->CheckReverseCache(address, name);
}

// Only the cache is asked: the caller holds the tracking lock and must not
// wait for a query.
tovel_result cached_exchangers(const std::string& domain, std::vector<uint32_t>& mx_hosts) {
  if (DnsCache == nullptr) return tovel_failure;
  return DnsCache->CheckMxCache(domain, mx_hosts, expired_results_dropped);
}

tovel_result reschedule_now() {
  RescheduleNow.store(1);
  return tovel_success;
}

bool is_special_address(SpecialAddress kind, const std::string& address, std::string& list) {
  std::string member_id;
  switch (kind) {
    case SpecialAddress::Unsubscribe: return IsUnsubMail(address, member_id, list);
    case SpecialAddress::Purge: return IsPurgeMail(address, member_id, list);
    case SpecialAddress::Confirm: return IsConfirmMail(address, member_id, list);
  }
  return false;
}

template <typename Function>
void require(Function function, const char* name) {
  if (function == nullptr) tovel_upcall_missing(name);
}
#define REQUIRE(table, member) require((table).member, #table "." #member)

void check_all_installed() {
  REQUIRE(FoundationUpcalls, SendAdminNotice);
  REQUIRE(FoundationUpcalls, ProductName);
  REQUIRE(FoundationUpcalls, ConfigValue);
  REQUIRE(FoundationUpcalls, ReverseLookup);
  REQUIRE(FoundationUpcalls, CachedReverseName);
  REQUIRE(FoundationUpcalls, CachedExchangers);
  REQUIRE(FoundationUpcalls, ApplicationStart);
  REQUIRE(StorageUpcalls, MakeMemberPurgeRules);
  REQUIRE(StorageUpcalls, MemberPurgeCondemns);
  REQUIRE(StorageUpcalls, BeforeUpgrade);
  REQUIRE(StorageUpcalls, UpgradeFields);
  REQUIRE(StorageUpcalls, MakeDefaults);
  REQUIRE(DataUpcalls, RefreshMailRewrites);
  REQUIRE(DataUpcalls, RefreshToRewrites);
  REQUIRE(DataUpcalls, RefreshToForwards);
  REQUIRE(DataUpcalls, RefreshBannedFromAddresses);
  REQUIRE(DataUpcalls, RefreshRcvDomains);
  REQUIRE(DataUpcalls, RefreshForwardRule);
  REQUIRE(DataUpcalls, IsSpecialAddress);
  REQUIRE(DataUpcalls, RescheduleNow);
  REQUIRE(DataUpcalls, LoadMaxJobsSetting);
  REQUIRE(DataUpcalls, DnsInit);
  REQUIRE(DataUpcalls, SetAllowedWcpHosts);
}

}  // namespace

void InstallUpcalls() {
  FoundationUpcalls.SendAdminNotice = tovel_send_admin_notice;
  FoundationUpcalls.ProductName = Brand::getName;
  FoundationUpcalls.ConfigValue = config_value;
  FoundationUpcalls.ReverseLookup = reverse_lookup;
  FoundationUpcalls.CachedReverseName = cached_reverse_name;
  FoundationUpcalls.CachedExchangers = cached_exchangers;
  FoundationUpcalls.ApplicationStart = specific::Application_Start;

  StorageUpcalls.MakeMemberPurgeRules = MakeMemberPurgeRules;
  StorageUpcalls.MemberPurgeCondemns = MemberPurgeCondemns;
  StorageUpcalls.BeforeUpgrade = UpgradeChecksBeforeCopy;
  StorageUpcalls.UpgradeFields = UpgradeFieldsAfterCopy;
  StorageUpcalls.MakeDefaults = MakeDefaultRows;

  DataUpcalls.RefreshMailRewrites = tovel_SMTPServer::refreshMailRewrites;
  DataUpcalls.RefreshToRewrites = tovel_SMTPServer::refreshToRewrites;
  DataUpcalls.RefreshToForwards = tovel_SMTPServer::refreshToForwards;
  DataUpcalls.RefreshBannedFromAddresses = tovel_SMTPServer::refreshBannedFromAddresses;
  DataUpcalls.RefreshRcvDomains = tovel_SMTPServer::refreshRcvDomains;
  DataUpcalls.RefreshForwardRule = tovel_SMTPServer::refreshForwardRule;
  DataUpcalls.IsSpecialAddress = is_special_address;
  DataUpcalls.RescheduleNow = reschedule_now;
  DataUpcalls.LoadMaxJobsSetting = LoadMaxJobsSetting;
  DataUpcalls.DnsInit = tovel_Init::Dns_Init;
  DataUpcalls.SetAllowedWcpHosts = tvl_WcpServer::ConfigSetAllowedWCPHosts;

  check_all_installed();
}
