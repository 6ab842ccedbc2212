/*
 * Pins down the conversions between text, numbers, booleans and network byte order, mostly with
 * tables of input and expected result. The rows sit on the edges: the 32-bit limits, signs without
 * digits, characters next to the letter ranges, and zero or high bytes. Parsing takes no error
 * path: text without a leading number gives 0, and out-of-range values give a defined result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/conversions.h"
#include "foundation/fieldvalues.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(Conversions, ULong2StringIsPlainDecimal) {
  EXPECT_EQ(ULong2String(0), "0");
  EXPECT_EQ(ULong2String(4294967295u), "4294967295");
  EXPECT_EQ(Long2String(-17), "-17");
  EXPECT_EQ(Long2String(INT32_MIN), "-2147483648");
}

// Leading whitespace and one sign are accepted, and reading stops at the first other character.
// The digits are clamped to 4294967295 before the sign is applied modulo 2^32: "-5" gives
// 4294967296 - 5 = 4294967291, and "-4294967295" gives 1.
TEST(Conversions, String2ULongSaturatesAndWrapsAt32Bits) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"+", 0},
      {" 12abc", 12},
      {"\t\n 7", 7},
      {"+42", 42},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"99999999999", 4294967295u},
      {"-1", 4294967295u},
      {"-5", 4294967291u},
      {"-0", 0},
      {"-4294967295", 1},
      {"0012", 12},
      {"1 2", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(String2ULong(c.text), c.value) << '"' << c.text << '"';
}

TEST(Conversions, String2LongClampsToTheSignedRange) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"-17", -17}, {"", 0}, {"x", 0}, {" +5z", 5}, {"2147483647", 2147483647},
      {"999999999", 999999999}, {"-2147483648", INT32_MIN}, {"9999999999", INT32_MAX},
      {"-9999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    // Several rows are longer than nine characters and write an assertion, which is captured here
    // to keep it out of the test output.
    CaptureStderr();
    EXPECT_EQ(String2Long(c.text), c.value) << '"' << c.text << '"';
    GetCapturedStderr();
  }
}

TEST(Conversions, String2LongOfALongTextWritesTheAssertionAndStillConverts) {
  CaptureStderr();
  EXPECT_EQ(String2Long("1234567890"), 1234567890);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("\nAssertion: \"InString.size() <= 9\" conversions.cpp "), std::string::npos)
      << err;

  CaptureStderr();
  EXPECT_EQ(String2Long("123456789"), 123456789);
  EXPECT_EQ(GetCapturedStderr(), "");
}

// The value is cut, not rounded: 2047 / 1024 gives "1k". Megabytes begin at 10 * 1024 * 1024 =
// 10485760, so one byte less still reads "10239k".
TEST(Conversions, FriendlyKDisplayBoundaries) {
  struct Case {
    uint32_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},         {1023, "1023 bytes"},       {1024, "1k"},
      {2047, "1k"},           {10485759, "10239k"},       {10485760, "10 megs"},
      {4294967295u, "4095 megs"},
  };
  for (const Case& c : cases) EXPECT_EQ(FriendlyKDisplay(c.bytes), c.text) << c.bytes;
}

TEST(Conversions, String2BoolIsTrueOnlyForCapitalT) {
  EXPECT_TRUE(String2Bool("T"));
  EXPECT_TRUE(String2Bool(Db_Boolean_True));
  for (const char* text : {"F", "", "t", "T ", " T", "TRUE", "yes", "1"})
    EXPECT_FALSE(String2Bool(text)) << '"' << text << '"';
  EXPECT_EQ(Bool2String(true), "yes");
  EXPECT_EQ(Bool2String(false), "no");
}

TEST(Conversions, Char2StringKeepsAZeroByte) {
  EXPECT_EQ(Char2String('X'), "X");
  // The expected value is built with a length, as a literal "\0" would be taken as an empty
  // string.
  EXPECT_EQ(Char2String('\0'), std::string(1, '\0'));
}

TEST(Conversions, CaseChangesAreAsciiOnly) {
  std::string high = "\xc9\xe9\xff\x80";
  // "@", "[", "`" and "{" are the direct neighbours of A-Z and a-z, so a range check off by one
  // would change them. The bytes above 127 must pass through whatever the locale says.
  EXPECT_EQ(ToLowerCase("AbC-Z@[`z{" + high), "abc-z@[`z{" + high);
  EXPECT_EQ(ToUpperCase("aBc-z@[`Z{" + high), "ABC-Z@[`Z{" + high);
  EXPECT_EQ(ToLowerCase(""), "");
  EXPECT_EQ(ToUpperCase(""), "");
  EXPECT_TRUE(StringContainsUpperCaseChars("abcZ"));
  EXPECT_FALSE(StringContainsUpperCaseChars("abc\xc9"));
}

TEST(Conversions, StringIsEmptyExceptForWhitespace) {
  EXPECT_TRUE(StringIsEmptyExceptForWhitespace(""));
  EXPECT_TRUE(StringIsEmptyExceptForWhitespace(" \r\n\t"));
  // A vertical tab is not in the accepted set of blank, tab, CR and LF, although isspace would
  // take it.
  EXPECT_FALSE(StringIsEmptyExceptForWhitespace(" \v "));
  EXPECT_FALSE(StringIsEmptyExceptForWhitespace(" x "));
}

TEST(Conversions, NetworkValues) {
  // The highest byte comes first: 167772161 is 10 * 16777216 + 1.
  EXPECT_EQ(IPLong2String(167772161u), "10.0.0.1");
  EXPECT_EQ(IPLong2String(0), "0.0.0.0");
  EXPECT_EQ(IPLong2String(4294967295u), "255.255.255.255");

  struct Pair {
    unsigned char high, low;
    uint16_t value;
  } pairs[] = {{1, 2, 258}, {11, 12, 2828}, {111, 112, 28528}, {222, 1, 56833}, {1, 222, 478}};
  // The high byte counts 256 times: 222 * 256 + 1 = 56833. Splitting must give back the same two
  // bytes.
  for (const Pair& p : pairs) {
    EXPECT_EQ(BuildUShortFrom2Char(p.high, p.low), p.value);
    unsigned char high = 0, low = 0;
    SplitUShort2Char(p.value, high, low);
    EXPECT_EQ(high, p.high);
    EXPECT_EQ(low, p.low);
  }
  // Bytes taken straight from a received message are plain chars.
  std::string wire = "\xde\x01";
  // Where char is signed, 0xde arrives as -34; it has to count as 222, or the sign would spill
  // into the high bits.
  EXPECT_EQ(BuildUShortFrom2Char(wire[0], wire[1]), 56833);

  EXPECT_EQ(BuildULongFrom4Char(1, 2, 3, 4), 16909060u);
  EXPECT_EQ(BuildULongFrom4Char(1, 2, 3, 200), 16909256u);
  EXPECT_EQ(BuildULongFrom4Char(255, 255, 255, 255), 4294967295u);

  std::string out = "x";
  AppendUShort2String(258, out);
  EXPECT_EQ(out, std::string("x\x01\x02"));
  AppendUShort2String(0, out);
  // The length 5 is given because the literal holds zero bytes, at which the plain constructor
  // would stop.
  EXPECT_EQ(out, std::string("x\x01\x02\0\0", 5));
}
