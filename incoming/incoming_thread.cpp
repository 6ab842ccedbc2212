// The incoming-mail thread: it claims queued inmail rows (rows left
// "working" by an earlier run first, then "new" rows by Priority, 10 at a
// time) and runs each on a worker thread of its own, at most 10 at once; rows
// whose processing lost a write run again after a pause, the idle wait ending
// when the first pause is over; and
// the class-level statistics and live transcripts the WCP console shows.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <new>
#include <optional>

#include "foundation/run_switches.h"
#include "foundation/clock.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"
#include "incoming/one_incoming.h"

namespace {

// Rows claimed per query, and worker and in-memory sessions at once.
constexpr uint32_t kClaimBatch = 10;
constexpr uint32_t kMaxWorkerSessions = 10;
constexpr uint32_t kMaxMemorySessions = 10;
constexpr uint32_t kStartSlice = 100;  // milliseconds

const char kWorkerThreadName[] = "Process one incoming message";

struct incoming_statistics {
  unsigned long total = 0;
  std::map<std::string, unsigned long> by_type;
  std::map<std::string, std::string> in_progress;  // inmail id -> transcript lines so far
  std::map<std::string, tovel_Clock::elapsed_point> retries;  // inmail id -> when it may run again
};

incoming_statistics& statistics() {
  static incoming_statistics state;
  return state;
}

os_critical_section& statistics_lock() { return bank_lock(&tovel_Semaphores::InMailInProcessLock); }

bool exit_requested() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

tovel_result start_worker_thread(std::string* inmail_id) {
  tovel_Thread worker(&tovel_OneIncoming::ProcessOneIncomingMessage, inmail_id, kWorkerThreadName);
  return worker.started();
}

// The copy of an id the worker owns, retried while memory is short.
std::string* copy_of_id(const std::string& id) {
  for (uint32_t failures = 1;; ++failures) {
    try {
      return new std::string(id);
    } catch (const std::bad_alloc&) {
      DisplayMessage("Warning: memory allocation failed " + ULong2String(failures) +
                     " times.\n\nYou may be very low on memory.\n\n");
      thread_milli_sleep(IncomingLoopWaits.allocation_retry);
    }
  }
}

// Milliseconds from now to the moment, 0 when it has passed.
uint32_t milliseconds_until(tovel_Clock::elapsed_point moment) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(moment - tovel_Clock::elapsed()).count();
  return left <= 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(left, UINT32_MAX));
}

// When the first row that lost a write may run again; nullopt when none waits.
std::optional<tovel_Clock::elapsed_point> first_retry() {
  semaphore_lock guard(statistics_lock());
  std::optional<tovel_Clock::elapsed_point> first;
  for (const auto& [id, due] : statistics().retries)
    if (!first || due < *first) first = due;
  return first;
}

// Sleeps until new mail is flagged, shutdown is asked for, a row that lost
// a write may run again, or the table is due to be asked again anyway. Each
// step ends the moment a new row raises the flag, so a posting is claimed
// right after its 250; the steps are where the exit flag is seen. A step
// ends too when the first retry falls due: the row would otherwise wait for
// a new row or the whole round, however long ago the writes passed again.
// After a claim whose mark the storage refused, the table is asked again
// once a retry's pause has passed.
// The caller lowers the flag before it asks the table: lowered here, a row
// stored between that question and this wait would wait for the whole round.
void wait_for_new_mail(bool claim_refused) {
  std::optional<tovel_Clock::elapsed_point> ask_again;
  if (claim_refused) ask_again = tovel_Clock::elapsed() + std::chrono::milliseconds(IncomingLoopWaits.retry_pause);
  for (uint32_t step = 0; step < IncomingLoopWaits.idle_steps && !exit_requested() && !Global->getIsThereNewMail();
       ++step) {
    uint32_t wait = IncomingLoopWaits.idle_step;
    for (const std::optional<tovel_Clock::elapsed_point>& moment : {first_retry(), ask_again})
      if (moment) wait = std::min(wait, milliseconds_until(*moment));
    if (wait == 0) return;
    Global->WaitForNewMail(std::chrono::milliseconds(wait));
  }
}

void start_batch(const tovel_StringList& batch) {
  for (const std::string& id : batch) {
    while (!tovel_OneIncoming::InmailSessionsAreAvailable() && !exit_requested())
      thread_milli_sleep(IncomingLoopWaits.busy_step);
    if (exit_requested()) return;
    if (tovel_OneIncoming::CheckIfInmailIdIsCurrentlyBeingProcessed(id)) {
      TOVEL_TRACE("Pending outmail job found by codebase as 'new' - skipping");
      continue;
    }
    Global->AddIMSessionNumber();
    std::string* copy = copy_of_id(id);
    if (StartIncomingWorker(copy) != tovel_success) {
      // The row stays "working" and is taken up again at the next start.
      delete copy;
      Global->SubtractIMSessionNumber();
    }
  }
}

void wait_for_sessions_to_end() {
  for (;;) {
    const uint32_t workers = Global->GetIMSessionNumber();
    const uint32_t in_memory = Global->GetIMMemorySessionNumber();
    if (workers == 0 && in_memory == 0) return;
    if (workers > 0)
      DisplayMessage("Waiting for " + ULong2String(workers) + " incoming messages to finish processing.");
    if (in_memory > 0)
      DisplayMessage("Waiting for " + ULong2String(in_memory) + " in-memory incoming messages to finish processing.");
    thread_milli_sleep(IncomingLoopWaits.shutdown_step);
  }
}

}  // namespace

incoming_loop_waits IncomingLoopWaits;
tovel_result (*StartIncomingWorker)(std::string*) = start_worker_thread;

void* ProcessIncomingMail(void*) {
  if (RunSwitches == nullptr || !RunSwitches->runIncoming) {
    DisplayMessage("Incoming mail processing is turned off.");
    return nullptr;
  }
  while (!exit_requested()) DoProcessIncomingMail();
  DisplayMessage("Incoming mail processing has finished.");
  return nullptr;
}

tovel_result DoProcessIncomingMail() {
  set_thread_priority(2);
  // In short slices, so that a shutdown right after the start is not held up.
  for (uint32_t waited = 0; waited < IncomingLoopWaits.start_delay && !exit_requested(); waited += kStartSlice)
    thread_milli_sleep(kStartSlice);
  tovel_StringList batch;
  {
    tovel_InMail left_working;
    left_working.setStatus(str.status.working);
    left_working.getAllWithStatus(batch);
  }
  while (!exit_requested()) {
    while (batch.empty() && !exit_requested()) {
      Global->setIsThereNewMail(false);
      tovel_OneIncoming::TakeDueRetries(batch);
      tovel_InMail queue;
      const bool claim_refused = batch.empty() && queue.getNextToProcess(kClaimBatch, batch) != tovel_success;
      if (batch.empty()) wait_for_new_mail(claim_refused);
    }
    start_batch(batch);
    batch.clear();
  }
  wait_for_sessions_to_end();
  return tovel_success;
}

void* tovel_OneIncoming::ProcessOneIncomingMessage(void* id_text) {
  std::string* owned = static_cast<std::string*>(id_text);
  const std::string id = *owned;
  delete owned;
  DoProcessOneIncomingMessage(id);
  return nullptr;
}

tovel_result DoProcessOneIncomingMessage(const std::string& inmail_id) {
  set_thread_priority(3);
  TOVEL_TRACE("ProcessOneIncomingMessage, ID: " + inmail_id);
  try {
    tovel_OneIncoming message(inmail_id);
    message.go();
  } catch (const std::exception& error) {
    tovel_report_os_exception("DoProcessOneIncomingMessage", error.what());
  } catch (...) {
    tovel_report_unknown_exception("DoProcessOneIncomingMessage", __FILE__, __LINE__);
  }
  // Whatever happened, the session is released: a lost count would make
  // the loop, and shutdown, wait for ever.
  Global->SubtractIMSessionNumber();
  return tovel_success;
}

bool tovel_OneIncoming::InmailSessionsAreAvailable() { return Global->GetIMSessionNumber() < kMaxWorkerSessions; }

bool tovel_OneIncoming::InmailSessionsInMemoryAreAvailable() {
  return Global->GetIMMemorySessionNumber() < kMaxMemorySessions;
}

void tovel_OneIncoming::AddIdToCurrentlyBeingProcessed(const std::string& id, const std::string& line) {
  semaphore_lock guard(statistics_lock());
  const std::string stamped = line + " (" + DateTimeStampEasyRead() + ")";
  auto [entry, added] = statistics().in_progress.try_emplace(id, stamped);
  if (!added) entry->second += "\n" + stamped;
}

bool tovel_OneIncoming::CheckIfInmailIdIsCurrentlyBeingProcessed(const std::string& id) {
  semaphore_lock guard(statistics_lock());
  return statistics().in_progress.count(id) > 0;
}

void tovel_OneIncoming::RemoveIdFromCurrentlyBeingProcessed(const std::string& id) {
  semaphore_lock guard(statistics_lock());
  statistics().in_progress.erase(id);
}

void tovel_OneIncoming::RetryLater(const std::string& id) {
  if (id.empty()) return;
  {
    semaphore_lock guard(statistics_lock());
    statistics().retries[id] = tovel_Clock::elapsed() + std::chrono::milliseconds(IncomingLoopWaits.retry_pause);
  }
  // The loop may sleep in a wait that began before this pause: woken, it
  // asks again and waits no longer than the pause.
  Global->setIsThereNewMail(true);
}

void tovel_OneIncoming::TakeDueRetries(tovel_StringList& ids) {
  semaphore_lock guard(statistics_lock());
  const tovel_Clock::elapsed_point now = tovel_Clock::elapsed();
  auto& retries = statistics().retries;
  for (auto retry = retries.begin(); retry != retries.end();) {
    if (retry->second > now) {
      ++retry;
      continue;
    }
    ids.push_back(retry->first);
    retry = retries.erase(retry);
  }
}

void tovel_OneIncoming::IncrementOneOfTrackingByMessageType(const std::string& text) {
  semaphore_lock guard(statistics_lock());
  ++statistics().total;
  ++statistics().by_type[text];
}

std::string tovel_OneIncoming::GetIncomingStats() {
  semaphore_lock guard(statistics_lock());
  std::string report;
  for (const auto& [text, count] : statistics().by_type) report += text + ": " + ULong2String(count) + "\n";
  report += "Total incoming messages processed (all types): " + ULong2String(statistics().total);
  report += "\n========\nStatus of currently processing incoming messages:\n---\n";
  for (const auto& [id, lines] : statistics().in_progress) report += id + ": " + lines + "\n---\n";
  return report;
}
