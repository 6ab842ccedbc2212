// The hosts allowed to open a WCP session: what a rebuild takes in, and host
// checks on other threads while rebuilds run (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "data/cache.h"
#include "foundation/host.h"
#include "wcp/wcp_server.h"

namespace {

bool fake_name(std::string& name) {
  name = "sessionhost";
  return true;
}

std::vector<uint32_t> fake_addresses(const std::string& name) {
  if (name == "sessionhost") return {0x0A010203};
  if (name == "admin.example") return {0xC0000207};
  return {};
}

class AllowedHosts : public testing::Test {
 protected:
  // Both must be in place before a rebuild, which takes its names from HostLookup and its list
  // from the cache's ConfigMap.
  void SetUp() override {
    HostLookup = {fake_name, fake_addresses};
    Cache = new tovel_Cache;
  }
  void TearDown() override {
    delete Cache;
    Cache = nullptr;
  }
  static bool allowed(unsigned long address) { return tvl_WcpServer::IsAllowedWCPHosts(address); }
};

TEST_F(AllowedHosts, ARebuildTakesTheMachineTheListedHostsAndLoopback) {
  // Mixes both line endings, an empty line and a name that has no address; neither of the last two
  // makes the rebuild fail.
  Cache->ConfigMap["WCPHosts"] = "127.0.0.5\r\n\r\nadmin.example\nno-such-host.invalid\n";
  ASSERT_EQ(tvl_WcpServer::ConfigSetAllowedWCPHosts(), tovel_success);
  for (unsigned long address : {0x0A010203ul, 0x7F000005ul, 0xC0000207ul, 0x7F000001ul})
    EXPECT_TRUE(allowed(address)) << std::hex << address;
  EXPECT_FALSE(allowed(0x7F000009));
  EXPECT_FALSE(allowed(0));

  Cache->ConfigMap["WCPHosts"] = "";
  tvl_WcpServer::ConfigSetAllowedWCPHosts();
  EXPECT_FALSE(allowed(0x7F000005));
  EXPECT_TRUE(allowed(0x7F000001));
  tvl_WcpServer::AddToAllowedWCPHosts("127.0.0.9");
  EXPECT_TRUE(allowed(0x7F000009));
  // Clearing removes even loopback, unlike a rebuild from an empty list.
  tvl_WcpServer::ClearAllowedWCPHosts();
  EXPECT_FALSE(allowed(0x7F000001));
}

TEST_F(AllowedHosts, ChecksDuringRebuildsSeeAWholeSet) {
  Cache->ConfigMap["WCPHosts"] = "127.0.0.5\n127.0.0.6";
  // Fills the set before the checkers start, as they would count a still empty one as half built.
  tvl_WcpServer::ConfigSetAllowedWCPHosts();
  std::atomic<bool> done{false};
  std::atomic<int> half_sets{0};
  std::vector<std::thread> checkers;
  for (int i = 0; i < 3; ++i)
    checkers.emplace_back([&] {
      // Each rebuild yields the same three addresses, so a single refusal means that a check saw a
      // set while it was being replaced.
      while (!done)
        if (!allowed(0x7F000005) || !allowed(0x7F000006) || !allowed(0x7F000001)) ++half_sets;
    });
  for (int rebuild = 0; rebuild < 300; ++rebuild) tvl_WcpServer::ConfigSetAllowedWCPHosts();
  // Must come before the joins, as the checkers loop until they see it.
  done = true;
  for (std::thread& checker : checkers) checker.join();
  EXPECT_EQ(half_sets, 0);
}

}  // namespace
