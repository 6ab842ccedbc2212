/*
 * Moves one row between its string columns and a table handle. Finds, positioning and deletes
 * reach the handle through handle(), which opens it late when needed. A find hands the row out as
 * a map and leaves the columns alone, so the caller loads them with set_all; insert also takes its
 * values from a map, while write_changed sends the object's own columns. on_row_ links these
 * steps: write_changed refuses to work once something has moved the handle off the row.
 */
#include "data/row.h"

#include "db/id.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"

namespace {

const tovel_FieldMap& fields_of(const tovel_RowShape& shape) {
  static const tovel_FieldMap kNoFields;
  // Looked up at each call through the shape's member pointer, so a row made before Tablefields
  // exists gets the real map later. The static empty map keeps the returned reference valid until
  // then.
  return Tablefields != nullptr ? Tablefields->*(shape.fields) : kNoFields;
}

}  // namespace

tovel_Row::tovel_Row(const tovel_RowShape& shape, bool exclusive, row_opening opening)
    : shape_(shape),
      table_(DatabaseTypeDefault),
      values_(shape.columns.size()),
      changed_(shape.columns.size(), false),
      exclusive_(exclusive),
      per_insert_(opening == row_opening::per_insert) {
  if (per_insert_)
    bind();
  else
    open(exclusive);
}

tovel_Row::~tovel_Row() {
  if (open_) close();
}

void tovel_Row::bind() {
  tovel_result retval = table_.setTableFilename(fields(), shape_.table, tovel_Table::TablePath(shape_.table));
  tovel_assert(retval == tovel_success);
  retval = table_.setTableAlias(shape_.table);
  tovel_assert(retval == tovel_success);
}

tovel_Table& tovel_Row::handle() {
  if (!open_) open(exclusive_);
  return table_;
}

tovel_result tovel_Row::open(bool exclusive) {
  bind();
  tovel_result retval = table_.open(exclusive);
  tovel_assert(retval == tovel_success);
  open_ = true;
  on_row_ = false;
  return tovel_success;
}

tovel_result tovel_Row::close() {
  tovel_result retval = table_.close();
  tovel_assert(retval == tovel_success);
  open_ = false;
  on_row_ = false;
  return tovel_success;
}

tovel_result tovel_Row::create_table(const tovel_RowShape& shape) {
  const std::string path = tovel_Table::TablePath(shape.table);
  if (path.empty()) tovel_assertion_failed("(File_system->DATABASE_DIRECTORY).size() > 0", __FILE__, __LINE__);
  tovel_Table maker(DatabaseTypeDefault);
  return maker.createTable(fields_of(shape), shape.table, path, false);
}

void tovel_Row::draw_number_key() { assign(shape_.key, tovel_ID::getNextID(shape_.table, 1)); }

bool tovel_Row::key_given(const char* file, int line) const {
  if (!key().empty()) return true;
  // Built from the key column's name, so a key column called Name gives "Name.size() > 0".
  const std::string condition = *shape_.columns[shape_.key] + ".size() > 0";
  tovel_assertion_failed(condition.c_str(), file, line);
  return false;
}

const tovel_FieldMap& tovel_Row::fields() const { return fields_of(shape_); }

void tovel_Row::assign(size_t column, const std::string& value, bool mark) {
  values_[column] = value;
  // With mark false an earlier mark stays; only forget_changes takes marks away.
  if (mark) changed_[column] = true;
}

void tovel_Row::forget_changes() { changed_.assign(changed_.size(), false); }

void tovel_Row::clear() {
  for (std::string& value : values_) value.clear();
  forget_changes();
  on_row_ = false;
}

std::string tovel_Row::first_empty(std::initializer_list<size_t> columns) const {
  for (size_t column : columns)
    if (values_[column].empty()) return *shape_.columns[column];
  return "";
}

void tovel_Row::get_all(tovel_StringMap& out, bool with_empty) const {
  // An empty string and one of blanks only both give npos and are skipped, while " a" goes out
  // with its leading blank. Other entries already in the map stay.
  for (size_t column = 0; column < values_.size(); ++column)
    if (with_empty || values_[column].find_first_not_of(' ') != std::string::npos)
      out[*shape_.columns[column]] = values_[column];
}

void tovel_Row::set_all(const tovel_StringMap& in, bool key_only_when_given) {
  for (size_t column = 0; column < values_.size(); ++column) {
    auto entry = in.find(*shape_.columns[column]);
    const bool given = entry != in.end() && !entry->second.empty();
    if (key_only_when_given && column == shape_.key && !given) continue;
    assign(column, given ? entry->second : std::string());
  }
}

tovel_result tovel_Row::find_row(const std::string& key_column, const std::string& key_value,
                                 tovel_StringMap& row) {
  // Dropped before the search because the search moves the handle: after a miss, write_changed
  // must not take the object to be on its earlier row.
  on_row_ = false;
  tovel_Table& table = handle();
  tovel_Table_Reader reader(table);
  if (table.findOneByValue(fields(), key_column, key_value, reader) != tovel_success)
    return tovel_failure;
  return stand_on_found(reader, row);
}

tovel_result tovel_Row::find_row(const std::string& key_column, const std::string& key_value,
                                 const std::string& key_column2, const std::string& key_value2,
                                 tovel_StringMap& row) {
  on_row_ = false;
  tovel_Table& table = handle();
  tovel_Table_Reader reader(table);
  if (table.findOneByTwoKeys(fields(), key_column, key_value, key_column2, key_value2, reader) != tovel_success)
    return tovel_failure;
  return stand_on_found(reader, row);
}

// Works on table_ directly because both finds have already opened it through handle(). Only the
// caller's map is filled; the object's columns keep their old values until the caller stores them.
tovel_result tovel_Row::stand_on_found(tovel_Table_Reader& reader, tovel_StringMap& row) {
  tovel_result retval = table_.fetchCurrentRow(fields(), row, reader);
  tovel_assert(retval == tovel_success);
  on_row_ = true;
  return tovel_success;
}

tovel_result tovel_Row::position_on_key() { return position_on_key(key()); }

tovel_result tovel_Row::position_on_key(const std::string& key_value) {
  on_row_ = handle().findOneByValueForUpdate(fields(), *shape_.columns[shape_.key], key_value) == tovel_success;
  return on_row_ ? tovel_success : tovel_failure;
}

tovel_result tovel_Row::insert(const tovel_StringMap& values) {
  // A per_insert row that another step has opened takes the ordinary path: insert_unique opens the
  // table in key_taken, so once is false here and the new row becomes the current one.
  const bool once = per_insert_ && !open_;
  // A refused row is the caller's to handle (a full disk is reported by the
  // table's write-failure line), no broken check.
  tovel_result retval =
      once ? table_.createRowOnce(fields(), values, exclusive_) : table_.createRow(fields(), values, false);
  on_row_ = retval == tovel_success && !once;
  if (retval != tovel_success) return tovel_failure;
  forget_changes();
  row_changed_ = true;
  return tovel_success;
}

tovel_result tovel_Row::insert_unique(const tovel_StringMap& values) {
  // Every storage call takes the database lock; holding it across the check
  // and the append makes them one step for all threads.
  semaphore_lock guard(bank_lock(&tovel_Semaphores::TableLock));
  // The key checked is the object's own column, while the row written comes from the map, so the
  // caller must pass a map holding that same key.
  if (key_taken(key())) return tovel_failure;
  return insert(values);
}

bool tovel_Row::key_taken(const std::string& key_value) {
  on_row_ = false;
  tovel_Table& table = handle();
  tovel_Table_Reader reader(table);
  return table.findOneByValue(fields(), *shape_.columns[shape_.key], key_value, reader) == tovel_success;
}

tovel_result tovel_Row::write_changed(bool all) {
  if (!on_row_) {
    TOVEL_TRACE(std::string("Update refused: this ") + shape_.table +
                " object stands on no row it retrieved or created");
    return tovel_failure;
  }
  for (size_t column = 0; column < values_.size(); ++column) {
    // kNoColumn is the largest size_t, so a shape without a create-only column skips nothing here.
    // A create-only column is skipped even with all set.
    if ((!all && !changed_[column]) || column == shape_.create_only) continue;
    if (table_.setNamedField(*shape_.columns[column], values_[column]) != tovel_success)
      return tovel_failure;
  }
  // The key passed is the value now in the object, so after a rename it is the new one. Marks
  // survive a success, and a further update writes the same columns again.
  if (table_.CommitUpdate(fields(), *shape_.columns[shape_.key], key()) != tovel_success)
    return tovel_failure;
  row_changed_ = true;
  return tovel_success;
}

tovel_result tovel_Row::delete_by(const std::string& key_column, const std::string& key_value) {
  on_row_ = false;
  if (handle().deleteRowOneByValue(key_column, key_value) != tovel_success) return tovel_failure;
  forget_changes();
  row_changed_ = true;
  return tovel_success;
}

void tovel_Row::seeded(tovel_result retval, bool& all_ok, const char* file, int line) {
  if (retval == tovel_success) return;
  tovel_assertion_failed("retval == tovel_success", file, line);
  // Only ever cleared, so the caller starts it as true and one failure outlasts later successes.
  all_ok = false;
}
