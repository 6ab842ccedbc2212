// bench/archive_index: postings archived and indexed the way the indexer
// does it (one archive row, then its header and body words through the word
// index), against SQLite FTS5 holding the same postings, in one run. Each
// posting has about 20 header lines and a 2 KB body drawn from a few hundred
// common words with a long tail of rare ones. Printed: time per posting over
// the first and the last thousand, the size of words.fpt (and of the SQLite
// file) after 1,000 postings and at the end, and one search for a common
// word in each. Usage: archive_index [postings] (default 10000).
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
#include <vector>

#include "bench/bench_database.h"
#include "data/messages.h"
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
  double first_ms = 0, last_ms = 0, search_ms = 0;
  uint64_t size_at_1000 = 0, size_at_end = 0, live = 0;
  size_t hits = 0;
};

void print(const char* engine, const Figures& f, size_t n) {
  std::printf("%-8s per posting, first 1000: %8.3f ms   last 1000: %8.3f ms   index file after 1000: %8.1f MB"
              "   after %zu: %8.1f MB   search 'the': %8.3f ms (%zu hits)\n",
              engine, f.first_ms / 1000, f.last_ms / 1000, f.size_at_1000 / 1e6, n, f.size_at_end / 1e6,
              f.search_ms, f.hits);
  if (f.live) std::printf("%-8s live Uses data at the end: %8.1f MB\n", engine, f.live / 1e6);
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

Figures run_sqlite(const std::vector<Posting>& postings, const std::string& path) {
  Figures f;
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                   "CREATE VIRTUAL TABLE posts USING fts5(list UNINDEXED, header, body);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO posts(list, header, body) VALUES('tech', ?, ?)", -1, &insert, nullptr);
  const size_t n = postings.size();
  for (size_t i = 0; i < n; ++i) {
    const auto start = clock_type::now();
    sqlite3_bind_text(insert, 1, postings[i].header.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, postings[i].body.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    const double took = ms_since(start);
    if (i < 1000) f.first_ms += took;
    if (i >= n - 1000) f.last_ms += took;
    if (i == 999) f.size_at_1000 = file_size(path) + file_size(path + "-wal");
  }
  sqlite3_finalize(insert);
  f.size_at_end = file_size(path) + file_size(path + "-wal");
  const auto start = clock_type::now();
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid FROM posts WHERE posts MATCH 'the' AND list = 'tech'", -1, &query, nullptr);
  while (sqlite3_step(query) == SQLITE_ROW) ++f.hits;
  sqlite3_finalize(query);
  f.search_ms = ms_since(start);
  sqlite3_close(db);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = std::max<size_t>(1000, argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000);
  const std::string root = BenchDatabaseStart();
  BenchCreateTables({"messages", "words"});
  Text_maker maker;
  std::vector<Posting> postings;
  for (size_t i = 0; i < n; ++i) postings.push_back({maker.header(int(i)), maker.text(2048)});
  print("tovel", run_tovel(postings, CodeBaseDatabaseDirectory), n);
  print("sqlite", run_sqlite(postings, root + "/fts.db"), n);
  tovel_Table::exit_database(DatabaseTypeXBase);
  std::filesystem::remove_all(root);
  return 0;
}
