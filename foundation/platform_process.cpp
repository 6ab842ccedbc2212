// Processes: the daemon start of -bd, the Unix-only command words and the
// external programs run through the shell.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string_view>
#include <thread>

#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/platform.h"
#include "foundation/semaphores.h"
#include "foundation/program_identity.h"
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
      return specific::Application_Start() ? tovel_success : tovel_failure;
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

// The child starts with no signal blocked and the default actions, whatever
// the server does with its own signals.
int run_shell_and_wait(const std::string& command_line) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGFPE}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const char* argv[] = {"sh", "-c", command_line.c_str(), nullptr};
  pid_t child = 0;
  int spawned = ::posix_spawn(&child, "/bin/sh", nullptr, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return -1;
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

bool SpawnProgram(const std::string& command, const std::deque<std::string>& arguments,
                  const std::map<std::string, std::string>&, int& status) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SpawnProgramLock));
  std::string command_line = BuildSpawnCommandLine(command, arguments);
  TOVEL_TRACE("Running command: " + command_line);
  status = run_shell_and_wait(command_line);
  return status >= 0;
}
