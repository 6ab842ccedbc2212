/*
 * Pins the exact results of the string helpers with tables of inputs and expected outputs. Helpers
 * that edit in place get a fresh copy for each row, and where they also return a count or a flag,
 * it is checked together with the edited text. Many rows fix edge behaviour that callers can
 * observe, such as a matching character that survives a trim, a separator left at the end, or the
 * sign of bytes above 127.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/stringmanip.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using EditFn = void (*)(std::string&);
using CharEditFn = void (*)(char, std::string&);

struct TrimCase {
  CharEditFn fn;
  // Printed on failure, because the function pointer alone would not tell which helper the row
  // ran.
  const char* name;
  char c;
  const char* in;
  const char* out;
};

}  // namespace

// White space here means space, tab, CR and LF. A vertical tab is kept.
TEST(Trimming, WhiteSpace) {
  struct Case {
    EditFn fn;
    const char* in;
    const char* out;
  } cases[] = {
      {Trim, "\t a b \r\n", "a b"},   {Trim, " \r\n\t", ""},         {Trim, "", ""},
      {RightTrim, " a \n", " a"},     {LeftTrim, " a \n", "a \n"},   {Trim, "\va\v", "\va\v"},
      {LeftTrim, "\t\t", ""},         {RightTrim, "x", "x"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    c.fn(s);
    EXPECT_EQ(s, c.out) << '"' << c.in << '"';
  }
}

// LeftTrimChar and LeftTrimOneChar spare a match that is the only character left, so "---" becomes
// "-", whereas RightTrimChar can empty the string. The TrimOneChar rows agree with trimming the
// right side first: "//" loses its right slash and the remaining one is spared.
TEST(Trimming, SingleCharacters) {
  TrimCase cases[] = {
      {LeftTrimChar, "LeftTrimChar", '-', "---", "-"},
      {LeftTrimChar, "LeftTrimChar", '<', "<<<", "<"},
      {LeftTrimChar, "LeftTrimChar", '<', "<<a", "a"},
      {LeftTrimChar, "LeftTrimChar", '<', "", ""},
      {LeftTrimChar, "LeftTrimChar", '<', "a<", "a<"},
      {RightTrimChar, "RightTrimChar", '-', "---", ""},
      {RightTrimChar, "RightTrimChar", '-', "a--", "a"},
      {RightTrimChar, "RightTrimChar", '-', "-a", "-a"},
      {TrimOneChar, "TrimOneChar", '/', "/a/", "a"},
      {TrimOneChar, "TrimOneChar", '/', "//", "/"},
      {TrimOneChar, "TrimOneChar", '/', "/", ""},
      {TrimOneChar, "TrimOneChar", '/', "//a//", "/a/"},
      {RightTrimOneChar, "RightTrimOneChar", '/', "a//", "a/"},
      {LeftTrimOneChar, "LeftTrimOneChar", '/', "/", "/"},
      {LeftTrimOneChar, "LeftTrimOneChar", '/', "/a", "a"},
      {LeftTrimOneChar, "LeftTrimOneChar", '/', "", ""},
  };
  for (const TrimCase& c : cases) {
    std::string s = c.in;
    c.fn(c.c, s);
    EXPECT_EQ(s, c.out) << c.name << " '" << c.c << "' on \"" << c.in << '"';
  }
}

TEST(Characters, QuotingAndSingleCharacterEdits) {
  EXPECT_EQ(InQuotes("", true), "\"\"");
  EXPECT_EQ(InQuotes("", false), "\"\"");
  EXPECT_EQ(InQuotes("a b", true), "\"a b\"");

  std::string s = "ab";
  RemoveFirstLetter(s);
  EXPECT_EQ(s, "b");
  s.clear();
  // An empty string has no letter to remove and must pass through unchanged.
  RemoveFirstLetter(s);
  EXPECT_EQ(s, "");

  s = "a.b.c";
  EXPECT_EQ(ReplaceChar('.', '_', s), 2u);
  EXPECT_EQ(s, "a_b_c");
  s = "x-y--z-";
  EXPECT_EQ(StripChar('-', s), 4u);
  EXPECT_EQ(s, "xyz");
  EXPECT_EQ(CountChar(',', "a,,b,"), 3u);
  EXPECT_EQ(CountChar(',', ""), 0u);

  std::string out = "old";
  // The old content is replaced, and a count of zero empties the string.
  RepeatChar('*', 55, out);
  EXPECT_EQ(out, std::string(55, '*'));
  RepeatChar('*', 0, out);
  EXPECT_EQ(out, "");
}

// The search moves on by one character after a match, so "aa" is found in "aaaa" at 0, 1 and 2.
// ReplaceString below counts without overlap.
TEST(Search, CountStringCountsOverlaps) {
  EXPECT_EQ(CountString("aa", "aaaa"), 3u);
  EXPECT_EQ(CountString("ab", "abcab"), 2u);
  EXPECT_EQ(CountString("x", ""), 0u);
  EXPECT_EQ(CountString("abc", "ab"), 0u);
}

// Only ASCII letters fold. The bytes \xc9 and \xe9 stay different, and so do [ and {, although
// their codes differ by 32 just as upper and lower case do.
TEST(Search, CaseInsensitiveFind) {
  struct Case {
    const char* text;
    const char* needle;
    // A start at or past the end, such as 3 or 99 for "abc", finds nothing.
    size_t start;
    // Counted from the beginning of the text and not from start: looking for o from 5 skips the
    // one at 4 and gives 7.
    size_t pos;
  } cases[] = {
      {"Hello World", "WORLD", 0, 6},
      {"Hello World", "o", 5, 7},
      {"Hello World", "hello", 1, std::string::npos},
      {"abc", "abcd", 0, std::string::npos},
      {"abc", "c", 3, std::string::npos},
      {"abc", "c", 99, std::string::npos},
      {"a\xc9", "\xe9", 0, std::string::npos},
      {"[x]", "{X}", 0, std::string::npos},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CaseInsensitiveFind(c.text, c.needle, c.start), c.pos) << c.text << " / " << c.needle;
}

// The search resumes behind the inserted text, so turning a into aa in "aaa" ends after 3
// replacements with six letters. Rescanning would find a new match each time and not finish.
TEST(Search, ReplaceStringNeverRescansInsertedText) {
  struct Case {
    bool case_sensitive;
    // An empty search text replaces nothing and gives 0, although std::string::find would match it
    // at once.
    const char* search;
    const char* replacement;
    const char* target;
    bool all;
    const char* result;
    uint32_t count;
  } cases[] = {
      {true, "a", "aa", "aaa", true, "aaaaaa", 3},
      {false, "ab", "X", "aBcAB", true, "XcX", 2},
      {true, "ab", "X", "aBcAB", true, "aBcAB", 0},
      {true, "a", "b", "aaa", false, "baa", 1},
      {true, "", "b", "aaa", true, "aaa", 0},
      {true, "a", "b", "", true, "", 0},
      {true, "aa", "", "aaaaa", true, "a", 2},
      {true, "\\/", "/", "a\\/b\\/", true, "a/b/", 2},
  };
  for (const Case& c : cases) {
    std::string target = c.target;
    EXPECT_EQ(ReplaceString(c.case_sensitive, c.search, c.replacement, target, c.all), c.count)
        << c.search << " in " << c.target;
    EXPECT_EQ(target, c.result) << c.search << " in " << c.target;
  }
}

TEST(Search, DoSubstringsExistInString) {
  EXPECT_TRUE(DoSubstringsExistInString("a spam b", {"ham", "spam"}));
  EXPECT_FALSE(DoSubstringsExistInString("a SPAM b", {"ham", "spam"}));
  // With no candidates the answer is false.
  EXPECT_FALSE(DoSubstringsExistInString("a spam b", {}));
}

// The result reads as the remaining pieces with a separator after each, so "a,b,c" without b is
// "a,c,". Empty pieces are lost even when nothing matches: "a,,b" becomes "a,b,".
TEST(Search, StringTokenRemoveLeavesATrailingSeparator) {
  struct Case {
    const char* item;
    const char* list;
    const char* result;
  } cases[] = {
      {"b", "a,b,c", "a,c,"}, {"x", "a,,b", "a,b,"}, {"a", "a", ""},
      {"a", "a,a,", ""},      {"", "", ""},          {"B", "a,b", "a,b,"},
      // Only whole pieces: one that begins or ends with the item stays.
      {"a", "ab,a,ba", "ab,ba,"}, {"ab", ",a,ab,abc", "a,abc,"},
  };
  for (const Case& c : cases) {
    std::string list = c.list;
    StringTokenRemove(',', c.item, list);
    EXPECT_EQ(list, c.result) << c.item << " from " << c.list;
  }
}

// The enclosing slashes go, and the escaped slash inside becomes a plain one.
TEST(Search, CleanUpRegexp) {
  std::string p = "/a\\/b/";
  CleanUpRegexp(p);
  EXPECT_EQ(p, "a/b");
}

// A pattern enclosed in slashes is a regular expression, and other patterns are literal text in
// which case matters. A match of no characters counts as not found, as with x* on "abc".
TEST(Search, FindPossibleRegexp) {
  struct Case {
    const char* text;
    const char* pattern;
    bool found;
    const char* match;
  } cases[] = {
      {"Joe at Example", "example", false, ""},
      {"Joe at Example", "/[Ee]xample/", true, "Example"},
      {"Joe at Example", "Example", true, "Example"},
      {"a/b", "/a\\/b/", true, "a/b"},
      {"abc", "", false, ""},
      {"abc", "/x*/", false, ""},
      {"abc", "/", false, ""},
  };
  for (const Case& c : cases) {
    std::string match = "old";
    EXPECT_EQ(doStringFindPossibleRegexp(c.text, c.pattern, match), c.found) << c.pattern;
    // The match text is emptied when nothing is found, so the stale "old" must be gone in each
    // row.
    EXPECT_EQ(match, c.match) << c.pattern;
  }
}

TEST(Search, ReplacePossibleRegexp) {
  struct Case {
    const char* pattern;
    const char* replacement;
    const char* text;
    bool found;
    const char* result;
  } cases[] = {
      {"/-old$/", "-new", "box-old", true, "box-new"},
      // Every occurrence of the matched text is replaced, not only the match.
      {"/o-o/", "X", "o-o and o-o", true, "X and X"},
      {"same", "same", "the same", true, "the same"},
      {"/zzz/", "y", "abc", false, "abc"},
      {"ABC", "y", "abc", false, "abc"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // The return value tells whether the pattern was found, not whether the text changed:
    // replacing same with same gives true.
    EXPECT_EQ(doStringReplacePossibleRegexp(c.pattern, c.replacement, text), c.found) << c.pattern;
    EXPECT_EQ(text, c.result) << c.pattern;
  }
}

// Leading spaces, then a plus, then a minus are accepted in that order, so "+-5" gives -5 but
// "-+5" gives 0. Leading zeros go, reading stops at the first character that is no digit, and a
// zero loses its minus. The work is done on text, so 4294967296 passes although it exceeds 32
// bits.
TEST(NumberTexts, UnpadNumberCanonicalForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  +007", "7"}, {"-0012x5", "-12"}, {"-0", "0"},      {"-", "0"},        {"abc", "0"},
      {"", "0"},       {"12 34", "12"},    {"   -000", "0"},  {"+-5", "-5"},     {"0012", "12"},
      {"0", "0"},      {"+", "0"},         {"-+5", "0"},      {" 4294967296", "4294967296"},
      {"0-5", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnpadNumber(c.in), c.out) << '"' << c.in << '"';
}

TEST(NumberTexts, UnpadNumberReadsNoFurtherThanTheLength) {
  // The array has no terminating NUL, so the length alone stops the reading. The nines after it
  // must not show up in the result.
  const char chars[] = {'0', '4', '2', '9', '9'};
  EXPECT_EQ(UnpadNumber(chars, 3), "42");
  EXPECT_EQ(UnpadNumber(chars, 0), "0");
}

TEST(NumberTexts, UnpadNumberReportsTextsOver100Characters) {
  std::string hundred(100, '1');
  CaptureStderr();
  EXPECT_EQ(UnpadNumber(hundred), hundred);
  EXPECT_EQ(GetCapturedStderr(), "");

  // Two zeros and 99 digits make 101 characters, one over the limit. The length is taken before
  // the zeros are stripped, and the number is still converted after the notice.
  std::string long_text = "00" + std::string(99, '2');
  CaptureStderr();
  EXPECT_EQ(UnpadNumber(long_text), std::string(99, '2'));
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("Notification: "), std::string::npos) << err;
  EXPECT_NE(err.find(") Attempt to unpad 101 character large number string: '" + long_text + "'"),
            std::string::npos)
      << err;
}

TEST(NumberTexts, DigitChecks) {
  // Empty text passes as a number, and below also as a range.
  EXPECT_TRUE(isULong(""));
  EXPECT_TRUE(isULong("0123"));
  EXPECT_FALSE(isULong("-1"));
  EXPECT_FALSE(isULong("1 "));
  struct Case {
    const char* text;
    bool ok;
  } ranges[] = {{"3-7", true}, {"1--2", true}, {"12", true}, {"", true},     {"-5", false},
                {"1-2-3", false}, {"5-", false}, {"a-b", false}, {"1-b", false}};
  // A dash at the start or end fails, as does a third number, while the doubled dash in "1--2"
  // passes.
  for (const Case& c : ranges) EXPECT_EQ(isIntOrIntRange(c.text), c.ok) << c.text;
}

// Each part must be in its shortest form without a sign, so "04" fails although its value fits. A
// first part of 0 is refused while later zeros pass, and one dot after the fourth part is
// tolerated.
TEST(NumberTexts, IsIpAddressWantsTheCanonicalDottedQuad) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"255.255.255.255", true}, {"1.2.3.4", true},  {"1.2.3.4.", true}, {"127.0.0.1", true},
      {"0.1.2.3", false},        {"1.2.3.04", false}, {"1.2.3.256", false}, {"1.2.3", false},
      {"1..3.4", false},         {"1.2.3.4.5", false}, {"+1.2.3.4", false}, {" 1.2.3.4", false},
      {"", false},               {"1.2.3.-1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsIpAddress(c.text), c.ok) << c.text;
}

// Each byte is multiplied by its position, counted from 1, and the remainder of the sum by 25 is
// added to 65. Since the remainder can be negative, results may lie below A: -3 + 65 = 62 is '>'.
// Reading bytes as unsigned would change results: \xff would give 255 mod 25 = 5, which is F and
// not @.
TEST(NumberTexts, GetCheckSumCharIsBitExact) {
  struct Case {
    std::string text;
    const char* check;
  } cases[] = {
      {"a", "W"},    // 97 mod 25 = 22; 22 + 65 = 87
      {"ab", "S"},   // 97 + 2 * 98 = 293; 293 mod 25 = 18; 18 + 65 = 83
      {"", "A"},
      {"y", "V"},    // 121 mod 25 = 21
      {"123", "C"},  // 49 + 2 * 50 + 3 * 51 = 302; 302 mod 25 = 2
      {"\xff", "@"}, // a signed byte: -1 keeps its sign through the remainder
      {"\x80", ">"}, // -128 mod 25 = -3
      {"a\xff", "U"}, // 97 - 2 = 95; 95 mod 25 = 20
  };
  for (const Case& c : cases) EXPECT_EQ(GetCheckSumChar(c.text), c.check) << c.text;
}

TEST(Sizes, RealSizeIsTheCapacity) {
  std::string s;
  s.reserve(1000);
  EXPECT_EQ(RealSize(s), s.capacity());
  // The string is empty, so only the reserved space can account for this size.
  EXPECT_GE(RealSize(s), 1000u);
}
