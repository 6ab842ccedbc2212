// The process-wide DNS server list: round robin over all lookups, the empty
// list with its console line and fallback, address 0, and the probe of a
// server: a question over UDP, then over TCP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "dns/resolver.h"
#include "foundation/nb_socket.h"
#include "tests/dns/dns_peers.h"
#include "tests/support/private_network.h"

namespace {

// Runs work while stdout is captured and returns the text it printed. GoogleTest allows one stdout
// capture at a time, so work must not start another.
template <typename Work>
std::string stdout_of(Work work) {
  testing::internal::CaptureStdout();
  work();
  return testing::internal::GetCapturedStdout();
}

// Compared as a whole, so a change of wording or line breaks in the console text fails the test.
const std::string kNoServers =
    "No valid DNS servers are currently defined.\n\nPlease use the command 'tovel dns xxx' to define one.\n";

TEST(DnsServers, RoundRobinRestartsOnStore) {
  const std::deque<uint32_t> abc = {0x0A000001, 0x0A000002, 0x0A000003};
  ASSERT_TRUE(tovel_Resolver::storeDnsServerTcpipAddress(abc));
  std::deque<uint32_t> picks;
  // With three servers the five picks go first, second, third, first, second, which leaves the
  // turn at the third.
  for (int i = 0; i < 5; ++i) picks.push_back(tovel_Resolver::GetLocalDnsTcpipAddress());
  EXPECT_EQ(picks, (std::deque<uint32_t>{abc[0], abc[1], abc[2], abc[0], abc[1]}));
  // Storing the same list again moves the turn from the third server back to the first.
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
  // Starts at 1, so the 0 expected below can only come from the call.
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

// A server counts when it answers the probe's question over UDP, or else over
// TCP; a port that only takes connections, or replies that answer another
// query, do not count.
TEST(DnsServers, VerifyWantsAnAnswerOverUdpOrTcp) {
  TOVEL_SKIP_IN_SHARED_NETWORK();
  {
    ZonePeer udp_only("127.0.53.33", "");
    ASSERT_TRUE(udp_only.ready());
    EXPECT_TRUE(VerifyDNSServer("127.0.53.33"));
    // The zone is empty, yet a reply without records is enough. The question is for the root,
    // whose name is empty, hence the blank after NS; one entry means that TCP was not tried.
    EXPECT_EQ(udp_only.queries(), (std::vector<std::string>{"NS "}));
  }
  {
    // The script covers the UDP question alone; the TCP question finds it used up and is answered.
    ScriptedDnsPeer tcp_after_silence("127.0.53.34", {"silent"});
    ASSERT_TRUE(tcp_after_silence.ready());
    EXPECT_TRUE(VerifyDNSServer("127.0.53.34"));
    EXPECT_EQ(tcp_after_silence.queries(), (std::vector<std::string>{"udp silent ", "tcp answer "}));
  }
  {
    // One entry per transport: with a single wrong_id the TCP question would be answered and the
    // probe would succeed.
    ScriptedDnsPeer forger("127.0.53.35", {"wrong_id", "wrong_id"});
    ASSERT_TRUE(forger.ready());
    EXPECT_FALSE(VerifyDNSServer("127.0.53.35"));
    EXPECT_EQ(forger.queries(), (std::vector<std::string>{"udp wrong_id ", "tcp wrong_id "}));
  }
  int error = 0;
  // Nothing accepts on this listener, but the kernel completes connections up to the backlog, so
  // the probe connects over TCP and gets no reply.
  const int listener = open_tcp_listener(0x7F003524, tovel_Resolver::kDnsPort, 4, error);  // 127.0.53.36
  ASSERT_GE(listener, 0) << "port 53 needs root; error " << error;
  EXPECT_FALSE(VerifyDNSServer("127.0.53.36"));
  ::close(listener);
  // With the listener closed, the same address now stands for a host with nothing on the port.
  EXPECT_FALSE(VerifyDNSServer("127.0.53.36"));
  EXPECT_FALSE(VerifyDNSServer("not an address"));
}

}  // namespace
