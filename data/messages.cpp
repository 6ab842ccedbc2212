// tovel_Messages: the columns, create, load, update and delete of archived
// postings, the marking for erasure the indexer carries out, and the check
// for rows that share a MessageID.
#include "data/messages.h"

#include <deque>
#include <set>

#include "data/numbered_row.h"
#include "data/road.h"
#include "db/id.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/fieldvalues.h"
#include "db/filesystem.h"
#include "foundation/global.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

const str_constants_messages& str_columns = str.messages;
// The column names and the Column enum both expand from TOVEL_MESSAGE_COLUMNS, so an enum value is
// also the position of its column in this shape.
const tovel_RowShape kMessagesShape{"messages", &tovel_Tablefields::messages,
                                    {TOVEL_MESSAGE_COLUMNS(TOVEL_COLUMN_NAME)}, tovel_Messages::kMessageID,
                                    tovel_Messages::kCreatStamp};
static_assert(tovel_Messages::kColumnCount == 20, "the archive class carries 20 columns");

// The closing 0 is the position of WordID, in the place where the shape above passes kMessageID.
const tovel_RowShape kWordsShape{"words",
                                 &tovel_Tablefields::words,
                                 {&str.words.WordID, &str.words.Context, &str.words.Word, &str.words.Uses,
                                  &str.words.List},
                                 0};

const char kDuplicateLog[] = "tovel.log";

// StartIndexerIfNeeded reads this flag to decide whether an indexer has work; without Global
// nothing is raised.
void raise_new_message_flag() {
  if (Global != nullptr) Global->setIsThereNewMessage(true);
}

// The program directory's file of that name, by full path.
std::string program_file(const char* name) {
  // Directory and name are joined without a separator, so program_directory has to end in one.
  // Without File_system the bare name is left, which the system resolves against the current
  // directory.
  const std::string directory = File_system != nullptr ? File_system->program_directory : "";
  return directory + name;
}

}  // namespace

tovel_Messages::tovel_Messages() : row_(kMessagesShape), words_(kWordsShape) {}

tovel_result tovel_Messages::setAll(const tovel_StringMap& Fields) {
  row_.set_all(Fields, true);
  return tovel_success;
}

tovel_result tovel_Messages::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  return tovel_success;
}

tovel_result tovel_Messages::clear() {
  // The false keeps these assignments out of the changed set. Leaving the row afterwards means a
  // later updateDatabase has no row to write the emptied columns into.
  for (size_t column = 0; column < kColumnCount; ++column) row_.assign(column, "", false);
  row_.leave_row();
  return tovel_success;
}

tovel_result tovel_Messages::VerifyFields() const {
  return RowHasColumns(row_, {kMessageID, kCreated, kList, kHdrAll}) ? tovel_success : tovel_failure;
}

// Created is filled first and the key drawn next because VerifyFields asks for both. A posting
// without List or HdrAll therefore fails only after its key was drawn. A key reported as made ends
// the call early, with no check, stamp, insert or flag.
tovel_result tovel_Messages::createNew() {
  TOVEL_TRACE("Creating new document");
  if (getCreated().empty()) setCreated(DateStamp());
  const road_key key = DrawOutputKey(row_);
  if (key == road_key::failed) return tovel_failure;
  if (key == road_key::made) return tovel_success;
  if (VerifyFields() != tovel_success) return tovel_failure;
  // One reading of the clock, so a create at midnight never pairs the new
  // day's date with the old day's time.
  setCreatStamp(tvl_time_and_date_now().format("%Y.%m.%d %H:%M:%S"));
  tovel_StringMap Fields;
  getAll(Fields);
  // A refused row is reported: the caller would otherwise hand out an id
  // that names no posting.
  if (row_.insert(Fields) != tovel_success) return tovel_failure;
  // Raised only once the row is stored: an indexer running between flag and insert would find
  // nothing, lower the flag and leave the posting waiting for the next one.
  raise_new_message_flag();
  return tovel_success;
}

tovel_result tovel_Messages::retrieveFromMessageID() {
  if (getMessageID().empty()) {
    TOVEL_NOTIFY("tovel_Messages::retrieveFromMessageID() called w/o setting a message id");
    row_.leave_row();
    return tovel_failure;
  }
  return RetrieveNumberedRow(row_, "FieldValues[str.Messages.MessageID] == MessageID");
}

tovel_result tovel_Messages::updateDatabase() { return row_.write_changed(); }

// The row is chosen by the MessageID column, not by what was loaded, so setting an id is enough to
// delete its posting.
tovel_result tovel_Messages::deleteCurrentRow() {
  if (getMessageID().empty()) {
    tovel_notice();
    row_.leave_row();
    return tovel_failure;
  }
  return row_.delete_by(str.messages.MessageID, getMessageID());
}

// Finds the row, sets ToErase in it and commits it under its MessageID. False means that no row
// has this id. Raising the new-message flag is left to the callers, so a batch raises it once.
bool tovel_Messages::mark_to_erase(const std::string& id) {
  tovel_StringMap found;
  if (row_.find_row(str.messages.MessageID, id, found) != tovel_success) return false;
  // The id is taken as the row stores it, because the commit below matches on getMessageID().
  row_.assign(kMessageID, found[str.messages.MessageID], false);
  tovel_result retval = row_.table().setNamedField(str.messages.ToErase, Db_Boolean_True);
  tovel_assert(retval == tovel_success);
  retval = row_.table().CommitUpdate(row_.fields(), str.messages.MessageID, getMessageID());
  tovel_assert(retval == tovel_success);
  // The other columns are not that row's: no update may follow the mark.
  row_.leave_row();
  return true;
}

tovel_result tovel_Messages::ToEraseFromMessageID() {
  TOVEL_KEY_GIVEN(row_);
  if (!mark_to_erase(getMessageID())) return tovel_failure;
  raise_new_message_flag();
  // Values set on the object before the call are dropped here, so they cannot reach a row through
  // a later update.
  row_.forget_changes();
  return tovel_success;
}

// The comparison is strict: with date "20240301" a row created "20240229" is marked and one
// created "20240301" stays. Rows already marked are filtered out, so they alone do not raise the
// flag again. The ids are gathered before the first mark, so marking does not alter the set being
// read.
tovel_result tovel_Messages::EraseForListAfterDate(const std::string& list, const std::string& date) {
  tovel_StringList ids;
  if (row_.scan().fetchAllTwoComparisonWithOneConstraint(row_.fields(), str.messages.List, list,
                                                         str.messages.Created, "<", date, str.messages.ToErase,
                                                         "<>", Db_Boolean_True, str.messages.MessageID,
                                                         ids) != tovel_success)
    return tovel_success;
  for (const std::string& id : ids) mark_to_erase(id);
  if (!ids.empty()) raise_new_message_flag();
  return tovel_success;
}

tovel_result tovel_Messages::EraseForListAfterCount(const std::string& list, uint32_t count) {
  tovel_StringList ids;
  if (row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), str.messages.List, list, str.messages.ToErase,
                                              Db_Boolean_False, str.messages.MessageID, str.messages.MessageID,
                                              ids) != tovel_success)
    return tovel_success;
  // ArchivNum is the number of postings to keep: the newest `count` stay.
  if (ids.size() <= count) return tovel_success;
  // The return above keeps this unsigned subtraction from wrapping. The ids come sorted by
  // MessageID, so the oldest stand in front: 12 ids with count 10 give 2, and ids[0] and ids[1]
  // are marked. A count of 0 marks them all.
  const size_t to_mark = ids.size() - count;
  for (size_t index = 0; index < to_mark; ++index) {
    TOVEL_TRACE("Marking archived message for erasing: " + ids[index]);
    mark_to_erase(ids[index]);
  }
  raise_new_message_flag();
  return tovel_success;
}

// Forgetting the changes makes the loaded values the starting point, so an update writes just what
// is set afterwards, such as Indexed in the indexer.
tovel_result tovel_Messages::load_found(tovel_result found, const tovel_StringMap& row) {
  if (found != tovel_success) return tovel_failure;
  row_.set_all(row);
  row_.forget_changes();
  return tovel_success;
}

// No position is kept between calls. The caller has to delete the row it got, or the next call can
// find the same one again.
tovel_result tovel_Messages::retrieveNextToErase() {
  tovel_StringMap row;
  return load_found(row_.find_row(str.messages.ToErase, Db_Boolean_True, row), row);
}

// A row leaves this search once its Indexed or NotIndexed is no longer false. ToErase is not
// looked at, so the indexer asks for marked rows first and does not index what it is about to
// delete.
tovel_result tovel_Messages::retrieveNextNotIndexed() {
  tovel_StringMap row;
  return load_found(row_.find_row(str.messages.Indexed, Db_Boolean_False, str.messages.NotIndexed,
                                  Db_Boolean_False, row),
                    row);
}

// Walks the whole table once and remembers each id as a number. The first row with an id keeps it
// and later ones are reported: ids 5, 6, 5 report the third row, and with fix that row is given a
// freshly drawn id.
tovel_result tovel_Messages::CheckAllMessagesForDupeMessageId(bool fix) {
  std::set<uint32_t> seen;
  std::string report;
  bool duplicate = false;
  tovel_Table& table = row_.scan();
  tovel_Table_Reader reader(table);
  for (tovel_result more = table.moveToFirstRow(reader); more == tovel_success; more = table.moveNext(reader)) {
    int32_t record = 0;
    table.getRowNumber(record);
    std::string subject, id;
    table.fetchNamedField(str.messages.HdrSubject, subject, reader);
    table.fetchNamedField(str.messages.MessageID, id, reader);
    // The walk overwrites the object's own subject and id with those of each row, which is why the
    // changes are forgotten after the loop.
    setHdrSubject(subject);
    setMessageID(id);
    const std::string row_text = std::to_string(record);
    TOVEL_TRACE("Examining id: '" + id + "' subject: '" + subject + "' row: '" + row_text + "'");
    if (seen.insert(String2ULong(id)).second) continue;
    const std::string line =
        "Duplicate message id found, id: '" + id + "' subject: '" + subject + "' row: '" + row_text + "'";
    DisplayMessage(line);
    report += line + "\n";
    duplicate = true;
    if (!fix) continue;
    std::string old_id;
    table.fetchNamedField(str.messages.MessageID, old_id, reader);
    const std::string new_id = tovel_ID::getNextID("messages", 1);
    if (table.setNamedField(str.messages.MessageID, new_id) == tovel_success &&
        table.CommitUpdate(row_.fields(), str.messages.MessageID, old_id) == tovel_success)
      DisplayMessage("Successfully fixed row  '" + row_text + "' by reassigning message id '" + old_id + "' to '" +
                     new_id + "'");
    else
      DisplayMessage("Unable to fix row '" + row_text + "' with message id '" + new_id + "'");
  }
  row_.forget_changes();
  // The lines were collected during the walk and are written in one go; a run without duplicates
  // does not touch the file.
  if (duplicate) {
    // Written by full path in the program directory, never through a link
    // someone left there.
    const std::string path = program_file(kDuplicateLog);
    if (WriteStringToFileNoLink(path, report) != tovel_success)
      DisplayMessage("Unable to write the duplicate message id report to " + path);
  }
  return duplicate ? tovel_yes : tovel_no;
}
