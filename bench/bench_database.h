// A scratch database for a benchmark: the process state the storage needs, a
// fresh directory under /tmp with the engine started on it, and the named
// tables made empty there. The caller stops the engine and removes the
// directory when it is done with it.
#pragma once

#include <stdlib.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "data/outmail.h"
#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/semaphores.h"
#include "tests/support/table_maps.h"

// Starts the engine on a new directory and gives its path (no trailing "/").
inline std::string BenchDatabaseStart() {
  if (Semaphores == nullptr) Semaphores = new tovel_Semaphores();
  if (Tablefields == nullptr) Tablefields = new tovel_Tablefields();
  char pattern[] = "/tmp/tovel_bench_XXXXXX";
  const std::string root = mkdtemp(pattern);
  CodeBaseDatabaseDirectory = root + "/";
  DefaultDatabaseType = DatabaseTypeXBase;
  tovel_Table::init_database(DatabaseTypeXBase);
  return root;
}

// Makes each named table of the schema empty in the database directory.
inline void BenchCreateTables(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    for (const named_field_map& table : kTableFieldMaps)
      if (name == table.name) {
        tovel_Table maker(DatabaseTypeXBase);
        maker.createTable(Tablefields->*table.map, table.name, CodeBaseDatabaseDirectory + table.name, false);
      }
}

// Queues the benchmarks' posting of list "big" to the member ids given (one
// blank between them) and gives its MessageID.
inline std::string BenchQueuePosting(const std::string& ids, const std::string& body) {
  tovel_OutMail row;
  row.setType("list");
  row.setList("big");
  row.setHdrAll("Subject: Weekly news\nTo: big@lists.example.org");
  row.setBody(body);
  row.setFrom("big-owner@lists.example.org");
  row.setID_ToSend(ids);
  row.createNew();
  return row.getMessageID();
}
