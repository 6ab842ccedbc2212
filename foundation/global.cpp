/*
 * Holds the flags, counts and limits that the server's threads share, with accessors that take the
 * matching lock from the bank. For the two mail flags, a setter stores the value under its bank
 * lock and then wakes, through a condition variable, the threads sleeping in the matching wait
 * call. Status changes of outgoing messages travel from addOutMailStatusChange through a map to
 * doWeStopThisMessage, where a sender learns that it has to stop.
 */
#include "foundation/global.h"

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/semaphores.h"
#include "foundation/program_identity.h"
#include "foundation/vocab.h"

tovel_Global* Global = nullptr;
std::atomic<bool> tovel_Global::has_any_outmail_status_changed{false};

namespace {

// The outmail statuses that stop a message being sent.
const std::string* const kStoppingStatuses[] = {&str.status.retry, &str.status.done};

using bank_member = os_critical_section tovel_Semaphores::*;

// The lock is passed as a pointer to a member of the bank, so one helper serves flags with
// different locks. The trace is written while the lock is held, which keeps the lines for one flag
// in the order of its changes.
void set_flag(std::atomic<bool>& flag, bank_member lock, bool value, const char* trace_text) {
  semaphore_lock guard(bank_lock(lock));
  flag = value;
  TOVEL_TRACE(trace_text + Bool2String(value));
}

// Raises the flag and wakes its sleepers. The flag is stored before the
// wake-up's mutex is taken, and a sleeper tests it under that mutex: one
// that tested too early is already waiting when the notice comes.
void raise_flag(std::atomic<bool>& flag, bank_member lock, tovel_Global::flag_wakeup& wakeup, bool value,
                const char* trace_text) {
  set_flag(flag, lock, value, trace_text);
  // Sleepers wait for a raised flag only, so lowering it wakes nobody.
  if (!value) return;
  { std::lock_guard<std::mutex> settled(wakeup.mutex); }
  wakeup.raised.notify_all();
}

// The deadline is on the wall clock: that wait is the one a faked clock
// (libfaketime, as the black-box tests run the server) knows how to scale,
// where a steady-clock wait would outlast the faked time by far.
bool wait_for_flag(const std::atomic<bool>& flag, tovel_Global::flag_wakeup& wakeup,
                   std::chrono::milliseconds longest) {
  std::unique_lock<std::mutex> sleeping(wakeup.mutex);
  // The test runs before the first sleep and after every wake-up, so a flag already raised returns
  // at once and a stray wake-up goes back to sleep. At the deadline the result is the flag's value
  // at that moment. Waiting does not lower the flag: until someone sets it to false, the next wait
  // returns immediately.
  return wakeup.raised.wait_until(sleeping, std::chrono::system_clock::now() + longest,
                                  [&flag] { return flag.load(); });
}

bool get_flag(const std::atomic<bool>& flag, bank_member lock) {
  semaphore_lock guard(bank_lock(lock));
  return flag;
}

// A key, "=", its count and the separator for each entry, then the total.
std::string tracking_section(const char* heading, const std::map<std::string, uint32_t>& usage,
                             const char* between, const char* after, const char* total_text) {
  // An empty map gives no text at all, not even the heading. With "=" and ", " as separators,
  // counts of 2 for a and 1 for b give "a=2, b=1, " and then a total of 3.
  if (usage.empty()) return "";
  std::string text = heading;
  uint32_t total = 0;
  for (const auto& [key, count] : usage) {
    text += key + between + ULong2String(count) + after;
    total += count;
  }
  return text + "\n---" + total_text + ULong2String(total) + "\n---";
}

}  // namespace

tovel_Global::tovel_Global() { specific::setDaemonMode(false); }

// Reports connections and slots that were taken but not given back. The tracking report takes a
// bank lock, so the lock bank must still exist at this point. The counts themselves are read
// without a lock, so the threads that change them must have ended.
tovel_Global::~tovel_Global() {
  if (!mx_ip_usage.empty()) {
    DisplayMessage("Warning, outstanding MX connections still exist: \n\n:" +
                   DisplayGlobalSmtpDomainTracking());
    tovel_notice();
  }
  if (smtp_threads != 0 || smtp_slot_claims != 0) {
    DisplayMessage("Warning: SMTP thread count is not at zero.");
    tovel_notice();
  }
}

void tovel_Global::setMaxConnectionsPerIpAddress(uint32_t setting) { MaxConnectionsPerIpAddress = setting; }

std::atomic<uint32_t> DEFAULT_MAX_CONNECTIONS_PER_HOSTNAME{10};

// Reads the setting anew at each call. The limit in force is max_smtp_threads, into which
// setMaxMailThreads stores the value.
uint32_t tovel_Global::getMaxMailThreads() {
  return String2ULong(specific::getConfigValue(str.config.Mailspeed, "50"));
}

void tovel_Global::setMaxMailThreads() {
  uint32_t threads = getMaxMailThreads();
  tovel_assert(threads > 0);
  if (threads == 0) threads = 1;
  max_smtp_threads = threads;
  // Multiplying first keeps the fraction from being lost: 50 threads give 15 per domain, 20 give
  // 6, and 3 give 90 / 100 = 0, which is raised to 1 below. The per-hostname default of 10 stays
  // as it is with 15 but drops to 6 with 6.
  uint32_t per_domain = threads * PERCENTAGE_OF_TOTAL_CONNECTS_PER_DOMAIN / 100;
  if (per_domain == 0) per_domain = 1;
  max_connections_per_domain = per_domain;
  if (DEFAULT_MAX_CONNECTIONS_PER_HOSTNAME > per_domain) DEFAULT_MAX_CONNECTIONS_PER_HOSTNAME = per_domain;
}

uint32_t tovel_Global::getMaxConnectionsPerIpAddress() { return MaxConnectionsPerIpAddress; }

void tovel_Global::setMaxSimultaneousDnsQueries(uint32_t setting) {
  tovel_assert(setting > 0);
  MaxSimultaneousDnsQueries = setting;
}

uint32_t tovel_Global::getMaxSimultaneousDnsQueries() {
  // The member starts at 0, so the setter must have run before the first call or this assertion
  // fails.
  tovel_assert(MaxSimultaneousDnsQueries > 0);
  return MaxSimultaneousDnsQueries;
}

void tovel_Global::setProcessInMailInMemory(bool setting) { ProcessInMailInMemory = setting; }

bool tovel_Global::getProcessInMailInMemory() { return ProcessInMailInMemory; }

void tovel_Global::setIsThereNewMail(bool value) {
  raise_flag(FlagIsThereNewMail, &tovel_Semaphores::NewMailFlagLock, new_mail_wakeup, value,
             "New Mail flag set to: ");
}

bool tovel_Global::getIsThereNewMail() {
  return get_flag(FlagIsThereNewMail, &tovel_Semaphores::NewMailFlagLock);
}

void tovel_Global::setIsThereOutgoingMail(bool value) {
  raise_flag(FlagIsThereOutgoingMail, &tovel_Semaphores::OutgoingMailFlagLock, outgoing_mail_wakeup, value,
             "Outgoing Mail flag set to: ");
}

bool tovel_Global::getIsThereOutgoingMail() {
  return get_flag(FlagIsThereOutgoingMail, &tovel_Semaphores::OutgoingMailFlagLock);
}

// Takes no bank lock: the flag is atomic, and the mutex in the wake-up is what orders the test
// against the notice.
bool tovel_Global::WaitForNewMail(std::chrono::milliseconds longest) {
  return wait_for_flag(FlagIsThereNewMail, new_mail_wakeup, longest);
}

bool tovel_Global::WaitForOutgoingMail(std::chrono::milliseconds longest) {
  return wait_for_flag(FlagIsThereOutgoingMail, outgoing_mail_wakeup, longest);
}

// Uses set_flag and not raise_flag, because this flag has no wake-up to sleep on; whoever needs it
// has to ask for it with the getter.
void tovel_Global::setIsThereNewMessage(bool value) {
  set_flag(FlagIsThereNewMessage, &tovel_Semaphores::NewMessageFlagLock, value,
           "New Message flag set to: ");
}

bool tovel_Global::getIsThereNewMessage() {
  return get_flag(FlagIsThereNewMessage, &tovel_Semaphores::NewMessageFlagLock);
}

void tovel_Global::setIndexerIsRunning(bool value) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::IndexerFlagLock));
  // Catches two starts or two stops in a row. The old value is compared and replaced under one
  // lock, which set_flag would not allow.
  tovel_assert(value == (!FlagIndexerIsRunning));
  FlagIndexerIsRunning = value;
}

bool tovel_Global::getIndexerIsRunning() {
  return get_flag(FlagIndexerIsRunning, &tovel_Semaphores::IndexerFlagLock);
}

void tovel_Global::AddIMSessionNumber() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::InMailSessionCountLock));
  ++IMSessionNumber;
  TOVEL_TRACE("Added to IMSession, count is now: " + ULong2String(IMSessionNumber));
}

void tovel_Global::SubtractIMSessionNumber() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::InMailSessionCountLock));
  // Below 0 the count would wrap and the shutdown would wait for ever.
  tovel_assert(IMSessionNumber > 0);
  if (IMSessionNumber > 0) --IMSessionNumber;
}

uint32_t tovel_Global::GetIMSessionNumber() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::InMailSessionCountLock));
  return IMSessionNumber;
}

void tovel_Global::AddIMMemorySessionNumber() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::InMailSessionCountLock));
  ++IMMemorySessionNumber;
  TOVEL_TRACE("Added to IMMemorySession, count is now: " + ULong2String(IMMemorySessionNumber));
}

void tovel_Global::SubtractIMMemorySessionNumber() {
  // The in-memory count shares its lock with the other session count.
  semaphore_lock guard(bank_lock(&tovel_Semaphores::InMailSessionCountLock));
  tovel_assert(IMMemorySessionNumber > 0);
  // At 0 the count stays at 0, where an unsigned decrement would give 4294967295.
  if (IMMemorySessionNumber > 0) --IMMemorySessionNumber;
  TOVEL_TRACE("Subtracted from IMMemorySession, count is now: " + ULong2String(IMMemorySessionNumber));
}

uint32_t tovel_Global::GetIMMemorySessionNumber() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::InMailSessionCountLock));
  return IMMemorySessionNumber;
}

std::string tovel_Global::DisplayIMSessionNumber() {
  return "Total Incoming mail threads: " + ULong2String(GetIMSessionNumber());
}

std::string tovel_Global::DisplayIMMemorySessionNumber() {
  return "Total Incoming mail threads processing in memory: " + ULong2String(GetIMMemorySessionNumber());
}

std::string tovel_Global::DisplayGlobalSmtpThreadNumber() {
  return "Total SMTP send threads: " + ULong2String(GlobalSmtpThreadNumber());
}

// Each line takes and releases its own lock, so the three numbers may come from slightly different
// moments.
std::string tovel_Global::getStats() {
  return DisplayIMSessionNumber() + "\n" + DisplayIMMemorySessionNumber() + "\n" +
         DisplayGlobalSmtpThreadNumber() + "\n";
}

uint32_t tovel_Global::GlobalSmtpThreadNumber() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SmtpThreadCountLock));
  return smtp_threads;
}

std::string tovel_Global::DisplayGlobalSmtpDomainTracking() {
  // One lock covers both sections, so the domain and address figures belong to the same moment.
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SmtpDomainTrackingLock));
  return tracking_section("---\nNumber of outbound SMTP allocations listed by domain:\n", fqn_usage, "=",
                          ", ", "\nTotal allocations: ") +
         tracking_section("---\nNumber of outbound SMTP connections listed by tcp/ip address:\n",
                          mx_ip_usage, "::", "\n", "\nTotal connections: ");
}

void tovel_Global::addOutMailStatusChange(const std::string& message_id, const std::string& status) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::OutmailStatusChangeLock));
  // Flag and map change under the same lock. A reader that already sees the flag has to wait for
  // the lock and then finds the entry. A second status for the same message replaces the first.
  has_any_outmail_status_changed = true;
  outmail_status_changes[message_id] = status;
}

std::string tovel_Global::getOutMailStatusChange(const std::string& message_id) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::OutmailStatusChangeLock));
  auto change = outmail_status_changes.find(message_id);
  // An empty result means that nothing is recorded; hasOutMailStatusChanged answers that question
  // directly.
  return change == outmail_status_changes.end() ? "" : change->second;
}

bool tovel_Global::hasOutMailStatusChanged(const std::string& message_id) {
  // While no change has been recorded, senders can ask this often without taking the lock. A
  // change recorded just after this read is noticed at the next call.
  if (!has_any_outmail_status_changed) return false;
  semaphore_lock guard(bank_lock(&tovel_Semaphores::OutmailStatusChangeLock));
  return !outmail_status_changes.empty() && outmail_status_changes.count(message_id) > 0;
}

void tovel_Global::removeOutMailStatusChange(const std::string& message_id) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::OutmailStatusChangeLock));
  // Erasing the last entry leaves the flag raised; the next removal finds the map empty and lowers
  // it. In between, lookups take the lock but still answer correctly.
  if (outmail_status_changes.empty()) {
    has_any_outmail_status_changed = false;
    return;
  }
  outmail_status_changes.erase(message_id);
}

bool tovel_Global::doWeStopThisMessage(const std::string& message_id) {
  if (!has_any_outmail_status_changed) return false;
  if (!hasOutMailStatusChanged(message_id)) return false;
  // The lock is released between the two lookups, so the entry may be gone by now. The status is
  // then empty, matches no stopping status, and the sender goes on.
  std::string status = getOutMailStatusChange(message_id);
  // The table holds addresses, so the status texts are read here at the time of the call and not
  // while static objects are being built.
  for (const std::string* stopping : kStoppingStatuses)
    if (status == *stopping) return true;
  return false;
}
