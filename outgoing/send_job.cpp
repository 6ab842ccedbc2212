/*
 * Runs the sending of one message as a job: it reads the recipients and the text from an outmail
 * row, cuts the text into plain and tag segments, hands both to the send loop and writes the
 * progress back. Each recipient is in one container at a time (to send, in flight, delivered,
 * failed for now or unreachable), and the containers are shared by the sessions under the job
 * lock. Delivery slots are held until the deliveries they stand for are on the disk. Column writes
 * are ordered so that a kill at any point may repeat a delivery but loses no recipient. A message
 * without a saved row takes the same path with saving switched off.
 */
#include "outgoing/send_job.h"

#include <memory>
#include <new>
#include <system_error>

#include "data/cache.h"
#include "data/outmail.h"
#include "foundation/clock.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/random.h"
#include "foundation/textlayout.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"
#include "outgoing/merge_facade.h"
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

// Every record joins the whole to-send list again, so this runs in one
// pass with no temporaries.
template <typename Items>
std::string joined(const Items& items, char separator) {
  // Counts one separator per item, one more than is used: "a" and "bc" reserve 5 characters for
  // the 4 of "a bc".
  size_t length = 0;
  for (const std::string& item : items) length += item.size() + 1;
  std::string text;
  text.reserve(length);
  bool first = true;
  for (const std::string& item : items) {
    // A flag and not a test for empty text, because an empty first item must still be followed by
    // its separator to be read back as a recipient.
    if (!first) text += separator;
    text += item;
    first = false;
  }
  return text;
}

// A recipient the row names as delivered or unreachable and still as to
// send (a kill between the two writes of a record) is done; one named twice
// as to send is sent once.
void skip_recorded(deqString& to_send, const ItemContainer& delivered, const ItemContainer& unreachable) {
  if (to_send.empty()) return;
  std::set<std::string> done;
  deqString items;
  for (const ItemContainer* container : {&delivered, &unreachable}) {
    container->ConvertToDeque(items);
    done.insert(items.begin(), items.end());
    items.clear();
  }
  // Empty lines of an address column stand for recipients of their own.
  done.erase("");
  // The insert fails both for a recorded recipient and for one kept earlier, so one set serves
  // both rules. Example: with b delivered, the list a, b, a, c becomes a, c in the same order.
  // Empty entries bypass the set and are all kept.
  deqString kept;
  for (const std::string& recipient : to_send)
    if (recipient.empty() || done.insert(recipient).second) kept.push_back(recipient);
  to_send.swap(kept);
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

// Gives back the slots that no record has released. They are moved out under the lock and deleted
// after it is let go, so the lock is not held while slots are being freed.
tovel_MailSend::~tovel_MailSend() {
  std::vector<tovel_GlobalSmtpThreadPermission*> slots;
  {
    semaphore_lock guard(job_lock_);
    slots.swap(unrecorded_slots_);
  }
  give_back(slots);
}

// Deleting the permission is what frees the slot. The vector is cleared so that no dangling
// pointer can be deleted a second time.
void tovel_MailSend::give_back(std::vector<tovel_GlobalSmtpThreadPermission*>& slots) {
  for (tovel_GlobalSmtpThreadPermission* slot : slots) delete slot;
  slots.clear();
}

// Takes ownership of the slot. The caller must have put the recipient into its result container
// before this call, because the next record may release the slot on the strength of that.
void tovel_MailSend::HoldSlotUntilRecorded(tovel_GlobalSmtpThreadPermission* slot) {
  semaphore_lock guard(job_lock_);
  // A job that saves nothing has no record to wait for, so its slot is freed at once.
  if (!save_status) {
    delete slot;
    return;
  }
  // The time is set by the first slot of a batch only; later ones do not push the record back, so
  // a steady stream of deliveries cannot postpone it forever.
  if (unrecorded_slots_.empty()) oldest_unrecorded_ = tovel_Clock::elapsed();
  unrecorded_slots_.push_back(slot);
  // A job waiting for a slot may be waiting for this one: it records now.
  Global->WakeSmtpSlotWaiters();
}

bool tovel_MailSend::HasUnrecorded() {
  semaphore_lock guard(job_lock_);
  return !unrecorded_slots_.empty();
}

// A record is due when enough slots have gathered or when the oldest of them has waited for
// record_delay, whichever comes first. With nothing unrecorded it is never due.
bool tovel_MailSend::RecordDue() {
  semaphore_lock guard(job_lock_);
  if (unrecorded_slots_.empty()) return false;
  return unrecorded_slots_.size() >= kRecordBatch || tovel_Clock::elapsed() - oldest_unrecorded_ >= record_delay;
}

// The result tells whether there was something to record, not whether the write succeeded.
bool tovel_MailSend::RecordDeliveries() {
  if (!HasUnrecorded()) return false;
  write_progress(false);
  return true;
}

// This and the other container operations below take no lock: the caller holds the job lock, so
// that moving a recipient from one container to another is a single step for everyone else. A
// recipient already in flight is reported and not added twice.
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

// Reports a recipient that was not in flight. The containers then no longer add up, and the next
// count shows it.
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

// A deleted member ends up in none of the containers; this counter stands in for it so that the
// total still matches the original count.
void tovel_MailSend::AddToMembersDeletedFromThisJob() { ++members_deleted_from_job; }

// A later log for the same id replaces the earlier one.
void tovel_MailSend::AddToDebugLog(const std::string& id, const std::string& log) {
  CONTAINER_OPERATION(AddToDebugLog);
  DebugLog[id] = log;
}

// Takes the job lock itself, unlike the operations that add and remove.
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

// Works at most once per job. The flag is set before the callback runs, so a call from within it
// does nothing; with no callback set the flag stays clear.
void tovel_MailSend::GiveBackQueuePlace() {
  if (queue_place_given_back_ || !give_back_queue_place) return;
  queue_place_given_back_ = true;
  AddToProgressLog("Waiting only for mail exchangers that do not answer or have no room: the job's place in the "
                   "queue is given back");
  give_back_queue_place();
}

// The final status is saved even when the row could not be read for sending or nothing was sent.
// The result does not tell how the delivery went.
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
  // Noted before the recipients are taken over, from the row as it was read. Only a row with
  // failed recipients needs the extra write below.
  const bool takes_failed_back = !row.getID_Trans().empty() || !row.getE_Trans().empty();
  if (extractInfoFromOutMail(row) != tovel_success) return tovel_failure;
  // The recipients that failed for now last time are to send again. They
  // move against the records' order (out of the failed columns, into the
  // to-send ones), so the row names them as to send before any delivery
  // and before they leave the failed columns: a kill in between leaves them
  // named twice, which the next read takes as to send once, never in no
  // column at all. Until that is on the disk nothing is sent, and the
  // job's last write keeps the same order.
  if (!takes_failed_back || !save_status) return tovel_success;
  // Stays set when the write or the sync fails, so that UpdateRecipientSentFieldsInOutMail later
  // uses the same order. It is cleared only once the to-send columns are on the disk.
  taking_back_ = true;
  if (write_recipient_columns(row, snapshot_columns(), column_order::to_send_first) != tovel_success ||
      tovel_OutMail::SyncToDisk() != tovel_success) {
    TOVEL_TRACE(MessageID + ": the recipients to send again could not be saved; nothing is sent now");
    return tovel_failure;
  }
  taking_back_ = false;
  return tovel_success;
}

// Fills the containers and counts before it looks at the status and the number of tries, so they
// are usable even when one of those two checks refuses the sending. It returns early only if the
// text could not be built.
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
  // Recipients still to send and those that failed for now join one list, in that order. The
  // failed containers are not filled from the row, so they hold only the failures of this run.
  EmailRecipients.clear();
  if (!row.getE_ToSend().empty()) SplitCRLF(true, row.getE_ToSend(), EmailRecipients, true);
  if (!row.getE_Trans().empty()) SplitCRLF(true, row.getE_Trans(), EmailRecipients, true);
  IDRecipients.clear();
  Split(' ', false, row.getID_ToSend(), IDRecipients);
  SplitAppend(' ', false, row.getID_Trans(), IDRecipients);
  // Needs the delivered and unreachable containers filled first, and must run before the counts
  // below, or a recipient named twice would be counted twice.
  skip_recorded(EmailRecipients, EmailSuccessRecipients, EmailUnreachableRecipients);
  skip_recorded(IDRecipients, IDSuccessRecipients, IDUnreachableRecipients);
  const uint32_t room = static_cast<uint32_t>(row.getID_ToSend().size());
  IDFailedRecipients.reserve(room);
  IDSuccessRecipients.reserve(room);
  // Example: 3 recipients to send, 2 delivered and 1 unreachable give 3 remaining, 2 successes and
  // an original count of 6. Every later total is checked against that last number, so it must be
  // taken before any recipient moves.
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
  // The first attempt is exempt from the schedule. After that a timing of 0 means the tries are
  // used up, the same reading that SetNextStatusAndRetryTime has.
  if (tries != 0 && Cache != nullptr && Cache->getRetryTiming(tries) == 0) return tovel_failure;
  return tovel_success;
}

// Produces segments that alternate between plain text and tag, starting with text, so tags stand
// at the odd positions. Example: a text "Hi ", a tag and " bye" give three segments, the last one
// also carrying the end mark. The segments are appended to what the deque holds. Running out of
// memory is reported and returned as a failure, so a huge message ends its own job and not the
// program.
tovel_result tovel_MailSend::BuildMessageText(tovel_OutMail& row, deqString& segments) {
  try {
    std::string text;
    text.reserve(row.getHdrAll().size() + static_cast<size_t>(row.getBody().size() * 1.02) + 4);
    text = row.getHdrAll() + "\n\n" + row.getBody();
    // Line ends are made uniform first, so that the search for a dot after a line feed finds every
    // later line that begins with one.
    NormalizeCRLF(text);
    // SMTP ends a message at a line with a single dot, so a dot that begins a line is doubled: a
    // line ".x" goes out as "..x". The search goes on behind both dots, at + 3, or it would look
    // again at what it has just changed.
    for (size_t at = text.find("\n."); at != std::string::npos; at = text.find("\n.", at + 3)) text.insert(at + 2, ".");
    // Added after the doubling, which would otherwise turn the end mark itself into ordinary text
    // and leave the server waiting for more.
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
      // Pushed even when empty, as for a tag at the very start or two tags in a row. This keeps
      // the alternation, and the segment before a tag is always the text in front of it.
      segments.push_back(text.substr(position, start - position));
      segments.push_back(text.substr(start, length));
      position = start + length;
      // Both kinds are searched again from behind the tag just taken, since the other one's old
      // match may lie inside it.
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
    // Counts every recipient who is neither waiting nor in flight, so failed, unreachable and
    // deleted ones are included as well as delivered ones. Example: of 200 recipients 40 wait and
    // 10 are in flight, which makes 150 sent and 75 percent.
    sent = original_recipient_count - static_cast<uint32_t>(IDRecipients.size() + EmailRecipients.size()) -
           static_cast<uint32_t>(EmailTransientRecipients.size() + IDTransientRecipients.size());
    // The product is taken in 64 bits, as 32 bits would overflow from about 42.9 million sent. A
    // job without recipients shows 0 and does not divide by zero.
    percent = original_recipient_count == 0
                  ? 0
                  : static_cast<uint32_t>(uint64_t(sent) * 100 / original_recipient_count);
  }
  AddToProgressLog("Saving the message send status to the database (" + ULong2String(percent) + "% completed, " +
                   ULong2String(sent) + " of " + ULong2String(original_recipient_count) + " sent)");
  return write_progress(true);
}

tovel_result tovel_MailSend::write_progress(bool notify_missing) {
  if (!save_status) return tovel_success;
  // Only the slots held now are given back: deliveries reported while the
  // row is written may miss this copy and wait for the next one.
  std::vector<tovel_GlobalSmtpThreadPermission*> slots;
  {
    semaphore_lock guard(job_lock_);
    // Before the columns are copied, not after: a slot added between the two steps would otherwise
    // be given back although its delivery is missing from the copy.
    slots.swap(unrecorded_slots_);
  }
  const recipient_columns columns = snapshot_columns();
  // One table handle for all records of the job: opening the table is most
  // of what a record costs beside its sync.
  if (!record_row_) record_row_ = std::make_unique<tovel_OutMail>(false);
  tovel_OutMail& row = *record_row_;
  // The reused object is loaded again for each record, so that the columns are compared with what
  // the row holds now and not with an earlier state.
  row.setMessageID(MessageID);
  tovel_result result = tovel_failure;
  if (row.retrieveFromMessageID() != tovel_success) {
    if (notify_missing) TOVEL_NOTIFY(MessageID + " was not found, unable to run saveStatusToOutMail()");
  } else if (write_recipient_columns(row, columns) == tovel_success && tovel_OutMail::SyncToDisk() == tovel_success) {
    result = tovel_success;
  }
  // Counts attempts, including those that found no row or failed.
  ++records_written;
  // A row that is gone or was not written cannot be waited for: the slots go
  // back all the same, the job's final step writes what it knows.
  give_back(slots);
  return result;
}

// Copies all columns under one hold of the lock, so that no recipient is caught halfway between
// two containers. The count check takes the same lock again on this thread, so job_lock_ has to
// allow nested holds. A wrong total is reported and the columns are still returned.
recipient_columns tovel_MailSend::snapshot_columns() {
  semaphore_lock guard(job_lock_);
  if (calculate_total_recipient_count() != original_recipient_count)
    tovel_assertion_failed("total_recipient_count == original_recipient_count", __FILE__, __LINE__);
  recipient_columns columns;
  // Recipients in flight are saved as still to send: after a crash one may
  // get a second copy, never none.
  columns.id_to_send = joined(IDRecipients, ' ');
  // Example: ids 5 and 6 waiting and 9 in flight are saved as "5 6 9". The separator is left out
  // when nobody waits.
  if (!IDTransientRecipients.empty())
    columns.id_to_send += (columns.id_to_send.empty() ? "" : " ") + joined(IDTransientRecipients, ' ');
  columns.id_success = IDSuccessRecipients.data();
  columns.id_trans = IDFailedRecipients.data();
  columns.id_unreach = IDUnreachableRecipients.data();
  columns.e_to_send = joined(EmailRecipients, '\n');
  if (!EmailTransientRecipients.empty())
    columns.e_to_send += (columns.e_to_send.empty() ? "" : "\n") + joined(EmailTransientRecipients, '\n');
  columns.e_success = EmailSuccessRecipients.data();
  columns.e_trans = EmailFailedRecipients.data();
  columns.e_unreach = EmailUnreachableRecipients.data();
  return columns;
}

// Goes through a table of getter, setter and source column, so the order of the table is the order
// of the writes. A failed write does not stop the rest, but the result is then a failure. Nothing
// is forced to the disk here; callers that depend on it call SyncToDisk themselves.
tovel_result tovel_MailSend::write_recipient_columns(tovel_OutMail& row, const recipient_columns& columns,
                                                     column_order order) {
  // Each column a write of its own, in this order: a recipient's new column
  // before the to-send column it leaves, and right before it, so that a kill
  // between the two finds it named twice (the next read takes it as done)
  // for the shortest time, and never in no column. Recipients taken back
  // into the to-send columns go the other way: those are written first.
  // Unchanged columns are not written.
  struct column_step {
    const std::string& (tovel_OutMail::*get)() const;
    tovel_result (tovel_OutMail::*set)(const std::string&);
    std::string recipient_columns::*value;
  };
  static constexpr column_step kOrder[] = {
      {&tovel_OutMail::getID_Trans, &tovel_OutMail::setID_Trans, &recipient_columns::id_trans},
      {&tovel_OutMail::getID_Unreach, &tovel_OutMail::setID_Unreach, &recipient_columns::id_unreach},
      {&tovel_OutMail::getE_Trans, &tovel_OutMail::setE_Trans, &recipient_columns::e_trans},
      {&tovel_OutMail::getE_Unreach, &tovel_OutMail::setE_Unreach, &recipient_columns::e_unreach},
      {&tovel_OutMail::getE_Success, &tovel_OutMail::setE_Success, &recipient_columns::e_success},
      {&tovel_OutMail::getE_ToSend, &tovel_OutMail::setE_ToSend, &recipient_columns::e_to_send},
      {&tovel_OutMail::getID_Success, &tovel_OutMail::setID_Success, &recipient_columns::id_success},
      {&tovel_OutMail::getID_ToSend, &tovel_OutMail::setID_ToSend, &recipient_columns::id_to_send},
  };
  tovel_result result = tovel_success;
  // Each changed column gets its own updateDatabase call. Setting several columns and updating
  // once would lose the order that protects against a kill.
  auto write = [&](const column_step& step) {
    const std::string& value = columns.*step.value;
    if ((row.*step.get)() == value) return;
    (row.*step.set)(value);
    if (row.updateDatabase() != tovel_success) result = tovel_failure;
  };
  if (order == column_order::to_send_first)
    for (const column_step& step : kOrder)
      if (step.value == &recipient_columns::e_to_send || step.value == &recipient_columns::id_to_send) write(step);
  // After a pass with the to-send columns first, those two already hold their new values and the
  // comparison skips them here.
  for (const column_step& step : kOrder) write(step);
  return result;
}

// Normally writes in the order of the records. If the job stopped because its failed recipients
// could not be taken back, the to-send columns must still go first, or a kill could leave those
// recipients in no column.
void tovel_MailSend::UpdateRecipientSentFieldsInOutMail(tovel_OutMail& row) {
  write_recipient_columns(row, snapshot_columns(), taking_back_ ? column_order::to_send_first : column_order::records);
}

// Adds up all the containers and the deleted members. The sum must equal the original count,
// because recipients only move between containers; a difference means one was lost or is held
// twice. It is then reported with each single count and the progress log, and the new total is
// returned for the caller to judge.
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

// Sends a message that exists only in the object passed in, for SendOutMailFromMemory. Returns 0
// when no recipient failed, 1 when at least one failed for now and 2 when some were unreachable
// but none failed for now.
uint32_t tovel_MailSend::sendByOutMailContainer(tovel_OutMail& row) {
  track_thread("[JOB] Sending by outmail container", MessageID);
  // Falls back on a temporary generator when the shared one does not exist. The id made from the
  // number names the job in the log and to the send loop.
  const int32_t number = TovelRandomNumber != nullptr ? TovelRandomNumber->thread_safe_get_number_length(9)
                                                      : tovel_RandomNumber().thread_safe_get_number_length(9);
  MessageID = std::to_string(number) + "-O";
  row.setMessageID(MessageID);
  // Must be set before sending: progress writes then return at once, and finished deliveries free
  // their slots without waiting for a record that would never come.
  save_status = false;
  extractInfoFromOutMail(row);
  sendNow();
  ProcessUndeliverables(row);
  // The lock is taken only for reading the results, after the sending and the handling of
  // undeliverable recipients are over.
  semaphore_lock guard(job_lock_);
  // Checked first, so a mix of temporary and final failures counts as temporary and the message
  // can be kept for another try.
  if (IDFailedRecipients.count() > 0 || EmailFailedRecipients.count() > 0) return 1;
  if (EmailUnreachableRecipients.count() > 0 || IDUnreachableRecipients.count() > 0) return 2;
  return 0;
}
