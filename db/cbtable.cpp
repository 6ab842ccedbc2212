// The xBase backend's engine object, table handles, open and close, table
// creation and packing, and its process-wide helpers.
#include "db/cbtable.h"

#include <chrono>
#include <filesystem>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/conversions.h"
#include "foundation/stringmanip.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "db/filesystem.h"
#include "db/table.h"
#include "xbase/index.h"
#include "xbase/xbase.h"

// The single engine object, made by init_database and deleted by exit_database. It is null outside
// that span, so open, open_handle and createTable test it before they touch a setting.
tovel_xbase_engine* Database = nullptr;
// Opens per table file, keyed by TableFilename (file name in lower case, no extension). Read and
// changed under the database lock. The last close erases the entry, so an empty map means that no
// counted open is left.
std::map<std::string, uint32_t> OpenTables;
// Backend objects alive now, open or not. Atomic because the constructor and the destructor change
// it without holding the database lock.
std::atomic<int32_t> OpenCodeBaseObjects{0};
std::string ApplicationDirectory;
std::string DirectorySeparatorString;
std::string CodeBaseDatabaseDirectory;
std::string CodeBaseDatabaseUpgradeDirectory;
DatabaseType DefaultDatabaseType = DatabaseTypeDefault;
std::atomic<uint32_t> TableCount{0};

// The choice is made anew at each call: the function's own static serves until Semaphores is set,
// the bank's TableLock from then on. Two threads exclude each other only when both got the same
// lock.
os_critical_section& database_lock() {
  static os_critical_section before_the_lock_bank;
  return Semaphores ? Semaphores->TableLock : before_the_lock_bank;
}

tovel_Parent_Table::~tovel_Parent_Table() {}
tovel_Parent_Table_Reader::~tovel_Parent_Table_Reader() {}

namespace {

using xbase::Status;

// Attempts at making an engine handle before the object gives up (each one
// waits 5 seconds under the database lock, so the bound is small).
constexpr int kAllocationAttempts = 3;
// Attempts at opening a table whose files another handle or process holds
// against us; a missing or unreadable file is not waited for.
constexpr int kOpenAttempts = 5;

// These two states may pass by themselves, so open_handle tries again. With any other status it
// gives up at once.
bool worth_waiting_for(Status status) {
  return status == Status::locked || status == Status::io_error;
}

// Blocks the calling thread. open gets here through open_handle with the database lock held, so
// each second spent here also holds up other threads that need that lock.
void sleep_seconds(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

// Writes an assertion line for a failed engine call and returns, so the caller carries on. Code
// whose result depends on the call must keep the Status itself, as createTable and packTable do.
void check_engine_result(Status cb_retval, const char* file, int line) {
  if (cb_retval != Status::ok) tovel_assertion_failed("cb_retval == r4success", file, line);
}
// A macro, so that __FILE__ and __LINE__ name the place of the call. The argument is evaluated
// once, which lets a call with effects, such as Table->close(), stand inside it.
#define CHECK_ENGINE(call) check_engine_result((call), __FILE__, __LINE__)

}  // namespace

// --- engine start and stop ----------------------------------------------

tovel_result tovel_CodeBase_Table::init_database() {
  semaphore_lock guard(database_lock());
  // The nothrow form gives null instead of an exception, which turns a lack of memory into the
  // tovel_failure below.
  Database = new (std::nothrow) tovel_xbase_engine();
  tovel_assert(Database != 0);
  if (Database == nullptr) return tovel_failure;
  // These six values equal the defaults in tovel_xbase_engine, so a change to one has to be made
  // in both places. errOpen, accessMode and safety keep their defaults until open and createTable
  // set them.
  Database->lockEnforce = 0;
  Database->lockAttempts = 1000;
  Database->singleOpen = 0;
  Database->autoOpen = 1;
  Database->optimize = 0;
  Database->optimizeWrite = 0;
  return tovel_success;
}

tovel_result tovel_CodeBase_Table::exit_database() {
  semaphore_lock guard(database_lock());
  // Every handle belongs to its table object and is closed by it; the engine
  // keeps no list of its own to close here.
  TOVEL_TRACE("Starting to shutdown database system (close all)");
  TOVEL_TRACE("Starting to shutdown database system (init undo)");
  // Tables still counted as open are listed and reported, but the shutdown goes on and does not
  // close them.
  if (!OpenTables.empty()) {
    for (const auto& [path, count] : OpenTables)
      TOVEL_TRACE("  " + InQuotes(path) + "=" + ULong2String(count));
    TOVEL_NOTIFY("Open tables remaining at closing time!");
  }
  TOVEL_TRACE("Finishing to shutdown database system");
  delete Database;
  Database = nullptr;
  // Runs with the database lock still held and with Database already null, so it cannot use the
  // engine object.
  LeaveCleanStopMark();
  return tovel_success;
}

// Builds the whole text under the lock, so the counts belong to one moment. A file opened by two
// handles gives one line ending in "=2".
std::string tovel_CodeBase_Table::DisplayOpenTables() {
  semaphore_lock guard(database_lock());
  if (OpenTables.empty()) return "All tables are closed.\n";
  std::string text;
  for (const auto& [path, count] : OpenTables) text += path + "=" + ULong2String(count) + "\n";
  return text;
}

// Uses the values of the map, not its keys, as paths without an extension. Only the .dbf files are
// asked for; the .cdx and .fpt files beside them are not looked at.
tovel_result tovel_CodeBase_Table::CheckThatTablesExistAndAreReadable(
    const std::map<S, S>& Tables, tovel_StringList& Missing) {
  tovel_StringList files;
  for (const auto& table : Tables) files.push_back(table.second + ".dbf");
  return CheckForExistenceAndReadibilityOfFiles(files, Missing) ? tovel_success : tovel_failure;
}

tovel_result tovel_CodeBase_Table::CreateDatabaseDirectory() {
  tovel_assert(CodeBaseDatabaseDirectory.size() > 0);
  return CreateDirectoryIfNotExists(CodeBaseDatabaseDirectory) ? tovel_success : tovel_failure;
}

// Joins the two strings as they are, so the directory setting must already end in its separator:
// "/data/" and "Members" give "/data/members". No extension is added.
tovel_result tovel_CodeBase_Table::ConvertTableNameToTableFileName(const S& TableName,
                                                                   S& TableFileName) {
  TableFileName = CodeBaseDatabaseDirectory + ToLowerCase(TableName);
  TOVEL_TRACE("Table name: '" + TableName + "' = table filename: '" + TableFileName + "'");
  return tovel_success;
}

// --- the backend object --------------------------------------------------

// A new handle is the caller's alone and opens nothing: no lock is taken.
tovel_CodeBase_Table::tovel_CodeBase_Table() {
  tovel_assert(Database != 0);
  // At most three attempts with a 5 second pause between them, so a complete failure takes about
  // 10 seconds. Table then stays null, which is why the methods test it before use.
  for (int failures = 0; Table == nullptr && failures < kAllocationAttempts;) {
    Table.reset(new (std::nothrow) xbase::Table());
    if (Table != nullptr) break;
    ++failures;
    DisplayMessage("Warning: memory allocation failed " + std::to_string(failures) +
                   " times.\n\nYou may be very low on memory.\n\n");
    if (failures < kAllocationAttempts) sleep_seconds(5);
  }
  tovel_assert(Table != 0);
  // The order is built on *Table, so it can only be made once the table exists. It may end up null
  // itself, and open_handle checks for that.
  if (Table != nullptr) TableOrder.reset(new (std::nothrow) xbase::Order(*Table));
  ++OpenCodeBaseObjects;
}

tovel_CodeBase_Table::~tovel_CodeBase_Table() {
  {
    // Only a handle still open has files to let go of under the lock.
    std::optional<semaphore_lock> guard;
    if (Table != nullptr && Table->is_open()) guard.emplace(database_lock());
    // The order was built on the table, so it has to go first.
    TableOrder.reset();
    Table.reset();
  }
  // The inner block has already released the lock here; the counter is atomic and does not need
  // it.
  tovel_assert(OpenCodeBaseObjects > 0);
  --OpenCodeBaseObjects;
}

DatabaseType tovel_CodeBase_Table::type() const { return DatabaseTypeXBase; }

// Changes only what follows the last slash: "/Data/DB/Members" becomes "/Data/DB/members". A path
// without a slash is lowered as a whole.
std::string lower_case_file_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, name) + ToLowerCase(path.substr(name));
}

// The alias keeps the spelling it was given while the file name is lowered. Only the address of
// TableFields is kept, so the definitions must live as long as this handle uses them.
tovel_result tovel_CodeBase_Table::setTableFilename(const Fields& TableFields, const S&,
                                                    const S& TableFilenameSetting) {
  tovel_assert(TableFilenameSetting.size() > 0);
  TableFilename = lower_case_file_name(TableFilenameSetting);
  TableAlias = TableFilenameSetting;
  MyTableFields = &TableFields;
  return tovel_success;
}

tovel_result tovel_CodeBase_Table::setTableAlias(const S& TableAliasSetting) {
  tovel_assert(TableAliasSetting.size() > 0);
  TableAlias = TableAliasSetting;
  return tovel_success;
}

tovel_result tovel_CodeBase_Table::getTableAlias(S& TableAliasOut) const {
  TableAliasOut = TableAlias;
  return tovel_success;
}

tovel_result tovel_CodeBase_Table::getTableFilename(S& TableFilenameOut) const {
  TableFilenameOut = TableFilename;
  return tovel_success;
}

tovel_result tovel_CodeBase_Table::open_handle(bool exclusive) {
  if (Table == nullptr) return tovel_failure;
  const xbase::OpenMode mode = exclusive ? xbase::OpenMode::exclusive : xbase::OpenMode::shared;
  for (int attempt = 1;; ++attempt) {
    Status status = Table->open(TableFilename, mode);
    if (status == Status::ok) {
      // Back to record order, so a tag selected during an earlier open does not carry over into
      // this one.
      if (TableOrder) TableOrder->select("");
      return tovel_success;
    }
    TOVEL_TRACE("   Unable to open table " + TableFilename);
    // Clears the shared error code, so this failure is not left behind for the next use of the
    // engine object.
    if (Database) Database->errorCode = 0;
    // The fifth failure ends the loop without a further pause, so a table that stays locked costs
    // about 4 seconds of waiting.
    if (attempt >= kOpenAttempts || !worth_waiting_for(status)) return tovel_failure;
    sleep_seconds(1);
  }
}

// Expects the database lock to be held. Since count_close erases an entry rather than leave it at
// 0, one that is found should be at least 1.
void tovel_CodeBase_Table::count_open() {
  auto this_table = OpenTables.find(TableFilename);
  if (this_table == OpenTables.end()) {
    OpenTables.emplace(TableFilename, 1);
    return;
  }
  tovel_assert((*this_table).second > 0);
  ++(*this_table).second;
}

tovel_result tovel_CodeBase_Table::open(bool exclusive) {
  semaphore_lock guard(database_lock());
  // Missing column definitions are only reported; the open is still attempted.
  if (MyTableFields == nullptr || MyTableFields->empty())
    tovel_assertion_failed("(*MyTableFields).size() > 0", __FILE__, __LINE__);
  if (Database) {
    // Both settings sit on the engine object that all handles share, so they are changed just for
    // this one open and put back below, all under the same lock.
    Database->errOpen = 0;
    if (exclusive) Database->accessMode = 1;
  }
  // The result is not used: whether the handle is open afterwards decides between success and
  // failure.
  open_handle(exclusive);
  if (Database) {
    if (exclusive) Database->accessMode = 0;
    Database->errOpen = 1;
  }
  if (Table != nullptr && Table->is_open()) {
    // Only an open that worked is counted. A close after a failed open would lower another
    // handle's count or report an unopened table.
    count_open();
    return tovel_success;
  }
  DisplayMessage("Skipping bad table " + TableFilename + " in tovel_CodeBase_Table::open");
  tovel_notice();
  return tovel_failure;
}

tovel_result tovel_CodeBase_Table::close() {
  semaphore_lock guard(database_lock());
  // The count goes down before the engine closes the files, and so also when close_handle then
  // fails.
  count_close();
  return close_handle();
}

// Lowers the count of this file: 2 becomes 1, and 1 removes the entry. A file without an entry is
// only reported, and close still goes on to close_handle.
void tovel_CodeBase_Table::count_close() {
  auto this_table = OpenTables.find(TableFilename);
  if (this_table == OpenTables.end()) {
    DisplayMessage("Closing unopened table: " + TableFilename);
  } else if (this_table->second == 0) {
    TOVEL_NOTIFY("Table with zero opens: " + TableFilename);
    OpenTables.erase(this_table);
  } else if (this_table->second == 1) {
    OpenTables.erase(this_table);
  } else {
    --this_table->second;
  }
}

tovel_result tovel_CodeBase_Table::close_handle() {
  if (Table == nullptr) return tovel_failure;
  if (Table->is_open()) {
    // A write the disk refused is the write-failure line's to tell (the
    // thread's failed-write count has it); anything else is a broken check.
    const Status flushed = Table->flush();
    if (flushed == Status::io_error)
      tovel_Table::ReportWriteFailure(TableAlias, "closing it");
    else
      CHECK_ENGINE(flushed);
  }
  return Table->close() == Status::ok ? tovel_success : tovel_failure;
}

tovel_result tovel_CodeBase_Table::GetTotalNumberOfRowsInTable(uint32_t& count) {
  if (Table == nullptr) return tovel_failure;
  return Table->record_count(count) == Status::ok ? tovel_success : tovel_failure;
}

tovel_result tovel_CodeBase_Table::GetChangeStamp(S& stamp) {
  // Cleared first, so a failure leaves an empty stamp and not the caller's old one.
  stamp.clear();
  xbase::Table::ChangeStamp now;
  if (Table == nullptr || Table->change_stamp(now) != Status::ok) return tovel_failure;
  // The colons keep different triples apart: 1, 23, 4 and 12, 3, 4 would both read "1234" without
  // them.
  stamp = std::to_string(now.file) + ":" + std::to_string(now.generation) + ":" + std::to_string(now.count);
  return tovel_success;
}

// Succeeds without touching the table, so the result is no proof that a row was written.
tovel_result tovel_CodeBase_Table::CommitUpdate(const Fields&, const S&, const S&) {
  return tovel_success;
}

tovel_result tovel_CodeBase_Table::ExecuteSQLAndReturnOneValue(const S&, const S&, const S&,
                                                               const S&, const S&, const S&,
                                                               S& Value) {
  // Success with an empty value: a caller cannot tell from the result that no query was run.
  Value.clear();
  return tovel_success;
}

tovel_result tovel_CodeBase_Table::ExecuteSQLAndReturnOneValue(const S&, S& Value) {
  Value.clear();
  return tovel_success;
}

// --- creating and packing -----------------------------------------------

namespace {

// The checks of one column definition; none of them stops the creation.
void check_column(tovel_FieldMap::const_iterator iterateFields) {
  const One_Table_Field& ThisField = iterateFields->second;
  // The map key and the name inside the definition must agree, because createTable names the
  // column and its tag from the definition.
  tovel_assert(ThisField.Name == (*iterateFields).first);
  tovel_assert(ThisField.Name.size() > 0);
  // Ten characters is the limit for a field name in the .dbf format.
  tovel_assert(ThisField.Name.size() <= 10);
  tovel_assert(ThisField.DataType != 0);
  tovel_assert((ThisField.DataType == DATATYPE_CHAR) || (ThisField.DataType == DATATYPE_NUMERIC) ||
               (ThisField.DataType == DATATYPE_MEMO) || (ThisField.DataType == DATATYPE_LOGICAL) ||
               (ThisField.DataType == DATATYPE_DATE));
  tovel_assert(ThisField.DecimalPrecision <= 4);
}

struct index_tag {
  std::string name;
  std::string expression;
};

// The index tags of a new table, in column order and then ERASED.
Status add_index_tags(xbase::Table& table, const std::vector<index_tag>& tags) {
  // A tag that fails does not stop the ones after it. The status returned is that of the last
  // failure, or ok when there was none.
  Status worst = Status::ok;
  for (const index_tag& tag : tags) {
    Status cb_retval = xbase::create_tag(table, tag.name, tag.expression);
    check_engine_result(cb_retval, __FILE__, __LINE__);
    if (cb_retval != Status::ok) worst = cb_retval;
  }
  return worst;
}

// Character columns are stored two wider than defined: a Length of 30 makes a column of 32. Code
// that compares a file's widths with the definitions must allow for this.
uint32_t stored_width(const One_Table_Field& field) {
  return field.DataType == DATATYPE_CHAR ? field.Length + 2 : field.Length;
}

}  // namespace

tovel_result tovel_CodeBase_Table::createTable(const Fields& TableFields, const S&,
                                               const S& TableFilenameSetting, bool KeepExisting) {
  semaphore_lock guard(database_lock());
  // Tested before setTableFilename, so when the file exists the handle keeps its earlier name,
  // alias and definitions. The error_code form of exists does not throw.
  if (KeepExisting && !TableFilenameSetting.empty()) {
    std::error_code error;
    if (std::filesystem::exists(lower_case_file_name(TableFilenameSetting) + ".dbf", error))
      return tovel_success;
  }
  // With an empty name the table is created under the name the handle already has.
  if (!TableFilenameSetting.empty()) {
    tovel_result retval = setTableFilename(TableFields, "", TableFilenameSetting);
    tovel_assert(retval == tovel_success);
  }
  TOVEL_TRACE("Creating table: " + InQuotes(TableFilename));
  tovel_assert(TableFilename.size() > 0);
  tovel_assert(TableAlias.size() > 0);

  std::vector<xbase::FieldDef> columns;
  std::vector<index_tag> tags;
  for (auto iterateFields = TableFields.begin(); iterateFields != TableFields.end();
       ++iterateFields) {
    const One_Table_Field& field = iterateFields->second;
    check_column(iterateFields);
    const uint32_t width = stored_width(field);
    if (field.DataType == DATATYPE_LOGICAL && width != 1)
      TOVEL_NOTIFY("LOGICAL field with length of " + ULong2String(width));
    columns.push_back({field.Name, field.DataType, width,
                       static_cast<uint32_t>(field.DecimalPrecision)});
    // The tag takes the column's own name, so an operation can select the order by naming the sort
    // column.
    if (field.Sort) tags.push_back({field.Name, MakeIndexFunction(field.Name, field.DataType)});
  }
  // Added to every table although the definitions do not list it. deleteRow sets it to mark a row,
  // and conditions use ERASED=.F. to pass over marked rows.
  columns.push_back({"ERASED", DATATYPE_LOGICAL, 1, 0});
  tags.push_back({"ERASED", "ERASED"});

  if (Table == nullptr) return tovel_failure;
  // Lets create replace files that exist, so the KeepExisting test has to come before this point.
  if (Database) Database->safety = 0;
  Status cb_retval = Table->create(TableFilename, columns);
  CHECK_ENGINE(cb_retval);
  // Tags are added only when the files were made; otherwise the status of create is what decides
  // the result.
  if (cb_retval == Status::ok) cb_retval = add_index_tags(*Table, tags);
  // Closed here only when the name came with the call. A handle that used its own earlier name
  // stays open.
  if (!TableFilenameSetting.empty() && Table->is_open()) CHECK_ENGINE(Table->close());
  // A table whose files were not made is reported, not taken for made.
  return cb_retval == Status::ok ? tovel_success : tovel_failure;
}

// Works on the file set earlier by setTableFilename. The alias "pack" stays on the handle
// afterwards. open and close take the database lock again, which works because it is re-entrant.
tovel_result tovel_CodeBase_Table::packTable() {
  semaphore_lock guard(database_lock());
  TOVEL_TRACE("packing table");
  if (setTableAlias("pack") != tovel_success || open(true) != tovel_success) {
    TOVEL_TRACE("Failed");
    return tovel_failure;
  }
  TOVEL_TRACE("  Packing table contents");
  Status packed = Table->pack();
  CHECK_ENGINE(packed);
  TOVEL_TRACE("   Removing deleted memo fields");
  // Runs even when the pack failed. Both statuses are kept until the table is closed, and either
  // one can make the result a failure.
  Status compacted = Table->compact_memos();
  CHECK_ENGINE(compacted);
  tovel_result retval = close();
  tovel_assert(retval == tovel_success);
  // A pack that did not happen is reported.
  return packed == Status::ok && compacted == Status::ok ? tovel_success : tovel_failure;
}
