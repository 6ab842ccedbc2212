#include "dns/dns_setup.h"

#include <cstdint>
#include <deque>
#include <string>

#include "dns/dns_cache.h"
#include "dns/resolver.h"
#include "foundation/conversions.h"
#include "foundation/host.h"
#include "foundation/program_identity.h"
#include "foundation/stringlists.h"
#include "foundation/vocab.h"

tovel_result DnsSetUpFromConfiguration() {
  deqString lines;
  SplitCRLF(false, specific::getConfigValue(str.config.DNSServer, ""), lines, false);
  std::deque<uint32_t> servers;
  for (const std::string& line : lines) servers.push_back(IPString2ULong(line));
  if (!tovel_Resolver::storeDnsServerTcpipAddress(servers)) return tovel_failure;
  if (!tovel_Resolver::storeDnsRootServerTcpipAddress()) return tovel_failure;
  // Before the greeting, so that a server sending from 127.0.0.1 needs no
  // query; seeded, so the nightly purge leaves the name as it is.
  if (DnsCache != nullptr) DnsCache->SeedReverseCache(kLoopbackAddress, kLoopbackHostName);
  buildHeloString();
  return tovel_success;
}
