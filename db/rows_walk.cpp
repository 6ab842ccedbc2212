// The stored-row shape and the whole-file walk over it (see stored_rows.h).
#include <cstddef>

#include "db/cbtable.h"
#include "db/stored_rows.h"
#include "db/table.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "xbase/xbase.h"

using xbase::Status;

namespace {

// The length test comes first and keeps b[at] in range; "Name" and "NAME" match, "NAME" and
// "NAMES" do not.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t at = 0; at < a.size(); ++at)
    if (AsciiUpper(a[at]) != AsciiUpper(b[at])) return false;
  return true;
}

}  // namespace

int tovel_StoredRow::index_of(std::string_view name) const {
  for (size_t at = 0; at < columns.size(); ++at)
    if (same_name(columns[at].name, name)) return static_cast<int>(at);
  return -1;
}

const tovel_StoredColumn* tovel_StoredRow::find(std::string_view name) const {
  const int at = index_of(name);
  return at < 0 ? nullptr : &columns[static_cast<size_t>(at)];
}

tovel_result ReadStoredRow(xbase::Table& table, tovel_StoredRow& row) {
  const std::vector<xbase::FieldInfo>& fields = table.fields();
  row.record = table.recno();
  row.deleted = table.deleted();
  // Sizes the row for this table, so a row object can be reused from record to record. Each text
  // is cleared before its read, so a refused read does not leave the value of the record before.
  row.columns.resize(fields.size());
  tovel_result retval = tovel_success;
  for (size_t at = 0; at < fields.size(); ++at) {
    tovel_StoredColumn& column = row.columns[at];
    column.name = fields[at].name;
    column.type = fields[at].type;
    column.text.clear();
    if (table.get(static_cast<int>(at), column.text) != Status::ok) retval = tovel_failure;
  }
  return retval;
}

tovel_result WalkAllStoredRows(const std::string& TableName,
                               const std::function<void(const tovel_StoredRow&)>& visit) {
  semaphore_lock guard(database_lock());
  // Read-only: the walk changes nothing, and it must not be refused because
  // a table object of this process has the file open.
  xbase::Table table;
  if (table.open(tovel_Table::TablePath(TableName), xbase::OpenMode::read_only) != Status::ok) {
    // The error code is shared through Database, which may be null here. Zeroing it leaves the
    // result as the one sign of the failed open.
    if (Database) Database->errorCode = 0;
    return tovel_failure;
  }
  uint32_t count = 0;
  tovel_result retval = table.record_count(count) == Status::ok ? tovel_success : tovel_failure;
  tovel_StoredRow row;
  // Record numbers start at 1, so a count of 3 visits 1, 2 and 3, and an empty table succeeds with
  // no visit.
  for (uint32_t record = 1; retval == tovel_success && record <= count; ++record) {
    if (table.go(record) != Status::ok) {
      retval = tovel_failure;
      break;
    }
    // A refused column read goes to the assertion handler and does not change retval.
    if (ReadStoredRow(table, row) != tovel_success) tovel_assertion_failed("cb_retval == r4success", __FILE__, __LINE__);
    visit(row);
  }
  table.close();
  return retval;
}
