/*
 * Builds the report lines and sends them out by two routes. Traces and notifications go through
 * the display layer, which drops them in daemon mode, while assertion, notice and exception lines
 * go straight to std::cerr and so do not depend on that mode. The per-thread activity texts sit in
 * one map shared by all threads and guarded by activity_lock(), whereas the switches and the
 * administrator flag are atomics that can be read without it.
 */
#include "foundation/debug.h"

#include <pthread.h>

#include <cstring>
#include <iostream>
#include <map>

#include "foundation/dates.h"
#include "foundation/display.h"
#include "foundation/semaphores.h"
#include "foundation/upcalls.h"

std::atomic<bool> debug_trace_is_on{false};
std::atomic<bool> thread_stat_is_on{false};

namespace {

// Limits the message in bytes; the source name and line are appended after the cut, so a long text
// cannot push them out.
constexpr size_t kTraceTextLimit = 3000;

std::map<unsigned long, std::string> thread_activity;
std::atomic<bool> already_notified_admin{false};

os_critical_section& activity_lock() { return bank_lock(&tovel_Semaphores::ThreadActivityLock); }

unsigned long current_thread_id() { return static_cast<unsigned long>(pthread_self()); }

// A source name relative to the checkout. The build maps the checkout's path
// away, but a compiler launcher (ccache with a base directory) may hand the
// compiler "../../dir/file.cpp" instead, which the map does not meet.
const char* source_name(const char* path) {
  // Loops because prefixes can be stacked and mixed: "../.././dir/file.cpp" loses "../" twice,
  // then "./", leaving "dir/file.cpp".
  for (;;) {
    if (std::strncmp(path, "../", 3) == 0)
      path += 3;
    else if (std::strncmp(path, "./", 2) == 0)
      path += 2;
    else
      return path;
  }
}

}  // namespace

const char* tovel_base_name(const char* path) {
  // The result points into path itself, so it is valid only as long as path is.
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void debug_mail_add(const std::string& text, const char* file, int line) {
  std::string out = ":: ";
  out.append(text, 0, kTraceTextLimit);
  out += " (";
  out += tovel_base_name(file);
  out += " ";
  out += std::to_string(line);
  out += ")";
  DisplayMessage(out);
}

void debug_mail_notify(const std::string& text, const char* file, int line) {
  std::string body = DateTimeString() + " - " + source_name(file) + "(" + std::to_string(line) + ") " + text + "\n";
  // Tests text, not body, because body always ends in a newline.
  if (text.find('\n') != std::string::npos) body = "-------\n" + body + "\n-------\n";
  DisplayToCerr("Notification: " + body);
}

bool ShouldDisplayDebugMessages() { return debug_trace_is_on.load(); }

void SetShouldDisplayDebugMessages(bool on) { debug_trace_is_on.store(on); }

void SetShouldTrackThreadStat(bool on) {
  semaphore_lock guard(activity_lock());
  // Setting the switch to its present value keeps the entries; only a real change starts an empty
  // log.
  if (on != thread_stat_is_on.load()) thread_activity.clear();
  thread_stat_is_on.store(on);
}

void LogThreadActivity(const std::string& text, const char* file, int line) {
  semaphore_lock guard(activity_lock());
  unsigned long id = current_thread_id();
  // An empty text is how a thread withdraws its own entry.
  if (text.empty()) {
    thread_activity.erase(id);
    return;
  }
  thread_activity[id] =
      text + " (" + DateNoYearTimeStamp() + " " + source_name(file) + " " + std::to_string(line) + ")";
}

std::string DisplayThreadActivity() {
  semaphore_lock guard(activity_lock());
  if (thread_activity.empty()) return "";
  std::string report = "---\nThread tracking information: \n";
  for (const auto& [id, activity] : thread_activity)
    report += std::to_string(id) + ": " + activity + "\n";
  report += "Total threads currently tracked: " + std::to_string(thread_activity.size()) + "\n";
  return report;
}

void tvl_notify_admin(const std::string& text) {
  // exchange sets the flag and reads its old value in one step, so of several racing threads just
  // one goes on. The flag is set before sending, so a failed notice is not tried again.
  if (already_notified_admin.exchange(true)) return;
  tovel_result retval = TOVEL_UPCALL(FoundationUpcalls, SendAdminNotice)(text);
  tovel_assert(retval == tovel_success);
}

void tovel_assertion_failed(const char* condition, const char* file, int line) {
  std::cerr << "\nAssertion: \"" << condition << "\" " << tovel_base_name(file) << " " << line
            << std::endl;
}

void tovel_notice_at(const char* file, int line) {
  std::cerr << "\nNotice: " << tovel_base_name(file) << " " << line << std::endl;
}

void tovel_report_os_exception(const char* function, const std::string& error_text) {
  std::cerr << "OS_Toolkit exception caught in '\"" << function << "\"'\n" << error_text << std::endl;
}

void tovel_report_unknown_exception(const char* function, const char* file, int line) {
  std::cerr << "Tovel unknown exception in '\"" << function << "\"'\n"
            << tovel_base_name(file) << " " << line << std::endl;
}
