// tovel_MailDns: the mail exchangers of a domain, as IPv4 addresses in the
// order delivery should try them. The process-wide cache answers first; on a
// miss the domain is resolved: an ANY query, then up to two MX queries
// following at most four aliases, the domain itself as exchanger (preference
// 0) when it has none, each exchanger host's addresses (an address already
// taken under a better or equal preference is skipped), and an IPv4 literal
// ("[192.0.2.7]") only once DNS gave nothing. A result is cached under the
// domain text as given; a failed domain is not. Every operation runs on its
// caller's thread with the caller's per-lookup caches; no lock is held while
// a query waits. The flag argument is handed unchanged to every query.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "dns/dns_message.h"
#include "dns/record_caches.h"
#include "foundation/result.h"

class tovel_MailDns {
 public:
  // An IPv4 literal is cached for seven days.
  static constexpr uint32_t kAddressLiteralTtl = 604800;

  // out must be empty: a cache hit replaces it, a resolution appends to it.
  static tovel_result MxLookup(type_Dns_Caches& caches, const std::string& domain, std::deque<uint32_t>& out,
                               bool flag);
  // On success the vector's content is replaced; on failure it is unchanged.
  static tovel_result MxLookup(type_Dns_Caches& caches, const std::string& domain, std::vector<uint32_t>& out,
                               bool flag);
  static tovel_result DoMxLookup(type_Dns_Caches& caches, const std::string& domain, std::deque<uint32_t>& out,
                                 bool flag);
  // Success once an A query for the name (or an alias of it) succeeded; out
  // then holds the addresses found, or is unchanged when none were.
  static tovel_result ALookup(type_Dns_Caches& caches, const std::string& host, std::deque<uint32_t>& out,
                              bool flag);
  static tovel_result CnameLookup(type_Dns_Caches& caches, const std::string& name, std::string& canonical,
                                  bool flag);
  static std::string getStats();

  // One real query of the given type; its reply is merged into the caches.
  static tovel_result doDnsRealLookup(type_Dns_Caches& caches, const std::string& name, dns_query_types type,
                                      bool flag);

 private:
  using host_map = std::multimap<uint16_t, std::string>;
  static tovel_result doDnsMXLookup(type_Dns_Caches& caches, const std::string& domain, host_map& hosts, bool flag);
  static tovel_result MXCheckWithCname(type_Dns_Caches& caches, const std::string& name, host_map& hosts,
                                       std::string& reached, bool flag);
  static tovel_result ACheckWithCname(type_Dns_Caches& caches, const std::string& name, std::deque<uint32_t>& out,
                                      std::string& reached, bool flag);
  static tovel_result MXCheckFQNForIPDomain(const std::string& domain, std::deque<uint32_t>& out);
};
