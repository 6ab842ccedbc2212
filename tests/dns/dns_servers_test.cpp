// The process-wide DNS server list: round robin over all lookups, the empty
// list with its console line and fallback, address 0, and the TCP probe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "dns/resolver.h"
#include "foundation/nb_socket.h"
#include "tests/support/private_network.h"

namespace {

template <typename Work>
std::string stdout_of(Work work) {
  testing::internal::CaptureStdout();
  work();
  return testing::internal::GetCapturedStdout();
}

const std::string kNoServers =
    "No valid DNS servers are currently defined.\n\nPlease use the command 'tovel dns xxx' to define one.\n";

TEST(DnsServers, RoundRobinRestartsOnStore) {
  const std::deque<uint32_t> abc = {0x0A000001, 0x0A000002, 0x0A000003};
  ASSERT_TRUE(tovel_Resolver::storeDnsServerTcpipAddress(abc));
  std::deque<uint32_t> picks;
  for (int i = 0; i < 5; ++i) picks.push_back(tovel_Resolver::GetLocalDnsTcpipAddress());
  EXPECT_EQ(picks, (std::deque<uint32_t>{abc[0], abc[1], abc[2], abc[0], abc[1]}));
  ASSERT_TRUE(tovel_Resolver::storeDnsServerTcpipAddress(abc));
  EXPECT_EQ(tovel_Resolver::GetLocalDnsTcpipAddress(), abc[0]);
  ASSERT_TRUE(tovel_Resolver::storeDnsServerTcpipAddress({0x0A000009}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tovel_Resolver::GetLocalDnsTcpipAddress(), 0x0A000009u);
  EXPECT_TRUE(tovel_Resolver::storeDnsRootServerTcpipAddress());
}

TEST(DnsServers, EmptyStoreFallsBackToUnsetSetting) {
  bool stored = true;
  EXPECT_EQ(stdout_of([&] { stored = tovel_Resolver::storeDnsServerTcpipAddress({}); }), kNoServers);
  EXPECT_FALSE(stored);
  uint32_t pick = 1;
  EXPECT_EQ(stdout_of([&] { pick = tovel_Resolver::GetLocalDnsTcpipAddress(); }), "Bad DNS server setting\n");
  EXPECT_EQ(pick, 0u);
}

TEST(DnsServers, ZeroAddressIsReportedAtEveryPick) {
  ASSERT_TRUE(tovel_Resolver::storeDnsServerTcpipAddress({0, 0x0A000001}));
  EXPECT_EQ(stdout_of([] { EXPECT_EQ(tovel_Resolver::GetLocalDnsTcpipAddress(), 0u); }),
            "Bad DNS server setting\n");
  EXPECT_EQ(stdout_of([] { EXPECT_EQ(tovel_Resolver::GetLocalDnsTcpipAddress(), 0x0A000001u); }), "");
  EXPECT_EQ(stdout_of([] { tovel_Resolver::GetLocalDnsTcpipAddress(); }), "Bad DNS server setting\n");
}

TEST(DnsServers, VerifyConnectsToPort53) {
  TOVEL_SKIP_IN_SHARED_NETWORK();
  int error = 0;
  const int listener = open_tcp_listener(0x7F003501 + 0x1F, tovel_Resolver::kDnsPort, 4, error);  // 127.0.53.32
  ASSERT_GE(listener, 0) << "port 53 needs root; error " << error;
  EXPECT_TRUE(VerifyDNSServer("127.0.53.32"));
  ::close(listener);
  EXPECT_FALSE(VerifyDNSServer("127.0.53.32"));
  EXPECT_FALSE(VerifyDNSServer("not an address"));
}

}  // namespace
