// Background resolution for the non-blocking delivery engine, whose send loop
// never waits for DNS. A session that found no exchangers in the MX cache is
// queued by its target domain; threads named "DNS resolver" (at most the cap,
// MaxSimultaneousDnsQueries read at the first queuing) take the smallest
// domain with every session queued for it, resolve it once (the cache, else
// the exchanger lookup), write the addresses into each session and only then
// set its answered flag (release store; the send loop loads it with acquire
// before it reads the addresses). An empty address list is the answer of a
// failed lookup. Threads end when they find the queue empty; that decision
// and the uncounting happen in one lock hold, so a session queued meanwhile
// is taken or starts a thread. Every session is answered exactly once, also
// when its thread cannot start or ends by an exception, and at shutdown.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// What a delivery session carries for its DNS wait; the delivery engine's
// session holds one of these. The queue never owns it, and the send loop
// leaves it alone until need_ok is true.
struct tovel_DnsWaitingSession {
  // The domain to resolve.
  std::string TargetHost;
  // Exchanger addresses, best preference first; empty until answered and
  // after a failed lookup.
  std::vector<uint32_t> mx_hosts;
  // False while queued; true once mx_hosts holds the answer.
  std::atomic<bool> need_ok{false};
  // Called right after need_ok is set (the session may be gone by then), so
  // that a loop waiting in poll looks at its sessions again; may be null.
  void (*on_answer)() = nullptr;
};

class tovel_nb_DNS_Resolver_thread {
 public:
  tovel_nb_DNS_Resolver_thread() = delete;

  static void add_mx_domain_to_resolve_by_message_id(tovel_DnsWaitingSession* session);
  static void* resolver_thread_by_message_id(void* unused);
  static void clear_failed_domains();
  static std::string getStats();
  static unsigned long dnsThreadMax();

  // Threads counted as running now.
  static unsigned long running_threads();
  // Forgets the cap read at the first queuing, so that a test can start
  // afresh. Only while no resolver thread runs.
  static void ForgetThreadCap();
};
