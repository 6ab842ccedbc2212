/*
 * Turns an IPv4 address into a host name, asking the cache before the network. The two-argument
 * lookup does the work and keeps a failed query apart from an empty answer; the one-argument form
 * wraps it. A name found by query passes through remember into the cache, which may be absent.
 */
#include "dns/reverse_dns.h"

#include "dns/dns_cache.h"
#include "dns/resolver.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/guarded.h"
#include "foundation/host.h"

namespace {

void remember(uint32_t address, const std::string& host) {
  if (DnsCache != nullptr) DnsCache->AddToReverseCache(address, host);
}

}  // namespace

tovel_result tovel_ReverseDns::CachedReverseLookup(uint32_t address, std::string& host) {
  if (DnsCache != nullptr && DnsCache->CheckReverseCache(address, host) == tovel_success) return tovel_success;
  host.clear();
  tovel_result result = tovel_failure;
  TOVEL_GUARDED("tovel_ReverseDns::CachedReverseLookup", [&] {
    const std::string dotted = IPLong2String(address);
    std::string reversed;
    Reverse_Ip_AddressString(dotted, reversed);
    tovel_Resolver resolver;
    resolver.setDomainToResolve(reversed + ".in-addr.arpa");
    resolver.setQueryType(query_type_PTR);
    if (resolver.doResolve(false, {}) != tovel_success) {
      // This return leaves just the lambda: result is still tovel_failure, and that is what the
      // method hands back, with host already cleared.
      if (address != kLoopbackAddress) return;
      host = kLoopbackHostName;
      remember(address, host);
      result = tovel_success;
      return;
    }
    const auto& records = resolver.reply().ptr_records;
    // Further names are traced for diagnosis; the caller still gets the first.
    if (records.size() > 1 && debug_trace_is_on.load()) {
      debug_mail_add("There are several reverse names for the TCP/IP address: " + dotted, __FILE__, __LINE__);
      size_t position = 0;
      for (const tovel_PTR_record& record : records)
        debug_mail_add(std::to_string(++position) + ". " + record.host, __FILE__, __LINE__);
    }
    if (!records.empty()) {
      host = records.front().host;
      remember(address, host);
    } else if (address == kLoopbackAddress) {
      host = kLoopbackHostName;
      remember(address, host);
    }
    result = tovel_success;
  });
  return result;
}

// The result is dropped, so a failed query and an address without a name both give "".
std::string tovel_ReverseDns::CachedReverseLookup(uint32_t address) {
  std::string host;
  CachedReverseLookup(address, host);
  return host;
}
