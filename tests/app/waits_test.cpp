// Waits of the administrative commands end at the first shutdown signal: the
// "Press Enter" prompt at a terminal where the operator never types, also
// when the configuration script is a FIFO nobody writes or a link to an
// endless device. Without a terminal (standard input an open pipe nobody
// writes) the prompt waits for nothing. The built tovel runs as a child
// process, through a link in a directory of its own, which is then its
// program directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

const std::string kTovel = std::string(TOVEL_BINARY_DIR) + "/tovel";

enum class input { terminal, pipe };

// tovel with standard input a terminal or a pipe that stays open and unwritten.
class WaitingTovel {
 public:
  WaitingTovel(const TempDir& dir, const std::vector<std::string>& words, input kind = input::terminal) {
    const std::string program = dir.slashed() + "tovel";
    std::filesystem::create_symlink(kTovel, program);
    int in[2], out[2];
    if (kind == input::terminal ? !OpenTerminal(in[1], in[0]) : ::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      ::setenv("TOVEL_PID_DIR", dir.slashed().c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~WaitingTovel() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }

  // Reads the output until it holds the text; false after the bound.
  bool wait_for_output(const std::string& text, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (text_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !read_some(100)) return false;
    }
    return true;
  }
  void signal(int number) { ::kill(pid_, number); }
  // The exit status once the process has ended within the bound; -1 if not.
  int wait_for_exit(std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      read_some(20);
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        while (read_some(0)) {
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
    }
    return -1;
  }
  const std::string& output() const { return text_; }

 private:
  // False at the end of the output or after the timeout without output.
  bool read_some(int timeout_ms) {
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) <= 0) return timeout_ms > 0;
    char buffer[4096];
    ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got <= 0) return false;
    text_.append(buffer, size_t(got));
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
  std::string text_;
};

enum class script { none, fifo, dev_zero };

struct wait_case {
  const char* label;
  script config;
  const char* refusal;  // what the console says about the script, if anything
};

class PromptEndsAtTheFirstSignal : public testing::TestWithParam<wait_case> {};

TEST_P(PromptEndsAtTheFirstSignal, OneSigtermEndsThePromptAndTheCommandFails) {
  const wait_case& c = GetParam();
  TempDir dir;
  const std::string config = dir.slashed() + "tovelcfg.txt";
  if (c.config == script::fifo) ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
  if (c.config == script::dev_zero) std::filesystem::create_symlink("/dev/zero", config);
  WaitingTovel tovel(dir, {"start", "now"});
  // Start-up may be slow on a loaded machine; the bound is only a backstop.
  ASSERT_TRUE(tovel.wait_for_output("Press Enter to continue ...", 60s)) << tovel.output();
  tovel.signal(SIGTERM);
  EXPECT_EQ(tovel.wait_for_exit(30s), 1) << tovel.output();
  EXPECT_NE(tovel.output().find("Shutting down as requested by Ctrl-C command.\n"), std::string::npos)
      << tovel.output();
  if (*c.refusal) {
    EXPECT_NE(tovel.output().find("Not reading " + config + c.refusal), std::string::npos)
        << tovel.output();
  }
}

// The start refused for an unknown option: the prompt is shown and the
// command ends at once, no signal needed.
TEST(PromptWithoutATerminal, ShowsThePromptAndWaitsForNothing) {
  TempDir dir;
  WaitingTovel tovel(dir, {"start", "now"}, input::pipe);
  EXPECT_EQ(tovel.wait_for_exit(60s), 1) << tovel.output();
  EXPECT_NE(tovel.output().find("Unknown start option: now\n\nPress Enter to continue ...\n"), std::string::npos)
      << tovel.output();
  EXPECT_EQ(tovel.output().find("Shutting down as requested"), std::string::npos) << tovel.output();
}

INSTANTIATE_TEST_SUITE_P(Scripts, PromptEndsAtTheFirstSignal,
                         testing::Values(wait_case{"NoScript", script::none, ""},
                                         wait_case{"Fifo", script::fifo, ": it is not a regular file.\n"},
                                         wait_case{"DevZero", script::dev_zero,
                                                   ": it is not a regular file.\n"}),
                         [](const testing::TestParamInfo<wait_case>& info) { return info.param.label; });

// A script that cannot be read is taken as no script: the command runs.
TEST(UnreadableScript, TheCommandRunsAsWithoutAScript) {
  TempDir dir;
  const std::string config = dir.slashed() + "tovelcfg.txt";
  std::filesystem::create_symlink("/dev/zero", config);
  WaitingTovel tovel(dir, {"version"});
  EXPECT_EQ(tovel.wait_for_exit(60s), 0) << tovel.output();
  EXPECT_NE(tovel.output().find("Not reading " + config + ": it is not a regular file.\n"),
            std::string::npos)
      << tovel.output();
  EXPECT_NE(tovel.output().find("Tovel Pendrake LINUX version 4.1.2 - "), std::string::npos)
      << tovel.output();
}

}  // namespace
