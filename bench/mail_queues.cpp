// bench/mail_queues: the inmail and outmail queues among many "done" rows,
// which stay in the tables until dbfastpack, against SQLite running the same
// statements with indexes on Status and Priority, in one run. Per table size
// (default 1000 and 100000 done rows in each queue) it times rounds of:
// create 10 new rows, claim them (inmail getNextToProcess marks them
// "working"; outmail getNextToSend, then markOneAsPending per row), and mark
// each "done". It prints microseconds per row for each step and engine and
// the ratio tovel / sqlite. Usage: mail_queues [done-rows ...]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_database.h"
#include "data/inmail.h"
#include "data/outmail.h"
#include "db/cbtable.h"
#include "db/id.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"

namespace {

// One run pushes 100 rounds of 10 rows, 1000 in all, through each queue and leaves them "done", so
// a queue that starts with 1000 done rows ends with about 2000.
constexpr int kRounds = 100;
constexpr int kBatch = 10;

using clock_type = std::chrono::steady_clock;

// Totals, not averages: print divides them by the number of rows.
struct Step {
  double create = 0, claim = 0, mark = 0;  // seconds over all rounds
};

double since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Both engines store this same text, so the body adds equal bytes on either side.
std::string body_of(int i) { return "Line one of message " + std::to_string(i) + "\r\nLine two of the body\r\n"; }

// The done rows, written straight through the storage interface.
void fill(const tovel_FieldMap& fields, const char* table, int rows, bool outmail) {
  tovel_Table t(DatabaseTypeXBase);
  t.setTableFilename(fields, table, tovel_Table::TablePath(table));
  t.open(false);
  t.setTableAlias(table);
  // The IDs are set here as 1 to rows, which is why main calls tovel_ID::resetIDs after both fills
  // and before the first createNew.
  for (int i = 1; i <= rows; ++i) {
    tovel_StringMap row = {{"MessageID", std::to_string(i)}, {"Status", "done"}, {"Priority", "5"},
                           {"Body", body_of(i)}};
    if (outmail) {
      row.insert({{"Type", "list"}, {"HdrAll", "Subject: s"}, {"E_Success", "a@x.org"}, {"RetryTime", "200101010000"}});
    } else {
      row.insert({{"To", "news@x.org"}, {"HdrFrom", "a@x.org"}});
    }
    t.createRow(fields, row, false);
  }
  t.close();
}

// Each step restarts the same timer, and the count check at the end of a round lies outside all
// three.
Step run_inmail() {
  Step s;
  for (int round = 0; round < kRounds; ++round) {
    auto start = clock_type::now();
    for (int i = 0; i < kBatch; ++i) {
      tovel_InMail row;
      row.setTo("news@x.org");
      row.setStatus("new");
      // Ten rows get the priorities 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, so a claim in priority order
      // differs from the order of creation.
      row.setPriority(std::to_string(1 + i % 5));
      row.setBody(body_of(i));
      row.createNew();
    }
    s.create += since(start);
    start = clock_type::now();
    tovel_StringList ids;
    tovel_InMail().getNextToProcess(kBatch, ids);
    s.claim += since(start);
    start = clock_type::now();
    // One call marks the whole batch, whereas run_outmail marks row by row, so the mark figures of
    // the two queues measure different work.
    tovel_InMail().changeStatusOnMany(ids, "done");
    s.mark += since(start);
    // A short claim is only reported. The run goes on, and print still divides by the full 1000
    // rows.
    if (ids.size() != kBatch) std::fprintf(stderr, "mail_queues: inmail claimed %zu\n", ids.size());
  }
  return s;
}

Step run_outmail() {
  Step s;
  for (int round = 0; round < kRounds; ++round) {
    auto start = clock_type::now();
    for (int i = 0; i < kBatch; ++i) {
      tovel_OutMail row;
      row.setType("list");
      row.setHdrAll("Subject: s");
      row.setFrom("owner@x.org");
      row.setE_ToSend("a@x.org");
      row.setPriority(std::to_string(1 + i % 5));
      row.setBody(body_of(i));
      row.createNew();
    }
    s.create += since(start);
    start = clock_type::now();
    tovel_StringList ids;
    tovel_OutMail().getNextToSend(kBatch, ids);
    // The marking counts as part of the claim, as the pending update does in run_sqlite.
    for (const std::string& id : ids) {
      tovel_OutMail claim;
      claim.setMessageID(id);
      claim.markOneAsPending();
    }
    s.claim += since(start);
    start = clock_type::now();
    // Each mark reads the row back before it is updated, so this time holds a read and a write per
    // row against a single UPDATE by key in SQLite.
    for (const std::string& id : ids) {
      tovel_OutMail job;
      job.setMessageID(id);
      job.retrieveFromMessageID();
      job.setStatus("done");
      job.updateDatabase();
    }
    s.mark += since(start);
    if (ids.size() != kBatch) std::fprintf(stderr, "mail_queues: outmail claimed %zu\n", ids.size());
  }
  return s;
}

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "mail_queues: sqlite: %s\n", error);
    std::exit(1);
  }
}

// The caller owns the statement and must finalize it before closing the database.
sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "mail_queues: sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  return st;
}

// For statements that return no rows: anything but SQLITE_DONE ends the program. The reset lets
// the statement be bound and run again.
void step_done(sqlite3_stmt* st) {
  if (sqlite3_step(st) != SQLITE_DONE) std::exit(1);
  sqlite3_reset(st);
}

// The same rounds on one SQLite table per queue: the insert, the claim query
// (and for outmail the due-retry query beside it) and the status updates.
Step run_sqlite(const std::string& dir, const char* table, int done_rows, bool outmail) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/" + table + ".sqlite").c_str(), &db) != SQLITE_OK) std::exit(1);
  // With synchronous off SQLite does not wait for the disk, so its times hold no sync cost.
  exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
  const std::string t = table;
  // An INTEGER PRIMARY KEY left out of the insert gets the largest ID plus one: after 1000 done
  // rows the first new row is 1001. Updates by messageid find their row by this key without a
  // further index.
  exec(db, ("CREATE TABLE " + t +
            "(messageid INTEGER PRIMARY KEY, status TEXT, priority INTEGER, retrytime INTEGER, body TEXT,"
            " transact TEXT, senddate TEXT); CREATE INDEX " + t + "_status ON " + t + "(status); CREATE INDEX " + t +
            "_priority ON " + t + "(priority);")
               .c_str());
  sqlite3_stmt* ins = prepare(db, "INSERT INTO " + t + "(status, priority, retrytime, body) VALUES(?, ?, 0, ?)");
  // One transaction covers the whole fill. The rounds run after the COMMIT, so there each insert
  // and update is a transaction of its own.
  exec(db, "BEGIN");
  for (int i = 0; i < done_rows; ++i) {
    sqlite3_bind_text(ins, 1, "done", -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, 2, 5);
    const std::string body = body_of(i);
    // SQLite must copy the text, because the binding outlives body, which is destroyed at the end
    // of each pass.
    sqlite3_bind_text(ins, 3, body.c_str(), -1, SQLITE_TRANSIENT);
    step_done(ins);
  }
  exec(db, "COMMIT");
  // Equal priorities go by ID: of new rows 1001 to 1010, the claim takes 1001 and 1006 (priority
  // 1) first, then 1002 and 1007.
  sqlite3_stmt* claim_new =
      prepare(db, "SELECT messageid FROM " + t + " WHERE status='new' ORDER BY priority, messageid LIMIT ?");
  sqlite3_stmt* claim_retry = prepare(
      db, "SELECT messageid FROM " + t + " WHERE status='retry' AND retrytime<=? ORDER BY priority, messageid LIMIT ?");
  // The inserts leave transact NULL, and NULL || 'x' is NULL again, so without coalesce nothing
  // would be appended.
  sqlite3_stmt* pending = prepare(
      db, "UPDATE " + t + " SET status=?, senddate='20010101', transact=coalesce(transact,'') || 'x' WHERE messageid=?");
  sqlite3_stmt* mark = prepare(db, "UPDATE " + t + " SET status='done' WHERE messageid=?");
  Step s;
  for (int round = 0; round < kRounds; ++round) {
    auto start = clock_type::now();
    for (int i = 0; i < kBatch; ++i) {
      sqlite3_bind_text(ins, 1, "new", -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 2, 1 + i % 5);
      const std::string body = body_of(i);
      sqlite3_bind_text(ins, 3, body.c_str(), -1, SQLITE_TRANSIENT);
      step_done(ins);
    }
    s.create += since(start);
    start = clock_type::now();
    std::vector<sqlite3_int64> ids;
    sqlite3_bind_int(claim_new, 1, kBatch);
    while (sqlite3_step(claim_new) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(claim_new, 0));
    // A statement that has been stepped must be reset before the next round can bind its limit.
    sqlite3_reset(claim_new);
    // Retries only fill what the new rows left free: with 7 new rows the limit is 3.
    if (outmail && ids.size() < kBatch) {
      sqlite3_bind_int64(claim_retry, 1, 200101010000LL);
      sqlite3_bind_int(claim_retry, 2, kBatch - static_cast<int>(ids.size()));
      while (sqlite3_step(claim_retry) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(claim_retry, 0));
      sqlite3_reset(claim_retry);
    }
    for (sqlite3_int64 id : ids) {
      sqlite3_bind_text(pending, 1, outmail ? "pending" : "working", -1, SQLITE_STATIC);
      sqlite3_bind_int64(pending, 2, id);
      step_done(pending);
    }
    s.claim += since(start);
    start = clock_type::now();
    for (sqlite3_int64 id : ids) {
      sqlite3_bind_int64(mark, 1, id);
      step_done(mark);
    }
    s.mark += since(start);
  }
  // sqlite3_close refuses while statements are still open, so they are finalized first.
  for (sqlite3_stmt* st : {ins, claim_new, claim_retry, pending, mark}) sqlite3_finalize(st);
  sqlite3_close(db);
  return s;
}

void print(const char* queue, const Step& ours, const Step& theirs) {
  const double rows = kRounds * kBatch;
  const auto line = [&](const char* step, double a, double b) {
    // Seconds over all rows become microseconds per row: 0.05 s over 1000 rows prints as 50.00. A
    // ratio above 1 means that tovel took longer than SQLite.
    std::printf("| %s %s (us/row) | %.2f | %.2f | %.2f |\n", queue, step, a / rows * 1e6, b / rows * 1e6, a / b);
  };
  line("create", ours.create, theirs.create);
  line("claim", ours.claim, theirs.claim);
  line("mark done", ours.mark, theirs.mark);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 100000};
  Semaphores = new tovel_Semaphores();
  Tablefields = new tovel_Tablefields();
  Global = new tovel_Global();
  for (int done_rows : sizes) {
    // Each size starts with a new database directory, so no rows carry over from the size before.
    // The SQLite files lie in it too and are removed with it.
    const std::string root = BenchDatabaseStart();
    tovel_InMail::CreateInMailTable();
    tovel_OutMail::CreateOutMailTable();
    fill(Tablefields->inmail, "inmail", done_rows, false);
    fill(Tablefields->outmail, "outmail", done_rows, true);
    tovel_ID::resetIDs();
    const Step in_ours = run_inmail();
    const Step out_ours = run_outmail();
    const Step in_theirs = run_sqlite(root, "inmail", done_rows, false);
    const Step out_theirs = run_sqlite(root, "outmail", done_rows, true);
    std::printf("\n%d done rows in each queue\n\n| | tovel | sqlite | ratio |\n|---|---|---|---|\n", done_rows);
    print("inmail", in_ours, in_theirs);
    print("outmail", out_ours, out_theirs);
    tovel_Table::exit_database(DatabaseTypeXBase);
    std::filesystem::remove_all(root);
  }
  return 0;
}
