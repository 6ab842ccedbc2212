// bench/site_data: the site lookups and the phrase check of every message.
// retrieveFromName answered by the site cache (a map search under one lock)
// against one answered by the sites table (an index lookup and a row read
// under the database lock, then the save), on a table of 1,000 sites, with
// their ratio measured in the same run; and fetchApplicablePhraseIDs (three
// sorted index walks) on a phrases table of 10,000 rows of which 300 apply.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/bench_database.h"
#include "data/phrases.h"
#include "data/sites.h"
#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/semaphores.h"

namespace {

constexpr int kSites = 1000;
constexpr int kPhrases = 10000;
constexpr int kPerScope = 100;  // the list's own, the site's "all lists", "all sites"

struct Database {
  Database() {
    root = BenchDatabaseStart();
    BenchCreateTables({"sites", "phrases"});
    tovel_Sites::RefreshAfterChange = [] { return tovel_success; };
    for (int i = 0; i < kSites; ++i) {
      tovel_Sites site;
      site.setAll({{"Name", "site" + std::to_string(i)}, {"DomainName", "site" + std::to_string(i) + ".example"},
                   {"Desc", "a site of the benchmark"}, {"MessageFtr", "-- \nThe footer of every posting"}});
      site.createNew();
    }
    for (int i = 0; i < kPhrases; ++i) phrase(i);
  }
  ~Database() {
    tovel_Table::exit_database(DatabaseTypeXBase);
    std::filesystem::remove_all(root);
  }

  // Phrases 0..99 belong to list sales, 100..199 to "all lists" of site main,
  // 200..299 to "all sites"; the rest to other lists and sites.
  static void phrase(int i) {
    std::string context = "list" + std::to_string(i % 500);
    std::string site = "site" + std::to_string(i % 50);
    if (i < kPerScope) context = "sales";
    else if (i < 2 * kPerScope) context = "all lists", site = "main";
    else if (i < 3 * kPerScope) context = "all sites";
    tovel_Phrases row;
    row.setAll({{"Phrase", "buy now"}, {"Context", context}, {"DocTitle", "reject"}, {"AppliesTo", "body"},
                {"Site", site}});
    row.createNew();
  }

  std::string root;
};

Database& database() {
  static Database db;
  return db;
}

double seconds_of(void (*work)(tovel_Sites&), tovel_Sites& site) {
  const auto start = std::chrono::steady_clock::now();
  work(site);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void lookup(tovel_Sites& site) {
  site.setName("site500");
  benchmark::DoNotOptimize(site.retrieveFromName());
}

// One miss (the cache emptied first) and one hit per iteration, each timed
// alone; the counters give both in microseconds and the miss / hit ratio.
void BM_RetrieveFromNameHitAndMiss(benchmark::State& state) {
  database();
  tovel_Sites site;
  double hits = 0, misses = 0;
  for (auto _ : state) {
    tovel_Sites::EmptyCacheForNewDatabase();
    misses += seconds_of(lookup, site);
    hits += seconds_of(lookup, site);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["miss_us"] = misses / n * 1e6;
  state.counters["hit_us"] = hits / n * 1e6;
  state.counters["miss_over_hit"] = misses / hits;
}
BENCHMARK(BM_RetrieveFromNameHitAndMiss)->Unit(benchmark::kMicrosecond);

void BM_FetchApplicablePhraseIDs(benchmark::State& state) {
  database();
  tovel_Phrases phrases;
  phrases.setContext("sales");
  phrases.setSite("main");
  tovel_StringList ids;
  for (auto _ : state) benchmark::DoNotOptimize(phrases.fetchApplicablePhraseIDs(ids));
  state.counters["ids"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_FetchApplicablePhraseIDs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
