// bench/doc_cache: the best-language lookup of a document for a recipient
// address, answered from the document cache (one map search under one lock)
// and from the tables (a country object opening three tables, the country
// found by net code, its languages by priority, up to one seek per language
// and English). The tables are those of a new database: the seed rows of
// languages, countries and their links, and one document title in English
// and German among 200 others. The last line gives the ratio of one miss to
// one hit, measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/bench_database.h"
#include "data/country.h"
#include "data/ctrylang.h"
#include "data/docs.h"
#include "data/language.h"
#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/semaphores.h"

namespace {

struct Database_dir {
  Database_dir() {
    root = BenchDatabaseStart();
    BenchCreateTables({"country", "ctrylang", "language", "docs"});
    tovel_Language().MakeDefaultsForLanguageTable();
    tovel_Country().MakeDefaultsForCountryTable();
    tovel_CtryLang().MakeDefaultsForCtryLangTable();
    for (int i = 0; i < 200; ++i) add("Title" + std::to_string(i), "English");
    add("Welcome", "English");
    add("Welcome", "German");
  }
  ~Database_dir() {
    tovel_Table::exit_database(DatabaseTypeXBase);
    std::filesystem::remove_all(root);
  }
  static void add(const std::string& title, const std::string& language) {
    tovel_Docs doc;
    doc.setAll({{"Title", title}, {"Language", language}, {"DocType", "HELLO"}, {"Body", "text"},
                {"NativTitle", title}, {"Author", "bench"}, {"Site", "main"}});
    doc.createNew();
  }
  std::string root;
};

Database_dir& database() {
  static Database_dir dir;
  return dir;
}

// Swiss addresses try German and find it; Austrian ones find German first.
const char* const kAddresses[] = {"anne@example.ch", "anne@example.at"};

// While another handle holds a table, opening it is a counter step; without
// one, every row object's open checks the files again (bench/storage_facade).
// The server's threads mostly overlap, so one docs object is held open here.
double one_lookup_ns(bool from_cache, int rounds) {
  tovel_Docs holder;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (!from_cache) tovel_Docs::CachedDocEraseAll();
    tovel_Docs doc;
    doc.setTitle("Welcome");
    doc.getBestDocumentForTopDomain(kAddresses[i % 2]);
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BestDocumentCacheHit(benchmark::State& state) {
  database();
  tovel_Docs holder;  // also warms the cache
  holder.setTitle("Welcome");
  for (const char* address : kAddresses) holder.getBestDocumentForTopDomain(address);
  int i = 0;
  for (auto _ : state) {
    tovel_Docs doc;
    doc.setTitle("Welcome");
    benchmark::DoNotOptimize(doc.getBestDocumentForTopDomain(kAddresses[i++ % 2]));
  }
}
BENCHMARK(BestDocumentCacheHit);

void BestDocumentCacheMiss(benchmark::State& state) {
  database();
  tovel_Docs holder;
  int i = 0;
  for (auto _ : state) {
    tovel_Docs::CachedDocEraseAll();
    tovel_Docs doc;
    doc.setTitle("Welcome");
    benchmark::DoNotOptimize(doc.getBestDocumentForTopDomain(kAddresses[i++ % 2]));
  }
}
BENCHMARK(BestDocumentCacheMiss);

// Both kinds in one run, so that the ratio compares like with like.
void BestDocumentMissOverHit(benchmark::State& state) {
  database();
  double miss = 0, hit = 0;
  for (auto _ : state) {
    miss = one_lookup_ns(false, 2000);
    hit = one_lookup_ns(true, 2000);
  }
  state.counters["miss_ns"] = miss;
  state.counters["hit_ns"] = hit;
  state.counters["miss_over_hit"] = miss / hit;
}
BENCHMARK(BestDocumentMissOverHit)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
