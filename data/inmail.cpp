/*
 * Turns operations on the inbound queue into storage calls through one tovel_Row, which holds the
 * column values and the set of changed columns. A create draws its key, fills Created and
 * Priority, inserts the row and then raises the new-mail flag. A claim searches for new rows and
 * writes the working mark one row at a time. Lookups by id, status, type or list take their search
 * value from the object's own columns, so the matching setter must run first. Claims and status
 * changes overwrite Status or MessageID in the object as they go.
 */
#include "data/inmail.h"

#include <algorithm>

#include "data/cache.h"
#include "data/queue_rows.h"
#include "data/road.h"
#include "db/table.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

const str_constants_inmail& str_columns = str.inmail;
const tovel_RowShape kInMailShape{"inmail", &tovel_Tablefields::inmail, {TOVEL_INMAIL_COLUMNS(TOVEL_COLUMN_NAME)},
                                  tovel_InMail::kMessageID};
// The enum and the shape's names expand from the same column macro, so their orders cannot drift
// apart. A column added there stops the build here until the count is changed too.
static_assert(tovel_InMail::kColumnCount == 23, "the inmail class carries 23 columns");

// Only this much of a body is searched for a login.
constexpr size_t kLoginSearchLength = 500;

// A text of 240 characters keeps its first 200; a shorter or empty one comes back whole.
std::string sender_text(const std::string& value) { return value.substr(0, tovel_InMail::kMaxSenderLength); }

}  // namespace

tovel_InMail::tovel_InMail(bool exclusive) : row_(kInMailShape, exclusive) {}

tovel_InMail::tovel_InMail(row_opening opening) : row_(kInMailShape, false, opening) {}

tovel_InMail& tovel_InMail::operator=(const tovel_InMail& other) {
  // Without this test, assigning an object to itself would mark its columns changed, and the next
  // update would write them all.
  if (this == &other) return *this;
  tovel_StringMap Fields;
  other.getAll(Fields);
  setAll(Fields);
  return *this;
}

tovel_result tovel_InMail::CreateInMailTable() { return tovel_Row::create_table(kInMailShape); }

tovel_result tovel_InMail::setMessageID(const std::string& value) {
  row_.assign(kMessageID, UnpadNumber(value));
  return tovel_success;
}

tovel_result tovel_InMail::setHdrFromSpc(const std::string& value) {
  row_.assign(kHdrFromSpc, sender_text(value));
  return tovel_success;
}

tovel_result tovel_InMail::setHdrFrom(const std::string& value) {
  row_.assign(kHdrFrom, sender_text(value));
  return tovel_success;
}

tovel_result tovel_InMail::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  return tovel_success;
}

tovel_result tovel_InMail::setAll(const tovel_StringMap& Fields) {
  row_.set_all(Fields, true);
  // set_all stores the texts as they come, so the columns with a rule of their own go through
  // their setters again: the id is unpadded and the two sender texts are cut to their limit.
  auto id = Fields.find(str.inmail.MessageID);
  if (id != Fields.end() && !id->second.empty()) setMessageID(id->second);
  setHdrFromSpc(getHdrFromSpc());
  setHdrFrom(getHdrFrom());
  return tovel_success;
}

tovel_result tovel_InMail::VerifyFields() const {
  return getMessageID().empty() || getStatus().empty() || getTo().empty() ? tovel_failure : tovel_success;
}

tovel_result tovel_InMail::createNew() {
  TOVEL_TRACE("Creating new incoming mail document");
  const road_key key = DrawOutputKey(row_);
  if (key == road_key::failed) return tovel_failure;
  // The row for this output is already stored, so the create ends in success without a second
  // insert and without raising the flag.
  if (key == road_key::made) return tovel_success;
  // Sends the drawn key through the setter, so that it is held in the unpadded form.
  setMessageID(getMessageID());
  setCreated(DateStamp());
  // Created is stamped anew on each create, but a Priority already set stays: "3" remains "3" and
  // is claimed before the default "5".
  if (getPriority().empty()) setPriority("5");
  // Must follow the drawing of the key, because MessageID is one of the columns checked.
  if (VerifyFields() != tovel_success) return tovel_failure;
  tovel_StringMap Fields;
  getAll(Fields);
  // A refused row is no queued message: no flag, and the caller learns it.
  if (row_.insert(Fields) != tovel_success) return tovel_failure;
  // Raised after the insert, so that whoever sees the flag can find the row.
  Global->setIsThereNewMail(true);
  return tovel_success;
}

tovel_result tovel_InMail::SyncToDisk() { return tovel_Table::SyncTableToDisk(kInMailShape.table); }

tovel_result tovel_InMail::retrieveFromMessageID() {
  TOVEL_KEY_GIVEN(row_);
  const std::string id = getMessageID();
  TOVEL_TRACE("Finding one incoming mail message by ID: " + id);
  tovel_StringMap FieldValues;
  if (row_.find_row(str.inmail.MessageID, id, FieldValues) != tovel_success) return tovel_failure;
  TOVEL_TRACE("Finding row for one incoming mail message by ID: " + id);
  // Compared as numbers, so "0042" and "42" count as the same id. A mismatch writes an assertion
  // line and the load goes on.
  if (String2Long(FieldValues[str.inmail.MessageID]) != String2Long(id))
    tovel_assertion_failed("String2Long(FieldValues[str.InMail.MessageID]) == String2Long(MessageID)", __FILE__,
                           __LINE__);
  TOVEL_TRACE("Setting all fields for incoming mail message by ID: " + id);
  setAll(FieldValues);
  // setAll has just marked the columns changed. Without this call the next updateDatabase would
  // write back the whole row instead of the later edits.
  row_.forget_changes();
  return tovel_success;
}

tovel_result tovel_InMail::updateDatabase() {
  if (row_.write_changed() != tovel_success) return tovel_failure;
  row_.forget_changes();
  return tovel_success;
}

tovel_result tovel_InMail::deleteFromMessageID() {
  TOVEL_KEY_GIVEN(row_);
  return row_.delete_by(str.inmail.MessageID, getMessageID());
}

tovel_result tovel_InMail::IsThisMailDeleted() {
  TOVEL_KEY_GIVEN(row_);
  bool deleted = false;
  // The storage answers for the row this object stands on (its retrieve).
  tovel_result retval = row_.table().IsThisRowDeleted(row_.fields(), str.inmail.MessageID, getMessageID(), deleted);
  tovel_assert(retval == tovel_success);
  // A failed query also answers tovel_no, after its assertion line; tovel_yes needs both a
  // successful call and a deleted row.
  return retval == tovel_success && deleted ? tovel_yes : tovel_no;
}

tovel_result tovel_InMail::CommitSetNamedFields() {
  TOVEL_KEY_GIVEN(row_);
  return row_.scan().CommitUpdate(row_.fields(), str.inmail.MessageID, getMessageID());
}

void tovel_InMail::swapBody(std::string& text) {
  // The caller's string receives the former Body in exchange.
  row_.value_for_edit(kBody).swap(text);
  // value_for_edit does not mark the column, so without this line updateDatabase would leave the
  // new Body out.
  row_.mark_changed(kBody);
}

void tovel_InMail::ReserveBody(size_t n) { row_.value_for_edit(kBody).reserve(n); }

// An edit through this reference reaches the table with createNew, which collects the non-empty
// columns, but with updateDatabase only if Body is marked changed by other means.
std::string& tovel_InMail::getBodyReference() { return row_.value_for_edit(kBody); }

tovel_result tovel_InMail::storeTransact(const std::string& text) {
  TOVEL_KEY_GIVEN(row_);
  std::vector<std::string> none;
  // Asks for no columns: the read is there to find the row, so an unknown id ends here before
  // anything is written.
  if (ReadQueueColumns(row_, getMessageID(), {}, none) != queue_read::read) return tovel_failure;
  return WriteQueueColumns(row_, getMessageID(), {{&str.inmail.Transact, text}}) ? tovel_success : tovel_failure;
}

tovel_result tovel_InMail::appendTransact(const std::string& text) {
  AppendTransactEntry(row_, kTransact, text, "\r\n");
  return tovel_success;
}

tovel_result tovel_InMail::getNextToProcess(uint32_t max, tovel_StringList& ids) {
  ids.clear();
  // Status is the search key of getSomeWithStatus, so the object's own Status is overwritten and
  // stays "new" after the claim.
  setStatus(str.status.new_);
  // An empty queue is no failure of the claim: ids stays empty.
  getSomeWithStatus(max, ids);
  // A row whose mark was not written is not taken: another claim would find
  // it "new" while it runs.
  tovel_StringList refused;
  // With ids 7, 8 and 9 and the write for 8 refused, ids ends as 7 and 9 and the answer is
  // failure. Those two are already marked working, so the caller has to process ids even after a
  // failure.
  if (changeStatusOnMany(ids, str.status.working, &refused) == tovel_success) return tovel_success;
  // Each refused id was taken from ids, so find meets an element and erase gets a valid position.
  for (const std::string& id : refused) ids.erase(std::find(ids.begin(), ids.end(), id));
  return tovel_failure;
}

tovel_result tovel_InMail::getSomeWithStatus(uint32_t max, tovel_StringList& ids) {
  ids.clear();
  // An empty Status writes the assertion line and the search still runs, with the empty text as
  // its key.
  if (getStatus().empty()) tovel_assertion_failed("Status.size() > 0", __FILE__, __LINE__);
  TOVEL_TRACE("Finding some incoming email (max of " + ULong2String(max) + ") with status: " + InQuotes(getStatus()));
  // The Priority index keeps equal priorities in record order, which is arrival order.
  return row_.scan().fetchSomeWithOneKey(row_.fields(), max, str.inmail.Status, "=", getStatus(),
                                         str.inmail.Priority, str.inmail.MessageID, ids);
}

tovel_result tovel_InMail::changeStatusOnMany(const tovel_StringList& ids, const std::string& status,
                                              tovel_StringList* refused) {
  std::vector<std::string> found;
  tovel_result retval = tovel_success;
  for (const std::string& id : ids) {
    setMessageID(id);
    // MessageID is read just to learn whether the row can be found. An id that cannot be read is
    // passed over and does not count as refused.
    if (ReadQueueColumns(row_, getMessageID(), {&str.inmail.MessageID}, found) != queue_read::read) continue;
    if (WriteQueueColumns(row_, getMessageID(), {{&str.inmail.Status, status}})) continue;
    // The loop goes on after a refusal, so one bad row does not keep the later ones from getting
    // their status.
    retval = tovel_failure;
    if (refused != nullptr) refused->push_back(id);
  }
  return retval;
}

tovel_result tovel_InMail::getAllWithStatus(tovel_StringList& ids) {
  if (getStatus().empty()) tovel_assertion_failed("Status.size() > 0", __FILE__, __LINE__);
  tovel_result retval = row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), str.inmail.Status, getStatus(),
                                                                str.inmail.Priority, str.inmail.MessageID, ids);
  DebugDisplay(ids);
  return retval;
}

tovel_result tovel_InMail::getAllWithType(tovel_StringList& ids) {
  if (getType().empty()) tovel_assertion_failed("Type.size() > 0", __FILE__, __LINE__);
  TOVEL_TRACE("Finding all email with Type: " + InQuotes(getType()));
  // Sorted by MessageID, as is the listing by list, while the listing by status sorts by Priority.
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), str.inmail.Type, getType(), str.inmail.MessageID,
                                                 str.inmail.MessageID, ids);
}

tovel_result tovel_InMail::getAllWithList(tovel_StringList& ids) {
  if (getList().empty()) tovel_assertion_failed("List.size() > 0", __FILE__, __LINE__);
  TOVEL_TRACE("Finding all email pertaining to list: " + InQuotes(getList()));
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), str.inmail.List, getList(), str.inmail.MessageID,
                                                 str.inmail.MessageID, ids);
}

tovel_result tovel_InMail::getAllIDs(tovel_StringList& ids) {
  return row_.scan().fetchAllOfOneColumn(row_.fields(), str.inmail.MessageID, ids);
}

tovel_result tovel_InMail::getDescripts(const tovel_StringList& ids, tovel_StringMap& out) {
  const auto& c = str.inmail;
  return DescribeQueueRows(
      row_, ids, {&c.HdrFrom, &c.Created, &c.List, &c.Status, &c.HdrSubject, &c.HdrTo},
      [](const std::vector<std::string>& v) {
        // The numbers follow the column list passed above, not the order of the marks: v[3] is
        // Status, v[5] HdrTo, v[4] HdrSubject and v[2] List. A change to that list's order must be
        // carried over here.
        return "f[" + v[0] + "]f d[" + v[1] + "]d a[" + v[3] + "]a t[" + v[5] + "]t s[" + v[4] + "]s l[" + v[2] +
               "]l";
      },
      out);
}

bool tovel_InMail::IsAdminCommandMessage() const {
  if (Cache == nullptr) return false;
  std::string list, type, priority;
  // The lookup also fills list and priority; the decision rests on type alone.
  Cache->CommandAddressLookup(getTo(), list, type, priority);
  if (type != "listserv") return false;
  // The search is case-sensitive: "Login" does not match.
  if (getHdrSubject().find("login") != std::string::npos) return true;
  // An occurrence must end within the first 500 characters.
  return getBody().substr(0, kLoginSearchLength).find("login") != std::string::npos;
}
