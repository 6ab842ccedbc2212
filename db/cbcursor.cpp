// The row cursor of the xBase backend (first row, next row, skipping rows
// marked deleted) and the largest or smallest key of a table.
#include <cstdlib>

#include "db/cbtable.h"
#include "db/storage_text.h"
#include "foundation/debug.h"
#include "xbase/xbase.h"

using xbase::Status;

// The first record may be marked deleted, in which case moveNext finds the live one: with records
// 1 and 2 deleted, the cursor ends on 3. moveNext takes the database lock while it is held here,
// so that lock must allow nesting.
tovel_result tovel_CodeBase_Table::moveToFirstRow(tovel_CBTools_Reader& Reader) {
  semaphore_lock guard(database_lock());
  if (Table == nullptr || Table->top() != Status::ok || Table->eof()) return tovel_failure;
  if (Table->deleted()) return moveNext(Reader);
  return tovel_success;
}

// The position lives in Table, not in the reader, so readers on the same table object share one
// cursor.
tovel_result tovel_CodeBase_Table::moveNext(tovel_CBTools_Reader&) {
  semaphore_lock guard(database_lock());
  if (Table == nullptr) return tovel_failure;
  do {
    // End of file is tested before the deleted mark, because past the last row there is no record
    // to ask about.
    if (Table->skip(1) != Status::ok || Table->eof()) return tovel_failure;
    if (Table->deleted()) TOVEL_TRACE("Skipping deleted record during moveNext()");
  } while (Table->deleted());
  return tovel_success;
}

namespace {

// Keys above zero: numbers above 0, dates that are filled in.
bool key_above_zero(const std::string& key, char DataType) {
  // A blank date is empty or starts with a space, and both sort before "0"; "20240131" sorts after
  // it.
  if (DataType == DATATYPE_DATE) return key > "0";
  return std::strtod(key.c_str(), nullptr) > 0;
}

bool key_before(const std::string& a, const std::string& b, char DataType) {
  if (DataType == DATATYPE_DATE) return a < b;
  // Compared as text, "9" would come after "10".
  return std::strtod(a.c_str(), nullptr) < std::strtod(b.c_str(), nullptr);
}

}  // namespace

// The scan moves the table's current record, so calling this inside a moveNext loop loses the
// loop's place.
tovel_result tovel_CodeBase_Table::findLargestOrSmallest(const Fields& TableFields,
                                                         const S& KeyFieldName, S& Value,
                                                         bool Largest) {
  semaphore_lock guard(database_lock());
  Value.clear();
  tovel_assert(KeyFieldName.size() > 0);
  auto key = TableFields.find(KeyFieldName);
  if (key == TableFields.end()) {
    tovel_notice();
    return tovel_failure;
  }
  const One_Table_Field& Field = key->second;
  if (!Field.Sort) tovel_assertion_failed("TableFields[KeyFieldName].Sort == true", __FILE__, __LINE__);
  if (Field.DataType != DATATYPE_NUMERIC && Field.DataType != DATATYPE_DATE)
    tovel_assertion_failed(
        "(TableFields[KeyFieldName].DataType == DATATYPE_NUMERIC) || "
        "(TableFields[KeyFieldName].DataType == DATATYPE_DATE)",
        __FILE__, __LINE__);
  const int index = Table ? Table->field_index(KeyFieldName) : -1;
  if (index < 0) {
    tovel_notice();
    return tovel_failure;
  }
  // Until the engine's index tags answer this, the rows are read in record
  // order and the extreme key kept.
  bool found = false;
  std::string best;
  for (Status moved = Table->top(); moved == Status::ok && !Table->eof(); moved = Table->skip(1)) {
    if (Table->deleted()) continue;
    std::string stored;
    if (Table->get(index, stored) != Status::ok) continue;
    std::string value = TrimField(stored, Field.DataType);
    if (!key_above_zero(value, Field.DataType)) continue;
    // Keys 0, 5, 12 and 7 give 12 as largest and 5 as smallest. Without found, the empty best
    // would read as 0 and no smallest key could replace it.
    if (!found || (Largest ? key_before(best, value, Field.DataType)
                           : key_before(value, best, Field.DataType))) {
      best = value;
      found = true;
    }
  }
  if (!found) return tovel_failure;
  Value = best;
  return tovel_success;
}
