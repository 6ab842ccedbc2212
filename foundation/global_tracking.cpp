// The connection tracking of outgoing mail (session slots, reservations per
// domain and per mail exchanger) and the relay hosts with their rotation.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/program_identity.h"
#include "foundation/semaphores.h"
#include "foundation/stringlists.h"
#include "foundation/upcalls.h"
#include "foundation/vocab.h"

namespace {

// Beyond the default limit a domain may hold this many connections per exchanger.
constexpr uint32_t kConnectionsPerExchanger = 10;
// A waiting job looks again at least this often, in case a give-back was missed.
constexpr auto kSlotRecheck = std::chrono::milliseconds(100);

std::condition_variable_any slot_freed;
// Raised under the thread-count lock with every give-back and every wake-up,
// so a waiter that looked before one of them does not sleep through it.
std::atomic<uint64_t> slot_wakes{0};

// The assertion lines here name the conditions as the tracking defines them.
#define assertion_line(condition) tovel_assertion_failed(condition, __FILE__, __LINE__)

os_critical_section& thread_count_lock() { return bank_lock(&tovel_Semaphores::SmtpThreadCountLock); }
os_critical_section& domain_lock() { return bank_lock(&tovel_Semaphores::SmtpDomainTrackingLock); }

// Only the cache is asked: the tracking runs under its lock and must not wait
// for a query.
tovel_result exchangers_from_cache(const std::string& domain, std::vector<uint32_t>& mx_hosts) {
  return TOVEL_UPCALL(FoundationUpcalls, CachedExchangers)(domain, mx_hosts);
}

// The limit is one exchanger address's: a host that serves many domains
// under a name for each is still one host with one backlog.
std::string exchanger_key(uint32_t address) { return IPLong2String(address); }

// Gives back one count of a map entry, removing it at its last.
void give_back(std::map<std::string, uint32_t>& usage, std::map<std::string, uint32_t>::iterator entry,
               const char* condition) {
  if (entry->second == 0) assertion_line(condition);
  if (entry->second <= 1)
    usage.erase(entry);
  else
    --entry->second;
}

}  // namespace

tovel_result (*CachedMailExchangers)(const std::string&, std::vector<uint32_t>&) = exchangers_from_cache;

bool tovel_Global::GlobalSmtpThreadTracking(bool take) {
  {
    semaphore_lock guard(thread_count_lock());
    if (take) {
      if (smtp_threads + smtp_slot_claims >= max_smtp_threads) return false;
      ++smtp_threads;
      return true;
    }
    if (smtp_threads > 0) {
      --smtp_threads;
      slot_wakes.fetch_add(1);
    } else {
      tovel_notice();
      TOVEL_TRACE("Assertion failure: SMTP thread count went below 0");
      TOVEL_NOTIFY("Assertion failure: SMTP thread count went below 0");
    }
  }
  slot_freed.notify_all();
  return true;
}

bool tovel_Global::ClaimSmtpThreadSlot(bool& claimed) {
  semaphore_lock guard(thread_count_lock());
  if (smtp_threads < max_smtp_threads) {
    ++smtp_threads;
    if (claimed) --smtp_slot_claims;
    claimed = false;
    return true;
  }
  if (!claimed) ++smtp_slot_claims;
  claimed = true;
  return false;
}

void tovel_Global::WithdrawSmtpThreadSlotClaim(bool& claimed) {
  if (!claimed) return;
  {
    semaphore_lock guard(thread_count_lock());
    --smtp_slot_claims;
    claimed = false;
    slot_wakes.fetch_add(1);
  }
  slot_freed.notify_all();
}

void tovel_Global::WaitForSmtpThreadSlot(const std::function<bool()>& while_refused) {
  uint32_t refusals = 0;
  while (true) {
    const uint64_t wakes = slot_wakes.load();
    if (GlobalSmtpThreadTracking(true)) return;
    if (refusals++ % 50 == 0) TOVEL_TRACE("[JOB] Waiting for global connection limit to be freed");
    if (while_refused && while_refused()) continue;
    std::unique_lock<os_critical_section> wait_lock(thread_count_lock());
    if (smtp_threads + smtp_slot_claims >= max_smtp_threads && slot_wakes.load() == wakes)
      slot_freed.wait_for(wait_lock, kSlotRecheck);
  }
}

void tovel_Global::WakeSmtpSlotWaiters() {
  {
    semaphore_lock guard(thread_count_lock());
    slot_wakes.fetch_add(1);
  }
  slot_freed.notify_all();
}

bool tovel_Global::GlobalSmtpDomainTrackingAdd(const std::string& domain, std::vector<uint32_t>& mx_hosts) {
  if (!mx_hosts.empty()) assertion_line("mx_hosts.size() == 0");
  semaphore_lock guard(domain_lock());
  auto entry = fqn_usage.find(domain);
  if (entry == fqn_usage.end()) {
    fqn_usage[domain] = 1;
    return true;
  }
  const uint32_t held = entry->second;
  if (held >= max_connections_per_domain) return false;
  if (held >= DEFAULT_MAX_CONNECTIONS_PER_HOSTNAME) {
    if (CachedMailExchangers(domain, mx_hosts) != tovel_success) return false;
    if (mx_hosts.empty()) {
      DisplayMessage("successful DNS cache lookup with no MX hosts!");
      return false;
    }
    if (held >= kConnectionsPerExchanger * mx_hosts.size()) return false;
  }
  ++entry->second;
  return true;
}

bool tovel_Global::GlobalSmtpDomainTrackingAddMany(mapStringDequeULong& batch) {
  semaphore_lock guard(domain_lock());
  for (auto& [domain, record] : batch) {
    uint32_t limit = DEFAULT_MAX_CONNECTIONS_PER_HOSTNAME;
    if (record.number != 0) assertion_line("connections_allowed == 0");
    const uint32_t requested = static_cast<uint32_t>(record.items.size());
    if (requested >= 1000000) assertion_line("connections_requested < 1000000");
    uint32_t granted = 0;
    auto entry = fqn_usage.find(domain);
    if (entry == fqn_usage.end()) {
      granted = std::min(requested, limit);
      if (granted >= 10000) assertion_line("connections_given < 10000");
      // A record without recipients must not leave an entry at 0.
      if (granted > 0) fqn_usage[domain] = granted;
    } else {
      uint32_t& held = entry->second;
      if (held + requested >= limit) {
        record.numbers.clear();
        if (CachedMailExchangers(domain, record.numbers) == tovel_success) {
          if (record.numbers.size() > 1) {
            if (record.numbers.size() >= 6000) assertion_line("mx_hosts.size() < 6000");
            limit = std::min<uint32_t>(max_connections_per_domain,
                                       kConnectionsPerExchanger * static_cast<uint32_t>(record.numbers.size()));
          } else if (record.numbers.empty()) {
            TOVEL_TRACE("successful DNS cache lookup with no MX hosts!");
          }
        } else {
          TOVEL_TRACE("DNS cache lookup failed in GlobalSmtpDomainTrackingAddMany for domain " + domain);
        }
      }
      if (limit < DEFAULT_MAX_CONNECTIONS_PER_HOSTNAME) assertion_line("max_fqn_usage >= DEFAULT_MAX_CONNECTIONS_PER_HOSTNAME");
      if (held < limit) {
        const uint32_t available = limit - held;
        if (available >= 1000000) assertion_line("connections_available < 1000000");
        granted = std::min(requested, available);
        held += granted;
        if (held > limit) assertion_line("current_connections <= max_fqn_usage");
      }
    }
    if (granted > 0 && record.numbers.empty())
      TOVEL_TRACE("for domain: " + domain + " there are no mx hosts but giving " + ULong2String(granted) +
                  " connections");
    record.number = granted;
  }
  return true;
}

bool tovel_Global::GlobalSmtpDomainTrackingSubtract(const std::string& domain) {
  semaphore_lock guard(domain_lock());
  auto entry = fqn_usage.find(domain);
  if (entry == fqn_usage.end()) {
    TOVEL_NOTIFY("fqn_iterator_for_adding == fqn_usage.end() ... FQN = " + domain);
    tovel_notice();
    return true;
  }
  give_back(fqn_usage, entry, "(*fqn_iterator_for_adding).second > 0");
  return true;
}

bool tovel_Global::GlobalSmtpMXTrackingAdd(uint32_t address) {
  const uint32_t limit = MaxConnectionsPerIpAddress;
  if (limit == 0) assertion_line("max_connections > 0");
  semaphore_lock guard(domain_lock());
  const std::string key = exchanger_key(address);
  auto entry = mx_ip_usage.find(key);
  if (entry == mx_ip_usage.end()) {
    mx_ip_usage[key] = 1;
    return true;
  }
  if (entry->second >= limit) return false;
  ++entry->second;
  return true;
}

bool tovel_Global::GlobalSmtpMXTrackingSubtract(uint32_t address) {
  semaphore_lock guard(domain_lock());
  auto entry = mx_ip_usage.find(exchanger_key(address));
  if (entry == mx_ip_usage.end()) {
    tovel_notice();
    return true;
  }
  give_back(mx_ip_usage, entry, "(*ip_iterator).second > 0");
  return true;
}

bool tovel_Global::getRelayHost(relay_host& relay, bool reload) {
  if (!reload) {
    relay_turn once;
    return getRelayHost(relay, once);
  }
  semaphore_lock guard(bank_lock(&tovel_Semaphores::RelayHostLock));
  std::deque<relay_host> loaded;
  deqString lines;
  SplitCRLF(false, specific::getConfigValue(str.config.Relay, ""), lines, false);
  for (const std::string& line : lines) {
    std::string host;
    unsigned long port = 0;
    // A host that is not a dotted quad would be stored as the all-ones
    // address and every message sent there: it is refused like a silent one.
    const bool parsed = ParseForwardingRule(line, host, port);
    const bool dotted = parsed && IPString2ULong(host) != 0xFFFFFFFFu;
    if (!dotted || !VerifyForwardingRule(line)) {
      DisplayMessage("Warning! Relay host Server: " + line + " is not responding.");
      continue;
    }
    loaded.push_back(relay_host{IPString2ULong(host), static_cast<uint32_t>(port)});
  }
  // Every configuration change reloads the list, most of them for other
  // settings. The same relays keep their turns: starting again at the first
  // would give it more than its share, and a row being sent its first relay
  // twice running.
  if (loaded != relay_hosts) {
    relay_hosts.swap(loaded);
    relay_position = 0;
    ++relay_list_load;
  }
  return !relay_hosts.empty();
}

bool tovel_Global::getRelayHost(relay_host& relay, relay_turn& turn) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::RelayHostLock));
  if (relay_hosts.empty()) return false;
  if (turn.list != relay_list_load) {
    turn.list = relay_list_load;
    turn.next = relay_position;
  }
  if (turn.next >= relay_hosts.size()) turn.next = 0;
  relay = relay_hosts[turn.next++];
  relay_position = turn.next;
  return true;
}

bool tovel_Global::hasRelayHost() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::RelayHostLock));
  return !relay_hosts.empty();
}
