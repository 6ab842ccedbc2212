// bench/server_cache: the two server-cache calls made for every message and
// recipient: ConfigValue (one map lookup and a copy under ConfigCacheLock)
// and AddOneToInMailReceived (one count per sender and recipient pair under
// InMailReceivedLock), each from 1, 4 and 16 threads; and the cost of keying
// the loop counters on the exact pair instead of the old 32-bit hash of the
// joined texts, over 100,000 pairs in one run (the ratio is a counter).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/cache.h"
#include "foundation/semaphores.h"
#include "tests/support/string_hash.h"

namespace {

constexpr size_t kPairs = 100000;

tovel_Cache& cache() {
  static tovel_Cache* made = [] {
    Semaphores = new tovel_Semaphores();
    Cache = new tovel_Cache();
    // A configuration of typical size.
    for (int i = 0; i < 60; ++i) Cache->ConfigMap["Key" + std::to_string(i)] = "value " + std::to_string(i);
    Cache->ConfigMap["Mailspeed"] = "50";
    return Cache;
  }();
  return *made;
}

std::vector<std::pair<std::string, std::string>> pairs() {
  std::vector<std::pair<std::string, std::string>> made;
  made.reserve(kPairs);
  for (size_t i = 0; i < kPairs; ++i)
    made.emplace_back("sender" + std::to_string(i % 977) + "@example.org",
                      "list" + std::to_string(i / 977) + "@lists.example.net");
  return made;
}

void BM_ConfigValue(benchmark::State& state) {
  tovel_Cache& c = cache();
  for (auto _ : state) benchmark::DoNotOptimize(c.ConfigValue("Mailspeed", "50"));
}
BENCHMARK(BM_ConfigValue)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_AddOneToInMailReceived(benchmark::State& state) {
  tovel_Cache& c = cache();
  static const auto all = pairs();
  size_t next = static_cast<size_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    const auto& [from, to] = all[next++ % all.size()];
    bool reached = false, over = false;
    c.AddOneToInMailReceived(from, to, reached, over);
  }
  if (state.thread_index() == 0) c.ClearInMailReceived();
}
BENCHMARK(BM_AddOneToInMailReceived)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// Counting 100,000 pairs into a fresh map each way; exact/hash is the ratio.
void BM_ExactPairKeysAgainstHashedKeys(benchmark::State& state) {
  const auto all = pairs();
  double exact_seconds = 0, hash_seconds = 0;
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    mapPairStringULong exact;
    for (const auto& pair : all) ++exact[pair];
    auto middle = std::chrono::steady_clock::now();
    std::map<uint32_t, uint32_t> hashed;
    for (const auto& [from, to] : all) ++hashed[ContainerLibraryStringHash(from + to)];
    auto ended = std::chrono::steady_clock::now();
    exact_seconds += std::chrono::duration<double>(middle - started).count();
    hash_seconds += std::chrono::duration<double>(ended - middle).count();
    benchmark::DoNotOptimize(exact.size() + hashed.size());
  }
  state.counters["exact_ms"] = exact_seconds * 1000 / state.iterations();
  state.counters["hash_ms"] = hash_seconds * 1000 / state.iterations();
  state.counters["exact/hash"] = exact_seconds / hash_seconds;
}
BENCHMARK(BM_ExactPairKeysAgainstHashedKeys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
