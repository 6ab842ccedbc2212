// Host identity with the machine's name and addresses replaced: the listening
// set from Bind (loopback addresses, an unbindable one, the markers), the
// outbound address every socket binds to, the first address, the greeting,
// the conversions and the forwarding rules.
#include "foundation/host.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "data/cache.h"
#include "dns/resolver.h"
#include "foundation/nb_socket.h"
#include "tests/net/net_fixture.h"
#include "tests/support/name_error_dns.h"
#include "tests/support/private_network.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// The machine as the replaced lookups describe it. Tests change the shared instance, and SetUp
// puts these defaults back.
struct FakeHost {
  bool has_name = true;
  std::string name = "testhost";
  std::vector<uint32_t> addresses = {0x0A010203, kLoopback};
};
FakeHost fake;

bool fake_name(std::string& name) {
  name = fake.name;
  return fake.has_name;
}

// Knows the machine's current name and one forwarding host; other names have no address, which is
// how unknown.example fails to resolve.
std::vector<uint32_t> fake_addresses(const std::string& name) {
  if (name == fake.name) return fake.addresses;
  if (name == "relay.example") return {kLoopback};
  return {};
}

// The count includes the entries "." and ".." and the descriptor opened for the listing itself.
// That surplus is the same at each call, so only a comparison of two results has meaning.
size_t open_descriptors() {
  size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

uint32_t bound_address(const sockaddr_in& address) { return ntohl(address.sin_addr.s_addr); }

class HostIdentity : public testing::Test {
 protected:
  // Reverse names are asked of a server that knows none.
  NameErrorDns dns{"127.0.53.65"};
  void SetUp() override {
    TOVEL_SKIP_IN_SHARED_NETWORK();
    ASSERT_TRUE(dns.listening());
    tovel_Resolver::storeDnsServerTcpipAddress({0x7F003541});
    fake = FakeHost{};
    HostLookup = {fake_name, fake_addresses};
    Cache = new tovel_Cache;
    has_loaded_app_configuration = false;
    // Drops addresses and names kept from an earlier test, which would otherwise answer in place
    // of the new fake.
    ResetHostIdentity();
  }
  void TearDown() override {
    delete Cache;
    Cache = nullptr;
    ResetHostIdentity();
  }
  // Writes the setting straight into the cache's map, one address per line.
  void set_bind(const std::string& lines) { Cache->ConfigMap["Bind"] = lines; }

  std::set<uint32_t> listening(bool& from_bind, std::string* out = nullptr, uint16_t port = 2020) {
    std::set<uint32_t> set;
    // Captured even when the caller wants no text, which keeps the warnings out of the test's own
    // output.
    testing::internal::CaptureStdout();
    from_bind = GetTcpipAddressesToUse(set, port);
    std::string shown = testing::internal::GetCapturedStdout();
    if (out) *out = shown;
    return set;
  }
};

TEST_F(HostIdentity, TwoLoopbackBindAddressesAreListenedOnAndTheFirstSendsFrom) {
  // The mixed line ends and the blank line must not produce entries of their own.
  set_bind("127.0.0.2\r\n\r\n127.0.0.3\n");
  bool from_bind = false;
  EXPECT_EQ(listening(from_bind), (std::set<uint32_t>{0x7F000002, 0x7F000003}));
  EXPECT_TRUE(from_bind);
  EXPECT_EQ(bound_address(my_socket_address()), 0x7F000002u);

  // Every outgoing socket is bound to it, as its peer sees.
  Listener listener;
  nb_socket client(1000);
  unsigned long timeout = 5;
  ASSERT_EQ(client.connect(make_socket_address(kLoopback, listener.port), timeout), tovel_success);
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int accepted = ::accept(listener.descriptor, reinterpret_cast<sockaddr*>(&peer), &length);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), 0x7F000002u);
  ::close(accepted);

  // The set is kept: a later change of Bind takes effect at the next start.
  set_bind("127.0.0.4");
  EXPECT_EQ(listening(from_bind).count(0x7F000002), 1u);
}

TEST_F(HostIdentity, AnUnbindableAddressIsLeftOutAndEverySocketFailsToBindToIt) {
  set_bind("192.0.2.1");
  bool from_bind = true;
  std::string out;
  EXPECT_EQ(listening(from_bind, &out), (std::set<uint32_t>{0x0A010203, kLoopback}));
  EXPECT_FALSE(from_bind);
  EXPECT_EQ(out, "Warning: unable to listen to TCP/IP address: 192.0.2.1 port 2020\n");

  int before = nb_socket::get_nb_socket_count();
  size_t descriptors = open_descriptors();
  testing::internal::CaptureStdout();
  {
    nb_socket client(1000);
    // A socket that could not be bound reports descriptor 0. The object still counts as a socket
    // until it is destroyed, and writing to it fails.
    EXPECT_EQ(client.descriptor(), 0);
    EXPECT_EQ(nb_socket::get_nb_socket_count(), before + 1);
    unsigned long timeout = 1;
    EXPECT_EQ(client.write("x", 1, timeout), tovel_failure);
  }
  out = testing::internal::GetCapturedStdout();
  // The inner block has destroyed the client, so both counts must be back where they were: the
  // failed binds leave no descriptor open.
  EXPECT_EQ(nb_socket::get_nb_socket_count(), before);
  EXPECT_EQ(open_descriptors(), descriptors);
  const std::string bind_warning =
      "Warning: unable to bind to a socket: you may be low on system resources.\n\nTry lowering the number of mail "
      "sends.\n";
  std::string expected;
  // The constructor's warning is expected once for each of five bind attempts, followed by the
  // closing message.
  for (int attempt = 0; attempt < 5; ++attempt) expected += bind_warning;
  expected += "Warning: you are very low on TCP/IP resources.\nPerformance may be very poor. Try lowering the number "
              "of mail sends.\n";
  EXPECT_EQ(out, expected);
}

TEST_F(HostIdentity, WithoutBindEveryLocalAddressIsUsedAndNothingIsKept) {
  bool from_bind = true;
  EXPECT_EQ(listening(from_bind), (std::set<uint32_t>{0x0A010203, kLoopback}));
  EXPECT_FALSE(from_bind);
  EXPECT_EQ(bound_address(my_socket_address()), 0x0A010203u);
  // The new address shows up without a reset, so the set was looked up again. Loopback is added
  // although the fake no longer lists it.
  fake.addresses = {0x0A000009};
  EXPECT_EQ(listening(from_bind), (std::set<uint32_t>{0x0A000009, kLoopback}));
}

TEST_F(HostIdentity, BindMarkersAndLoopbackFirst) {
  struct Case {
    const char* bind;
    std::set<uint32_t> set;
    bool from_bind;
    uint32_t outbound;
  };
  const Case kCases[] = {
      {"1.0.0.0", {0}, true, 0},
      {"127.0.0.1\n127.0.0.5", {0x0A010203, kLoopback}, false, 0x7F000005},
      {"127.0.0.1", {0x0A010203, kLoopback}, false, kLoopback},
  };
  for (const Case& c : kCases) {
    // The set from the previous row is kept, so without a reset this row would get it again.
    ResetHostIdentity();
    set_bind(c.bind);
    // Starts as the opposite of the expected value, so that the result cannot match by chance.
    bool from_bind = !c.from_bind;
    EXPECT_EQ(listening(from_bind), c.set) << c.bind;
    EXPECT_EQ(from_bind, c.from_bind) << c.bind;
    EXPECT_EQ(bound_address(my_socket_address()), c.outbound) << c.bind;
    // The fallback is kept too: later calls take it as it stands.
    std::set<uint32_t> again;
    EXPECT_TRUE(GetTcpipAddressesToUse(again, 2020)) << c.bind;
    EXPECT_EQ(again, c.set) << c.bind;
  }
}

TEST_F(HostIdentity, AMachineWithoutANameOrAddressesIsWarnedAbout) {
  fake.has_name = false;
  bool from_bind = true;
  std::string out;
  EXPECT_EQ(listening(from_bind, &out), (std::set<uint32_t>{kLoopback}));
  EXPECT_NE(out.find("WARNING, this system has no host name defined, this may cause problems\n"), std::string::npos);
  // Gives the machine its name back, so that only the missing addresses are warned about. No
  // identity reset is needed, since without Bind the set is not kept.
  fake = FakeHost{};
  fake.addresses = {};
  listening(from_bind, &out);
  EXPECT_EQ(out, "WARNING, the host name: 'testhost' has no TCP/IP addresses defined in the DNS, this may cause "
                 "problems\n");
  testing::internal::CaptureStderr();
  // With neither Bind nor a local address the outbound address is 0; what appears on stderr is
  // captured but not checked.
  EXPECT_EQ(bound_address(my_socket_address()), 0u);
  testing::internal::GetCapturedStderr();
}

TEST_F(HostIdentity, TheOutboundAddressIsFinalOnceTheConfigurationIsLoaded) {
  set_bind("127.0.0.2");
  EXPECT_EQ(bound_address(my_socket_address()), 0x7F000002u);
  // From now on the outbound address is kept once it has been worked out.
  has_loaded_app_configuration = true;
  ResetHostIdentity();
  EXPECT_EQ(bound_address(my_socket_address()), 0x7F000002u);
  set_bind("127.0.0.3");
  ResetHostIdentity();
  has_loaded_app_configuration = true;
  EXPECT_EQ(bound_address(my_socket_address()), 0x7F000003u);
  Cache->ConfigMap.erase("Bind");
  EXPECT_EQ(bound_address(my_socket_address()), 0x7F000003u);
}

TEST_F(HostIdentity, TheFirstAddressSkipsLoopbackAndIsKeptOnceKnown) {
  fake.addresses = {};
  // An empty result is not kept, or the next call could not find 10.1.2.3.
  EXPECT_EQ(getFirstTCPIPAddress(), "");
  fake.addresses = {kLoopback, 0x0A010203};
  EXPECT_EQ(getFirstTCPIPAddress(), "10.1.2.3");
  // The machine's address changes, but the one found first goes on being returned.
  fake.addresses = {0x0A000001};
  EXPECT_EQ(getFirstTCPIPAddress(), "10.1.2.3");
  EXPECT_EQ(tovel_Host::my_ip_address(), "10.1.2.3");

  ResetHostIdentity();
  fake.addresses = {kLoopback};
  testing::internal::CaptureStdout();
  // Loopback is returned only for want of another address, and with a notice.
  EXPECT_EQ(getFirstTCPIPAddress(), "127.0.0.1");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "You appear to only have a localhost (127.0.0.1) TCP/IP address,\nand no other TCP/IP address.\n\n"
            "This will cause problems.\n\n");
  EXPECT_EQ(tovel_Host::my_host_name(), "localhost");
}

TEST_F(HostIdentity, TheGreetingComesFromHeloTextOrFromTheOutboundAddress) {
  Cache->ConfigMap["HeloText"] = "lists.example.com";
  EXPECT_EQ(buildHeloString(), "HELO lists.example.com");
  // Separates the two halves, so that nothing kept from the configured greeting answers for the
  // second.
  ResetHostIdentity();
  Cache->ConfigMap.erase("HeloText");
  set_bind("127.0.0.2");
  testing::internal::CaptureStdout();
  EXPECT_EQ(buildHeloString(), "HELO 127.0.0.2");
  // The second call gives the same greeting without repeating the warning, which the captured text
  // holds once.
  EXPECT_EQ(buildHeloString(), "HELO 127.0.0.2");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: no reverse DNS entry found for TCP/IP address: 127.0.0.2\nYou should either correct this, or "
            "define a HELO string with the command: \n\n    tovel helotext <your-hostname>\n\n");
}

TEST(HostConversions, DottedQuadsAndReverseNames) {
  NameErrorDns dns("127.0.53.65");
  tovel_Resolver::storeDnsServerTcpipAddress({0x7F003541});
  EXPECT_EQ(IPString2ULong("127.0.0.1"), kLoopback);
  EXPECT_EQ(IPString2ULong("10.1.2.3"), 0x0A010203u);
  EXPECT_EQ(IPString2ULong("not an address"), 0xFFFFFFFFu);
  EXPECT_EQ(IPString2ULong("255.255.255.255"), 0xFFFFFFFFu);
  struct Case {
    const char* dotted;
    bool ok;
    const char* reversed;
  };
  // What decides is the number of parts, four, and not their content: "1..3.4" has an empty second
  // part, which ends up third in "4.3..1".
  for (const Case& c : {Case{"1.2.3.4", true, "4.3.2.1"}, Case{"1..3.4", true, "4.3..1"}, Case{"1.2.3", false, ""},
                        Case{"1.2.3.4.5", false, ""}}) {
    // Starts non-empty to show that a refused address clears the output.
    std::string out = "x";
    EXPECT_EQ(Reverse_Ip_AddressString(c.dotted, out), c.ok) << c.dotted;
    EXPECT_EQ(out, c.reversed) << c.dotted;
  }
  // Loopback gets its name although the DNS double knows none; the private address yields an empty
  // string.
  EXPECT_EQ(IP2Hostname(kLoopback), "localhost");
  EXPECT_EQ(IP2HostnameCached(0x0A010203), "");
}

TEST_F(HostIdentity, ForwardingRulesParseAndMustAcceptAConnection) {
  // The probe connects from the outbound address, which must be bindable.
  fake.addresses = {kLoopback};
  Listener listener;
  const std::string open_port = std::to_string(listener.port);
  ClosedPort closed;
  const std::string closed_port = std::to_string(closed.port);
  struct Case {
    std::string rule;
    bool parses;
    std::string host;
    unsigned long port;
    bool verified;
  };
  // Parsing and verifying are judged apart. An empty rule does not parse yet verifies, as there is
  // nothing to connect to. An unknown host parses, because names are not looked up at that point,
  // and fails only when verified. A wrong number of words leaves host and port empty, while port 0
  // is refused after both were filled in.
  const Case kCases[] = {
      {"", false, "", 0, true},
      {"127.0.0.1 " + open_port, true, "127.0.0.1", listener.port, true},
      {"  127.0.0.1   " + open_port + " ", true, "127.0.0.1", listener.port, true},
      {"relay.example " + open_port, true, "relay.example", listener.port, true},
      {"127.0.0.1 " + closed_port, true, "127.0.0.1", std::stoul(closed_port), false},
      {"1.2.3.4 25", false, "1.2.3.4", 25, false},
      {"127.0.0.1 0", false, "127.0.0.1", 0, false},
      {"127.0.0.1", false, "", 0, false},
      {"127.0.0.1 25 extra", false, "", 0, false},
      {"unknown.example 25", true, "unknown.example", 25, false},
  };
  for (const Case& c : kCases) {
    std::string host;
    unsigned long port = 0;
    EXPECT_EQ(ParseForwardingRule(c.rule, host, port), c.parses) << c.rule;
    EXPECT_EQ(host, c.host) << c.rule;
    EXPECT_EQ(port, c.port) << c.rule;
    // Verification stays silent on stderr for failing rules too.
    std::string err = captured_stderr_of([&] { EXPECT_EQ(VerifyForwardingRule(c.rule), c.verified) << c.rule; });
    EXPECT_EQ(err, "") << c.rule;
  }
}

}  // namespace
