// The process-wide operations of the storage interface: starting and
// stopping the engine of the configured storage, the open-table report, the
// count of live table objects, and the database directories and file names.
#include "db/cbtable.h"
#include "foundation/conversions.h"
#include "db/table.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "db/filesystem.h"

namespace {

// Turns DatabaseTypeDefault into the configured type and passes an explicit type through. If the
// configured type is itself DatabaseTypeDefault, that value comes back and the callers treat it as
// not XBase, so they fail.
DatabaseType resolved(DatabaseType type) {
  return type == DatabaseTypeDefault ? tovel_Table::getDatabaseType() : type;
}

// Plain concatenation: the application directory must already end in a separator. With
// "/opt/tovel/" and "/", the name "db" gives "/opt/tovel/db/".
std::string program_subdirectory(const char* name) {
  tovel_assert(ApplicationDirectory.size() > 0);
  tovel_assert(DirectorySeparatorString.size() > 0);
  return ApplicationDirectory + name + DirectorySeparatorString;
}

}  // namespace

DatabaseType tovel_Table::getDatabaseType() { return DefaultDatabaseType; }

void tovel_Table::setDatabaseType(DatabaseType type) { DefaultDatabaseType = type; }

tovel_result tovel_Table::init_database(DatabaseType type) {
  if (resolved(type) == DatabaseTypeXBase) return tovel_CodeBase_Table::init_database();
  DisplayMessage("This version of Tovel is not enabled for SQL");
  tovel_notice();
  return tovel_failure;
}

tovel_result tovel_Table::exit_database(DatabaseType type) {
  if (resolved(type) == DatabaseTypeXBase) return tovel_CodeBase_Table::exit_database();
  tovel_notice();
  return tovel_failure;
}

// Goes by the configured type alone, with no type argument as in init_database. A configured
// DatabaseTypeDefault ends in the error text.
std::string tovel_Table::DisplayOpenTables() {
  switch (getDatabaseType()) {
    case DatabaseTypeXBase:
      return tovel_CodeBase_Table::DisplayOpenTables();
    case DatabaseTypeSQL:
      return "";
    default:
      return "Error in DisplayOpenTables()\n";
  }
}

uint32_t tovel_Table::GetTableCount() { return TableCount.load(); }

void tovel_Table::SetDirectorySeparatorString(const S& separator) {
  DirectorySeparatorString = separator;
}

void tovel_Table::SetProgramDirectory(const S& directory) {
  // Expects to be called once, after SetDirectorySeparatorString. An empty directory becomes "./"
  // when the separator is "/", so ApplicationDirectory is not empty afterwards.
  tovel_assert(ApplicationDirectory.size() == 0);
  tovel_assert(DirectorySeparatorString.size() > 0);
  ApplicationDirectory = directory.empty() ? "." + DirectorySeparatorString : directory;
  // Both calls read ApplicationDirectory, so they must follow its assignment. These copies do not
  // follow later changes to it.
  CodeBaseDatabaseDirectory = GetDatabaseDirectory();
  CodeBaseDatabaseUpgradeDirectory = GetDatabaseUpgradeDirectory();
}

std::string tovel_Table::GetDatabaseDirectory() { return program_subdirectory("db"); }

std::string tovel_Table::GetDatabaseUpgradeDirectory() { return program_subdirectory("dbup"); }

std::string tovel_Table::GetDatabaseBackupDirectory() { return program_subdirectory("dbbackup"); }

tovel_result tovel_Table::CreateDatabaseDirectory(DatabaseType type) {
  if (resolved(type) != DatabaseTypeXBase) return tovel_failure;
  return tovel_CodeBase_Table::CreateDatabaseDirectory();
}

// The path is the database directory plus the lower-cased name, so "Words" under "./db/" becomes
// "./db/words". CodeBaseDatabaseDirectory must therefore be set first, by SetProgramDirectory. The
// CodeBase layer then gets the same output argument and decides the result.
tovel_result tovel_Table::ConvertTableNameToTableFileName(const S& TableName, S& TableFileName) {
  TableFileName = CodeBaseDatabaseDirectory + ToLowerCase(TableName);
  TOVEL_TRACE("Table name: '" + TableName + "' = table filename: '" + TableFileName + "'");
  return tovel_CodeBase_Table::ConvertTableNameToTableFileName(TableName, TableFileName);
}

// With a File_system the path comes from its prepared list, and a name outside that list gives an
// empty string. Without one the path is computed for whatever name is passed, and the conversion's
// result is not looked at.
std::string tovel_Table::TablePath(const S& TableName) {
  std::string path;
  if (File_system != nullptr)
    path = File_system->TablePath(TableName);
  else
    ConvertTableNameToTableFileName(TableName, path);
  return path;
}

tovel_result tovel_Table::CheckThatTablesExistAndAreReadable(const std::map<S, S>& Tables,
                                                             tovel_StringList& Missing) {
  TOVEL_TRACE("CheckThatTablesExistAndAreReadable");
  return tovel_CodeBase_Table::CheckThatTablesExistAndAreReadable(Tables, Missing);
}

tovel_result tovel_Table::BeginServerRun(const std::map<S, S>& Tables) {
  return tovel_CodeBase_Table::BeginServerRun(Tables);
}

tovel_result tovel_Table::MarkCleanStop() { return tovel_CodeBase_Table::MarkCleanStop(); }

tovel_result tovel_Table::TakeCleanStopMark(bool& found) { return tovel_CodeBase_Table::TakeCleanStopMark(found); }
