/*
 * Reads and writes single columns of a queue row found by its key. Reading positions the table
 * through a reader that lives for one call; writing sets the columns and then commits them
 * together, so it depends on that earlier read. The listing repeats the read for each id, reusing
 * one buffer of values.
 */
#include "data/queue_rows.h"

#include "foundation/dates.h"

void AppendTransactEntry(tovel_Row& row, size_t column, const std::string& text, const char* line_end) {
  const std::string end = line_end;
  // With "\n" as line end, the text "Sent" adds the stamp, "\n- Sent\n\n". The "- " must start a
  // line, since data/road.cpp finds its records that way.
  row.assign(column, row.value(column) + DateTimeStampEasyRead() + end + "- " + text + end + end);
}

queue_read ReadQueueColumns(tovel_Row& row, const std::string& id, const std::vector<const std::string*>& columns,
                            std::vector<std::string>& values) {
  tovel_Table& table = row.scan();
  tovel_Table_Reader reader(table);
  if (table.findOneByValue(row.fields(), *row.shape().columns[row.shape().key], id, reader) != tovel_success)
    return queue_read::no_row;
  // Wipes what the previous row left; after a failed read the values are only partly filled.
  values.assign(columns.size(), std::string());
  for (size_t at = 0; at < columns.size(); ++at)
    if (table.fetchNamedField(*columns[at], values[at], reader) != tovel_success) return queue_read::failed;
  return queue_read::read;
}

bool WriteQueueColumns(tovel_Row& row, const std::string& id,
                       const std::vector<std::pair<const std::string*, std::string>>& columns) {
  tovel_Table& table = row.scan();
  for (const auto& [name, value] : columns)
    if (table.setNamedField(*name, value) != tovel_success) return false;
  return table.CommitUpdate(row.fields(), *row.shape().columns[row.shape().key], id) == tovel_success;
}

tovel_result DescribeQueueRows(tovel_Row& row, const tovel_StringList& ids,
                               const std::vector<const std::string*>& columns,
                               const std::function<std::string(const std::vector<std::string>&)>& describe,
                               tovel_StringMap& out) {
  std::vector<std::string> values;
  for (const std::string& id : ids) {
    const queue_read read = ReadQueueColumns(row, id, columns, values);
    if (read == queue_read::no_row) continue;
    if (read == queue_read::failed) return tovel_failure;
    out[id] = describe(values);
  }
  return tovel_success;
}
