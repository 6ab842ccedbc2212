#include "foundation/allocator.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/clock.h"

namespace {

// The elapsed clock's reading of the last return, in its own ticks; far in
// the past until the first one.
std::atomic<int64_t> last_give_back{std::numeric_limits<int64_t>::min() / 2};

}  // namespace

bool ArenasChosenByEnvironment(const char* arena_max, const char* tunables) {
  if (arena_max != nullptr && *arena_max != '\0') return true;
  return tunables != nullptr && std::strstr(tunables, "glibc.malloc.arena_max=") != nullptr;
}

bool LimitAllocatorArenas() {
  if (ArenasChosenByEnvironment(std::getenv("MALLOC_ARENA_MAX"), std::getenv("GLIBC_TUNABLES"))) return false;
  return ::mallopt(M_ARENA_MAX, kAllocatorArenas) == 1;
}

bool GiveBackFreeMemory() {
  const int64_t now = tovel_Clock::elapsed().time_since_epoch().count();
  const int64_t interval =
      std::chrono::duration_cast<tovel_Clock::elapsed_point::duration>(std::chrono::seconds(kGiveBackSeconds)).count();
  int64_t last = last_give_back.load(std::memory_order_relaxed);
  // One thread in an interval wins the exchange; the others go on at once.
  // A reading before the last one (a test put the clock back) starts anew.
  do {
    if (now >= last && now - last < interval) return false;
  } while (!last_give_back.compare_exchange_weak(last, now, std::memory_order_relaxed));
  ::malloc_trim(0);
  return true;
}
