// bench/lists: the two list reads on the road of every message. A list's
// settings by name (tovel_Lists::retrieveFromName) answered from the
// list-settings cache against the same read from the table, in one run with
// their ratio; and CommandAddressLookup, made for every RCPT TO, over the
// map of 1,000 lists (89,000 local parts): its p50 and p99 on an idle map,
// and its p99 and largest wait while another thread rebuilds the map, as
// every change of a list, site or responder does (one every 20 ms here).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_database.h"
#include "data/cache.h"
#include "data/lists.h"
#include "data/sites.h"
#include "data/topics.h"
#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"

namespace {

constexpr int kLists = 1000;

using clock_type = std::chrono::steady_clock;

std::string list_name(int i) { return "list" + std::to_string(1000 + i); }

tovel_result no_refresh() { return tovel_success; }

struct Database_dir {
  Database_dir() {
    Semaphores = new tovel_Semaphores();
    Global = new tovel_Global();
    Cache = new tovel_Cache();
    root = BenchDatabaseStart();
    BenchCreateTables({"lists", "sites", "topics"});
    // One rebuild at the end instead of one per list created.
    tovel_Lists::RefreshAfterChange = no_refresh;
    tovel_Sites::RefreshAfterChange = no_refresh;
    tovel_Sites site;
    site.setName("Main");
    site.createNew();
    tovel_Topics topic;
    topic.setTitle("T");
    topic.setSiteName("Main");
    topic.createNew();
    for (int i = 0; i < kLists; ++i) {
      tovel_Lists list;
      list.setName(list_name(i));
      list.setTopic("T");
      list.setDescShort("List number " + std::to_string(i));
      list.setSecurity("open");
      list.setMaxMembers("5000");
      list.setHidden("F");
      list.createNew();
    }
    Cache->refreshListDependencies();
  }
  ~Database_dir() {
    tovel_Table::exit_database(DatabaseTypeXBase);
    std::filesystem::remove_all(root);
  }
  std::string root;
};

Database_dir& database() {
  static Database_dir dir;
  return dir;
}

// Addresses as RCPT TO gives them: list postings and command forms.
std::vector<std::string> addresses() {
  std::vector<std::string> made;
  std::mt19937 random(7);
  const char* const forms[] = {"", "-request", "owner-", "-unsubscribe", "subscribe-"};
  for (int i = 0; i < 10000; ++i) {
    const std::string list = list_name(static_cast<int>(random() % kLists));
    const std::string form = forms[random() % 5];
    const std::string local = form.empty() ? list : form.front() == '-' ? list + form : form + list;
    made.push_back(local + "@lists.example.net");
  }
  return made;
}

double percentile(std::vector<double>& samples, double fraction) {
  if (samples.empty()) return 0;
  const size_t at = std::min(samples.size() - 1, static_cast<size_t>(fraction * samples.size()));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  return samples[at];
}

// The same 1,000 lists read by name, once answered from the cache and once
// read from the table (the cache emptied before each read); table/cache is
// the ratio.
void BM_RetrieveFromNameCacheAgainstTable(benchmark::State& state) {
  database();
  double cached_seconds = 0, table_seconds = 0;
  tovel_Lists list;
  for (auto _ : state) {
    auto started = clock_type::now();
    for (int i = 0; i < kLists; ++i) {
      list.setName(list_name(i));
      benchmark::DoNotOptimize(list.retrieveFromName());
    }
    auto middle = clock_type::now();
    for (int i = 0; i < kLists; ++i) {
      tovel_Lists::EmptyCacheForNewDatabase();
      list.setName(list_name(i));
      benchmark::DoNotOptimize(list.retrieveFromName());
    }
    auto ended = clock_type::now();
    // Leave every list cached for the next round's cached reads.
    for (int i = 0; i < kLists; ++i) {
      list.setName(list_name(i));
      list.retrieveFromName();
    }
    cached_seconds += std::chrono::duration<double>(middle - started).count();
    table_seconds += std::chrono::duration<double>(ended - middle).count();
  }
  const double reads = static_cast<double>(state.iterations()) * kLists;
  state.counters["cache_us"] = cached_seconds * 1e6 / reads;
  state.counters["table_us"] = table_seconds * 1e6 / reads;
  state.counters["table_per_cache"] = table_seconds / cached_seconds;
}
BENCHMARK(BM_RetrieveFromNameCacheAgainstTable)->Unit(benchmark::kMillisecond)->Iterations(3);

// One lookup per call; p50 and p99 over every call of the run.
void BM_CommandAddressLookup(benchmark::State& state) {
  database();
  static const auto all = addresses();
  const bool rebuilding = state.range(0) != 0;
  std::atomic<bool> stop{false};
  std::atomic<int> rebuilds{0};
  std::thread rebuilder;
  if (rebuilding)
    rebuilder = std::thread([&] {
      // A rebuild every 20 ms, far more often than lists change; back to
      // back the rebuilds would take the lock again before a waiting
      // lookup wakes (the bank's locks are not fair).
      while (!stop.load()) {
        Cache->refreshCommandAddresses();
        ++rebuilds;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  std::vector<double> samples;
  samples.reserve(1 << 20);
  size_t next = 0;
  std::string list, type, priority;
  for (auto _ : state) {
    const auto started = clock_type::now();
    benchmark::DoNotOptimize(Cache->CommandAddressLookup(all[next++ % all.size()], list, type, priority));
    samples.push_back(std::chrono::duration<double, std::nano>(clock_type::now() - started).count());
  }
  stop = true;
  if (rebuilder.joinable()) rebuilder.join();
  state.counters["p50_ns"] = percentile(samples, 0.50);
  state.counters["p99_ns"] = percentile(samples, 0.99);
  state.counters["max_us"] = *std::max_element(samples.begin(), samples.end()) / 1000;
  if (rebuilding) state.counters["rebuilds"] = rebuilds.load();
}
BENCHMARK(BM_CommandAddressLookup)->Arg(0)->Arg(1)->ArgName("rebuilding")->MinTime(2.0);

// How long one rebuild of the 89,000 local parts holds the map.
void BM_RefreshCommandAddresses(benchmark::State& state) {
  database();
  for (auto _ : state) Cache->refreshCommandAddresses();
}
BENCHMARK(BM_RefreshCommandAddresses)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
