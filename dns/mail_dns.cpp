/*
 * Turns a mail domain into the IPv4 addresses to deliver to. MxLookup asks the process-wide cache
 * first and falls back on DoMxLookup, which gathers exchanger names through doDnsMXLookup,
 * resolves each through ALookup and stores the ordered result. Answers do not travel as return
 * values: doDnsRealLookup merges each reply into the caller's type_Dns_Caches and the check
 * functions look there, so a record that came with an earlier reply saves a query. The state kept
 * here is a pair of counters under MailDnsLock.
 */
#include "dns/mail_dns.h"

#include <set>

#include "dns/dns_cache.h"
#include "dns/resolver.h"
#include "dns/switches.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/guarded.h"
#include "foundation/host.h"
#include "foundation/semaphores.h"
#include "foundation/stringmanip.h"

namespace {

// Both guarded by MailDnsLock.
uint32_t non_auth_successes = 0;
uint32_t non_auth_failures = 0;

void count(uint32_t& counter) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::MailDnsLock));
  ++counter;
}

void activity(const std::string& text) {
  if (thread_stat_is_on.load()) LogThreadActivity(text, __FILE__, __LINE__);
}

bool dns_display() { return display_dns_debug_info.load() && debug_trace_is_on.load(); }

// Replaces out on a hit and leaves it alone on a miss, which lets check_with_cname try a second
// name with the same out; a_cache_read keeps to the same contract.
bool mx_cache_read(type_Dns_Caches& caches, const std::string& name, std::multimap<uint16_t, std::string>& out) {
  auto found = caches.mx_entries.find(name);
  if (found == caches.mx_entries.end()) return false;
  out = found->second.mx_hosts;
  return true;
}

bool a_cache_read(type_Dns_Caches& caches, const std::string& name, std::deque<uint32_t>& out) {
  auto found = caches.a_entries.find(name);
  if (found == caches.a_entries.end()) return false;
  out = found->second.ips;
  return true;
}

// One alias step: the name's own entry, else the entry of its canonical name;
// on failure reached is the canonical name when there was one. reached may be
// the very string name refers to.
template <typename Out, typename Read>
tovel_result check_with_cname(type_Dns_Caches& caches, const std::string& name, Out& out, std::string& reached,
                              bool flag, Read read) {
  const std::string start = name;
  reached = start;
  if (read(caches, start, out)) return tovel_success;
  std::string canonical;
  // An alias already in caches costs no query. Otherwise a CNAME query goes out, and its reply is
  // merged before the canonical name is read.
  if (tovel_MailDns::CnameLookup(caches, start, canonical, flag) != tovel_success) return tovel_failure;
  if (read(caches, canonical, out)) return tovel_success;
  // The caller goes on from here: if a is an alias of b and neither has an entry, reached is b,
  // the name to query next.
  reached = canonical;
  return tovel_failure;
}

// Widened to 64 bits because counter * 60 no longer fits 32 bits beyond 71,582,788. The result is
// rounded down: 7 lookups in 90 seconds give 420 / 90 = 4.
uint32_t per_minute(uint32_t counter, uint32_t seconds) {
  return seconds == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(counter) * 60 / seconds);
}

}  // namespace

// Success means only that a reply was accepted and merged. It may hold no record of the type asked
// for, so callers search caches afterwards. A failed query leaves caches as they were.
tovel_result tovel_MailDns::doDnsRealLookup(type_Dns_Caches& caches, const std::string& name, dns_query_types type,
                                            bool flag) {
  if (name.empty()) tovel_assertion_failed("host_name.size() > 0", __FILE__, __LINE__);
  tovel_Resolver resolver;
  resolver.setDomainToResolve(name);
  resolver.setQueryType(type);
  if (resolver.doResolve(flag, {}) != tovel_success) return tovel_failure;
  caches.ApplyResolverResults(resolver.reply());
  return tovel_success;
}

tovel_result tovel_MailDns::MXCheckWithCname(type_Dns_Caches& caches, const std::string& name, host_map& hosts,
                                             std::string& reached, bool flag) {
  return check_with_cname(caches, name, hosts, reached, flag, mx_cache_read);
}

tovel_result tovel_MailDns::ACheckWithCname(type_Dns_Caches& caches, const std::string& name,
                                            std::deque<uint32_t>& out, std::string& reached, bool flag) {
  return check_with_cname(caches, name, out, reached, flag, a_cache_read);
}

// Follows exactly one alias, so a loop such as a -> b -> a cannot hold it up; longer chains are
// walked by the callers, one step a call.
tovel_result tovel_MailDns::CnameLookup(type_Dns_Caches& caches, const std::string& name, std::string& canonical,
                                        bool flag) {
  activity("DNS CNAME dns lookup of '" + name + "'");
  auto found = caches.cname_entries.find(name);
  if (found == caches.cname_entries.end()) {
    // Negative answers are not remembered: the next step asks again.
    if (doDnsRealLookup(caches, name, query_type_CNAME, flag) != tovel_success) return tovel_failure;
    found = caches.cname_entries.find(name);
    if (found == caches.cname_entries.end()) return tovel_failure;
  }
  canonical = found->second.canonical;
  return tovel_success;
}

// Each check moves at most one alias on. With a -> b -> c -> d -> e and no exchangers found on the
// way, the first two checks bring n1 to b and then c, which gets the first MX query; the third
// check brings n2 to d for the second query, and the last may still accept an entry of e.
tovel_result tovel_MailDns::doDnsMXLookup(type_Dns_Caches& caches, const std::string& domain, host_map& hosts,
                                          bool flag) {
  if (doDnsRealLookup(caches, domain, query_type_ANY, flag) != tovel_success)
    TOVEL_TRACE("Note, an 'ANY' DNS lookup on " + domain + " failed, continuing w/o its info");
  std::string n1, n2, n3;
  if (MXCheckWithCname(caches, domain, hosts, n1, flag) == tovel_success) return tovel_success;
  if (MXCheckWithCname(caches, n1, hosts, n1, flag) == tovel_success) return tovel_success;
  if (doDnsRealLookup(caches, n1, query_type_MX, flag) != tovel_success) return tovel_failure;
  if (MXCheckWithCname(caches, n1, hosts, n2, flag) == tovel_success) return tovel_success;
  // No further name was reached and n1 has just been queried, so another MX query would only
  // repeat the last one.
  if (n2 == n1) return tovel_failure;
  if (doDnsRealLookup(caches, n2, query_type_MX, flag) != tovel_success) return tovel_failure;
  if (MXCheckWithCname(caches, n2, hosts, n3, flag) == tovel_success) return tovel_success;
  TOVEL_TRACE("CNAME pointing to something with no DNS entries: " + domain + " => " + n1 + " => " + n2 + " => " + n3);
  return tovel_failure;
}

tovel_result tovel_MailDns::MXCheckFQNForIPDomain(const std::string& domain, std::deque<uint32_t>& out) {
  // The trimmed copy serves the address test and the conversion; the cache key stays the untrimmed
  // domain.
  std::string literal = domain;
  RightTrimChar(']', literal);
  LeftTrimChar('[', literal);
  if (!IsIpAddress(literal)) return tovel_failure;
  const uint32_t address = IPString2ULong(literal);
  if (DnsCache != nullptr) DnsCache->AddToMxCache(domain, {{0, address}}, kAddressLiteralTtl);
  out.push_back(address);
  if (dns_display()) debug_mail_add("Found IP address domain: " + domain, __FILE__, __LINE__);
  return tovel_success;
}

tovel_result tovel_MailDns::DoMxLookup(type_Dns_Caches& caches, const std::string& domain, std::deque<uint32_t>& out,
                                       bool flag) {
  // The returns inside the lambda leave only the guarded block, so a successful way out must set
  // result first.
  tovel_result result = tovel_failure;
  TOVEL_GUARDED("tovel_MailDns::DoMxLookup", [&] {
    activity("DNS mx 'do' dns lookup of '" + domain + "'");
    if (domain.empty()) tovel_assertion_failed("host_name_to_lookup.size() > 0", __FILE__, __LINE__);
    host_map hosts;
    // A failed MX search is not yet a failed lookup: unless the domain is an address literal,
    // hosts is still empty and the domain itself is tried below. A literal moves neither counter.
    if (doDnsMXLookup(caches, domain, hosts, flag) != tovel_success && MXCheckFQNForIPDomain(domain, out) == tovel_success) {
      result = tovel_success;
      return;
    }
    // A domain without exchangers takes mail itself.
    if (hosts.empty()) hosts.emplace(0, domain);
    std::set<uint32_t> seen;
    tovel_MxAddressMap by_preference;
    for (const auto& [preference, host] : hosts) {
      std::deque<uint32_t> addresses;
      // An exchanger without addresses is passed over and does not fail the domain. Both tests are
      // needed, since ALookup can succeed and find nothing.
      if (ALookup(caches, host, addresses, flag) != tovel_success || addresses.empty()) continue;
      if (DnsCache != nullptr) DnsCache->AddToReverseCache(addresses, host);
      for (uint32_t address : addresses) {
        if (!seen.insert(address).second) continue;
        out.push_back(address);
        by_preference.emplace(preference, address);
      }
    }
    if (!out.empty()) {
      count(non_auth_successes);
      if (dns_display()) {
        debug_mail_add("Result MX DNS lookup of " + domain + ": ", __FILE__, __LINE__);
        TraceAsTcpipAddresses(std::vector<uint32_t>(out.begin(), out.end()));
      }
      // cache_ttl is read only now, after the address replies for the exchangers have had their
      // chance to lower it.
      if (DnsCache != nullptr) DnsCache->AddToMxCache(domain, by_preference, caches.cache_ttl);
      result = tovel_success;
      return;
    }
    if (dns_display()) debug_mail_add("DNS lookup found no mail servers for domain: " + domain, __FILE__, __LINE__);
    count(non_auth_failures);
  });
  return result;
}

tovel_result tovel_MailDns::MxLookup(type_Dns_Caches& caches, const std::string& domain, std::deque<uint32_t>& out,
                                     bool flag) {
  // A hit returns before DoMxLookup and therefore counts as neither success nor failure in
  // getStats.
  if (DnsCache != nullptr &&
      DnsCache->CheckMxCache(domain, out, expired_results_dropped_before_lookup) == tovel_success)
    return tovel_success;
  return DoMxLookup(caches, domain, out, flag);
}

tovel_result tovel_MailDns::MxLookup(type_Dns_Caches& caches, const std::string& domain, std::vector<uint32_t>& out,
                                     bool flag) {
  // Starts empty, as the deque overload requires, and keeps a failed lookup away from out.
  std::deque<uint32_t> found;
  const tovel_result result = MxLookup(caches, domain, found, flag);
  if (!found.empty()) out.assign(found.begin(), found.end());
  return result;
}

tovel_result tovel_MailDns::ALookup(type_Dns_Caches& caches, const std::string& host, std::deque<uint32_t>& out,
                                    bool flag) {
  activity("DNS A dns lookup of '" + host + "'");
  std::string reached;
  if (ACheckWithCname(caches, host, out, reached, flag) == tovel_success) return tovel_success;
  // reached is host or its canonical name. If a is an alias of b and no address is held, b is
  // queried here, and the check below may also accept addresses held under b's own canonical name.
  if (doDnsRealLookup(caches, reached, query_type_A, flag) != tovel_success) return tovel_failure;
  std::string further;
  if (ACheckWithCname(caches, reached, out, further, flag) != tovel_success && further != reached)
    TOVEL_TRACE("CNAME pointing to another CNAME: " + reached + "->" + further);
  return tovel_success;
}

std::string tovel_MailDns::getStats() {
  const uint32_t seconds = AppTimer != nullptr ? AppTimer->getSecondsSinceStart() : 0;
  // One lock spans both counters, so the text shows them as of one moment; the timer is read
  // before it is taken.
  semaphore_lock guard(bank_lock(&tovel_Semaphores::MailDnsLock));
  return "Mail DNS lookup engine stats\n- lookups succeeded: " + std::to_string(non_auth_successes) + " (" +
         std::to_string(per_minute(non_auth_successes, seconds)) + " per minute)\n- lookups failed: " +
         std::to_string(non_auth_failures) + " (" + std::to_string(per_minute(non_auth_failures, seconds)) +
         " per minute)\n";
}
