/*
 * Stores, finds and claims the messages of the outgoing queue through one tovel_Row, whose held
 * columns serve both as the row to write and as the search values of the getAllFrom methods. A
 * message enters through createNew as "new", is picked by getNextToSend or
 * getNextServerMessagesToSend, and is claimed by markOneAsPending; unPendify puts claimed rows
 * back at startup. Claiming and renewing write chosen columns to the table by id, so the Status
 * held on the object then differs from the stored one.
 */
#include "data/outmail.h"

#include "data/queue_rows.h"
#include "data/road.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/maphelpers.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "foundation/mail_header.h"

namespace {

const str_constants_outmail& str_columns = str.outmail;
// The column names and the Column enum grow from the same macro list, so an enum value is also the
// index of its name here.
const tovel_RowShape kOutMailShape{"outmail", &tovel_Tablefields::outmail, {TOVEL_OUTMAIL_COLUMNS(TOVEL_COLUMN_NAME)},
                                   tovel_OutMail::kMessageID};
// Stops the build when a column is added to or taken from the list without this count being
// changed too.
static_assert(tovel_OutMail::kColumnCount == 23, "the outmail class carries 23 columns");

// The current minute as RetryTime holds it: "%Y%m%d%H%M", 12 digits, so a
// text (or number) comparison orders moments.
// One clock reading, so a date and a time never straddle midnight.
std::string retry_time_now() { return tvl_time_and_date_now().format("%Y%m%d%H%M"); }

}  // namespace

tovel_OutMail::tovel_OutMail(bool exclusive) : row_(kOutMailShape, exclusive) {}

// The table is closed before the flag is raised, so this object is done with it when the queue is
// told of new mail. An object that only read or changed rows leaves the flag alone.
tovel_OutMail::~tovel_OutMail() {
  row_.close();
  if (created_row_) Global->setIsThereOutgoingMail(true);
}

tovel_result tovel_OutMail::CreateOutMailTable() { return tovel_Row::create_table(kOutMailShape); }

tovel_result tovel_OutMail::SyncToDisk() { return tovel_Table::SyncTableToDisk(kOutMailShape.table); }

tovel_result tovel_OutMail::setAll(const tovel_StringMap& Fields) {
  row_.set_all(Fields, true);
  return tovel_success;
}

tovel_result tovel_OutMail::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  return tovel_success;
}

// Exchanges the body with the caller's text instead of copying it, so the caller is left with the
// former body. The edit goes past the setter, so Body is marked as changed by hand; otherwise
// updateDatabase would leave it out.
void tovel_OutMail::swapBody(std::string& text) {
  row_.value_for_edit(kBody).swap(text);
  row_.mark_changed(kBody);
}

tovel_result tovel_OutMail::appendTransact(const std::string& text) {
  AppendTransactEntry(row_, kTransact, text, "\n");
  return tovel_success;
}

// Checks the row before it is inserted and may change it: with neither E_ToSend nor ID_ToSend
// given, To is moved to E_ToSend and emptied. If either is given, To stays as it is. The first
// missing column ends the check and is named in the trace.
tovel_result tovel_OutMail::VerifyFields() {
  static const std::pair<size_t, const char*> kRequired[] = {
      {kMessageID, "MessageID"}, {kType, "Type"}, {kHdrAll, "HdrAll"}, {kCreated, "Created"}, {kStatus, "Status"}};
  for (const auto& [column, name] : kRequired) {
    if (!row_.value(column).empty()) continue;
    TOVEL_TRACE(std::string("Outmail-create failed because ") + name + " not assigned");
    return tovel_failure;
  }
  if (!getE_ToSend().empty() || !getID_ToSend().empty()) return tovel_success;
  if (!getTo().empty()) {
    setE_ToSend(getTo());
    setTo("");
    return tovel_success;
  }
  if (debug_trace_is_on.load(std::memory_order_relaxed)) {
    tovel_StringMap Fields;
    row_.get_all(Fields, true);
    DebugDisplay(Fields);
  }
  TOVEL_TRACE("Outmail-create failed because To and E_ToSend and ID_ToSend are not assigned");
  return tovel_failure;
}

// Created and Status are set first because VerifyFields demands them. The key is drawn before that
// check for the same reason, so a message refused there has already drawn its key.
tovel_result tovel_OutMail::createNew() {
  TOVEL_TRACE("Creating new document");
  setCreated(DateStamp());
  setStatus(str.status.new_);
  const road_key key = DrawOutputKey(row_);
  if (key == road_key::failed) return tovel_failure;
  // The row is already stored under this key, so this object inserts nothing and created_row_ is
  // not set.
  if (key == road_key::made) return tovel_success;
  // Logged before the insert, so the entry is stored with the new row and needs no second write.
  appendTransact("Assigned message to outgoing email ID: " + getMessageID());
  if (VerifyFields() != tovel_success) return tovel_failure;
  // The default of 5 also meets the Priority >= 4 condition of getNextServerMessagesToSend.
  if (getPriority().empty()) setPriority("5");
  tovel_assert(getFrom().size() > 0);
  tovel_StringMap Fields;
  getAll(Fields);
  // A refused row is no queued message: no wake-up, and the caller learns it.
  if (row_.insert(Fields) != tovel_success) return tovel_failure;
  created_row_ = true;
  return tovel_success;
}

tovel_result tovel_OutMail::retrieveFromMessageID() {
  TOVEL_KEY_GIVEN(row_);
  const std::string id = getMessageID();
  tovel_StringMap FieldValues;
  if (row_.find_row(str.outmail.MessageID, id, FieldValues) != tovel_success) {
    TOVEL_NOTIFY("Unable to retrieve outmail #: " + id);
    return tovel_failure;
  }
  tovel_assert(FieldValues[str.outmail.MessageID] == id);
  setAll(FieldValues);
  // The values just loaded equal the stored ones, so they are dropped from the changed set;
  // updateDatabase then writes only later edits.
  row_.forget_changes();
  return tovel_success;
}

// After a failed write the changed set is not cleared here, so another call can write the same
// columns.
tovel_result tovel_OutMail::updateDatabase() {
  if (row_.write_changed() != tovel_success) return tovel_failure;
  row_.forget_changes();
  return tovel_success;
}

tovel_result tovel_OutMail::deleteFromMessageID() {
  TOVEL_KEY_GIVEN(row_);
  return row_.delete_by(str.outmail.MessageID, getMessageID());
}

// Hands the row's field set straight to CommitUpdate; unlike updateDatabase, it does not go
// through the changed set.
tovel_result tovel_OutMail::CommitSetNamedFields() {
  TOVEL_KEY_GIVEN(row_);
  return row_.scan().CommitUpdate(row_.fields(), str.outmail.MessageID, getMessageID());
}

// Fills one batch from two queries and succeeds when at least one of them does. With max 10 and 7
// new rows found, the second query may add up to 3 due retries; with 10 new rows it is not run. A
// max of 0 is reported and returns success with no ids added.
tovel_result tovel_OutMail::getNextToSend(uint32_t max, tovel_StringList& ids) {
  if (max == 0) {
    tovel_assertion_failed("MessageIDs.size() > 0", __FILE__, __LINE__);
    return tovel_success;
  }
  const auto& c = str.outmail;
  tovel_Table& table = row_.scan();
  const bool found_new = table.fetchSomeWithOneKey(row_.fields(), max, c.Status, "=", str.status.new_, c.Priority,
                                                   c.MessageID, ids) == tovel_success;
  // Due retries share the batch with new rows, so a steady stream of new
  // mail never stalls them (and the shutdown priority keeps its meaning).
  bool found_retry = false;
  if (ids.size() < max) {
    // Both times are 12-digit texts, so one ending in 0959 sorts before 1000 of the same day and
    // <= picks the rows whose minute has come.
    found_retry = table.fetchSomeWithTwoKey(row_.fields(), max - static_cast<uint32_t>(ids.size()), c.Status, "=",
                                            str.status.retry, c.RetryTime, "<=", retry_time_now(), c.Priority,
                                            c.MessageID, ids) == tovel_success;
  }
  if (!found_new && !found_retry) return tovel_failure;
  if (ids.empty()) tovel_assertion_failed("MessageIDs.size() > 0", __FILE__, __LINE__);
  return tovel_success;
}

// Reads at most kCandidates rows by Priority and keeps those that pass the recipient test, until
// max ids are held. A suitable row behind the first 50 is not seen by this call, which can
// therefore fail while such a row waits.
tovel_result tovel_OutMail::getNextServerMessagesToSend(uint32_t max, tovel_StringList& ids) {
  // Enough to pass over the bulk rows of such Priority (digests, notices to
  // many members) that wait in front of the replies.
  constexpr uint32_t kCandidates = 50;
  const auto& c = str.outmail;
  tovel_StringList candidates;
  if (row_.scan().fetchSomeWithTwoKey(row_.fields(), kCandidates, c.Status, "=", str.status.new_, c.Priority, ">=",
                                      "4", c.Priority, c.MessageID, candidates) != tovel_success)
    return tovel_failure;
  for (const std::string& id : candidates) {
    if (ids.size() >= max) break;
    std::vector<std::string> stored;
    // The candidates are listed before their rows are read, so a row may have gone by now; one
    // that cannot be read is passed over and the loop goes on.
    if (ReadQueueColumns(row_, id, {&c.Type, &c.E_ToSend, &c.ID_ToSend}, stored) != queue_read::read) continue;
    const std::string& addresses = stored[1];
    const std::string& members = stored[2];
    // A line end parts the addresses in E_ToSend and a space parts the member ids in ID_ToSend, so
    // a value free of its separator counts as one recipient.
    const bool one_address = !addresses.empty() && addresses.find_first_of("\r\n") == std::string::npos;
    const bool one_member = !members.empty() && members.find(' ') == std::string::npos;
    if (stored[0] != "list" && (one_address != one_member)) ids.push_back(id);
  }
  row_.leave_row();
  return ids.empty() ? tovel_failure : tovel_success;
}

tovel_result tovel_OutMail::markOneAsPending() {
  if (getMessageID().empty()) {
    tovel_notice();
    return tovel_failure;
  }
  std::vector<std::string> stored;
  if (ReadQueueColumns(row_, getMessageID(), {&str.outmail.Transact}, stored) != queue_read::read) {
    tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
    return tovel_failure;
  }
  // The log is taken from the table and not from the object, so the new entry is added to what is
  // stored and earlier entries are not lost.
  row_.assign(kTransact, stored[0], false);
  appendTransact("Preparing to deliver outgoing email message.");
  const bool written = WriteQueueColumns(row_, getMessageID(),
                                         {{&str.outmail.Status, str.status.pending},
                                          {&str.outmail.SendDate, DateStamp()},
                                          {&str.outmail.Transact, getTransact()}});
  tovel_assert(written);
  return tovel_success;
}

// Gathers the ids first and then rewrites row by row, so a row that cannot be read or written is
// noted and the rest still get their turn. The object serves as scratch space: its Status and
// MessageID are overwritten, and its Transact too when an entry is given.
void tovel_OutMail::renew_rows_with_status(const std::string& status, const char* entry) {
  setStatus(status);
  tovel_StringList ids;
  getAllFromStatus(ids);
  std::vector<std::string> stored;
  for (const std::string& id : ids) {
    setMessageID(id);
    // Done even when no entry is to be added, which makes sure that the row can still be read
    // before it is written.
    if (ReadQueueColumns(row_, id, {&str.outmail.Transact}, stored) != queue_read::read) {
      tovel_notice();
      continue;
    }
    std::vector<std::pair<const std::string*, std::string>> columns = {{&str.outmail.Status, str.status.new_},
                                                                       {&str.outmail.SendDate, DateStamp()}};
    if (entry != nullptr) {
      row_.assign(kTransact, stored[0], false);
      appendTransact(entry);
      columns.emplace_back(&str.outmail.Transact, getTransact());
    }
    if (!WriteQueueColumns(row_, id, columns)) tovel_notice();
  }
}

// A row still pending at startup has no send job behind it, and getNextToSend takes only new and
// retry rows, so it would stay unsent. Run this before any job claims a row, or a message being
// sent would be queued a second time.
tovel_result tovel_OutMail::unPendify() {
  renew_rows_with_status(str.status.pending, "Changed status of message from 'pending' to 'new' during program startup.");
  return tovel_success;
}

tovel_result tovel_OutMail::unTransient() {
  renew_rows_with_status(str.status.transient, nullptr);
  return tovel_success;
}

tovel_result tovel_OutMail::getAllIDs(tovel_StringList& ids) {
  TOVEL_TRACE("Finding all OutMail entries");
  return row_.scan().fetchAllOfOneColumn(row_.fields(), str.outmail.MessageID, ids);
}

tovel_result tovel_OutMail::fetchAllMessageIDs(tovel_StringList& ids) {
  if (row_.scan().fetchAllOfOneColumn(row_.fields(), str.outmail.MessageID, ids) != tovel_success)
    return tovel_failure;
  // Unlike getAllIDs, this reports a fetch that succeeded but brought no ids.
  if (ids.empty()) tovel_assertion_failed("MessageIDs.size() > 0", __FILE__, __LINE__);
  return tovel_success;
}

tovel_result tovel_OutMail::getAllFromStatus(tovel_StringList& ids) {
  if (getStatus().empty()) tovel_assertion_failed("Status.size() > 0", __FILE__, __LINE__);
  TOVEL_TRACE("Finding all OutMail entries for Status: " + InQuotes(getStatus()));
  const auto& c = str.outmail;
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), c.Status, getStatus(), c.MessageID, c.MessageID, ids);
}

tovel_result tovel_OutMail::getAllFromList(tovel_StringList& ids) {
  TOVEL_TRACE("Finding all OutMail entries for List: " + InQuotes(getList()));
  const auto& c = str.outmail;
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), c.List, getList(), c.MessageID, c.MessageID, ids);
}

tovel_result tovel_OutMail::getAllFromType(tovel_StringList& ids) {
  TOVEL_TRACE("Finding all OutMail entries for Type: " + InQuotes(getType()));
  const auto& c = str.outmail;
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), c.Type, getType(), c.MessageID, c.MessageID, ids);
}

tovel_result tovel_OutMail::getAllFromListType(tovel_StringList& ids) {
  const auto& c = str.outmail;
  return row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), c.List, getList(), c.Type, getType(), c.MessageID,
                                                 c.MessageID, ids);
}

tovel_result tovel_OutMail::getAllFromStatusType(tovel_StringList& ids) {
  const auto& c = str.outmail;
  return row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), c.Status, getStatus(), c.Type, getType(),
                                                 c.MessageID, c.MessageID, ids);
}

tovel_result tovel_OutMail::getAllFromStatusTypeList(tovel_StringList& ids) {
  const auto& c = str.outmail;
  return row_.scan().fetchAllNamedByThreeKeySorted(row_.fields(), c.List, getList(), c.Type, getType(), c.Status,
                                                   getStatus(), c.MessageID, c.MessageID, ids);
}

// The numbers in v follow the order of the column list, so both must be changed together: v[4] is
// HdrAll and v[5] is SendTry. A row of List news and Type list begins with l[news]l y[list]y.
tovel_result tovel_OutMail::getDescripts(const tovel_StringList& ids, tovel_StringMap& out) {
  const auto& c = str.outmail;
  tovel_mail_header header;
  return DescribeQueueRows(
      row_, ids, {&c.List, &c.Type, &c.Created, &c.Status, &c.HdrAll, &c.SendTry},
      [&header](const std::vector<std::string>& v) {
        // One header object serves all the rows, so it is cleared first to keep one message's to
        // and subject out of the next description.
        header.clear();
        header.ParseMessageHeader(v[4]);
        return "l[" + v[0] + "]l y[" + v[1] + "]y d[" + v[2] + "]d a[" + v[3] + "]a t[" + header.get("to") +
               "]t s[" + header.get("subject") + "]s r[" + UnpadNumber(v[5]) + "]r";
      },
      out);
}
