/*
 * Answers who the program is and keeps the run flags in process-wide atomics, which threads read
 * without a lock. The product name and configuration values come through FoundationUpcalls.
 */
#include "foundation/program_identity.h"

#include <atomic>

#include "foundation/upcalls.h"
#include "foundation/vocab.h"

namespace {
// The flags are independent atomics: reading two of them gives no joint snapshot.
std::atomic<bool> daemon_mode{false};
std::atomic<bool> log_to_stderr{false};
std::atomic<bool> email_test_mode{false};
}  // namespace

std::string specific::ProgramVersion() { return TOVEL_UPCALL(FoundationUpcalls, ProductName)() + " LINUX" + " version 4.1.2"; }
std::string specific::ProgramDBSchemaVersion() { return "41000"; }
std::string specific::getConfigValue(const std::string& key, const std::string& fallback) {
  return TOVEL_UPCALL(FoundationUpcalls, ConfigValue)(key, fallback);
}
std::string specific::getBindAddresses() { return getConfigValue(str.config.Bind, ""); }
bool specific::ShouldRunEmailTestMode() { return email_test_mode.load(); }
void specific::SetEmailTestMode(bool on) { email_test_mode.store(on); }
bool specific::getDaemonMode() { return daemon_mode.load(); }
void specific::setDaemonMode(bool on) { daemon_mode.store(on); }
bool specific::LogToStdErr() { return log_to_stderr.load(); }
void specific::SetLogToStdErr(bool on) { log_to_stderr.store(on); }

// Fixed when this source is compiled, so a build that reuses its object file keeps the older date.
std::string BuildDateText() { return __DATE__; }
std::string BuildTimeText() { return __TIME__; }
