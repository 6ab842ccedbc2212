// The allocator's upkeep: free pages go back at most once an interval,
// whichever thread asks, and an administrator's own arena number and thread
// cache tunables in the environment are kept.
#include "foundation/allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/clock.h"

namespace {

using std::chrono::seconds;

// The clock put back after each case (behind the last return) makes the next
// case start anew.
class Allocator : public testing::Test {
 protected:
  void TearDown() override { tovel_Clock::reset(); }
};

TEST_F(Allocator, FreePagesGoBackAtMostOnceAnInterval) {
  EXPECT_TRUE(GiveBackFreeMemory());
  EXPECT_FALSE(GiveBackFreeMemory());
  tovel_Clock::advance(seconds(kGiveBackSeconds - 1));
  EXPECT_FALSE(GiveBackFreeMemory());
  tovel_Clock::advance(seconds(1));
  EXPECT_TRUE(GiveBackFreeMemory());
  EXPECT_FALSE(GiveBackFreeMemory());
}

TEST_F(Allocator, OfManyThreadsEndingTogetherOneGivesBack) {
  std::atomic<int> returned{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (GiveBackFreeMemory()) ++returned;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(returned.load(), 1);
}

TEST(AllocatorArenas, AnArenaNumberInTheEnvironmentIsKept) {
  struct Case {
    const char* arena_max;
    const char* tunables;
    bool chosen;
  };
  const Case cases[] = {
      {nullptr, nullptr, false},
      {"", nullptr, false},
      {"4", nullptr, true},
      {nullptr, "glibc.malloc.arena_max=4", true},
      {nullptr, "glibc.malloc.tcache_count=0:glibc.malloc.arena_max=1", true},
      {nullptr, "glibc.malloc.tcache_count=0", false},
      {"", "glibc.malloc.trim_threshold=131072", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ArenasChosenByEnvironment(c.arena_max, c.tunables), c.chosen)
        << (c.arena_max ? c.arena_max : "(none)") << " / " << (c.tunables ? c.tunables : "(none)");
}

TEST(AllocatorThreadCaches, TheEnvironmentsOwnChoiceIsKeptAndOursJoinsTheRest) {
  struct Case {
    const char* tunables;
    bool chosen;
    const char* ours;  // what the server runs with when it chooses
  };
  const Case cases[] = {
      {nullptr, false, "glibc.malloc.tcache_count=0"},
      {"", false, "glibc.malloc.tcache_count=0"},
      {"glibc.malloc.arena_max=4", false, "glibc.malloc.arena_max=4:glibc.malloc.tcache_count=0"},
      {"glibc.malloc.tcache_count=3", true, nullptr},
      {"glibc.malloc.arena_max=1:glibc.malloc.tcache_max=256", true, nullptr},
  };
  for (const Case& c : cases) {
    const char* shown = c.tunables ? c.tunables : "(none)";
    EXPECT_EQ(ThreadCachesChosenByEnvironment(c.tunables), c.chosen) << shown;
    if (c.ours != nullptr) EXPECT_EQ(TunablesWithoutThreadCaches(c.tunables), c.ours) << shown;
  }
  // What the server adds does not choose the arenas in the administrator's
  // place, and is taken as chosen when the program runs again.
  EXPECT_FALSE(ArenasChosenByEnvironment(nullptr, TunablesWithoutThreadCaches(nullptr).c_str()));
  EXPECT_TRUE(ThreadCachesChosenByEnvironment(TunablesWithoutThreadCaches(nullptr).c_str()));
}

}  // namespace
