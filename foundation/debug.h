// How every part of the system reports on itself:
// - the debug trace (":: text (file line)") while the trace switch is on;
//   callers test debug_trace_is_on before they build the text;
// - notifications, always on, to standard error through the display layer;
// - assertion and notice lines, written in place to standard error in every
//   mode; the program carries on after them;
// - exception reports of functions that guard their bodies;
// - the per-thread activity log and the one administrator notice per process.
#pragma once

#include <atomic>
#include <string>

#include "foundation/result.h"

extern std::atomic<bool> debug_trace_is_on;
extern std::atomic<bool> thread_stat_is_on;

void debug_mail_add(const std::string& text, const char* file, int line);
void debug_mail_notify(const std::string& text, const char* file, int line);

bool ShouldDisplayDebugMessages();
void SetShouldDisplayDebugMessages(bool on);

void SetShouldTrackThreadStat(bool on);
void LogThreadActivity(const std::string& text, const char* file, int line);
std::string DisplayThreadActivity();

// Sends at most one notice per process to the configured administrator.
void tvl_notify_admin(const std::string& text);
// The sending of that notice (reading AdminEmail, building the sender and
// mailing it) belongs to outgoing mail (outgoing/admin_notice.cpp), installed
// as FoundationUpcalls.SendAdminNotice.
tovel_result tovel_send_admin_notice(const std::string& text);

// The source file's name without its directories.
const char* tovel_base_name(const char* path);

void tovel_assertion_failed(const char* condition, const char* file, int line);
void tovel_notice_at(const char* file, int line);

// Exception reports of a guarded function ("function" is its qualified name).
void tovel_report_os_exception(const char* function, const std::string& error_text);
void tovel_report_unknown_exception(const char* function, const char* file, int line);

#define tovel_assert(condition)                                          \
  do {                                                                   \
    if (!(condition)) tovel_assertion_failed(#condition, __FILE__, __LINE__); \
  } while (0)

#define tovel_notice() tovel_notice_at(__FILE__, __LINE__)

// Trace and notify at the point of use.
#define TOVEL_TRACE(text)                                                \
  do {                                                                   \
    if (debug_trace_is_on.load(std::memory_order_relaxed))               \
      debug_mail_add((text), __FILE__, __LINE__);                        \
  } while (0)
#define TOVEL_NOTIFY(text) debug_mail_notify((text), __FILE__, __LINE__)
