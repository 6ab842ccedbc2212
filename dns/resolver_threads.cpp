#include "dns/resolver_threads.h"

#include <map>
#include <set>
#include <system_error>

#include "dns/dns_cache.h"
#include "dns/mail_dns.h"
#include "dns/switches.h"
#include "dns/udp_socket.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"

namespace {

constexpr uint32_t kResolverPriority = 2;
const char* const kThreadFunction = "tovel_nb_DNS_Resolver_thread::resolver_thread";

// All guarded by DnsResolverThreadLock.
std::multimap<std::string, tovel_DnsWaitingSession*> MessageIDsToResolveByDomain;
std::set<std::string> DomainsFailedPermanently;
unsigned long id_resolver_thread_count = 0;
unsigned long thread_cap = 0;
bool thread_cap_read = false;
// Creating a thread costs its creator about half a millisecond on a virtual
// machine, and the send loop queues a whole job's domains in one pass: it
// creates only the first thread of a burst; each new thread first creates
// the next one the burst still needs. The threads owed are in the running
// count from their queuing on, as if started.
unsigned long threads_owed = 0;
bool creating = false;  // a created thread has not taken its turn yet

os_critical_section& queue_lock() { return bank_lock(&tovel_Semaphores::DnsResolverThreadLock); }

bool exit_requested() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

// The addresses first, the flag last: the send loop may reuse the session
// as soon as it sees the flag.
void answer(tovel_DnsWaitingSession* session, const std::vector<uint32_t>& addresses) {
  session->mx_hosts = addresses;
  void (*const wake)() = session->on_answer;
  session->need_ok.store(true, std::memory_order_release);
  if (wake != nullptr) wake();
}

void answer_every_queued_session_locked() {
  for (auto& [domain, session] : MessageIDsToResolveByDomain) answer(session, {});
  MessageIDsToResolveByDomain.clear();
}

bool has_blank(const std::string& domain) { return domain.find_first_of("\r\n\t ") != std::string::npos; }

bool create_thread() {
  tovel_Thread thread(&tovel_nb_DNS_Resolver_thread::resolver_thread_by_message_id, nullptr, "DNS resolver");
  return thread.started() == tovel_success;
}

// A creation failed: neither that thread nor those owed after it will run.
// Should none be left, nobody would ever take the queue: the waiting
// sessions get their answer (no exchangers) now instead of waiting for ever.
void creation_failed_locked() {
  creating = false;
  id_resolver_thread_count -= 1 + threads_owed;
  threads_owed = 0;
  if (id_resolver_thread_count == 0) answer_every_queued_session_locked();
}

void start_thread_locked() {
  ++id_resolver_thread_count;
  if (creating) {
    ++threads_owed;
    return;
  }
  creating = true;
  if (!create_thread()) creation_failed_locked();
}

// A new thread's first act: the next thread owed, created outside the lock.
void create_the_next_owed() {
  {
    semaphore_lock guard(queue_lock());
    creating = false;
    if (threads_owed == 0) return;
    --threads_owed;
    if (exit_requested()) {
      // Shutdown: those owed leave the count instead of starting to leave.
      --id_resolver_thread_count;
      id_resolver_thread_count -= threads_owed;
      threads_owed = 0;
      return;
    }
    creating = true;
  }
  if (create_thread()) return;
  semaphore_lock guard(queue_lock());
  creation_failed_locked();
}

// One thread stops counting; the last one at shutdown answers what is left.
void leave_locked() {
  if (id_resolver_thread_count == 0) {
    tovel_assertion_failed("id_resolver_thread_count > 0", __FILE__, __LINE__);
  } else {
    --id_resolver_thread_count;
  }
  if (id_resolver_thread_count != 0) return;
  if (exit_requested()) {
    answer_every_queued_session_locked();
    nb_udp_socket::EmptyUdpSocketPile();
  } else if (!MessageIDsToResolveByDomain.empty()) {
    // Only after a thread ended early: the queue still needs a thread.
    start_thread_locked();
  }
}

// The smallest domain with all its sessions, lead first; false when the queue
// is empty, in which case this thread has already stopped counting.
bool take_or_leave(std::string& domain, std::vector<tovel_DnsWaitingSession*>& held) {
  semaphore_lock guard(queue_lock());
  if (MessageIDsToResolveByDomain.empty()) {
    leave_locked();
    return false;
  }
  domain = MessageIDsToResolveByDomain.begin()->first;
  const size_t counted = MessageIDsToResolveByDomain.count(domain);
  auto [first, last] = MessageIDsToResolveByDomain.equal_range(domain);
  for (auto it = first; it != last; ++it) held.push_back(it->second);
  MessageIDsToResolveByDomain.erase(first, last);
  if (counted != held.size())
    tovel_assertion_failed("parents_and_children_count == (ChildMessagePtrs.size() + 1)", __FILE__, __LINE__);
  return true;
}

void answer_held(const std::string& domain, std::vector<tovel_DnsWaitingSession*>& held) {
  semaphore_lock guard(queue_lock());
  const std::vector<uint32_t> addresses = held.front()->mx_hosts;
  for (size_t i = 1; i < held.size(); ++i) answer(held[i], addresses);
  if (addresses.empty() && display_dns_debug_info.load()) DomainsFailedPermanently.insert(domain);
  answer(held.front(), addresses);
  held.clear();
}

void resolve_held(const std::string& domain, std::vector<tovel_DnsWaitingSession*>& held) {
  tovel_DnsWaitingSession* lead = held.front();
  if (DnsCache != nullptr && DnsCache->CheckMxCache(domain, lead->mx_hosts, expired_results_dropped) == tovel_success &&
      !lead->mx_hosts.empty()) {
    answer_held(domain, held);
    return;
  }
  lead->mx_hosts.clear();
  {
    type_Dns_Caches caches;
    if (tovel_MailDns::MxLookup(caches, domain, lead->mx_hosts, false) != tovel_success)
      TOVEL_TRACE("MxLookup failed for domain " + domain + ".  MX hosts cleared.");
  }
  answer_held(domain, held);
}

}  // namespace

unsigned long tovel_nb_DNS_Resolver_thread::dnsThreadMax() {
  return Global != nullptr ? Global->getMaxSimultaneousDnsQueries() : 0;
}

void tovel_nb_DNS_Resolver_thread::add_mx_domain_to_resolve_by_message_id(tovel_DnsWaitingSession* session) {
  if (has_blank(session->TargetHost))
    tovel_assertion_failed("TargetHost holds no carriage return, line feed, tab or blank", __FILE__, __LINE__);
  session->need_ok.store(false, std::memory_order_relaxed);
  semaphore_lock guard(queue_lock());
  if (!thread_cap_read) {
    thread_cap_read = true;
    thread_cap = dnsThreadMax();
    if (thread_cap == 0) {
      tovel_assertion_failed("local_dns_thread_max > 0", __FILE__, __LINE__);
      // No thread at all would leave every session waiting for ever.
      thread_cap = 1;
    }
  }
  MessageIDsToResolveByDomain.emplace(session->TargetHost, session);
  if (id_resolver_thread_count < thread_cap) start_thread_locked();
}

void* tovel_nb_DNS_Resolver_thread::resolver_thread_by_message_id(void*) {
  set_thread_priority(kResolverPriority);
  std::string domain;
  std::vector<tovel_DnsWaitingSession*> held;
  try {
    create_the_next_owed();
    while (!exit_requested()) {
      held.clear();
      if (!take_or_leave(domain, held)) return nullptr;
      resolve_held(domain, held);
    }
  } catch (const std::system_error& error) {
    tovel_report_os_exception(kThreadFunction, error.what());
  } catch (...) {
    tovel_report_unknown_exception(kThreadFunction, __FILE__, __LINE__);
  }
  semaphore_lock guard(queue_lock());
  // Sessions this thread took but did not answer get the empty answer.
  for (tovel_DnsWaitingSession* session : held) answer(session, {});
  leave_locked();
  return nullptr;
}

void tovel_nb_DNS_Resolver_thread::clear_failed_domains() {
  semaphore_lock guard(queue_lock());
  DomainsFailedPermanently.clear();
}

unsigned long tovel_nb_DNS_Resolver_thread::running_threads() {
  semaphore_lock guard(queue_lock());
  return id_resolver_thread_count;
}

void tovel_nb_DNS_Resolver_thread::ForgetThreadCap() {
  semaphore_lock guard(queue_lock());
  thread_cap_read = false;
  thread_cap = 0;
}

std::string tovel_nb_DNS_Resolver_thread::getStats() {
  const unsigned long maximum = dnsThreadMax();
  semaphore_lock guard(queue_lock());
  std::string text = "NB DNS stats: \n";
  text += "Number of running dns domain-based query threads: 0\n";
  text += "Number of running dns id-based query threads: " + std::to_string(id_resolver_thread_count) + "\n";
  text += "Maximum number of running dns query threads permitted: " + std::to_string(maximum) + "\n";
  text += "Number of pending unhandled dns queries: 0\n";
  text += "Number of pending unhandled id-based dns queries: " +
          std::to_string(MessageIDsToResolveByDomain.size()) + "\n";
  const std::string bad = "Number of definitely bad domains: " + std::to_string(DomainsFailedPermanently.size());
  if (display_dns_debug_info.load()) {
    std::string joined;
    for (const std::string& domain : DomainsFailedPermanently) joined += (joined.empty() ? "" : ", ") + domain;
    text += "---\n" + bad + "\n" + joined + "\n---\n\n";
  } else {
    text += bad + "\n";
  }
  size_t unique = 0;
  std::string previous;
  for (const auto& [domain, session] : MessageIDsToResolveByDomain) {
    if (domain != previous) ++unique;
    previous = domain;
  }
  text += "Number of unique dns domains in first-time queries: " + std::to_string(unique) + "/" +
          std::to_string(MessageIDsToResolveByDomain.size()) + "\n";
  return text;
}
