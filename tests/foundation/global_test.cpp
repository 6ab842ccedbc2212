/*
 * Exercises the process-wide state object through its public methods: wake-up flags, limits,
 * session counters, the table of outgoing mail status changes and the usage reports. Each test
 * gets a new object from the fixture and checks it through getters, public members or captured
 * output. Trace lines go to stdout and depend on the debug switch, while assertions and notices go
 * to stderr and let the program run on. The switch has_any_outmail_status_changed is static and
 * outlives the object, so tear-down has to reset it for the next test.
 */
#include "foundation/global.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "foundation/program_identity.h"

namespace {

class GlobalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The semaphores exist before the global object is built and are deleted after it, so they are
    // there for its whole life, destructor included.
    Semaphores = new tovel_Semaphores;
    global = new tovel_Global;
  }
  void TearDown() override {
    SetShouldDisplayDebugMessages(false);
    // The pointer is null when a test has deleted the object itself, as the destructor test does.
    if (global) {
      // The fast-path switch is process-wide: leave it as the next test expects.
      global->outmail_status_changes.clear();
      // A remove clears the static switch only when it finds the table already empty, so the clear
      // above must come first.
      global->removeOutMailStatusChange("");
    }
    delete global;
    delete Semaphores;
    Semaphores = nullptr;
  }
  tovel_Global* global = nullptr;
};

// The action is a plain function pointer, which only lambdas without captures convert to; that is
// why the object is handed in as an argument.
std::string captured_trace(void (*action)(tovel_Global*), tovel_Global* global) {
  SetShouldDisplayDebugMessages(true);
  testing::internal::CaptureStdout();
  action(global);
  SetShouldDisplayDebugMessages(false);
  return testing::internal::GetCapturedStdout();
}

// The trace text of a line written by global.cpp, without its line number.
bool is_trace(const std::string& out, const std::string& text) {
  // A match at position 0 means the output starts with the text, and a first newline in last
  // position means it is exactly one line. The prefix test runs first, so back() is not reached on
  // an empty string.
  return out.rfind(":: " + text + " (global.cpp ", 0) == 0 && out.back() == '\n' &&
         out.find('\n') == out.size() - 1;
}

TEST_F(GlobalTest, InitialValues) {
  EXPECT_TRUE(global->getIsThereNewMessage());
  EXPECT_FALSE(global->getIsThereNewMail());
  EXPECT_FALSE(global->getIsThereOutgoingMail());
  EXPECT_FALSE(global->getIndexerIsRunning());
  EXPECT_FALSE(global->no_mail);
  EXPECT_EQ(global->max_smtp_threads, 50u);
  EXPECT_EQ(global->max_job_run_seconds, 86400u);
  EXPECT_EQ(global->getMaxConnectionsPerIpAddress(), 0u);
  EXPECT_FALSE(global->getProcessInMailInMemory());
  EXPECT_EQ(global->database_type, tovel_Global::NONE);
  EXPECT_EQ(global->sql_pool, 0u);
  // This one is static, so it also depends on the tear-down of the tests that ran before.
  EXPECT_FALSE(tovel_Global::has_any_outmail_status_changed);
}

TEST_F(GlobalTest, ConstructionSwitchesDaemonModeOff) {
  specific::setDaemonMode(true);
  // The fixture's object was built before the mode was set, so it takes a second construction to
  // show the effect.
  tovel_Global second;
  EXPECT_FALSE(specific::getDaemonMode());
}

TEST_F(GlobalTest, WakeUpFlagsStoreAndTraceTheirValue) {
  // Each row sets the opposite of the flag's initial value, so a setter that does nothing is
  // noticed. The getters are written to return true on success; the last one negates because its
  // flag starts as true and is set to false.
  const struct {
    void (*set)(tovel_Global*);
    bool (*get)(tovel_Global*);
    const char* trace;
  } flags[] = {
      {[](tovel_Global* g) { g->setIsThereNewMail(true); }, [](tovel_Global* g) { return g->getIsThereNewMail(); },
       "New Mail flag set to: yes"},
      {[](tovel_Global* g) { g->setIsThereOutgoingMail(true); },
       [](tovel_Global* g) { return g->getIsThereOutgoingMail(); }, "Outgoing Mail flag set to: yes"},
      {[](tovel_Global* g) { g->setIsThereNewMessage(false); },
       [](tovel_Global* g) { return !g->getIsThereNewMessage(); }, "New Message flag set to: no"},
  };
  for (const auto& flag : flags) {
    std::string out = captured_trace(flag.set, global);
    EXPECT_TRUE(is_trace(out, flag.trace)) << out;
    EXPECT_TRUE(flag.get(global)) << flag.trace;
  }
  // Without the trace switch nothing is written.
  testing::internal::CaptureStdout();
  global->setIsThereNewMail(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(global->getIsThereNewMail());
}

TEST_F(GlobalTest, IndexerFlagAssertsOnNoChangeAndStoresAnyway) {
  std::string out = captured_trace([](tovel_Global* g) { g->setIndexerIsRunning(true); }, global);
  EXPECT_EQ(out, "");  // this setter traces nothing
  EXPECT_TRUE(global->getIndexerIsRunning());
  testing::internal::CaptureStderr();
  // Setting true again makes the asserted comparison true == !true, which fails; the report goes
  // to stderr and the value is stored all the same.
  global->setIndexerIsRunning(true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("\nAssertion: \"value == (!FlagIndexerIsRunning)\" global.cpp ", 0), 0u) << err;
  EXPECT_TRUE(global->getIndexerIsRunning());
  global->setIndexerIsRunning(false);
  EXPECT_FALSE(global->getIndexerIsRunning());
}

TEST_F(GlobalTest, DnsQueryLimitAssertsOnZeroButStoresIt) {
  testing::internal::CaptureStderr();
  // The getter is called inside the capture while the limit is still 0, so its call and the
  // setter's share one output. The first assertion is matched at the start, the second wherever it
  // stands.
  EXPECT_EQ(global->getMaxSimultaneousDnsQueries(), 0u);
  global->setMaxSimultaneousDnsQueries(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("\nAssertion: \"MaxSimultaneousDnsQueries > 0\" global.cpp ", 0), 0u) << err;
  EXPECT_NE(err.find("\nAssertion: \"setting > 0\" global.cpp "), std::string::npos) << err;
  // A second capture shows that limits above 0 and the memory switch raise no assertion.
  testing::internal::CaptureStderr();
  global->setMaxSimultaneousDnsQueries(30);
  EXPECT_EQ(global->getMaxSimultaneousDnsQueries(), 30u);
  global->setMaxConnectionsPerIpAddress(10);
  EXPECT_EQ(global->getMaxConnectionsPerIpAddress(), 10u);
  global->setProcessInMailInMemory(true);
  EXPECT_TRUE(global->getProcessInMailInMemory());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(GlobalTest, SessionCountersAndTheirTraces) {
  EXPECT_TRUE(is_trace(captured_trace([](tovel_Global* g) { g->AddIMSessionNumber(); }, global),
                       "Added to IMSession, count is now: 1"));
  EXPECT_EQ(captured_trace([](tovel_Global* g) { g->SubtractIMSessionNumber(); }, global), "");
  EXPECT_TRUE(is_trace(captured_trace([](tovel_Global* g) { g->AddIMMemorySessionNumber(); }, global),
                       "Added to IMMemorySession, count is now: 1"));
  // The memory counter goes from 1 to 2 here and back to 1 in the traced subtraction; that 1 is
  // what the statistics below show, beside a plain session count of 0.
  global->AddIMMemorySessionNumber();
  EXPECT_EQ(global->GetIMMemorySessionNumber(), 2u);
  EXPECT_TRUE(is_trace(captured_trace([](tovel_Global* g) { g->SubtractIMMemorySessionNumber(); }, global),
                       "Subtracted from IMMemorySession, count is now: 1"));
  EXPECT_EQ(global->GetIMSessionNumber(), 0u);
  EXPECT_EQ(global->getStats(),
            "Total Incoming mail threads: 0\n"
            "Total Incoming mail threads processing in memory: 1\n"
            "Total SMTP send threads: 0\n");
  global->SubtractIMMemorySessionNumber();
}

TEST_F(GlobalTest, CounterNeverWrapsBelowZero) {
  testing::internal::CaptureStderr();
  // Both counters are 0, where an unsigned subtraction would wrap to the largest value; instead
  // each call reports an assertion and leaves 0.
  global->SubtractIMSessionNumber();
  global->SubtractIMMemorySessionNumber();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("\nAssertion: \"IMSessionNumber > 0\" global.cpp ", 0), 0u) << err;
  EXPECT_NE(err.find("\nAssertion: \"IMMemorySessionNumber > 0\" global.cpp "), std::string::npos);
  EXPECT_EQ(global->GetIMSessionNumber(), 0u);
  EXPECT_EQ(global->GetIMMemorySessionNumber(), 0u);
}

TEST_F(GlobalTest, StatsWithNoWorkInProgress) {
  EXPECT_EQ(global->getStats(),
            "Total Incoming mail threads: 0\n"
            "Total Incoming mail threads processing in memory: 0\n"
            "Total SMTP send threads: 0\n");
}

TEST_F(GlobalTest, StopsOnlyForRetryAndDone) {
  const struct {
    const char* status;
    bool stops;
  } cases[] = {{"new", false}, {"pending", false}, {"transient", false}, {"retry", true}, {"done", true}};
  EXPECT_FALSE(global->doWeStopThisMessage("1"));
  for (const auto& c : cases) {
    // Each add replaces the status of the same id, so one entry passes through all five values and
    // the answer follows the latest.
    global->addOutMailStatusChange("42", c.status);
    EXPECT_EQ(global->doWeStopThisMessage("42"), c.stops) << c.status;
    EXPECT_EQ(global->getOutMailStatusChange("42"), c.status);
  }
  // Message 42 stands at "done" here, yet another id is not stopped.
  EXPECT_FALSE(global->doWeStopThisMessage("43"));
  global->removeOutMailStatusChange("42");
}

TEST_F(GlobalTest, FastPathSwitchClearsOnlyOnALaterRemove) {
  EXPECT_FALSE(global->hasOutMailStatusChanged("7"));
  global->addOutMailStatusChange("7", "retry");
  global->addOutMailStatusChange("7", "done");  // replaces
  EXPECT_TRUE(tovel_Global::has_any_outmail_status_changed);
  EXPECT_EQ(global->getOutMailStatusChange("7"), "done");
  EXPECT_EQ(global->getOutMailStatusChange("8"), "");
  EXPECT_FALSE(global->hasOutMailStatusChanged("8"));
  // Still one entry: the second add replaced the first, and asking for the unknown id 8 inserted
  // nothing.
  EXPECT_EQ(global->outmail_status_changes.size(), 1u);

  // Taking out the last entry empties the table but leaves the switch on; the lookups below still
  // answer no, because the table has no such id.
  global->removeOutMailStatusChange("7");
  EXPECT_TRUE(global->outmail_status_changes.empty());
  EXPECT_TRUE(tovel_Global::has_any_outmail_status_changed);
  EXPECT_FALSE(global->hasOutMailStatusChanged("7"));
  EXPECT_FALSE(global->doWeStopThisMessage("7"));

  // The id need not exist: what counts is that the table is already empty when this call arrives.
  global->removeOutMailStatusChange("anything");
  EXPECT_FALSE(tovel_Global::has_any_outmail_status_changed);
}

TEST_F(GlobalTest, DomainTrackingReportAndDestructorWarnings) {
  EXPECT_EQ(global->DisplayGlobalSmtpDomainTracking(), "");
  // The usage maps are filled directly, with b before a, while the report lists the domains by
  // name. Its totals are sums of the counts: 1 + 2 = 3 allocations, and 3 connections from the
  // single address.
  global->fqn_usage = {{"b.example", 2}, {"a.example", 1}};
  global->mx_ip_usage = {{"mx.a.example:10.0.0.1", 3}};
  const std::string report =
      "---\nNumber of outbound SMTP allocations listed by domain:\n"
      "a.example=1, b.example=2, \n---\nTotal allocations: 3\n---"
      "---\nNumber of outbound SMTP connections listed by tcp/ip address:\n"
      "mx.a.example:10.0.0.1::3\n\n---\nTotal connections: 3\n---";
  EXPECT_EQ(global->DisplayGlobalSmtpDomainTracking(), report);
  global->smtp_threads = 2;
  EXPECT_EQ(global->DisplayGlobalSmtpThreadNumber(), "Total SMTP send threads: 2");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Deleted here so that the destructor's output falls inside the captures; the usage entries and
  // the thread count of 2 are left in place to provoke its warnings.
  delete global;
  // Keeps tear-down from using or deleting the object again.
  global = nullptr;
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "Warning, outstanding MX connections still exist: \n\n:" + report +
                     "\nWarning: SMTP thread count is not at zero.\n");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
  EXPECT_EQ(err.rfind("\nNotice: global.cpp ", 0), 0u) << err;
}

}  // namespace
