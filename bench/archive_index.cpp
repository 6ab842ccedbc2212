// bench/archive_index: postings archived and indexed the way the indexer
// does it (one archive row, then its header and body words through the word
// index), against SQLite FTS5 holding the same postings, in one run. Each
// posting has about 20 header lines and a 2 KB body drawn from a few hundred
// common words with a long tail of rare ones. Two FTS5 tables: one that keeps
// what the word index keeps, the ids of the postings each word is in
// (content='', detail=none: no copy of the text, no positions), and the whole
// full-text table (its own copy of the text, positions of every word). Each
// of ROUNDS rounds (default 3) runs the three, the order reversed every other
// round. Printed per run: time per posting over all, the first and the last
// thousand, the index file (words.fpt; SQLite's database and WAL) after 1,000
// postings and at the end, and one search for a common word; then the
// medians and, last, the ratios of the medians with the least and largest
// ratio of a round. Usage: archive_index [postings [rounds]] (10000, 3).
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_database.h"
#include "data/messages.h"
#include "db/id.h"
#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/semaphores.h"
#include "xbase/xbase.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

uint64_t file_size(const std::string& path) {
  struct stat about{};
  return ::stat(path.c_str(), &about) == 0 ? uint64_t(about.st_size) : 0;
}

// Common words weighted towards the front (Zipf-like), rare words made up.
class Text_maker {
 public:
  Text_maker() {
    const char* common[] = {"the", "and", "for", "you", "that", "with", "this", "have", "from", "list", "mail",
                            "message", "would", "about", "there", "which", "their", "will", "what", "when",
                            "please", "thanks", "server", "problem", "version", "using", "could", "should",
                            "other", "some", "more", "also", "into", "only", "just", "like", "time", "work"};
    for (const char* word : common) words_.push_back(word);
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      for (int letters = 4 + i % 6, n = i; letters > 0; --letters, n = n * 7 + 3) word += char('a' + n % 26);
      words_.push_back(word);
    }
  }
  std::string word() {
    // Index by a power law: small indexes (common words) come up most.
    const double u = uniform_(random_);
    size_t index = size_t(std::pow(double(words_.size()), u * u)) - 1;
    return words_[std::min(index, words_.size() - 1)];
  }
  std::string text(size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += word() + (random_() % 12 == 0 ? ".\n" : " ");
    return out;
  }
  std::string header(int n) {
    std::string out = "From: sender" + std::to_string(n % 97) + "@example.org\nTo: tech@lists.example.org\n"
                      "Subject: " + text(40) + "\nDate: Sat, 12 Apr 2003 14:37:00 -0500\nMessage-ID: <" +
                      std::to_string(n) + "@example.org>";
    for (int line = 0; line < 15; ++line) out += "\nX-Header-" + std::to_string(line) + ": " + text(30);
    return out;
  }

 private:
  std::vector<std::string> words_;
  std::mt19937 random_{42};
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
};

struct Posting {
  std::string header, body;
};

struct Figures {
  double all_ms = 0, first_ms = 0, last_ms = 0, search_ms = 0;
  uint64_t size_at_1000 = 0, size_at_end = 0, live = 0;
  size_t hits = 0;
};

void print(const char* engine, const Figures& f, size_t n) {
  std::printf("%-10s per posting %7.3f ms (first 1000: %7.3f, last 1000: %7.3f)   file after 1000: %6.1f MB"
              "   after %zu: %6.1f MB   search 'the': %7.3f ms (%zu hits)\n",
              engine, f.all_ms / double(n), f.first_ms / 1000, f.last_ms / 1000, f.size_at_1000 / 1e6, n,
              f.size_at_end / 1e6, f.search_ms, f.hits);
  if (f.live) std::printf("%-10s live Uses data at the end: %6.1f MB\n", engine, f.live / 1e6);
}

Figures run_tovel(const std::vector<Posting>& postings, const std::string& directory) {
  Figures f;
  const size_t n = postings.size();
  for (size_t i = 0; i < n; ++i) {
    const auto start = clock_type::now();
    tovel_Messages message;
    message.setList("tech");
    message.setHdrAll(postings[i].header);
    message.setBody(postings[i].body);
    message.createNew();
    message.saveWordIndex();
    const double took = ms_since(start);
    f.all_ms += took;
    if (i < 1000) f.first_ms += took;
    if (i >= n - 1000) f.last_ms += took;
    if (i == 999) f.size_at_1000 = file_size(directory + "words.fpt");
  }
  f.size_at_end = file_size(directory + "words.fpt");
  {
    // The bytes the Uses memos hold, to set the file's size against.
    xbase::Table words;
    if (words.open(directory + "words", xbase::OpenMode::read_only) == xbase::Status::ok) {
      const int uses = words.field_index("Uses");
      std::string value;
      for (xbase::Status s = words.top(); s == xbase::Status::ok && !words.eof(); s = words.skip())
        if (words.get(uses, value) == xbase::Status::ok) f.live += value.size();
    }
  }
  const auto start = clock_type::now();
  tovel_Messages search;
  search.setList("tech");
  mmapSearchResults results;
  search.searchTextForMessages({"the"}, 100000, true, true, false, results);
  f.search_ms = ms_since(start);
  f.hits = results.size();
  return f;
}

// The two FTS5 tables: the first keeps what words.fpt keeps (per word the
// ids of its postings), the second the whole text with every position.
struct Fts5_kind {
  const char* name;
  const char* create;
  const char* insert;
  const char* search;
};

constexpr Fts5_kind kLean{"fts5 lean",
                          "CREATE VIRTUAL TABLE posts USING fts5(header, body, content='', detail=none);",
                          "INSERT INTO posts(header, body) VALUES(?, ?)",
                          "SELECT rowid FROM posts WHERE posts MATCH 'the'"};
constexpr Fts5_kind kFull{"fts5 full", "CREATE VIRTUAL TABLE posts USING fts5(list UNINDEXED, header, body);",
                          "INSERT INTO posts(list, header, body) VALUES('tech', ?, ?)",
                          "SELECT rowid FROM posts WHERE posts MATCH 'the' AND list = 'tech'"};

Figures run_sqlite(const std::vector<Posting>& postings, const std::string& path, const Fts5_kind& kind) {
  Figures f;
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, kind.create, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", kind.name, sqlite3_errmsg(db));
    std::exit(2);
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, kind.insert, -1, &insert, nullptr);
  const size_t n = postings.size();
  for (size_t i = 0; i < n; ++i) {
    const auto start = clock_type::now();
    sqlite3_bind_text(insert, 1, postings[i].header.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, postings[i].body.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    const double took = ms_since(start);
    f.all_ms += took;
    if (i < 1000) f.first_ms += took;
    if (i >= n - 1000) f.last_ms += took;
    if (i == 999) f.size_at_1000 = file_size(path) + file_size(path + "-wal");
  }
  sqlite3_finalize(insert);
  f.size_at_end = file_size(path) + file_size(path + "-wal");
  const auto start = clock_type::now();
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, kind.search, -1, &query, nullptr);
  while (sqlite3_step(query) == SQLITE_ROW) ++f.hits;
  sqlite3_finalize(query);
  f.search_ms = ms_since(start);
  sqlite3_close(db);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = std::max<size_t>(1000, argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000);
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  const std::string root = BenchDatabaseStart();
  Text_maker maker;
  std::vector<Posting> postings;
  for (size_t i = 0; i < n; ++i) postings.push_back({maker.header(int(i)), maker.text(2048)});
  std::vector<Figures> ours, lean, full;
  for (int round = 0; round < rounds; ++round) {
    // Each round on tables and files of its own.
    const std::string directory = root + "/round" + std::to_string(round);
    std::filesystem::create_directory(directory);
    std::printf("round %d\n", round + 1);
    auto run_ours = [&] {
      CodeBaseDatabaseDirectory = directory + "/";
      BenchCreateTables({"messages", "words"});
      // Numbers from 1 again, as in the first round's empty archive.
      tovel_ID::resetIDs();
      ours.push_back(run_tovel(postings, CodeBaseDatabaseDirectory));
      print("tovel", ours.back(), n);
    };
    auto run_lean = [&] {
      lean.push_back(run_sqlite(postings, directory + "/lean.db", kLean));
      print(kLean.name, lean.back(), n);
    };
    auto run_full = [&] {
      full.push_back(run_sqlite(postings, directory + "/full.db", kFull));
      print(kFull.name, full.back(), n);
    };
    if (round % 2 == 0) {
      run_ours();
      run_lean();
      run_full();
    } else {
      run_full();
      run_lean();
      run_ours();
    }
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t m = values.size();
    return m % 2 ? values[m / 2] : (values[m / 2 - 1] + values[m / 2]) / 2;
  };
  auto of = [](const std::vector<Figures>& runs, auto field) {
    std::vector<double> values;
    for (const Figures& f : runs) values.push_back(double(f.*field));
    return values;
  };
  std::printf("medians of %d rounds, %zu postings\n", rounds, n);
  for (auto [name, runs] : {std::pair{"tovel", &ours}, std::pair{kLean.name, &lean}, std::pair{kFull.name, &full}})
    std::printf("%-10s per posting %7.3f ms   file at end %6.1f MB   search 'the' %7.3f ms\n", name,
                median(of(*runs, &Figures::all_ms)) / double(n), median(of(*runs, &Figures::size_at_end)) / 1e6,
                median(of(*runs, &Figures::search_ms)));
  // The ratios, tovel over each FTS5 table: of the medians, then the least
  // and the largest of a round's.
  for (auto [name, runs] : {std::pair{kLean.name, &lean}, std::pair{kFull.name, &full}}) {
    std::vector<double> time_ratios, size_ratios;
    for (int round = 0; round < rounds; ++round) {
      time_ratios.push_back(ours[size_t(round)].all_ms / (*runs)[size_t(round)].all_ms);
      size_ratios.push_back(double(ours[size_t(round)].size_at_end) / double((*runs)[size_t(round)].size_at_end));
    }
    std::sort(time_ratios.begin(), time_ratios.end());
    std::sort(size_ratios.begin(), size_ratios.end());
    std::printf("ratio tovel/%s: indexing time %.2f (%.2f-%.2f), file size %.2f (%.2f-%.2f)\n", name,
                median(of(ours, &Figures::all_ms)) / median(of(*runs, &Figures::all_ms)), time_ratios.front(),
                time_ratios.back(), median(of(ours, &Figures::size_at_end)) / median(of(*runs, &Figures::size_at_end)),
                size_ratios.front(), size_ratios.back());
  }
  tovel_Table::exit_database(DatabaseTypeXBase);
  std::filesystem::remove_all(root);
  return 0;
}
