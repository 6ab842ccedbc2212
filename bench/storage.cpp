// bench/storage: a members-like table (address, list, member type, dates, a
// memo; five indexed columns) in our xBase engine and in SQLite,
// on the same rows, at each table size given (default 10000 100000 1000000).
// SQLite runs as a user would set it up for our promise (every change in the
// files when the call returns, no fsync): WAL, synchronous=OFF, prepared
// statements, autocommit, the same five indexes. Our engine also keeps the
// ERASED tag that every table of the server has; SQLite gets no index on it,
// which its planner would otherwise prefer to the address index.
// Prints one table per size: both figures and tovel's time over SQLite's.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "xbase/index.h"
#include "xbase/relation.h"
#include "xbase/xbase.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One generated row, held as text in the form both engines store. The id counts from 1 in append
// order, so in a newly created table it is also the record number in our engine and the rowid in
// SQLite.
struct Member {
  std::string email, list, type, joined, bounced, note;
  uint32_t id;
};

// Shared by make_members and make_plan, so that the lists picked for walking are drawn from the
// same names as the rows.
constexpr uint32_t lists = 100;
const char* types[] = {"normal", "digest", "held", "unsub", "confirm"};

// The fixed seed gives the same rows in each run for a given n. All the random fields draw from
// one generator, so adding, removing or reordering a draw changes the data of the rows after it.
std::vector<Member> make_members(uint32_t n) {
  std::vector<Member> out;
  out.reserve(n);
  std::mt19937 rng(42);
  for (uint32_t i = 1; i <= n; ++i) {
    Member m;
    m.id = i;
    // Multiplying modulo a prime scatters the addresses, so they reach the index out of order, yet
    // keeps the numbers distinct for ids below the prime. Id 1 gives 654435747 and id 2 gives
    // 308871487. The product needs 64 bits, hence the cast.
    m.email = "member" + std::to_string((uint64_t(i) * 2654435761u) % 1000000007u) + "@host" +
              std::to_string(rng() % 5000) + ".example.org";
    m.list = "list-" + std::to_string(rng() % lists);
    m.type = types[rng() % 5];
    // The sum stays between 20000101 and 20250100, so it always has eight digits, fits the date
    // field and sorts as text as it does as a number.
    m.joined = std::to_string(20000101 + rng() % 250000);
    // About one row in four gets a bounce date; the others keep it empty. The second draw happens
    // only for those that get one.
    m.bounced = rng() % 4 ? "" : std::to_string(20200101 + rng() % 50000);
    m.note = "Subscribed by web form from 192.0.2." + std::to_string(rng() % 255);
    out.push_back(std::move(m));
  }
  return out;
}

// Works on its own copy. The cast to unsigned char is needed because toupper is undefined for
// negative values, which a plain char can hold.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The result of one engine for one table size. The walk, list and count figures are first summed
// over the planned lists and then divided by their number, so each is a mean per list.
struct Figures {
  double append_us = 0;   // per row
  double seek_p50_us = 0, seek_p99_us = 0;
  double walk_ms = 0;     // all rows of one list in address order
  double list_ms = 0;     // all rows of one list in the list tag's order
  double count_ms = 0;    // count of one list's rows
  double update_us = 0;   // per update of a key column
  uint64_t check = 0;     // rows seen, so that nothing is optimised away
};

// The work drawn once per table size and handed to both engines, so that they look up, walk and
// change the same rows. Mind the two bases: seeks count from 0 into the member vector, updates
// from 1 as record numbers.
struct Plan {
  std::vector<uint32_t> seeks;      // member indexes to look up
  std::vector<uint32_t> updates;    // record numbers to change
  std::vector<std::string> walk_lists;
};

// n must be at least 1, since it is the divisor of the draws. Seeks, updates and lists may each
// repeat. A table below 20000 rows gets only n updates but still 20000 seeks.
Plan make_plan(uint32_t n) {
  Plan p;
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) p.seeks.push_back(rng() % n);
  for (uint32_t i = 0; i < std::min<uint32_t>(20000, n); ++i) p.updates.push_back(1 + rng() % n);
  for (int i = 0; i < 5; ++i) p.walk_lists.push_back("list-" + std::to_string(rng() % lists));
  return p;
}

// Sorts the caller's samples in place and needs at least one. With the plan's 20000 seeks, the
// median is read at index 10000 and the 99th percentile at index 19800.
void percentiles(std::vector<double>& t, Figures& f) {
  std::sort(t.begin(), t.end());
  f.seek_p50_us = t[t.size() / 2];
  f.seek_p99_us = t[t.size() * 99 / 100];
}

// ---- ours -----------------------------------------------------------------

void die(const char* what, xbase::Status s) {
  std::fprintf(stderr, "storage: %s: %s\n", what, xbase::status_text(s));
  std::exit(1);
}

// The tags are created while the table is still empty, so the append figure includes keeping all
// of them up to date. The later steps use the rows appended here, and the updates come last so
// that the reads see the table as it was filled.
Figures run_tovel(const std::string& dir, const std::vector<Member>& members, const Plan& plan) {
  Figures f;
  std::string path = dir + "/members";
  xbase::Table t;
  xbase::Status s = t.create(path, {{"DATEBOUNCE", 'D', 8, 0}, {"DATEJOINED", 'D', 8, 0}, {"EMAILADDR", 'C', 102, 0},
                                    {"LISTNAME", 'C', 22, 0}, {"MEMBERID", 'N', 10, 0}, {"MEMBERTYPE", 'C', 12, 0},
                                    {"NOTES", 'M', 10, 0}, {"ERASED", 'L', 1, 0}});
  if (s != xbase::Status::ok) die("create", s);
  // Each pair is a tag name and its key expression. Text keys are upper-cased, so the seek and the
  // relation's condition must upper-case their values too.
  const char* tags[][2] = {{"DATEJOINED", "DTOS(DATEJOINED)"}, {"EMAILADDR", "UPPER(EMAILADDR)"},
                           {"LISTNAME", "UPPER(LISTNAME)"},    {"MEMBERID", "MEMBERID"},
                           {"MEMBERTYPE", "UPPER(MEMBERTYPE)"}, {"ERASED", "ERASED"}};
  for (auto& tag : tags)
    if ((s = xbase::create_tag(t, tag[0], tag[1])) != xbase::Status::ok) die("tag", s);
  // Field numbers are looked up once here, which keeps the search by name out of the timed loops.
  int email = t.field_index("EMAILADDR"), list = t.field_index("LISTNAME"), type = t.field_index("MEMBERTYPE"),
      joined = t.field_index("DATEJOINED"), bounced = t.field_index("DATEBOUNCE"), id = t.field_index("MEMBERID"),
      notes = t.field_index("NOTES"), erased = t.field_index("ERASED");

  auto start = Clock::now();
  for (const Member& m : members) {
    t.append_start();
    t.set(email, m.email);
    t.set(list, m.list);
    t.set(type, m.type);
    t.set(joined, m.joined);
    t.set(bounced, m.bounced);
    t.set(id, std::to_string(m.id));
    t.set(notes, m.note);
    t.set(erased, "F");
    if ((s = t.append()) != xbase::Status::ok) die("append", s);
  }
  f.append_us = seconds_since(start) * 1e6 / double(members.size());

  // the storage layer's seek key: the value upper-cased and two blanks
  xbase::Order order(t);
  order.select("EMAILADDR");
  std::vector<double> times;
  std::string value;
  for (uint32_t i : plan.seeks) {
    auto t0 = Clock::now();
    bool found = false;
    // Upper-casing the address is inside the timed span, as it is in the SQLite loop. On a hit the
    // member id is read too, matching the column that SQLite's query returns.
    order.seek(upper(members[i].email) + "  ", found);
    if (found) t.get(id, value);
    times.push_back(seconds_since(t0) * 1e6);
    f.check += found;
  }
  percentiles(times, f);

  // Times one pass over a list under whichever tag is selected at the moment, so the caller must
  // select first. Building the relation and setting its query count towards the time. For list-42
  // the condition reads UPPER(LISTNAME)='LIST-42  ' .AND. ERASED=.F. and the loop ends at the
  // first status other than ok.
  auto relation_ms = [&](const std::string& name, bool read) {
    std::string condition = "UPPER(LISTNAME)='" + upper(name) + "  ' .AND. ERASED=.F.";
    auto t0 = Clock::now();
    xbase::Relation r(order);
    r.set_query(condition);
    for (xbase::Status q = r.top(); q == xbase::Status::ok; q = r.skip(1)) {
      if (read) t.get(email, value);
      ++f.check;
    }
    return seconds_since(t0) * 1e3;
  };
  order.select("EMAILADDR");
  for (const std::string& name : plan.walk_lists) f.walk_ms += relation_ms(name, true);
  f.walk_ms /= double(plan.walk_lists.size());
  order.select("LISTNAME");
  for (const std::string& name : plan.walk_lists) f.list_ms += relation_ms(name, true);
  f.list_ms /= double(plan.walk_lists.size());
  order.select("");
  // With read false the pass steps through the matching rows without fetching the address, so only
  // check grows.
  for (const std::string& name : plan.walk_lists) f.count_ms += relation_ms(name, false);
  f.count_ms /= double(plan.walk_lists.size());

  start = Clock::now();
  for (size_t i = 0; i < plan.updates.size(); ++i) {
    t.go(plan.updates[i]);
    // The types are cycled by position, exactly as in the SQLite loop, so both engines write the
    // same values to the same rows. MEMBERTYPE carries a tag, so a changed value also moves an
    // index key.
    t.set(type, types[i % 5]);
  }
  f.update_us = seconds_since(start) * 1e6 / double(plan.updates.size());
  t.close();
  return f;
}

// ---- SQLite ---------------------------------------------------------------

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "storage: sqlite: %s\n", error ? error : "?");
    std::exit(1);
  }
}

// The statement belongs to the caller, who must finalize it before the database is closed. A
// failure ends the program, so callers need not check for null.
sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "storage: sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  return st;
}

// Parameters count from 1. SQLITE_TRANSIENT makes SQLite take its own copy, which is needed
// because callers pass temporaries, such as the result of upper, that are gone before the
// statement is stepped.
void bind(sqlite3_stmt* st, int i, const std::string& v) { sqlite3_bind_text(st, i, v.data(), int(v.size()), SQLITE_TRANSIENT); }

Figures run_sqlite(const std::string& dir, const std::vector<Member>& members, const Plan& plan) {
  Figures f;
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/members.sqlite").c_str(), &db) != SQLITE_OK) std::exit(1);
  exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
  // The indexes exist before the first insert, so inserts pay for their upkeep. Those on
  // upper(...) serve only queries that use the same expression, so the SELECTs below must keep
  // that spelling.
  exec(db,
       "CREATE TABLE members(datebounce TEXT, datejoined TEXT, emailaddr TEXT, listname TEXT, memberid INTEGER,"
       " membertype TEXT, notes TEXT, erased INTEGER);"
       "CREATE INDEX m_joined ON members(datejoined);"
       "CREATE INDEX m_email ON members(upper(emailaddr));"
       "CREATE INDEX m_list ON members(upper(listname));"
       "CREATE INDEX m_id ON members(memberid);"
       "CREATE INDEX m_type ON members(upper(membertype));");
  sqlite3_stmt* ins = prepare(db,
                              "INSERT INTO members(datebounce, datejoined, emailaddr, listname, memberid, membertype,"
                              " notes, erased) VALUES(?,?,?,?,?,?,?,0)");
  auto start = Clock::now();
  for (const Member& m : members) {
    bind(ins, 1, m.bounced);
    bind(ins, 2, m.joined);
    bind(ins, 3, m.email);
    bind(ins, 4, m.list);
    sqlite3_bind_int64(ins, 5, m.id);
    bind(ins, 6, m.type);
    bind(ins, 7, m.note);
    if (sqlite3_step(ins) != SQLITE_DONE) std::exit(1);
    // A stepped statement must be reset before new values can be bound to it; without this the
    // binds of the next row would be refused.
    sqlite3_reset(ins);
  }
  f.append_us = seconds_since(start) * 1e6 / double(members.size());
  sqlite3_finalize(ins);

  sqlite3_stmt* seek = prepare(db, "SELECT memberid FROM members WHERE upper(emailaddr)=? AND erased=0");
  std::vector<double> times;
  for (uint32_t i : plan.seeks) {
    auto t0 = Clock::now();
    bind(seek, 1, upper(members[i].email));
    // One step is enough, because the generated addresses are distinct. The reset that follows
    // ends the read before the next seek.
    if (sqlite3_step(seek) == SQLITE_ROW) f.check += sqlite3_column_int64(seek, 0) > 0;
    sqlite3_reset(seek);
    times.push_back(seconds_since(t0) * 1e6);
  }
  percentiles(times, f);
  sqlite3_finalize(seek);

  // The ORDER BY matches the order of our EMAILADDR tag, so both engines deliver the list sorted
  // by address. Asking for the column's bytes makes SQLite produce the address of each row.
  sqlite3_stmt* walk = prepare(db,
                               "SELECT emailaddr FROM members WHERE upper(listname)=? AND erased=0"
                               " ORDER BY upper(emailaddr)");
  for (const std::string& name : plan.walk_lists) {
    auto t0 = Clock::now();
    bind(walk, 1, upper(name));
    while (sqlite3_step(walk) == SQLITE_ROW) f.check += sqlite3_column_bytes(walk, 0) > 0;
    sqlite3_reset(walk);
    f.walk_ms += seconds_since(t0) * 1e3;
  }
  f.walk_ms /= double(plan.walk_lists.size());
  sqlite3_finalize(walk);

  // All rows of the answer share one list name, so this ORDER BY asks for no real sorting; it is
  // the counterpart of walking our LISTNAME tag.
  sqlite3_stmt* in_list = prepare(db,
                                  "SELECT emailaddr FROM members WHERE upper(listname)=? AND erased=0"
                                  " ORDER BY upper(listname)");
  for (const std::string& name : plan.walk_lists) {
    auto t0 = Clock::now();
    bind(in_list, 1, upper(name));
    while (sqlite3_step(in_list) == SQLITE_ROW) f.check += sqlite3_column_bytes(in_list, 0) > 0;
    sqlite3_reset(in_list);
    f.list_ms += seconds_since(t0) * 1e3;
  }
  f.list_ms /= double(plan.walk_lists.size());
  sqlite3_finalize(in_list);

  sqlite3_stmt* count = prepare(db, "SELECT count(*) FROM members WHERE upper(listname)=? AND erased=0");
  for (const std::string& name : plan.walk_lists) {
    auto t0 = Clock::now();
    bind(count, 1, upper(name));
    // The answer is a single row holding the total. Adding that total to check equals the one per
    // row that our engine's counting loop adds.
    if (sqlite3_step(count) == SQLITE_ROW) f.check += uint64_t(sqlite3_column_int64(count, 0));
    sqlite3_reset(count);
    f.count_ms += seconds_since(t0) * 1e3;
  }
  f.count_ms /= double(plan.walk_lists.size());
  sqlite3_finalize(count);

  // memberid is not a primary key, so the rowid is SQLite's own numbering, which runs from 1 in
  // insert order here. That makes the planned record numbers address the same members in both
  // engines.
  sqlite3_stmt* upd = prepare(db, "UPDATE members SET membertype=? WHERE rowid=?");
  start = Clock::now();
  for (size_t i = 0; i < plan.updates.size(); ++i) {
    bind(upd, 1, types[i % 5]);
    sqlite3_bind_int64(upd, 2, plan.updates[i]);
    if (sqlite3_step(upd) != SQLITE_DONE) std::exit(1);
    sqlite3_reset(upd);
  }
  f.update_us = seconds_since(start) * 1e6 / double(plan.updates.size());
  sqlite3_finalize(upd);
  sqlite3_close(db);
  return f;
}

// The ratio is our time divided by SQLite's: 3.00 against 4.00 prints 0.75, meaning ours took
// three quarters of the time.
void print(uint32_t n, const Figures& ours, const Figures& theirs) {
  std::printf("\n%u rows (tovel / sqlite = time ratio; below 1 is faster)\n", n);
  std::printf("%-34s %12s %12s %8s\n", "", "tovel", "sqlite", "ratio");
  struct Line { const char* name; double a, b; };
  // Each entry pairs the same field of both results, ours first; swapping the two would turn the
  // ratio upside down.
  const Line lines[] = {
      {"append, all tags (us/row)", ours.append_us, theirs.append_us},
      {"seek by address p50 (us)", ours.seek_p50_us, theirs.seek_p50_us},
      {"seek by address p99 (us)", ours.seek_p99_us, theirs.seek_p99_us},
      {"walk one list, list order (ms)", ours.list_ms, theirs.list_ms},
      {"walk one list by address (ms)", ours.walk_ms, theirs.walk_ms},
      {"count one list (ms)", ours.count_ms, theirs.count_ms},
      {"update a key column (us/row)", ours.update_us, theirs.update_us},
  };
  for (const Line& l : lines) std::printf("%-34s %12.2f %12.2f %8.2f\n", l.name, l.a, l.b, l.a / l.b);
  // Shows each table as soon as its size is done, even when the output goes to a pipe or file, as
  // larger sizes can take long.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(uint32_t(std::strtoul(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  for (uint32_t n : sizes) {
    // The process id keeps runs at the same time apart. Anything left under that name is removed
    // first, because both engines must start from an empty directory.
    auto dir = std::filesystem::temp_directory_path() / ("tovel_bench_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<Member> members = make_members(n);
    Plan plan = make_plan(n);
    Figures ours = run_tovel(dir.string(), members, plan);
    Figures theirs = run_sqlite(dir.string(), members, plan);
    print(n, ours, theirs);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
