// A whole database for a test driver: the table engine started on a
// directory (made when missing) and every table of the schema created empty
// there. The caller has made Semaphores and Tablefields; it stops the engine.
#pragma once

#include <filesystem>
#include <string>

#include "app/commandline.h"
#include "data/cache.h"
#include "data/config.h"
#include "data/lists.h"
#include "data/sites.h"
#include "data/topics.h"
#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "tests/support/table_maps.h"

// False as soon as the engine or one table fails.
inline bool CreateEveryTable(const std::string& directory) {
  CodeBaseDatabaseDirectory = directory + "/";
  std::filesystem::create_directories(CodeBaseDatabaseDirectory);
  DefaultDatabaseType = DatabaseTypeXBase;
  if (tovel_Table::init_database(DatabaseTypeDefault) != tovel_success) return false;
  tovel_Table maker(DatabaseTypeXBase);
  for (const named_field_map& table : kTableFieldMaps)
    if (maker.createTable(Tablefields->*table.map, table.name, CodeBaseDatabaseDirectory + table.name, false) !=
        tovel_success)
      return false;
  return true;
}

// The site "Main" with the topic "T" and the list `name` in it, so that the
// list's addresses are the server's own once the cache is filled.
inline void CreateListWithSite(const std::string& name) {
  tovel_Sites site;
  site.setName("Main");
  site.createNew();
  tovel_Topics topic;
  topic.setTitle("T");
  topic.setSiteName("Main");
  topic.createNew();
  tovel_Lists list;
  list.setName(name);
  list.setTopic("T");
  list.createNew();
}

// The database a server start finds in its program directory: the process
// objects the storage needs, every table created empty in
// PROGRAM_DIRECTORY/db and the cache object (not filled). False when a table
// fails.
inline bool CreateProgramDatabase(const std::string& program_directory) {
  Semaphores = new tovel_Semaphores;
  Tablefields = new tovel_Tablefields;
  Global = new tovel_Global;
  CommandLine = new tovel_CommandLine;
  if (!CreateEveryTable(program_directory + "/db")) return false;
  Cache = new tovel_Cache;
  return true;
}

// One "Key=Value" setting stored in the config table (WCPPasswd hashed on the
// way); false when it has no "=" or is not stored.
inline bool StoreSetting(const std::string& setting) {
  const size_t equals = setting.find('=');
  return equals != std::string::npos &&
         tovel_Config().QuickSet(setting.substr(0, equals), setting.substr(equals + 1)) == tovel_success;
}
