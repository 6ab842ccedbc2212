// The last step of a queued send job: the row's recipient columns, the
// delivery report in Transact, the try count, the next status, the bounces of
// a finished row, the owners' delivery notice and the administrator's report;
// stored again later while one of its writes does not pass.
#include "data/cache.h"
#include "data/outmail.h"
#include "db/table.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/program_identity.h"
#include "foundation/stringmanip.h"
#include "foundation/threads.h"
#include "foundation/upcalls.h"
#include "foundation/vocab.h"
#include "outgoing/bounces.h"
#include "data/brand.h"
#include "outgoing/send_job.h"
#include "outgoing/upcalls.h"
#include "outgoing/server_messages.h"

namespace {

// Reads the flag afresh at each call, so two checks in one completion can differ if a stop arrives
// between them.
bool exiting() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

// The whole must not be zero, so callers test it first. Multiplying in 64 bits keeps a part above
// 42,949,672 from overflowing, and the division rounds down: 2 of 3 gives 66 and 1 of 3 gives 33,
// so the shares of a report may add up to less than 100.
std::string percent_of(uint32_t part, uint32_t whole) {
  return ULong2String(static_cast<uint32_t>(uint64_t(part) * 100 / whole));
}

std::string in_flight_list(const std::set<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : " ") + item;
  return text;
}

// When each code sends a notice: after every try, once done, after the first try.
struct notice_rule {
  // Codes are unique in the table, so at most one rule applies to a list.
  char code;
  bool every_try;
  bool when_done;
  bool first_try;
  // Takes effect only when one of the three conditions above has already asked for a notice.
  bool detailed;
};

constexpr notice_rule kNoticeRules[] = {
    {'a', true, false, false, false}, {'d', true, false, false, true},  {'l', false, true, false, false},
    {'m', false, true, false, true},  {'b', false, true, true, false},  {'c', false, true, true, true},
    {'f', false, false, true, false}, {'g', false, false, true, true},
};

}  // namespace

// Both results start as false, so an empty, longer or unknown code, or a server that is stopping,
// means no notice. With code "c", the first try gives a detailed notice whatever the status, a
// second try that ends in retry gives none, and the try that reaches done gives one again.
tovel_result tovel_MailSend::DetermineTransactNotifyParams(const std::string& code, const std::string& status,
                                                           uint32_t tries, bool& notify, bool& detailed) {
  notify = false;
  detailed = false;
  if (exiting() || code.size() != 1) return tovel_success;
  for (const notice_rule& rule : kNoticeRules) {
    if (rule.code != code[0]) continue;
    notify = rule.every_try || (rule.when_done && status == str.status.done) || (rule.first_try && tries < 2);
    detailed = notify && rule.detailed;
  }
  return tovel_success;
}

tovel_result tovel_MailSend::saveFinalStatusToOutMail() {
  AddToProgressLog("Saving final message status");
  // Held to the end, so that no session moves a recipient between the counts, the columns and the
  // notices. ProcessUndeliverables and GetProgressLog take the same lock again on this thread, so
  // it has to be re-entrant.
  semaphore_lock guard(job_lock_);
  // Cleared before the early returns: a job that saves no status, or whose row is gone, does not
  // enter the repeat loop of StoreFinalStatusOnceWritesPass.
  final_status_lost = false;
  if (!save_status) return tovel_success;
  // The failure count is taken before the first write and compared at the end, so a failed write
  // in any step between them on this thread marks the completion as lost.
  const uint64_t failures = tovel_Table::WriteFailuresOfThisThread();
  tovel_OutMail row(false);
  row.setMessageID(MessageID);
  if (row.retrieveFromMessageID() != tovel_success) {
    TOVEL_NOTIFY(MessageID + " was not found, unable to run saveStatusToOutMail()");
    return tovel_failure;
  }
  // Recipients still in flight are only reported here, and the completion goes on. They are in
  // none of the four counts below, so the percentages leave them out.
  if (!IDTransientRecipients.empty())
    TOVEL_NOTIFY(ULong2String(static_cast<uint32_t>(IDTransientRecipients.size())) +
                 " transient recipients still present in mailing #: " + MessageID + ", ids: " +
                 in_flight_list(IDTransientRecipients));
  if (!EmailTransientRecipients.empty())
    TOVEL_NOTIFY(ULong2String(static_cast<uint32_t>(EmailTransientRecipients.size())) +
                 " transient recipients still present in mailing #: " + MessageID + ", email-addresses: " +
                 in_flight_list(EmailTransientRecipients));
  UpdateRecipientSentFieldsInOutMail(row);

  const uint32_t S = EmailSuccessRecipients.count() + IDSuccessRecipients.count();
  const uint32_t R = static_cast<uint32_t>(EmailRecipients.size() + IDRecipients.size());
  const uint32_t F = EmailFailedRecipients.count() + IDFailedRecipients.count();
  const uint32_t U = EmailUnreachableRecipients.count() + IDUnreachableRecipients.count();
  const uint32_t T = S + R + F + U;
  // Successes include those of earlier tries, so the starting count is taken off: 70 now and 50 at
  // the start make 20 sent in this run, which is 50% of 40 remaining.
  const uint32_t sent_now = S - successes_at_start;
  const uint32_t elapsed = static_cast<uint32_t>(seconds_since_1970()) - job_start_time;
  std::string statistics;
  if (T > 0) {
    statistics = "\n\n  Delivery statistics:\n    * " + ULong2String(S) + " successful recipients (" +
                 percent_of(S, T) + "%)";
    if (R > 0) statistics += "\n    * " + ULong2String(R) + " recipients to send to (" + percent_of(R, T) + "%)";
    if (F > 0) statistics += "\n    * " + ULong2String(F) + " undeliverable recipients (" + percent_of(F, T) + "%)";
    if (U > 0) statistics += "\n    * " + ULong2String(U) + " bad email addresses (" + percent_of(U, T) + "%)";
  }
  if (remaining_at_start > 0)
    row.appendTransact("Successfully sent to " + ULong2String(sent_now) + " out of " +
                       ULong2String(remaining_at_start) + " remaining recipients (" +
                       percent_of(sent_now, remaining_at_start) + "%) in\n  " + SecondsElapsedToEasyRead(elapsed) +
                       "." + statistics);
  // A run cut short by a server stop does not use up a try. The number is computed once and kept:
  // a stored 2 becomes 3, and a repeated completion writes 3 again even if the row already holds
  // it. It must be set before the bounces and notices, which read it from the row.
  if (!exiting()) {
    if (final_send_try_.empty()) final_send_try_ = ULong2String(String2ULong(row.getSendTry()) + 1);
    row.setSendTry(final_send_try_);
  }
  std::string retry_text;
  row.SetNextStatusAndRetryTime(retry_text);
  // The status just chosen decides this: bounces are counted only once the row is done, because a
  // row due for retry may still reach its failed recipients.
  if (row.getStatus() == str.status.done) {
    ProcessUndeliverables(row);
    if (!IDTransientRecipients.empty())
      tovel_assertion_failed("IDTransientRecipients.size() == 0", __FILE__, __LINE__);
  } else if (row.getStatus() == str.status.retry) {
    row.appendTransact("Next retry scheduled for: " + retry_text);
  }
  if (row.getType() == "list" && Cache != nullptr) {
    const std::string code = Cache->GetListTransact(row.getList());
    if (!code.empty()) {
      bool notify = false, detailed = false;
      DetermineTransactNotifyParams(code, row.getStatus(), String2ULong(row.getSendTry()), notify, detailed);
      if (notify) {
        std::string body;
        row.BuildTransactNotificationForListOwners(detailed, DebugLog, body);
        body += "\n-------\nProgress log:\n\n" + GetProgressLog();
        TOVEL_UPCALL(OutgoingUpcalls, SendToListOwners)(
            row.getList(), Brand::getEmailNameAt() + DetermineFromTovelAddress(row.getList(), ""),
            ToUpperCase(row.getList()) + ": delivery progress notification", body);
      }
    }
  }
  // Independent of the list's notice code: a configured address gets this report at each
  // completion that comes this far.
  const std::string debug_recipients = specific::getConfigValue(str.config.ServerEmailDebug, "");
  if (!debug_recipients.empty()) row.SendTransactNotificationToServerAdmin(debug_recipients, DebugLog);
  // Comes after the steps that change the row, so that the report text, try count and status are
  // stored together.
  row.updateDatabase();
  tovel_OutMail::SyncToDisk();
  std::vector<tovel_GlobalSmtpThreadPermission*> slots;
  // Swapping empties the member, so a repeated completion cannot give the same slot back twice.
  // The slots go back after the sync, as HoldSlotUntilRecorded requires.
  slots.swap(unrecorded_slots_);
  give_back(slots);
  final_status_lost = tovel_Table::WriteFailuresOfThisThread() != failures;
  return final_status_lost ? tovel_failure : tovel_success;
}

// Run again, the completion finds the row as the lost writes left it: the
// recipients it records are the job's own in memory, a bounce of today is
// counted once, and the try is counted from the stored count.
tovel_result tovel_MailSend::StoreFinalStatusOnceWritesPass() {
  constexpr auto kStep = std::chrono::milliseconds(100);
  while (final_status_lost) {
    AddToProgressLog("The final message status could not be stored; it is stored again later");
    // Sleeps in short steps so that a server stop is noticed within about 100 ms. The last step is
    // cut to what remains: a pause of 250 ms sleeps 100, 100 and 50.
    for (std::chrono::milliseconds waited{0}; waited < final_status_pause; waited += kStep) {
      if (exiting()) return tovel_failure;
      thread_milli_sleep(static_cast<uint32_t>(std::min(kStep, final_status_pause - waited).count()));
    }
    // The result can be ignored because the loop tests final_status_lost, which this call sets
    // anew.
    saveFinalStatusToOutMail();
  }
  return tovel_success;
}

// Passes on only recipients held by ID; failed email addresses appear in the delivery statistics
// but not here. The caller must have set the try count, as the bounce text quotes it.
tovel_result tovel_MailSend::ProcessUndeliverables(tovel_OutMail& row) {
  AddToProgressLog("Processing statistics for undeliverable recipients");
  semaphore_lock guard(job_lock_);
  if (IDFailedRecipients.count() == 0 && IDUnreachableRecipients.count() == 0) return tovel_success;
  const std::string tag = "$subst('Outmail.MessageID')";
  // The tag is replaced in local copies, so the bounce shows the real message ID while the row
  // keeps its text.
  std::string header = row.getHdrAll(), body = row.getBody();
  ReplaceString(false, tag, row.getMessageID(), header, true);
  ReplaceString(false, tag, row.getMessageID(), body, true);
  deqString failed, unreachable;
  Split(' ', false, IDFailedRecipients.data(), failed);
  Split(' ', false, IDUnreachableRecipients.data(), unreachable);
  if (!failed.empty())
    ProcessMemberBounce(failed, DebugLog, header, body,
                        "Mail is undeliverable after " + row.getSendTry() + " attempts.", 1);
  if (!unreachable.empty())
    ProcessMemberBounce(unreachable, DebugLog, header, body, "Email address appears to be invalid", 1);
  return tovel_success;
}
