// tovel_DnsCache (one instance, DnsCache): the process-wide memory of the
// resolver. Per mail domain, the exchanger addresses in the order delivery
// tries them, live while their expiry (seconds of the lazy clock) is at least
// the lazy clock's time; per IPv4 address, one host name, kept until a purge
// (the names the start seeds stay through every purge).
// Every successful MX read swaps position 0 with one other address among
// those sharing the best preference and keeps that order, so consecutive
// deliveries spread over equally preferred exchangers. MxCacheLock guards the
// MX side and its draws, ReverseCacheLock the reverse side; getStats takes
// DnsCacheStatsLock, then MxCacheLock. Nothing here touches the network.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "foundation/random.h"
#include "foundation/result.h"

// 127.0.0.1 is "localhost" to this server whatever a DNS server answers for
// it: the start seeds that name, a purge keeps it, and a reverse lookup that
// finds no name for 127.0.0.1 falls back on it.
inline constexpr uint32_t kLoopbackAddress = 0x7F000001;
inline constexpr char kLoopbackHostName[] = "localhost";

// Callers pass either value to CheckMxCache; an expired entry is always erased.
enum enum_do_what_with_expired_results : uint8_t {
  expired_results_dropped = 0,
  expired_results_dropped_before_lookup = 1,
};

struct Cached_Mx_Vector {
  Cached_Mx_Vector() = default;
  explicit Cached_Mx_Vector(const std::vector<uint32_t>& addresses) : ip_vector(addresses) {}

  std::vector<uint32_t> ip_vector;
  uint32_t expires_at = 0;
  // Leading addresses sharing the best preference when 2 or more, else 0.
  uint16_t randomize_top = 0;
  // Successful reads; wraps from 65535 to 0.
  uint16_t use_count = 0;
};

// Preference to address, equal preferences in the order added.
using tovel_MxAddressMap = std::multimap<uint16_t, uint32_t>;

class tovel_DnsCache {
 public:
  tovel_DnsCache() = default;
  tovel_DnsCache(const tovel_DnsCache&) = delete;
  tovel_DnsCache& operator=(const tovel_DnsCache&) = delete;

  // Replaces the domain's entry; failure (with a console line) for an empty map.
  tovel_result AddToMxCache(const std::string& domain, const tovel_MxAddressMap& MxHosts, uint32_t ttl);
  // The rotated list of a live entry; failure otherwise (out emptied when the
  // entry had expired, untouched when there was none).
  tovel_result CheckMxCache(const std::string& domain, std::vector<uint32_t>& out,
                            enum_do_what_with_expired_results what);
  // As above; on failure out is left as it was.
  tovel_result CheckMxCache(const std::string& domain, std::deque<uint32_t>& out,
                            enum_do_what_with_expired_results what);

  tovel_result AddToReverseCache(uint32_t address, const std::string& host);
  tovel_result AddToReverseCache(const std::deque<uint32_t>& addresses, const std::string& host);
  // A name the start gives an address. A purge keeps it, and puts it back
  // when a later name replaced it, so clients see the same name every day.
  tovel_result SeedReverseCache(uint32_t address, const std::string& host);
  // Failure and out untouched for an unknown address.
  tovel_result CheckReverseCache(uint32_t address, std::string& out);

  // Drops every MX entry and every reverse name but the seeded ones.
  tovel_result PurgeDnsCache();
  std::string getStats();

  // Reads only, for tests and statistics: the entry of a domain, if any.
  bool PeekMxEntry(const std::string& domain, Cached_Mx_Vector& out);
  uint32_t hits() const { return cache_hits.load(); }

 private:
  std::map<std::string, Cached_Mx_Vector> mx_cache;
  std::map<uint32_t, std::string> reverse_cache;
  std::map<uint32_t, std::string> seeded_reverse;
  // Both sides count here under different locks.
  std::atomic<uint32_t> cache_hits{0};
  tovel_RandomNumber random_source;
};

// Created by start-up before the service threads, deleted after they ended.
extern tovel_DnsCache* DnsCache;
