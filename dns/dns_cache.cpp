/*
 * Caches mail host addresses by domain and host names by address, each map behind its own lock.
 * Mail answers enter through AddToMxCache with an expiry time and leave through CheckMxCache,
 * which drops an entry it finds expired and varies which of the equally good hosts comes first.
 * Reverse entries have no expiry; they stay until overwritten or until a purge puts the seeded
 * names back. No method holds both cache locks at once.
 */
#include "dns/dns_cache.h"

#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/guarded.h"
#include "foundation/semaphores.h"

tovel_DnsCache* DnsCache = nullptr;

namespace {

os_critical_section& mx_lock() { return bank_lock(&tovel_Semaphores::MxCacheLock); }
os_critical_section& reverse_lock() { return bank_lock(&tovel_Semaphores::ReverseCacheLock); }

// Fills a fresh entry from the map: best preference first, the size of the
// best group noted when there is a choice within it.
Cached_Mx_Vector entry_from(const tovel_MxAddressMap& hosts, uint32_t ttl) {
  Cached_Mx_Vector entry{std::vector<uint32_t>{}};
  entry.ip_vector.reserve(hosts.size());
  // The map must not be empty, which AddToMxCache checks before it calls. Its first key is the
  // best preference, because the map iterates in ascending order.
  const uint16_t best = hosts.begin()->first;
  uint16_t best_count = 0;
  for (const auto& [preference, address] : hosts) {
    entry.ip_vector.push_back(address);
    if (preference == best) ++best_count;
  }
  // Preferences 10, 10 and 20 give a count of 2, so later lookups swap only the first two
  // addresses and the host at 20 stays last.
  if (best_count > 1) entry.randomize_top = best_count;
  entry.expires_at = lazy_time_now() + ttl;
  return entry;
}

}  // namespace

tovel_result tovel_DnsCache::AddToMxCache(const std::string& domain, const tovel_MxAddressMap& MxHosts, uint32_t ttl) {
  if (MxHosts.empty()) {
    DisplayMessage("AddToMxCache called with MxHosts.size == 0!");
    return tovel_failure;
  }
  TOVEL_GUARDED("tovel_DnsCache::AddToMxCache", [&] {
    // Built before the lock is taken, so other threads do not wait while the addresses are copied.
    Cached_Mx_Vector entry = entry_from(MxHosts, ttl);
    semaphore_lock guard(mx_lock());
    auto found = mx_cache.find(domain);
    if (found != mx_cache.end()) {
      TOVEL_TRACE("Erasing domain " + domain + " from the mx_cache and refreshing it.");
      // emplace would keep an existing entry, so the old one has to go first; its use count goes
      // with it.
      mx_cache.erase(found);
    }
    mx_cache.emplace(domain, std::move(entry));
  });
  return tovel_success;
}

tovel_result tovel_DnsCache::CheckMxCache(const std::string& domain, std::vector<uint32_t>& out,
                                          enum_do_what_with_expired_results) {
  // A return inside the guarded lambda leaves only the lambda, so the outcome travels in this
  // variable and stays a failure on a miss or an expired entry.
  tovel_result result = tovel_failure;
  TOVEL_GUARDED("tovel_DnsCache::CheckMxCache", [&] {
    semaphore_lock guard(mx_lock());
    auto found = mx_cache.find(domain);
    if (found == mx_cache.end()) return;
    Cached_Mx_Vector& entry = found->second;
    // An entry is still served at the exact time it expires, and dropped only after it.
    if (entry.expires_at < lazy_time_now()) {
      TOVEL_TRACE("Erasing " + domain + " from the DNS cache for TTL expiration.");
      mx_cache.erase(found);
      out.clear();
      return;
    }
    if (entry.randomize_top != 0) {
      uint32_t to_swap = 1;
      // With two best hosts the swap partner is always index 1, so they alternate from one lookup
      // to the next. With three, the random number modulo 2 plus 1 picks index 1 or 2, so the
      // first address always gives way to another of its group.
      if (entry.randomize_top > 2)
        to_swap = 1 + static_cast<uint32_t>(random_source.get_number()) % (entry.randomize_top - 1u);
      // The swap is made in the cached entry itself, so the next lookup starts from this order.
      std::swap(entry.ip_vector[0], entry.ip_vector[to_swap]);
    }
    out = entry.ip_vector;
    ++entry.use_count;
    ++cache_hits;
    result = tovel_success;
  });
  return result;
}

tovel_result tovel_DnsCache::CheckMxCache(const std::string& domain, std::deque<uint32_t>& out,
                                          enum_do_what_with_expired_results what) {
  // Working through a local vector leaves the caller's deque untouched when the lookup fails.
  std::vector<uint32_t> found;
  if (CheckMxCache(domain, found, what) != tovel_success) return tovel_failure;
  out.assign(found.begin(), found.end());
  return tovel_success;
}

tovel_result tovel_DnsCache::AddToReverseCache(uint32_t address, const std::string& host) {
  TOVEL_GUARDED("tovel_DnsCache::AddToReverseCache", [&] {
    semaphore_lock guard(reverse_lock());
    reverse_cache[address] = host;
  });
  return tovel_success;
}

tovel_result tovel_DnsCache::AddToReverseCache(const std::deque<uint32_t>& addresses, const std::string& host) {
  TOVEL_GUARDED("tovel_DnsCache::AddToReverseCache", [&] {
    semaphore_lock guard(reverse_lock());
    for (uint32_t address : addresses) reverse_cache[address] = host;
  });
  return tovel_success;
}

tovel_result tovel_DnsCache::SeedReverseCache(uint32_t address, const std::string& host) {
  TOVEL_GUARDED("tovel_DnsCache::SeedReverseCache", [&] {
    semaphore_lock guard(reverse_lock());
    // Kept in both maps: lookups read only reverse_cache, while seeded_reverse is what a purge
    // restores. A later AddToReverseCache for the same address hides the seeded name until then.
    seeded_reverse[address] = host;
    reverse_cache[address] = host;
  });
  return tovel_success;
}

tovel_result tovel_DnsCache::CheckReverseCache(uint32_t address, std::string& out) {
  tovel_result result = tovel_failure;
  TOVEL_GUARDED("tovel_DnsCache::CheckReverseCache", [&] {
    semaphore_lock guard(reverse_lock());
    auto found = reverse_cache.find(address);
    if (found == reverse_cache.end()) return;
    out = found->second;
    // Mail lookups raise the same counter under the other lock, so neither cache lock alone
    // protects it.
    ++cache_hits;
    result = tovel_success;
  });
  return result;
}

tovel_result tovel_DnsCache::PurgeDnsCache() {
  TOVEL_GUARDED("tovel_DnsCache::PurgeDnsCache", [&] {
    {
      // The inner block releases this lock before the reverse lock is taken.
      semaphore_lock guard(mx_lock());
      mx_cache.clear();
    }
    semaphore_lock guard(reverse_lock());
    reverse_cache = seeded_reverse;
  });
  return tovel_success;
}

// Copies the entry as it stands: unlike CheckMxCache it neither tests the expiry, reorders the
// addresses nor counts a use.
bool tovel_DnsCache::PeekMxEntry(const std::string& domain, Cached_Mx_Vector& out) {
  semaphore_lock guard(mx_lock());
  auto found = mx_cache.find(domain);
  if (found == mx_cache.end()) return false;
  out = found->second;
  return true;
}

std::string tovel_DnsCache::getStats() {
  std::string text;
  TOVEL_GUARDED("tovel_DnsCache::getStats", [&] {
    // Taken before the mail cache lock; code that needs both must keep this order.
    semaphore_lock stats(bank_lock(&tovel_Semaphores::DnsCacheStatsLock));
    uint64_t entries = 0, addresses = 0, used = 0, bytes = 0;
    {
      semaphore_lock guard(mx_lock());
      for (const auto& [domain, entry] : mx_cache) {
        ++entries;
        addresses += entry.ip_vector.size();
        if (entry.use_count != 0) ++used;
        // Counts reserved capacity, not just the addresses held, at 4 bytes each plus a flat 24
        // per entry.
        bytes += 4 * entry.ip_vector.capacity() + 24;
      }
    }
    // An empty cache would divide by zero. The division rounds down: 3 used of 8 shows as 37%.
    const uint64_t percent = entries == 0 ? 0 : used * 100 / entries;
    text = "DNS cache kilobyte size: " + std::to_string(200 * entries / 1024) + "k\n" +
           "DNS cache kilobyte size (new): " + std::to_string(bytes / 1024) + "kb\n" +
           "DNS mx cache items:  " + std::to_string(entries) + "\n" +
           "DNS mx cache TCP/IP addresses:  " + std::to_string(addresses) + "\n" +
           "DNS mx cache items used in lookups:  " + std::to_string(used) + " (" + std::to_string(percent) + "%)\n" +
           "DNS cache hits: " + std::to_string(cache_hits.load()) + "  \n";
  });
  return text;
}
