// Every thread but the main one is started through tovel_Thread (besides
// helpers that the thread starting them joins before it ends): a job
// function, one argument and a description (a string literal). The thread runs
// detached; the layer counts it and names it in ThreadLog while its job runs,
// also when the job ends by an exception, so that shutdown can wait for the
// count to reach 0 and say which jobs are still running. A thread that cannot
// be created leaves the count as it was, says so, and started() is false.
// The process exit flag is set once, last, by ExitApplicationNow; long loops
// poll it without a lock. Lock order: ThreadLaunchCountLock before
// ThreadFunctionLogLock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/result.h"

using tovel_thread_job = void* (*)(void*);

// What a new thread runs; owned and deleted by that thread.
struct one_thread_job {
  tovel_thread_job job;
  const char* description;
  void* argument;
};

class tovel_Thread {
 public:
  tovel_Thread(tovel_thread_job job, void* argument, const char* description);
  // Releases the handle only; the thread runs on.
  ~tovel_Thread() = default;
  tovel_Thread(const tovel_Thread&) = delete;
  tovel_Thread& operator=(const tovel_Thread&) = delete;

  // tovel_success when the thread was created (its job runs or has run).
  tovel_result started() const { return started_; }

  static void IncrementThreadLaunchNumber();
  static void DecrementThreadLaunchNumber();
  static uint32_t getThreadLaunchNumber();

  static void LogFunctionEntry(const char* description);
  static void LogFunctionExit(const char* description);
  static std::string DisplayThreadLog();
  static std::string getStats();

  static bool ExitApplicationNow();
  static void WaitForApplicationExit();
  static void WaitForAllThreadsToExit();

  // tovel_yes once shutdown has been requested and blocked readers released.
  static std::atomic<tovel_result> ExitProgramNow;

  // How a platform thread is created; tests replace it to make creation fail.
  using creator = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static creator create_platform_thread;
  // How the final waits sleep (seconds); tests replace it to run them fast.
  using sleeper = void (*)(uint32_t seconds);
  static sleeper wait_sleep;

 private:
  static void* TovelThreadQuickRun(void* job);

  pthread_t handle_{};
  tovel_result started_ = tovel_failure;
};

class tovel_Profile_Object {
 public:
  static std::string display_profile_all() { return ""; }
};

// Levels 0 (highest) to 4 (lowest), for the calling thread only. A level the
// system refuses (a raise without the right to raise) changes nothing and
// gives tovel_failure; it is never fatal.
tovel_result set_thread_priority(uint32_t level);
void thread_sleep(uint32_t seconds);
void thread_milli_sleep(uint32_t milliseconds);
