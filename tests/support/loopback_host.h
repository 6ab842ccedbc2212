// Reverse names for tests without a DNS server: with UseLoopbackReverseNames
// the loopback addresses a test listens on have their names in the DNS cache ("localhost" for 127.0.0.1,
// "loopback-N.test" for 127.0.0.N up to 9), so no reverse query is ever made.
#pragma once

#include <cstdint>
#include <string>

#include "dns/dns_cache.h"

inline void UseLoopbackReverseNames() {
  if (DnsCache == nullptr) DnsCache = new tovel_DnsCache;
  DnsCache->AddToReverseCache(0x7F000001, "localhost");
  for (uint32_t n = 2; n <= 9; ++n) DnsCache->AddToReverseCache(0x7F000000 + n, "loopback-" + std::to_string(n) + ".test");
}
