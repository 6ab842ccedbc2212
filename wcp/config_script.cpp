/*
 * Runs the start-up configuration script through the WCP interpreter and turns the scalars it
 * leaves behind into global settings and a choice of table storage. LoadCFGFile collects the
 * paths, RunConfigScript keeps exceptions from its caller, and run_config_script does the work in
 * order: preset variables, run, read back, default the pool, settle the storage. The storage
 * starts as the xBase files and changes only when a known SQL product is named, so the table
 * engine can be given it even after a failure.
 */
#include "wcp/config_script.h"

#include <array>
#include <string_view>
#include <system_error>

#include "foundation/conversions.h"
#include "db/table.h"
#include "foundation/display.h"
#include "db/filesystem.h"
#include "wcp/interpreter.h"

namespace {

// One accepted $sql_type, with the product recorded in the global object and the storage engine
// that serves it; several products share one engine.
struct storage_product {
  std::string_view sql_type;
  tovel_Global::DatabaseType database_type;
  DatabaseType storage;
};

// The array size has to grow with each product added, or the initialiser does not compile.
constexpr std::array<storage_product, 7> kStorageProducts = {{
    {"FOXPRO", tovel_Global::FOXPRO, DatabaseTypeXBase},
    {"ODBC", tovel_Global::ODBC, DatabaseTypeSQL},
    {"ORACLE", tovel_Global::ORACLE, DatabaseTypeSQL},
    {"MSSQL", tovel_Global::MSSQL, DatabaseTypeSQL},
    {"INFORMIX", tovel_Global::INFORMIX, DatabaseTypeSQL},
    {"SYBASE", tovel_Global::SYBASE, DatabaseTypeSQL},
    {"DB2", tovel_Global::DB2, DatabaseTypeSQL},
}};

// A pool size of 0 (absent, or not a number) means the default.
constexpr uint32_t kDefaultSqlPool = 10;

// Looks the name up without inserting it, so a setting the script never assigned reads as an empty
// string.
std::string scalar(const WcpScalars& scalars, const char* name) {
  auto found = scalars.find(name);
  return found == scalars.end() ? std::string() : found->second;
}

// Every field is overwritten: a setting the script leaves out blanks the earlier value. An absent
// sql_pool becomes 0 here and is replaced by the default later.
void read_settings(const WcpScalars& scalars, tovel_Global& global) {
  global.sql_server = scalar(scalars, "sql_server");
  global.sql_user = scalar(scalars, "sql_user");
  global.sql_password = scalar(scalars, "sql_password");
  global.sql_database = scalar(scalars, "sql_database");
  global.debug_file = scalar(scalars, "debug_file");
  global.sql_pool = String2ULong(scalar(scalars, "sql_pool"));
}

// Settles the storage by the product's name; false for a name not in the table.
bool settle_storage(const std::string& sql_type, tovel_Global& global, DatabaseType& storage) {
  // Set first so that both the empty name and an unknown one leave the xBase files chosen.
  // "ORACLE" gives the SQL storage, while "oracle" matches nothing, sets NONE and fails.
  storage = DatabaseTypeXBase;
  // No name is not an error, and global.database_type keeps the value it had.
  if (sql_type.empty()) return true;
  for (const auto& product : kStorageProducts) {
    if (product.sql_type != sql_type) continue;
    global.database_type = product.database_type;
    storage = product.storage;
    return true;
  }
  global.database_type = tovel_Global::NONE;
  DisplayMessage("Unknown database type: " + sql_type);
  return false;
}

tovel_result run_config_script(const config_script_paths& paths, tovel_Global& global, DatabaseType& storage) {
  WcpScalars scalars{{"dir_program", paths.program_directory}, {"dir_db", paths.database_directory}};
  WcpAssocs assocs;
  WcpArrays arrays;
  // Comes before the script is read and run, and is not undone afterwards.
  tvl_chdir(paths.program_directory);
  storage = DatabaseTypeXBase;
  std::string script;
  std::string sql_type;
  if (ReadFileInToString(paths.script_path, script) != tovel_success) {
    // A script that cannot be read skips read_settings too, so the SQL settings and the debug file
    // stay as they were.
    sql_type = "FOXPRO";
  } else {
    // Unconnected: whatever the script prints goes to standard output.
    wcp_output console;
    std::string error_text;
    std::string syntax_error;
    RunWcpInterpreter(script, console, scalars, assocs, arrays, error_text, &syntax_error);
    // A run that ends in the grammar's error rule fills only syntax_error. Taking it over makes
    // that ending fail the load as well, before any setting is read back.
    if (error_text.empty()) error_text = syntax_error;
    if (!error_text.empty()) {
      DisplayMessage("Warning! An error occurred running config script:" + paths.script_path);
      DisplayMessage("The error message is: " + error_text);
      return tovel_failure;
    }
    sql_type = scalar(scalars, "sql_type");
    read_settings(scalars, global);
  }
  // Outside the branch on purpose: it also covers a pool size still 0 when there was no script.
  if (global.sql_pool == 0) global.sql_pool = kDefaultSqlPool;
  return settle_storage(sql_type, global, storage) ? tovel_success : tovel_failure;
}

}  // namespace

tovel_result RunConfigScript(const config_script_paths& paths, tovel_Global& global, DatabaseType& storage) {
  try {
    return run_config_script(paths, global, storage);
  } catch (const std::system_error& error) {
    DisplayToCerr(std::string("LoadCFGFile exception: ") + error.what() + "\n");
  } catch (...) {
    DisplayToCerr("Unknown exception in LoadCFGFile\n");
  }
  return tovel_success;
}

bool tovel_Global::LoadCFGFile() {
  // File_system has to be set up before this call. The storage below is written ::DatabaseType
  // because the plain name would mean the product enumeration nested in tovel_Global.
  config_script_paths paths{File_system->program_directory, File_system->database_directory,
                            File_system->config_script_path};
  ::DatabaseType storage = DatabaseTypeXBase;
  tovel_result result = RunConfigScript(paths, *this, storage);
  tovel_Table::setDatabaseType(storage);
  return result == tovel_success;
}
