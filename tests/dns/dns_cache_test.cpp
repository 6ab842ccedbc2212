// The process-wide exchanger and host-name cache: the order kept per domain,
// the one swap among the best per read, expiry on the lazy clock, replacement,
// the read counter, the statistics text and the reverse side.
#include "dns/dns_cache.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "foundation/dates.h"

namespace {

constexpr uint32_t A = 0xC0000201, B = 0xC0000202, C = 0xC0000203, D = 0xC0000204;
using list = std::vector<uint32_t>;

// Each call counts as a hit and may change the stored order, so calling it twice is not the same
// as calling it once. Use PeekMxEntry to look without either effect.
list read(tovel_DnsCache& cache, const std::string& domain) {
  list out;
  EXPECT_EQ(cache.CheckMxCache(domain, out, expired_results_dropped), tovel_success) << domain;
  return out;
}

TEST(DnsCache, TwoBestAddressesSwapOnEveryReadAndTheRestStays) {
  tovel_DnsCache cache;
  // The entry with preference 20 is given first but ends up last: lower preferences come first,
  // and A and B, equal at 10, keep the order they were given in.
  ASSERT_EQ(cache.AddToMxCache("two.example", {{20, C}, {10, A}, {10, B}}, 600), tovel_success);
  Cached_Mx_Vector entry;
  ASSERT_TRUE(cache.PeekMxEntry("two.example", entry));
  EXPECT_EQ(entry.ip_vector, (list{A, B, C}));
  // The number of addresses that share the best preference, here A and B at 10.
  EXPECT_EQ(entry.randomize_top, 2);
  // The swap happens before the addresses are handed out, so the very first read already differs
  // from the stored A, B, C.
  EXPECT_EQ(read(cache, "two.example"), (list{B, A, C}));
  EXPECT_EQ(read(cache, "two.example"), (list{A, B, C}));
  EXPECT_EQ(read(cache, "two.example"), (list{B, A, C}));

  cache.AddToMxCache("single.example", {{5, A}, {10, B}}, 600);
  ASSERT_TRUE(cache.PeekMxEntry("single.example", entry));
  // A single best address has nothing to swap with, and the field is then 0, not 1.
  EXPECT_EQ(entry.randomize_top, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read(cache, "single.example"), (list{A, B}));
  // Three reads of the first domain and five of the second; the two peeks add nothing.
  EXPECT_EQ(cache.hits(), 8u);
}

TEST(DnsCache, ThreeBestAddressesRotateAmongThemselvesOnly) {
  tovel_DnsCache cache;
  cache.AddToMxCache("three.example", {{10, A}, {10, B}, {10, C}, {20, D}}, 600);
  Cached_Mx_Vector entry;
  ASSERT_TRUE(cache.PeekMxEntry("three.example", entry));
  EXPECT_EQ(entry.randomize_top, 3);
  std::set<uint32_t> fronts;
  // Holds the order of the previous read, starting with the order stored by the add, so each read
  // is compared with the one before it.
  list before = {A, B, C, D};
  for (int i = 0; i < 200; ++i) {
    const list after = read(cache, "three.example");
    // Exactly positions 0 and 1 or 0 and 2 changed places.
    const bool first = after == list{before[1], before[0], before[2], D};
    // The swap with the third place: from A, B, C, D this gives C, B, A, D. D has preference 20
    // and must stay last.
    const bool second = after == list{before[2], before[1], before[0], D};
    ASSERT_TRUE(first || second) << i;
    fronts.insert(after[0]);
    before = after;
  }
  // Over the 200 reads each of the three has to reach the front at least once, so a swap that
  // always picks the same partner fails here.
  EXPECT_EQ(fronts, (std::set<uint32_t>{A, B, C}));
}

TEST(DnsCache, AnEntryLivesUntilTheSecondItExpiresIn) {
  tovel_DnsCache cache;
  // Brings the lazy clock up to date before expiry times are worked out from it.
  refresh_lazy_time_now();
  // TTL 0: expires this very second, so it is still live.
  cache.AddToMxCache("now.example", {{10, A}}, 0);
  EXPECT_EQ(read(cache, "now.example"), (list{A}));
  // A TTL that wraps to one second before the lazy clock: expired.
  cache.AddToMxCache("gone.example", {{10, A}}, 0xFFFFFFFF);
  // Filled beforehand to tell the two kinds of miss apart: an expired entry empties the output,
  // while an unknown domain leaves D in it.
  list out = {D};
  EXPECT_EQ(cache.CheckMxCache("gone.example", out, expired_results_dropped_before_lookup), tovel_failure);
  EXPECT_TRUE(out.empty());
  Cached_Mx_Vector entry;
  // The failed read has also removed the expired entry.
  EXPECT_FALSE(cache.PeekMxEntry("gone.example", entry));
  // Unknown: failure and the output untouched (both forms).
  out = {D};
  EXPECT_EQ(cache.CheckMxCache("unknown.example", out, expired_results_dropped), tovel_failure);
  EXPECT_EQ(out, list{D});
  std::deque<uint32_t> queue = {D};
  EXPECT_EQ(cache.CheckMxCache("unknown.example", queue, expired_results_dropped), tovel_failure);
  EXPECT_EQ(queue, std::deque<uint32_t>{D});
  // The queue still holds D from the miss above; a hit replaces the contents and does not append
  // to them.
  EXPECT_EQ(cache.CheckMxCache("now.example", queue, expired_results_dropped), tovel_success);
  EXPECT_EQ(queue, std::deque<uint32_t>{A});
}

TEST(DnsCache, AddingAgainReplacesAndAnEmptyMapIsRefused) {
  tovel_DnsCache cache;
  cache.AddToMxCache("re.example", {{10, A}, {10, B}}, 600);
  // Raises the use count, so the 0 checked below shows that the second add started a fresh entry.
  read(cache, "re.example");
  cache.AddToMxCache("re.example", {{10, C}}, 600);
  Cached_Mx_Vector entry;
  ASSERT_TRUE(cache.PeekMxEntry("re.example", entry));
  EXPECT_EQ(entry.ip_vector, list{C});
  EXPECT_EQ(entry.use_count, 0);
  EXPECT_EQ(entry.randomize_top, 0);

  testing::internal::CaptureStdout();
  // The refused call must leave the stored entry alone, which the last read proves by still
  // returning C.
  EXPECT_EQ(cache.AddToMxCache("re.example", {}, 600), tovel_failure);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AddToMxCache called with MxHosts.size == 0!\n");
  EXPECT_EQ(read(cache, "re.example"), list{C});
}

TEST(DnsCache, TheReadCounterWrapsAfter65535) {
  tovel_DnsCache cache;
  cache.AddToMxCache("busy.example", {{10, A}}, 600);
  list out;
  // One read more than a 16-bit counter can hold: it reaches 65535 and then returns to 0. The hit
  // count of the cache is wider and shows 65536, so a use count of 0 does not prove that an entry
  // was never read.
  for (int i = 0; i < 65536; ++i) cache.CheckMxCache("busy.example", out, expired_results_dropped);
  Cached_Mx_Vector entry;
  ASSERT_TRUE(cache.PeekMxEntry("busy.example", entry));
  EXPECT_EQ(entry.use_count, 0);
  EXPECT_EQ(cache.hits(), 65536u);
}

TEST(DnsCache, StatisticsText) {
  tovel_DnsCache cache;
  // With no items the percentage must come out as 0 and not divide by zero. The text is compared
  // exactly, double spaces included.
  EXPECT_EQ(cache.getStats(),
            "DNS cache kilobyte size: 0k\nDNS cache kilobyte size (new): 0kb\nDNS mx cache items:  0\n"
            "DNS mx cache TCP/IP addresses:  0\nDNS mx cache items used in lookups:  0 (0%)\nDNS cache hits: 0  \n");
  cache.AddToMxCache("one.example", {{10, A}, {20, B}}, 600);
  cache.AddToMxCache("two.example", {{10, C}}, 600);
  cache.AddToMxCache("three.example", {{10, D}}, 600);
  // One of three items has been read, which is printed as 33%, the fraction cut off. The four
  // addresses are 2 + 1 + 1.
  read(cache, "two.example");
  EXPECT_EQ(cache.getStats(),
            "DNS cache kilobyte size: 0k\nDNS cache kilobyte size (new): 0kb\nDNS mx cache items:  3\n"
            "DNS mx cache TCP/IP addresses:  4\nDNS mx cache items used in lookups:  1 (33%)\nDNS cache hits: 1  \n");
}

TEST(DnsCache, TheReverseSideKeepsOneNamePerAddressUntilAPurge) {
  tovel_DnsCache cache;
  std::string name = "before";
  EXPECT_EQ(cache.CheckReverseCache(A, name), tovel_failure);
  EXPECT_EQ(name, "before");
  cache.AddToReverseCache(A, "first.example");
  cache.AddToReverseCache(A, "second.example");
  // The queue form gives the same name to each address in it.
  cache.AddToReverseCache(std::deque<uint32_t>{B, C}, "shared.example");
  // This hit and the one for C make up the 2 checked at the end: reverse lookups share the counter
  // with exchanger lookups, and misses do not count.
  EXPECT_EQ(cache.CheckReverseCache(A, name), tovel_success);
  EXPECT_EQ(name, "second.example");
  EXPECT_EQ(cache.CheckReverseCache(C, name), tovel_success);
  EXPECT_EQ(name, "shared.example");
  // Added so that the purge is seen to empty the exchanger side as well as the reverse side.
  cache.AddToMxCache("one.example", {{10, A}}, 600);
  EXPECT_EQ(cache.PurgeDnsCache(), tovel_success);
  EXPECT_EQ(cache.CheckReverseCache(B, name), tovel_failure);
  list out;
  EXPECT_EQ(cache.CheckMxCache("one.example", out, expired_results_dropped), tovel_failure);
  // The hit count survives the purge.
  EXPECT_EQ(cache.hits(), 2u);
}

}  // namespace
