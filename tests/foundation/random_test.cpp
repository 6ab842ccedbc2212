/*
 * Checks random draws, and the string helpers built on them, through properties that hold for
 * whatever seed is in use: ranges, exact sizes, kept order, and the set of results that turns up
 * over many rounds. For zero bounds and empty lists the tests capture stderr and count the notices
 * written there. Loop lengths and thresholds belong together: shortening a loop without lowering
 * its threshold can make a test fail by chance.
 */
#include "foundation/random.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>
#include <vector>

namespace {

// The line feed is part of the pattern, so only a notice that starts a line counts.
size_t notice_lines(const std::string& err) {
  size_t count = 0;
  for (size_t p = err.find("\nNotice: "); p != std::string::npos; p = err.find("\nNotice: ", p + 1)) ++count;
  return count;
}

TEST(RandomNumber, BoundedDraws) {
  tovel_RandomNumber random;
  std::set<int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const int32_t n = random.get_number_max(7);
    ASSERT_GE(n, 0);
    ASSERT_LT(n, 7);
    seen.insert(n);
    ASSERT_EQ(random.get_number_max(1), 0);
    const int32_t nine = random.get_number_length(9);
    ASSERT_GE(nine, 0);
    ASSERT_LT(nine, 1000000000);
    ASSERT_LT(random.get_number_length(1), 10);
    ASSERT_GE(random.get_number(), 0);
    ASSERT_LT(random.thread_safe_get_number_max(3), 3);
    ASSERT_LT(random.thread_safe_get_number_length(2), 100);
  }
  // All seven values from 0 to 6 must turn up. The chance that one given value is missed in 2000
  // draws is (6/7)^2000, practically nil.
  EXPECT_EQ(seen.size(), 7u);
}

TEST(RandomNumber, ZeroBoundWritesANoticeAndGivesOne) {
  tovel_RandomNumber random;
  testing::internal::CaptureStderr();
  EXPECT_EQ(random.get_number_max(0), 1);
  EXPECT_EQ(random.get_number_length(0), 1);
  EXPECT_EQ(random.thread_safe_get_number_max(0), 1);
  EXPECT_EQ(notice_lines(testing::internal::GetCapturedStderr()), 3u);
}

TEST(RandomNumber, DrawsInTheSameSecondDiffer) {
  // Seeding from the clock and thread id made these all equal; the shared
  // generator seeded once must not.
  std::set<int32_t> values;
  for (int i = 0; i < 20; ++i) values.insert(tovel_RandomNumber().thread_safe_get_number_max(1000000000));
  // Twenty draws out of a billion values hardly ever collide, and the limit still allows four
  // repeats.
  EXPECT_GT(values.size(), 15u);
}

TEST(RandomNumber, ManyThreadsDrawAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::set<int32_t>> seen(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &seen] {
      tovel_RandomNumber random;
      // Each thread inserts only into its own set and the vector keeps its size while they run, so
      // the sets need no lock.
      for (int i = 0; i < 500; ++i) seen[t].insert(random.thread_safe_get_number_max(1000000000));
    });
  for (auto& thread : threads) thread.join();
  std::set<int32_t> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  // There are 8 * 500 = 4000 draws. Threads that all repeated one sequence would leave only about
  // 500 distinct values.
  EXPECT_GT(all.size(), 3900u);
}

TEST(RandomPassword, AdjectiveDashNoun) {
  tovel_RandomNumber random;
  EXPECT_EQ(random.RandomPassword("blue", "whale", "-", ' '), "blue-whale");
  std::set<std::string> seen;
  for (int i = 0; i < 400; ++i) {
    const std::string password = random.RandomPassword(" red  green blue ", "fox cat", "-", ' ');
    seen.insert(password);
  }
  // Doubled and outer spaces yield no empty word, so three adjectives and two nouns give six
  // passwords.
  EXPECT_EQ(seen, (std::set<std::string>{"red-fox", "red-cat", "green-fox", "green-cat", "blue-fox", "blue-cat"}));
  EXPECT_EQ(random.RandomPassword("", "cat", "-", ' '), "-cat");
}

TEST(PickRandomString, KeepsEmptyItems) {
  tovel_RandomNumber random;
  std::set<std::string> seen;
  for (int i = 0; i < 300; ++i) {
    std::string out = "unset";
    random.PickRandomString("a,,b", ',', out);
    seen.insert(out);
  }
  // Here the empty piece between the commas is a candidate too. The "unset" start value would show
  // up in the set if a call left its output alone.
  EXPECT_EQ(seen, (std::set<std::string>{"a", "", "b"}));
  std::string out = "unchanged";
  testing::internal::CaptureStderr();
  random.PickRandomString("", ',', out);
  EXPECT_EQ(notice_lines(testing::internal::GetCapturedStderr()), 1u);
  EXPECT_EQ(out, "unchanged");
}

TEST(CreateRandomSeparator, Cases) {
  tovel_RandomNumber random;
  const std::string ab = random.CreateRandomSeparator("AB", 5);
  EXPECT_EQ(ab.size(), 5u);
  EXPECT_EQ(ab.find_first_not_of("AB"), std::string::npos);
  EXPECT_EQ(random.CreateRandomSeparator("AB", 0), "");
  testing::internal::CaptureStderr();
  // With no characters to choose from, the result is a fixed text and the requested length is
  // ignored.
  EXPECT_EQ(random.CreateRandomSeparator("", 5), "XXX");
  EXPECT_EQ(notice_lines(testing::internal::GetCapturedStderr()), 1u);
  size_t plus = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string line = random.CreateRandomSeparator("-+---", 70);
    ASSERT_EQ(line.size(), 70u);
    ASSERT_EQ(line.find_first_not_of("-+"), std::string::npos);
    for (char c : line) plus += c == '+';
  }
  // The standard deviation is about 33, so both limits lie some 12 deviations from the expected
  // 1400.
  EXPECT_GT(plus, 1000u);  // about one in five of 7000
  EXPECT_LT(plus, 1800u);
}

TEST(DeqStringTrimRandomToGivenSize, ExactSizeRandomSelectionInOrder) {
  tovel_RandomNumber random;
  deqString base;
  for (int i = 0; i < 10; ++i) base.push_back(std::to_string(i));
  std::map<std::string, int> taken;
  std::set<deqString> selections;
  for (int round = 0; round < 500; ++round) {
    deqString list = base;
    random.DeqStringTrimRandomToGivenSize(3, list);
    ASSERT_EQ(list.size(), 3u);
    // The base list ascends, so rising neighbours show that the strings kept their order.
    ASSERT_LT(std::stoi(list[0]), std::stoi(list[1]));
    ASSERT_LT(std::stoi(list[1]), std::stoi(list[2]));
    for (const auto& s : list) ++taken[s];
    selections.insert(list);
  }
  // The size has to be read before the lookups below, because operator[] inserts a missing key.
  EXPECT_EQ(taken.size(), 10u);        // every string can be chosen
  EXPECT_GT(taken["9"], 75);           // the last as often as the first (about 150)
  EXPECT_GT(taken["0"], 75);
  // Three out of ten gives 120 selections, of which about two are expected to stay unseen in 500
  // rounds.
  EXPECT_GT(selections.size(), 80u);   // of 120 possible
}

TEST(DeqStringTrimRandomToGivenSize, LeavesTheListWhenNothingToCut) {
  tovel_RandomNumber random;
  const deqString base{"a", "b", "c"};
  deqString list = base;
  random.DeqStringTrimRandomToGivenSize(3, list);
  EXPECT_EQ(list, base);
  random.DeqStringTrimRandomToGivenSize(4, list);
  EXPECT_EQ(list, base);
  testing::internal::CaptureStderr();
  // A size of zero is refused with a notice and does not empty the list.
  random.DeqStringTrimRandomToGivenSize(0, list);
  EXPECT_EQ(notice_lines(testing::internal::GetCapturedStderr()), 1u);
  EXPECT_EQ(list, base);
}

}  // namespace
