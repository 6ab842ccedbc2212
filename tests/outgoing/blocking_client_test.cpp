// The blocking client against loopback mail exchangers on port 25 of
// 127.0.0.60 to 127.0.0.63 (tests run as root; each test has its own
// addresses, as test processes run side by side): one scripted or aiosmtpd
// sink per address, started fresh for each case, its log showing the dialogue.
#include "outgoing/blocking_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "foundation/host.h"
#include "foundation/program_identity.h"
#include "foundation/threads.h"
#include "tests/outgoing/smtp_sink.h"
#include "tests/support/loopback_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/private_network.h"

extern char** environ;

namespace {

constexpr uint32_t kFirst = 0x7F00003C;   // 127.0.0.60
constexpr uint32_t kSecond = 0x7F00003D;  // 127.0.0.61
constexpr uint32_t kThird = 0x7F00003E;   // 127.0.0.62
constexpr uint32_t kFourth = 0x7F00003F;  // 127.0.0.63

std::deque<uint32_t> exchangers;
bool test_exchangers(const std::string& domain, std::deque<uint32_t>& out) {
  if (domain != "dest.example" || exchangers.empty()) return false;
  out = exchangers;
  return true;
}

class BlockingClient : public testing::Test {
 protected:
  void SetUp() override {
    // The greeting name comes from the reverse name of 127.0.0.1, held in the cache.
    UseLoopbackReverseNames();
    tovel_EmailMessage::LookupExchangersForTests = test_exchangers;
    tovel_EmailMessage::BodyReplyWait = 2;
    tovel_EmailMessage::ReplyWait = 10;
    exchangers = {kFirst, kSecond};
    TOVEL_SKIP_IN_SHARED_NETWORK();
  }
  void TearDown() override {
    tovel_EmailMessage::LookupExchangersForTests = nullptr;
    tovel_EmailMessage::BodyReplyWait = 600;
    tovel_EmailMessage::ReplyWait = 30;
    specific::SetEmailTestMode(false);
  }
  TempDir dir;
  const std::deque<std::string> lines = {"Subject: test", "", "first line", ".starts with a dot", "last"};
};

struct Case {
  const char* name;
  const char* first;   // behaviour on 127.0.0.60
  const char* second;  // behaviour on 127.0.0.61
  bool sent;
  int code;            // status code after the send
  const char* text;    // part of the status text
  const char* first_log;      // must appear in the first sink's log
  const char* second_log;     // must appear in the second sink's log ("" = no connection)
  const char* first_absent = "";  // must not appear in the first sink's log
};

TEST_F(BlockingClient, SinkBehaviours) {
  const Case cases[] = {
      {"accepted by the first", "accept", "accept", true, 250, "250 queued",
       "HELO|MAIL FROM:<from@src.example>|RCPT TO:<to@dest.example>|DATA|| ..starts with a dot|| .|QUIT", ""},
      {"aiosmtpd accepts", "aio-accept", "accept", true, 250, "250 queued",
       "HELO|MAIL FROM:<from@src.example>|RCPT TO:<to@dest.example>|| .starts with a dot", ""},
      {"550 at RCPT ends the client", "aio-rcpt550", "accept", false, 550, "550 no such user", "RCPT TO:", ""},
      {"451 at RCPT tries the next", "aio-rcpt451", "accept", true, 451, "250 queued", "RCPT TO:",
       "MAIL FROM:|RCPT TO:|DATA"},
      {"greeting over several reads", "split-greeting", "accept", true, 250, "250 queued", "DATA|QUIT", ""},
      {"5xx to HELO goes on", "helo-502", "accept", true, 250, "250 queued", "HELO|MAIL FROM:|DATA", ""},
      {"220 to HELO fails the host", "helo-220", "accept", true, 220, "250 queued", "HELO|QUIT", "DATA", "MAIL FROM"},
      {"250 to DATA is 451", "data-250", "data-250", false, 451, "250 nothing to do", "DATA|QUIT", "DATA"},
      {"closed after the body", "close-after-body", "close-after-body", false, 498,
       "498 Other transient error: 498", "| .", "| ."},
      {"silence after the body is not acceptance", "silent-after-body", "silent-after-body", false, 498,
       "498 Other transient error: 498", "| .", "| ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir sinks;
    Sink first(sinks.path().string(), "127.0.0.60", c.first);
    Sink second(sinks.path().string(), "127.0.0.61", c.second);
    tovel_EmailMessage client("", "from@src.example", {" to@dest.example "}, lines, true);
    client.TargetHost = "dest.example";
    EXPECT_EQ(client.sendNow(), c.sent);
    // The code describes the last failure: a later host's success leaves it.
    EXPECT_EQ(client.status_code(), c.code);
    EXPECT_NE(client.status_text().find(c.text), std::string::npos) << client.status_text();
    const std::string log1 = first.log();
    const std::string log2 = second.log();
    std::stringstream wanted(c.first_log);
    for (std::string piece; std::getline(wanted, piece, '|');)
      EXPECT_NE(log1.find(piece), std::string::npos) << piece << " in\n" << log1;
    EXPECT_EQ(log1.find("EHLO"), std::string::npos);
    if (*c.first_absent != 0) EXPECT_EQ(log1.find(c.first_absent), std::string::npos) << log1;
    if (std::string(c.second_log).empty()) {
      EXPECT_EQ(log2.find("HELO"), std::string::npos) << log2;
    } else {
      std::stringstream wanted2(c.second_log);
      for (std::string piece; std::getline(wanted2, piece, '|');)
        EXPECT_NE(log2.find(piece), std::string::npos) << piece << " in\n" << log2;
    }
    if (c.sent) EXPECT_NE(client.transaction_log().find("<-- Message was successfully sent."), std::string::npos);
  }
}

TEST_F(BlockingClient, MailTestModeResetsInsteadOfData) {
  specific::SetEmailTestMode(true);
  Sink first(dir.path().string(), "127.0.0.62", "accept");
  tovel_EmailMessage client("", "from@src.example", {"to@dest.example"}, lines, false);
  client.TargetIPAddress = kThird;
  client.send_to_target_ip = true;
  EXPECT_TRUE(client.sendNow());
  const std::string log = first.log();
  EXPECT_NE(log.find("RSET"), std::string::npos);
  EXPECT_EQ(log.find("DATA"), std::string::npos);
}

TEST_F(BlockingClient, FixedAddressAndEveryRecipient) {
  Sink first(dir.path().string(), "127.0.0.63", "accept");
  tovel_EmailMessage client("", "from@src.example", {"a@one.example", "b@two.example"}, lines, false);
  client.TargetIPAddress = kFourth;
  client.send_to_target_ip = true;
  EXPECT_TRUE(client.sendNow());
  const std::string log = first.log();
  EXPECT_NE(log.find("RCPT TO:<a@one.example>"), std::string::npos);
  EXPECT_NE(log.find("RCPT TO:<b@two.example>"), std::string::npos);
}

TEST_F(BlockingClient, FailedLookupIs496AndNoHostIs498) {
  exchangers.clear();
  tovel_EmailMessage lookup("", "from@src.example", {"to@dest.example"}, lines, true);
  lookup.TargetHost = "dest.example";
  EXPECT_FALSE(lookup.sendNow());
  EXPECT_EQ(lookup.status_code(), 496);
  EXPECT_EQ(lookup.status_text(), "496 DNS lookup failure on: 'dest.example'");
  EXPECT_NE(lookup.transaction_log().find("<-- DNS lookup of 'dest.example' did not succeed."), std::string::npos);

  // Nothing listens on port 1: no attempt ended with an SMTP code.
  tovel_EmailMessage refused("", "from@src.example", {"to@dest.example"}, lines, false);
  refused.TargetIPAddress = kFourth;
  refused.TargetPort = 1;
  refused.send_to_target_ip = true;
  EXPECT_FALSE(refused.sendNow());
  EXPECT_EQ(refused.status_code(), 498);
  EXPECT_EQ(refused.status_text(), "498 Transient error during message send");
}

// A stop while the answer to the whole body is awaited: the client waits for
// it and reports what it says; its caller answers its own client by that, and
// a 250 taken as a failure would have the message sent again.
TEST_F(BlockingClient, TheAnswerToTheWholeBodyDecidesAlsoWhenTheServerStopsMeanwhile) {
  const struct {
    const char* behaviour;  // the sink answers 1.5 s after the end of the body
    bool sent;
    int code;
  } cases[] = {{"late-250", true, 250}, {"late-250-lines", true, 250}, {"late-451", false, 451},
               {"late-554", false, 554}, {"late-close", false, 498}};
  tovel_EmailMessage::BodyReplyWait = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    TempDir sinks;
    Sink sink(sinks.path().string(), "127.0.0.62", c.behaviour);
    tovel_EmailMessage client("", "from@src.example", {"to@dest.example"}, lines, true);
    client.TargetIPAddress = kThird;
    client.send_to_target_ip = true;
    bool stopped = false;
    std::thread stop([&] {
      if (!sink.saw("\n| .\n")) return;
      tovel_Thread::ExitProgramNow = tovel_yes;
      stopped = true;
    });
    const bool sent = client.sendNow();
    stop.join();
    tovel_Thread::ExitProgramNow = tovel_no;
    ASSERT_TRUE(stopped) << client.transaction_log();
    EXPECT_EQ(sent, c.sent) << client.transaction_log();
    EXPECT_EQ(client.status_code(), c.code) << client.status_text();
    EXPECT_EQ(client.transaction_log().find("<-- Message was successfully sent.") != std::string::npos, c.sent)
        << client.transaction_log();
  }
}

TEST(BlockingClientReplies, CodesOfReplyLines) {
  const struct {
    const char* line;
    int code;
  } cases[] = {{"", 1}, {"25", 1}, {"250", 250}, {"250 ok", 250}, {"250-more", 1}, {"354 go", 354},
               {"abc", 0}, {"2x0 odd", 2}};
  for (const auto& c : cases) EXPECT_EQ(tovel_EmailMessage::ReplyCode(c.line), c.code) << c.line;
}

}  // namespace
