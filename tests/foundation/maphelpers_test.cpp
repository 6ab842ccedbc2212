/*
 * Checks helpers that parse text into maps, count and collect values under keys, list or print
 * maps, and estimate their size. Output containers often start with "old" or "junk" in them, which
 * shows whether a helper replaces the contents or adds to them. Tests of trace output switch debug
 * messages on before capturing and off again afterwards, because later tests share that switch.
 */
#include <gtest/gtest.h>

#include "foundation/debug.h"
#include "foundation/maphelpers.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(GetBracketedText, AddressAndParameters) {
  // On success out holds the address, and on failure the full 553 reply text. Parameter names
  // become upper case, and a repeated name keeps its last value. A pair is dropped when its value
  // is empty or contains another =, yet " =v" is stored under an empty name.
  struct Case {
    const char* text;
    tovel_result result;
    std::string out;
    mapStringString params;
  } cases[] = {
      {"<x> SIZE=100 BODY=8BITMIME", tovel_success, "x", {{"SIZE", "100"}, {"BODY", "8BITMIME"}}},
      {"<x> size=5", tovel_success, "x", {{"SIZE", "5"}}},
      {"<x>a=1", tovel_success, "x", {{"A", "1"}}},
      {"<x>=1", tovel_success, "x", {}},
      {"<x> A=", tovel_success, "x", {}},
      {"<x> =v", tovel_success, "x", {{"", "v"}}},
      {"<x> A=B=C", tovel_success, "x", {}},
      {"<x> A=1 A=2 junk", tovel_success, "x", {{"A", "2"}}},
      {"<> SIZE=1", tovel_success, "", {}},
      {"joe@example.com", tovel_success, "joe@example.com", {}},
      {" <a@b> ", tovel_success, "a@b", {}},
      {"x>", tovel_failure, "553 x>... Unbalanced '>'", {}},
      {">x<", tovel_failure, "553 >x<... Unbalanced '>'", {}},
      {"<x", tovel_failure, "553 <x... Unbalanced '<'", {}},
  };
  for (const Case& c : cases) {
    std::string out = "old";
    mapStringString params;
    EXPECT_EQ(GetBracketedText(c.text, out, params), c.result) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
    EXPECT_EQ(params, c.params) << c.text;
  }
}

TEST(GetBracketedText, TheParameterMapIsNotEmptiedFirst) {
  mapStringString params = {{"KEEP", "1"}};
  std::string out;
  GetBracketedText("<x> SIZE=2", out, params);
  EXPECT_EQ(params, (mapStringString{{"KEEP", "1"}, {"SIZE", "2"}}));
}

TEST(MergeComment, Settings) {
  // Names become lower case. A value runs to the second quote after its = and loses its quotes, so
  // a=1 b="2" gives a the value "1 b=2". The space before the = in url = "x" leaves the name
  // empty. Without a closing quote nothing is stored. A line break vanishes inside a value but
  // separates words before a name.
  struct Case {
    const char* text;
    mapStringString settings;
  } cases[] = {
      {"httpget url=\"a b\"", {{"url", "a b"}}},
      {"URL=\"x\"", {{"url", "x"}}},
      {"url = \"x\"", {{"", " x"}}},
      {"a=1 b=\"2\"", {{"a", "1 b=2"}}},
      {"url=\"x", {}},
      {"a=3D\"x\"", {{"a", "x"}}},
      {"a=\"l1\r\nl2\" B=\"y\"", {{"a", "l1l2"}, {"b", "y"}}},
      {"a=\"1\" a=\"2\"", {{"a", "2"}}},
      {"kind\nx=\"v\"", {{"x", "v"}}},
  };
  for (const Case& c : cases) {
    mapStringString settings;
    ParseHTMLCommentIntoMapString(c.text, settings);
    EXPECT_EQ(settings, c.settings) << testing::PrintToString(std::string(c.text));
  }
}

TEST(Counting, UpAndDown) {
  mapStringULong counts;
  AddOneToMapULong("a", counts);
  AddOneToMapULong("a", counts);
  EXPECT_EQ(counts["a"], 2u);
  SubstractOneToMapULong("a", counts);
  EXPECT_EQ(counts["a"], 1u);
  SubstractOneToMapULong("a", counts);
  // Reaching zero removes the entry. count() is used here because reading through operator[] would
  // insert the key again.
  EXPECT_EQ(counts.count("a"), 0u);

  CaptureStderr();
  SubstractOneToMapULong("missing", counts);
  std::string err = GetCapturedStderr();
  EXPECT_TRUE(counts.empty());
  EXPECT_NE(err.find("\nNotice: maphelpers.cpp "), std::string::npos) << err;
  AddOneToMapULong("missing", counts);
  EXPECT_EQ(counts["missing"], 1u);

  // An entry already at zero is removed with a notice, instead of wrapping round to the largest
  // unsigned value.
  counts["zero"] = 0;
  CaptureStderr();
  SubstractOneToMapULong("zero", counts);
  err = GetCapturedStderr();
  EXPECT_EQ(counts.count("zero"), 0u);
  EXPECT_NE(err.find("Notice: "), std::string::npos);
}

TEST(Counting, MissingKeyTraceLine) {
  mapStringULong counts;
  SetShouldDisplayDebugMessages(true);
  CaptureStdout();
  CaptureStderr();
  SubstractOneToMapULong("dom", counts);
  // The missing key also causes a notice on standard error; it is captured and dropped, as only
  // the trace line on standard output matters here.
  GetCapturedStderr();
  std::string out = GetCapturedStdout();
  SetShouldDisplayDebugMessages(false);
  EXPECT_NE(out.find(":: Warning, could not find key dom to decrement"), std::string::npos) << out;
}

TEST(Collecting, PushBackValueToMapKey) {
  mapStringDeqString lists;
  PushBackValueToMapKey("k", "1", lists);
  PushBackValueToMapKey("k", "2", lists);
  EXPECT_EQ(lists["k"], (deqString{"1", "2"}));

  mapStringDequeULong domains;
  PushBackValueToMapKey("d", "m1", domains);
  PushBackValueToMapKey("d", "m2", domains);
  const string_deque_ulong& record = domains.at("d");
  EXPECT_EQ(record.items, (deqString{"m1", "m2"}));
  EXPECT_EQ(record.number, 0u);
  EXPECT_TRUE(record.numbers.empty());
}

TEST(Listing, KeysValuesAndConversions) {
  mapStringString map = {{"b", "2"}, {"a", "1"}};
  deqString out = {"old"};
  MapStringKeys(map, out);
  EXPECT_EQ(out, (deqString{"a", "b"}));
  MapStringValues(map, out);
  EXPECT_EQ(out, (deqString{"1", "2"}));
  MapULongValues(mapULongString{{5, "five"}, {1, "one"}}, out);
  EXPECT_EQ(out, (deqString{"one", "five"}));

  mapStringString converted = {{"junk", "x"}};
  // 4294967295 is the largest 32-bit unsigned value; treating it as signed would print -1.
  Convert(mapStringULong{{"a", 4294967295u}, {"b", 0}}, converted);
  EXPECT_EQ(converted, (mapStringString{{"a", "4294967295"}, {"b", "0"}}));

  uint32_t keys = 0, values = 0;
  DetermineCombinedStringLengthOfMap({{"ab", "123"}, {"c", ""}}, keys, values);
  EXPECT_EQ(keys, 3u);
  EXPECT_EQ(values, 3u);
}

TEST(Listing, SearchResultsEndWithTheLowestScore) {
  mmapSearchResults results = {{9, "t"}, {3, "t"}, {5, "u"}};
  mapStringString out = {{"junk", "x"}};
  ConvertSearchResultsToMapString(results, out);
  EXPECT_EQ(out, (mapStringString{{"t", "3"}, {"u", "5"}}));
}

TEST(Listing, SwapKeyValueLowersAndTheLastKeyWins) {
  // "X" and "x" become the same key once lowered. b follows a in key order, so its entry
  // overwrites the first.
  mapStringString map = {{"a", "X"}, {"b", "x"}, {"c", "Y"}};
  MapStringSwapKeyValueAndLcValue(map);
  EXPECT_EQ(map, (mapStringString{{"x", "b"}, {"y", "c"}}));
}

TEST(Rendering, ToStringAppends) {
  std::string out = "head\n";
  ToString(" = ", "\n", mapStringULong{{"b", 2}, {"a", 1}}, out);
  EXPECT_EQ(out, "head\na = 1\nb = 2\n");
  out.clear();
  ToString(":", ";", mapStringString{{"k", "v"}, {"j", ""}}, out);
  EXPECT_EQ(out, "j:;k:v;");
}

TEST(Rendering, SortedByValueDescendingTakesLimitPlusOneInKeyOrder) {
  mapStringULong counts = {{"a", 1}, {"b", 5}, {"c", 5}, {"d", 9}, {"e", 2}};
  // The first limit + 1 entries are taken in key order and only then sorted. A limit of 2 takes a,
  // b and c, so d is absent although its 9 is the largest value. Equal values come out in reverse
  // key order, c before b.
  struct Case {
    uint32_t limit;
    const char* out;
  } cases[] = {
      {0, "a:1\n"},
      {1, "b:5\na:1\n"},
      {2, "c:5\nb:5\na:1\n"},
      {500, "d:9\nc:5\nb:5\ne:2\na:1\n"},
  };
  for (const Case& c : cases) {
    std::string out = ">";
    ToStringSortedByValueDescending(":", "\n", counts, out, c.limit);
    EXPECT_EQ(out, std::string(">") + c.out) << c.limit;
  }
}

TEST(Sizes, MapEstimates) {
  mapStringULong counts = {{"a", 1}};
  // An entry counts as 112 plus 4 for each integer and the capacity of each string, so two integer
  // pairs give 2 * (112 + 8) = 240. The factors 2 and 3 below rely on one-letter strings having
  // equal capacity.
  EXPECT_EQ(RealSize(counts), counts.begin()->first.capacity() + 116);
  mapULongString by_number = {{1, "abc"}};
  EXPECT_EQ(RealSize(by_number), by_number.begin()->second.capacity() + 116);
  mapStringString texts = {{"k", "v"}};
  EXPECT_EQ(RealSize(texts), texts.begin()->first.capacity() * 2 + 112);
  mapStringPairString pairs = {{"k", {"a", "b"}}};
  EXPECT_EQ(RealSize(pairs), pairs.begin()->first.capacity() * 3 + 112);
  EXPECT_EQ(RealSize(mapULongULong{{1, 2}, {3, 4}}), 240u);
  EXPECT_EQ(RealSize(std::vector<uint32_t>{1, 2, 3}), 12u);
  EXPECT_EQ(RealSize(mapStringString{}), 0u);
}

TEST(Tracing, MapListings) {
  SetShouldDisplayDebugMessages(true);
  CaptureStdout();
  DebugDisplay(mapStringString{{"k", std::string(100, 'v')}});
  DebugDisplay(mapStringULong{{"n", 7}});
  DebugDisplay(mapStringDeqString{{"l", {"x", "y"}}, {"empty", {}}});
  std::string out = GetCapturedStdout();
  SetShouldDisplayDebugMessages(false);
  // The closing quote right after 80 characters shows that the value of 100 was cut. Lists print
  // one line per item, so an empty list leaves no trace of its key.
  EXPECT_NE(out.find(":: \"k\"=\"" + std::string(80, 'v') + "\" ("), std::string::npos) << out;
  EXPECT_NE(out.find(":: \"n\"=7 ("), std::string::npos) << out;
  EXPECT_NE(out.find(":: l: \"x\" ("), std::string::npos) << out;
  EXPECT_NE(out.find(":: l: \"y\" ("), std::string::npos) << out;
  EXPECT_EQ(out.find("empty"), std::string::npos) << out;
}

TEST(Vectors, SortVecInt) {
  std::vector<int32_t> v = {3, -1, 2};
  SortVecInt(v);
  EXPECT_EQ(v, (std::vector<int32_t>{-1, 2, 3}));
  std::vector<int32_t> empty;
  SortVecInt(empty);
  EXPECT_TRUE(empty.empty());
}
