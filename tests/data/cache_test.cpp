// The server cache: what Init loads and when, ConfigValue, the descriptor
// check, the statistics, the command words and the mail-flow counters.
#include "data/cache.h"
#include "data/members.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "data/config.h"
#include "data_fixture.h"
#include "dns/resolver.h"
#include "foundation/host.h"
#include "foundation/program_identity.h"
#include "foundation/threads.h"
#include "tests/support/string_hash.h"

namespace {

class ServerCache : public DataTest {
 protected:
  void set(const std::string& key, const std::string& value) {
    ASSERT_EQ(tovel_Config().QuickSet(key, value), tovel_success);
  }
  // Discards what Init writes to standard error; a test that checks console text calls Cache->Init
  // itself.
  void init() {
    captured_stderr([] { EXPECT_EQ(Cache->Init(), tovel_success); });
  }

  // CheckDescLimit's console text and the cached Mailspeed afterwards, in a
  // child whose open-file limit is `limit`.
  std::string desc_check_under(rlim_t limit) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    // A child process is needed because a lowered hard limit cannot be raised again without
    // privileges. The lowered Mailspeed stays in the child as well, so the next call starts again
    // from the parent's cached value.
    pid_t child = fork();
    if (child == 0) {
      dup2(pipe_fds[1], STDOUT_FILENO);
      rlimit lowered{limit, limit};
      if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) _exit(2);
      Cache->CheckDescLimit();
      // The flush is needed because _exit writes out no buffered output.
      std::cout << "Mailspeed=" << Cache->ConfigValue("Mailspeed", "<none>") << std::flush;
      _exit(0);
    }
    // While the parent holds its own copy of the write end, read never reports the end of the
    // output and the loop below would hang.
    close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    // Reads to the end before waiting, so that a child with much output cannot block on a full
    // pipe.
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return text;
  }
};

}  // namespace

TEST_F(ServerCache, ConfigValueIsCaseExactAndAnEmptyValueIsNotTheDefault) {
  set("Url", "u");
  set("Empty", "");
  init();
  EXPECT_EQ(Cache->ConfigValue("Url", "d"), "u");
  EXPECT_EQ(Cache->ConfigValue("url", "d"), "d");
  // The default stands in only for an absent key; a stored empty value is returned as it is.
  EXPECT_EQ(Cache->ConfigValue("Empty", "d"), "");
  EXPECT_EQ(Cache->ConfigValue("Absent", "d"), "d");
  EXPECT_EQ(specific::getConfigValue("Url", "d"), "u");
}

TEST_F(ServerCache, AQuickSetIsSeenOnlyAfterTheNextInit) {
  set("Url", "old");
  init();
  set("Url", "new");
  // ConfigValue answers from the copy made by Init, and QuickSet changes only the stored setting.
  EXPECT_EQ(Cache->ConfigValue("Url", ""), "old");
  init();
  EXPECT_EQ(Cache->ConfigValue("Url", ""), "new");
}

TEST_F(ServerCache, WithoutACacheTheProgramReadsItsDefaults) {
  // The pointer is put back at the end because the fixture's cache is still in use. The checks in
  // between are EXPECTs, which do not leave the function, so a failure cannot skip that step.
  tovel_Cache* kept = Cache;
  Cache = nullptr;
  EXPECT_EQ(specific::getConfigValue("Url", "d"), "d");
  EXPECT_EQ(specific::getBindAddresses(), "");
  Cache = kept;
}

TEST_F(ServerCache, InitHandsTheSettingsThatLiveElsewhereToTheirOwners) {
  set("MaxConnectionsPerIpAddress", "7");
  set("DoInMailInMemory", "T");
  set("NoMemberIdCache", "T");
  set("DefaultDomain", "Example.ORG");
  set("Bind", "127.0.0.5");
  init();
  // From here on the values are read from their owners, not from the cache, so each line shows
  // that Init passed one setting on.
  EXPECT_EQ(Global->getMaxConnectionsPerIpAddress(), 7u);
  EXPECT_TRUE(Global->getProcessInMailInMemory());
  EXPECT_FALSE(tovel_Members::UseMemberIdCache.load());
  EXPECT_EQ(getDefaultDomainName(), "example.org");
  EXPECT_EQ(specific::getBindAddresses(), "127.0.0.5");
  set("NoMemberIdCache", "t");
  init();
  // Only a capital T counts as yes. The small t turns the member id cache on again, which also
  // shows that a reload replaces the earlier choice.
  EXPECT_TRUE(tovel_Members::UseMemberIdCache.load());
}

// The per-domain limit expected here is three tenths of the threads, but at least 1: 50 gives 15,
// 20 gives 6 and 3 gives 1. A Mailspeed of 0 or one that is no number raises the assertion and
// falls back to one thread.
TEST_F(ServerCache, SendLimitsFollowMailspeed) {
  struct Case {
    const char* mailspeed;
    uint32_t threads, per_domain;
    bool asserts;
  } cases[] = {{"50", 50, 15, false}, {"20", 20, 6, false}, {"3", 3, 1, false}, {"0", 1, 1, true}, {"x", 1, 1, true}};
  for (const Case& c : cases) {
    set("Mailspeed", c.mailspeed);
    init();
    std::string err = captured_stderr([] { Global->setMaxMailThreads(); });
    EXPECT_EQ(Global->max_smtp_threads.load(), c.threads) << c.mailspeed;
    EXPECT_EQ(Global->max_connections_per_domain.load(), c.per_domain) << c.mailspeed;
    EXPECT_EQ(err, c.asserts ? "\nAssertion: \"threads > 0\" global.cpp N\n" : "") << c.mailspeed;
  }
  // The default per-domain limit only ever went down.
  EXPECT_EQ(DEFAULT_MAX_CONNECTIONS_PER_HOSTNAME.load(), 1u);
}

// In these cases the lowered value is the open-file limit less 200, but at least 1: a limit of 220
// leaves 20 and a limit of 200 leaves 1. At 1024 the 50 sends fit, so no warning is printed.
TEST_F(ServerCache, TheDescriptorCheckLowersTheCachedMailspeedOnly) {
  set("Mailspeed", "50");
  init();
  EXPECT_EQ(desc_check_under(1024), "Mailspeed=50");
  EXPECT_EQ(desc_check_under(220),
            "Warning, you have requested too large a value for Simultaneous Sends (50),\nresetting to 20.\n"
            "\nYou need to increase the number of open file descriptors to fix this problem.\n\n"
            "Mailspeed=20");
  EXPECT_EQ(desc_check_under(200),
            "Warning, you have requested too large a value for Simultaneous Sends (50),\nresetting to 1.\n"
            "\nYou need to increase the number of open file descriptors to fix this problem.\n\n"
            "Mailspeed=1");
  // Read from the stored settings: a check that wrote its lowered value to the database would show
  // here.
  EXPECT_EQ(tovel_Config().QuickValue("Mailspeed", ""), "50");
}

TEST_F(ServerCache, StatisticsCountEveryPart) {
  set("Url", "u");
  set("LoopExcept", "a@x\nb@x\n");
  set("RetryTiming", "10,20");
  init();
  bool reached = false, over = false;
  Cache->AddOneToInMailReceived("f", "t", reached, over);
  Cache->AddToErrorMailReceivedToday("e@x");
  const std::string stats = Cache->getStats();
  // The counts follow from the calls above: three settings stored, one mail pair, one error
  // address, two loop exceptions and two retry delays. The 29 and 69 are the sizes of built-in
  // tables and change with them.
  const char* const lines[][2] = {
      {"* List-Site-Lookup cache: ", "0"}, {"* Config cache: ", "3"},   {"* List Transact cache: ", "0"},
      {"* InMail Received cache: ", "1"},  {"* Error Mail Received Today cache: ", "1"},
      {"* Loop Exceptions cache: ", "2"},  {"* Tovel Command Addresses cache: ", "29"},
      {"* Command Words cache: ", "69"},   {"* Retry Timings cache: ", "2"}};
  EXPECT_EQ(stats.rfind("Tovel Cache stats:\n", 0), 0u);
  size_t at = 0;
  for (const auto& [name, count] : lines) {
    // Each search starts at the previous hit, so the order of the parts is checked too.
    at = stats.find(name, at);
    ASSERT_NE(at, std::string::npos) << name;
    const size_t end = stats.find('\n', at);
    const std::string line = stats.substr(at, end - at + 1);
    EXPECT_NE(line.find(std::string(" in ") + count + " items \n"), std::string::npos) << line;
  }
  // The heading and nine parts make ten lines; a part added to the statistics needs a row above
  // and a new count here.
  EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 10);
}

TEST_F(ServerCache, TheReloadsOfRulesSayNothingWhileTheirKeysAreEmpty) {
  init();
  std::string err = captured_stderr([] { tovel_Config::RefreshDependencies(); });
  EXPECT_EQ(err.find("data/upcalls"), std::string::npos) << err;
  // The receiver's rules are reloaded with the cache: a malformed one is shown.
  set("Rewrite", "rule");
  init();
  // The rule was already loaded by the init just before, so this shows that a reload reports it
  // again even when the setting has not changed. The message goes to standard output, hence the
  // other capture.
  std::string out = captured_stdout([] { EXPECT_EQ(Cache->Init(), tovel_success); });
  EXPECT_NE(out.find("Invalid rewrite rule: rule\n"), std::string::npos) << out;
}

// A reload after a configuration change hands the resolver the name server
// now configured, not the one it was started with.
TEST_F(ServerCache, AReloadGivesTheResolverTheNameServerNowConfigured) {
  for (const auto& [setting, address] : {std::pair{"127.0.53.66\r\n", 0x7F003542u}, {"127.0.53.7", 0x7F003507u}}) {
    set("DNSServer", setting);
    set("HeloText", "lists.example");  // no lookup of this machine's name
    init();
    captured_stderr([] { tovel_Config::RefreshDependencies(); });
    EXPECT_EQ(tovel_Resolver::GetLocalDnsTcpipAddress(), address) << setting;
  }
}

// Command words.
TEST_F(ServerCache, CommandWords) {
  init();
  // Words match in any case. Those with an equals sign are recognised by the part up to it, so
  // "PW=secret" gives "pw=" without the value.
  const char* const cases[][2] = {
      {"SUB", "subscribe"},     {"Join", "subscribe"},        {"signon", "subscribe"},
      {"Unsuscribe", "unsubscribe"}, {"OFF", "unsubscribe"},  {"list", "lists"},
      {"textdigest", "digest"}, {"mime", "mimedigest"},       {"bye", "goodbye"},
      {"logon", "login"},       {"delete", "del"},            {"PW=secret", "pw="},
      {"oldpw=x", "oldpw="},    {"email=a@b", "email="},      {"comment=c", "comment="},
      {"sendconfirm", "sendconfirm"}, {"help", "help"}};
  for (const auto& [word, command] : cases) {
    std::string found, language;
    EXPECT_EQ(Cache->CommandWordLookup(word, found, language), tovel_success) << word;
    EXPECT_EQ(found, command) << word;
    EXPECT_EQ(language, "english") << word;
  }
  // These must not match: "pw=" with nothing after the sign, and "help" followed by a dot or a
  // space, since nothing is trimmed.
  for (const char* word : {"pw=", "csv", "french", "help.", "help ", ""}) {
    // Filled beforehand, so that the check below proves a failed lookup empties both results.
    std::string found = "x", language = "y";
    EXPECT_EQ(Cache->CommandWordLookup(word, found, language), tovel_failure) << word;
    EXPECT_EQ(found + language, "") << word;
  }
  // The statistics test expects the same 69; a new command word changes both.
  EXPECT_EQ(Cache->CommandWords.size(), 69u);
}

// Mail flow.
TEST_F(ServerCache, RetryTimings) {
  // Single delays outside the range are dropped: 5 and 1441 go, 6 and 1440 stay, and a repeated 6
  // is kept. A setting that starts with 0 or with no number gives the default list, while "2000"
  // alone leaves an empty list.
  const struct {
    const char* setting;
    std::vector<uint32_t> delays;
  } cases[] = {{nullptr, {30, 120, 240, 480, 960}}, {"5,10,2000", {10}},      {"0,30", {30, 120, 240, 480, 960}},
               {"abc", {30, 120, 240, 480, 960}},   {"2000", {}},             {"6,1440,1441,6", {6, 1440, 6}}};
  for (const auto& c : cases) {
    if (c.setting) set("RetryTiming", c.setting);
    init();
    // Goes one step past the last delay, where the answer must be 0; for "2000" that is already
    // the first step.
    for (uint32_t n = 1; n <= c.delays.size() + 1; ++n)
      EXPECT_EQ(Cache->getRetryTiming(n), n <= c.delays.size() ? c.delays[n - 1] : 0u) << c.setting << n;
  }
  // Attempts count from 1. Number 0 raises the assertion and answers 1, but during shutdown it
  // gives the same answer silently.
  std::string err = captured_stderr([] { EXPECT_EQ(Cache->getRetryTiming(0), 1u); });
  EXPECT_EQ(err, "\nAssertion: \"tovel_Thread::ExitProgramNow == tovel_yes\" cache_mailflow.cpp N\n");
  tovel_Thread::ExitProgramNow = tovel_yes;
  err = captured_stderr([] { EXPECT_EQ(Cache->getRetryTiming(0), 1u); });
  // Reset before the check, as the flag is shared by the whole process and would tell later tests
  // that it is ending.
  tovel_Thread::ExitProgramNow = tovel_no;
  EXPECT_EQ(err, "");
}

TEST_F(ServerCache, LoopLimitFlagsTheMailThatReachesItAndEveryOneAfter) {
  init();
  // Without a setting the limit is 50: mail 49 raises no flag, mail 50 only "reached", mails 51
  // and 52 only "over".
  for (int mail = 1; mail <= 52; ++mail) {
    bool reached = false, over = false;
    Cache->AddOneToInMailReceived("a@x", "b@y", reached, over);
    EXPECT_EQ(reached, mail == 50) << mail;
    EXPECT_EQ(over, mail > 50) << mail;
  }
}

TEST_F(ServerCache, LoopExceptionsInAnyCaseNeverFlag) {
  set("LoopBreak", "1");
  set("LoopExcept", "Sender@X\r\nother@y-TO@Z\r\nrcpt@w");
  init();
  // One pair for each form of exception: a sender alone, sender and recipient joined by a hyphen,
  // and a recipient alone. The case differs from the setting each time.
  const char* const pairs[][2] = {{"sender@x", "any@q"}, {"OTHER@Y", "to@z"}, {"s@q", "RCPT@W"}};
  for (const auto& [from, to] : pairs) {
    // Three mails are enough to pass the limit of 1 if the exception were not found.
    for (int mail = 0; mail < 3; ++mail) {
      bool reached = false, over = false;
      Cache->AddOneToInMailReceived(from, to, reached, over);
      EXPECT_FALSE(reached || over) << from;
    }
  }
  bool reached = false, over = false;
  // The counterpart without an exception shows that the limit is in force. The first mail of a
  // pair raises no flag even at limit 1, so "reached" is not seen here and the second mail is
  // already "over".
  Cache->AddOneToInMailReceived("s@q", "t@q", reached, over);
  EXPECT_FALSE(reached || over);
  Cache->AddOneToInMailReceived("s@q", "t@q", reached, over);
  EXPECT_FALSE(reached);
  EXPECT_TRUE(over);
}

TEST_F(ServerCache, PairsAreCountedApartEvenWhenTheirJoinedTextsOrOldHashesMeet) {
  set("LoopBreak", "2");
  init();
  // A collision of the old hash over joined sender and recipient texts: the
  // first among the senders "s0@x", "s1@x", ... (a search of 8 million
  // texts, too long to repeat in every run).
  const std::string first = "s7995998@x", second = "s8160851@x";
  // Makes sure the two texts really collide; otherwise the second twin below would prove nothing.
  ASSERT_EQ(ContainerLibraryStringHash(first + "r@y"), ContainerLibraryStringHash(second + "r@y"));
  // "ab" with "c" and "a" with "bc" both join to "abc". With the limit at 2, a counter shared by
  // the two pairs would reach it on the second mail and raise the flag.
  const std::pair<std::string, std::string> twins[][2] = {{{"ab", "c"}, {"a", "bc"}},
                                                          {{first, "r@y"}, {second, "r@y"}}};
  for (const auto& [one, other] : twins) {
    bool reached = false, over = false;
    Cache->AddOneToInMailReceived(one.first, one.second, reached, over);
    Cache->AddOneToInMailReceived(other.first, other.second, reached, over);
    EXPECT_FALSE(reached || over) << one.first << " " << other.first;
  }
}

TEST_F(ServerCache, ChangingTheLoopLimitEmptiesTheCountersKeepingItDoesNot) {
  init();
  bool reached = false, over = false;
  Cache->AddOneToInMailReceived("a", "b", reached, over);
  init();
  // The limit is still the default, so this second Init must leave the one counter in place.
  EXPECT_EQ(Cache->InMailReceived.size(), 1u);
  set("LoopBreak", "60");
  init();
  EXPECT_EQ(Cache->InMailReceived.size(), 0u);
  EXPECT_EQ(Cache->getLoopBreakLimit(), 60u);
  set("LoopBreak", "0");
  init();
  // A limit of 0 is not taken as "no mail" or "no limit"; the default of 50 applies again.
  EXPECT_EQ(Cache->getLoopBreakLimit(), 50u);
}

TEST_F(ServerCache, ErrorMailOncePerAddressUntilTheDailyClearing) {
  EXPECT_TRUE(Cache->AddToErrorMailReceivedToday("a@x"));
  EXPECT_FALSE(Cache->AddToErrorMailReceivedToday("a@x"));
  // Unlike the loop exceptions, these addresses are compared exactly, so another case counts as
  // another address.
  EXPECT_TRUE(Cache->AddToErrorMailReceivedToday("A@x"));
  Cache->ClearErrorMailReceivedToday();
  EXPECT_TRUE(Cache->AddToErrorMailReceivedToday("a@x"));
}

TEST_F(ServerCache, MessageSizeAndListSettings) {
  set("MessSize", "500");
  init();
  // 500 is not accepted as a size, whereas the 2000 tried next is.
  EXPECT_EQ(Cache->getMaxMessageSize(), 10485760u);
  set("MessSize", "2000");
  init();
  EXPECT_EQ(Cache->getMaxMessageSize(), 2000u);
  set("MessSize", "abc");
  init();
  // Text that is no number keeps the 2000 of the previous load instead of going back to 10485760,
  // so the order of these steps matters.
  EXPECT_EQ(Cache->getMaxMessageSize(), 2000u);
  EXPECT_EQ(Cache->GetListTransact("nolist"), "");
}

TEST_F(ServerCache, TheShareOfOneSmtpClientFollowsItsSettings) {
  init();
  EXPECT_EQ(Cache->getMaxSmtpPerClient(), 100u);
  EXPECT_FALSE(Cache->getSmtpClientLimitCoversLoopback());
  struct Case {
    const char* share;
    const char* loopback;
    uint32_t cached_share;
    // A share of 0 is kept as 0, unlike a loop limit of 0, which becomes the default. Loopback
    // clients are covered only by a capital T; an empty value or a small t leaves them out.
    bool covers_loopback;
  } cases[] = {{"7", "T", 7, true}, {"0", "F", 0, false}, {"250", "", 250, false}, {"3", "t", 3, false}};
  for (const Case& c : cases) {
    set("MaxSmtpPerClient", c.share);
    set("MaxSmtpPerClientLoopback", c.loopback);
    init();
    EXPECT_EQ(Cache->getMaxSmtpPerClient(), c.cached_share) << c.share;
    EXPECT_EQ(Cache->getSmtpClientLimitCoversLoopback(), c.covers_loopback) << c.loopback;
  }
}

// Readers on other threads during a reload see whole parts (run under
// ThreadSanitizer too).
TEST_F(ServerCache, LookupsDuringInitSeeWholeTables) {
  set("Url", "u");
  init();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    // The readers count wrong answers in an atomic, and the main thread does the one check after
    // joining them.
    readers.emplace_back([&] {
      while (!stop) {
        std::string command, language;
        // The stored value never changes during the test, so another answer means that a reader
        // saw a table being rebuilt.
        if (Cache->ConfigValue("Url", "") != "u") ++bad;
        if (Cache->CommandWordLookup("join", command, language) != tovel_success) ++bad;
        bool reached = false, over = false;
        Cache->AddOneToInMailReceived("a", "b", reached, over);
        // The results of this call and the next are not used; they are made so that their access
        // overlaps with the reload.
        Cache->getRetryTiming(1);
        Cache->HasLoopException("a", "b");
      }
    });
  }
  for (int round = 0; round < 20; ++round) captured_stderr([] { Cache->Init(); });
  // The readers loop until this is set, so it must come before the joins.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
}
