/*
 * Merges parsed DNS replies, one after another, into the maps of a single lookup and lowers its
 * time to live as address records come in; records add up until erase restores the starting state.
 */
#include "dns/record_caches.h"

#include "dns/dns_message.h"
#include "foundation/guarded.h"

namespace {

void apply(type_Dns_Caches& caches, const tovel_dns_message& reply) {
  // The last alias record of an owner wins, also across replies.
  for (const tovel_CNAME_record& record : reply.cname_records)
    caches.cname_entries[record.domain] = tovel_CNAME_CacheEntry(record.canonical);

  for (const tovel_A_record& record : reply.a_records) {
    auto found = caches.a_entries.find(record.domain);
    if (found == caches.a_entries.end()) {
      caches.a_entries.emplace(record.domain, tovel_A_CacheEntry(record.ip));
    } else {
      // A repeated address is kept twice here; DoMxLookup drops duplicates when it builds its
      // list.
      found->second.ips.push_back(record.ip);
    }
    // From 86400, TTLs of 7200 and 120 leave 120, which the step after the loop turns into 3600. A
    // later reply with 1800 lowers that to 1800, one with 7200 changes nothing.
    if (record.ttl < caches.cache_ttl) caches.cache_ttl = record.ttl;
  }
  // Per reply, so that a later reply may still lower the replacement.
  if (caches.cache_ttl < type_Dns_Caches::kShortestTtl) caches.cache_ttl = type_Dns_Caches::kShortTtlReplacement;

  // The ttl of an exchanger record has no influence on cache_ttl.
  for (const tovel_MX_record& record : reply.mx_records) {
    auto found = caches.mx_entries.find(record.domain);
    if (found == caches.mx_entries.end()) {
      caches.mx_entries.emplace(record.domain, tovel_MX_CacheEntry(record.mx_host, record.preference));
    } else {
      found->second.mx_hosts.emplace(record.preference, record.mx_host);
    }
  }
}

}  // namespace

tovel_result type_Dns_Caches::ApplyResolverResults(const tovel_dns_message& reply) {
  TOVEL_GUARDED("type_Dns_Caches::ApplyResolverResults", [&] { apply(*this, reply); });
  return tovel_success;
}

void type_Dns_Caches::erase() {
  cache_ttl = kDefaultTtl;
  mx_entries.clear();
  a_entries.clear();
  cname_entries.clear();
}
