// One thread takes every signal meant for the process. The signals are blocked
// on all other threads (each inherits the main thread's mask), so a signal
// sent to the process waits until this thread takes it and is never lost,
// whatever the main thread is busy with. A signal left to its default action
// after repeated Ctrl-C is unblocked on this thread alone, so that the next
// one ends the process as the system would.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/platform.h"
#include "foundation/program_identity.h"
#include "foundation/threads.h"

namespace {

// Shutdown signals still to come before the default action is restored.
// Only the signal thread touches it.
int8_t signal_countdown = 3;

// The signals the thread waits for; a signal left to its default action is
// taken out. Only the signal thread changes it after the start.
sigset_t waited_signals;

pthread_t signal_thread{};
bool signal_thread_running = false;
std::atomic<bool> signal_thread_stop{false};

// How often the thread looks at its stop request between signals.
constexpr long kStopPollNanoseconds = 200L * 1000 * 1000;

void toggle_debug_trace() {
  SetShouldDisplayDebugMessages(!ShouldDisplayDebugMessages());
  DisplayMessage("Debug mode is now: " + Bool2String(ShouldDisplayDebugMessages()));
}

void leave_to_default_action(int signal_number) {
  sigdelset(&waited_signals, signal_number);
  ::signal(signal_number, SIG_DFL);
}

void count_down_shutdown(int signal_number) {
  if (signal_countdown == 3) {
    tovel_Thread::ExitApplicationNow();
    DisplayMessage("Shutting down as requested by Ctrl-C command.");
    signal_countdown = 2;
  } else if (signal_countdown > 0) {
    DisplayMessage("Currently shutting down: press Ctrl-C " + std::to_string(signal_countdown) +
                   " more times to shut down immediately.");
    --signal_countdown;
  } else {
    leave_to_default_action(signal_number);
  }
}

// SIGFPE comes from the faulting instruction itself; returning would run it
// again, so the process reports it and ends. Only async-signal-safe calls.
void report_fpe_and_exit(int) {
  static const char text[] = "Received SIGFPE and recovered\n";
  if (!specific::getDaemonMode()) {
    ssize_t ignored = ::write(STDOUT_FILENO, text, sizeof text - 1);
    if (specific::LogToStdErr()) ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
  }
  ::_exit(1);
}

void install_synchronous_signal_actions() {
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction fpe{};
  fpe.sa_handler = report_fpe_and_exit;
  sigemptyset(&fpe.sa_mask);
  ::sigaction(SIGFPE, &fpe, nullptr);
}

// Unblocks, on this thread, the signals no longer waited for.
void unblock_default_signals() {
  sigset_t to_unblock;
  sigemptyset(&to_unblock);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
    if (!sigismember(&waited_signals, signal_number)) sigaddset(&to_unblock, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &to_unblock, nullptr);
}

void* take_signals(void*) {
  pthread_setname_np(pthread_self(), "tovel signals");
  const timespec poll_interval{0, kStopPollNanoseconds};
  while (!signal_thread_stop.load()) {
    int signal_number = ::sigtimedwait(&waited_signals, nullptr, &poll_interval);
    if (signal_number <= 0) continue;
    tovel_signal_handler(signal_number);
    unblock_default_signals();
  }
  return nullptr;
}

bool launch_signal_thread() {
  signal_thread_stop.store(false);
  signal_thread_running = ::pthread_create(&signal_thread, nullptr, take_signals, nullptr) == 0;
  return signal_thread_running;
}

}  // namespace

sigset_t signals_taken_by_the_signal_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

void start_signal_thread() {
  install_synchronous_signal_actions();
  if (signal_thread_running) return;
  waited_signals = signals_taken_by_the_signal_thread();
  pthread_sigmask(SIG_BLOCK, &waited_signals, nullptr);
  if (launch_signal_thread()) return;
  // Without the thread nobody would take them: leave them to the system.
  pthread_sigmask(SIG_UNBLOCK, &waited_signals, nullptr);
}

void stop_signal_thread() {
  if (!signal_thread_running) return;
  signal_thread_stop.store(true);
  ::pthread_join(signal_thread, nullptr);
  signal_thread_running = false;
}

// fork copies only the calling thread, and any lock another thread holds at
// that moment (a memory allocator's, for one) stays locked for ever in the
// child. So the signal thread ends before the fork and each process starts
// its own afterwards; signals arriving meanwhile wait, blocked.
bool pause_signal_thread() {
  bool was_running = signal_thread_running;
  stop_signal_thread();
  return was_running;
}

void resume_signal_thread(bool was_running) {
  if (was_running) launch_signal_thread();
}

void tovel_signal_handler(int signal_number) {
  switch (signal_number) {
    case SIGHUP:
      toggle_debug_trace();
      break;
    case SIGINT:
    case SIGTERM:
      count_down_shutdown(signal_number);
      break;
    default:
      break;
  }
}
