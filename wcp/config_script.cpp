#include "wcp/config_script.h"

#include <array>
#include <string_view>
#include <system_error>

#include "foundation/conversions.h"
#include "foundation/display.h"
#include "wcp/interpreter.h"
#include "wcp/stopgaps.h"

using namespace wcp_stopgap;

namespace {

struct storage_product {
  std::string_view sql_type;
  tovel_Global::DatabaseType database_type;
  char storage_selector;
};

constexpr std::array<storage_product, 7> kStorageProducts = {{
    {"FOXPRO", tovel_Global::FOXPRO, 'c'},
    {"ODBC", tovel_Global::ODBC, 'd'},
    {"ORACLE", tovel_Global::ORACLE, 'd'},
    {"MSSQL", tovel_Global::MSSQL, 'd'},
    {"INFORMIX", tovel_Global::INFORMIX, 'd'},
    {"SYBASE", tovel_Global::SYBASE, 'd'},
    {"DB2", tovel_Global::DB2, 'd'},
}};

// A pool size of 0 (absent, or not a number) means the default.
constexpr uint32_t kDefaultSqlPool = 10;

std::string scalar(const WcpScalars& scalars, const char* name) {
  auto found = scalars.find(name);
  return found == scalars.end() ? std::string() : found->second;
}

void read_settings(const WcpScalars& scalars, tovel_Global& global) {
  global.sql_server = scalar(scalars, "sql_server");
  global.sql_user = scalar(scalars, "sql_user");
  global.sql_password = scalar(scalars, "sql_password");
  global.sql_database = scalar(scalars, "sql_database");
  global.debug_file = scalar(scalars, "debug_file");
  global.sql_pool = String2ULong(scalar(scalars, "sql_pool"));
}

// Settles the storage by the product's name; false for a name not in the table.
bool settle_storage(const std::string& sql_type, tovel_Global& global, char& storage_selector) {
  storage_selector = 'c';
  if (sql_type.empty()) return true;
  for (const auto& product : kStorageProducts) {
    if (product.sql_type != sql_type) continue;
    global.database_type = product.database_type;
    storage_selector = product.storage_selector;
    return true;
  }
  global.database_type = tovel_Global::NONE;
  DisplayMessage("Unknown database type: " + sql_type);
  return false;
}

tovel_result run_config_script(const config_script_paths& paths, tovel_Global& global, char& storage_selector) {
  WcpScalars scalars{{"dir_program", paths.program_directory}, {"dir_db", paths.database_directory}};
  WcpAssocs assocs;
  WcpArrays arrays;
  tvl_chdir(paths.program_directory);
  storage_selector = 'c';
  std::string script;
  std::string sql_type;
  if (ReadFileInToString(paths.script_path, script) != tovel_success) {
    sql_type = "FOXPRO";
  } else {
    // Unconnected: whatever the script prints goes to standard output.
    wcp_output console;
    std::string error_text;
    std::string syntax_error;
    RunWcpInterpreter(script, console, scalars, assocs, arrays, error_text, &syntax_error);
    if (error_text.empty()) error_text = syntax_error;
    if (!error_text.empty()) {
      DisplayMessage("Warning! An error occurred running config script:" + paths.script_path);
      DisplayMessage("The error message is: " + error_text);
      return tovel_failure;
    }
    sql_type = scalar(scalars, "sql_type");
    read_settings(scalars, global);
  }
  if (global.sql_pool == 0) global.sql_pool = kDefaultSqlPool;
  return settle_storage(sql_type, global, storage_selector) ? tovel_success : tovel_failure;
}

}  // namespace

tovel_result RunConfigScript(const config_script_paths& paths, tovel_Global& global, char& storage_selector) {
  try {
    return run_config_script(paths, global, storage_selector);
  } catch (const std::system_error& error) {
    DisplayToCerr(std::string("LoadCFGFile exception: ") + error.what() + "\n");
  } catch (...) {
    DisplayToCerr("Unknown exception in LoadCFGFile\n");
  }
  return tovel_success;
}
