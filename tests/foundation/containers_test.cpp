/*
 * Checks the joined-text item list, the helpers over string and number sets, and the conversions
 * between deques, vectors and C arrays. Most output arguments start with old content, so a helper
 * that added to its result instead of replacing it would fail. The debug display is read by
 * capturing standard output, with the message switch turned on just around that check.
 */
#include <gtest/gtest.h>

#include "foundation/containers.h"
#include "foundation/debug.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(ItemContainer, PushJoinsWithTheSeparator) {
  ItemContainer items(',');
  EXPECT_EQ(items.count(), 0u);
  EXPECT_EQ(items.data(), "");
  for (const char* item : {"1", "2", "3"}) items.push_back(item);
  EXPECT_EQ(items.data(), "1,2,3");
  EXPECT_EQ(items.count(), 3u);
  deqString out = {"old"};
  items.ConvertToDeque(out);
  EXPECT_EQ(out, (deqString{"1", "2", "3"}));
}

TEST(ItemContainer, AnEmptyFirstItemCountsButLeavesNoTrace) {
  ItemContainer items(' ');
  items.push_back("");
  EXPECT_EQ(items.data(), "");
  EXPECT_EQ(items.count(), 1u);
  // The joined text is still empty here, so no separator goes in front of "x", and the count of 2
  // can't be worked out from the text afterwards.
  items.push_back("x");
  EXPECT_EQ(items.data(), "x");
  EXPECT_EQ(items.count(), 2u);
}

TEST(ItemContainer, SetCountsSeparators) {
  struct Case {
    const char* text;
    uint32_t count;
    deqString items;
  } cases[] = {
      {"a,,b", 3, {"a", "", "b"}},
      {"", 0, {}},
      {"a,", 2, {"a"}},
      {"a", 1, {"a"}},
  };
  // After set the count is the number of separators plus one, or 0 for empty text, while splitting
  // drops an empty last item: "a," counts 2 but yields just "a".
  for (const Case& c : cases) {
    ItemContainer items(',');
    items.push_back("junk");
    items.set(c.text);
    EXPECT_EQ(items.count(), c.count) << c.text;
    EXPECT_EQ(items.data(), c.text);
    deqString out;
    items.ConvertToDeque(out);
    EXPECT_EQ(out, c.items) << c.text;
  }
  ItemContainer reserved(',');
  reserved.reserve(500);
  EXPECT_GE(reserved.data().capacity(), 500u);
}

TEST(Sets, CollapseKeepsTheLastSeparator) {
  std::string out = "old";
  Collapse2String(setString{"b", "a"}, ", ", out);
  EXPECT_EQ(out, "a, b, ");
  Collapse2String(setString{}, ", ", out);
  EXPECT_EQ(out, "");
  Collapse2String(setString{"7"}, " ", out);
  EXPECT_EQ(out, "7 ");
}

TEST(Sets, ConvertCollapsesDuplicates) {
  setString set = {"old"};
  Convert(deqString{"x", "y", "x"}, set);
  EXPECT_EQ(set, (setString{"x", "y"}));
}

TEST(Sets, MemoryEstimates) {
  EXPECT_EQ(RealSize(setString{}), 0u);
  setString set = {"a", "bb"};
  uint32_t expected = 0;
  // A string costs its capacity plus 112 bytes. The capacity is asked of the stored elements
  // because it depends on the library; a number costs 112 + 4, so three of them give 348.
  for (const std::string& s : set) expected += static_cast<uint32_t>(s.capacity()) + 112;
  EXPECT_EQ(RealSize(set), expected);
  EXPECT_EQ(RealSize(setULong{1, 2, 3}), 348u);
  EXPECT_EQ(RealSize(setULong{}), 0u);
}

TEST(Sets, DebugDisplayListsElementsInOrder) {
  CaptureStdout();
  DebugDisplay(setString{"b", "a"});
  EXPECT_EQ(GetCapturedStdout(), "");
  SetShouldDisplayDebugMessages(true);
  CaptureStdout();
  DebugDisplay(setString{"b", "a"});
  std::string out = GetCapturedStdout();
  // Switched off before the assertions, since a failing ASSERT leaves the test and would keep the
  // messages on for the tests after it.
  SetShouldDisplayDebugMessages(false);
  size_t a = out.find("::   \"a\" (");
  size_t b = out.find("::   \"b\" (");
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos) << out;
  EXPECT_LT(a, b);
}

TEST(NumberLists, ConvertBothWays) {
  deqULong list = {9};
  Convert(std::vector<uint32_t>{3, 1, 2}, list);
  EXPECT_EQ(list, (deqULong{3, 1, 2}));
  std::vector<uint32_t> back = {7, 7};
  Convert(list, back);
  EXPECT_EQ(back, (std::vector<uint32_t>{3, 1, 2}));
}

TEST(Arguments, ProgramNameIncluded) {
  const char* argv[] = {"/opt/tovel", "start", "nomail"};
  deqString out = {"old"};
  ConvertCArray2deqString(3, argv, out);
  EXPECT_EQ(out, (deqString{"/opt/tovel", "start", "nomail"}));
}
