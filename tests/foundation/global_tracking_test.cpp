// The connection tracking of outgoing mail and the relay hosts: the limits
// that Mailspeed sets, session slots, single and batch reservations per
// domain against a DNS cache double, reservations per mail exchanger, and
// the relay rotation over loopback listeners (a closed port warned, a row's
// own turn among other senders and reloads).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "../data/data_fixture.h"
#include "data/config.h"
#include "foundation/conversions.h"
#include "foundation/global.h"
#include "foundation/threads.h"
#include "tests/support/relay_listener.h"

namespace {

// How many exchangers the DNS cache double knows per domain; absent: a miss.
std::map<std::string, uint32_t> known_exchangers;

tovel_result cache_double(const std::string& domain, std::vector<uint32_t>& mx_hosts) {
  auto known = known_exchangers.find(domain);
  if (known == known_exchangers.end()) return tovel_failure;
  for (uint32_t i = 0; i < known->second; ++i) mx_hosts.push_back(0x7F000100 + i);
  return tovel_success;
}

class Tracking : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    known_exchangers.clear();
    saved_cache_ = CachedMailExchangers;
    CachedMailExchangers = cache_double;
    mailspeed("50");
  }
  void TearDown() override {
    CachedMailExchangers = saved_cache_;
    Global->fqn_usage.clear();
    Global->mx_ip_usage.clear();
    Global->smtp_threads = 0;
    Global->smtp_slot_claims = 0;
    Global->relay_hosts.clear();
    Global->relay_position = 0;
    DataTest::TearDown();
  }

  static void set_config(const std::string& key, const std::string& value) {
    ASSERT_EQ(tovel_Config().QuickSet(key, value), tovel_success);
    ASSERT_EQ(Cache->refreshConfig(), tovel_success);
  }

  // Reloads the relay list, its console lines kept out of the test's output.
  static bool reload() {
    bool loaded = false;
    relay_host unused;
    captured_stdout([&] { loaded = Global->getRelayHost(unused, true); });
    return loaded;
  }

  // The next relay's line, of the row's turn or, without one, of the shared
  // rotation; "none" when no relay is given.
  static std::string next(relay_turn* turn = nullptr) {
    relay_host relay;
    const bool given = turn != nullptr ? Global->getRelayHost(relay, *turn) : Global->getRelayHost(relay, false);
    return given ? IPLong2String(relay.address) + " " + std::to_string(relay.port) : "none";
  }

  // Mailspeed as the first configuration refresh finds it.
  static void mailspeed(const std::string& value) {
    set_config("Mailspeed", value);
    DEFAULT_MAX_CONNECTIONS_PER_HOSTNAME = 10;
    Global->setMaxMailThreads();
  }

  static uint32_t reserve(const std::string& domain, uint32_t times) {
    uint32_t granted = 0;
    for (uint32_t i = 0; i < times; ++i) {
      std::vector<uint32_t> mx_hosts;
      granted += Global->GlobalSmtpDomainTrackingAdd(domain, mx_hosts) ? 1 : 0;
    }
    return granted;
  }

  tovel_result (*saved_cache_)(const std::string&, std::vector<uint32_t>&) = nullptr;
};

TEST_F(Tracking, MailspeedSetsTheSessionDomainAndDefaultLimits) {
  struct Case {
    const char* mailspeed;
    uint32_t sessions, per_domain, default_limit;
    bool asserts;
  };
  for (const Case& c : {Case{"50", 50, 15, 10, false}, Case{"20", 20, 6, 6, false}, Case{"3", 3, 1, 1, false},
                        Case{"0", 1, 1, 1, true}, Case{"fast", 1, 1, 1, true}}) {
    const std::string err = captured_stderr([&] { mailspeed(c.mailspeed); });
    EXPECT_EQ(Global->max_smtp_threads, c.sessions) << c.mailspeed;
    EXPECT_EQ(Global->max_connections_per_domain, c.per_domain) << c.mailspeed;
    EXPECT_EQ(DEFAULT_MAX_CONNECTIONS_PER_HOSTNAME, c.default_limit) << c.mailspeed;
    EXPECT_EQ(err.find("Assertion: \"max_smtp_threads > 0\"") != std::string::npos ||
                  err.find("Assertion: \"threads > 0\"") != std::string::npos,
              c.asserts)
        << c.mailspeed << err;
  }
  // Mailspeed 0 still grants one slot, so jobs and shutdown never wait for ever.
  EXPECT_TRUE(Global->GlobalSmtpThreadTracking(true));
  EXPECT_FALSE(Global->GlobalSmtpThreadTracking(true));
}

TEST_F(Tracking, SlotsAreGrantedUpToTheLimitAndAGiveBackBelowZeroChangesNothing) {
  mailspeed("3");
  EXPECT_TRUE(Global->GlobalSmtpThreadTracking(true));
  EXPECT_TRUE(Global->GlobalSmtpThreadTracking(true));
  EXPECT_TRUE(Global->GlobalSmtpThreadTracking(true));
  EXPECT_FALSE(Global->GlobalSmtpThreadTracking(true));
  EXPECT_TRUE(Global->GlobalSmtpThreadTracking(false));
  EXPECT_TRUE(Global->GlobalSmtpThreadTracking(true));
  for (int i = 0; i < 3; ++i) Global->GlobalSmtpThreadTracking(false);
  const std::string err = captured_stderr([] { EXPECT_TRUE(Global->GlobalSmtpThreadTracking(false)); });
  EXPECT_EQ(Global->GlobalSmtpThreadNumber(), 0u);
  EXPECT_NE(err.find("Notice: "), std::string::npos) << err;
}

// A session that lent its slot back while its exchangers were full gets the
// next free one before the jobs waiting for new slots, and a claim it gives
// up goes to them, waking a waiting job.
TEST_F(Tracking, AClaimedSlotGoesToTheSessionBeforeTheWaitingJobs) {
  mailspeed("3");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Global->GlobalSmtpThreadTracking(true));
  bool first = false, second = false;
  EXPECT_FALSE(Global->ClaimSmtpThreadSlot(first));
  EXPECT_TRUE(first);
  EXPECT_FALSE(Global->ClaimSmtpThreadSlot(second));
  EXPECT_FALSE(Global->ClaimSmtpThreadSlot(first));
  EXPECT_EQ(Global->smtp_slot_claims, 2u);
  Global->GlobalSmtpThreadTracking(false);
  EXPECT_FALSE(Global->GlobalSmtpThreadTracking(true));
  EXPECT_TRUE(Global->ClaimSmtpThreadSlot(first));
  EXPECT_FALSE(first);
  Global->GlobalSmtpThreadTracking(false);
  EXPECT_FALSE(Global->GlobalSmtpThreadTracking(true));
  std::atomic<bool> job_took{false};
  std::thread job([&] {
    Global->WaitForSmtpThreadSlot();
    job_took = true;
  });
  thread_milli_sleep(300);
  EXPECT_FALSE(job_took.load());
  Global->WithdrawSmtpThreadSlotClaim(second);
  job.join();
  EXPECT_FALSE(second);
  EXPECT_EQ(Global->smtp_slot_claims, 0u);
  EXPECT_EQ(Global->GlobalSmtpThreadNumber(), 3u);
  Global->WithdrawSmtpThreadSlotClaim(second);
  EXPECT_EQ(Global->smtp_slot_claims, 0u);
}

TEST_F(Tracking, SingleReservationsStopAtTheDefaultUnlessTheCacheKnowsMoreExchangers) {
  struct Case {
    const char* mailspeed;
    int exchangers;  // -1: the cache misses
    uint32_t reached;
  };
  for (const Case& c : {Case{"50", 3, 15}, Case{"50", 1, 10}, Case{"50", -1, 10}, Case{"50", 0, 10},
                        Case{"20", 3, 6}, Case{"3", 3, 1}}) {
    mailspeed(c.mailspeed);
    Global->fqn_usage.clear();
    known_exchangers.clear();
    if (c.exchangers >= 0) known_exchangers["busy.test"] = c.exchangers;
    captured_stdout([&] { EXPECT_EQ(reserve("busy.test", 40), c.reached) << c.mailspeed << " " << c.exchangers; });
    EXPECT_EQ(Global->fqn_usage["busy.test"], c.reached);
  }
}

TEST_F(Tracking, BatchReservationsRaiseTheLimitOnlyForTwoOrMoreExchangers) {
  struct Case {
    uint32_t held;
    uint32_t requested;
    int exchangers;
    uint32_t granted;
  };
  for (const Case& c : {Case{0, 25, -1, 10}, Case{9, 3, -1, 1}, Case{9, 3, 1, 1}, Case{9, 3, 2, 3},
                        Case{10, 3, -1, 0}, Case{14, 3, 5, 1}}) {
    Global->fqn_usage.clear();
    known_exchangers.clear();
    if (c.exchangers >= 0) known_exchangers["many.test"] = c.exchangers;
    if (c.held > 0) Global->fqn_usage["many.test"] = c.held;
    mapStringDequeULong batch;
    auto& record = batch.emplace("many.test", string_deque_ulong("r0")).first->second;
    for (uint32_t i = 1; i < c.requested; ++i) record.items.push_back("r" + std::to_string(i));
    EXPECT_TRUE(Global->GlobalSmtpDomainTrackingAddMany(batch));
    EXPECT_EQ(record.number, c.granted) << c.held << "+" << c.requested << " with " << c.exchangers;
    EXPECT_EQ(Global->fqn_usage["many.test"], c.held + c.granted);
  }
  // A record without recipients leaves no entry at 0 behind.
  Global->fqn_usage.clear();
  mapStringDequeULong empty;
  empty.emplace("none.test", string_deque_ulong("x")).first->second.items.clear();
  Global->GlobalSmtpDomainTrackingAddMany(empty);
  EXPECT_EQ(Global->fqn_usage.count("none.test"), 0u);
}

TEST_F(Tracking, GivingBackTheLastReservationTakesTheDomainOffTheReport) {
  reserve("a.test", 2);
  reserve("b.test", 1);
  EXPECT_EQ(Global->DisplayGlobalSmtpDomainTracking(),
            "---\nNumber of outbound SMTP allocations listed by domain:\na.test=2, b.test=1, \n---\nTotal "
            "allocations: 3\n---");
  Global->GlobalSmtpDomainTrackingSubtract("b.test");
  Global->GlobalSmtpDomainTrackingSubtract("a.test");
  EXPECT_EQ(Global->DisplayGlobalSmtpDomainTracking(),
            "---\nNumber of outbound SMTP allocations listed by domain:\na.test=1, \n---\nTotal allocations: 1\n---");
  Global->GlobalSmtpDomainTrackingSubtract("a.test");
  EXPECT_EQ(Global->DisplayGlobalSmtpDomainTracking(), "");
  const std::string err = captured_stderr([] { Global->GlobalSmtpDomainTrackingSubtract("never.test"); });
  EXPECT_NE(err.find("Notice: "), std::string::npos);
}

// One address under many names (a host serving many domains) is one
// exchanger: the names share its limit.
TEST_F(Tracking, ExchangerReservationsAreKeyedByTheAddressWhateverTheName) {
  Global->setMaxConnectionsPerIpAddress(2);
  const uint32_t mx = 0x7F000005, other = 0x7F000006;
  EXPECT_TRUE(Global->GlobalSmtpMXTrackingAdd(mx));
  EXPECT_TRUE(Global->GlobalSmtpMXTrackingAdd(mx));
  EXPECT_FALSE(Global->GlobalSmtpMXTrackingAdd(mx));
  EXPECT_TRUE(Global->GlobalSmtpMXTrackingAdd(other));
  EXPECT_EQ(Global->mx_ip_usage, (std::map<std::string, uint32_t>{{"127.0.0.5", 2}, {"127.0.0.6", 1}}));
  EXPECT_EQ(Global->DisplayGlobalSmtpDomainTracking(),
            "---\nNumber of outbound SMTP connections listed by tcp/ip address:\n127.0.0.5::2\n127.0.0.6::1\n\n---"
            "\nTotal connections: 3\n---");
  Global->GlobalSmtpMXTrackingSubtract(mx);
  EXPECT_TRUE(Global->GlobalSmtpMXTrackingAdd(mx));
  Global->GlobalSmtpMXTrackingSubtract(mx);
  Global->GlobalSmtpMXTrackingSubtract(mx);
  Global->GlobalSmtpMXTrackingSubtract(other);
  EXPECT_TRUE(Global->mx_ip_usage.empty());
  // With the limit 0 the first connection is still granted, a second refused.
  Global->setMaxConnectionsPerIpAddress(0);
  const std::string err = captured_stderr([&] {
    EXPECT_TRUE(Global->GlobalSmtpMXTrackingAdd(mx));
    EXPECT_FALSE(Global->GlobalSmtpMXTrackingAdd(mx));
  });
  EXPECT_NE(err.find("Assertion: \"max_connections > 0\""), std::string::npos) << err;
}

TEST_F(Tracking, RelaysAreHandedOutInTurnAndSilentOrNamedHostsAreWarned) {
  relay_host relay;
  set_config("Relay", "");
  EXPECT_FALSE(Global->getRelayHost(relay, true));
  EXPECT_FALSE(Global->getRelayHost(relay, false));

  RelayListener a("127.0.0.50"), b("127.0.0.51"), closed("127.0.0.52");
  closed.close();
  set_config("Relay", a.rule + "\r\n\r\n" + closed.rule + "\n" + b.rule + "\rlocalhost.localdomain 25\n1.2.3.4 25");
  const std::string out = captured_stdout([&] { EXPECT_TRUE(Global->getRelayHost(relay, true)); });
  for (const std::string& refused : {closed.rule, std::string("localhost.localdomain 25"), std::string("1.2.3.4 25")})
    EXPECT_NE(out.find("Warning! Relay host Server: " + refused + " is not responding."), std::string::npos)
        << refused << "\n" << out;
  EXPECT_EQ(out.find(a.rule + " is not"), std::string::npos) << out;
  std::vector<std::string> handed;
  for (int i = 0; i < 4; ++i) handed.push_back(next());
  EXPECT_EQ(handed, (std::vector<std::string>{a.rule, b.rule, a.rule, b.rule}));
  // A reload that finds the same relays leaves the rotation where it stands;
  // a changed list starts again at its first relay.
  EXPECT_EQ(next(), a.rule);
  EXPECT_TRUE(reload());
  EXPECT_EQ(next(), b.rule);
  set_config("Relay", b.rule + "\n" + a.rule);
  EXPECT_TRUE(reload());
  EXPECT_EQ(next(), b.rule);

  set_config("Relay", b.rule);
  EXPECT_TRUE(reload());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(next(), b.rule);
}

TEST_F(Tracking, AskingWhetherThereIsARelayTakesNoTurn) {
  EXPECT_FALSE(Global->hasRelayHost());
  RelayListener a("127.0.0.50"), b("127.0.0.51");
  set_config("Relay", a.rule + "\n" + b.rule);
  ASSERT_TRUE(reload());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Global->hasRelayHost());
  EXPECT_EQ(next(), a.rule);
  set_config("Relay", "");
  EXPECT_FALSE(reload());
  EXPECT_FALSE(Global->hasRelayHost());
}

// What another sender does between two relays of one row.
enum class beside { nothing, shared_turn, other_row, same_reload };

TEST_F(Tracking, ARowTakesTheRelaysInTurnWhateverOthersTakeMeanwhile) {
  RelayListener a("127.0.0.50"), b("127.0.0.51");
  const std::string both = a.rule + "\n" + b.rule;
  for (beside other : {beside::nothing, beside::shared_turn, beside::other_row, beside::same_reload}) {
    // A list of its own for each case: the rotations start at the first relay.
    set_config("Relay", "");
    reload();
    set_config("Relay", both);
    ASSERT_TRUE(reload());
    relay_turn row, other_row;
    std::vector<std::string> handed;
    for (int i = 0; i < 6; ++i) {
      handed.push_back(next(&row));
      if (other == beside::shared_turn) next();
      if (other == beside::other_row) next(&other_row);
      if (other == beside::same_reload) reload();
    }
    EXPECT_EQ(handed, (std::vector<std::string>{a.rule, b.rule, a.rule, b.rule, a.rule, b.rule}))
        << static_cast<int>(other);
  }

  // A row begins where the shared rotation stands, after the relay handed
  // out last, and a changed list gives a row under way its first relay.
  relay_turn first, second;
  EXPECT_EQ(next(&first), a.rule);
  EXPECT_EQ(next(&second), b.rule);
  EXPECT_EQ(next(&first), b.rule);
  set_config("Relay", b.rule + "\n" + a.rule);
  ASSERT_TRUE(reload());
  EXPECT_EQ(next(&first), b.rule);
  EXPECT_EQ(next(&first), a.rule);
  // With no relay left a row is told so.
  set_config("Relay", "");
  EXPECT_FALSE(reload());
  EXPECT_EQ(next(&first), "none");
}

}  // namespace
