#include "foundation/semaphores.h"

#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

#include "foundation/debug.h"
#include "foundation/threads.h"

tovel_Semaphores* Semaphores = nullptr;
std::atomic<bool> use_relock{true};

os_critical_section& bank_lock(os_critical_section tovel_Semaphores::*member) {
  static tovel_Semaphores stand_in;
  return Semaphores ? Semaphores->*member : stand_in.*member;
}

void os_event_semaphore::post() {
  std::lock_guard<std::mutex> guard(mutex_);
  posted_ = true;
  posted_cv_.notify_all();
}

void os_event_semaphore::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  posted_ = false;
}

void os_event_semaphore::wait() {
  std::unique_lock<std::mutex> guard(mutex_);
  posted_cv_.wait(guard, [this] { return posted_; });
}

bool os_event_semaphore::wait_for_ms(long milliseconds) {
  std::unique_lock<std::mutex> guard(mutex_);
  return posted_cv_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                             [this] { return posted_; });
}

bool os_event_semaphore::is_posted() {
  std::lock_guard<std::mutex> guard(mutex_);
  return posted_;
}

namespace {

// Notice lines of the guard name the guard's own source, not the caller's.
constexpr const char* kGuardSource = "mutexlck";

// Taking failed: the error text on the heading's line, then the last
// system error.
void report_take_error(const char* heading, const std::system_error& error) {
  int last_error = errno;
  std::cerr << heading << error.what() << "\n" << std::strerror(last_error) << "\n";
  tovel_notice_at(kGuardSource, __LINE__);
}

// Releasing failed: the heading alone, then the error text.
void report_release_error(const char* heading, const std::system_error& error) {
  std::cerr << heading << "\n" << error.what() << "\n";
  tovel_notice_at(kGuardSource, __LINE__);
}

void report_unknown(const char* where, bool with_notice) {
  std::cerr << where << "\n";
  if (with_notice) tovel_notice_at(kGuardSource, __LINE__);
}

// Threads blocked in a guard's take, counted per member (members that share
// a slot only cost each other a needless pause): a relock gives the member
// up only while someone waits for it.
constexpr size_t kWaiterSlots = 64;
std::atomic<uint32_t> waiter_slots[kWaiterSlots];

std::atomic<uint32_t>& waiters_of(const os_critical_section& section) {
  return waiter_slots[(reinterpret_cast<uintptr_t>(&section) >> 4) % kWaiterSlots];
}

// The guard carries on after a failure as if the step had succeeded.
void take(os_critical_section& section, const char* kit_heading, const char* unknown_text) {
  try {
    if (section.try_lock()) return;
    std::atomic<uint32_t>& waiters = waiters_of(section);
    waiters.fetch_add(1, std::memory_order_relaxed);
    try {
      section.lock();
    } catch (...) {
      waiters.fetch_sub(1, std::memory_order_relaxed);
      throw;
    }
    waiters.fetch_sub(1, std::memory_order_relaxed);
  } catch (const std::system_error& error) {
    report_take_error(kit_heading, error);
  } catch (...) {
    report_unknown(unknown_text, false);
  }
}

void release(os_critical_section& section, const char* kit_heading, const char* unknown_text) {
  try {
    section.unlock();
  } catch (const std::system_error& error) {
    report_release_error(kit_heading, error);
  } catch (...) {
    report_unknown(unknown_text, true);
  }
}

}  // namespace

semaphore_lock::semaphore_lock(os_critical_section& section) : section_(section) {
  take(section_, "An exception occurred locking a semaphore: ",
       "Unknown exception in semaphore_lock::semaphore_lock");
}

semaphore_lock::~semaphore_lock() {
  release(section_, "An exception occurred unlocking a semaphore: ",
          "Unknown exception in semaphore_lock::~semaphore_lock");
}

bool semaphore_lock::has_waiters(const os_critical_section& section) {
  return waiters_of(section).load(std::memory_order_relaxed) != 0;
}

void semaphore_lock::relock() {
  if (!use_relock.load(std::memory_order_relaxed)) return;
  // Nobody to let in: a long walk goes on without the pause.
  if (!has_waiters(section_)) return;
  release(section_, "An exception occurred re-unlocking a semaphore: ",
          "Unknown exception in semaphore_lock::relock");
  // The pause is what lets a thread blocked on the same member get in.
  thread_milli_sleep(1);
  take(section_, "An exception occurred re-locking a semaphore: ",
       "Unknown exception in semaphore_lock::relock 2");
}
