// Processes: the daemon start of -bd, the Unix-only command words and the
// external programs run through the shell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>
#include <thread>

#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/platform.h"
#include "foundation/program_identity.h"
#include "foundation/semaphores.h"
#include "foundation/upcalls.h"
#include "foundation/vocab.h"

extern char** environ;

bool pause_signal_thread();
void resume_signal_thread(bool was_running);

namespace {

// The parent's shutdown removes nothing of the child's: the child writes
// its PID file only after this pause.
constexpr auto kDaemonChildPause = std::chrono::seconds(1);

tovel_result display_max_files(const std::deque<std::string>&) {
  DisplayMessage(std::to_string(MaxConnectionsOSAllows()));
  return tovel_success;
}

// The parent has done its part once the daemon exists; the daemon's own
// result is that of its server run, which becomes its exit status.
tovel_result run_as_daemon(const std::deque<std::string>&) {
  switch (PlatformBecomeDaemon()) {
    case daemon_side::parent:
      return tovel_success;
    case daemon_side::failed:
      std::cerr << "Unable to start the daemon: " << std::strerror(errno) << std::endl;
      return tovel_failure;
    case daemon_side::child:
      return TOVEL_UPCALL(FoundationUpcalls, ApplicationStart)() ? tovel_success : tovel_failure;
  }
  return tovel_failure;
}

struct platform_command {
  std::string_view word;
  tovel_result (*run)(const std::deque<std::string>& words);
};

const platform_command kPlatformCommands[] = {
    {str.cline.maxfiles, display_max_files},
    {"-bd", run_as_daemon},
};

// Waits up to limit for the child to end, without reaping it: while it is
// unreaped its process id, and so its process group id, cannot be reused.
// Through a pidfd when one can be had; a process out of descriptors falls
// back to looking every 25 ms.
bool child_ended_within(pid_t child, int pidfd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
      return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pidfd >= 0) {
      pollfd ready{pidfd, POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(25)));
    }
  }
}

// TERM to the group at the bound, KILL to what is left of it once the shell
// has gone or the grace has passed; the KILL goes out before the shell is
// reaped, so it cannot reach a group that took over the id.
bool stop_at_bound(pid_t child, const spawn_bound& bound) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  bool ended = child_ended_within(child, pidfd, bound.run);
  if (!ended) {
    ::kill(-child, SIGTERM);
    child_ended_within(child, pidfd, bound.grace);
    ::kill(-child, SIGKILL);
  }
  if (pidfd >= 0) ::close(pidfd);
  return !ended;
}

// The child starts with no signal blocked and the default actions, whatever
// the server does with its own signals, and with its standard streams as
// the only descriptors: every other one is closed before the shell runs
// (close_range, or one by one from /proc/self/fd where the kernel lacks
// it), so that a program that outlives the server holds none of its
// sockets or files. With a bound it leads a process group of its own.
int run_shell_and_wait(const std::string& command_line, const spawn_bound* bound, bool& stopped) {
  stopped = false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGFPE}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (bound != nullptr) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  const char* argv[] = {"sh", "-c", command_line.c_str(), nullptr};
  pid_t child = 0;
  int spawned = ::posix_spawn(&child, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  if (bound != nullptr) stopped = stop_at_bound(child, *bound);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

pid_t (*platform_fork)() = ::fork;

bool PlatformSpecificCommandProcess(const std::deque<std::string>& words, tovel_result& result) {
  if (words.size() < 2) return false;
  for (const platform_command& command : kPlatformCommands) {
    if (words[1] != command.word) continue;
    result = command.run(words);
    return true;
  }
  return false;
}

daemon_side PlatformBecomeDaemon() {
  std::cout.flush();
  std::cerr.flush();
  bool had_signal_thread = pause_signal_thread();
  pid_t child = platform_fork();
  int fork_error = errno;
  if (child != 0) {
    resume_signal_thread(had_signal_thread);
    errno = fork_error;
    return child < 0 ? daemon_side::failed : daemon_side::parent;
  }
  ::setsid();
  resume_signal_thread(had_signal_thread);
  std::this_thread::sleep_for(kDaemonChildPause);
  PlatformSpecificLogProgramStart();
  specific::setDaemonMode(true);
  return daemon_side::child;
}

bool PlatformDetachStandardStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (stream == null)
      ::fcntl(null, F_SETFD, 0);
    else
      ::dup2(null, stream);
  }
  if (null > STDERR_FILENO) ::close(null);
  return true;
}

std::string QuoteForShell(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += "'";
  return quoted;
}

std::string BuildSpawnCommandLine(const std::string& command, const std::deque<std::string>& arguments) {
  std::string line = command;
  for (const std::string& argument : arguments) line += " " + QuoteForShell(argument);
  return line;
}

namespace {

bool spawn_program(const std::string& command, const std::deque<std::string>& arguments, int& status,
                   const spawn_bound* bound, bool& stopped) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SpawnProgramLock));
  std::string command_line = BuildSpawnCommandLine(command, arguments);
  TOVEL_TRACE("Running command: " + command_line);
  status = run_shell_and_wait(command_line, bound, stopped);
  return status >= 0 && !stopped;
}

}  // namespace

bool SpawnProgram(const std::string& command, const std::deque<std::string>& arguments,
                  const std::map<std::string, std::string>&, int& status) {
  bool stopped = false;
  return spawn_program(command, arguments, status, nullptr, stopped);
}

bool SpawnProgram(const std::string& command, const std::deque<std::string>& arguments,
                  const std::map<std::string, std::string>&, int& status, const spawn_bound& bound,
                  bool& stopped) {
  return spawn_program(command, arguments, status, &bound, stopped);
}
