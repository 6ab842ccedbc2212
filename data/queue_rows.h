// What the queue row classes (inmail, outmail) share beyond the row pattern:
// the transaction-log entry, the row-at-a-time status writes by key, and the
// one-line descriptions for the web interface, each read column by column so
// a listing never loads a row's memos it does not show.
// All storage calls go through the object's own table handle and leave it off
// the row it loaded (an update afterwards positions itself or is refused).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data/row.h"

// stamp + line_end + "- " + text + line_end + line_end, the stamp being the
// readable local date and time; appended to the column and marked changed.
void AppendTransactEntry(tovel_Row& row, size_t column, const std::string& text, const char* line_end);

// Finds the live row whose key is `id` and reads the named columns of it into
// `values` (in the order given). no_row: no such row; failed: a column could
// not be read.
enum class queue_read { read, no_row, failed };
queue_read ReadQueueColumns(tovel_Row& row, const std::string& id, const std::vector<const std::string*>& columns,
                            std::vector<std::string>& values);

// Writes the named columns of the row of `id` (found beforehand by
// ReadQueueColumns) and commits by the key; false at the first refused step.
bool WriteQueueColumns(tovel_Row& row, const std::string& id,
                       const std::vector<std::pair<const std::string*, std::string>>& columns);

// For each id in order: the row's columns read and described by `describe`
// into out[id]. An id without a row is passed over; a column that cannot be
// read stops with failure (entries made so far stay).
tovel_result DescribeQueueRows(tovel_Row& row, const tovel_StringList& ids,
                               const std::vector<const std::string*>& columns,
                               const std::function<std::string(const std::vector<std::string>&)>& describe,
                               tovel_StringMap& out);
