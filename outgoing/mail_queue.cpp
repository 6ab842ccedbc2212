#include "outgoing/mail_queue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "data/outmail.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/global.h"
#include "foundation/program_identity.h"
#include "foundation/semaphores.h"
#include "foundation/stringlists.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"
#include "outgoing/current_jobs.h"
#include "outgoing/send_job.h"

std::atomic<bool> leave_mail_send_loop{false};
std::atomic<uint32_t> max_jobs_permitted{11};
std::atomic<uint32_t> job_room_wait_seconds{5};

namespace {

constexpr uint32_t kMaxJobs = 400;
// Server messages to one recipient run as jobs of their own beside the job
// limit, up to this many at once (see start_server_message_jobs).
constexpr uint32_t kServerMessageJobs = 10;
constexpr uint32_t kStartPauseSeconds = 4;
constexpr uint32_t kSameRowWaitSeconds = 10;
constexpr uint32_t kIdleRounds = 120;
const char kJobThreadName[] = "Send one outgoing email job";

uint32_t current_number_of_outmail_jobs = 0;  // guarded: OutmailCounterLock
// The server-message jobs running beside the job limit; not in the count above.
std::atomic<uint32_t> server_message_jobs{0};
// The jobs that gave their place back and still run (see GiveBackQueuePlace);
// in neither count above.
std::atomic<uint32_t> waiting_jobs{0};
// The rows started beside the limit since the queue fetched its batch: the
// batch may hold them, and must not start them again. The queue thread's own.
std::set<std::string> started_beside;
// Notified with every counted job that ends, under OutmailCounterLock.
std::condition_variable_any job_ended;

bool exiting() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

os_critical_section& counter_lock() { return bank_lock(&tovel_Semaphores::OutmailCounterLock); }

void track_thread(const std::string& text) {
  if (thread_stat_is_on.load()) LogThreadActivity(text, __FILE__, __LINE__);
}

void* SendOneServerMessage(void* job) {
  DoSendOneOutmail(static_cast<tovel_MailSend*>(job), false);
  return nullptr;
}

// One job's place, under the job limit (counted) or beside it, given up.
void leave_place(bool counted) {
  if (counted)
    OutmailCounterSubtract();
  else
    server_message_jobs.fetch_sub(1);
}

// A job that only waits for silent or full exchangers moves from its place
// to the waiting jobs: the count of jobs in progress never drops meanwhile.
void wait_outside_place(bool counted) {
  waiting_jobs.fetch_add(1);
  leave_place(counted);
}

// Starts one claimed row's job, counted under the job limit or as a server
// message beside it; false when the thread could not start.
bool start_job(const std::string& id, bool counted = true) {
  InsertIntoCurrentJobs(id);
  tovel_OutMail row(false);
  row.setMessageID(id);
  row.markOneAsPending();
  if (counted)
    OutmailCounterAdd();
  else
    server_message_jobs.fetch_add(1);
  auto* job = new tovel_MailSend;
  job->MessageID = id;
  job->give_back_queue_place = [counted] { wait_outside_place(counted); };
  tovel_Thread thread(counted ? SendOneOutmail : SendOneServerMessage, job, kJobThreadName);
  if (thread.started() == tovel_success) return true;
  // The row stays "pending" until the next start puts it back to "new".
  delete job;
  DeleteFromCurrentJobs(id);
  leave_place(counted);
  return false;
}

// Replies, notices and confirmations made on the incoming road are queued
// rows (so that a restart can tell them from messages never sent), and the
// queue takes rows by Priority, list postings ("3") first. Behind a steady
// stream of postings that fills every job of the limit they would wait until
// the stream ends. Each one is a single recipient's job, so they run beside
// the limit, a few at once, as soon as the queue looks.
void start_server_message_jobs() {
  const uint32_t running = server_message_jobs.load();
  if (running >= kServerMessageJobs || exiting()) return;
  tovel_StringList ids;
  if (tovel_OutMail(false).getNextServerMessagesToSend(kServerMessageJobs - running, ids) != tovel_success) return;
  for (const std::string& id : ids)
    if (CheckIfExistsInCurrentJobs(id) != tovel_yes && start_job(id, false)) started_beside.insert(id);
}

// The queue's pause while its jobs fill the limit; server messages go on.
void full_wait() {
  start_server_message_jobs();
  WaitForJobRoom();
}

void drain() {
  if (OutmailJobsInProgress() != 0) {
    while (OutmailJobsInProgress() != 0) {
      DisplayMessage("Waiting for " + ULong2String(OutmailJobsInProgress()) + " outgoing messages, " +
                     ULong2String(Global->GlobalSmtpThreadNumber()) + " sessions to finish processing.");
      QueueSleep(1);
    }
    DisplayMessage("All pending outgoing messages were processed.");
  }
  while (Global->GlobalSmtpThreadNumber() != 0) {
    QueueSleep(1);
    DisplayMessage("Mailq is waiting for " + ULong2String(Global->GlobalSmtpThreadNumber()) +
                   " mail send sessions to finish.");
  }
}

// One second of the idle wait, ended the moment a new outmail row raises
// the flag, so its send job starts right away. A test that put its own sleep
// in QueueSleep keeps the rounds in its hands.
void idle_round() {
  if (QueueSleep != thread_sleep) {
    QueueSleep(1);
    return;
  }
  Global->WaitForOutgoingMail(std::chrono::seconds(1));
}

}  // namespace

void (*QueueSleep)(uint32_t seconds) = thread_sleep;

void* MailSend(void*) {
  DoMailSend();
  leave_mail_send_loop = true;
  DisplayMessage("Email sending has finished.");
  return nullptr;
}

tovel_result LoadMaxJobsSetting() {
  const std::string in_force = ULong2String(max_jobs_permitted - 1);
  uint32_t limit = String2ULong(specific::getConfigValue(str.config.MaxJobs, in_force));
  if (limit > kMaxJobs) limit = kMaxJobs;
  if (limit == 0) {
    // No job at all would leave every queued message waiting for ever.
    tovel_assertion_failed("MaxJobs > 0", __FILE__, __LINE__);
    limit = 1;
  }
  max_jobs_permitted = limit + 1;
  return tovel_success;
}

namespace {

uint32_t room_for(uint32_t running) {
  const uint32_t permitted = max_jobs_permitted;
  return running >= permitted ? 0 : permitted - running;
}

}  // namespace

uint32_t AvailableOutMailThreads() {
  OutmailCounterGet();
  return room_for(OutmailCounterGet());
}

void WaitForJobRoom() {
  // A test that put its own sleep in QueueSleep keeps the rounds in its hands.
  if (QueueSleep != thread_sleep) {
    QueueSleep(job_room_wait_seconds);
    return;
  }
  std::unique_lock<os_critical_section> lock(counter_lock());
  job_ended.wait_for(lock, std::chrono::seconds(job_room_wait_seconds.load()),
                     [] { return room_for(current_number_of_outmail_jobs) >= 2 || exiting(); });
}

void OutmailCounterAdd() {
  semaphore_lock guard(counter_lock());
  ++current_number_of_outmail_jobs;
  if (current_number_of_outmail_jobs >= max_jobs_permitted)
    tovel_assertion_failed("current_number_of_outmail_jobs < max_jobs_permitted", __FILE__, __LINE__);
}

void OutmailCounterSubtract() {
  semaphore_lock guard(counter_lock());
  if (current_number_of_outmail_jobs == 0) {
    tovel_assertion_failed("current_number_of_outmail_jobs > 0", __FILE__, __LINE__);
    return;  // lowered below 0 the count would keep the drain waiting for ever
  }
  --current_number_of_outmail_jobs;
  // Under the lock: the queue that found no room cannot miss it.
  job_ended.notify_all();
}

uint32_t OutmailCounterGet() {
  semaphore_lock guard(counter_lock());
  return current_number_of_outmail_jobs;
}

uint32_t OutmailJobsInProgress() {
  // The places first: a job joins the waiting jobs before it leaves its
  // place, so a count read meanwhile may hold it twice, never not at all.
  const uint32_t in_places = OutmailCounterGet() + server_message_jobs.load();
  return in_places + waiting_jobs.load();
}

tovel_result unPendifyOutmail() {
  tovel_OutMail row(false);
  if (row.unPendify() != tovel_success) tovel_assertion_failed("unPendify() == tovel_success", __FILE__, __LINE__);
  return tovel_success;
}

void WaitUntilNextOutmailCheck() {
  TOVEL_TRACE("Done sending mail, sleeping until new mail arrives.");
  for (uint32_t round = 0; round < kIdleRounds; ++round) {
    if (exiting() || Global->getIsThereOutgoingMail()) return;
    idle_round();
  }
}

tovel_result DoMailSend() {
  static std::atomic<bool> ALREADY_RUNNING{false};
  if (ALREADY_RUNNING.exchange(true)) tovel_assertion_failed("ALREADY_RUNNING == false", __FILE__, __LINE__);
  Global->setMaxMailThreads();
  LoadMaxJobsSetting();
  TOVEL_TRACE("Starting mailq thread");
  set_thread_priority(2);
  if (Global->no_mail) return tovel_success;
  unPendifyOutmail();
  QueueSleep(kStartPauseSeconds);
  while (!exiting()) {
    // A limit lowered below the running jobs leaves no room: wait for one to end.
    if (AvailableOutMailThreads() < 2) {
      full_wait();
      continue;
    }
    start_server_message_jobs();
    started_beside.clear();
    tovel_StringList ids;
    tovel_OutMail queue(false);
    // Lowered before the question, not after its empty answer: a row queued
    // in between then still ends the idle wait at once.
    Global->setIsThereOutgoingMail(false);
    if (queue.getNextToSend(AvailableOutMailThreads(), ids) != tovel_success) {
      WaitUntilNextOutmailCheck();
      continue;
    }
    if (ids.empty() || exiting()) continue;
    if (debug_trace_is_on.load())
      for (const std::string& id : ids) TOVEL_TRACE(id);
    for (const std::string& id : ids) {
      while (AvailableOutMailThreads() < 2 && !exiting()) full_wait();
      if (exiting()) break;
      if (started_beside.count(id) != 0) continue;
      if (CheckIfExistsInCurrentJobs(id) == tovel_yes) {
        TOVEL_TRACE("Tried to send same message twice");
        QueueSleep(kSameRowWaitSeconds);
        continue;
      }
      start_job(id);
    }
  }
  drain();
  TOVEL_TRACE("Mailq thread exiting normally.");
  return tovel_success;
}

void* SendOneOutmail(void* job) {
  DoSendOneOutmail(static_cast<tovel_MailSend*>(job));
  return nullptr;
}

tovel_result DoSendOneOutmail(tovel_MailSend* job, bool counted) {
  const std::string id = job->MessageID;
  if (String2ULong(id) == 0) DisplayToCerr("MessageID Integrity check failed in DoSendOneOutmail");
  track_thread("[MAILQ] Beginning to try to send message: [mid: " + id);
  TOVEL_TRACE("Beginning to try to send message #: " + id);
  job->sendByMessageID();
  job->StoreFinalStatusOnceWritesPass();
  TOVEL_TRACE("Finished trying to send message #: " + id);
  track_thread("[MAILQ] Finished sending outmail job [mid: " + id + "]");
  track_thread("[MAILQ] Deleting ID from job list: [mid: " + id);
  DeleteFromCurrentJobs(id);
  track_thread("[MAILQ] Deleted ID from job list: [mid: " + id);
  track_thread("[MAILQ] Cleaning up finished job: [mid: " + id);
  const bool waited_outside = job->QueuePlaceGivenBack();
  delete job;
  track_thread("[MAILQ] Cleaning up finished job: [mid: " + id);
  if (waited_outside)
    waiting_jobs.fetch_sub(1);
  else
    leave_place(counted);
  track_thread("[MAILQ] Cleaning up finished job: [mid: " + id);
  return tovel_success;
}
