// The machine of the test drivers: it is named "driverhost" and has the one
// address 127.0.0.1, so no lookup ever leaves the process. With
// UseLoopbackReverseNames the loopback addresses a test listens on have
// their reverse names in the DNS cache ("localhost" for 127.0.0.1,
// "loopback-N.test" for 127.0.0.N up to 9), so no reverse query is ever made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dns/dns_cache.h"
#include "foundation/host.h"

inline void UseLoopbackHostLookup() {
  HostLookup = {[](std::string& name) {
                  name = "driverhost";
                  return true;
                },
                [](const std::string& name) {
                  return name == "driverhost" || name == "localhost" ? std::vector<uint32_t>{0x7F000001}
                                                                     : std::vector<uint32_t>{};
                }};
}

inline void UseLoopbackReverseNames() {
  if (DnsCache == nullptr) DnsCache = new tovel_DnsCache;
  DnsCache->AddToReverseCache(0x7F000001, "localhost");
  for (uint32_t n = 2; n <= 9; ++n) DnsCache->AddToReverseCache(0x7F000000 + n, "loopback-" + std::to_string(n) + ".test");
}
