/*
 * Takes the recipients of one job through a first pass and, for domains without a free connection,
 * a second pass that keeps asking for reservations. A recipient enters the job's transient set
 * before it is launched or parked in a map by domain, and is taken out here if it is given back,
 * handed off or dropped. Each launch is preceded by a rise of the local session count, and
 * WaitForSmtpThreadsToFinish holds the job until that count is 0 again. The job's recipient lists
 * change under the job lock, which must not be requested while the loop's own lock is held.
 */
#include "outgoing/send_loop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <system_error>

#include "data/members.h"
#include "foundation/address.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/global.h"
#include "foundation/program_identity.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"
#include "outgoing/send_job.h"
#include "outgoing/merge_facade.h"
#include "outgoing/smtp_session.h"
#include "outgoing/smtp_session_stats.h"

namespace {

constexpr uint32_t kDefaultIntervalNumber = 1000;
constexpr uint32_t kDefaultIntervalDivisor = 10;
constexpr uint32_t kLongMemberId = 50;
constexpr uint32_t kAllocationRetrySeconds = 5;
constexpr uint32_t kMemberCyclePauseMs = 200;
constexpr uint32_t kAddressCyclePauseMs = 1000;
constexpr auto kFinishWait = std::chrono::seconds(2);

bool exiting() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

// The second pass's display records (option morestats): one per waiting
// domain of this job's thread, erased when its last recipient is started or
// given back.
std::string display_key(const std::string& domain) {
  // The key comes from the calling thread, so a record can be erased only on the thread that made
  // it. Thread 4711 waiting for example.org gives "(4711)example.org", apart from another job's
  // record for the same domain.
  return "(" + std::to_string(static_cast<unsigned long>(::gettid())) + ")" + domain;
}

void show_limited(const mapStringDequeULong& limited, bool by_member) {
  if (!nb_figures.display_second_pass_connection_limits.load()) return;
  semaphore_lock guard(bank_lock(&tovel_Semaphores::ConnectionLimitedJobsLock));
  for (const auto& [domain, waiting] : limited) {
    ConnectionLimitedTimingInfo& info = ConnectionLimitedDisplayMap[display_key(domain)];
    // In a waiting entry, items are the recipients not yet started, number the reservations
    // granted but not yet used, and numbers the exchangers handed to each session of the domain.
    info.requested = static_cast<uint32_t>(waiting.items.size());
    info.available = waiting.number;
    info.mx_hosts = static_cast<uint32_t>(waiting.numbers.size());
    info.id_based = by_member ? 1 : 0;
  }
}

void forget_limited(const std::string& domain) {
  if (!nb_figures.display_second_pass_connection_limits.load()) return;
  semaphore_lock guard(bank_lock(&tovel_Semaphores::ConnectionLimitedJobsLock));
  ConnectionLimitedDisplayMap.erase(display_key(domain));
}

os_critical_section& local_lock() { return bank_lock(&tovel_Semaphores::LocalSmtpThreadLock); }

// Each recipient still waiting for a connection leaves the job's in-flight
// set for where settle (domain, recipient) puts it, under the job lock; the
// map is emptied. The number of recipients it held.
template <class Settle>
uint32_t release_waiting(tovel_MailSend& job, bool by_member, mapStringDequeULong& limited, Settle settle) {
  // Held over removal and settle together, so that no other holder of the job lock finds a
  // recipient in neither place. forget_limited takes the display lock inside it, so code holding
  // the display lock must not ask for the job lock.
  semaphore_lock guard(job.job_lock());
  uint32_t released = 0;
  for (auto& [domain, waiting] : limited) {
    forget_limited(domain);
    for (const std::string& recipient : waiting.items) {
      if (by_member)
        job.RemoveFromIDTransientRecipients(recipient);
      else
        job.RemoveFromEmailTransientRecipients(recipient);
      settle(domain, recipient);
      ++released;
    }
  }
  limited.clear();
  return released;
}

// A control character in an address could end the SMTP command line early
// and smuggle a command of its own: such an address is never sent to.
bool has_control_character(const std::string& address) {
  // The bytes are read as unsigned: where char is signed, a byte of 0x80 or above would be
  // negative, count as below 0x20 and get an address with non-ASCII letters refused.
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

tovel_GlobalSmtpThreadPermission::tovel_GlobalSmtpThreadPermission(tovel_MailSend* job) {
  // Without a job there are no deliveries to record while waiting, so the plain wait is used.
  if (job == nullptr) {
    Global->WaitForSmtpThreadSlot();
    return;
  }
  // Every slot may be held for this job's own unrecorded deliveries: the
  // record that gives them back is the group commit of all of them.
  Global->WaitForSmtpThreadSlot([job] { return job->RecordDeliveries(); });
}

tovel_GlobalSmtpThreadPermission::~tovel_GlobalSmtpThreadPermission() {
  // A lent slot was already given back by lend, so counting it down again would free a slot that
  // another session holds. What may remain is a claim that take_back started, and that is
  // withdrawn.
  if (held_)
    Global->GlobalSmtpThreadTracking(false);
  else
    Global->WithdrawSmtpThreadSlotClaim(claimed_);
}

void tovel_GlobalSmtpThreadPermission::lend() {
  // A second call finds held_ false and does nothing, so one slot is not given back twice.
  if (!held_) return;
  held_ = false;
  Global->GlobalSmtpThreadTracking(false);
}

bool tovel_GlobalSmtpThreadPermission::take_back() {
  // Nothing is claimed while the slot is held, which keeps it from being counted twice. claimed_
  // goes along with each attempt and is what the destructor withdraws if none succeeded.
  if (!held_) held_ = Global->ClaimSmtpThreadSlot(claimed_);
  return held_;
}

tovel_SmtpSendSessionPackage::~tovel_SmtpSendSessionPackage() {
  // The package deletes neither the session nor the permission. Whoever ends the session must
  // clear both pointers first; one still set here is reported.
  if (this_tovel_EmailMessage != nullptr) tovel_assertion_failed("this_tovel_EmailMessage == NULL", __FILE__, __LINE__);
  if (this_GlobalSmtpThreadPermission != nullptr)
    tovel_assertion_failed("this_GlobalSmtpThreadPermission == NULL", __FILE__, __LINE__);
}

uint32_t CheckpointInterval(uint32_t total, const std::string& save_interval_number,
                            const std::string& save_interval_percent) {
  const uint32_t configured_number = String2ULong(save_interval_number);
  const uint32_t configured_divisor = String2ULong(save_interval_percent);
  // With 50000 recipients, a number of 100 and a divisor of 0 both fall back, giving max(50000 /
  // 10, 1000) = 5000; with 3000 recipients the floor of 1000 wins. A divisor of 20 means a
  // twentieth of the total, 2500 of 50000. The lower bound of 1 also rules out a division by zero.
  const uint32_t number = configured_number > 100 ? configured_number : kDefaultIntervalNumber;
  const uint32_t divisor = configured_divisor >= 1 && configured_divisor <= 200 ? configured_divisor
                                                                               : kDefaultIntervalDivisor;
  return std::max(total / divisor, number);
}

void SendLoopMultiThreaded::LocalSmtpThreadTracking(bool add) {
  {
    semaphore_lock guard(local_lock());
    // Starts and ends both count as progress; quiet_for measures from here, and with it the
    // give-back and the hand-off.
    last_progress_ = tovel_Clock::elapsed();
    if (add) {
      ++local_smtp_threads;
      return;
    }
    // The count is unsigned: going below 0 would wrap to a huge number, and
    // WaitForSmtpThreadsToFinish would go on waiting for sessions that do not exist.
    if (local_smtp_threads == 0) {
      tovel_assertion_failed("local_smtp_threads > 0", __FILE__, __LINE__);
      return;
    }
    --local_smtp_threads;
    // Notified under the lock: the waiting job may end the loop once it sees 0.
    sessions_ended_.notify_all();
  }
}

uint32_t SendLoopMultiThreaded::LocalSmtpThreadNumber() {
  semaphore_lock guard(local_lock());
  return local_smtp_threads;
}

tovel_result SendLoopMultiThreaded::WaitForSmtpThreadsToFinish() {
  uint32_t waits = 0;
  tovel_MailSend& job = *this_tovel_MailSend;
  std::unique_lock<os_critical_section> wait_lock(local_lock());
  while (local_smtp_threads != 0) {
    if (exiting() && debug_trace_is_on.load())
      TOVEL_TRACE("One job is waiting for " + ULong2String(local_smtp_threads) +
                  " mail send threads to exit, have waited " + ULong2String(2 * waits) + " seconds");
    // The record and the give-back take the job lock, which a finishing
    // session holds while it takes this one: they run with this one let go.
    wait_lock.unlock();
    const bool unrecorded = job.HasUnrecorded();
    if (unrecorded && job.RecordDue()) job.RecordDeliveries();
    give_back_place_when_quiet();
    wait_lock.lock();
    // The last session may have ended while the lock was let go, and its notification reached
    // nobody. Without this second look the job would sleep through a whole wait for nothing.
    if (local_smtp_threads == 0) break;
    // Unrecorded deliveries shorten the sleep to record_delay, so that their group commit is not
    // put off by sessions that are still running.
    std::chrono::milliseconds wait = unrecorded ? tovel_MailSend::record_delay : kFinishWait;
    if (!job.QueuePlaceGivenBack()) {
      // Woken in time to give the place back.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_back_after - quiet_for());
      // With 4200 ms quiet out of 5000, left is 800 ms and replaces a wait of 2000. A time already
      // past is raised to 1 ms, and the next turn of the loop gives the place back. Rounding left
      // up avoids waking a fraction too early. clamp requires wait itself to be at least 1 ms.
      wait = std::clamp(left, std::chrono::milliseconds(1), wait);
    }
    sessions_ended_.wait_for(wait_lock, wait);
    ++waits;
  }
  return tovel_success;
}

// WaitForSmtpThreadsToFinish calls this while it holds the same lock, so that lock has to admit
// its owner a second time. The inner hold ends on return, before the wait on the condition
// variable.
tovel_Clock::elapsed_point::duration SendLoopMultiThreaded::quiet_for() {
  semaphore_lock guard(local_lock());
  return tovel_Clock::elapsed() - last_progress_;
}

void SendLoopMultiThreaded::give_back_place_when_quiet() {
  if (this_tovel_MailSend->QueuePlaceGivenBack() || quiet_for() < give_back_after) return;
  this_tovel_MailSend->GiveBackQueuePlace();
}

void SendLoopMultiThreaded::hand_off_waiting(recipient_kind kind, mapStringDequeULong& limited) {
  tovel_MailSend& job = *this_tovel_MailSend;
  // Cut to whole seconds for the log texts: 240000 ms reads as 240, and a shortened 500 ms as 0.
  const std::string seconds =
      ULong2String(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(hand_off_after).count()));
  const bool by_member = kind == recipient_kind::member;
  const uint32_t handed =
      release_waiting(job, by_member, limited, [&](const std::string& domain, const std::string& recipient) {
        // Both kinds end in their failed list, but only members get a debug log line naming the
        // domain. The lambda runs under the job lock that release_waiting holds.
        if (!by_member) {
          job.AddToEmailFailedRecipients(recipient);
          return;
        }
        job.AddToDebugLog(recipient, "<-- No connection to a mail exchanger of " + domain + " came free in " +
                                         seconds + " seconds\n");
        job.AddToIDFailedRecipients(recipient);
      });
  job.AddToProgressLog(ULong2String(handed) + " recipients found no connection to their mail exchangers in " +
                       seconds + " seconds: they are sent to again at the next try");
}

tovel_result SendLoopMultiThreaded::SendNow(const std::string& MessageID, const std::string& From,
                                            const deqString& segments, deqString& addresses, deqString& ids,
                                            uint32_t total) {
  checkpoint_interval = CheckpointInterval(total, specific::getConfigValue(str.config.SaveIntervalNumber, ""),
                                           specific::getConfigValue(str.config.SaveIntervalPercent, ""));
  merge_plan plan;
  // With both lists empty the plan keeps its defaults and no segment is searched for tags.
  if (!addresses.empty() || !ids.empty()) {
    SegmentsNeedingMerge(segments, plan.positions, plan.full_records);
    // A member-id tag without a list part takes the member's own List, so
    // such a message needs whole member rows.
    bool needs_list = false;
    // Works on the positions found just above, so the two calls cannot change places.
    SegmentListParts(segments, plan.positions, plan.list_parts, needs_list);
    if (needs_list) plan.full_records = true;
    plan.merge_sender = TextNeedsMerge(From);
    // Only whether there is a relay: the recipients take the turns.
    plan.relay = Global->hasRelayHost();
  }
  if (!addresses.empty()) {
    AddAllMailSendJobs(recipient_kind::address, MessageID, From, segments, plan, addresses);
    // Besides waiting, this records the remaining deliveries and may give the queue place back, so
    // it is needed even when the second pass had nothing to do.
    WaitForSmtpThreadsToFinish();
  }
  if (!ids.empty()) {
    AddAllMailSendJobs(recipient_kind::member, MessageID, From, segments, plan, ids);
    WaitForSmtpThreadsToFinish();
  }
  // The address sessions have all reported by now, so an address still in the transient set was
  // never settled.
  if (this_tovel_MailSend->GetEmailTransientRecipientsCount() != 0)
    tovel_assertion_failed("this_tovel_MailSend->GetEmailTransientRecipientsCount() == 0", __FILE__, __LINE__);
  return tovel_success;
}

void SendLoopMultiThreaded::AddAllMailSendJobs(recipient_kind kind, const std::string& MessageID,
                                               const std::string& From, const deqString& segments,
                                               const merge_plan& plan, deqString& recipients) {
  mapStringDequeULong limited;
  FirstPass(kind, MessageID, From, segments, plan, recipients, limited);
  // A first pass that stopped early also gets here with its parked recipients. On shutdown
  // DoConnectionLimited skips its loop and goes straight to putting them back on the to-send list.
  if (limited.empty()) return;
  if (kind == recipient_kind::member) this_tovel_MailSend->AddToProgressLog("Beginning 2nd pass send");
  DoConnectionLimited(kind, MessageID, From, segments, plan, limited);
}

bool SendLoopMultiThreaded::should_stop(const std::string& MessageID, uint32_t start) {
  // A reading behind the pass's start counts as no time gone, never as a
  // wrapped-around day that would stop the job after one recipient.
  const uint32_t now = lazy_time_now();
  const uint32_t elapsed = now > start ? now - start : 0;
  // start is the time the calling pass began. With a start of 1000 and a limit of 3600 seconds, a
  // reading of 4600 stops the pass, while a reading of 998 counts as 0 seconds.
  return Global->doWeStopThisMessage(MessageID) || elapsed >= Global->max_job_run_seconds;
}

void SendLoopMultiThreaded::FirstPass(recipient_kind kind, const std::string& MessageID, const std::string& From,
                                      const deqString& segments, const merge_plan& plan, deqString& recipients,
                                      mapStringDequeULong& limited) {
  const uint32_t start = lazy_time_now();
  uint32_t counter = 0;
  tovel_MailSend& job = *this_tovel_MailSend;
  const bool by_member = kind == recipient_kind::member;
  // One member object, and so one open of the members table, for the whole
  // pass: opening and closing it around each recipient took nearly half of
  // the job thread's time. Each recipient clears it first.
  tovel_Members member;
  while (!recipients.empty()) {
    // A copy, because the list entry is popped before the recipient is launched or parked.
    const std::string recipient = recipients.front();
    std::string address = recipient;
    if (by_member) {
      // A long id is only reported; the recipient is then looked up like any other.
      if (recipient.size() > kLongMemberId)
        TOVEL_NOTIFY("Large member id of size " + ULong2String(static_cast<uint32_t>(recipient.size())) +
                     " found in outgoing job " + MessageID + " with data '" + recipient + "'");
      // A failed lookup is counted as a deleted member. Nothing has been reserved or marked in
      // flight yet, so there is nothing to undo.
      if (member.RetrieveMinimalMemberInfo(plan.full_records, recipient) != tovel_success) {
        semaphore_lock guard(job.job_lock());
        job.AddToMembersDeletedFromThisJob();
        recipients.pop_front();
        continue;
      }
      address = member.getEmailAddr();
    } else {
      member.clear();
      member.setEmailAddr(address);
    }
    std::string domain;
    const bool control = has_control_character(address);
    if (control) tovel_assertion_failed("address holds no control character", __FILE__, __LINE__);
    // No usable domain means no exchanger to ask for, so the recipient is recorded as unreachable
    // without passing through the transient set.
    if (control || getDomainFromEmailAddress(address, domain) != tovel_success || domain.empty()) {
      semaphore_lock guard(job.job_lock());
      if (by_member)
        job.AddToIDUnreachableRecipients(recipient);
      else
        job.AddToEmailUnreachableRecipients(recipient);
      recipients.pop_front();
      continue;
    }
    {
      // The addition and the pop share one hold of the job lock, so that whoever takes the lock
      // next finds the recipient in the transient set and no longer in the list.
      semaphore_lock guard(job.job_lock());
      if (by_member)
        job.AddToIDTransientRecipients(recipient);
      else
        job.AddToEmailTransientRecipients(recipient);
      recipients.pop_front();
    }
    std::vector<uint32_t> mx_hosts;
    // Asked for each recipient, even if its domain already has others parked: a connection that
    // came free meanwhile goes to this one ahead of them. A grant must be matched later by a
    // GlobalSmtpDomainTrackingSubtract.
    if (!AskForDomainSendPermission(plan.relay, domain, mx_hosts)) {
      auto waiting = limited.find(domain);
      if (waiting == limited.end())
        limited.emplace(domain, string_deque_ulong(recipient));
      else
        waiting->second.items.push_back(recipient);
    } else {
      // Counted before the launch, since the session may end, or drop_unbuilt count it down,
      // before launch returns; the count could otherwise be lowered from 0.
      LocalSmtpThreadTracking(true);
      launch(kind, plan, domain, mx_hosts, MessageID, From, segments, recipient, member);
    }
    // Tested once the recipient is launched or parked, so a stop leaves nobody half handled. Those
    // not reached are still in recipients, and the parked ones stay in limited for the second pass
    // to settle.
    if (exiting() || should_stop(MessageID, start)) {
      job.saveStatusToOutMail();
      return;
    }
    // Counts launched and parked recipients; deleted and unreachable ones have left this turn
    // earlier.
    ++counter;
    CheckIfNeedToCheckpointTheQueue(counter);
  }
}

void SendLoopMultiThreaded::DoConnectionLimited(recipient_kind kind, const std::string& MessageID,
                                                const std::string& From, const deqString& segments,
                                                const merge_plan& plan, mapStringDequeULong& limited) {
  const uint32_t start = lazy_time_now();
  uint32_t counter = 0;
  tovel_MailSend& job = *this_tovel_MailSend;
  const bool by_member = kind == recipient_kind::member;
  if (limited.empty()) {
    tovel_notice();
    return;
  }
  bool stop = false;
  while (!limited.empty() && !exiting()) {
    // One call asks for reservations for all waiting domains and leaves the grants in each entry's
    // number and the exchangers in its numbers.
    Global->GlobalSmtpDomainTrackingAddMany(limited);
    show_limited(limited, by_member);
    deqString finished;
    for (auto& [domain, waiting] : limited) {
      // With 5 recipients waiting and 2 reservations granted, two are started and three stay for
      // the next round. The grant must not exceed the recipients waiting, as a surplus would
      // vanish with the erased entry without being given back.
      while (!waiting.items.empty() && waiting.number > 0) {
        --waiting.number;
        const std::string recipient = waiting.items.front();
        waiting.items.pop_front();
        if (waiting.items.empty()) {
          // Only noted here: erasing the entry now would invalidate the range loop's iterator and
          // the reference waiting that is still in use.
          finished.push_back(domain);
          forget_limited(domain);
        }
        tovel_Members member;
        if (by_member) {
          // Only the id was parked, so the row is read now, and the member may have been deleted
          // since the first pass. The session count has not been raised yet, which leaves just the
          // transient entry and the reservation to undo.
          if (member.RetrieveMinimalMemberInfo(plan.full_records, recipient) != tovel_success) {
            semaphore_lock guard(job.job_lock());
            job.RemoveFromIDTransientRecipients(recipient);
            job.AddToMembersDeletedFromThisJob();
            TOVEL_TRACE("Info: Member deleted before lookup can be done.");
            // Its reservation goes back, so the count matches the sessions.
            Global->GlobalSmtpDomainTrackingSubtract(domain);
            continue;
          }
        } else {
          member.setEmailAddr(recipient);
        }
        LocalSmtpThreadTracking(true);
        launch(kind, plan, domain, waiting.numbers, MessageID, From, segments, recipient, member);
        ++counter;
        CheckIfNeedToCheckpointTheQueue(counter);
      }
    }
    for (const std::string& domain : finished) limited.erase(domain);
    // Kept in a variable because the block after the loop has to know why the loop ended.
    stop = should_stop(MessageID, start);
    if (exiting() || stop) break;
    if (job.RecordDue()) job.RecordDeliveries();
    give_back_place_when_quiet();
    // The start or end of a single session, for whatever domain, restarts this period for all
    // waiting domains. Once it has run out, hand_off_waiting empties the map, which ends the loop.
    if (!limited.empty() && quiet_for() >= hand_off_after) hand_off_waiting(kind, limited);
    if (!limited.empty()) thread_milli_sleep(by_member ? kMemberCyclePauseMs : kAddressCyclePauseMs);
  }
  // exiting is asked again because a shutdown can end the loop through its condition while stop is
  // still false.
  if (exiting() || stop) {
    // Back to the to-send list, saved into the row.
    release_waiting(job, by_member, limited, [&](const std::string&, const std::string& recipient) {
      (by_member ? job.IDRecipients : job.EmailRecipients).push_back(recipient);
    });
    job.saveStatusToOutMail();
  }
  // The loop ends normally only with an empty map, and a stop has just emptied it through
  // release_waiting.
  if (!limited.empty()) tovel_assertion_failed("ConnectionLimited.size() == 0", __FILE__, __LINE__);
}

bool SendLoopMultiThreaded::AskForDomainSendPermission(bool relay, const std::string& domain,
                                                       std::vector<uint32_t>& mx_hosts) {
  // With a relay no domain reservation is taken: mx_hosts stays empty, nobody is parked for a
  // second pass, and drop_unbuilt must not give a reservation back.
  if (relay) return true;
  return Global->GlobalSmtpDomainTrackingAdd(domain, mx_hosts);
}

bool SendLoopMultiThreaded::launch(recipient_kind kind, const merge_plan& plan, const std::string& domain,
                                   const std::vector<uint32_t>& mx_hosts, const std::string& MessageID,
                                   const std::string& From, const deqString& segments, const std::string& recipient,
                                   tovel_Members& member) {
  // Must start as null, since BuildMessagePackage allocates only while it is.
  tovel_EmailMessageNB* session = nullptr;
  if (BuildMessagePackage(kind, plan, domain, MessageID, From, segments, recipient, member, session) !=
      tovel_success) {
    drop_unbuilt(kind, recipient, plan.relay, domain);
    return false;
  }
  // Set before the hand-over, after which the session may already be running and must not be
  // touched here.
  session->mx_hosts = mx_hosts;
  LaunchSmtpSendThreadForID(session);
  return true;
}

void SendLoopMultiThreaded::drop_unbuilt(recipient_kind kind, const std::string& recipient, bool relay,
                                         const std::string& domain) {
  // Undoes what the passes did before launch: the transient entry, the session count and, without
  // a relay, the domain reservation. Leaving out the count would keep WaitForSmtpThreadsToFinish
  // waiting forever. The recipient is counted with the deleted members and enters no retry list.
  tovel_notice();
  tovel_MailSend& job = *this_tovel_MailSend;
  {
    semaphore_lock guard(job.job_lock());
    if (kind == recipient_kind::member)
      job.RemoveFromIDTransientRecipients(recipient);
    else
      job.RemoveFromEmailTransientRecipients(recipient);
    job.AddToMembersDeletedFromThisJob();
  }
  LocalSmtpThreadTracking(false);
  if (!relay) Global->GlobalSmtpDomainTrackingSubtract(domain);
}

tovel_result SendLoopMultiThreaded::BuildMessagePackage(recipient_kind kind, const merge_plan& plan,
                                                        const std::string& domain, const std::string& MessageID,
                                                        const std::string& From, const deqString& segments,
                                                        const std::string& address, tovel_Members& member,
                                                        tovel_EmailMessageNB*& session) {
  try {
    const bool by_member = kind == recipient_kind::member;
    // For a member, address holds the id that launch passed on, so the envelope address has to
    // come from the row.
    const deqString rcpt_to{by_member ? member.getEmailAddr() : address};
    const std::string mail_from = plan.merge_sender ? MergeRecipientFields(MessageID, member, From) : From;
    // Only this allocation is retried, without a limit and with 5 seconds between attempts, during
    // which the job starts nobody else. Running out of memory elsewhere in the function ends in
    // the catch-all below and drops the recipient.
    for (uint32_t failures = 0; session == nullptr;) {
      try {
        session = by_member ? new tovel_EmailMessageNB(member.getMemberID(), "", mail_from, rcpt_to, segments, true)
                            : new tovel_EmailMessageNB("", address, mail_from, rcpt_to, segments, true);
      } catch (const std::bad_alloc&) {
        DisplayMessage("Warning: memory allocation for mail sending failed " + ULong2String(++failures) +
                       " times.\n\nYou may be very low on memory.\n\nConsider lower the number of simultaneous "
                       "sends in server config.\n\n");
        thread_sleep(kAllocationRetrySeconds);
      }
    }
    session->MessageID = MessageID;
    // Just the segments holding a tag get a merged text for this member, stored under their
    // position.
    for (uint32_t position : plan.positions) {
      if (position >= segments.size()) {
        tovel_assertion_failed("MessageLines.size() > *subst_iterate", __FILE__, __LINE__);
        continue;
      }
      const auto list_part = plan.list_parts.find(position);
      // A segment without an entry in list_parts is merged with an empty list part.
      session->merged_segments[position] =
          MergeRecipientFields(MessageID, member, segments[position],
                               list_part == plan.list_parts.end() ? std::string() : list_part->second);
    }
    relay_host relay;
    // plan.relay was settled when the job began, so getRelayHost may still find no relay now; the
    // session then targets the recipient's own domain.
    if (plan.relay && Global->getRelayHost(relay, relay_turn_)) {
      session->TargetIPAddress = relay.address;
      session->TargetPort = relay.port;
      session->send_to_target_ip = true;
    } else {
      session->TargetHost = domain;
    }
    return tovel_success;
  } catch (const std::system_error& error) {
    tovel_report_os_exception("SendLoopMultiThreaded::BuildMessagePackage", error.what());
  } catch (...) {
    tovel_report_unknown_exception("SendLoopMultiThreaded::BuildMessagePackage", __FILE__, __LINE__);
  }
  // Reached only after an exception. The session may be null or half filled; it is deleted, and
  // the caller's pointer is cleared so that it does not dangle.
  delete session;
  session = nullptr;
  return tovel_failure;
}

tovel_result SendLoopMultiThreaded::LaunchSmtpSendThreadForID(tovel_EmailMessageNB* session) {
  if (thread_stat_is_on.load()) LogThreadActivity("[JOB] Launching mail send thread", __FILE__, __LINE__);
  // Blocks the job thread until a slot is free, which is what slows the passes down to the global
  // limit. The job lock must not be held here: finishing sessions need it, and so does the
  // recording done while waiting.
  auto* permission = new tovel_GlobalSmtpThreadPermission(this_tovel_MailSend);
  // Attached before the insertion, because the session needs its job, loop and slot as soon as the
  // engine has it.
  session->atovel_SmtpSendSessionPackage =
      new tovel_SmtpSendSessionPackage(session, this_tovel_MailSend, this, permission);
  tovel_EmailMessageNB::insert_EmailMessageNB(session);
  if (thread_stat_is_on.load()) LogThreadActivity("[JOB] Launched mail send thread", __FILE__, __LINE__);
  return tovel_success;
}

tovel_result SendLoopMultiThreaded::CheckIfNeedToCheckpointTheQueue(uint32_t& counter) {
  // With an interval of 1000 the save comes at the 1001st recipient. The counter is the caller's
  // own, so resetting it here starts the next interval.
  if (counter > checkpoint_interval) {
    // The checkpoint records the deliveries too.
    this_tovel_MailSend->saveStatusToOutMail();
    counter = 0;
  } else if (this_tovel_MailSend->RecordDue()) {
    this_tovel_MailSend->RecordDeliveries();
  }
  return tovel_success;
}
