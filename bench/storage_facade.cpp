// bench/storage_facade: the storage layer through the facade, beside the
// engine-level figures of bench/storage: a table object opened and
// closed (as every row object of the server does), and one row appended and
// read back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/semaphores.h"

namespace {

struct Database_dir {
  Database_dir() {
    Semaphores = new tovel_Semaphores();
    Tablefields = new tovel_Tablefields();
    char pattern[] = "/tmp/tovel_bench_XXXXXX";
    root = mkdtemp(pattern);
    CodeBaseDatabaseDirectory = root + "/";
    DefaultDatabaseType = DatabaseTypeXBase;
    tovel_Table::init_database(DatabaseTypeXBase);
    tovel_Table maker(DatabaseTypeXBase);
    maker.createTable(Tablefields->members, "members", path(), false);
  }
  ~Database_dir() {
    tovel_Table::exit_database(DatabaseTypeXBase);
    std::filesystem::remove_all(root);
  }
  std::string path() const { return root + "/members"; }
  std::string root;
};

Database_dir& database() {
  static Database_dir dir;
  return dir;
}

void BM_TableObjectOpenClose(benchmark::State& state) {
  const std::string path = database().path();
  for (auto _ : state) {
    tovel_Table table(DatabaseTypeXBase);
    table.setTableFilename(Tablefields->members, "members", path);
    table.open(false);
    table.setTableAlias("members");
    table.close();
  }
}
BENCHMARK(BM_TableObjectOpenClose);

void BM_CreateRowThenFetchCurrentRow(benchmark::State& state) {
  tovel_Table table(DatabaseTypeXBase);
  table.setTableFilename(Tablefields->members, "members", database().path());
  table.open(false);
  tovel_Table_Reader reader(table);
  tovel_StringMap row;
  uint32_t id = 0;
  for (auto _ : state) {
    table.createRow(Tablefields->members,
                    {{"MemberID", std::to_string(++id)},
                     {"EmailAddr", "member" + std::to_string(id) + "@example.org"},
                     {"List", "bench-list"},
                     {"MemberType", "normal"},
                     {"DateJoined", "20240105"}},
                    false);
    table.fetchCurrentRow(Tablefields->members, row, reader);
    benchmark::DoNotOptimize(row);
  }
  table.close();
}
BENCHMARK(BM_CreateRowThenFetchCurrentRow);

}  // namespace

BENCHMARK_MAIN();
