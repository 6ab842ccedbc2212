// The background resolver threads over stand-in delivery sessions: one lookup
// per domain however many sessions wait for it, the thread cap read once, the
// failed domains of the statistics, shutdown while sessions wait, sessions
// queued while the last thread leaves, a thread that cannot start, the
// threads of a burst created by one another; and the
// caches under concurrent readers and writers (also run under ThreadSanitizer).
#include "dns/resolver_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "dns/dns_cache.h"
#include "dns/mail_dns.h"
#include "dns/switches.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "tests/dns/dns_peers.h"
#include "tests/support/private_network.h"
#include "tests/support/thread_count.h"

namespace {

using sessions = std::vector<std::unique_ptr<tovel_DnsWaitingSession>>;

// The queue is given the raw pointer, so a session must stay alive until it is answered. Held by
// unique_ptr, it keeps its address when the vector grows or the pointer is moved.
std::unique_ptr<tovel_DnsWaitingSession> session_for(const std::string& domain) {
  auto session = std::make_unique<tovel_DnsWaitingSession>();
  session->TargetHost = domain;
  return session;
}

// Bounded: a session not answered within a minute fails the test.
bool answered(const tovel_DnsWaitingSession& session) {
  // The acquire load pairs with a release store of the flag: after a true result the caller may
  // read mx_hosts without a lock.
  for (int i = 0; i < 60000; ++i) {
    if (session.need_ok.load(std::memory_order_acquire)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The lock over the queue of waiting sessions. Tests hold it to keep the resolver threads from
// taking sessions while they queue several or look at the counts.
os_critical_section& queue_lock() { return bank_lock(&tovel_Semaphores::DnsResolverThreadLock); }

// Gives each test its own Global and DnsCache and a thread cap not yet read. The resolver threads
// use these process-wide objects, so the fixture also sees to it that no thread outlives them.
class ResolverThreads : public testing::Test {
 protected:
  void SetUp() override {
    Global = new tovel_Global;
    Global->setMaxSimultaneousDnsQueries(30);
    DnsCache = new tovel_DnsCache;
    // The cap is read once and then kept, so without this a test would run with the cap of the
    // test before it. A test that wants another cap sets it before it queues its first session.
    tovel_nb_DNS_Resolver_thread::ForgetThreadCap();
    // Taken before the skip below, because GoogleTest runs TearDown after a skipped SetUp too and
    // the comparison there needs this value.
    threads_before_ = tovel_Thread::getThreadLaunchNumber();
    TOVEL_SKIP_IN_SHARED_NETWORK();
  }
  void TearDown() override {
    // Waits up to a minute, 6000 times 10 ms. The threads must be gone before DnsCache and Global
    // are deleted below.
    for (int i = 0; i < 6000 && tovel_nb_DNS_Resolver_thread::running_threads() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(tovel_nb_DNS_Resolver_thread::running_threads(), 0u);
    // A resolver thread leaves its count before its thread's own end.
    EXPECT_TRUE(ThreadCountComesBackTo(threads_before_));
    // The display switch and the list of failed domains belong to the process, not to the fixture,
    // and would carry over into the next test.
    display_dns_debug_info = false;
    tovel_nb_DNS_Resolver_thread::clear_failed_domains();
    delete DnsCache;
    DnsCache = nullptr;
    delete Global;
    Global = nullptr;
  }
  // Queues every session before any thread can take one.
  void queue_all(const sessions& all) {
    // Holding the lock over the whole loop makes the start the same on each run: the first thread
    // finds all sessions queued, not just the first.
    semaphore_lock hold(queue_lock());
    for (const auto& s : all) tovel_nb_DNS_Resolver_thread::add_mx_domain_to_resolve_by_message_id(s.get());
  }

  uint32_t threads_before_ = 0;
};

TEST_F(ResolverThreads, SessionsOfOneDomainShareOneLookup) {
  ZonePeer peer("127.0.53.63",
                "a.example MX 10 mx.a.example\nmx.a.example A 192.0.2.1\n"
                "b.example MX 10 mx.b.example\nmx.b.example A 192.0.2.2\n");
  ASSERT_TRUE(peer.ready());
  // With one thread the lookups run one after another, which makes the order of the peer's queries
  // predictable.
  Global->setMaxSimultaneousDnsQueries(1);
  sessions all;
  for (const char* domain : {"b.example", "b.example", "a.example", "b.example"}) all.push_back(session_for(domain));
  queue_all(all);
  for (const auto& s : all) {
    ASSERT_TRUE(answered(*s)) << s->TargetHost;
    EXPECT_EQ(s->mx_hosts, std::vector<uint32_t>{dotted_ip(s->TargetHost == "a.example" ? "192.0.2.1" : "192.0.2.2")});
  }
  // One thread: the smaller domain first, then one lookup for the three others.
  std::vector<std::string> any;
  // A lookup asks further questions after its ANY, so counting the ANY lines counts the lookups.
  for (const std::string& q : peer.queries())
    if (q.rfind("ANY ", 0) == 0) any.push_back(q);
  // Four sessions led to two lookups, and a.example went first although it was queued third.
  EXPECT_EQ(any, (std::vector<std::string>{"ANY a.example", "ANY b.example"}));
}

TEST_F(ResolverThreads, TheCapIsReadOnceAndTheStatisticsShowTheQueue) {
  // The answers come from the cache, so this test needs no DNS server.
  DnsCache->AddToMxCache("a.example", {{10, dotted_ip("192.0.2.1")}}, 600);
  DnsCache->AddToMxCache("b.example", {{10, dotted_ip("192.0.2.2")}}, 600);
  Global->setMaxSimultaneousDnsQueries(1);
  sessions first;
  for (const char* domain : {"b.example", "a.example", "b.example"}) first.push_back(session_for(domain));
  {
    // Held until the counts have been checked: the thread exists but cannot take a session, so one
    // running and three pending are certain. queue_all takes the same lock again inside, so the
    // lock has to allow a second entry by its owner.
    semaphore_lock hold(queue_lock());
    queue_all(first);
    EXPECT_EQ(tovel_nb_DNS_Resolver_thread::running_threads(), 1u);
    // The 2/3 at the end stands for two different domains among three waiting sessions.
    EXPECT_EQ(tovel_nb_DNS_Resolver_thread::getStats(),
              "NB DNS stats: \n"
              "Number of running dns domain-based query threads: 0\n"
              "Number of running dns id-based query threads: 1\n"
              "Maximum number of running dns query threads permitted: 1\n"
              "Number of pending unhandled dns queries: 0\n"
              "Number of pending unhandled id-based dns queries: 3\n"
              "Number of definitely bad domains: 0\n"
              "Number of unique dns domains in first-time queries: 2/3\n");
    // Raised now, the setting shows but starts no further thread.
    Global->setMaxSimultaneousDnsQueries(5);
    // Under the kept cap of 1 the additional session starts no thread, though the statistics
    // already print the new setting of 5.
    sessions more;
    more.push_back(session_for("a.example"));
    queue_all(more);
    EXPECT_EQ(tovel_nb_DNS_Resolver_thread::running_threads(), 1u);
    EXPECT_NE(tovel_nb_DNS_Resolver_thread::getStats().find("permitted: 5\n"), std::string::npos);
    // Moved out because more ends with this block while the session is still queued; in first it
    // lives on and is waited for with the others.
    first.push_back(std::move(more.front()));
  }
  for (const auto& s : first) {
    ASSERT_TRUE(answered(*s));
    EXPECT_EQ(s->mx_hosts.size(), 1u);
  }
}

TEST_F(ResolverThreads, AFailedDomainIsListedOnlyWithTheDnsDisplay) {
  // The zone holds another name only, so the lookups of bad.example and worse.example fail for
  // want of records.
  ZonePeer peer("127.0.53.64", "other.example A 192.0.2.9\n");
  ASSERT_TRUE(peer.ready());
  // Has to be on before the lookup, since a failure is recorded only while the display is on.
  display_dns_debug_info = true;
  sessions all;
  all.push_back(session_for("bad.example"));
  all.push_back(session_for("bad.example"));
  queue_all(all);
  for (const auto& s : all) {
    ASSERT_TRUE(answered(*s));
    EXPECT_TRUE(s->mx_hosts.empty());
  }
  // A session can be answered while its thread is still at work, so the statistics are read once
  // no thread is left.
  for (int i = 0; i < 6000 && tovel_nb_DNS_Resolver_thread::running_threads() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string stats = tovel_nb_DNS_Resolver_thread::getStats();
  // Two sessions waited for the domain, but it is counted and listed once. The 0/0 shows that none
  // of them is left in the queue.
  EXPECT_NE(stats.find("Number of pending unhandled id-based dns queries: 0\n"
                       "---\nNumber of definitely bad domains: 1\nbad.example\n---\n\n"
                       "Number of unique dns domains in first-time queries: 0/0\n"),
            std::string::npos)
      << stats;
  tovel_nb_DNS_Resolver_thread::clear_failed_domains();
  // With the display on, the list section is printed even when it is empty.
  EXPECT_NE(tovel_nb_DNS_Resolver_thread::getStats().find("bad domains: 0\n\n---\n\n"), std::string::npos);

  // With the display off the section disappears, and the count stays 0 although worse.example has
  // failed as well.
  display_dns_debug_info = false;
  sessions quiet;
  quiet.push_back(session_for("worse.example"));
  queue_all(quiet);
  ASSERT_TRUE(answered(*quiet.front()));
  for (int i = 0; i < 6000 && tovel_nb_DNS_Resolver_thread::running_threads() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(tovel_nb_DNS_Resolver_thread::getStats().find("\nNumber of definitely bad domains: 0\nNumber of unique"),
            std::string::npos);
}

TEST_F(ResolverThreads, AtShutdownEveryWaitingSessionIsAnswered) {
  sessions all;
  for (const char* domain : {"c.example", "a.example", "b.example", "a.example"}) all.push_back(session_for(domain));
  {
    // The flag is raised before the lock is released, so no thread can take a session ahead of the
    // shutdown and all four are answered without addresses.
    semaphore_lock hold(queue_lock());
    queue_all(all);
    tovel_Thread::ExitProgramNow = tovel_yes;
  }
  for (const auto& s : all) {
    ASSERT_TRUE(answered(*s));
    EXPECT_TRUE(s->mx_hosts.empty());
  }
  for (int i = 0; i < 6000 && tovel_nb_DNS_Resolver_thread::running_threads() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(tovel_nb_DNS_Resolver_thread::getStats().find("id-based dns queries: 0\n"), std::string::npos);
  // Lowered after the threads have left, so that none of them sees the shutdown withdrawn; the
  // tests that follow need it off.
  tovel_Thread::ExitProgramNow = tovel_no;
}

TEST_F(ResolverThreads, ASessionQueuedAsTheLastThreadLeavesIsAnswered) {
  // A cached answer keeps a thread's life short, so the second session often meets the thread as
  // it leaves.
  DnsCache->AddToMxCache("a.example", {{10, dotted_ip("192.0.2.1")}, {10, dotted_ip("192.0.2.2")}}, 600);
  // The moment between a thread's last look at the queue and its leaving is short, so many rounds
  // are needed to hit it.
  for (int round = 0; round < 300; ++round) {
    auto first = session_for("a.example");
    tovel_nb_DNS_Resolver_thread::add_mx_domain_to_resolve_by_message_id(first.get());
    ASSERT_TRUE(answered(*first)) << round;
    // Queued while the thread that answered the first may be leaving.
    auto second = session_for("a.example");
    tovel_nb_DNS_Resolver_thread::add_mx_domain_to_resolve_by_message_id(second.get());
    // If a session were queued behind a thread that no longer looks but still counts as running,
    // nobody would take it and this wait would run out.
    ASSERT_TRUE(answered(*second)) << round;
    EXPECT_EQ(second->mx_hosts.size(), 2u);
  }
}

TEST_F(ResolverThreads, ACapOfZeroIsReportedAndOneThreadStillRuns) {
  DnsCache->AddToMxCache("a.example", {{10, dotted_ip("192.0.2.1")}}, 600);
  // Started before the first session is queued, because the cap is read and the complaint printed
  // at that point.
  testing::internal::CaptureStderr();
  Global->setMaxSimultaneousDnsQueries(0);
  sessions all;
  all.push_back(session_for("a.example"));
  all.push_back(session_for("a.example"));
  {
    // Keeps the thread from finishing before it is counted.
    semaphore_lock hold(queue_lock());
    queue_all(all);
    EXPECT_EQ(tovel_nb_DNS_Resolver_thread::running_threads(), 1u);
  }
  for (const auto& s : all) ASSERT_TRUE(answered(*s));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("local_dns_thread_max > 0"), std::string::npos);
  EXPECT_EQ(all.back()->mx_hosts.size(), 1u);
}

// Has the signature of pthread_create, so it can take its place in create_platform_thread. EAGAIN
// is the error pthread_create gives when resources are lacking.
int refuse_creation(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST_F(ResolverThreads, WhenNoThreadCanStartTheSessionIsAnsweredAtOnce) {
  tovel_Thread::create_platform_thread = refuse_creation;
  auto session = session_for("a.example");
  testing::internal::CaptureStderr();
  tovel_nb_DNS_Resolver_thread::add_mx_domain_to_resolve_by_message_id(session.get());
  // The text is not checked, but the capture has to be ended.
  testing::internal::GetCapturedStderr();
  // Put back before the checks, since the pointer is shared by the whole process and later tests
  // need real threads.
  tovel_Thread::create_platform_thread = pthread_create;
  // Read without waiting: no thread exists that could answer later, so the call that queued the
  // session must have done it.
  EXPECT_TRUE(session->need_ok.load(std::memory_order_acquire));
  EXPECT_TRUE(session->mx_hosts.empty());
  // The thread that failed to start must not stay in the count, or later sessions would be left to
  // a thread that does not exist.
  EXPECT_EQ(tovel_nb_DNS_Resolver_thread::running_threads(), 0u);
  EXPECT_NE(tovel_nb_DNS_Resolver_thread::getStats().find("id-based dns queries: 0\n"), std::string::npos);
}

// Creations counted by the thread that asks for them; those asked for by
// another thread than the one that queued fail when refuse_others is set.
std::thread::id queuing_thread;
// Atomic because the resolver threads count their own creations while the test thread runs.
std::atomic<int> created_by_queuer{0};
std::atomic<int> created_by_others{0};
std::atomic<bool> refuse_others{false};

// Sorts each creation by the thread that asks for it. An attempt is counted before it may be
// refused, so a refused one shows in the count too.
int counting_creation(pthread_t* handle, const pthread_attr_t* attributes, void* (*run)(void*), void* argument) {
  if (std::this_thread::get_id() == queuing_thread) {
    ++created_by_queuer;
  } else {
    ++created_by_others;
    if (refuse_others) return EAGAIN;
  }
  return pthread_create(handle, attributes, run, argument);
}

// The send loop queues a job's domains in one pass: it creates the first
// thread only, the threads create the rest, and every session is answered
// also when those later creations fail.
TEST_F(ResolverThreads, TheQueuerCreatesOneThreadOfABurstAndTheThreadsTheRest) {
  const tovel_MxAddressMap one = {{10, dotted_ip("192.0.2.1")}};
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "later creations fail" : "all creations succeed");
    sessions all;
    // Ten domains against the fixture's cap of 30, so the cap does not limit the number of
    // threads.
    for (int i = 0; i < 10; ++i) {
      const std::string domain = "d" + std::to_string(i) + ".example";
      DnsCache->AddToMxCache(domain, one, 600);
      all.push_back(session_for(domain));
    }
    // The id and the counters are set before the hook is installed and while no resolver thread
    // runs, so queuing_thread needs no lock of its own.
    queuing_thread = std::this_thread::get_id();
    created_by_queuer = 0;
    created_by_others = 0;
    refuse_others = refuse;
    tovel_Thread::create_platform_thread = counting_creation;
    testing::internal::CaptureStderr();
    queue_all(all);
    for (const auto& s : all) {
      ASSERT_TRUE(answered(*s));
      EXPECT_EQ(s->mx_hosts.size(), 1u);
    }
    // The counters are final and the creation function can be put back once the last thread has
    // left.
    for (int i = 0; i < 6000 && tovel_nb_DNS_Resolver_thread::running_threads() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    testing::internal::GetCapturedStderr();
    tovel_Thread::create_platform_thread = pthread_create;
    EXPECT_EQ(tovel_nb_DNS_Resolver_thread::running_threads(), 0u);
    // The test thread queues ten sessions but asks for one thread. When creations succeed, the
    // other nine are started from resolver threads, which makes ten threads for ten domains.
    EXPECT_EQ(created_by_queuer.load(), 1);
    // Refused, the second creation ends the chain: the first thread serves all.
    EXPECT_EQ(created_by_others.load(), refuse ? 1 : 9);
  }
}

// Readers rotate and copy, a writer replaces the entry, and sessions for the
// same domain are answered from the cache by the resolver threads meanwhile.
TEST_F(ResolverThreads, CacheReadersWritersAndThreadsTogether) {
  // Both the old and the new entry hold two addresses, so the size of 2 checked below holds
  // whichever of them a thread meets.
  const tovel_MxAddressMap two = {{10, dotted_ip("192.0.2.1")}, {10, dotted_ip("192.0.2.2")}};
  DnsCache->AddToMxCache("a.example", two, 600);
  DnsCache->AddToMxCache("b.example", two, 600);
  std::atomic<bool> stop{false};
  std::vector<std::thread> helpers;
  for (int r = 0; r < 2; ++r)
    helpers.emplace_back([&] {
      std::vector<uint32_t> out;
      while (!stop) {
        // The result is ignored: the call is here for its rotation of the shared entry while other
        // threads read and replace it.
        DnsCache->CheckMxCache("a.example", out, expired_results_dropped);
        DnsCache->getStats();
      }
    });
  helpers.emplace_back([&] {
    while (!stop) {
      DnsCache->AddToMxCache("a.example", two, 600);
      DnsCache->AddToReverseCache(dotted_ip("192.0.2.1"), "mx.a.example");
    }
  });
  for (int round = 0; round < 50; ++round) {
    sessions batch;
    // Odd places take a.example, which the writer keeps replacing, and even places b.example,
    // which stays as stored.
    for (int i = 0; i < 4; ++i) batch.push_back(session_for(i % 2 ? "a.example" : "b.example"));
    // Queued without holding the lock over the batch, unlike queue_all, so threads take sessions
    // while further ones are added.
    for (const auto& s : batch) tovel_nb_DNS_Resolver_thread::add_mx_domain_to_resolve_by_message_id(s.get());
    // All four are waited for before the round ends, because batch destroys its sessions then.
    for (const auto& s : batch) {
      ASSERT_TRUE(answered(*s));
      EXPECT_EQ(s->mx_hosts.size(), 2u);
    }
    tovel_nb_DNS_Resolver_thread::getStats();
  }
  // The helpers use stop, two and DnsCache, so they are joined before the locals go and TearDown
  // deletes the cache.
  stop = true;
  for (std::thread& t : helpers) t.join();
}

}  // namespace
