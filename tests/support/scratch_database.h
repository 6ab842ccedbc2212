// A whole database for a test driver: the table engine started on a
// directory (made when missing) and every table of the schema created empty
// there. The caller has made Semaphores and Tablefields; it stops the engine.
#pragma once

#include <filesystem>
#include <string>

#include "data/lists.h"
#include "data/sites.h"
#include "data/topics.h"
#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefields.h"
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
