// bench/table_copy: the repairing table copy of the pack and upgrade over a
// members table of 100,000 and 1,000,000 rows, per row, beside our engine
// appending the same rows in the same run: once with every index tag kept
// current (how the server writes rows) and once with the index left alone
// and rebuilt at the end (what the copy does). The copy's progress lines are
// counted: at most 101 per table. Run with a size to take one of them only:
//   build/bench/bench/table_copy --benchmark_filter=/100000/
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_database.h"
#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "xbase/index.h"
#include "xbase/xbase.h"

namespace {

// The members-table columns a row of the benchmark fills.
std::vector<std::pair<std::string, std::string>> member_row(int i) {
  return {{"MEMBERID", std::to_string(i)},
          {"EMAILADDR", "member" + std::to_string(i) + "@example" + std::to_string(i % 97) + ".org"},
          {"LIST", "list" + std::to_string(i % 900)},
          {"MEMBERTYPE", "normal"},
          {"SUBTYPE", "mail"},
          {"DATEJOINED", "20240101"},
          {"FULLNAME", "Member\t" + std::to_string(i)},
          {"ISLISTADM", "F"},
          {"COMMENT", "joined by mail\nfrom the web"},
          {"ERASED", "F"}};
}

struct Scratch {
  Scratch() {
    root = BenchDatabaseStart();
    DirectorySeparatorString = "/";
    CodeBaseDatabaseUpgradeDirectory = root + "/dbup/";
    std::filesystem::create_directories(CodeBaseDatabaseUpgradeDirectory);
  }
  ~Scratch() {
    tovel_Table::exit_database(DatabaseTypeXBase);
    std::filesystem::remove_all(root);
  }
  std::string root;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void create_members(const std::string& path) {
  tovel_Table maker(DatabaseTypeXBase);
  maker.createTable(Tablefields->members, "members", path, false);
}

// Appends the rows; with `bulk` the index is left alone and rebuilt at the end.
double append_rows(const std::string& path, int rows, bool bulk) {
  create_members(path);
  xbase::Table table;
  table.open(path, bulk ? xbase::OpenMode::exclusive : xbase::OpenMode::shared);
  const auto start = std::chrono::steady_clock::now();
  if (bulk) xbase::detach_index(table);
  for (int i = 1; i <= rows; ++i) {
    table.append_start();
    for (const auto& [column, value] : member_row(i)) table.set(column, value);
    table.append();
  }
  if (bulk) {
    table.close();
    table.open(path, xbase::OpenMode::exclusive);
    xbase::reindex(table);
  }
  table.close();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int filled_rows = 0;

void fill_source(int rows) {
  if (filled_rows == rows) return;
  append_rows(CodeBaseDatabaseDirectory + "members", rows, true);
  filled_rows = rows;
}

void per_row(benchmark::State& state, double seconds, int rows) {
  state.SetIterationTime(seconds);
  state.counters["us_per_row"] = seconds * 1e6 / rows;
}

void BM_Copy(benchmark::State& state) {
  scratch();
  const int rows = int(state.range(0));
  fill_source(rows);
  size_t lines = 0;
  for (auto _ : state) {
    create_members(CodeBaseDatabaseUpgradeDirectory + "members");
    std::ostringstream console;
    std::streambuf* screen = std::cout.rdbuf(console.rdbuf());
    tovel_Table table(DatabaseTypeXBase);
    const auto start = std::chrono::steady_clock::now();
    table.copyAllDataForTableFromDbToDbupgrade(Tablefields->members, "members", "members", "members", false,
                                               nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout.rdbuf(screen);
    const std::string shown = console.str();
    lines = 0;
    for (size_t at = shown.find(") Completed: "); at != std::string::npos; at = shown.find(") Completed: ", at + 1))
      ++lines;
    per_row(state, seconds, rows);
  }
  state.counters["progress_lines"] = double(lines);
}

void BM_AppendWithTags(benchmark::State& state) {
  scratch();
  const int rows = int(state.range(0));
  for (auto _ : state) per_row(state, append_rows(scratch().root + "/plain", rows, false), rows);
}

void BM_AppendThenReindex(benchmark::State& state) {
  scratch();
  const int rows = int(state.range(0));
  for (auto _ : state) per_row(state, append_rows(scratch().root + "/bulk", rows, true), rows);
}

}  // namespace

BENCHMARK(BM_Copy)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_AppendThenReindex)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_AppendWithTags)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
