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

// Whether the program allocates through a sanitizer's allocator (the test
// builds): the C library's heap then holds next to nothing, and its trim,
// run on that heap while another thread ends, can fault.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVEL_SANITIZER_ALLOCATOR
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVEL_SANITIZER_ALLOCATOR
#endif
#ifdef TOVEL_SANITIZER_ALLOCATOR
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif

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
  const int64_t interval =
      std::chrono::duration_cast<tovel_Clock::elapsed_point::duration>(std::chrono::seconds(kGiveBackSeconds)).count();
  int64_t last = last_give_back.load(std::memory_order_acquire);
  // One thread in an interval wins the exchange; the others go on at once.
  // The clock is read after the last return is: a thread that read it
  // before another one won would take its own earlier reading for a clock
  // put back and win as well. A reading before the last one (a test put
  // the clock back) starts anew.
  int64_t now = 0;
  do {
    now = tovel_Clock::elapsed().time_since_epoch().count();
    if (now >= last && now - last < interval) return false;
  } while (!last_give_back.compare_exchange_weak(last, now, std::memory_order_acq_rel, std::memory_order_acquire));
  if (!kSanitizerAllocator) ::malloc_trim(0);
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
  // Run from the path the link names, not from /proc/self/exe itself, so
  // that the process keeps its name.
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
