// Exchanger lookups against real DNS servers on loopback: dnsmasq for the
// ordinary shapes of a domain (address only, neither, an exchanger without
// address, an alias, address literals, a trailing dot) and the crafted zone
// peer for exact record order (two exchangers sharing an address), the TTL
// kept and the cache answering the second lookup.
#include "dns/mail_dns.h"

#include <gtest/gtest.h>

#include <regex>

#include "dns/dns_cache.h"
#include "foundation/dates.h"
#include "tests/dns/dns_peers.h"
#include "tests/support/private_network.h"

namespace {

using queue = std::deque<uint32_t>;

struct Counts {
  unsigned succeeded = 0, failed = 0;
};

Counts counts() {
  const std::string text = tovel_MailDns::getStats();
  std::smatch m;
  Counts c;
  if (std::regex_search(text, m, std::regex("succeeded: (\\d+) .*\n- lookups failed: (\\d+) "))) {
    c.succeeded = std::stoul(m[1]);
    c.failed = std::stoul(m[2]);
  }
  return c;
}

class MailDns : public WithDnsCache {
 protected:
  void SetUp() override {
    WithDnsCache::SetUp();
    TOVEL_SKIP_IN_SHARED_NETWORK();
  }
  tovel_result lookup(const std::string& domain, queue& out) {
    type_Dns_Caches caches;
    return tovel_MailDns::MxLookup(caches, domain, out, false);
  }
};

TEST_F(MailDns, ExchangersSharingAnAddressGiveEachAddressOnceUnderItsBestPreference) {
  ZonePeer peer("127.0.53.61",
                "shared.example MX 10 a.shared.example\n"
                "shared.example MX 20 b.shared.example\n"
                "a.shared.example A 192.0.2.1 7200\n"
                "a.shared.example A 192.0.2.2 7200\n"
                "b.shared.example A 192.0.2.2 600\n"
                "b.shared.example A 192.0.2.3 600\n");
  ASSERT_TRUE(peer.ready());
  const uint32_t one = dotted_ip("192.0.2.1"), two = dotted_ip("192.0.2.2"), three = dotted_ip("192.0.2.3");
  const Counts before = counts();
  queue out;
  ASSERT_EQ(lookup("shared.example", out), tovel_success);
  EXPECT_EQ(out, (queue{one, two, three}));
  EXPECT_EQ(counts().succeeded, before.succeeded + 1);

  Cached_Mx_Vector entry;
  ASSERT_TRUE(DnsCache->PeekMxEntry("shared.example", entry));
  EXPECT_EQ(entry.ip_vector, (std::vector<uint32_t>{one, two, three}));
  EXPECT_EQ(entry.randomize_top, 2);
  EXPECT_EQ(entry.expires_at - lazy_time_now(), 600u);
  std::string name;
  EXPECT_EQ(DnsCache->CheckReverseCache(two, name), tovel_success);
  EXPECT_EQ(name, "b.shared.example");
  EXPECT_EQ(DnsCache->CheckReverseCache(one, name), tovel_success);
  EXPECT_EQ(name, "a.shared.example");

  // One ANY, then per exchanger one alias question and one address question.
  const std::vector<std::string> asked = peer.queries();
  EXPECT_EQ(asked, (std::vector<std::string>{"ANY shared.example", "CNAME a.shared.example", "A a.shared.example",
                                             "CNAME b.shared.example", "A b.shared.example"}));
  // The second lookup is the cache's, rotated, and asks nothing.
  queue again;
  ASSERT_EQ(lookup("shared.example", again), tovel_success);
  EXPECT_EQ(again, (queue{two, one, three}));
  std::vector<uint32_t> vector = {7};
  type_Dns_Caches caches;
  ASSERT_EQ(tovel_MailDns::MxLookup(caches, "shared.example", vector, false), tovel_success);
  EXPECT_EQ(vector, (std::vector<uint32_t>{one, two, three}));
  EXPECT_EQ(peer.queries().size(), asked.size());
}

TEST_F(MailDns, DomainShapesAgainstDnsmasq) {
  Dnsmasq dnsmasq("127.0.53.60", {"--host-record=plain.example,192.0.2.9",
                                  "--mx-host=noaddr.example,ghost.noaddr.example,10",
                                  "--host-record=noaddr.example,192.0.2.8",
                                  "--mx-host=target.example,mx1.target.example,10",
                                  "--host-record=mx1.target.example,192.0.2.1",
                                  "--cname=alias.example,target.example"});
  ASSERT_TRUE(dnsmasq.ready());
  struct Case {
    const char* domain;
    tovel_result result;
    queue addresses;
    uint32_t ttl;  // of the cached entry, 0 when nothing is cached
  };
  const Case cases[] = {
      {"plain.example", tovel_success, {dotted_ip("192.0.2.9")}, 600},
      {"none.example", tovel_failure, {}, 0},
      {"noaddr.example", tovel_failure, {}, 0},
      {"alias.example", tovel_success, {dotted_ip("192.0.2.1")}, 600},
      {"[192.0.2.7]", tovel_success, {dotted_ip("192.0.2.7")}, 604800},
      {"192.0.2.7", tovel_success, {dotted_ip("192.0.2.7")}, 604800},
      {"[256.1.1.1]", tovel_failure, {}, 0},
      {"plain.example.", tovel_failure, {}, 0},
  };
  std::vector<std::string> plain_asked;
  for (const Case& c : cases) {
    const Counts before = counts();
    queue out;
    refresh_lazy_time_now();
    EXPECT_EQ(lookup(c.domain, out), c.result) << c.domain;
    EXPECT_EQ(out, c.addresses) << c.domain;
    Cached_Mx_Vector entry;
    EXPECT_EQ(DnsCache->PeekMxEntry(c.domain, entry), c.ttl != 0) << c.domain;
    if (c.ttl != 0) {
      EXPECT_EQ(entry.expires_at - lazy_time_now(), c.ttl) << c.domain;
      EXPECT_EQ(entry.ip_vector, std::vector<uint32_t>(c.addresses.begin(), c.addresses.end())) << c.domain;
    }
    // Literals are neither successes nor failures of the lookup engine.
    const bool literal = c.ttl == 604800;
    EXPECT_EQ(counts().succeeded, before.succeeded + (c.result == tovel_success && !literal)) << c.domain;
    EXPECT_EQ(counts().failed, before.failed + (c.result == tovel_failure)) << c.domain;
    if (std::string(c.domain) == "plain.example") plain_asked = dnsmasq.queries();
  }
  // The literal was cached only after every query for it had failed.
  const std::vector<std::string> asked = dnsmasq.queries();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "MX [192.0.2.7]"), asked.end());
  // A domain with neither exchanger nor alias: one ANY, three alias questions
  // and one MX question; its address came with the ANY answer.
  for (const auto& [question, times] : std::vector<std::pair<std::string, long>>{
           {"ANY plain.example", 1}, {"CNAME plain.example", 3}, {"MX plain.example", 1}, {"A plain.example", 0}})
    EXPECT_EQ(std::count(plain_asked.begin(), plain_asked.end(), question), times) << question;
}

TEST_F(MailDns, AddressLookupOfANameWithoutAddressSucceedsAndLeavesTheQueue) {
  Dnsmasq dnsmasq("127.0.53.67", {"--mx-host=target.example,mx1.target.example,10",
                                  "--host-record=mx1.target.example,192.0.2.1"});
  ASSERT_TRUE(dnsmasq.ready());
  type_Dns_Caches caches;
  queue out = {42};
  EXPECT_EQ(tovel_MailDns::ALookup(caches, "target.example", out, false), tovel_success);
  EXPECT_EQ(out, queue{42});
  EXPECT_EQ(tovel_MailDns::ALookup(caches, "mx1.target.example", out, false), tovel_success);
  EXPECT_EQ(out, queue{dotted_ip("192.0.2.1")});
  EXPECT_EQ(tovel_MailDns::ALookup(caches, "missing.example", out, false), tovel_failure);
  std::string canonical;
  EXPECT_EQ(tovel_MailDns::CnameLookup(caches, "target.example", canonical, false), tovel_failure);
}

TEST(MailDnsStats, RatesAreZeroWhileTheStopwatchReadsZero) {
  EXPECT_TRUE(std::regex_match(tovel_MailDns::getStats(),
                               std::regex("Mail DNS lookup engine stats\n- lookups succeeded: \\d+ \\(0 per minute\\)\n"
                                          "- lookups failed: \\d+ \\(0 per minute\\)\n")));
}

}  // namespace
