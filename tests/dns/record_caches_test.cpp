// Merging replies into the per-lookup caches: the TTL kept for the exchanger
// list, aliases (the last wins), addresses (duplicates kept, in arrival
// order), exchangers of equal preference in arrival order, keys byte for byte.
#include "dns/record_caches.h"

#include <gtest/gtest.h>

#include <vector>

#include "dns/dns_message.h"

namespace {

// Makes one A record per TTL, all for the same host with addresses counting up from 192.0.2.1. An
// empty list gives a reply without A records.
tovel_dns_message reply_with_a_ttls(const std::vector<uint32_t>& ttls) {
  tovel_dns_message reply;
  uint32_t ip = 0xC0000201;
  for (uint32_t ttl : ttls) reply.a_records.push_back({"host.example", ip++, ttl});
  return reply;
}

TEST(RecordCaches, TheCacheTtlFollowsTheSmallestATtlOfEachReply) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint32_t>> replies;  // A TTLs of each reply, in order
    uint32_t ttl;
  };
  // The rows pin the limit at 300: 299 is replaced by 3600, 300 is kept. Replacement comes before
  // the comparison with the stored value, so {100} and then {1000} gives 3600 and then 1000, not
  // 100.
  const Case cases[] = {
      {"nothing merged", {}, 86400},
      {"7200 and 600", {{7200, 600}}, 600},
      {"100 alone", {{100}}, 3600},
      {"299 becomes 3600", {{299}}, 3600},
      {"300 stays", {{300}}, 300},
      {"0 becomes 3600", {{0}}, 3600},
      {"no A record", {{}}, 86400},
      {"a reply without A after 600", {{600}, {}}, 600},
      {"a later reply lowers 3600", {{100}, {1000}}, 1000},
      {"a later larger TTL changes nothing", {{600}, {7200}}, 600},
  };
  for (const Case& c : cases) {
    // Fresh for each case, because cache_ttl carries over from one reply to the next within a
    // lookup.
    type_Dns_Caches caches;
    for (const auto& ttls : c.replies) EXPECT_EQ(caches.ApplyResolverResults(reply_with_a_ttls(ttls)), tovel_success);
    EXPECT_EQ(caches.cache_ttl, c.ttl) << c.what;
  }
}

TEST(RecordCaches, RecordsAreMergedPerOwnerInArrivalOrder) {
  type_Dns_Caches caches;
  tovel_dns_message first;
  first.cname_records.push_back({"alias.example", "one.example", 60});
  first.cname_records.push_back({"alias.example", "two.example", 60});
  first.a_records.push_back({"host.example", 0xC0000201, 600});
  first.a_records.push_back({"host.example", 0xC0000202, 600});
  // The worse preference arrives first, so the order checked below cannot come from arrival alone.
  first.mx_records.push_back({"mail.example", "c.mail.example", 20, 60});
  first.mx_records.push_back({"mail.example", "a.mail.example", 10, 60});
  caches.ApplyResolverResults(first);
  tovel_dns_message second;
  second.a_records.push_back({"host.example", 0xC0000201, 600});
  // Its preference of 10 equals that of a.mail.example from the first reply, so it has to land
  // behind that one and ahead of the 20.
  second.mx_records.push_back({"mail.example", "b.mail.example", 10, 60});
  second.cname_records.push_back({"alias.example", "three.example", 60});
  caches.ApplyResolverResults(second);

  // The alias was two.example after the first reply; a later reply overwrites it in the same way
  // as a later record of one reply.
  EXPECT_EQ(caches.cname_entries.at("alias.example").canonical, "three.example");
  EXPECT_EQ(caches.a_entries.at("host.example").ips, (std::deque<uint32_t>{0xC0000201, 0xC0000202, 0xC0000201}));
  // Copied into a vector so that the comparison covers the order of the hosts as well as their
  // content.
  std::vector<std::pair<uint16_t, std::string>> order(caches.mx_entries.at("mail.example").mx_hosts.begin(),
                                                      caches.mx_entries.at("mail.example").mx_hosts.end());
  EXPECT_EQ(order, (std::vector<std::pair<uint16_t, std::string>>{
                       {10, "a.mail.example"}, {10, "b.mail.example"}, {20, "c.mail.example"}}));
  // Keys are the names as the reply spelled them.
  EXPECT_EQ(caches.a_entries.count("Host.example"), 0u);
  EXPECT_EQ(caches.a_entries.count("host.example."), 0u);
}

TEST(RecordCaches, NameServerAndPointerRecordsChangeNothing) {
  type_Dns_Caches caches;
  tovel_dns_message reply;
  reply.ns_records.push_back({"example", "ns.example", 60});
  reply.ptr_records.push_back({"1.2.0.192.in-addr.arpa", "host.example", 60});
  caches.ApplyResolverResults(reply);
  EXPECT_TRUE(caches.mx_entries.empty() && caches.a_entries.empty() && caches.cname_entries.empty());
  // The TTL of 60 in both records leaves the starting value alone, since it is A records that
  // lower it.
  EXPECT_EQ(caches.cache_ttl, 86400u);
  // Filled by hand with a TTL other than the starting one, so that erase has both an entry to drop
  // and a value to reset.
  caches.a_entries.emplace("x", tovel_A_CacheEntry(1));
  caches.cache_ttl = 300;
  caches.erase();
  EXPECT_TRUE(caches.a_entries.empty());
  EXPECT_EQ(caches.cache_ttl, 86400u);
}

}  // namespace
