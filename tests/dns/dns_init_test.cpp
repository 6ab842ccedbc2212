// Loading the DNS servers at start-up: no DNSServer setting fails the set-up
// with the console line, and lookups then go to the unset fallback (0); a
// configured server makes 127.0.0.1 "localhost" in the reverse cache, and the
// nightly purge keeps that name while it drops every name learnt since.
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

class ConfiguredDnsInit : public testing::Test {
 protected:
  void SetUp() override {
    Cache = new tovel_Cache;
    DnsCache = new tovel_DnsCache;
    Cache->ConfigMap["DNSServer"] = "127.0.53.66\r\n";
    Cache->ConfigMap["HeloText"] = "lists.example";
    ASSERT_EQ(tovel_Init::Dns_Init(), tovel_success);
  }
  void TearDown() override {
    delete DnsCache;
    DnsCache = nullptr;
    delete Cache;
    Cache = nullptr;
  }

  static std::string reverse_name(uint32_t address) {
    std::string name = "<none>";
    DnsCache->CheckReverseCache(address, name);
    return name;
  }
};

TEST_F(ConfiguredDnsInit, AConfiguredServerSeedsTheLoopbackName) {
  std::string name;
  EXPECT_EQ(DnsCache->CheckReverseCache(kLoopbackAddress, name), tovel_success);
  EXPECT_EQ(name, "localhost");
  EXPECT_EQ(buildHeloString(), "HELO lists.example");
  EXPECT_EQ(tovel_Resolver::GetLocalDnsTcpipAddress(), 0x7F003542u);
}

// A client of 127.0.0.1 sees the same name in the greeting before and after
// the purge: without the start's entry the next lookup would ask the DNS
// server, whose PTR answer for 127.0.0.1 is rarely "localhost".
TEST_F(ConfiguredDnsInit, ThePurgeKeepsTheLoopbackNameAndDropsTheOthers) {
  const uint32_t learnt = 0xC0000201;  // 192.0.2.1
  DnsCache->AddToReverseCache(learnt, "mx.example");
  DnsCache->PurgeDnsCache();
  EXPECT_EQ(reverse_name(kLoopbackAddress), "localhost");
  EXPECT_EQ(reverse_name(learnt), "<none>");
  // An exchanger found at 127.0.0.1 names it until the next purge, which
  // gives back the start's name.
  DnsCache->AddToReverseCache(kLoopbackAddress, "mx.local.example");
  EXPECT_EQ(reverse_name(kLoopbackAddress), "mx.local.example");
  DnsCache->PurgeDnsCache();
  EXPECT_EQ(reverse_name(kLoopbackAddress), "localhost");
}

}  // namespace
