/*
 * Creates, loads and deletes rows whose key column is found through the row's shape, so one set of
 * functions serves several row classes. A caller sets the key before a retrieve or delete, while a
 * create assigns it itself.
 */
#include "data/numbered_row.h"

#include "db/id.h"
#include "foundation/debug.h"

namespace {

const std::string& key_column(const tovel_Row& row) { return *row.shape().columns[row.shape().key]; }

void check_key_given(const tovel_Row& row) {
  if (row.key().empty()) tovel_assertion_failed((key_column(row) + ".size() > 0").c_str(), __FILE__, __LINE__);
}

}  // namespace

bool RowHasColumns(const tovel_Row& row, std::initializer_list<size_t> required) {
  return row.first_empty(required).empty();
}

tovel_result CreateNumberedRow(tovel_Row& row, std::initializer_list<size_t> required) {
  TOVEL_TRACE("Creating new document");
  row.assign(row.shape().key, tovel_ID::getNextID(row.shape().table, 1));
  // Checked after the key is assigned, so the key column may be among the required ones.
  if (!RowHasColumns(row, required)) return tovel_failure;
  tovel_StringMap Fields;
  row.get_all(Fields);
  return row.insert(Fields);
}

tovel_result RetrieveNumberedRow(tovel_Row& row, const char* mismatch) {
  check_key_given(row);
  const std::string key = row.key();
  tovel_StringMap FieldValues;
  if (row.find_row(key_column(row), key, FieldValues) != tovel_success) return tovel_failure;
  if (FieldValues[key_column(row)] != key) tovel_assertion_failed(mismatch, __FILE__, __LINE__);
  row.set_all(FieldValues, true);
  // Without this the loaded columns would count as changes and a later update would write them
  // back.
  row.forget_changes();
  return tovel_success;
}

tovel_result DeleteNumberedRow(tovel_Row& row) {
  check_key_given(row);
  return row.delete_by(key_column(row), row.key());
}
