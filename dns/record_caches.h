// type_Dns_Caches: the working memory of one resolution. Every reply received
// while one domain or host is resolved is merged into it, so that records a
// server volunteered (exchanger addresses in the additional section, aliases
// in an ANY answer) are found again without another query. It also gathers
// the time to live under which the finished exchanger list is cached
// process-wide: the smallest A TTL seen, never below 300 s (a reply that
// brings 0-299 s makes it 3600), one day when no A record came. The caller
// builds one on its stack around one lookup; it is never shared.
// Names are keys byte for byte, as the wire decoder produced them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "dns/dns_records.h"
#include "foundation/result.h"

class tovel_dns_message;

class type_Dns_Caches {
 public:
  static constexpr uint32_t kDefaultTtl = 86400;
  static constexpr uint32_t kShortestTtl = 300;
  static constexpr uint32_t kShortTtlReplacement = 3600;

  type_Dns_Caches() = default;
  ~type_Dns_Caches() { erase(); }
  type_Dns_Caches(const type_Dns_Caches&) = delete;
  type_Dns_Caches& operator=(const type_Dns_Caches&) = delete;

  // Merges one parsed reply; always success.
  tovel_result ApplyResolverResults(const tovel_dns_message& reply);
  void erase();

  std::map<std::string, tovel_MX_CacheEntry> mx_entries;
  std::map<std::string, tovel_A_CacheEntry> a_entries;
  std::map<std::string, tovel_CNAME_CacheEntry> cname_entries;
  uint32_t cache_ttl = kDefaultTtl;
};
