// The table list, creating every table, and the pack through the upgrade
// work directory.
#include "db/all_tables.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "db/upcalls.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "db/filesystem.h"
#include "foundation/global.h"
#include "foundation/upcalls.h"

namespace {

struct table_entry {
  const char* name;
  tovel_FieldMap tovel_Tablefields::*fields;
  bool fast;
};

// The mail queues are the fast tables.
constexpr table_entry kTables[] = {
    {"config", &tovel_Tablefields::config, false},     {"ctrylang", &tovel_Tablefields::ctrylang, false},
    {"country", &tovel_Tablefields::country, false},   {"docs", &tovel_Tablefields::docs, false},
    {"doctypes", &tovel_Tablefields::doctypes, false}, {"files", &tovel_Tablefields::files, false},
    {"filetype", &tovel_Tablefields::filetype, false}, {"inmail", &tovel_Tablefields::inmail, true},
    {"language", &tovel_Tablefields::language, false}, {"lists", &tovel_Tablefields::lists, false},
    {"log", &tovel_Tablefields::log, false},           {"members", &tovel_Tablefields::members, false},
    {"messages", &tovel_Tablefields::messages, false}, {"moderate", &tovel_Tablefields::moderate, false},
    {"outmail", &tovel_Tablefields::outmail, true},    {"people", &tovel_Tablefields::people, false},
    {"phrases", &tovel_Tablefields::phrases, false},   {"respond", &tovel_Tablefields::respond, false},
    {"sites", &tovel_Tablefields::sites, false},       {"subtopic", &tovel_Tablefields::subtopic, false},
    {"topics", &tovel_Tablefields::topics, false},     {"words", &tovel_Tablefields::words, false},
};

const std::string kMembers = "members";
// The one table an upgrade may find without its file (older installations
// had none); it is then made empty.
const std::string kSubtopic = "subtopic";

bool table_file_exists(const std::string& directory, const std::string& name) {
  std::error_code error;
  return std::filesystem::exists(directory + name + ".dbf", error);
}

void copy_failed(const std::string& name) {
  DisplayMessage("");
  DisplayMessage("Unable to copy data from table: " + File_system->database_directory + name);
  DisplayMessage("");
  DisplayMessage("Database upgrade did not succeed. No files have been changed.");
}

// The pack of a storage other than the xBase files: table by table, no work
// directories.
tovel_result pack_in_place(const tovel_AllTables::TableMap& tables) {
  for (const auto& [name, info] : tables) {
    DisplayStatusMessage("\rUpgrading: " + name);
    tovel_Table table(DatabaseTypeDefault);
    if (table.copyAllDataForTableFromDbToDbupgrade(info.Fields, name, name, name, false, nullptr) !=
        tovel_success) {
      DisplayMessage("Unable to upgrade data table: " + name + "\nDatabase upgrade did not succeed.");
      return tovel_failure;
    }
    DisplayStatusMessage("Upgraded: " + name + "\n");
  }
  return tovel_success;
}

}  // namespace

tovel_AllTables::tovel_AllTables() {
  tables_.clear();
  for (const table_entry& entry : kTables)
    tables_[entry.name] = tovel_AllTables_Info(tovel_Table::TablePath(entry.name), Tablefields->*entry.fields,
                                               entry.fast);
}

tovel_AllTables::~tovel_AllTables() { tables_.clear(); }

tovel_result tovel_AllTables::CreateAllTables() {
  if (tovel_Table::CreateDatabaseDirectory(DatabaseTypeDefault) != tovel_success) return tovel_failure;
  for (const auto& [name, info] : tables_) {
    tovel_Table table(DatabaseTypeDefault);
    if (table.createTable(info.Fields, name, info.Filename, false) != tovel_success) return tovel_failure;
    DisplayProgressIndicator();
  }
  return tovel_success;
}

tovel_result tovel_AllTables::BeforeUpgradeAllTables() { return TOVEL_UPCALL(DbUpcalls, BeforeUpgrade)(); }
tovel_result tovel_AllTables::UpgradeAllFields() { return TOVEL_UPCALL(DbUpcalls, UpgradeFields)(); }
tovel_result tovel_AllTables::MakeAllDefaults(const std::string& password, const std::string& wcp_password) {
  return TOVEL_UPCALL(DbUpcalls, MakeDefaults)(password, wcp_password);
}

tovel_result tovel_AllTables::PackFastTables() { return PackFastMultiTables(false); }

tovel_result tovel_AllTables::UpgradeAllTables() {
  if (BeforeUpgradeAllTables() != tovel_success) return tovel_failure;
  if (PackFastMultiTables(true) != tovel_success) return tovel_failure;
  return UpgradeAllFields();
}

tovel_result tovel_AllTables::PackFastMultiTables(bool all) {
  if (Global->database_type != tovel_Global::FOXPRO) return pack_in_place(tables_);
  const std::string& database = File_system->database_directory;
  const std::string& upgrade = File_system->upgrade_directory;
  TOVEL_TRACE("Database directory: " + database);
  TOVEL_TRACE("Upgrade directory: " + upgrade);
  if (database.empty())
    tovel_assertion_failed("(File_system->DATABASE_DIRECTORY).size() > 0", __FILE__, __LINE__);
  if (upgrade.empty())
    tovel_assertion_failed("(File_system->DATABASE_UPGRADE_DIRECTORY).size() > 0", __FILE__, __LINE__);

  DisplayStatusMessage("Preparing upgrade directory: " + upgrade);
  if (!MakeDirectoryClean(upgrade)) {
    DisplayMessage("Unable to make clean directory: " + upgrade);
    return tovel_failure;
  }
  DisplayStatusMessage("Prepared upgrade directory: " + upgrade + "\n");

  // Only the members table is judged by the purge rules; the fast pack
  // copies no member and needs none.
  std::shared_ptr<members2delete> purge_rules;
  if (all && TOVEL_UPCALL(DbUpcalls, MakeMemberPurgeRules)(purge_rules) != tovel_success) return tovel_failure;

  tovel_Table table(DatabaseTypeDefault);
  for (const auto& [name, info] : tables_) {
    if (!all && !info.Fast) continue;
    TOVEL_TRACE("Making temporary '" + name + "' table");
    if (table.createTable(info.Fields, name, upgrade + name, false) != tovel_success) {
      DisplayMessage("Unable to create table: " + upgrade + name + " -- dbupgrade is halting");
      return tovel_failure;
    }
    DisplayStatusMessage("Upgrading: " + name);
    members2delete* rules = name == kMembers ? purge_rules.get() : nullptr;
    if (table.copyAllDataForTableFromDbToDbupgrade(info.Fields, name, name, name, info.Fast, rules) !=
        tovel_success) {
      // A subtopic table that is not there is made empty; one that is there
      // but cannot be copied stops the upgrade like any other.
      if (name != kSubtopic || table_file_exists(database, name)) {
        copy_failed(name);
        return tovel_failure;
      }
    }
    DisplayStatusMessage("Upgraded: " + name + "\n");
  }

  DisplayStatusMessage("Moving upgraded files.");
  // One swap for the fast pack's two queues too: a kill between them must
  // not leave one table new and the other old.
  // Only table files move: the clean-stop mark and the lock file that holds
  // the database stay where they are.
  std::vector<std::string> filters;
  for (const auto& [name, info] : tables_)
    if (all || info.Fast) filters.push_back(name + ".");
  const SwapOutcome swap = SwapDirectoryFiles(upgrade, File_system->backup_directory, database, filters);
  if (swap != SwapOutcome::swapped) {
    DisplayMessage("Unable to move the upgraded files into: " + database);
    if (swap == SwapOutcome::rolled_back) DisplayMessage("Database upgrade did not succeed. No files have been changed.");
    return tovel_failure;
  }
  DisplayMessage("\rYour old files are backed up here: " + upgrade);
  return tovel_success;
}

tovel_result tovel_AllTables::MigrateAllTablesFromCodebaseToDbtools() {
  DisplayMessage("Error: this command requires SQL to be properly configured.");
  return tovel_failure;
}

tovel_result tovel_AllTables::MigrateAllTablesFromDbtoolsToCodebase() {
  DisplayMessage("Error: this command requires SQL to be properly set up.");
  return tovel_failure;
}
