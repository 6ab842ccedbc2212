// The values that carry DNS data between the layers of the resolver: one parsed
// resource record each (appended by the reply parser to the record queues of a
// tovel_dns_message), and what one lookup learned about one name (kept by the
// per-lookup caches). Plain values: no base class, no behaviour beyond
// construction and copying. Names are dotted, without a trailing dot, exactly
// as the wire decoder produced them; addresses are IPv4 with the first octet
// most significant.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

struct tovel_MX_record {
  std::string domain;
  std::string mx_host;
  uint16_t preference = 0;
  uint32_t ttl = 0;
};

struct tovel_A_record {
  std::string domain;
  uint32_t ip = 0;
  uint32_t ttl = 0;
};

struct tovel_CNAME_record {
  std::string domain;
  std::string canonical;
  uint32_t ttl = 0;
};

struct tovel_PTR_record {
  std::string domain;
  std::string host;
  uint32_t ttl = 0;
};

struct tovel_NS_record {
  std::string domain;
  std::string nameserver;
  uint32_t ttl = 0;
};

// Equal preferences keep the order in which they were added (multimap insert
// places an equal key after the ones already held).
struct tovel_MX_CacheEntry {
  tovel_MX_CacheEntry(const std::string& host, uint16_t preference) { mx_hosts.emplace(preference, host); }
  std::multimap<uint16_t, std::string> mx_hosts;
};

struct tovel_A_CacheEntry {
  explicit tovel_A_CacheEntry(uint32_t ip) { ips.push_back(ip); }
  std::deque<uint32_t> ips;
};

struct tovel_CNAME_CacheEntry {
  tovel_CNAME_CacheEntry() = default;
  explicit tovel_CNAME_CacheEntry(const std::string& name) : canonical(name) {}
  std::string canonical;
};
