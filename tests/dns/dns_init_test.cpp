// Loading the DNS servers at start-up: no DNSServer setting fails the set-up
// with the console line, and lookups then go to the unset fallback (0); a
// configured server makes 127.0.0.1 "localhost" in the reverse cache.
#include <gtest/gtest.h>

#include <string>

#include "app/init.h"
#include "data/cache.h"
#include "dns/dns_cache.h"
#include "foundation/host.h"
#include "dns/resolver.h"

namespace {

TEST(DnsInit, NoConfiguredServerFails) {
  testing::internal::CaptureStdout();
  const tovel_result result = tovel_Init::Dns_Init();
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, tovel_failure);
  EXPECT_EQ(console,
            "No valid DNS servers are currently defined.\n\nPlease use the command 'tovel dns xxx' to define one.\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(tovel_Resolver::GetLocalDnsTcpipAddress(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad DNS server setting\n");
}

TEST(DnsInit, AConfiguredServerSeedsTheLoopbackName) {
  Cache = new tovel_Cache;
  DnsCache = new tovel_DnsCache;
  Cache->ConfigMap["DNSServer"] = "127.0.53.66\r\n";
  Cache->ConfigMap["HeloText"] = "lists.example";
  EXPECT_EQ(tovel_Init::Dns_Init(), tovel_success);
  std::string name;
  EXPECT_EQ(DnsCache->CheckReverseCache(0x7F000001, name), tovel_success);
  EXPECT_EQ(name, "localhost");
  EXPECT_EQ(buildHeloString(), "HELO lists.example");
  EXPECT_EQ(tovel_Resolver::GetLocalDnsTcpipAddress(), 0x7F003542u);
  delete DnsCache;
  DnsCache = nullptr;
  delete Cache;
  Cache = nullptr;
}

}  // namespace
