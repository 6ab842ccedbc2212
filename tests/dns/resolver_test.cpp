// One lookup against a scripted DNS peer (dns_peer.py, python3-dnslib) on
// UDP and TCP port 53 of its own 127.0.53.N addresses: tries and servers,
// forged and broken replies, truncation and the TCP try, the drawn ids and
// source ports, and shutdown during a wait.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dns/resolver.h"
#include "foundation/threads.h"
#include "tests/support/private_network.h"
#include "tests/support/moving_clock.h"

// POSIX leaves this declaration to the program; it hands the test's own environment on to the
// spawned peer.
extern char** environ;

namespace {

uint32_t ip(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return ntohl(a.s_addr);
}

// One line of the peer's log, with the members in the order in which the line holds them.
struct Query {
  std::string address, transport;
  unsigned port = 0, id = 0;
  std::string name, action;
};

// The peer process on the given addresses, with its script.
class Peer {
 public:
  // Returns once the peer has reported ready and its addresses are the resolver's servers. Storing
  // the list restarts the round robin, so the first query of a test goes to the first address
  // given.
  Peer(const std::vector<std::string>& addresses, const std::vector<std::string>& script) {
    char dir[] = "/tmp/dnspeerXXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable array and not a
    // string literal.
    dir_ = ::mkdtemp(dir);
    log_ = dir_ + "/log";
    std::string joined;
    // The peer takes its addresses as one argument, separated by commas, and the script entries as
    // the arguments after it.
    for (const std::string& a : addresses) joined += (joined.empty() ? "" : ",") + a;
    std::vector<std::string> args = {"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/dns/dns_peer.py",
                                     log_, joined};
    args.insert(args.end(), script.begin(), script.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change between here and the
    // spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Waits at most 200 times 50 ms, about ten seconds. Queries sent before the peer has bound its
    // ports would be lost and upset the script.
    for (int i = 0; i < 200 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ready()) << "peer did not start";
    std::deque<uint32_t> servers;
    for (const std::string& a : addresses) servers.push_back(ip(a));
    tovel_Resolver::storeDnsServerTcpipAddress(servers);
  }
  ~Peer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // The process has been reaped by now and can no longer write the log; the directory must be
    // empty for rmdir to remove it.
    std::remove(log_.c_str());
    ::rmdir(dir_.c_str());
  }
  // Reads the log afresh on each call, so the result is a snapshot of the queries logged up to
  // then, oldest first.
  std::vector<Query> queries() const {
    std::vector<Query> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      if (line == "ready") continue;
      std::istringstream fields(line);
      Query q;
      // Splits at blanks, which needs a nonempty name: for the root, the action would end up in
      // name.
      fields >> q.address >> q.transport >> q.port >> q.id >> q.name >> q.action;
      out.push_back(q);
    }
    return out;
  }

 private:
  // False as long as the log does not exist or is empty, so it can be polled from the moment of
  // the spawn.
  bool ready() const {
    std::ifstream in(log_);
    std::string line;
    return std::getline(in, line) && line == "ready";
  }
  pid_t pid_ = -1;
  std::string dir_, log_;
};

// Sets up and runs one lookup on the caller's resolver, which keeps the reply, the id and the
// number of tries for the checks afterwards.
tovel_result lookup(tovel_Resolver& r, const std::string& domain, dns_query_types type = query_type_A) {
  r.setDomainToResolve(domain);
  r.setQueryType(type);
  return r.doResolve(false, {});
}

// Reduces the log to the server and transport of each query, which shows the order of the tries
// without the random ports and ids.
std::vector<std::string> path_of(const Peer& peer) {
  std::vector<std::string> out;
  for (const Query& q : peer.queries()) out.push_back(q.address + " " + q.transport);
  return out;
}

TEST(Resolver, AnswerOnFirstTry) {
  TOVEL_SKIP_IN_SHARED_NETWORK();
  // The script is empty, so the peer answers from the first query on.
  Peer peer({"127.0.53.40"}, {});
  tovel_Resolver r;
  ASSERT_EQ(lookup(r, "www.example.com"), tovel_success);
  ASSERT_EQ(r.reply().a_records.size(), 1u);
  EXPECT_EQ(r.reply().a_records[0].ip, ip("192.0.2.1"));
  EXPECT_EQ(r.udp_tries(), 1u);
  const auto q = peer.queries();
  ASSERT_EQ(q.size(), 1u);
  // The id the peer read off the wire has to be the one the resolver reports.
  EXPECT_EQ(q[0].id, r.identification());
  EXPECT_EQ(q[0].name, "www.example.com");
}

// Each case: the script of the peer's answers, the result, and the queries seen.
struct ScriptCase {
  const char* what;
  std::vector<std::string> script;
  tovel_result result;
  std::vector<std::string> path;
};

TEST(Resolver, ScriptedReplies) {
  TOVEL_SKIP_IN_SHARED_NETWORK();
  const std::string a = "127.0.53.41", b = "127.0.53.42", c = "127.0.53.43";
  // The paths tell the outcomes apart: a name error ends the lookup at the first server, but with
  // a wrong id it counts as no answer and the second is asked. A truncated reply also moves on to
  // the second server, over TCP. The third server is listed to show that no case reaches it.
  const ScriptCase cases[] = {
      {"wrong id then the right one", {"wrong_id", "answer"}, tovel_success, {a + " udp", b + " udp"}},
      {"two wrong ids", {"wrong_id", "wrong_id"}, tovel_failure, {a + " udp", b + " udp"}},
      {"another port first, then port 53", {"other_port"}, tovel_success, {a + " udp"}},
      {"name error ends after one try", {"nxdomain"}, tovel_failure, {a + " udp"}},
      {"name error with a wrong id: next try", {"nxdomain_wrong_id", "answer"}, tovel_success, {a + " udp", b + " udp"}},
      {"server failure: next try", {"servfail", "answer"}, tovel_success, {a + " udp", b + " udp"}},
      {"another question: dropped", {"other_question", "other_question"}, tovel_failure, {a + " udp", b + " udp"}},
      {"broken reply then an answer", {"broken", "answer"}, tovel_success, {a + " udp", b + " udp"}},
      {"truncated: TCP to the next server", {"tc", "answer"}, tovel_success, {a + " udp", b + " tcp"}},
      {"truncated, TCP silent", {"tc", "silent"}, tovel_failure, {a + " udp", b + " tcp"}},
      {"TCP length 300, 299 sent", {"tc", "tcp_short"}, tovel_failure, {a + " udp", b + " tcp"}},
  };
  for (const ScriptCase& sc : cases) {
    SCOPED_TRACE(sc.what);
    // Built anew for each case, which sets the round robin back to the first address. The previous
    // peer is gone by then, so the same ports can be bound again.
    Peer peer({a, b, c}, sc.script);
    tovel_Resolver r;
    EXPECT_EQ(lookup(r, "www.example.com"), sc.result);
    EXPECT_EQ(path_of(peer), sc.path);
    if (sc.result == tovel_success) {
      ASSERT_EQ(r.reply().a_records.size(), 1u);
      EXPECT_EQ(r.reply().a_records[0].ip, ip("192.0.2.1"));
    }
  }
}

// Two 30-second waits, run out on the moving clock.
TEST(Resolver, SilenceMakesTwoTriesToSuccessiveServers) {
  TOVEL_SKIP_IN_SHARED_NETWORK();
  Peer peer({"127.0.53.49", "127.0.53.50"}, {"silent", "silent"});
  tovel_Resolver r;
  // Starts as success, so the failure expected below has to come from the lookup.
  tovel_result result = tovel_success;
  const auto waited = run_while_clock_moves([&] { result = lookup(r, "www.example.com"); });
  EXPECT_EQ(result, tovel_failure);
  EXPECT_GE(waited, std::chrono::seconds(60)) << "each silent try waits out its 30 seconds";
  // Used for the failure message alone; it adds the ports and ids that path_of leaves out.
  std::string seen;
  for (const Query& q : peer.queries())
    seen += q.address + " " + std::to_string(q.port) + " " + std::to_string(q.id) + " " + q.name + "\n";
  EXPECT_EQ(path_of(peer), (std::vector<std::string>{"127.0.53.49 udp", "127.0.53.50 udp"})) << seen;
}

TEST(Resolver, TcpLengthOver10000IsRefusedWithTheConsoleLine) {
  TOVEL_SKIP_IN_SHARED_NETWORK();
  // With one server in the list, the next server for the TCP try is the same one. 10001 is the
  // smallest length over the limit.
  Peer peer({"127.0.53.44"}, {"tc", "tcp_10001"});
  tovel_Resolver r;
  // The capture ends before the first check, so that a failure message of GoogleTest does not end
  // up in the compared text.
  testing::internal::CaptureStdout();
  const tovel_result result = lookup(r, "big.example.com");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, tovel_failure);
  EXPECT_EQ(console,
            "DNS server responded with a large 10001 byte packet for domain: 'big.example.com' -- this is likely "
            "invalid, and may signal a defective DNS server.\n");
}

TEST(Resolver, RecordsOutsideTheQuestionAreDropped) {
  TOVEL_SKIP_IN_SHARED_NETWORK();
  Peer peer({"127.0.53.45"}, {"other_zone"});
  tovel_Resolver r;
  // The capital letter shows that the filter keeps owners in the spelling of the question, both
  // the name itself and a name below it.
  ASSERT_EQ(lookup(r, "Example.com"), tovel_success);
  std::set<std::string> owners;
  for (const tovel_A_record& rec : r.reply().a_records) owners.insert(rec.domain);
  // The peer spells the owners as the query did; evil.example.net is gone.
  EXPECT_EQ(owners, (std::set<std::string>{"Example.com", "www.Example.com"}));
}

TEST(Resolver, DomainWithoutDotFailsBeforeSending) {
  TOVEL_SKIP_IN_SHARED_NETWORK();
  Peer peer({"127.0.53.46"}, {});
  tovel_Resolver r;
  EXPECT_EQ(lookup(r, "localhost"), tovel_failure);
  // The failure alone could also come from a missing answer; the empty log shows that nothing was
  // sent.
  EXPECT_TRUE(peer.queries().empty());
}

TEST(Resolver, IdsAndSourcePortsAreDrawnAfresh) {
  TOVEL_SKIP_IN_SHARED_NETWORK();
  Peer peer({"127.0.53.47"}, {});
  // A new resolver for each lookup, so the ids and ports are compared across objects and not
  // within one.
  for (int i = 0; i < 50; ++i) {
    tovel_Resolver r;
    ASSERT_EQ(lookup(r, "host" + std::to_string(i) + ".example.com"), tovel_success);
  }
  std::set<unsigned> ports, ids;
  for (const Query& q : peer.queries()) {
    ports.insert(q.port);
    ids.insert(q.id);
  }
  // Fifty random draws may repeat now and then, so 40 different values are enough; a fixed or
  // seldom changed value would stay far below that.
  EXPECT_GE(ports.size(), 40u);
  EXPECT_GE(ids.size(), 40u);
}

TEST(Resolver, ShutdownDuringTheUdpWaitEndsTheLookup) {
  TOVEL_SKIP_IN_SHARED_NETWORK();
  Peer peer({"127.0.53.48"}, {"silent", "silent"});
  // The shutdown flag holds for the whole process, so it is raised in a child and the tests that
  // follow in the parent do not see it.
  const pid_t child = ::fork();
  // The child has to leave through _exit: returning from the test would run the destructor of its
  // copy of peer, which kills the peer, and would go on with the parent's remaining tests.
  if (child == 0) {
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      tovel_Thread::ExitProgramNow = tovel_yes;
    });
    tovel_Resolver r;
    const tovel_result result = lookup(r, "slow.example.com");
    stopper.join();
    ::_exit(result == tovel_failure && r.udp_tries() == 1 ? 0 : 1);
  }
  // The child's two tries would take a minute; it must be done well before.
  int status = -1;
  // Polls for about five seconds, 100 times 50 ms, against the minute that two silent tries take.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // If the loop ran out, status is still -1, which WIFEXITED does not take for a normal exit
  // because its low seven bits are not zero.
  if (!WIFEXITED(status)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    // FAIL returns from the test, so the child is killed and reaped before it.
    FAIL() << "lookup did not end after shutdown";
  }
  // Zero stands for two things at once: the lookup failed, and it did so within its first try.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Resolver, Stats) { EXPECT_EQ(tovel_Resolver::getStats(), "---\nDNS Resolver stats:\n---\n"); }

}  // namespace
