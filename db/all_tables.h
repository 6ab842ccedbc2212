// tovel_AllTables: the 22 tables of the database, each with its file path,
// its field map and whether it is a fast table (the mail queues inmail and
// outmail, which the fast pack rebuilds alone and whose finished rows every
// pack drops). An administrative command builds one for its length and runs
// its operations: create every table, pack through the upgrade work
// directory (copy into fresh tables, swap them in, keep the old files in
// dbup), the checks and data fix-ups of an upgrade, the default rows of a
// new database, and the storage migrations this system does not offer. Every
// operation prints its own progress and problems and reports failure when it
// did not do all of its work; a pack that fails before the swap, or whose
// swap is put back, leaves the database directory as it was, and a kill in
// the swap leaves every packed table old or every one new once the next
// process has finished the swap. Main thread only.
#pragma once

#include <map>
#include <string>

#include "db/tablefield.h"
#include "foundation/result.h"

struct tovel_AllTables_Info {
  tovel_AllTables_Info() = default;
  tovel_AllTables_Info(const std::string& filename, const tovel_FieldMap& fields, bool fast)
      : Filename(filename), Fields(fields), Fast(fast) {}

  std::string Filename;  // the table's file path without extension
  tovel_FieldMap Fields;
  bool Fast = false;
};

class tovel_AllTables {
 public:
  // Table name -> entry, in byte order of the names.
  using TableMap = std::map<std::string, tovel_AllTables_Info>;

  tovel_AllTables();
  ~tovel_AllTables();
  tovel_AllTables(const tovel_AllTables&) = delete;
  tovel_AllTables& operator=(const tovel_AllTables&) = delete;

  const TableMap& tables() const { return tables_; }

  // The database directory and every table's files, made anew and empty.
  tovel_result CreateAllTables();
  // Rebuilds every table (all) or the fast ones through the upgrade directory.
  tovel_result PackFastMultiTables(bool all);
  tovel_result PackFastTables();
  // The checks of an old database, the copy of every table, the data fix-ups.
  tovel_result UpgradeAllTables();

  // Databases older than 35000: the member and message checks, repairing.
  tovel_result BeforeUpgradeAllTables();
  // The data fix-ups due for the stored DbVersion, then the program's version stored.
  tovel_result UpgradeAllFields();
  // The default rows of a new database: the server administrator's people row
  // gets `password`, the config table's WCPPasswd `wcp_password`. Failure
  // when any table's rows could not all be written (the others are written).
  tovel_result MakeAllDefaults(const std::string& password, const std::string& wcp_password);

  // Both need an SQL storage, which this system does not have: a line and failure.
  tovel_result MigrateAllTablesFromCodebaseToDbtools();
  tovel_result MigrateAllTablesFromDbtoolsToCodebase();

 private:
  TableMap tables_;
};
