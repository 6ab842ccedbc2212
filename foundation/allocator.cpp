#include "foundation/allocator.h"

#include <limits.h>
#include <malloc.h>
#include <unistd.h>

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

bool ThreadCachesChosenByEnvironment(const char* tunables) {
  return tunables != nullptr && std::strstr(tunables, "glibc.malloc.tcache_") != nullptr;
}

std::string TunablesWithoutThreadCaches(const char* tunables) {
  if (tunables == nullptr || *tunables == '\0') return kNoThreadCaches;
  return std::string(tunables) + ":" + kNoThreadCaches;
}

void RestartWithoutThreadCaches(char** argv) {
  const char* found = std::getenv("GLIBC_TUNABLES");
  if (ThreadCachesChosenByEnvironment(found)) return;
  const bool had_tunables = found != nullptr;
  const std::string before = had_tunables ? found : "";
  // The program's own path, not /proc/self/exe: the process keeps its name.
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return;
  path[length] = '\0';
  const std::string tunables = TunablesWithoutThreadCaches(had_tunables ? before.c_str() : nullptr);
  if (::setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
  ::execv(path, argv);
  if (had_tunables)
    ::setenv("GLIBC_TUNABLES", before.c_str(), 1);
  else
    ::unsetenv("GLIBC_TUNABLES");
}
