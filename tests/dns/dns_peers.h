// DNS servers the lookup tests talk to, each on port 53 of its own
// 127.0.53.N address and installed as the resolver's only server: dnsmasq
// serving local records, and zone_peer.py (python3-dnslib) answering crafted
// records from a zone text. Both log every query they get, read back as
// "TYPE name" lines. The process goes with the object.
#pragma once

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dns/dns_cache.h"
#include "dns/resolver.h"
#include "tests/support/temp_dir.h"

extern char** environ;

inline uint32_t dotted_ip(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return ntohl(a.s_addr);
}

class SpawnedDnsPeer {
 public:
  SpawnedDnsPeer(const SpawnedDnsPeer&) = delete;
  SpawnedDnsPeer& operator=(const SpawnedDnsPeer&) = delete;
  virtual ~SpawnedDnsPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  // The queries seen so far, oldest first, as "TYPE name".
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      std::string query;
      if (parse(line, query)) out.push_back(query);
    }
    return out;
  }

 protected:
  SpawnedDnsPeer() : log_((dir_.path() / "log").string()) {}
  void start(std::vector<std::string> args, const std::string& address, const std::string& ready_text) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 200 && pid_ > 0 && !ready_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::ifstream in(log_);
      std::stringstream text;
      text << in.rdbuf();
      ready_ = text.str().find(ready_text) != std::string::npos;
    }
    tovel_Resolver::storeDnsServerTcpipAddress({dotted_ip(address)});
  }
  virtual bool parse(const std::string& line, std::string& query) const = 0;

  TempDir dir_;
  std::string log_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// zone_peer.py over the given zone text.
class ZonePeer : public SpawnedDnsPeer {
 public:
  ZonePeer(const std::string& address, const std::string& zone) {
    const std::string zone_path = (dir_.path() / "zone").string();
    std::ofstream(zone_path) << zone;
    start({"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/dns/zone_peer.py", log_, address, zone_path},
          address, "ready");
  }

 private:
  bool parse(const std::string& line, std::string& query) const override {
    if (line == "ready") return false;
    query = line;
    return true;
  }
};

// dns_peer.py on UDP and TCP port 53 of the address: each query, over either
// transport, takes the next action of the script ("silent", "wrong_id", ...),
// and once the script is used up every query is answered. A query reads back
// as "<udp|tcp> <action> <name>", the root's name empty.
class ScriptedDnsPeer : public SpawnedDnsPeer {
 public:
  ScriptedDnsPeer(const std::string& address, const std::vector<std::string>& script) {
    std::vector<std::string> args = {"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/dns/dns_peer.py",
                                     log_, address};
    args.insert(args.end(), script.begin(), script.end());
    start(args, address, "ready");
  }

 private:
  bool parse(const std::string& line, std::string& query) const override {
    // "<address> <transport> <port> <id> <name> <action>"; the root's name is empty.
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.size() != 5 && fields.size() != 6) return false;
    query = fields[1] + " " + fields.back() + " " + (fields.size() == 6 ? fields[4] : "");
    return true;
  }
};

// dnsmasq with no upstream, answering only its own records of the options
// given (--mx-host, --host-record, --cname, ...) under the domain "example".
// It stays the user that starts it (the empty --user and --group): the root
// of a user namespace made for an ordinary user can switch to no other user,
// not even to root's own groups.
class Dnsmasq : public SpawnedDnsPeer {
 public:
  Dnsmasq(const std::string& address, const std::vector<std::string>& records) {
    std::vector<std::string> args = {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                                     "--no-poll", "-C", "/dev/null", "--user=", "--group=", "--pid-file=",
                                     "--bind-interfaces", "--listen-address=" + address, "--port=53",
                                     "--log-queries", "--log-facility=" + log_, "--local=/example/",
                                     "--local-ttl=600", "--dns-forward-max=1000", "--cache-size=0"};
    args.insert(args.end(), records.begin(), records.end());
    start(args, address, "started");
  }

 private:
  bool parse(const std::string& line, std::string& query) const override {
    const size_t at = line.find("query[");
    if (at == std::string::npos) return false;
    const size_t close = line.find(']', at);
    const size_t from = line.find(" from ", close);
    if (close == std::string::npos || from == std::string::npos) return false;
    query = line.substr(at + 6, close - at - 6) + " " + line.substr(close + 2, from - close - 2);
    return true;
  }
};

// A test with a fresh process-wide DNS cache.
class WithDnsCache : public testing::Test {
 protected:
  void SetUp() override { DnsCache = new tovel_DnsCache; }
  void TearDown() override {
    delete DnsCache;
    DnsCache = nullptr;
  }
};
