// bench/sub_report: the membership report of a list whose members (100,000
// by default) all joined in the period, in both forms, each member loaded by
// its own call as the report does; and, in the same run, one walk of the
// same rows through the storage interface (the table read once in record
// order, every row fetched whole). The ratio says what the per-member loads and the texts cost beyond
// reading the rows once.
//
//   sub_report [members] [runs]     (defaults 100000 and 3)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_database.h"
#include "data/members.h"
#include "db/id.h"
#include "foundation/global.h"
#include "foundation/vocab.h"
#include "incoming/one_incoming.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

const char* const kTypes[] = {"normal", "normal", "normal", "confirm", "private", "expired", "held", "unsub"};
const std::string kStart = "20240101";
const std::string kEnd = "20240130";

// The members of "big", spread over the 30 days of the period, and as many
// of another list that the report never selects.
void fill(uint32_t count, const std::string& root) {
  tovel_Table table(DatabaseTypeXBase);
  table.setTableFilename(Tablefields->members, "members", root + "/members");
  table.open(false);
  table.setTableAlias("members");
  for (uint32_t i = 1; i <= 2 * count; ++i) {
    const bool big = i % 2 == 0;
    const std::string day = std::to_string(10 + i % 20);
    const std::string type = kTypes[i % 8];
    tovel_StringMap row = {{"MemberID", std::to_string(i)},
                           {"EmailAddr", "member" + std::to_string(i) + "@example.org"},
                           {"FullName", i % 3 == 0 ? "Doe, Member " + std::to_string(i) : ""},
                           {"List", big ? "big" : "other"},
                           {"MemberType", type},
                           {"SubType", "mail"},
                           {"DateJoined", "202401" + day},
                           {"NumBounces", "0"},
                           {"IsListAdm", "F"}};
    if (type == "unsub") row["DateUnsub"] = "202401" + std::to_string(11 + i % 19);
    if (type == "expired") row["ExpireDate"] = "202401" + std::to_string(11 + i % 19);
    if (type == "held") row["DateHeld"] = "202401" + std::to_string(11 + i % 19);
    table.createRow(Tablefields->members, row, false);
  }
  table.close();
  tovel_ID::resetIDs();
}

// One pass over the table in record order through the storage interface,
// every row fetched whole, keeping those the report selects.
size_t walk() {
  tovel_Table table(DatabaseTypeXBase);
  table.setTableFilename(Tablefields->members, "members", CodeBaseDatabaseDirectory + "members");
  table.open(false);
  table.setTableAlias("members");
  size_t rows = 0;
  tovel_Table_Reader reader(table);
  const str_constants_members& M = str.members;
  if (table.moveToFirstRow(reader) == tovel_success) {
    do {
      tovel_StringMap row;
      if (table.fetchCurrentRow(Tablefields->members, row, reader) != tovel_success) continue;
      const std::string& joined = row[M.DateJoined];
      if (row[M.List] == "big" && joined >= kStart && joined <= kEnd) ++rows;
    } while (table.moveNext(reader) == tovel_success);
  }
  table.close();
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t members = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string root = BenchDatabaseStart();
  BenchCreateTables({"members", "subtopic"});
  Global = new tovel_Global;
  std::printf("filling %u members of the list and %u of another...\n", members, members);
  fill(members, root);
  // The report's own member loads fill the member-id cache; it stays on, as in a server.
  for (int run = 0; run < runs; ++run) {
    std::string body, attachments;
    auto start = clock_type::now();
    tovel_OneIncoming::DoSubReport("big", kStart, kEnd, true, true, body, attachments, "", false);
    const double text_seconds = seconds_since(start);
    const size_t text_size = body.size();
    body.clear();
    start = clock_type::now();
    tovel_OneIncoming::DoSubReport("big", kStart, kEnd, false, true, body, attachments,
                                   std::string(70, '-'), true);
    const double mime_seconds = seconds_since(start);
    start = clock_type::now();
    const size_t rows = walk();
    const double walk_seconds = seconds_since(start);
    std::printf("run %d: %zu rows; text report %.2f s (%zu bytes), MIME report %.2f s (%zu bytes), walk %.2f s; "
                "ratio text / walk %.1f, MIME / walk %.1f\n",
                run + 1, rows, text_seconds, text_size, mime_seconds, body.size() + attachments.size(), walk_seconds,
                text_seconds / walk_seconds, mime_seconds / walk_seconds);
  }
  tovel_Table::exit_database(DatabaseTypeXBase);
  std::filesystem::remove_all(root);
  return 0;
}
