// The xBase backend's row access: appending a row, writing a column of the
// current row, reading the current row, the record number, the soft delete,
// the row cursor, and the conversions between the system's string values and
// the stored columns.
#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefield.h"
#include "foundation/textlayout.h"
#include "foundation/conversions.h"
#include "foundation/stringmanip.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/fieldvalues.h"
#include "xbase/xbase.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

using xbase::Status;

namespace {

// Dates before 1900 are not stored: they are typing errors, not dates.
constexpr uint32_t kLowestStoredDate = 18999999;

bool known_type(char DataType) {
  return (DataType == DATATYPE_NUMERIC) || (DataType == DATATYPE_CHAR) ||
         (DataType == DATATYPE_LOGICAL) || (DataType == DATATYPE_DATE) ||
         (DataType == DATATYPE_MEMO);
}

void check_known_type(char DataType, const char* file, int line) {
  if (!known_type(DataType))
    tovel_assertion_failed(
        "(DataType==DATATYPE_NUMERIC) || (DataType==DATATYPE_CHAR) || "
        "(DataType==DATATYPE_LOGICAL) || (DataType==DATATYPE_DATE) || "
        "(DataType==DATATYPE_MEMO)",
        file, line);
}

bool has_line_end(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool is_storable_date(const std::string& value) {
  return value.size() == 8 && String2ULong(value) > kLowestStoredDate;
}

void check_engine_result(Status cb_retval, const char* file, int line) {
  if (cb_retval != Status::ok) tovel_assertion_failed("cb_retval == r4success", file, line);
}

}  // namespace

// --- value helpers -------------------------------------------------------

std::string tovel_CodeBase_Table::TrimField(const S& Stored, char DataType) {
  semaphore_lock guard(database_lock());
  check_known_type(DataType, __FILE__, __LINE__);
  if (Stored.empty()) return "";
  if (DataType == DATATYPE_CHAR) {
    if (Stored.size() > 299) tovel_assertion_failed("CodebaseField.len() < 300", __FILE__, __LINE__);
    size_t last = Stored.find_last_not_of(' ');
    return last == std::string::npos ? "" : Stored.substr(0, last + 1);
  }
  if (DataType == DATATYPE_NUMERIC) {
    if (Stored.size() > 99) tovel_assertion_failed("CodebaseField.len() < 100", __FILE__, __LINE__);
    return UnpadNumber(Stored);
  }
  return Stored;
}

std::string tovel_CodeBase_Table::MakeIndexFunction(const S& FieldName, char DataType) {
  switch (DataType) {
    case DATATYPE_CHAR:
      return "UPPER(" + FieldName + ")";
    case DATATYPE_DATE:
      return "DTOS(" + FieldName + ")";
    case DATATYPE_NUMERIC:
    case DATATYPE_LOGICAL:
      return FieldName;
    default:
      tovel_notice();
      return FieldName;
  }
}

void tovel_CodeBase_Table::QuoteCodeBaseStringForSearch(S& FieldValue) {
  if (FieldValue.find('\'') == std::string::npos) {
    FieldValue = "'" + ToUpperCase(FieldValue) + "  '";
    return;
  }
  // A value with an apostrophe goes between double quotes; each double quote
  // in it closes the literal, is added as '"' and opens a new one.
  static const std::string kDoubleQuoteSpliced = "\"+'\"'+\"";
  std::string spliced;
  for (char c : FieldValue) {
    if (c == '"')
      spliced += kDoubleQuoteSpliced;
    else
      spliced += c;
  }
  FieldValue = "\"" + ToUpperCase(spliced) + "  \"";
}

std::string tovel_CodeBase_Table::MakeSearchSpec(const S& FieldValue, const One_Table_Field& Field) {
  switch (Field.DataType) {
    case DATATYPE_CHAR: {
      // A value is stored cut to Length, so a longer one is looked for cut
      // the same way.
      std::string literal = FieldValue.substr(0, Field.Length);
      QuoteCodeBaseStringForSearch(literal);
      return literal;
    }
    case DATATYPE_DATE:
      return "'" + FieldValue + "'";
    case DATATYPE_LOGICAL:
      return FieldValue == Db_Boolean_True ? ".T." : ".F.";
    case DATATYPE_NUMERIC:
      tovel_assert(FieldValue.size() < 50);
      return UnpadNumber(FieldValue);
    default:
      tovel_notice();
      return FieldValue;
  }
}

// --- writing rows --------------------------------------------------------

std::string tovel_CodeBase_Table::stored_value(const One_Table_Field& Field, const S& FieldValue) {
  switch (Field.DataType) {
    case DATATYPE_CHAR: {
      std::string text = FieldValue;
      if (DoesStringContainBadFoxProChars(text))
        FixStringFromContainingBadFoxProChars(text);
      if (text.size() > Field.Length) text.resize(Field.Length);
      return text;
    }
    case DATATYPE_DATE:
      return FieldValue;
    case DATATYPE_LOGICAL:
      return FieldValue == Db_Boolean_True ? Db_Boolean_True : Db_Boolean_False;
    case DATATYPE_MEMO: {
      std::string text = FieldValue;
      if (has_line_end(text)) NormalizeCRLF(text);
      return text;
    }
    case DATATYPE_NUMERIC:
      return UnpadNumber(FieldValue);
    default:
      return "";
  }
}

void tovel_CodeBase_Table::assign_value(const One_Table_Field& Field, const S& FieldName,
                                        const S& FieldValue, const S& Stored) {
  Status cb_retval = Status::ok;
  switch (Field.DataType) {
    case DATATYPE_CHAR:
      if (Table->set(FieldName, Stored) != Status::ok)
        TOVEL_NOTIFY("A problem occurred assigning to field " + FieldName + " with data: '" +
                     TracedColumnValue(FieldName, FieldValue) + "'");
      return;
    case DATATYPE_DATE:
      if (FieldValue[0] == ' ') return;
      if (FieldValue.size() != 8) {
        TOVEL_TRACE("Invalid date found and corrected, date was: '" + FieldValue + "'");
        return;
      }
      if (!is_storable_date(FieldValue)) {
        TOVEL_NOTIFY("Attempt to assign invalid date: '" + FieldValue + "'");
        return;
      }
      cb_retval = Table->set(FieldName, Stored);
      break;
    case DATATYPE_LOGICAL:
    case DATATYPE_MEMO:
      cb_retval = Table->set(FieldName, Stored);
      break;
    case DATATYPE_NUMERIC:
      tovel_assert(FieldValue.size() < 50);
      cb_retval = Table->set(FieldName, Stored);
      break;
    default:
      return;
  }
  check_engine_result(cb_retval, __FILE__, __LINE__);
}

std::vector<std::string> tovel_CodeBase_Table::stored_values(const Fields& TableFields,
                                                             const tovel_StringMap& Values) {
  std::vector<std::string> stored;
  stored.reserve(Values.size());
  for (const auto& [FieldName, FieldValue] : Values) {
    auto definition = TableFields.find(FieldName);
    stored.push_back(FieldValue.empty() || definition == TableFields.end()
                         ? std::string()
                         : stored_value(definition->second, FieldValue));
  }
  return stored;
}

tovel_result tovel_CodeBase_Table::append_values(const Fields& TableFields, const tovel_StringMap& Values,
                                                 const std::vector<S>& Stored) {
  if (Table == nullptr) return tovel_failure;
  LockTable();
  check_engine_result(Table->append_start(), __FILE__, __LINE__);
  auto stored = Stored.begin();
  for (auto value = Values.begin(); value != Values.end(); ++value, ++stored) {
    const auto& [FieldName, FieldValue] = *value;
    tovel_assert(FieldName.size() > 0);
    if (FieldValue.empty()) continue;
    if (Table->field_index(FieldName) < 0) {
      DisplayMessage("Skipping unknown field: " + FieldName);
      tovel_notice();
      continue;
    }
    auto definition = TableFields.find(FieldName);
    const char DataType = definition == TableFields.end() ? ' ' : definition->second.DataType;
    check_known_type(DataType, __FILE__, __LINE__);
    if (definition != TableFields.end()) assign_value(definition->second, FieldName, FieldValue, *stored);
  }
  check_engine_result(Table->set("ERASED", Db_Boolean_False), __FILE__, __LINE__);
  if (Table->append() != Status::ok) {
    tovel_Table::ReportWriteFailure(TableAlias, "a new row");
    return tovel_failure;
  }
  UnLockTable();
  return tovel_success;
}

tovel_result tovel_CodeBase_Table::createRow(const Fields& TableFields,
                                             const tovel_StringMap& Values, bool) {
  semaphore_lock guard(database_lock());
  if (Table == nullptr) return tovel_failure;
  return append_values(TableFields, Values, stored_values(TableFields, Values));
}

// A row waits here, on its owner's stack, until a thread that holds the
// database lock has appended it (or failed to).
struct tovel_CodeBase_Table::queued_row {
  const Fields* fields = nullptr;
  const tovel_StringMap* values = nullptr;
  const std::vector<S>* stored = nullptr;
  bool done = false;
  tovel_result result = tovel_failure;
  // Failed writes of the row's series, counted on its owner's thread.
  xbase::WriteFailures failures;
  std::condition_variable served;
};

struct tovel_CodeBase_Table::row_queue {
  std::mutex mutex;
  std::vector<queued_row*> waiting;
  bool appending = false;  // a thread waits for the database lock to append them
};

tovel_CodeBase_Table::row_queue& tovel_CodeBase_Table::queue_of(const std::string& file, bool exclusive) {
  static std::mutex queues_mutex;
  static auto* queues = new std::map<std::pair<std::string, bool>, row_queue>;
  std::lock_guard<std::mutex> guard(queues_mutex);
  return (*queues)[{file, exclusive}];
}

void tovel_CodeBase_Table::append_queued(row_queue& queue, queued_row* own, bool exclusive) {
  // Rows that come while a series is written wait for the next series;
  // a few series in a row, then the lock goes to whoever else wants it.
  constexpr int kMostSeries = 4;
  constexpr size_t kMostRowsInSeries = 64;
  bool opened = false;
  std::vector<queued_row*> series;
  for (int round = 0; round < kMostSeries; ++round) {
    series.clear();
    if (own != nullptr && round == 0) series.push_back(own);
    {
      std::lock_guard<std::mutex> guard(queue.mutex);
      const size_t take = std::min(queue.waiting.size(), kMostRowsInSeries - series.size());
      series.insert(series.end(), queue.waiting.begin(), queue.waiting.begin() + long(take));
      queue.waiting.erase(queue.waiting.begin(), queue.waiting.begin() + long(take));
    }
    if (series.empty()) break;
    if (!opened) {
      open(exclusive);
      opened = true;
    }
    // The failures of a series without this thread's own row belong to the
    // rows' owners only.
    const bool mine = own != nullptr && series.front() == own;
    const xbase::WriteFailures mark = xbase::write_failure_mark();
    const bool in_series = Table != nullptr && Table->begin_appends() == Status::ok;
    // After a failed write the series is lost: the rest are not tried.
    for (queued_row* row : series)
      row->result = xbase::write_failures() == mark.count
                        ? append_values(*row->fields, *row->values, *row->stored)
                        : tovel_failure;
    if (in_series && Table->end_appends() != Status::ok) {
      for (queued_row* row : series)
        if (row->result == tovel_success) {
          tovel_Table::ReportWriteFailure(TableAlias, "a new row");
          row->result = tovel_failure;
        }
    }
    const xbase::WriteFailures failures =
        mine ? xbase::WriteFailures{xbase::write_failures() - mark.count, xbase::last_write_error()}
             : xbase::take_write_failures(mark);
    std::lock_guard<std::mutex> guard(queue.mutex);
    for (queued_row* row : series) {
      if (row == own) continue;
      row->failures = failures;
      row->done = true;
      row->served.notify_one();
    }
  }
  if (opened) count_close();
}

tovel_result tovel_CodeBase_Table::createRowOnce(const Fields& TableFields, const tovel_StringMap& Values,
                                                 bool exclusive) {
  // What needs no file is done before the lock: the values in their stored
  // form. Under it the table opens, takes the row and counts itself closed;
  // the handle, the caller's alone, lets its files go after it. The append
  // writes the header's date with the count, so the close writes nothing.
  //
  // While another thread holds the lock, the row is queued instead, and the
  // next thread to hold it appends all queued rows of the table together:
  // their index pages are written once, not once per row.
  const std::vector<S> stored = stored_values(TableFields, Values);
  queued_row row;
  row.fields = &TableFields;
  row.values = &Values;
  row.stored = &stored;
  row_queue& queue = queue_of(TableFilename, exclusive);
  os_critical_section& lock = database_lock();
  if (lock.try_lock()) {
    // Free, or held by this thread already: either way it is this thread's.
    semaphore_lock guard(lock);
    lock.unlock();
    append_queued(queue, &row, exclusive);
  } else {
    std::unique_lock<std::mutex> waiting(queue.mutex);
    queue.waiting.push_back(&row);
    while (!row.done) {
      if (queue.appending) {
        row.served.wait(waiting);
        continue;
      }
      queue.appending = true;
      waiting.unlock();
      {
        semaphore_lock guard(lock);
        append_queued(queue, nullptr, exclusive);
      }
      waiting.lock();
      queue.appending = false;
      // Rows still queued need a thread of theirs to take the lock.
      if (!queue.waiting.empty()) queue.waiting.front()->served.notify_one();
    }
    waiting.unlock();
    xbase::add_write_failures(row.failures);
  }
  close_handle();
  return row.result;
}

tovel_result tovel_CodeBase_Table::setNamedField(const S& FieldName, const S& FieldValue) {
  semaphore_lock guard(database_lock());
  tovel_assert(FieldName.size() > 0);
  LockCurrentRow();
  const int index = Table ? Table->field_index(FieldName) : -1;
  if (index < 0) {
    DisplayMessage("Skipping unknown field: " + FieldName);
    tovel_notice();
    return tovel_failure;
  }
  const char DataType = Table->fields()[index].type;
  std::string text = FieldValue;
  if (DataType == DATATYPE_LOGICAL && FieldValue != Db_Boolean_True) {
    const size_t data_length = Db_Boolean_False.size();
    tovel_assert(data_length == 1);
    text = Db_Boolean_False;
  } else if (DataType == DATATYPE_DATE && !is_storable_date(FieldValue)) {
    text.clear();
  } else if (DataType == DATATYPE_CHAR && DoesStringContainBadFoxProChars(text)) {
    FixStringFromContainingBadFoxProChars(text);
  } else if (DataType == DATATYPE_MEMO && has_line_end(text)) {
    NormalizeCRLF(text);
  }
  Status cb_retval = Table->set(index, text);
  if (cb_retval == Status::io_error) tovel_Table::ReportWriteFailure(TableAlias, "a change of " + FieldName);
  if (cb_retval != Status::ok)
    TOVEL_TRACE("Assign of " + FieldName + " in table: " + TableAlias +
                " failed with a field of size " + ULong2String(text.size()) +
                " and data of: '" + TracedColumnValue(FieldName, text) + "'");
  UnLockCurrentRow();
  // A value cut to the column's width is stored; a write the engine refused
  // is not, and is reported.
  return cb_retval == Status::ok || cb_retval == Status::truncated ? tovel_success : tovel_failure;
}

int tovel_CodeBase_Table::named_column(const S& FieldName) {
  tovel_assert(FieldName.size() > 0);
  const int index = Table ? Table->field_index(FieldName) : -1;
  if (index < 0) {
    DisplayMessage("Skipping unknown field: " + FieldName);
    tovel_notice();
  }
  return index;
}

tovel_result tovel_CodeBase_Table::appendToNamedField(const S& FieldName, const S& Suffix) {
  semaphore_lock guard(database_lock());
  const int index = named_column(FieldName);
  if (index < 0) return tovel_failure;
  if (Table->fields()[index].type != DATATYPE_MEMO || has_line_end(Suffix)) {
    // The whole value goes through setNamedField, which also settles line ends.
    std::string stored;
    Table->get(index, stored);
    return setNamedField(FieldName, TrimField(stored, Table->fields()[index].type) + Suffix);
  }
  LockCurrentRow();
  Status cb_retval = Table->append_to_memo(index, Suffix);
  if (cb_retval != Status::ok)
    TOVEL_TRACE("Append to " + FieldName + " in table: " + TableAlias + " failed with data of: '" +
                TracedColumnValue(FieldName, Suffix) + "'");
  UnLockCurrentRow();
  return cb_retval == Status::ok ? tovel_success : tovel_failure;
}

// --- reading the current row --------------------------------------------

tovel_result tovel_CodeBase_Table::fetchCurrentRow(const Fields& TableFields, tovel_StringMap& Row,
                                                   tovel_CBTools_Reader&) {
  semaphore_lock guard(database_lock());
  Row.clear();
  for (const auto& [FieldName, Field] : TableFields) {
    const int index = Table ? Table->field_index(FieldName) : -1;
    if (index < 0) {
      DisplayMessage("Skipping field named: " + FieldName +
                     " because it does not exist in this table.");
      Row[FieldName] = " ";
      continue;
    }
    if (Table->fields()[index].name.empty())
      tovel_assertion_failed("ThisField.name() > 0", __FILE__, __LINE__);
    std::string stored;
    Table->get(index, stored);
    Row[FieldName] = TrimField(stored, Field.DataType);
  }
  return tovel_success;
}

tovel_result tovel_CodeBase_Table::fetchNamedField(const S& FieldName, S& FieldValue,
                                                   tovel_CBTools_Reader&) {
  semaphore_lock guard(database_lock());
  const int index = named_column(FieldName);
  if (index < 0) return tovel_failure;
  std::string stored;
  Table->get(index, stored);
  FieldValue = TrimField(stored, Table->fields()[index].type);
  return tovel_success;
}

tovel_result tovel_CodeBase_Table::fetchNamedFieldEnd(const S& FieldName, size_t Most, S& FieldValue,
                                                      tovel_CBTools_Reader&) {
  semaphore_lock guard(database_lock());
  const int index = named_column(FieldName);
  if (index < 0) return tovel_failure;
  return Table->get_end(index, Most, FieldValue) == Status::ok ? tovel_success : tovel_failure;
}

tovel_result tovel_CodeBase_Table::getRowNumber(int32_t& RowNumber) {
  semaphore_lock guard(database_lock());
  const int32_t number = Table ? static_cast<int32_t>(Table->recno()) : -1;
  TOVEL_TRACE("Current row number: " + std::to_string(number));
  RowNumber = number;
  tovel_assert(RowNumber >= -1);
  return tovel_success;
}

// --- soft delete ---------------------------------------------------------

tovel_result tovel_CodeBase_Table::deleteRow() {
  semaphore_lock guard(database_lock());
  if (Table == nullptr || Table->recno() == 0) {
    tovel_assertion_failed("Table->recNo() >=0", __FILE__, __LINE__);
    return tovel_failure;
  }
  Status erased = Table->set("ERASED", Db_Boolean_True);
  Status flagged = erased == Status::io_error ? erased : Table->set_deleted(true);
  if (flagged == Status::io_error) tovel_Table::ReportWriteFailure(TableAlias, "a deletion");
  // A mark that did not reach the file is reported.
  return erased == Status::ok && flagged == Status::ok ? tovel_success : tovel_failure;
}

tovel_result tovel_CodeBase_Table::IsThisRowDeleted(const Fields&, const S&, const S&,
                                                    bool& Deleted) {
  semaphore_lock guard(database_lock());
  const int index = Table ? Table->field_index("ERASED") : -1;
  if (index < 0) {
    DisplayMessage("Skipping unknown ERASED field");
    tovel_notice();
    return tovel_failure;
  }
  Table->refresh();
  std::string stored;
  Table->get(index, stored);
  Deleted = stored == Db_Boolean_True;
  return tovel_success;
}
