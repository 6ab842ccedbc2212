// bench/dns_mx: exchanger lookups of 1,000 domains (two exchangers each)
// served by dnsmasq on 127.0.53.66: from the process-wide cache on 1 and 8
// threads, cold (cache purged) on 1 thread and through 30 resolver threads,
// and as anchor glibc's res_nquery (MX, then A of each exchanger) to the same
// dnsmasq in the same run. Needs root (port 53) and dnsmasq.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dns/dns_cache.h"
#include "dns/mail_dns.h"
#include "dns/resolver.h"
#include "dns/resolver_threads.h"
#include "foundation/global.h"

// Spawns a private dnsmasq on a generated zone, then runs the passes against it one after another
// and prints their rates as a table. The order of the passes matters because they share the
// process-wide cache: the first one finds it empty and fills it, the cached passes read what it
// left, and a purge comes before the resolver threads start. The glibc pass keeps its own resolver
// state and does not use that cache; it runs last, and its rate is the divisor of every ratio.
// Each pass counts its incomplete answers and prints them only when there are some, so a rate with
// no such line above the table rests on full answers.
extern char** environ;

namespace {

constexpr int kDomains = 1000;
const char* const kServer = "127.0.53.66";
using clock_type = std::chrono::steady_clock;

// The number is padded to four digits, so 7 gives "d0007.example". The zone and the lookups both
// take their names from here and so agree.
std::string domain(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "d%04d.example", i);
  return name;
}

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

pid_t start_dnsmasq(const std::string& dir) {
  const std::string conf = dir + "/dnsmasq.conf";
  std::ofstream out(conf);
  for (int i = 0; i < kDomains; ++i) {
    const std::string d = domain(i);
    out << "mx-host=" << d << ",mx1." << d << ",10\n"
        << "mx-host=" << d << ",mx2." << d << ",20\n"
        << "host-record=mx1." << d << ",10." << i / 250 << "." << i % 250 << ".1\n"
        << "host-record=mx2." << d << ",10." << i / 250 << "." << i % 250 << ".2\n";
  }
  // Closing flushes the zone to disk before dnsmasq is started to read it.
  out.close();
  // With --bind-interfaces only the listed address is bound, not the wildcard, so a resolver on
  // another loopback address can keep its port 53. The local TTL of 600 seconds lets the answers
  // stay cached through the cached passes.
  std::vector<std::string> args = {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                                   "--no-poll", "-C", conf, "--user=", "--group=", "--pid-file=",
                                   "--bind-interfaces", std::string("--listen-address=") + kServer, "--port=53",
                                   "--local=/example/", "--local-ttl=600", "--dns-forward-max=1000"};
  std::vector<char*> argv;
  // These pointers reach into the strings of args, which must not change or go away before the
  // spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  // The spawn returns before dnsmasq has read its configuration and opened its socket, hence the
  // pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return pid;
}

int resolve_all_ours() {
  int found = 0;
  for (int i = 0; i < kDomains; ++i) {
    // New for each lookup, so nothing held in it carries over from one domain to the next.
    type_Dns_Caches caches;
    std::deque<uint32_t> out;
    if (tovel_MailDns::MxLookup(caches, domain(i), out, false) == tovel_success && out.size() == 2) ++found;
  }
  return found;
}

double cached_rate(int threads, int per_thread) {
  std::atomic<int> misses{0};
  const auto start = clock_type::now();
  std::vector<std::thread> all;
  for (int t = 0; t < threads; ++t)
    all.emplace_back([&, t] {
      for (int n = 0; n < per_thread; ++n) {
        type_Dns_Caches caches;
        std::deque<uint32_t> out;
        // 7 shares no factor with 1000, so every 1000 steps of a thread visit each domain once.
        // The offset t sets the threads apart: thread 0 asks for 0, 7, 14 and thread 1 for 1, 8,
        // 15.
        if (tovel_MailDns::MxLookup(caches, domain((n * 7 + t) % kDomains), out, false) != tovel_success) ++misses;
      }
    });
  for (std::thread& t : all) t.join();
  const double rate = threads * per_thread / seconds_since(start);
  if (misses) std::printf("  (%d misses)\n", misses.load());
  return rate;
}

double threads_rate() {
  std::vector<std::unique_ptr<tovel_DnsWaitingSession>> sessions;
  for (int i = 0; i < kDomains; ++i) {
    // Held by pointer so that a session's address, which is handed to the resolver threads, stays
    // the same while the vector grows.
    sessions.push_back(std::make_unique<tovel_DnsWaitingSession>());
    sessions.back()->TargetHost = domain(i);
  }
  const auto start = clock_type::now();
  for (auto& s : sessions) tovel_nb_DNS_Resolver_thread::add_mx_domain_to_resolve_by_message_id(s.get());
  int answered = 0;
  // Waiting in queue order is enough, as the clock stops only when the last session is done; one
  // already finished costs no sleep. The acquire load keeps the read of mx_hosts behind the flag.
  for (auto& s : sessions) {
    while (!s->need_ok.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (s->mx_hosts.size() == 2) ++answered;
  }
  const double rate = kDomains / seconds_since(start);
  if (answered != kDomains) std::printf("  (%d of %d answered with two addresses)\n", answered, kDomains);
  return rate;
}

double glibc_rate() {
  struct __res_state state {};
  res_ninit(&state);
  // res_ninit has filled the state from the system's configuration, so the server is replaced
  // after it, and a count of 1 leaves no other server to fall back on.
  state.nscount = 1;
  state.nsaddr_list[0].sin_family = AF_INET;
  state.nsaddr_list[0].sin_port = htons(53);
  inet_pton(AF_INET, kServer, &state.nsaddr_list[0].sin_addr);
  state.options &= ~(RES_DNSRCH | RES_DEFNAMES);
  int found = 0;
  const auto start = clock_type::now();
  for (int i = 0; i < kDomains; ++i) {
    unsigned char answer[4096];
    const int n = res_nquery(&state, domain(i).c_str(), ns_c_in, ns_t_mx, answer, sizeof answer);
    ns_msg message;
    // A failed domain is left out of found, yet its time and its place in kDomains still count in
    // the rate.
    if (n < 0 || ns_initparse(answer, n, &message) < 0) continue;
    int addresses = 0;
    for (int r = 0; r < ns_msg_count(message, ns_s_an); ++r) {
      ns_rr rr;
      if (ns_parserr(&message, ns_s_an, r, &rr) < 0 || ns_rr_type(rr) != ns_t_mx) continue;
      char host[NS_MAXDNAME];
      // MX data begins with a two-byte preference, and the host name follows it. The name may be
      // compressed, pointing back into the message, so dn_expand needs the bounds of the whole
      // message.
      if (dn_expand(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(rr) + 2, host, sizeof host) < 0) continue;
      unsigned char a[1024];
      const int m = res_nquery(&state, host, ns_c_in, ns_t_a, a, sizeof a);
      ns_msg am;
      if (m >= 0 && ns_initparse(a, m, &am) >= 0) addresses += ns_msg_count(am, ns_s_an);
    }
    if (addresses == 2) ++found;
  }
  const double rate = kDomains / seconds_since(start);
  if (found != kDomains) std::printf("  (glibc: %d of %d with two addresses)\n", found, kDomains);
  res_nclose(&state);
  return rate;
}

}  // namespace

int main() {
  char dir[] = "/tmp/dns_mx_XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  const pid_t dnsmasq = start_dnsmasq(dir);
  if (dnsmasq < 0) {
    std::printf("dnsmasq did not start\n");
    return 1;
  }
  Global = new tovel_Global;
  Global->setMaxSimultaneousDnsQueries(30);
  DnsCache = new tovel_DnsCache;
  // inet_addr gives network byte order and ntohl turns it into host order, 0x7F003542 for this
  // address.
  tovel_Resolver::storeDnsServerTcpipAddress({ntohl(inet_addr(kServer))});

  auto start = clock_type::now();
  const int found = resolve_all_ours();
  const double cold = kDomains / seconds_since(start);
  if (found != kDomains) std::printf("  (%d of %d resolved with two addresses)\n", found, kDomains);
  // 400 passes over the domains here; below, 100 passes for each of the 8 threads.
  const double cached1 = cached_rate(1, 400000);
  const double cached8 = cached_rate(8, 100000);
  DnsCache->PurgeDnsCache();
  const double threaded = threads_rate();
  const double glibc = glibc_rate();

  std::printf("| measure | lookups/s | ratio to glibc cold |\n|---|---|---|\n");
  std::printf("| cached, 1 thread | %.0f | %.1f |\n", cached1, cached1 / glibc);
  std::printf("| cached, 8 threads | %.0f | %.1f |\n", cached8, cached8 / glibc);
  std::printf("| cold, 1 thread | %.0f | %.2f |\n", cold, cold / glibc);
  std::printf("| cold, 30 resolver threads | %.0f | %.2f |\n", threaded, threaded / glibc);
  std::printf("| glibc res_nquery cold (MX, then A per exchanger), 1 thread | %.0f | 1.00 |\n", glibc);

  ::kill(dnsmasq, SIGTERM);
  ::waitpid(dnsmasq, nullptr, 0);
  // The directory must be empty before rmdir can remove it.
  std::remove((std::string(dir) + "/dnsmasq.conf").c_str());
  ::rmdir(dir);
  return 0;
}
