// tovel_Moderate: held postings, their approval, rejection and timed approval.
#include "data/moderate.h"

#include "data/numbered_row.h"
#include "data/road.h"
#include "data/fakeable_calls.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/semaphores.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

// Held postings live as rows of the moderate table, and an object works on one row at a time
// through row_. A caller sets the message id, loads the row with retrieveFromMessageID, and then
// approves it, rejects it, or changes fields and calls updateDatabase. Approval queues the posting
// first, then deletes the row or gives it a later approval date. The methods that query or write
// rows take one shared lock, and several call each other while holding it, so the same thread must
// be able to take it again.
const str_constants_moderate& str_columns = str.moderate;
// The constructor and CreateModerateTable both use this shape, so the table created and the rows
// read from it have the same columns and key.
const tovel_RowShape kModerateShape{"moderate", &tovel_Tablefields::moderate,
                                    {TOVEL_MODERATE_COLUMNS(TOVEL_COLUMN_NAME)}, tovel_Moderate::kMessageID};
static_assert(tovel_Moderate::kColumnCount == 21, "the moderation class carries 21 columns");

// Fixed width with the year first, so later times also compare as greater;
// findModeratedMessagesToApproveNow depends on this.
const char kApprovalTimeFormat[] = "%Y%m%d%H%M";
// Timed approval takes postings due within this many minutes.
constexpr int32_t kApprovalLeadMinutes = 5;
// A re-submitted posting comes again at the approval's time of day rounded
// down to this many minutes.
constexpr int32_t kResubmitMinuteStep = 10;
constexpr size_t kDescriptionPart = 40;

os_critical_section& moderate_table() { return bank_lock(&tovel_Semaphores::ModerateTableLock); }

// Now plus some minutes, local time.
os_time_and_date minutes_from_now(int32_t minutes) {
  // Works in minutes since midnight and carries whole days into the date: 23:58 plus 5 is 1443,
  // which gives one day and 3 minutes, so 00:03 tomorrow.
  const os_time_and_date now = tvl_time_and_date_now();
  int32_t total = now.time().hour() * 60 + now.time().minute() + minutes;
  os_date date = now.date();
  date.add_days(total / (24 * 60));
  total %= 24 * 60;
  return os_time_and_date(date, os_time(total / 60, total % 60, now.time().second()));
}

std::string next_approval_time(uint32_t days) {
  const os_time_and_date now = tvl_time_and_date_now();
  os_date date = now.date();
  date.add_days(static_cast<int32_t>(days));
  // Integer division drops the remainder: 14:37 becomes 14:30, so repeated approvals do not drift
  // later by the few minutes each one took.
  const int32_t minute = now.time().minute() / kResubmitMinuteStep * kResubmitMinuteStep;
  return os_time_and_date(date, os_time(now.time().hour(), minute, 0)).format(kApprovalTimeFormat);
}


}  // namespace

tovel_Moderate::tovel_Moderate(bool exclusive) : row_(kModerateShape, exclusive) {}

tovel_result tovel_Moderate::open(bool exclusive) { return row_.open(exclusive); }

tovel_result tovel_Moderate::close() { return row_.close(); }

tovel_result tovel_Moderate::CreateModerateTable() { return tovel_Row::create_table(kModerateShape); }

tovel_result tovel_Moderate::setMessageID(const std::string& value) {
  row_.assign(kMessageID, UnpadNumber(value));
  return tovel_success;
}

tovel_result tovel_Moderate::appendTransact(const std::string& text) {
  return setTransact(getTransact() + DateTimeStampEasyRead() + "\r\n- " + text + "\r\n\r\n");
}

tovel_result tovel_Moderate::setAll(const tovel_StringMap& Fields) {
  auto id = Fields.find(str.moderate.MessageID);
  // The id goes through setMessageID to be stored unpadded, and is erased from the copy so that
  // set_all cannot put the raw text back over it. A missing or empty id leaves the present key as
  // it is.
  if (id != Fields.end() && !id->second.empty()) setMessageID(id->second);
  tovel_StringMap others = Fields;
  others.erase(str.moderate.MessageID);
  row_.set_all(others, true);
  return tovel_success;
}

tovel_result tovel_Moderate::getAll(tovel_StringMap& Fields) {
  semaphore_lock guard(moderate_table());
  row_.get_all(Fields);
  return tovel_success;
}

tovel_result tovel_Moderate::VerifyFields() const {
  return RowHasColumns(row_, {kMessageID, kType, kBody, kStatus, kTo}) ? tovel_success : tovel_failure;
}

tovel_result tovel_Moderate::createNew() {
  semaphore_lock guard(moderate_table());
  TOVEL_TRACE("Creating new moderated mail document");
  // Three outcomes: a failed key ends the call, and "made" counts as success with no field check
  // or insert here. Otherwise the required fields are checked before the row is inserted.
  const road_key key = DrawOutputKey(row_);
  if (key == road_key::failed) return tovel_failure;
  if (key == road_key::made) return tovel_success;
  if (VerifyFields() != tovel_success) return tovel_failure;
  tovel_StringMap Fields;
  row_.get_all(Fields);
  return row_.insert(Fields);
}

tovel_result tovel_Moderate::retrieveFromMessageID() {
  semaphore_lock guard(moderate_table());
  const std::string wanted = getMessageID();
  tovel_StringMap FieldValues;
  TOVEL_KEY_GIVEN(row_);
  if (row_.find_row(str.moderate.MessageID, wanted, FieldValues) != tovel_success) return tovel_failure;
  // Compared as numbers, since the stored id and the wanted one may differ in padding.
  if (String2ULong(FieldValues[str.moderate.MessageID]) != String2ULong(wanted))
    tovel_assertion_failed("String2Long(FieldValues[str.Moderate.MessageID]) == String2Long(MessageID)", __FILE__,
                           __LINE__);
  setAll(FieldValues);
  // Values just loaded are not edits; without this a later updateDatabase could take them for
  // changed fields.
  row_.forget_changes();
  return tovel_success;
}

tovel_result tovel_Moderate::updateDatabase() {
  semaphore_lock guard(moderate_table());
  return row_.write_changed();
}

tovel_result tovel_Moderate::deleteFromMessageID() {
  semaphore_lock guard(moderate_table());
  if (getMessageID().empty()) {
    tovel_notice();
    row_.leave_row();
    return tovel_failure;
  }
  return DeleteNumberedRow(row_);
}

// Needs the row loaded, since the queued posting is built from the fields held here. After the
// queuing, a failed step does not stop the later ones, so a failure result does not tell that the
// posting was left unqueued.
tovel_result tovel_Moderate::approveMessage(const std::string& approver) {
  semaphore_lock guard(moderate_table());
  if (getMessageID().empty()) return tovel_failure;
  const std::string entry =
      approver.empty() ? "Approved moderated message id: " + getMessageID() +
                             ", now creating pre-approved incoming mail message"
                       : "Approved moderated message id: " + getMessageID() + ", by: '" + approver +
                             "', now creating pre-approved incoming mail message.";
  tovel_StringMap held;
  row_.get_all(held);
  // The posting must be queued before anything of the held row changes:
  // otherwise a failed queuing would lose it.
  if (QueueApprovedPosting(held, getModHdrDate() == Db_Boolean_True, entry) != tovel_success) return tovel_failure;
  // What is not written after the queuing fails the call (the table's
  // write-failure line tells the console).
  tovel_result retval = tovel_success;
  // An empty or zero member id means there is no member whose count of needed approvals is to be
  // lowered.
  if (String2ULong(getMemberID()) != 0 && LowerMemberApprovalsNeeded(getMemberID()) != tovel_success)
    retval = tovel_failure;
  // A nonzero day count keeps the row and moves its approval date on, so the posting comes up
  // again; with zero the row is deleted.
  if (const uint32_t days = String2ULong(getReSubmit()); days != 0) {
    const std::string next = next_approval_time(days);
    TOVEL_TRACE(next);
    setAutoApDate(next);
    if (updateDatabase() != tovel_success) retval = tovel_failure;
  } else {
    if (deleteFromMessageID() != tovel_success) retval = tovel_failure;
    row_.forget_changes();
  }
  return retval;
}

tovel_result tovel_Moderate::rejectMessage() {
  semaphore_lock guard(moderate_table());
  if (getMessageID().empty()) {
    tovel_notice();
    return tovel_failure;
  }
  // Pending changes are dropped only once the row is gone; if the deletion fails they stay in the
  // object.
  if (deleteFromMessageID() != tovel_success) return tovel_failure;
  row_.forget_changes();
  return tovel_success;
}

tovel_result tovel_Moderate::findModeratedMessagesToApproveNow(tovel_StringList& ids) {
  semaphore_lock guard(moderate_table());
  ids.clear();
  // The limit itself is excluded: at 10:00 it is 10:05, so a posting due at 10:04 is taken and one
  // due at 10:05 waits for a later call. The lower bound leaves out rows whose date is "0".
  const std::string limit = minutes_from_now(kApprovalLeadMinutes).format(kApprovalTimeFormat);
  TOVEL_TRACE(limit);
  return row_.scan().fetchAllTwoComparisonWithOneConstraint(row_.fields(), str.moderate.Status, str.moderate.new_,
                                                            str.moderate.AutoApDate, ">", "0",
                                                            str.moderate.AutoApDate, "<", limit,
                                                            str.moderate.MessageID, ids);
}

tovel_result tovel_Moderate::getAllWithList(tovel_StringList& ids) {
  if (getList().empty()) return tovel_failure;
  semaphore_lock guard(moderate_table());
  TOVEL_TRACE("Finding all moderated messages pertaining to list: " + InQuotes(getList()));
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), str.moderate.List, getList(),
                                                 str.moderate.MessageID, str.moderate.MessageID, ids);
}

tovel_result tovel_Moderate::getAllWithListText(tovel_StringMap& out) {
  semaphore_lock guard(moderate_table());
  if (getList().empty()) return tovel_failure;
  TOVEL_TRACE("Finding all moderated messages and their desciptions pertaining to list: " + InQuotes(getList()));
  // The ids are collected before the loop because each pass loads another row into this object.
  // Afterwards it holds the last row read, not what the caller had set.
  tovel_StringList ids;
  getAllWithList(ids);
  for (const std::string& id : ids) {
    setMessageID(id);
    // A row that cannot be loaded is left out of the result and the rest are still listed.
    if (retrieveFromMessageID() != tovel_success) continue;
    // Subject and sender are each cut to 40 characters, so a description is at most 83 long with
    // the separator. Entries already in the map under other ids stay.
    out[getMessageID()] =
        getHdrSubject().substr(0, kDescriptionPart) + " - " + getHdrFrom().substr(0, kDescriptionPart);
  }
  return tovel_success;
}
