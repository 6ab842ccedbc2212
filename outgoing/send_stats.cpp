// The counters of all sending since start (delivered, not delivered,
// kilobytes), the statistics report, the throughput log of the scheduler's
// ticks and the compact hourly text of the weekly summary.
#include <deque>

#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "outgoing/current_jobs.h"
#include "outgoing/send_job.h"

// These totals are unsigned 32-bit numbers: after 4294967295 they go on from 0.
uint32_t tovel_MailSend::number_of_successful_sends = 0;
uint32_t tovel_MailSend::number_of_failed_sends = 0;
uint32_t tovel_MailSend::number_of_kbytes_sent = 0;

namespace {

// Oldest line first: new lines go on at the back and old ones are dropped from the front.
std::deque<std::string> thru_log;                     // guarded: SendStatsLock
// Has no size limit; it grows with each append until ClearThroughputForTovelGlobal empties it.
std::string log_of_throughput_for_tovel_global;      // guarded: GlobalThroughputLock

os_critical_section& stats_lock() { return bank_lock(&tovel_Semaphores::SendStatsLock); }
os_critical_section& global_throughput_lock() { return bank_lock(&tovel_Semaphores::GlobalThroughputLock); }

// Gives 0 while there is no AppTimer, so a report can be made without one.
uint32_t seconds_since_start() { return AppTimer != nullptr ? AppTimer->getSecondsSinceStart() : 0; }

// Global and getMailqStats are called with SendStatsLock held, so any lock they take nests inside
// it.
std::string getMailSendingStatsMultiThreaded() {
  semaphore_lock guard(stats_lock());
  return "Seconds elapsed since Tovel started: " + ULong2String(seconds_since_start()) + "\n" +
         "Mail messages successfully sent: " + ULong2String(tovel_MailSend::number_of_successful_sends) + "\n" +
         "Mail messages attempted, but could not be sent: " + ULong2String(tovel_MailSend::number_of_failed_sends) +
         "\n" + "Mail kbytes sent: " + ULong2String(tovel_MailSend::number_of_kbytes_sent) + "\n" +
         Global->DisplayGlobalSmtpDomainTracking() + "\n" + getMailqStats();
}

void LogThroughputMultiThreaded(uint32_t maximum) {
  semaphore_lock guard(stats_lock());
  // The figures are running totals, not the work of one tick. Lines with 100 and then 130 sent
  // mean 30 messages between them.
  const std::string line = tvl_time_and_date_now().format("%Y.%m.%d %H:%M:%S") + "; " +
                           ULong2String(seconds_since_start()) + " seconds; " +
                           ULong2String(tovel_MailSend::number_of_successful_sends) + " sent; " +
                           ULong2String(tovel_MailSend::number_of_failed_sends) + " failed; " +
                           ULong2String(tovel_MailSend::number_of_kbytes_sent) + " kbytes; " +
                           ULong2String(Global->GlobalSmtpThreadNumber()) + " threads; ";
  while (thru_log.size() > maximum) thru_log.pop_front();
  thru_log.push_back(line);
}

std::string GetThroughputMultiThreaded() {
  semaphore_lock guard(stats_lock());
  std::string text;
  // The separator goes in front of every line but the first, so the text has no line break at its
  // end and an empty log gives "".
  for (size_t i = 0; i < thru_log.size(); ++i) text += (i == 0 ? "" : "\r\n") + thru_log[i];
  return text;
}

// Also writes running totals: 12 sent, 1 failed and 340 kbytes read "12s 1f 340k" after the time
// stamp.
void LogThroughputForTovelGlobalMultiThreaded() {
  tovel_MailSend::AppendToLogThroughputForTovelGlobal(
      DateTimeStamp() + ": " + ULong2String(tovel_MailSend::number_of_successful_sends) + "s " +
      ULong2String(tovel_MailSend::number_of_failed_sends) + "f " +
      ULong2String(tovel_MailSend::number_of_kbytes_sent) + "k");
}

}  // namespace

void tovel_MailSend::AddToNumberOfSendsAndBytesMultiThreaded(uint32_t successes, uint32_t failures,
                                                             uint32_t bytes) {
  // Only the one send loop thread counts; a second caller is only reported.
  static bool function_running = false;
  if (function_running) tovel_assertion_failed("function_running == false", __FILE__, __LINE__);
  function_running = true;
  number_of_successful_sends += successes;
  number_of_failed_sends += failures;
  // The division drops the remainder and the 1 is added on every call: 500 bytes count as 1, 3000
  // bytes as 2 + 1 = 3.
  number_of_kbytes_sent += bytes / 1024 + 1;
  function_running = false;
}

// These members only pass the call on; the locking is done further down, so the caller brings no
// lock.
std::string tovel_MailSend::getMailSendingStats() { return getMailSendingStatsMultiThreaded(); }
void tovel_MailSend::LogThroughput(uint32_t maximum) { LogThroughputMultiThreaded(maximum); }
std::string tovel_MailSend::GetThroughput() { return GetThroughputMultiThreaded(); }
void tovel_MailSend::LogThroughputForTovelGlobal() { LogThroughputForTovelGlobalMultiThreaded(); }

void tovel_MailSend::AppendToLogThroughputForTovelGlobal(const std::string& text) {
  semaphore_lock guard(global_throughput_lock());
  log_of_throughput_for_tovel_global += text + "\n";
}

// The copy is made under the lock, so the caller can use it while others append. Reading does not
// empty the log.
std::string tovel_MailSend::GetThroughputForTovelGlobal() {
  semaphore_lock guard(global_throughput_lock());
  return log_of_throughput_for_tovel_global;
}

void tovel_MailSend::ClearThroughputForTovelGlobal() {
  semaphore_lock guard(global_throughput_lock());
  log_of_throughput_for_tovel_global.clear();
}

// Totals and both logs start again, but AppTimer is not touched: later reports show seconds since
// program start beside totals since this reset.
void tovel_MailSend::ResetSendingStatistics() {
  {
    // This lock ends with the block, before the other log's lock is taken, so the two are not
    // nested.
    semaphore_lock guard(stats_lock());
    number_of_successful_sends = number_of_failed_sends = number_of_kbytes_sent = 0;
    thru_log.clear();
  }
  ClearThroughputForTovelGlobal();
}
