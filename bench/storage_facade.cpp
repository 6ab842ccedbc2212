// bench/storage_facade: the storage layer through the facade, beside the
// engine-level figures of bench/storage: a table object opened and closed
// (as every row object of the server does), one row appended and read back,
// and the queries of the server's reads on members tables of 100,000 and
// 1,000,000 rows: one member by address, one by address and list, one
// list's 10,000 members sorted by address, the count of one list, and the
// p99 of one-member lookups while another thread scans the whole table with
// relock on.
// The large tables are filled through the engine without their tags and
// indexed afterwards in one pass each (the facade appends one row at a time,
// which would take most of an hour for 1,000,000 rows); each is built once
// per run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_database.h"
#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/semaphores.h"
#include "xbase/index.h"
#include "xbase/xbase.h"

namespace {

constexpr uint32_t members_per_list = 10000;

struct Database_dir {
  Database_dir() {
    root = BenchDatabaseStart();
    BenchCreateTables({"members"});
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

std::string address_of(uint32_t member) { return "member" + std::to_string(member) + "@example.org"; }
// Member N belongs to list N mod (rows / 10,000): every list has 10,000.
std::string list_of(uint32_t member, uint32_t rows) {
  return "list" + std::to_string(member % std::max<uint32_t>(1, rows / members_per_list));
}

// Creates members table NAME with ROWS members, as the facade makes it:
// the same columns and tags, the tags filled after the rows.
std::string build_members(uint32_t rows) {
  const std::string path = database().root + "/members" + std::to_string(rows);
  {
    tovel_Table maker(DatabaseTypeXBase);
    maker.createTable(Tablefields->members, "members", path, false);
  }
  std::vector<xbase::CdxTagInfo> tags;
  {
    xbase::Table table;
    if (table.open(path, xbase::OpenMode::exclusive) != xbase::Status::ok) return path;
    tags = xbase::list_tags(table);
  }
  std::filesystem::remove(path + ".cdx");
  xbase::Table table;
  table.open(path, xbase::OpenMode::exclusive);
  table.set_table_flags(uint8_t(table.table_flags() & ~0x01));
  table.close();
  table.open(path, xbase::OpenMode::exclusive);
  static const char* types[] = {"normal", "normal", "normal", "digest", "held"};
  for (uint32_t member = 1; member <= rows; ++member) {
    table.append_start();
    table.set("MEMBERID", std::to_string(member));
    table.set("EMAILADDR", address_of(member));
    table.set("LIST", list_of(member, rows));
    table.set("MEMBERTYPE", types[member % 5]);
    table.set("SUBTYPE", "mail");
    table.set("DATEJOINED", "20240105");
    table.set("ERASED", "F");
    table.append();
  }
  for (const xbase::CdxTagInfo& tag : tags) xbase::create_tag(table, tag.name, tag.expression);
  table.close();
  return path;
}

const std::string& members_table(uint32_t rows) {
  static std::map<uint32_t, std::string> built;
  auto known = built.find(rows);
  if (known == built.end()) known = built.emplace(rows, build_members(rows)).first;
  return known->second;
}

struct Open_members {
  explicit Open_members(const std::string& path) : table(DatabaseTypeXBase) {
    table.setTableFilename(Tablefields->members, "members", path);
    table.open(false);
  }
  ~Open_members() { table.close(); }
  tovel_Table table;
};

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

// The same while another table object holds the table open.
void BM_TableObjectOpenCloseWhileHeld(benchmark::State& state) {
  Open_members holder(database().path());
  const std::string path = database().path();
  for (auto _ : state) {
    tovel_Table table(DatabaseTypeXBase);
    table.setTableFilename(Tablefields->members, "members", path);
    table.open(false);
    table.setTableAlias("members");
    table.close();
  }
}
BENCHMARK(BM_TableObjectOpenCloseWhileHeld);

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

void BM_FindOneByValue(benchmark::State& state) {
  const uint32_t rows = uint32_t(state.range(0));
  Open_members members(members_table(rows));
  tovel_Table_Reader reader(members.table);
  std::mt19937 random(1);
  uint32_t found = 0;
  for (auto _ : state) {
    const uint32_t member = 1 + random() % rows;
    found += members.table.findOneByValue(Tablefields->members, "EmailAddr", address_of(member), reader) ==
             tovel_success;
  }
  if (found != state.iterations()) state.SkipWithError("a member was not found");
}
BENCHMARK(BM_FindOneByValue)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_FindOneByTwoKeys(benchmark::State& state) {
  const uint32_t rows = uint32_t(state.range(0));
  Open_members members(members_table(rows));
  tovel_Table_Reader reader(members.table);
  std::mt19937 random(2);
  uint32_t found = 0;
  for (auto _ : state) {
    const uint32_t member = 1 + random() % rows;
    found += members.table.findOneByTwoKeys(Tablefields->members, "EmailAddr", address_of(member), "List",
                                            list_of(member, rows), reader) == tovel_success;
  }
  if (found != state.iterations()) state.SkipWithError("a member was not found");
}
BENCHMARK(BM_FindOneByTwoKeys)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_FetchOneListSortedByAddress(benchmark::State& state) {
  const uint32_t rows = uint32_t(state.range(0));
  Open_members members(members_table(rows));
  tovel_StringList addresses;
  for (auto _ : state) {
    addresses.clear();
    members.table.fetchAllNamedByOneKeySorted(Tablefields->members, "List", "list1", "EmailAddr", "EmailAddr",
                                              addresses);
  }
  if (addresses.size() != members_per_list) state.SkipWithError("the list's members were not all fetched");
}
BENCHMARK(BM_FetchOneListSortedByAddress)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_CountAllNamedByOneKey(benchmark::State& state) {
  const uint32_t rows = uint32_t(state.range(0));
  Open_members members(members_table(rows));
  uint32_t count = 0;
  for (auto _ : state) members.table.countAllNamedByOneKey(Tablefields->members, "List", "list1", count);
  if (count != members_per_list) state.SkipWithError("the count is wrong");
}
BENCHMARK(BM_CountAllNamedByOneKey)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One-member lookups from one thread while another walks the whole table
// (every address) with relock on: the lookups wait for the scan's next
// release of the lock, never for the whole scan.
void BM_LookupP99DuringFullScan(benchmark::State& state) {
  const uint32_t rows = uint32_t(state.range(0));
  const std::string& path = members_table(rows);
  use_relock = true;
  std::atomic<bool> stop{false};
  std::atomic<bool> scanning{false};
  std::atomic<uint32_t> scans{0};
  std::thread scanner([&] {
    Open_members members(path);
    tovel_StringList addresses;
    while (!stop) {
      scanning = true;
      members.table.fetchAllOfOneColumn(Tablefields->members, "EmailAddr", addresses);
      ++scans;
    }
  });
  while (!scanning) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well inside the scan
  Open_members members(path);
  tovel_Table_Reader reader(members.table);
  std::mt19937 random(3);
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (int i = 0; i < 2000; ++i) {
      const uint32_t member = 1 + random() % rows;
      auto start = std::chrono::steady_clock::now();
      members.table.findOneByValue(Tablefields->members, "EmailAddr", address_of(member), reader);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  // scans that ended while the lookups ran (0: all of them met the first scan)
  const uint32_t scans_during = scans.load();
  stop = true;
  scanner.join();
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
  state.counters["scans_ended"] = scans_during;
}
BENCHMARK(BM_LookupP99DuringFullScan)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
