#include "foundation/platform.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/allocator.h"
#include "foundation/debug.h"
#include "foundation/display.h"

std::atomic<bool> no_pid_file{false};

// Signal thread start and stop (platform_signals.cpp).
void start_signal_thread();
void stop_signal_thread();

namespace {

// The nice value of the whole server: below normal, so that a busy server
// leaves the machine usable.
constexpr int kServerNiceValue = 10;
constexpr uint32_t kWantedDescriptors = 256;
constexpr uint32_t kFewestDescriptors = 50;
constexpr int32_t kDescriptorRetryStep = 10;

// The process that wrote the PID file; 0 when no process did. A forked child
// inherits the value, so the comparison with the own id tells them apart.
std::atomic<pid_t> pid_file_writer{0};

uint32_t as_uint32(rlim_t value) { return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value); }

bool set_soft_descriptor_limit(rlim_t soft, rlim_t hard) {
  rlimit wanted{soft, hard};
  return ::setrlimit(RLIMIT_NOFILE, &wanted) == 0;
}

void warn_unless_root() {
  if (is_user_root()) return;
  DisplayMessage(
      "This program should be run as root.\nError messages after this point are likely due to your not "
      "running as root.\n==========\n\n");
}

bool refuse_too_few_descriptors() {
  uint32_t limit = MaxConnectionsOSAllows();
  if (limit >= kFewestDescriptors) return true;
  DisplayWordWrappedMessage(
      "Sorry, this application is unable to start because you only have " + std::to_string(limit) +
          " file descriptors allocated. \n\nThe Server requires at least 50 file descriptors.\n\nYou can "
          "confirm this limitation by using the \"limit\" command.\n\nOn Solaris systems, you can expand "
          "this limit by adding the following 2 lines to /etc/system:\n\n\tset rlim_fd_max=0x400\n\tset "
          "rlim_fd_cur=0x300\n\nYou will need to reboot your system for this change to take effect.\n\nOn "
          "other unix systems, the command 'ulimit -n 300' will often work, and you can check whether it "
          "did by running 'ulimit -a' before running this program.",
      80);
  PressEnterToContinue();
  return false;
}

std::string pid_directory() {
  const char* configured = std::getenv("TOVEL_PID_DIR");
  std::string directory = configured && *configured ? configured : "/var/run/";
  if (directory.back() != '/') directory += '/';
  return directory;
}

}  // namespace

bool PlatformSpecificInitialize() {
  // Threads inherit the nice value, so it is set before any exists; the
  // arenas are limited before any thread allocates.
  if (::setpriority(PRIO_PROCESS, 0, kServerNiceValue) != 0) TOVEL_TRACE("setpriority failed");
  LimitAllocatorArenas();
  return true;
}

bool PlatformSpecificStartup() {
  warn_unless_root();
  uint32_t obtained = 0;
  if (!raise_descriptors(kWantedDescriptors, obtained))
    DisplayMessage(
        "The file descriptor limit is too low: you should raise it before running this program\nor it may "
        "not work correctly under heavy loads.");
  start_signal_thread();
  return refuse_too_few_descriptors();
}

bool PlatformSpecificTovelServerShutdown() { return true; }

bool PlatformSpecificShutdown() {
  RemovePidFile();
  return true;
}

bool PlatformSpecificDeInitialize() {
  stop_signal_thread();
  return true;
}

std::string PlatformSpecificCommandLine() {
  return "\nUnix daemon option:\n\n"
         "  nopid           Run, but do not write PID out to file\n"
         "  -bd             Run as a background daemon";
}

bool PlatformSpecificLogProgramStart() {
  // The signal thread, not the main thread, takes the signals; there is no
  // main thread id to record.
  return WritePIDToStandardFileForOS();
}

bool PlatformSpecificTovelServerStartup() { return true; }

void StartPlatformSpecificThreads() {}

bool PlatformSpecificInitiateShutdown() { return true; }

std::string PlatformSpecificCtrlCToExit() {
  return "Hint: press \"Ctrl-C\" if you want to shut down this program.";
}

std::string GetPidFileName() { return pid_directory() + "tovel" + ".pid"; }

bool WritePIDToStandardFileForOS() {
  if (no_pid_file.load()) return true;
  pid_t own = ::getpid();
  if (WriteStringToFile(false, GetPidFileName(), std::to_string(own)) == tovel_success)
    pid_file_writer.store(own);
  return true;
}

bool RemovePidFile() {
  if (no_pid_file.load()) return true;
  // Administrative commands and the parent of a daemon start never wrote the
  // file; removing it would orphan the running server's.
  if (pid_file_writer.load() != ::getpid()) return true;
  std::string path = GetPidFileName();
  TOVEL_TRACE("Removing PID file: " + path);
  std::remove(path.c_str());
  pid_file_writer.store(0);
  return true;
}

bool raise_descriptors(uint32_t wanted, uint32_t& obtained) {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return false;
  TOVEL_TRACE("soft descriptor limit " + std::to_string(now.rlim_cur));
  TOVEL_TRACE("hard descriptor limit " + std::to_string(now.rlim_max));
  if (now.rlim_cur > wanted) {
    obtained = as_uint32(now.rlim_cur);
    return true;
  }
  if (set_soft_descriptor_limit(wanted, now.rlim_max)) {
    obtained = wanted;
    return true;
  }
  // Retry the wanted limit, then ever 10 lower; a value that is not above
  // the present limit would lower it, so the series ends there.
  for (int32_t value = static_cast<int32_t>(wanted); value > 0 && static_cast<rlim_t>(value) > now.rlim_cur;
       value -= kDescriptorRetryStep) {
    if (set_soft_descriptor_limit(static_cast<rlim_t>(value), now.rlim_max)) {
      obtained = static_cast<uint32_t>(value);
      return false;
    }
  }
  return false;
}

uint32_t MaxConnectionsOSAllows() {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return 0;
  return as_uint32(now.rlim_cur);
}

void DisplayMessageAboutIncreasingDescriptors() {
  DisplayMessage(
      "Warning: you are out of file descriptors.\n\nPerformance may be very poor until you increase them. "
      "Try lowering the number of mail sends.\n");
  DisplayMessage(
      "Alternatively, you can increase the number of file descriptors\nfor the Tovel process by using "
      "\"ulimit -n XXXX\".\nTo increase the number of file descriptors for the whole OS,\ntry \"echo 8192 > "
      "/proc/sys/fs/file-max\".");
}

std::string GetPlatformStats() {
  return "Available file descriptors: " + std::to_string(MaxConnectionsOSAllows()) + "\n";
}

bool is_user_root() { return ::getuid() == 0; }

bool is_symbolic_link(std::string& path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) return false;
  return S_ISLNK(status.st_mode);
}

int32_t getPID() { return static_cast<int32_t>(::getpid()); }

std::string BuildPlatformSpecificDLLName(const std::string& name) { return "lib" + name + ".a"; }

uint32_t GetPlatformTicks() { return 0; }

void LockThreadToProcessor(const std::string&) {}

bool SetOSConcurrency(int32_t) { return true; }
