// bench/members: the recipients of one posting and the per-recipient address
// lookups of delivery. A members table of 1,000,000 rows (TOVEL_BENCH_ROWS
// rows when set) of which one list, "big", holds a tenth; each class
// operation is timed beside the storage query it wraps, in the same run, so
// their ratio shows what the class adds. RetrieveMinimalMemberInfo is timed
// cold (the member-id cache switched off: one table read per recipient) and
// cached (a map lookup). After them come rows()/10 members of the list
// "other", every second one with the address of a member of "big", for the
// cross-posting purge of big's recipients against "other", timed beside
// other's getAllFromListMail that it makes. Google Benchmark reports wall time and CPU time;
// relock pauses of the long scans count in wall time only.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_database.h"
#include "data/members.h"
#include "db/cbtable.h"
#include "db/id.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/semaphores.h"
#include "foundation/vocab.h"

namespace {

constexpr int kListShare = 10;  // one row in ten belongs to "big"

int rows() {
  const char* given = std::getenv("TOVEL_BENCH_ROWS");
  return given != nullptr ? std::atoi(given) : 1000000;
}

std::string address_of(int i) { return "member" + std::to_string(i) + "@example" + std::to_string(i % 97) + ".org"; }

struct Database {
  Database() {
    root = BenchDatabaseStart();
    BenchCreateTables({"members", "subtopic"});
    tovel_Table table(DatabaseTypeXBase);
    table.setTableFilename(Tablefields->members, "members", root + "/members");
    table.open(false);
    table.setTableAlias("members");
    const int total = rows();
    for (int i = 1; i <= total; ++i) {
      const bool big = i % kListShare == 0;
      table.createRow(Tablefields->members,
                      {{"MemberID", std::to_string(i)}, {"EmailAddr", address_of(i)},
                       {"List", big ? "big" : "list" + std::to_string(i % 900)}, {"MemberType", "normal"},
                       {"SubType", "mail"}, {"DateJoined", "20240101"}, {"FullName", "Member " + std::to_string(i)},
                       {"IsListAdm", "F"}},
                      false);
    }
    // Half of "other" also reads "big": those addresses the purge takes out.
    for (int i = 1; i <= total / kListShare; ++i) {
      const std::string address = i % 2 == 0 ? address_of(i * kListShare) : "other" + address_of(i);
      table.createRow(Tablefields->members,
                      {{"MemberID", std::to_string(total + i)}, {"EmailAddr", address}, {"List", "other"},
                       {"MemberType", "normal"}, {"SubType", "mail"}, {"DateJoined", "20240101"},
                       {"IsListAdm", "F"}},
                      false);
    }
    table.close();
    tovel_ID::resetIDs();
  }
  ~Database() {
    tovel_Table::exit_database(DatabaseTypeXBase);
    std::filesystem::remove_all(root);
  }
  std::string root;
};

Database& database() {
  static Database db;
  return db;
}

const tovel_FieldMap& fields() { return Tablefields->members; }

// The members table opened as a row object opens it, for the bare queries.
struct OpenTable {
  OpenTable() {
    table.setTableFilename(fields(), "members", database().root + "/members");
    table.open(false);
    table.setTableAlias("members");
  }
  ~OpenTable() { table.close(); }
  tovel_Table table{DatabaseTypeXBase};
};

void BM_Recipients_Class(benchmark::State& state) {
  database();
  tovel_Members member;
  member.setList("big");
  for (auto _ : state) {
    tovel_StringMap recipients;
    member.getAllFromListMail(recipients);
    benchmark::DoNotOptimize(recipients);
  }
}

void BM_Recipients_Storage(benchmark::State& state) {
  database();
  OpenTable open;
  tovel_Table& table = open.table;
  for (auto _ : state) {
    tovel_StringMap recipients;
    table.fetchAllNamedByThreeKeyPaired(fields(), "List", "big", "MemberType", "normal", "SubType", "mail",
                                        "EmailAddr", "MemberID", recipients);
    benchmark::DoNotOptimize(recipients);
  }
}

void BM_RecipientIds_Class(benchmark::State& state) {
  database();
  tovel_Members member;
  member.setList("big");
  member.setSubType("mail");
  for (auto _ : state) {
    tovel_StringList ids;
    member.getAllIdFromListSubtype(ids);
    benchmark::DoNotOptimize(ids);
  }
}

void BM_RecipientIds_Storage(benchmark::State& state) {
  database();
  OpenTable open;
  tovel_Table& table = open.table;
  for (auto _ : state) {
    tovel_StringMap ids;
    table.fetchAllNamedByThreeKeyPaired(fields(), "List", "big", "SubType", "mail", "MemberType", "normal",
                                        "MemberID", "EmailAddr", ids);
    benchmark::DoNotOptimize(ids);
  }
}

void BM_CountAllUsers_Class(benchmark::State& state) {
  database();
  tovel_Members member;
  member.setList("big");
  for (auto _ : state) {
    uint32_t n = 0;
    member.CountAllUsers(n);
    benchmark::DoNotOptimize(n);
  }
}

void BM_CountAllUsers_Storage(benchmark::State& state) {
  database();
  OpenTable open;
  tovel_Table& table = open.table;
  for (auto _ : state) {
    uint32_t n = 0;
    table.countAllNamedByOneKey(fields(), "List", "big", n);
    benchmark::DoNotOptimize(n);
  }
}

void BM_MemberByAddress_Class(benchmark::State& state) {
  database();
  tovel_Members member;
  int i = 0;
  for (auto _ : state) {
    i = (i + 7919) % (rows() / kListShare) + 1;
    member.setEmailAddr(address_of(i * kListShare));
    member.setList("big");
    benchmark::DoNotOptimize(member.getMemberByEmailAddrAndList());
  }
}

void BM_MemberByAddress_Storage(benchmark::State& state) {
  database();
  OpenTable open;
  tovel_Table& table = open.table;
  int i = 0;
  for (auto _ : state) {
    i = (i + 7919) % (rows() / kListShare) + 1;
    tovel_Table_Reader reader(table);
    tovel_StringMap row;
    if (table.findOneByTwoKeys(fields(), "EmailAddr", address_of(i * kListShare), "List", "big", reader) ==
        tovel_success)
      table.fetchCurrentRow(fields(), row, reader);
    benchmark::DoNotOptimize(row);
  }
}

// One recipient's address by number, as a send job asks for it.
void minimal_info(benchmark::State& state, bool cached) {
  database();
  tovel_Members::UseMemberIdCache = cached;
  tovel_Members member;
  if (cached) {
    member.setList("big");
    tovel_StringMap recipients;
    member.getAllFromListMail(recipients);
  }
  int i = 0;
  for (auto _ : state) {
    i = (i + 7919) % (rows() / kListShare) + 1;
    benchmark::DoNotOptimize(member.RetrieveMinimalMemberInfo(false, std::to_string(i * kListShare)));
  }
  tovel_Members::UseMemberIdCache = true;
}

void BM_RetrieveMinimal_Cold(benchmark::State& state) { minimal_info(state, false); }
void BM_RetrieveMinimal_Cached(benchmark::State& state) { minimal_info(state, true); }

void BM_RetrieveMinimal_Storage(benchmark::State& state) {
  database();
  OpenTable open;
  tovel_Table& table = open.table;
  int i = 0;
  for (auto _ : state) {
    i = (i + 7919) % (rows() / kListShare) + 1;
    tovel_Table_Reader reader(table);
    std::string address;
    if (table.findOneByValue(fields(), "MemberID", std::to_string(i * kListShare), reader) == tovel_success)
      table.fetchNamedField("EmailAddr", address, reader);
    benchmark::DoNotOptimize(address);
  }
}

// big's 100,000 recipients thinned by the "mail" members of "other".
void BM_CrossPostPurge(benchmark::State& state) {
  database();
  tovel_Members member;
  member.setList("big");
  tovel_StringMap all_recipients;
  member.getAllFromListMail(all_recipients);
  const tovel_StringList others{"other"};
  uint32_t removed = 0;
  tovel_StringMap recipients;
  for (auto _ : state) {
    // The copy, and the freeing of the last round's map, are not timed.
    state.PauseTiming();
    recipients = all_recipients;
    state.ResumeTiming();
    member.ReturnMemberIdsAfterCrossPostingPurge(others, removed, recipients);
    benchmark::DoNotOptimize(recipients);
  }
  state.counters["removed"] = removed;
}

// The fetch the purge makes, other's "mail" addresses, from an object in the
// state the purge finds it: it has just fetched big's recipients, and its
// handle walks in the order that query left it.
void BM_CrossPostOtherListMail(benchmark::State& state) {
  database();
  tovel_Members member;
  member.setList("big");
  tovel_StringMap all_recipients;
  member.getAllFromListMail(all_recipients);
  member.setList("other");
  tovel_StringMap recipients;
  for (auto _ : state) {
    // The same untimed copy as the purge's, which leaves the caches as cold.
    state.PauseTiming();
    recipients = all_recipients;
    state.ResumeTiming();
    tovel_StringList addresses;
    member.getAllFromListMail(addresses);
    benchmark::DoNotOptimize(addresses);
  }
}

}  // namespace

BENCHMARK(BM_Recipients_Class)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recipients_Storage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecipientIds_Class)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecipientIds_Storage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountAllUsers_Class)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountAllUsers_Storage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemberByAddress_Class)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemberByAddress_Storage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetrieveMinimal_Cold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetrieveMinimal_Storage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetrieveMinimal_Cached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrossPostPurge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossPostOtherListMail)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
