// A stand-in server for the platform tests: it runs the platform start-up and
// shutdown around a main thread that waits for the exit flag, so that a test
// can send it signals, limit its descriptors or turn it into a daemon.
//
//   platform_driver serve [release_file]  wait for the exit flag; then, when a
//                                         release file is named, linger until
//                                         it exists (a slow shutdown)
//   platform_driver busy                  the main thread sleeps without
//                                         polling, then reports the flag
//   platform_driver worker                serve, with a counted worker thread
//                                         that shows its thread id and runs
//                                         until the exit flag
//   platform_driver daemon                become a daemon, then serve
//   platform_driver startup               start-up only; reports the limit
//   platform_driver spawn COMMAND         SpawnProgram after the start-up
//
// Every wait is bounded; a driver left waiting ends with status 3.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "foundation/display.h"
#include "foundation/platform.h"
#include "foundation/threads.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kLongestWait = 60s;
constexpr int kTimedOut = 3;

bool wait_until(bool (*done)(const char*), const char* argument) {
  auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  while (!done(argument)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool exit_requested(const char*) { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

bool file_exists(const char* path) {
  struct stat status{};
  return ::stat(path, &status) == 0;
}

int shut_down(int status) {
  PlatformSpecificShutdown();
  PlatformSpecificDeInitialize();
  DisplayMessage("stopped");
  return status;
}

int serve(const char* release_file) {
  DisplayMessage("ready");
  if (!wait_until(exit_requested, nullptr)) return shut_down(kTimedOut);
  if (release_file && !wait_until(file_exists, release_file)) return shut_down(kTimedOut);
  return shut_down(0);
}

int busy() {
  DisplayMessage("ready");
  std::this_thread::sleep_for(3s);
  DisplayMessage(std::string("exit flag=") + (exit_requested(nullptr) ? "yes" : "no"));
  return shut_down(0);
}

void* run_until_exit(void*) {
  DisplayMessage("worker thread " + std::to_string(::syscall(SYS_gettid)));
  wait_until(exit_requested, nullptr);
  return nullptr;
}

int serve_with_worker() {
  tovel_Thread worker(run_until_exit, nullptr, "Platform test worker");
  if (worker.started() != tovel_success) return shut_down(kTimedOut);
  DisplayMessage("ready");
  if (!wait_until(exit_requested, nullptr)) return shut_down(kTimedOut);
  tovel_Thread::WaitForAllThreadsToExit();
  return shut_down(0);
}

int daemon_then_serve() {
  switch (PlatformBecomeDaemon()) {
    case daemon_side::parent:
      DisplayMessage("parent");
      return shut_down(0);
    case daemon_side::failed:
      return shut_down(kTimedOut);
    case daemon_side::child:
      break;
  }
  return serve(nullptr);
}

int spawn(const char* command) {
  int status = -1;
  bool ran = SpawnProgram(command, {}, {}, status);
  DisplayMessage(std::string("ran=") + (ran ? "yes" : "no") + " status=" + std::to_string(status));
  return shut_down(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  PlatformSpecificInitialize();
  bool started = PlatformSpecificStartup();
  if (mode == "startup") {
    DisplayMessage(std::string("startup=") + (started ? "yes" : "no") +
                   " limit=" + std::to_string(MaxConnectionsOSAllows()));
    return shut_down(0);
  }
  if (!started) return shut_down(2);
  if (mode == "daemon") return daemon_then_serve();
  if (mode == "spawn" && argc > 2) return spawn(argv[2]);
  PlatformSpecificLogProgramStart();
  if (mode == "serve") return serve(argc > 2 ? argv[2] : nullptr);
  if (mode == "busy") return busy();
  if (mode == "worker") return serve_with_worker();
  return shut_down(2);
}
