// The configuration commands that reach beyond the config table: the WCP
// host list built on the stored one, the password that is stored hashed and
// never shown, the forwarding rule that must take a connection first, the DNS
// servers that must answer a query first, and a store that fails.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "../net/net_fixture.h"
#include "config_fixture.h"
#include "foundation/password_hash.h"
#include "tests/dns/dns_peers.h"
#include "tests/support/private_network.h"

namespace {

TEST_F(ConfigCommands, EachWcpHostGoesInFrontEvenWhenListedAlready) {
  for (const char* host : {"127.0.0.1", "192.0.2.5", "192.0.2.5"}) {
    ProcessResult r = tovel({"wcp", host});
    EXPECT_EQ(r.out, "Successfully updated WCP Hosts\n");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(stored("WCPHosts"), "192.0.2.5\r\n192.0.2.5\r\n127.0.0.1\r\n");
  ProcessResult r = tovel({"wcp"});
  EXPECT_EQ(r.out, usage("the TCP/IP address", "wcp", "192.0.2.10"));
  EXPECT_EQ(r.status, 1);
}

std::string contents_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The password keeps its letter case, is stored only as its salted hash, and
// shows neither on the console nor in the debug trace.
TEST_F(ConfigCommands, WcpPasswordIsStoredHashedAndNeverShown) {
  const std::string password = "Walnut-Secret-41";
  ProcessResult r = tovel({"debug", "wcppass", password});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Successfully updated WCP Password\n"), std::string::npos) << r.out;
  EXPECT_EQ((r.out + r.err).find(password), std::string::npos) << r.out << r.err;
  const std::optional<std::string> hash = stored("WCPPasswd");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(IsStoredPasswordHash(*hash)) << *hash;
  EXPECT_TRUE(VerifyPassword(password, *hash));
  EXPECT_FALSE(VerifyPassword("walnut-secret-41", *hash));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(contents_of(entry.path()).find(password), std::string::npos) << entry.path();
  }
}

TEST_F(ConfigCommands, ForwardingRuleIsStoredOnlyWhenItsHostAnswers) {
  std::string rule;
  {
    Listener relay;
    rule = "127.0.0.1 " + std::to_string(relay.port);
    ProcessResult r = tovel({"forward", "127.0.0.1", std::to_string(relay.port)});
    EXPECT_EQ(r.out, "Checking forwarding rule: " + rule + "\n\nSuccessfully updated forwarding rule to be: '" + rule +
                         "'\n");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(stored("Forward"), rule);
  // The relay has gone: the rule is refused and the stored one stays.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"forward", "127.0.0.1", rule.substr(10)},
                                                std::vector<std::string>{"forward", "1.2.3.4", "25"}}) {
    const std::string tried = words[1] + " " + words[2];
    ProcessResult r = tovel(words);
    EXPECT_EQ(r.out, "Checking forwarding rule: " + tried + "\n\nUnable to connect to SMTP server: " + tried + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(stored("Forward"), rule);
  }
  // No rule at all removes the forwarding.
  EXPECT_EQ(tovel({"forward"}).status, 0);
  EXPECT_EQ(stored("Forward"), "");
}

// DNS servers answer on port 53 of their own address, so this needs root.
// The test server answers over UDP only, as many local resolvers do.
TEST_F(ConfigCommands, DnsServersAreStoredOnlyWhenEachAnswers) {
  TOVEL_SKIP_IN_SHARED_NETWORK();
  if (::geteuid() != 0) GTEST_SKIP() << "a DNS server on port 53 needs root";
  auto server = std::make_unique<ZonePeer>("127.0.53.240", "");
  ASSERT_TRUE(server->ready());
  ProcessResult r = tovel({"dns", "127.0.53.240"});
  EXPECT_EQ(r.out, "Checking DNS server: 127.0.53.240\n\nSuccessfully updated DNS server information\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(stored("DNSServer"), "127.0.53.240");

  r = tovel({"dns", "127.0.53.240", "127.0.53.240"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(stored("DNSServer"), "127.0.53.240\r\n127.0.53.240");

  // Nothing listens on 127.0.53.241: the first server was checked, nothing is stored.
  r = tovel({"dns", "127.0.53.240", "127.0.53.241", "127.0.53.240"});
  EXPECT_EQ(r.out,
            "Checking DNS server: 127.0.53.240\n\nChecking DNS server: 127.0.53.241\n\n"
            "Unable to connect to DNS server: 127.0.53.241\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(stored("DNSServer"), "127.0.53.240\r\n127.0.53.240");
  server.reset();
  r = tovel({"dns", "127.0.53.240"});
  EXPECT_EQ(r.out, "Checking DNS server: 127.0.53.240\n\nUnable to connect to DNS server: 127.0.53.240\n");
  EXPECT_EQ(r.status, 1);

  r = tovel({"dns", "dns.example"});
  EXPECT_EQ(r.out, "Checking DNS server: dns.example\n\nUnable to connect to DNS server: dns.example\n");
  EXPECT_EQ(r.status, 1);
}

// Without a config table the value cannot be stored: the failure message and
// a failed exit.
TEST_F(ConfigCommands, AFailedStoreIsReportedAsAFailure) {
  std::filesystem::remove_all(root_ + "/db");
  std::filesystem::create_directories(root_ + "/db");
  const struct {
    std::vector<std::string> words;
    std::string failed;
  } kFailures[] = {
      {{"smtpport", "25"}, "Failed to save SMTP port!\n"},
      {{"wcppass", "walnut"}, "Failed to save WCP Password!\n"},
      {{"rebrandname", "Acme"}, "Failed to save rebrand name!\n"},
      {{"forward"}, "Failed to save forwarding rule!\n"},
  };
  for (const auto& c : kFailures) {
    ProcessResult r = tovel(c.words);
    EXPECT_NE(r.out.find(c.failed), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Successfully"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1) << c.words[0];
  }
}

}  // namespace
