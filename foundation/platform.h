// The server's contract with Unix: resources and signals at start-up, daemon
// mode, the PID file, external programs and small platform hooks. Signals
// meant for the process (SIGINT, SIGTERM, SIGHUP) are blocked on every thread
// and taken by one dedicated thread with sigwait, so none is lost whatever the
// main thread is doing; SIGPIPE is ignored; SIGFPE is reported and ends the
// process with status 1, since the faulting code cannot be resumed safely.
// Only the processes that run the server (start, -bd) write the PID file, and
// a process removes it only when it wrote it itself.
#pragma once

#include <atomic>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "foundation/result.h"

// The PID file is neither written nor removed (option nopid).
extern std::atomic<bool> no_pid_file;

// Start-up and shutdown hooks, in the order the process calls them.
bool PlatformSpecificInitialize();
// Root warning, descriptor limit, signal thread; false when the process has
// fewer than 50 descriptors.
bool PlatformSpecificStartup();
bool PlatformSpecificTovelServerShutdown();
bool PlatformSpecificShutdown();
// Stops the signal thread.
bool PlatformSpecificDeInitialize();

// The Unix-only command words ("maxfiles", "-bd"); word 0 is the program path,
// word 1 the command. True when the word was one of them; result is then the
// command's outcome: for -bd, failure when no daemon could be made, and in
// the daemon itself the result of its server run.
bool PlatformSpecificCommandProcess(const std::deque<std::string>& words, tovel_result& result);
std::string PlatformSpecificCommandLine();
bool PlatformSpecificLogProgramStart();
bool PlatformSpecificTovelServerStartup();
void StartPlatformSpecificThreads();
bool PlatformSpecificInitiateShutdown();
std::string PlatformSpecificCtrlCToExit();

// The daemon start of -bd up to the server run: fork; the child leaves the
// session, waits 1 second, writes the PID file and switches daemon mode on.
enum class daemon_side { parent, child, failed };
daemon_side PlatformBecomeDaemon();
// The fork of the daemon start; tests put a failing one in its place.
extern pid_t (*platform_fork)();

// Points standard input, output and error at /dev/null (inheritable, as
// standard streams are), once a daemon's start-up output is done; false
// when /dev/null could not be opened.
bool PlatformDetachStandardStreams();

// The PID file lives in $TOVEL_PID_DIR when that is set, else in /var/run/.
std::string GetPidFileName();
bool WritePIDToStandardFileForOS();
bool RemovePidFile();

// Runs the command text through /bin/sh -c, the arguments appended each quoted
// for the shell, one command of the process at a time; status receives the
// wait status. False only when the shell could not be run. The environment
// map is accepted and not used.
bool SpawnProgram(const std::string& command, const std::deque<std::string>& arguments,
                  const std::map<std::string, std::string>& environment, int& status);
// A bound on one run: after `run` the command's process group gets SIGTERM;
// whatever of it is left when the shell has ended, or after `grace` more,
// gets SIGKILL.
struct spawn_bound {
  std::chrono::milliseconds run;
  std::chrono::milliseconds grace;
};
// SpawnProgram with a bound: the shell leads a process group of its own, so
// that everything it started can be stopped with it. A run stopped at the
// bound sets stopped and gives false; status is then the stopped shell's
// wait status.
bool SpawnProgram(const std::string& command, const std::deque<std::string>& arguments,
                  const std::map<std::string, std::string>& environment, int& status,
                  const spawn_bound& bound, bool& stopped);
// The shell text SpawnProgram runs: the command, then each argument quoted.
std::string BuildSpawnCommandLine(const std::string& command, const std::deque<std::string>& arguments);
// One word for the shell: single quotes, with every ' written as '\''.
std::string QuoteForShell(const std::string& word);

// Raises the soft open-file limit towards wanted; obtained receives the limit
// reached. Never lowers the limit the process already has.
bool raise_descriptors(uint32_t wanted, uint32_t& obtained);
uint32_t MaxConnectionsOSAllows();
void DisplayMessageAboutIncreasingDescriptors();
std::string GetPlatformStats();

// What the signal thread does with each signal it takes.
void tovel_signal_handler(int signal_number);
// SIGTERM, SIGINT and SIGHUP: blocked on every other thread.
sigset_t signals_taken_by_the_signal_thread();

bool is_user_root();
// Removes every trailing "/" from path (the caller's string changes), then
// tells whether the path itself is a symbolic link; false when it cannot be
// examined.
bool is_symbolic_link(std::string& path);
int32_t getPID();
std::string BuildPlatformSpecificDLLName(const std::string& name);
uint32_t GetPlatformTicks();
void LockThreadToProcessor(const std::string& thread_description);
bool SetOSConcurrency(int32_t count);
