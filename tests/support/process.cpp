/*
 * Starts child programs with fork and exec and collects what they write through two pipes, polled
 * together under one deadline. The file runner and the terminal runner differ in what they hand
 * the shared capture routine as standard input: an opened file, or the far end of a
 * pseudo-terminal that already holds the typed text. The rerun under faketime only builds a
 * command line and goes through the file runner.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

// Called once poll has reported the descriptor, so the read does not block. It takes one piece of
// at most 4096 bytes; end of file and a read error both clear the flag, which ends the polling of
// that pipe.
void drain(int fd, std::string& into, bool& open) {
  char buffer[4096];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0)
    into.append(buffer, static_cast<size_t>(got));
  else
    open = false;
}

// The child gets input as its standard input (none when it is negative).
ProcessResult run_capturing(const std::vector<std::string>& argv, int input, int time_limit_seconds,
                            const std::string& working_directory) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return result;
  pid_t pid = ::fork();
  if (pid == 0) {
    // The copy at descriptor 0 does not inherit close-on-exec, so it survives the exec while the
    // callers' own descriptor closes.
    if (input >= 0) ::dup2(input, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // _exit rather than exit: the exit handlers and unflushed streams copied from the test process
    // must not run a second time in the child.
    if (!working_directory.empty() && ::chdir(working_directory.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  bool out_open = true, err_open = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_seconds);
  bool killed = false;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // Waits at most 100 ms, so that the deadline is checked even while the child is silent.
    // Polling both pipes keeps a child from blocking on a full one while the other is read.
    int ready = ::poll(fds, 2, 100);
    if (ready > 0) {
      if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) drain(out_pipe[0], result.out, out_open);
      if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) drain(err_pipe[0], result.err, err_open);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The status stays -1 after a time-out, and also when a signal ended the child.
  if (!killed && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdin_path,
                         int time_limit_seconds, const std::string& working_directory) {
  const int input = ::open(stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
  ProcessResult result = run_capturing(argv, input, time_limit_seconds, working_directory);
  if (input >= 0) ::close(input);
  return result;
}

bool OpenTerminal(int& near_end, int& far_end) {
  near_end = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (near_end < 0) return false;
  // The far end can be opened only after grantpt and unlockpt have succeeded.
  const char* name = ::grantpt(near_end) == 0 && ::unlockpt(near_end) == 0 ? ::ptsname(near_end) : nullptr;
  far_end = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (far_end >= 0) return true;
  ::close(near_end);
  near_end = -1;
  return false;
}

ProcessResult RunAtTerminal(const std::vector<std::string>& argv, const std::string& typed,
                            int time_limit_seconds) {
  int near_end = -1, far_end = -1;
  if (!OpenTerminal(near_end, far_end)) return ProcessResult{};
  // Held by the line discipline until the program reads it.
  [[maybe_unused]] const ssize_t written = ::write(near_end, typed.data(), typed.size());
  // Both ends stay open until the child is done: closing the near end earlier would hang up its
  // terminal.
  ProcessResult result = run_capturing(argv, far_end, time_limit_seconds, "");
  ::close(far_end);
  ::close(near_end);
  return result;
}

ProcessResult RunSelfUnderFaketime(const std::string& moment, const std::vector<std::string>& environment,
                                   const std::string& filter) {
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  // The process number is written out because /proc/self would mean whichever program opens the
  // path, here one started by env, not this test. Being later on env's line, these ASAN_OPTIONS
  // win over any in the caller's words.
  argv.insert(argv.end(), {kFaketimeAsanOptions, "faketime", "-f", "@" + moment,
                           "/proc/" + std::to_string(::getpid()) + "/exe", "--gtest_filter=" + filter});
  return RunProcess(argv, "/dev/null", 120);
}
