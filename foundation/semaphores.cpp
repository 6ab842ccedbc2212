#include "foundation/semaphores.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>

#include "foundation/debug.h"

tovel_Semaphores* Semaphores = nullptr;
std::atomic<bool> use_relock{true};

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

void report_lock_error(const char* what, const std::system_error& error, bool with_errno) {
  std::cerr << what << error.what() << "\n";
  if (with_errno) std::cerr << std::strerror(errno) << "\n";
}

}  // namespace

semaphore_lock::semaphore_lock(os_critical_section& section) : section_(section) {
  try {
    section_.lock();
  } catch (const std::system_error& error) {
    report_lock_error("An exception occurred locking a semaphore: ", error, true);
    tovel_notice_at("mutexlck", __LINE__);
  } catch (...) {
    std::cerr << "Unknown exception in semaphore_lock::semaphore_lock\n";
  }
}

semaphore_lock::~semaphore_lock() {
  try {
    section_.unlock();
  } catch (...) {
    std::cerr << "Unknown exception in semaphore_lock::~semaphore_lock\n";
    tovel_notice_at("mutexlck", __LINE__);
  }
}

void semaphore_lock::relock() {
  if (!use_relock.load(std::memory_order_relaxed)) return;
  try {
    section_.unlock();
  } catch (...) {
    std::cerr << "Unknown exception in semaphore_lock::relock\n";
    tovel_notice_at("mutexlck", __LINE__);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  try {
    section_.lock();
  } catch (const std::system_error& error) {
    report_lock_error("An exception occurred re-locking a semaphore: ", error, true);
    tovel_notice_at("mutexlck", __LINE__);
  } catch (...) {
    std::cerr << "Unknown exception in semaphore_lock::relock 2\n";
  }
}
