// Loading the DNS servers at start-up: no DNSServer setting fails the set-up
// with the console line, and lookups then go to the unset fallback (0).
#include <gtest/gtest.h>

#include <string>

#include "app/init.h"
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

}  // namespace
