#include "foundation/threads.h"

#include <cxxabi.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <new>
#include <system_error>
#include <thread>

#include "foundation/allocator.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/maphelpers.h"
#include "foundation/platform.h"
#include "foundation/platform.h"
#include "foundation/shutdown_hooks.h"
#include "foundation/semaphores.h"

std::atomic<tovel_result> tovel_Thread::ExitProgramNow{tovel_no};

namespace {

uint32_t total_threads_launched = 0;
mapStringULong ThreadLog;

// Set by the first ExitApplicationNow, so that a second caller arriving while
// the first still releases blocked readers only traces.
std::atomic<bool> shutdown_requested{false};

constexpr const char* kStartFailureNotice =
    "Warning: unable to start a new thread. This is usually caused by system load being higher "
    "than your computer can handle.  Check that you have plenty of memory. Lower the number of "
    "simultaneous sends, or other load-creating tasks.";

void sleep_seconds(uint32_t seconds) { thread_sleep(seconds); }

uint32_t sum_of_counts() {
  uint32_t total = 0;
  for (const auto& entry : ThreadLog) total += entry.second;
  return total;
}

// Job end bookkeeping, also when the job leaves by an exception or the thread
// is unwound: the count must come down or shutdown would wait for ever.
struct job_end {
  one_thread_job* job;
  ~job_end() {
    tovel_Thread::LogFunctionExit(job->description);
    tovel_Thread::DecrementThreadLaunchNumber();
    if (thread_stat_is_on) LogThreadActivity("", __FILE__, __LINE__);
    delete job;
  }
};

}  // namespace

tovel_Thread::creator tovel_Thread::create_platform_thread = pthread_create;
tovel_Thread::sleeper tovel_Thread::wait_sleep = sleep_seconds;

// The parameter's name is the one the assertion line shows.
tovel_Thread::tovel_Thread(tovel_thread_job job, void* argument, const char* Description) {
  tovel_assert(Description != NULL);
  // Every caller passes a literal; a missing one is logged under no name.
  const char* description = Description ? Description : "";
  one_thread_job* new_job = nullptr;
  try {
    new_job = new one_thread_job{job, description, argument};
  } catch (...) {
    std::cerr << "Unknown exception in tovel_Thread::tovel_Thread\n";
    tovel_notice();
    return;
  }
  IncrementThreadLaunchNumber();

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // Shutdown and the debug-trace toggle are signals taken by one dedicated
  // thread with sigwait; every other thread keeps them blocked so that the
  // kernel hands them to that thread. A new thread inherits the creator's
  // mask, so the mask is set around the creation.
  sigset_t blocked = signals_taken_by_the_signal_thread();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  int error = create_platform_thread(&handle_, &attributes, TovelThreadQuickRun, new_job);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);

  if (error == 0) {
    started_ = tovel_success;
    return;
  }
  // The job never runs: undo the count so that shutdown does not wait for it.
  DecrementThreadLaunchNumber();
  delete new_job;
  std::cerr << "tovel_Thread::tovel_Thread exception: " << std::strerror(error) << "\n";
  TOVEL_NOTIFY(kStartFailureNotice);
}

void* tovel_Thread::TovelThreadQuickRun(void* argument) {
  one_thread_job* job = static_cast<one_thread_job*>(argument);
  if (thread_stat_is_on)
    LogThreadActivity(std::string("Thread start: ") + job->description, __FILE__, __LINE__);
  LogFunctionEntry(job->description);
  job_end end{job};
  try {
    job->job(job->argument);
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind on; job_end still runs
  } catch (const std::system_error& error) {
    tovel_report_os_exception("tovel_Thread::TovelThreadQuickRun", error.what());
  } catch (...) {
    tovel_report_unknown_exception("tovel_Thread::TovelThreadQuickRun", __FILE__, __LINE__);
  }
  // What the job freed may lie in pages the allocator would keep for good.
  GiveBackFreeMemory();
  return nullptr;
}

void tovel_Thread::IncrementThreadLaunchNumber() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::ThreadLaunchCountLock));
  ++total_threads_launched;
}

void tovel_Thread::DecrementThreadLaunchNumber() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::ThreadLaunchCountLock));
  tovel_assert(total_threads_launched > 0);
  if (total_threads_launched > 0) --total_threads_launched;
}

uint32_t tovel_Thread::getThreadLaunchNumber() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::ThreadLaunchCountLock));
  return total_threads_launched;
}

void tovel_Thread::LogFunctionEntry(const char* description) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::ThreadFunctionLogLock));
  AddOneToMapULong(description, ThreadLog);
}

void tovel_Thread::LogFunctionExit(const char* description) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::ThreadFunctionLogLock));
  SubstractOneToMapULong(description, ThreadLog);
}

std::string tovel_Thread::DisplayThreadLog() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::ThreadFunctionLogLock));
  std::string text;
  ToString(" = ", "\n", ThreadLog, text);
  text += "Total: " + ULong2String(sum_of_counts()) + "\n";
  return text;
}

std::string tovel_Thread::getStats() {
  semaphore_lock count_guard(bank_lock(&tovel_Semaphores::ThreadLaunchCountLock));
  semaphore_lock log_guard(bank_lock(&tovel_Semaphores::ThreadFunctionLogLock));
  return "Currently running threads:\n" + DisplayThreadLog() + "===\n";
}

bool tovel_Thread::ExitApplicationNow() {
  if (shutdown_requested.exchange(true)) {
    TOVEL_TRACE("Application has been told again to shut down");
    return true;
  }
  TOVEL_TRACE("Application has been told to shut down.");
  PlatformSpecificInitiateShutdown();
  UnblockSocketGetLine(nullptr);
  // Last: loops that see the flag must find the blocked readers released.
  ExitProgramNow.store(tovel_yes);
  return true;
}

void tovel_Thread::WaitForApplicationExit() {
  while (ExitProgramNow.load() != tovel_yes) wait_sleep(2);
}

void tovel_Thread::WaitForAllThreadsToExit() {
  // Six count lines a second apart, then the task list every five seconds.
  constexpr uint32_t kCountMessages = 6;
  uint32_t pass = 0;
  while (getThreadLaunchNumber() != 0) {
    if (pass < kCountMessages) {
      DisplayMessage("Waiting for " + ULong2String(getThreadLaunchNumber()) +
                     " worker threads to exit.");
      ++pass;
    } else {
      DisplayMessage("Waiting for the following tasks to finish: \n" + DisplayThreadLog());
      wait_sleep(4);
    }
    wait_sleep(1);
  }
}

namespace {

// Level 0 (highest) to 4 (lowest) as nice values; the kernel caps 20 at 19.
constexpr int kNiceOfLevel[] = {-20, -10, 0, 10, 20};

template <typename Fn>
void guarded_sleep(Fn sleep) {
  try {
    sleep();
  } catch (const std::system_error&) {
  } catch (...) {
    std::cerr << "Unknown exception in thread_sleep\n";
  }
}

}  // namespace

tovel_result set_thread_priority(uint32_t level) {
  if (level >= std::size(kNiceOfLevel)) return tovel_failure;
  // On Linux a thread id given to setpriority changes that thread alone.
  pid_t thread_id = static_cast<pid_t>(::syscall(SYS_gettid));
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id), kNiceOfLevel[level]) != 0)
    return tovel_failure;
  return tovel_success;
}

void thread_sleep(uint32_t seconds) {
  guarded_sleep([&] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
}

void thread_milli_sleep(uint32_t milliseconds) {
  guarded_sleep([&] { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); });
}
