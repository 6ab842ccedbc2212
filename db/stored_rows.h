// One record of a table file as it is stored: every column with its stored
// name, type and full-width text, in the file's column order, beside the
// record number and the deleted mark. Rules that judge whole stored rows (the
// member purge rules during the table copy) take rows in this shape and never
// hold an engine handle. Column names compare without regard to case, as the
// engine's do.
//
// WalkAllStoredRows reads a table file the way the table layer never does:
// every record, those marked deleted included, in record order, with the
// database lock held from the open to the close, so that no other storage work
// runs in between. A file that does not open is reported as failure and
// nothing is visited.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace xbase {
class Table;
}

struct tovel_StoredColumn {
  std::string name;  // as stored: upper case
  char type = 'C';   // C, N, D, L or M
  std::string text;  // full width, padding kept; a memo's bytes
};

struct tovel_StoredRow {
  uint32_t record = 0;
  bool deleted = false;
  std::vector<tovel_StoredColumn> columns;

  // The index of the column of that name in any letter case, or -1.
  int index_of(std::string_view name) const;
  // The column of that name, or null.
  const tovel_StoredColumn* find(std::string_view name) const;
};

// The table's current record; failure when the engine refused a read (the
// row then holds what could be read, the rest empty).
tovel_result ReadStoredRow(xbase::Table& table, tovel_StoredRow& row);

// Every record of the table TableName of the database directory, in record
// order, deleted ones included, each handed to `visit` under the database lock.
tovel_result WalkAllStoredRows(const std::string& TableName,
                               const std::function<void(const tovel_StoredRow&)>& visit);
