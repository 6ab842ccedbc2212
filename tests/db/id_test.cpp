// Record numbers: seeded from the largest key stored, distinct and
// increasing under concurrent requests, and seeded again after a reset.
#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "db/id.h"
#include "foundation/conversions.h"
#include "storage_fixture.h"

namespace {

class RecordNumbers : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The counters outlive a test, so they are dropped both before and after it; a leftover one
    // would be used instead of reading this test's table.
    tovel_ID::resetIDs();
    create(Tablefields->members, "members");
  }
  void TearDown() override {
    tovel_ID::resetIDs();
    StorageTest::TearDown();
  }

  // Stores member rows with these numbers; the listed ones marked deleted.
  void store_members(const std::vector<std::string>& ids, const std::string& deleted = "") {
    tovel_CodeBase_Table table;
    table.setTableFilename(Tablefields->members, "members", path_of("members"));
    ASSERT_EQ(table.open(false), tovel_success);
    for (const std::string& id : ids) {
      ASSERT_EQ(table.createRow(Tablefields->members, {{"MemberID", id}, {"List", "l"}}, false),
                tovel_success);
      // deleteRow marks the current row, which after createRow is the new one. The default empty
      // string matches none of the numbers.
      if (id == deleted) {
        ASSERT_EQ(table.deleteRow(), tovel_success);
      }
    }
    table.close();
  }
};

}  // namespace

TEST_F(RecordNumbers, AnEmptyTableStartsAtOne) {
  EXPECT_EQ(tovel_ID::getNextID("members", 1), "1");
  EXPECT_EQ(tovel_ID::getNextID("members", 1), "2");
}

TEST_F(RecordNumbers, SeededAfterTheLargestKeyAndAdvancedByTheQuantity) {
  store_members({"7", "41", "12"});
  // Seeded from 41, the largest key and not the last one stored. The block of 10 is 43 to 52 and
  // its first number is returned, so the next request gets 53.
  EXPECT_EQ(tovel_ID::getNextID("members", 1), "42");
  EXPECT_EQ(tovel_ID::getNextID("members", 10), "43");
  EXPECT_EQ(tovel_ID::getNextID("members", 1), "53");
}

TEST_F(RecordNumbers, AFirstRequestForABlockReservesItWhole) {
  store_members({"9"});
  EXPECT_EQ(tovel_ID::getNextID("members", 5), "10");
  EXPECT_EQ(tovel_ID::getNextID("members", 1), "15");
}

TEST_F(RecordNumbers, MarkedRowsAreNotCountedWhenSeeding) {
  store_members({"3", "8"}, "8");
  EXPECT_EQ(tovel_ID::getNextID("members", 1), "4");
}

TEST_F(RecordNumbers, AfterAResetTheTableIsReadAgain) {
  EXPECT_EQ(tovel_ID::getNextID("members", 1), "1");
  store_members({"1", "2", "30"});
  // Still 2, although the table now holds 30: once seeded, the counter does not look at the table
  // until a reset.
  EXPECT_EQ(tovel_ID::getNextID("members", 1), "2");
  tovel_ID::resetIDs();
  EXPECT_EQ(tovel_ID::getNextID("members", 1), "31");
}

TEST_F(RecordNumbers, AnUnknownTableCountsFromOneWithANotice) {
  std::string first;
  std::string err = captured_stderr([&] { first = tovel_ID::getNextID("nosuch", 1); });
  EXPECT_EQ(first, "1");
  EXPECT_EQ(err, "\nNotice: id.cpp N\n");
  EXPECT_EQ(tovel_ID::getNextID("nosuch", 1), "2");
}

TEST_F(RecordNumbers, AQuantityOfZeroIsReportedAndHandsOutTheSameNumberAgain) {
  std::string err = captured_stderr([&] { EXPECT_EQ(tovel_ID::getNextID("members", 0), "1"); });
  EXPECT_EQ(err, "\nAssertion: \"Quantity > 0\" id.cpp N\n");
  // A quantity of 0 moves the counter by nothing, so 1 is still the next number.
  EXPECT_EQ(tovel_ID::getNextID("members", 1), "1");
}

TEST_F(RecordNumbers, ConcurrentRequestsGetDistinctIncreasingNumbers) {
  store_members({"100"});
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  // One list per thread, made before the threads start, so each can push without a lock.
  std::vector<std::vector<uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Kept as numbers, since as text "1000" would sort before "999".
      for (int i = 0; i < kEach; ++i) got[t].push_back(String2ULong(tovel_ID::getNextID("members", 1)));
    });
  for (std::thread& thread : threads) thread.join();
  std::set<uint32_t> all;
  for (const auto& numbers : got) {
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    all.insert(numbers.begin(), numbers.end());
  }
  ASSERT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(*all.begin(), 101u);
  // 8 threads of 200 requests take 1600 numbers; 1600 distinct ones from 101 to 1700 leave no gap.
  EXPECT_EQ(*all.rbegin(), 100u + kThreads * kEach);
}

TEST_F(RecordNumbers, SeedingWhileOtherThreadsUseTheDatabaseKeepsTheLockOrder) {
  store_members({"5"});
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      tovel_Table table(DatabaseTypeXBase);
      table.setTableFilename(Tablefields->members, "members", path_of("members"));
      if (table.open(false) == tovel_success) table.close();
    }
  });
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    ids.push_back(tovel_ID::getNextID("members", 1));
    // The reset makes each round read the table again while the worker opens and closes it. Locks
    // taken in opposite orders would show as a hang here, not as a failed check.
    tovel_ID::resetIDs();
  }
  worker.join();
  EXPECT_EQ(ids.front(), "6");
  EXPECT_EQ(ids.back(), "6");
}
