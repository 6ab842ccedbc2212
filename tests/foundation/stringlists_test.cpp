/*
 * Runs the list functions and the tokenizer over tables of inputs and compares whole result lists,
 * so that a missing, extra or reordered piece fails. Many output lists start with a stale entry,
 * which shows whether a function replaces or extends what it was given. Notices are read from
 * captured stderr and trace lines from captured stdout.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/tokenizer.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// A separator ends a piece and does not open another, so "a,,b," has three pieces when empty ones
// are kept: a, an empty one and b. Empty text has no pieces in either mode.
TEST(Split, EmptyPiecesAndTheTrailingSeparator) {
  struct Case {
    const char* text;
    bool keep_empty;
    deqString pieces;
  } cases[] = {
      {"a,,b,", false, {"a", "b"}},
      {"a,,b,", true, {"a", "", "b"}},
      {",", true, {""}},
      {",", false, {}},
      {",a", true, {"", "a"}},
      {",a", false, {"a"}},
      {"", true, {}},
      {"", false, {}},
      {"a", true, {"a"}},
      {"a,,", true, {"a", ""}},
      {",,", true, {"", ""}},
  };
  for (const Case& c : cases) {
    deqString out = {"old"};
    // Split replaces the list, so the stale entry must go even when the text is empty.
    Split(',', c.keep_empty, c.text, out);
    EXPECT_EQ(out, c.pieces) << '"' << c.text << "\" keep " << c.keep_empty;
  }
}

TEST(Split, SplitAppendKeepsWhatTheListHeld) {
  deqString out = {"x"};
  SplitAppend(' ', false, "a  b", out);
  EXPECT_EQ(out, (deqString{"x", "a", "b"}));
}

// CR LF is one break but LF CR is two, so "a\n\rb" has an empty line in the middle. In
// "again\n\n\r\r" the first LF ends the word and each of the other three bytes ends an empty line.
TEST(SplitCRLF, BreaksAtLfCrLfAndALoneCr) {
  struct Case {
    const char* text;
    bool keep_empty;
    deqString lines;
  } cases[] = {
      {"a\ntest", true, {"a", "test"}},
      {"a\r\ntest", true, {"a", "test"}},
      {"a\ntest\n", true, {"a", "test"}},
      {"a\ntest\r\n", true, {"a", "test"}},
      {"a\rtest\r", true, {"a", "test"}},
      {"\na\ntest", true, {"", "a", "test"}},
      {"\r\na\ntest", true, {"", "a", "test"}},
      {"a\rtest\ragain", true, {"a", "test", "again"}},
      {"a\r\rtest\nagain\n\n\r\r", false, {"a", "test", "again"}},
      {"a\r\rtest\nagain\n\n\r\r", true, {"a", "", "test", "again", "", "", ""}},
      {"a\n\r\nb", true, {"a", "", "b"}},
      {"a\n\rb", true, {"a", "", "b"}},
      {"x", true, {"x"}},
      {"x\ry", true, {"x", "y"}},
      {"", true, {}},
      {"\r", true, {""}},
      {"\r\n", false, {}},
  };
  for (const Case& c : cases) {
    deqString out = {"old"};
    // The last argument chooses between replacing the list, as here, and appending to it.
    SplitCRLF(c.keep_empty, c.text, out, false);
    EXPECT_EQ(out, c.lines) << testing::PrintToString(std::string(c.text)) << " keep "
                            << c.keep_empty;
  }
}

TEST(SplitCRLF, AppendKeepsTheListAndAddsAfterIt) {
  deqString out = {"first"};
  SplitCRLF(true, "a\r\nb", out, true);
  EXPECT_EQ(out, (deqString{"first", "a", "b"}));
}

TEST(Collapse2String, ListsDropTheLastSeparator) {
  std::string out = "old";
  Collapse2String(deqString{}, ", ", out);
  EXPECT_EQ(out, "");
  Collapse2String(deqString{"a", "b"}, ", ", out);
  EXPECT_EQ(out, "a, b");
  // With one text before and another after each item, only the text after the last item is
  // dropped, so "[a][b]" loses its final bracket.
  Collapse2String(deqString{"a", "b"}, "[", "]", out);
  EXPECT_EQ(out, "[a][b");
  Collapse2String(deqString{"a"}, "", out);
  EXPECT_EQ(out, "a");
  // Two empty items still have a separator between them, which tells them apart from an empty
  // list.
  Collapse2String(deqString{"", ""}, ",", out);
  EXPECT_EQ(out, ",");
}

TEST(ListOps, SizesAppendLowerSortUniqueErase) {
  EXPECT_EQ(DeqStringSize({"ab", "", "cde"}), 5u);

  deqString target = {"x"};
  Append({"a", "b"}, target);
  EXPECT_EQ(target, (deqString{"x", "a", "b"}));
  // Appending a list to itself must copy just the three elements it held at the start. A loop that
  // ran to the growing end would not finish.
  Append(target, target);
  EXPECT_EQ(target, (deqString{"x", "a", "b", "x", "a", "b"}));

  deqString mixed = {"AbC", "\xc9Z"};
  deqString lowered = {"junk"};
  ToLowerCase(mixed, lowered);
  // Only ASCII letters change: Z is lowered while the byte \xc9 stays.
  EXPECT_EQ(lowered, (deqString{"abc", "\xc9z"}));
  // Input and output may be the same list.
  ToLowerCase(mixed, mixed);
  EXPECT_EQ(mixed, lowered);

  deqString sorted = {"b", "\xe9", "a", "ab", "B", ""};
  SortDeqString(sorted);
  // The order is by unsigned byte value: B (66) comes before a (97), and \xe9 (233) comes last,
  // where a signed comparison would put it before the letters.
  EXPECT_EQ(sorted, (deqString{"", "B", "a", "ab", "b", "\xe9"}));

  deqString runs = {"a", "a", "b", "a", "a"};
  UniqueDeqString(runs);
  // Only equal neighbours merge, so the later a survives. Removing every repeat needs a sorted
  // list.
  EXPECT_EQ(runs, (deqString{"a", "b", "a"}));
  deqString empty;
  UniqueDeqString(empty);
  SortDeqString(empty);
  EXPECT_TRUE(empty.empty());

  deqString list = {"a", "b", "c"};
  // An index equal to the size is past the end and leaves the list alone.
  DeqStringItemErase(3, list);
  EXPECT_EQ(list, (deqString{"a", "b", "c"}));
  DeqStringItemErase(1, list);
  EXPECT_EQ(list, (deqString{"a", "c"}));
}

// Repeats stay in the result: hello comes out twice. Digits vanish without ending a word, so
// "abc123def" gives abcdef and "4567" gives nothing. Underscore, signs, tab and \x07 separate
// words, while \x01 and \xc9 remain part of them.
TEST(WordExtraction, ExtractUniqueWordsFromString) {
  struct Case {
    const char* text;
    deqString words;
  } cases[] = {
      {"Hello, World! Hello x2y", {"hello", "world", "hello", "xy"}},
      {"abc123def 4567 x", {"abcdef", "x"}},
      {"a_b-c+d\te\x07" "f", {"a", "b", "c", "d", "e", "f"}},
      {"caf\xc9 \x01z", {"caf\xc9", "\x01z"}},
      {"", {}},
      {"  ...  ", {}},
  };
  for (const Case& c : cases) {
    deqString out = {"old"};
    ExtractUniqueWordsFromString(c.text, out);
    EXPECT_EQ(out, c.words) << c.text;
  }
}

TEST(HeaderAndBody, SplitsAtTheFirstShortLine) {
  std::string header, body;
  // Both start at 9 so that the 0 and 3 below prove the call wrote them.
  uint32_t first = 9, count = 9;
  ExtractMessageHeaderAndBody({"A: 1", "B: 2", "", "body"}, header, body, first, count, false);
  EXPECT_EQ(header, "A: 1\nB: 2");
  EXPECT_EQ(body, "body\n");
  EXPECT_EQ(first, 0u);
  // The count includes the line that ends the header: two header lines and the empty one make 3.
  // That line goes into neither text.
  EXPECT_EQ(count, 3u);

  // A line of a single character ends the header just as an empty one does, and later empty lines
  // belong to the body.
  ExtractMessageHeaderAndBody({"A: 1", "x", "b1", "", "b2"}, header, body, first, count, false);
  EXPECT_EQ(header, "A: 1");
  EXPECT_EQ(body, "b1\n\nb2\n");
  EXPECT_EQ(count, 2u);

  ExtractMessageHeaderAndBody({"A: 1", "B: 2"}, header, body, first, count, false);
  // When no short line turns up, the header keeps its final line feed, unlike in the cases above.
  EXPECT_EQ(header, "A: 1\nB: 2\n");
  EXPECT_EQ(body, "");
  EXPECT_EQ(count, 2u);

  // With the last argument true the header is still taken, but the body stays empty although a
  // line follows.
  ExtractMessageHeaderAndBody({"A: 1", "", "body"}, header, body, first, count, true);
  EXPECT_EQ(header, "A: 1");
  EXPECT_EQ(body, "");
}

TEST(HeaderAndBody, ABlankFirstLineWritesANoticeAndLeavesTheHeaderEmpty) {
  std::string header, body;
  uint32_t first = 0, count = 0;
  CaptureStderr();
  ExtractMessageHeaderAndBody({"", "body"}, header, body, first, count, false);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("\nNotice: stringlists.cpp "), std::string::npos) << err;
  EXPECT_EQ(header, "");
  EXPECT_EQ(body, "body\n");
  // The blank line is still counted, and the body after it is still collected.
  EXPECT_EQ(count, 1u);
}

TEST(RoundRobin, StepsCyclically) {
  deqULong list = {10, 20, 30};
  // Starting on the last element makes the first step wrap to the front.
  auto cursor = list.begin() + 2;
  RoundRobin(list, cursor);
  EXPECT_EQ(*cursor, 10u);
  RoundRobin(list, cursor);
  EXPECT_EQ(*cursor, 20u);

  cursor = list.end();
  CaptureStderr();
  RoundRobin(list, cursor);
  std::string err = GetCapturedStderr();
  // A cursor at the end is reported and comes out on the second element, as if it had stood on the
  // first. In the list of one below, the same step wraps back to the start.
  EXPECT_EQ(*cursor, 20u);
  EXPECT_NE(err.find("Container iterator at end passed to RoundRobin deqULong"), std::string::npos);

  deqULong one = {7};
  auto only = one.end();
  CaptureStderr();
  RoundRobin(one, only);
  GetCapturedStderr();
  EXPECT_EQ(only, one.begin());

  deqULong empty;
  auto none = empty.end();
  CaptureStderr();
  RoundRobin(empty, none);
  err = GetCapturedStderr();
  // With no element to point at, the cursor stays at the end.
  EXPECT_EQ(none, empty.end());
  EXPECT_NE(err.find("Empty container passed to RoundRobin deqULong"), std::string::npos);
}

TEST(DebugDisplay, OneQuotedTraceLinePerElementOnlyWhileTracing) {
  CaptureStdout();
  DebugDisplay(deqString{"a"});
  EXPECT_EQ(GetCapturedStdout(), "");

  SetShouldDisplayDebugMessages(true);
  CaptureStdout();
  DebugDisplay(deqString{"a", "b c"});
  std::string out = GetCapturedStdout();
  // The switch outlives this test, so it goes off again as soon as the output is captured.
  SetShouldDisplayDebugMessages(false);
  EXPECT_NE(out.find(":: 0: \"a\" (stringlists.cpp "), std::string::npos) << out;
  EXPECT_NE(out.find(":: 1: \"b c\" (stringlists.cpp "), std::string::npos) << out;
}

TEST(Tokenizer, CommandLineSettingsKeepQuotesInTheToken) {
  // The last argument turns on quote handling: separators between quotes do not split, the marks
  // stay in the token, and an unclosed quote runs to the end of the text.
  deq_tokenizer commands(" ,", false, "", "", "", false, true);
  struct Case {
    const char* text;
    deqString tokens;
  } cases[] = {
      {"set \"my list\",digest", {"set", "\"my list\"", "digest"}},
      {"a \"b c", {"a", "\"b c"}},
      {"  a,, b  ", {"a", "b"}},
      {"x\"y z\"w v", {"x\"y z\"w", "v"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    deqString out = {"old"};
    commands.tokenize(c.text, out);
    EXPECT_EQ(out, c.tokens) << c.text;
  }
}

TEST(Tokenizer, SettingsTable) {
  struct Case {
    const char* name;
    // The settings are, in order: separators, keep empty tokens, characters to skip, terminators,
    // standalone characters, keep separators, honour quotes.
    deq_tokenizer tokenizer;
    std::string text;
    deqString tokens;
  } cases[] = {
      {"keep empty", {",", true, "", "", "", false, false}, ",a,,b,", {"", "a", "", "b"}},
      {"keep separators", {",", false, "", "", "", true, false}, "a,b,,c", {"a,", "b,", ",", "c"}},
      {"skip", {" ", false, "0123456789", "", "", false, false}, "a1b 22 c3", {"ab", "c"}},
      {"terminator", {" ", false, "", ";#", "", false, false}, "a b;c d", {"a", "b"}},
      {"nul ends", {" ", false, "", "", "", false, false}, std::string("a b\0c", 5), {"a", "b"}},
      {"standalone", {" ", false, "", "", "()", false, false}, "f(a b)", {"f", "(", "a", "b", ")"}},
      {"standalone keep empty", {" ", true, "", "", "=", false, false}, "=a =", {"", "=", "a", "", "="}},
      {"standalone in quotes", {" ", false, "", "", "=", false, true}, "\"a=b\"", {"\"a", "=", "b\""}},
      {"quotes off", {" ", false, "", "", "", false, false}, "\"a b\"", {"\"a", "b\""}},
  };
  // A kept separator stays on the token it closes, so the empty piece in "a,b,,c" comes out as a
  // lone comma. A standalone character forms its own token even between quotes. A NUL byte ends
  // the text, which is why that row gives the string's length explicitly.
  for (const Case& c : cases) {
    deqString out = {"old"};
    c.tokenizer.tokenize(c.text, out);
    EXPECT_EQ(out, c.tokens) << c.name;
  }
}

TEST(Tokenizer, TokenizeAddAppendsAndAddTokenHonoursKeepEmpty) {
  deq_tokenizer t(" ", false, "", "", "", false, false);
  deqString out = {"x"};
  t.tokenize_add("a b", out);
  t.tokenize_add("", out);
  EXPECT_EQ(out, (deqString{"x", "a", "b"}));
  std::string buffer;
  t.add_token(out, buffer);
  // An empty buffer adds no token while empty tokens are not kept.
  EXPECT_EQ(out.size(), 3u);
  deq_tokenizer keep(" ", true, "", "", "", true, false);
  EXPECT_TRUE(keep.include_separators());
  keep.add_token(out, buffer);
  EXPECT_EQ(out.back(), "");
  buffer = "z";
  keep.add_token(out, buffer);
  EXPECT_EQ(out.back(), "z");
  // add_token clears the buffer, leaving it ready for the next token.
  EXPECT_TRUE(buffer.empty());
}
