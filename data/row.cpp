#include "data/row.h"

#include "foundation/debug.h"
#include "foundation/semaphores.h"

tovel_Row::tovel_Row(const tovel_RowShape& shape)
    : shape_(shape),
      table_(DatabaseTypeDefault),
      values_(shape.columns.size()),
      changed_(shape.columns.size(), false) {
  tovel_result retval = table_.setTableFilename(fields(), shape_.table, tovel_Table::TablePath(shape_.table));
  tovel_assert(retval == tovel_success);
  retval = table_.open(false);
  tovel_assert(retval == tovel_success);
  retval = table_.setTableAlias(shape_.table);
  tovel_assert(retval == tovel_success);
}

tovel_Row::~tovel_Row() {
  tovel_result retval = table_.close();
  tovel_assert(retval == tovel_success);
}

const tovel_FieldMap& tovel_Row::fields() const {
  static const tovel_FieldMap kNoFields;
  return Tablefields != nullptr ? Tablefields->*(shape_.fields) : kNoFields;
}

void tovel_Row::assign(size_t column, const std::string& value, bool mark) {
  values_[column] = value;
  if (mark) changed_[column] = true;
}

void tovel_Row::forget_changes() { changed_.assign(changed_.size(), false); }

void tovel_Row::clear() {
  for (std::string& value : values_) value.clear();
  forget_changes();
  on_row_ = false;
}

void tovel_Row::get_all(tovel_StringMap& out, bool with_empty) const {
  for (size_t column = 0; column < values_.size(); ++column)
    if (with_empty || !values_[column].empty()) out[*shape_.columns[column]] = values_[column];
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
  on_row_ = false;
  tovel_Table_Reader reader(table_);
  if (table_.findOneByValue(fields(), key_column, key_value, reader) != tovel_success)
    return tovel_failure;
  tovel_result retval = table_.fetchCurrentRow(fields(), row, reader);
  tovel_assert(retval == tovel_success);
  on_row_ = true;
  return tovel_success;
}

tovel_result tovel_Row::position_on_key() {
  on_row_ = table_.findOneByValueForUpdate(fields(), *shape_.columns[shape_.key], key()) == tovel_success;
  return on_row_ ? tovel_success : tovel_failure;
}

tovel_result tovel_Row::insert(const tovel_StringMap& values) {
  tovel_result retval = table_.createRow(fields(), values, false);
  tovel_assert(retval == tovel_success);
  on_row_ = retval == tovel_success;
  if (retval != tovel_success) return tovel_failure;
  forget_changes();
  row_changed_ = true;
  return tovel_success;
}

tovel_result tovel_Row::insert_unique(const tovel_StringMap& values) {
  // Every storage call takes the database lock; holding it across the check
  // and the append makes them one step for all threads.
  semaphore_lock guard(bank_lock(&tovel_Semaphores::TableLock));
  tovel_Table_Reader reader(table_);
  if (table_.findOneByValue(fields(), *shape_.columns[shape_.key], key(), reader) == tovel_success)
    return tovel_failure;
  return insert(values);
}

tovel_result tovel_Row::write_changed(bool all) {
  if (!on_row_) {
    TOVEL_TRACE(std::string("Update refused: this ") + shape_.table +
                " object stands on no row it retrieved or created");
    return tovel_failure;
  }
  for (size_t column = 0; column < values_.size(); ++column) {
    if (!all && !changed_[column]) continue;
    if (table_.setNamedField(*shape_.columns[column], values_[column]) != tovel_success)
      return tovel_failure;
  }
  if (table_.CommitUpdate(fields(), *shape_.columns[shape_.key], key()) != tovel_success)
    return tovel_failure;
  row_changed_ = true;
  return tovel_success;
}

tovel_result tovel_Row::delete_by(const std::string& key_column, const std::string& key_value) {
  on_row_ = false;
  if (table_.deleteRowOneByValue(key_column, key_value) != tovel_success) return tovel_failure;
  forget_changes();
  row_changed_ = true;
  return tovel_success;
}

void tovel_Row::seeded(tovel_result retval, bool& all_ok, const char* file, int line) {
  if (retval == tovel_success) return;
  tovel_assertion_failed("retval == tovel_success", file, line);
  all_ok = false;
}
