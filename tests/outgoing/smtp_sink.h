// A mail exchanger for the delivery tests: tests/outgoing/blocking_sink.py on
// port 25 of one loopback address ("aio-*" behaviours are an aiosmtpd server,
// the others a scripted peer that logs every line raw, so dot-stuffing
// shows), started at construction and killed with the object.
#pragma once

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

extern char** environ;

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Sink {
 public:
  Sink(const std::string& directory, const std::string& address, const std::string& behaviour)
      : log_(directory + "/" + address + ".log"), aiosmtpd_(behaviour.rfind("aio-", 0) == 0) {
    const std::string script = std::string(TOVEL_SOURCE_DIR) + "/tests/outgoing/blocking_sink.py";
    std::vector<std::string> words = {"/usr/bin/python3", script, log_, address, behaviour};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int round = 0; round < 300 && pid_ > 0; ++round) {
      if (read_text(log_).find("ready") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the sink on " << address << " did not start";
  }
  ~Sink() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Whether the log shows piece within about ten seconds.
  bool saw(const std::string& piece) const {
    for (int round = 0; round < 1000; ++round) {
      if (read_text(log_).find(piece) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The log once a scripted sink has finished its last connection (bounded).
  std::string log() const {
    std::string text = read_text(log_);
    if (aiosmtpd_) return text;
    auto finished = [&] { return text.find("HELO") == std::string::npos || text.ends_with("end\n"); };
    for (int round = 0; round < 100 && !finished(); ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      text = read_text(log_);
    }
    return text;
  }

 private:
  std::string log_;
  bool aiosmtpd_;
  pid_t pid_ = -1;
};

// True when every "|"-separated piece of wanted occurs in text.
inline bool holds_all(const std::string& text, const std::string& wanted) {
  std::stringstream pieces(wanted);
  for (std::string piece; std::getline(pieces, piece, '|');)
    if (text.find(piece) == std::string::npos) return false;
  return true;
}

}  // namespace
