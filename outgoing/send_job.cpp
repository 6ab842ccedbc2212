#include "outgoing/send_job.h"

#include <new>
#include <system_error>

#include "data/cache.h"
#include "data/outmail.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/random.h"
#include "foundation/textlayout.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"
#include "outgoing/send_job_links.h"
#include "outgoing/send_loop.h"

namespace {

// A second caller inside one container operation means the job lock was not
// held: the operation says so and goes on.
class running_check {
 public:
  running_check(bool& flag, const char* condition) : flag_(flag) {
    if (flag_) tovel_assertion_failed(condition, __FILE__, __LINE__);
    flag_ = true;
  }
  ~running_check() { flag_ = false; }

 private:
  bool& flag_;
};

std::string joined(const std::set<std::string>& items, char separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : std::string(1, separator)) + item;
  return text;
}

std::string joined(const deqString& items, char separator) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : std::string(1, separator)) + items[i];
  return text;
}

void track_thread(const std::string& text, const std::string& id) {
  if (thread_stat_is_on.load()) LogThreadActivity(text + " [mid: " + id + "]", __FILE__, __LINE__);
}

}  // namespace

#define CONTAINER_OPERATION(name) \
  running_check check(function_running_[running_##name], "function_running_" #name " == false")

tovel_MailSend::tovel_MailSend() : job_start_time(static_cast<uint32_t>(seconds_since_1970())) {
  set_thread_priority(2);
}

void tovel_MailSend::AddToEmailTransientRecipients(const std::string& address) {
  CONTAINER_OPERATION(AddToEmailTransientRecipients);
  if (!EmailTransientRecipients.insert(address).second)
    TOVEL_NOTIFY("AddToEmailTransientRecipients unable to add to container: " + address);
}

void tovel_MailSend::AddToIDTransientRecipients(const std::string& id) {
  CONTAINER_OPERATION(AddToIDTransientRecipients);
  if (!IDTransientRecipients.insert(id).second)
    TOVEL_NOTIFY("AddToIDTransientRecipients unable to add to container: " + id);
}

void tovel_MailSend::RemoveFromEmailTransientRecipients(const std::string& address) {
  CONTAINER_OPERATION(RemoveFromEmailTransientRecipients);
  if (EmailTransientRecipients.erase(address) == 0)
    TOVEL_NOTIFY("RemoveFromEmailTransientRecipients unable to remove from container: " + address);
}

void tovel_MailSend::RemoveFromIDTransientRecipients(const std::string& id) {
  CONTAINER_OPERATION(RemoveFromIDTransientRecipients);
  if (IDTransientRecipients.erase(id) == 0)
    TOVEL_NOTIFY("RemoveFromIDTransientRecipients unable to remove one id from container: " + id);
}

void tovel_MailSend::AddToEmailSuccessRecipients(const std::string& address) {
  CONTAINER_OPERATION(AddToEmailSuccessRecipients);
  EmailSuccessRecipients.push_back(address);
}

void tovel_MailSend::AddToIDSuccessRecipients(const std::string& id) {
  CONTAINER_OPERATION(AddToIDSuccessRecipients);
  IDSuccessRecipients.push_back(id);
}

void tovel_MailSend::AddToEmailFailedRecipients(const std::string& address) {
  CONTAINER_OPERATION(AddToEmailFailedRecipients);
  EmailFailedRecipients.push_back(address);
}

void tovel_MailSend::AddToIDFailedRecipients(const std::string& id) {
  CONTAINER_OPERATION(AddToIDFailedRecipients);
  IDFailedRecipients.push_back(id);
}

void tovel_MailSend::AddToEmailUnreachableRecipients(const std::string& address) {
  CONTAINER_OPERATION(AddToEmailUnreachableRecipients);
  EmailUnreachableRecipients.push_back(address);
}

void tovel_MailSend::AddToIDUnreachableRecipients(const std::string& id) {
  CONTAINER_OPERATION(AddToIDUnreachableRecipients);
  IDUnreachableRecipients.push_back(id);
}

void tovel_MailSend::AddToMembersDeletedFromThisJob() { ++members_deleted_from_job; }

void tovel_MailSend::AddToDebugLog(const std::string& id, const std::string& log) {
  CONTAINER_OPERATION(AddToDebugLog);
  DebugLog[id] = log;
}

uint32_t tovel_MailSend::GetEmailTransientRecipientsCount() {
  semaphore_lock guard(job_lock_);
  return static_cast<uint32_t>(EmailTransientRecipients.size());
}

uint32_t tovel_MailSend::GetIDTransientRecipientsCount() {
  semaphore_lock guard(job_lock_);
  return static_cast<uint32_t>(IDTransientRecipients.size());
}

void tovel_MailSend::AddToProgressLog(const std::string& text) {
  semaphore_lock guard(job_lock_);
  ProgressLog += text + " (" + SecondsElapsedToEasyRead(static_cast<uint32_t>(seconds_since_1970()) - job_start_time) +
                 ")\n";
}

std::string tovel_MailSend::GetProgressLog() {
  semaphore_lock guard(job_lock_);
  return ProgressLog;
}

tovel_result tovel_MailSend::sendByMessageID() {
  if (MessageID.empty()) tovel_assert(!MessageID.empty());
  track_thread("[JOB] Sending message by message id", MessageID);
  if (extractInfoFromSavedOutMail() == tovel_success) sendNow();
  track_thread("[JOB] Saving final status to Outmail /1", MessageID);
  saveFinalStatusToOutMail();
  track_thread("[JOB] Sent message by message id", MessageID);
  return tovel_success;
}

tovel_result tovel_MailSend::extractInfoFromSavedOutMail() {
  track_thread("[JOB] Extracting info from saved mail", MessageID);
  tovel_OutMail row(false);
  row.setMessageID(MessageID);
  if (row.retrieveFromMessageID() != tovel_success) return tovel_failure;
  if (String2ULong(row.getSendTry()) > 0) set_thread_priority(2);
  return extractInfoFromOutMail(row);
}

tovel_result tovel_MailSend::extractInfoFromOutMail(tovel_OutMail& row) {
  AddToProgressLog("Extracting message information from the database");
  semaphore_lock guard(job_lock_);
  track_thread("[JOB] Splitting message text", MessageID);
  if (BuildMessageText(row, MessageLines) != tovel_success) return tovel_failure;
  From = row.getFrom();
  EmailUnreachableRecipients.set(row.getE_Unreach());
  IDUnreachableRecipients.set(row.getID_Unreach());
  EmailSuccessRecipients.set(row.getE_Success());
  IDSuccessRecipients.set(row.getID_Success());
  EmailRecipients.clear();
  if (!row.getE_ToSend().empty()) SplitCRLF(true, row.getE_ToSend(), EmailRecipients, true);
  if (!row.getE_Trans().empty()) SplitCRLF(true, row.getE_Trans(), EmailRecipients, true);
  IDRecipients.clear();
  Split(' ', false, row.getID_ToSend(), IDRecipients);
  SplitAppend(' ', false, row.getID_Trans(), IDRecipients);
  const uint32_t room = static_cast<uint32_t>(row.getID_ToSend().size());
  IDFailedRecipients.reserve(room);
  IDSuccessRecipients.reserve(room);
  remaining_at_start = static_cast<uint32_t>(EmailRecipients.size() + IDRecipients.size());
  successes_at_start = EmailSuccessRecipients.count() + IDSuccessRecipients.count();
  original_recipient_count = remaining_at_start + successes_at_start + EmailUnreachableRecipients.count() +
                             IDUnreachableRecipients.count() + EmailFailedRecipients.count() +
                             IDFailedRecipients.count();
  if (row.getStatus() == str.status.done) {
    tovel_notice();
    return tovel_failure;
  }
  const uint32_t tries = String2ULong(row.getSendTry());
  if (tries != 0 && Cache != nullptr && Cache->getRetryTiming(tries) == 0) return tovel_failure;
  return tovel_success;
}

tovel_result tovel_MailSend::BuildMessageText(tovel_OutMail& row, deqString& segments) {
  try {
    std::string text;
    text.reserve(row.getHdrAll().size() + static_cast<size_t>(row.getBody().size() * 1.02) + 4);
    text = row.getHdrAll() + "\n\n" + row.getBody();
    NormalizeCRLF(text);
    for (size_t at = text.find("\n."); at != std::string::npos; at = text.find("\n.", at + 3)) text.insert(at + 2, ".");
    text += "\r\n.\r\n";
    size_t position = 0;
    size_t standard_start = 0, standard_length = 0, html_start = 0, html_length = 0;
    bool standard = FindStandardMergeTag(position, text, standard_start, standard_length);
    bool html = FindHtmlMergeTag(position, text, html_start, html_length);
    while (standard || html) {
      // At the same place the HTML tag wins.
      const bool take_html = html && (!standard || html_start <= standard_start);
      const size_t start = take_html ? html_start : standard_start;
      const size_t length = take_html ? html_length : standard_length;
      segments.push_back(text.substr(position, start - position));
      segments.push_back(text.substr(start, length));
      position = start + length;
      standard = FindStandardMergeTag(position, text, standard_start, standard_length);
      html = FindHtmlMergeTag(position, text, html_start, html_length);
    }
    if (position < text.size()) segments.push_back(text.substr(position));
    return tovel_success;
  } catch (const std::bad_alloc&) {
    tovel_report_unknown_exception("tovel_MailSend::BuildMessageText", __FILE__, __LINE__);
  } catch (const std::system_error& error) {
    tovel_report_os_exception("tovel_MailSend::BuildMessageText", error.what());
  }
  return tovel_failure;
}

tovel_result tovel_MailSend::sendNow() {
  SendLoopMultiThreaded loop(this);
  return loop.SendNow(MessageID, From, MessageLines, EmailRecipients, IDRecipients, original_recipient_count);
}

tovel_result tovel_MailSend::saveStatusToOutMail() {
  if (!save_status) return tovel_success;
  uint32_t sent = 0, percent = 0;
  {
    semaphore_lock guard(job_lock_);
    sent = original_recipient_count - static_cast<uint32_t>(IDRecipients.size() + EmailRecipients.size()) -
           static_cast<uint32_t>(EmailTransientRecipients.size() + IDTransientRecipients.size());
    percent = original_recipient_count == 0
                  ? 0
                  : static_cast<uint32_t>(uint64_t(sent) * 100 / original_recipient_count);
  }
  AddToProgressLog("Saving the message send status to the database (" + ULong2String(percent) + "% completed, " +
                   ULong2String(sent) + " of " + ULong2String(original_recipient_count) + " sent)");
  tovel_OutMail row(false);
  row.setMessageID(MessageID);
  if (row.retrieveFromMessageID() != tovel_success) {
    TOVEL_NOTIFY(MessageID + " was not found, unable to run saveStatusToOutMail()");
    return tovel_failure;
  }
  UpdateRecipientSentFieldsInOutMail(row);
  row.updateDatabase();
  return tovel_success;
}

void tovel_MailSend::UpdateRecipientSentFieldsInOutMail(tovel_OutMail& row) {
  semaphore_lock guard(job_lock_);
  if (calculate_total_recipient_count() != original_recipient_count)
    tovel_assertion_failed("total_recipient_count == original_recipient_count", __FILE__, __LINE__);
  // Recipients in flight are saved as still to send: after a crash one may
  // get a second copy, never none.
  std::string ids = joined(IDRecipients, ' ');
  if (!IDTransientRecipients.empty()) ids += (ids.empty() ? "" : " ") + joined(IDTransientRecipients, ' ');
  row.setID_ToSend(ids);
  row.setID_Success(IDSuccessRecipients.data());
  row.setID_Trans(IDFailedRecipients.data());
  row.setID_Unreach(IDUnreachableRecipients.data());
  std::string addresses = joined(EmailRecipients, '\n');
  if (!EmailTransientRecipients.empty())
    addresses += (addresses.empty() ? "" : "\n") + joined(EmailTransientRecipients, '\n');
  row.setE_ToSend(addresses);
  row.setE_Success(EmailSuccessRecipients.data());
  row.setE_Trans(EmailFailedRecipients.data());
  row.setE_Unreach(EmailUnreachableRecipients.data());
}

uint32_t tovel_MailSend::calculate_total_recipient_count() {
  semaphore_lock guard(job_lock_);
  const uint32_t total = static_cast<uint32_t>(EmailRecipients.size()) + EmailSuccessRecipients.count() +
                         EmailFailedRecipients.count() + EmailUnreachableRecipients.count() +
                         static_cast<uint32_t>(EmailTransientRecipients.size()) +
                         static_cast<uint32_t>(IDRecipients.size()) + IDSuccessRecipients.count() +
                         IDFailedRecipients.count() + IDUnreachableRecipients.count() +
                         static_cast<uint32_t>(IDTransientRecipients.size()) + members_deleted_from_job;
  if (total != original_recipient_count) {
    std::string text = "Recipient count mismatch in outmail id " + MessageID + "\nstop requested: " +
                       (Global->doWeStopThisMessage(MessageID) ? "yes" : "no") + "\n";
    text += "EmailRecipients_size = " + ULong2String(static_cast<uint32_t>(EmailRecipients.size())) + "\n";
    text += "EmailSuccessRecipients_count = " + ULong2String(EmailSuccessRecipients.count()) + "\n";
    text += "EmailFailedRecipients_count = " + ULong2String(EmailFailedRecipients.count()) + "\n";
    text += "EmailUnreachableRecipients_count = " + ULong2String(EmailUnreachableRecipients.count()) + "\n";
    text += "EmailTransientRecipients_count = " +
            ULong2String(static_cast<uint32_t>(EmailTransientRecipients.size())) + "\n";
    text += "IDRecipients_size = " + ULong2String(static_cast<uint32_t>(IDRecipients.size())) + "\n";
    text += "IDSuccessRecipients_count = " + ULong2String(IDSuccessRecipients.count()) + "\n";
    text += "IDFailedRecipients_count = " + ULong2String(IDFailedRecipients.count()) + "\n";
    text += "IDUnreachableRecipients_count = " + ULong2String(IDUnreachableRecipients.count()) + "\n";
    text += "IDTransientRecipients_size = " + ULong2String(static_cast<uint32_t>(IDTransientRecipients.size())) +
            "\n";
    text += "original total = " + ULong2String(original_recipient_count) + "\nnew total = " + ULong2String(total) +
            "\nmembers deleted from job = " + ULong2String(members_deleted_from_job) + "\nProgress Log:\n" +
            ProgressLog;
    TOVEL_NOTIFY(text);
  }
  return total;
}

uint32_t tovel_MailSend::sendByOutMailContainer(tovel_OutMail& row) {
  track_thread("[JOB] Sending by outmail container", MessageID);
  const int32_t number = TovelRandomNumber != nullptr ? TovelRandomNumber->thread_safe_get_number_length(9)
                                                      : tovel_RandomNumber().thread_safe_get_number_length(9);
  MessageID = std::to_string(number) + "-O";
  row.setMessageID(MessageID);
  save_status = false;
  extractInfoFromOutMail(row);
  sendNow();
  ProcessUndeliverables(row);
  semaphore_lock guard(job_lock_);
  if (IDFailedRecipients.count() > 0 || EmailFailedRecipients.count() > 0) return 1;
  if (EmailUnreachableRecipients.count() > 0 || IDUnreachableRecipients.count() > 0) return 2;
  return 0;
}
