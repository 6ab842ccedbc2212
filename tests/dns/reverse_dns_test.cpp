// Reverse lookups against the crafted zone peer: the first of two names, a
// repeat answered by the cache, an address without a name (asked again), a
// failed query, and 127.0.0.1 as "localhost"; then with no server at all. The
// host helpers of the foundation answer through the same cache.
#include "dns/reverse_dns.h"

#include <gtest/gtest.h>

#include <thread>

#include "dns/dns_cache.h"
#include "foundation/host.h"
#include "tests/support/private_network.h"
#include "tests/dns/dns_peers.h"
#include "tests/support/moving_clock.h"

namespace {

class ReverseDns : public WithDnsCache {
 protected:
  size_t asked(const SpawnedDnsPeer& peer, const std::string& name) {
    const auto q = peer.queries();
    return std::count(q.begin(), q.end(), "PTR " + name);
  }
};

TEST_F(ReverseDns, NamesComeFromTheFirstPointerAndOnlyNamesAreCached) {
  TOVEL_SKIP_IN_SHARED_NETWORK();
  ZonePeer peer("127.0.53.62",
                "5.2.0.192.in-addr.arpa PTR first.example\n"
                "5.2.0.192.in-addr.arpa PTR second.example\n"
                "6.2.0.192.in-addr.arpa A 192.0.2.6\n");
  ASSERT_TRUE(peer.ready());
  const uint32_t named = dotted_ip("192.0.2.5"), nameless = dotted_ip("192.0.2.6"), unknown = dotted_ip("192.0.2.7");
  tovel_ReverseDns reverse;
  std::string host = "old";
  EXPECT_EQ(reverse.CachedReverseLookup(named, host), tovel_success);
  EXPECT_EQ(host, "first.example");
  EXPECT_EQ(IP2HostnameCached(named), "first.example");
  const uint32_t hits = DnsCache->hits();
  EXPECT_EQ(reverse.CachedReverseLookup(named), "first.example");
  EXPECT_EQ(DnsCache->hits(), hits + 1);
  EXPECT_EQ(asked(peer, "5.2.0.192.in-addr.arpa"), 1u);

  struct Case {
    uint32_t address;
    const char* query;
    tovel_result result;
    const char* host;
  };
  for (const Case& c : {Case{nameless, "6.2.0.192.in-addr.arpa", tovel_success, ""},
                        Case{unknown, "7.2.0.192.in-addr.arpa", tovel_failure, ""},
                        Case{0x7F000001, "1.0.0.127.in-addr.arpa", tovel_success, "localhost"}}) {
    for (int round = 1; round <= 2; ++round) {
      host = "old";
      EXPECT_EQ(reverse.CachedReverseLookup(c.address, host), c.result) << c.query;
      EXPECT_EQ(host, c.host) << c.query;
    }
    // Only a name is remembered: the others are asked again.
    EXPECT_EQ(asked(peer, c.query), *c.host ? 1u : 2u) << c.query;
    EXPECT_EQ(IP2HostnameCached(c.address), c.host) << c.query;
  }
  EXPECT_EQ(IP2Hostname(nameless), "");
}

// Two silent tries of 30 seconds each, both lookups at once, on the moving clock.
TEST_F(ReverseDns, WithNoServerOnlyLoopbackHasAName) {
  tovel_Resolver::storeDnsServerTcpipAddress({dotted_ip("127.0.53.69")});
  std::string loopback = "old", other = "old";
  tovel_result loopback_result = tovel_failure, other_result = tovel_success;
  const auto waited = run_while_clock_moves([&] {
    std::thread first([&] { loopback_result = tovel_ReverseDns().CachedReverseLookup(0x7F000001, loopback); });
    std::thread second([&] { other_result = tovel_ReverseDns().CachedReverseLookup(dotted_ip("192.0.2.5"), other); });
    first.join();
    second.join();
  });
  EXPECT_GE(waited, std::chrono::seconds(60)) << "the unnamed address waits out both tries";
  EXPECT_EQ(loopback_result, tovel_success);
  EXPECT_EQ(loopback, "localhost");
  EXPECT_EQ(other_result, tovel_failure);
  EXPECT_EQ(other, "");
}

}  // namespace
