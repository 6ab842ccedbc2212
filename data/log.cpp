/*
 * Stores, finds and deletes numbered event entries through one row object, whose columns also
 * serve as the input of queries: a lookup or delete uses the LogID set beforehand, and a column
 * search uses the value set in that column. Creating an entry fills in date and key, checks the
 * required columns and only then inserts. Retrieving one replaces the columns and forgets the
 * change marks, so that a later update starts from the stored state. Range queries take their
 * bounds as text but check their order as numbers, so "9" comes before "10".
 */
#include "data/log.h"

#include "data/road.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

const str_constants_log& str_columns = str.log;
// The column names come from the same list macro as the Column enum, so an enum value is also the
// index of its name here; ids_by_column relies on that.
const tovel_RowShape kLogShape{"log", &tovel_Tablefields::log, {TOVEL_LOG_COLUMNS(TOVEL_COLUMN_NAME)},
                               tovel_Log::kLogID};
// LogID plus the eight plain columns. Adding or removing a column stops the build here until the
// number is changed too.
static_assert(tovel_Log::kColumnCount == 9, "the log class carries 9 columns");

// A bound as the storage is given it: its leading digits, none giving 0.
std::string bound(const std::string& text) { return ULong2String(String2ULong(text)); }

// Two characters of a date; an update may have emptied or shortened it, so
// what is missing is empty.
std::string date_part(const std::string& date, size_t pos) { return pos < date.size() ? date.substr(pos, 2) : ""; }

}  // namespace

tovel_Log::tovel_Log() : row_(kLogShape) {}

tovel_result tovel_Log::CreateLogTable() { return tovel_Row::create_table(kLogShape); }

// Every key set through here has one spelling, which matters because retrieveFromLogID compares it
// as text with the stored one.
tovel_result tovel_Log::setLogID(const std::string& value) {
  row_.assign(kLogID, UnpadNumber(value));
  return tovel_success;
}

tovel_result tovel_Log::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  return tovel_success;
}

tovel_result tovel_Log::setAll(const tovel_StringMap& Fields) {
  row_.set_all(Fields, true);
  // The key is treated apart from the other columns so that it passes through setLogID: an entry
  // of "007" is held as "7". An absent or empty entry does not reach setLogID.
  auto id = Fields.find(str.log.LogID);
  if (id != Fields.end() && !id->second.empty()) setLogID(id->second);
  return tovel_success;
}

// One empty column is enough to fail. createNew sets Created and draws the LogID itself, so Title
// is what its caller has to supply.
tovel_result tovel_Log::VerifyFields() const {
  return getLogID().empty() || getCreated().empty() || getTitle().empty() ? tovel_failure : tovel_success;
}

void tovel_Log::clear() { row_.clear(); }

tovel_result tovel_Log::createNew() {
  TOVEL_TRACE("Creating new log entry");
  // Replaces any Created the caller set, so an entry cannot be created under another date.
  setCreated(DateStamp());
  // Three outcomes: `failed` gives up, `made` means the row already exists and counts as success
  // without an insert, and otherwise the row holds a key to insert under.
  const road_key key = DrawOutputKey(row_);
  if (key == road_key::failed) return tovel_failure;
  if (key == road_key::made) return tovel_success;
  tovel_StringMap Fields;
  // Collected after the date and key are set, since the insert works from this map and not from
  // the row's columns.
  getAll(Fields);
  if (VerifyFields() != tovel_success) return tovel_failure;
  return row_.insert(Fields);
}

tovel_result tovel_Log::retrieveFromLogID() {
  TOVEL_KEY_GIVEN(row_);
  // getLogID returns a reference into the row, so the key is copied; the check below then compares
  // with the number that was asked for.
  const std::string LogID = getLogID();
  tovel_StringMap FieldValues;
  if (row_.find_row(str.log.LogID, LogID, FieldValues) != tovel_success) return tovel_failure;
  if (FieldValues[str.log.LogID] != LogID)
    tovel_assertion_failed("FieldValues[str.Log.LogID] == LogID", __FILE__, __LINE__);
  setAll(FieldValues);
  // Has to follow setAll: the values just loaded are the stored ones and must not count as changes
  // for updateDatabase to write back.
  row_.forget_changes();
  return tovel_success;
}

tovel_result tovel_Log::deleteFromLogID() {
  TOVEL_KEY_GIVEN(row_);
  return row_.delete_by(str.log.LogID, getLogID());
}

tovel_result tovel_Log::updateDatabase() { return row_.write_changed(); }

tovel_result tovel_Log::deleteFromLogRange(const std::string& from, const std::string& to, unsigned long& count) {
  count = 0;
  const uint32_t first = String2ULong(from);
  const uint32_t last = String2ULong(to);
  // The order is tested first because the subtraction is unsigned: 5 - 10 would wrap to
  // 4294967291. Bounds 1 and 1000001 are exactly 1000000 apart and accepted; 1 and 1000002 are
  // not. A refusal returns success with a count of 0 and leaves the object's LogID alone.
  if (last < first || last - first > kMaxDeleteRange) return tovel_success;
  // Only the numbers that have an entry are visited: a wide range costs what
  // its entries cost, not one lookup per number.
  tovel_StringList LogIDs;
  const std::string& id = str.log.LogID;
  // The numbers are collected before any delete, as scan and deletes share the row. A range
  // without entries leaves the list empty, and the loop then does nothing.
  row_.scan().fetchAllTwoComparisonWithNoConstraint(row_.fields(), id, ">=", ULong2String(first), id, "<=",
                                                    ULong2String(last), id, LogIDs);
  for (const std::string& LogID : LogIDs) {
    // deleteFromLogID takes its key from the object, so each number is set first. An entry whose
    // delete fails is left out of the count and does not stop the rest.
    setLogID(LogID);
    if (deleteFromLogID() == tovel_success) ++count;
  }
  // Whichever entries were deleted, the object ends up holding the upper bound as its LogID, not
  // the last number visited.
  setLogID(ULong2String(last));
  return tovel_success;
}

tovel_result tovel_Log::getMinMaxLogID(std::string& min, std::string& max) {
  min = "0";
  max = "0";
  std::string found;
  // The last argument chooses the end: true for the largest, false for the smallest. With entries
  // 5 to 9 the results are "9" and "5"; a search that fails leaves its "0".
  if (row_.scan().findLargestOrSmallest(row_.fields(), str.log.LogID, found, true) == tovel_success) max = found;
  found.clear();
  if (row_.scan().findLargestOrSmallest(row_.fields(), str.log.LogID, found, false) == tovel_success) min = found;
  return tovel_success;
}

tovel_result tovel_Log::getAllLogIDs(tovel_StringList& LogIDs) {
  TOVEL_TRACE("Finding all log entries");
  LogIDs.clear();
  return row_.scan().fetchAllOfOneColumn(row_.fields(), str.log.LogID, LogIDs);
}

tovel_result tovel_Log::getAllLogIDForRange(const std::string& from, const std::string& to,
                                            tovel_StringList& LogIDs) {
  LogIDs.clear();
  // Equal bounds are allowed and select a single number. The bounds go to the storage through
  // bound(), so "12abc" is searched as 12 and an empty bound as 0.
  if (String2ULong(to) < String2ULong(from)) return tovel_failure;
  TOVEL_TRACE("Finding all log entries from " + from + " to " + to);
  const std::string& id = str.log.LogID;
  return row_.scan().fetchSomeWithTwoKey(row_.fields(), kMaxRangeEntries, id, ">=", bound(from), id, "<=", bound(to),
                                         id, id, LogIDs);
}

tovel_result tovel_Log::getAllLogIDForRangeText(const std::string& from, const std::string& to,
                                                tovel_StringMap& LogIDs) {
  LogIDs.clear();
  tovel_StringList found;
  // The result goes only to the assertion. Reversed bounds or an empty range leave `found` empty,
  // so the loop is skipped and the map stays empty.
  tovel_result retval = getAllLogIDForRange(from, to, found);
  tovel_assert(retval == tovel_success);
  for (const std::string& LogID : found) {
    tovel_StringMap row;
    // An entry deleted between the scan and this lookup is passed over, and the remaining ones are
    // still listed.
    if (row_.find_row(str.log.LogID, LogID, row) != tovel_success) continue;
    auto title = row.find(str.log.Title);
    auto created = row.find(str.log.Created);
    if (title == row.end() || created == row.end()) return tovel_failure;
    // The storage reads an emptied date as blanks; either way it has no parts.
    std::string date = created->second;
    // Blanks would otherwise be cut out as date parts. Trimmed to nothing, such a date gives "//:
    // " before the title.
    RightTrim(date);
    // In a CCYYMMDD date the offsets 4, 6 and 2 are the month, the day and the last two digits of
    // the year.
    LogIDs[LogID] = date_part(date, 4) + "/" + date_part(date, 6) + "/" + date_part(date, 2) + ": " + title->second;
  }
  return tovel_success;
}

// Shared by the LogID and Title queries, which differ only in the column fetched. The dates are
// compared as numbers to detect reversed bounds but reach the storage as given, and both end dates
// are included. No maximum is passed, unlike in the number range query.
tovel_result tovel_Log::by_date_range(const std::string& from, const std::string& to, const std::string& column,
                                      tovel_StringList& values) {
  values.clear();
  if (String2ULong(to) < String2ULong(from)) return tovel_failure;
  TOVEL_TRACE("Finding all log entries for dates from " + from + " to " + to);
  const std::string& created = str.log.Created;
  return row_.scan().fetchAllTwoComparisonWithNoConstraint(row_.fields(), created, ">=", from, created, "<=", to,
                                                           column, values);
}

tovel_result tovel_Log::getAllLogIDForDateRange(const std::string& from, const std::string& to,
                                                tovel_StringList& LogIDs) {
  return by_date_range(from, to, str.log.LogID, LogIDs);
}

tovel_result tovel_Log::getAllLogTitleForDateRange(const std::string& from, const std::string& to,
                                                   tovel_StringList& Titles) {
  return by_date_range(from, to, str.log.Title, Titles);
}

// `column` indexes both the shape's names and the row's values, so the name searched always
// belongs to the value searched for. The id is passed twice, to be fetched and to be sorted by.
tovel_result tovel_Log::ids_by_column(size_t column, const char* trace, tovel_StringList& LogIDs) {
  const std::string& name = *kLogShape.columns[column];
  const std::string& value = row_.value(column);
  TOVEL_TRACE(trace + InQuotes(value));
  const std::string& id = str.log.LogID;
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), name, value, id, id, LogIDs);
}

// Created, Source, Referer and UserName are looked for even when empty (the
// assertion line says so); an empty Site or List selects nothing.
tovel_result tovel_Log::getAllFromCreated(tovel_StringList& LogIDs) {
  if (getCreated().empty()) tovel_assertion_failed("Created.size() > 0", __FILE__, __LINE__);
  // Matches only entries whose Created equals the value set; a span of days needs
  // getAllLogIDForDateRange.
  return ids_by_column(kCreated, "Finding all log entries for Created: ", LogIDs);
}

tovel_result tovel_Log::getAllFromSource(tovel_StringList& LogIDs) {
  if (getSource().empty()) tovel_assertion_failed("Source.size() > 0", __FILE__, __LINE__);
  return ids_by_column(kSource, "Finding all log entries for source: ", LogIDs);
}

tovel_result tovel_Log::getAllFromReferer(tovel_StringList& LogIDs) {
  if (getReferer().empty()) tovel_assertion_failed("Referer.size() > 0", __FILE__, __LINE__);
  return ids_by_column(kReferer, "Finding all log entries for Referer: ", LogIDs);
}

tovel_result tovel_Log::getAllFromUserName(tovel_StringList& LogIDs) {
  if (getUserName().empty()) tovel_assertion_failed("UserName.size() > 0", __FILE__, __LINE__);
  return ids_by_column(kUserName, "Finding all log entries for UserName: ", LogIDs);
}

tovel_result tovel_Log::getAllFromSite(tovel_StringList& LogIDs) {
  // Returns before any scan, so LogIDs keeps what the caller had in it.
  if (getSite().empty()) return tovel_failure;
  return ids_by_column(kSite, "Finding all log entries for Site: ", LogIDs);
}

tovel_result tovel_Log::getAllFromList(tovel_StringList& LogIDs) {
  if (getList().empty()) return tovel_failure;
  return ids_by_column(kList, "Finding all log entries for List: ", LogIDs);
}
