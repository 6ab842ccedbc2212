// A test fixture running tests/net/http_peer.py, a web server on 127.0.0.64
// with fixed responses that logs every request; port_ is its port (a free one
// unless the test's fixture asks for a fixed one).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/http_get.h"
#include "tests/support/temp_dir.h"

extern char** environ;

// A log that does not exist yet reads as an empty string, which lets SetUp poll before the server
// has written anything.
inline std::string read_http_peer_log(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HttpPeerTest : public testing::Test {
 protected:
  void SetUp() override {
    log_ = dir_.path().string() + "/log";
    std::vector<std::string> words = {"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/net/http_peer.py",
                                      log_, std::to_string(wanted_port())};
    // The pointers lead into the strings of words, which must stay unchanged until the spawn; the
    // null pointer ends the list.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // 300 rounds of 50 ms give the server about 15 seconds to start.
    for (int round = 0; round < 300; ++round) {
      const std::string text = read_http_peer_log(log_);
      // The newline shows that the number is complete; a half-written "port 80" could be the start
      // of "port 8080".
      if (text.rfind("port ", 0) == 0 && text.find('\n') != std::string::npos) {
        port_ = std::stoul(text.substr(5));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the web server did not start";
  }
  virtual unsigned long wanted_port() const { return 0; }
  void TearDown() override {
    tovel_HttpGet::ReadWait = 300;
    // With pid_ at -1, kill would signal every process it may reach. The waitpid reaps the server
    // before dir_ is removed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string requests() const { return read_http_peer_log(log_); }

  TempDir dir_;
  std::string log_;
  pid_t pid_ = -1;
  unsigned long port_ = 0;
};
