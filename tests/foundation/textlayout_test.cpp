/*
 * Fixes the exact output of helpers that convert line ends, quote and wrap text, split URLs,
 * repair control characters and dump bytes. Expected texts are compared byte for byte, including
 * trailing spaces and final line feeds, which are easy to lose in a change. The wrap's pass limit
 * reports on stderr and the repair's trace goes to stdout, so those tests capture the streams.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/debug.h"
#include "foundation/textlayout.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// CR LF is one line end, but "\n\r" is two. Text that is already normal comes back unchanged, so
// the conversion can be repeated.
TEST(NormalizeCRLF, EveryLineEndBecomesCrLf) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\rtest\r", "a\r\ntest\r\n"},   {"a\ntest\n", "a\r\ntest\r\n"},
      {"a\r\ntest\n", "a\r\ntest\r\n"}, {"a\r\ntest\r\n", "a\r\ntest\r\n"},
      {"\ntest\r\n", "\r\ntest\r\n"},   {"\rtest\r\n", "\r\ntest\r\n"},
      {"\r\r", "\r\n\r\n"},             {"", ""},
      {"\n\n", "\r\n\r\n"},             {"\n\r", "\r\n\r\n"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(NormalizeCRLF(text), tovel_success);
    EXPECT_EQ(text, c.out) << testing::PrintToString(std::string(c.in));
  }
}

TEST(QuoteMessage, EachLineGetsThePrefixAndALineFeed) {
  std::string out = "old";
  QuoteMessage("a\r\n\r\nb", out);
  // Any line end is written as a plain LF, and the last line gets one even if it had none. A break
  // at the very end adds no further quoted line.
  EXPECT_EQ(out, "> a\n> \n> b\n");
  QuoteMessage("", out);
  EXPECT_EQ(out, "");
  QuoteMessage("x\r", out);
  EXPECT_EQ(out, "> x\n");
}

// A line holds at most width - 1 characters. The break comes after the last space that fits, and
// that space stays on the line. A longer word is cut, so 20 letters at width 10 give 9, 9 and 2.
// Text shorter than the width comes back without an added line feed.
TEST(SimpleWordWrap, WorkedExamples) {
  struct Case {
    const char* text;
    unsigned width;
    const char* out;
  } cases[] = {
      {"aaaa bbbb cccc dddd", 10, "aaaa \nbbbb \ncccc \ndddd\n"},
      {"123456789", 10, "123456789"},
      {"abcdefghijklmnopqrst", 10, "abcdefghi\njklmnopqr\nst\n"},
      {"1234567890", 10, "123456789\n0\n"},
      {"", 10, ""},
      // A line feed inside the window ends a line where it stands.
      {"ab\ncd efgh ijkl", 6, "ab\ncd \nefgh \nijkl\n"},
      // A text ending in a line feed gains an empty last line.
      {"aaaa\n", 4, "aaa\na\n\n"},
      {"aaaa bbbb\n", 6, "aaaa \nbbbb\n\n\n"},
      // Too narrow a window: the text comes back as it is.
      {"aaaa bbbb", 2, "aaaa bbbb"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SimpleWordWrap(c.text, c.width), c.out)
        << testing::PrintToString(std::string(c.text)) << " at " << c.width;
}

TEST(SimpleWordWrap, LinesStayShorterThanTheWidth) {
  std::string text;
  // Words run from 1 to 13 letters, far below the width, so a break at a space is possible on each
  // full line.
  for (int i = 0; i < 200; ++i) text += std::string(static_cast<size_t>(i % 13 + 1), 'w') + " ";
  std::string wrapped = SimpleWordWrap(text, 80);
  ASSERT_EQ(wrapped.back(), '\n');
  size_t start = 0;
  for (size_t nl = wrapped.find('\n'); nl != std::string::npos; nl = wrapped.find('\n', start)) {
    EXPECT_LT(nl - start, 80u);
    start = nl + 1;
  }
  std::string joined;
  for (char c : wrapped)
    if (c != '\n') joined += c;
  // The wrap only inserts line feeds, so taking them out must give the text back with its spaces.
  EXPECT_EQ(joined, text);
}

TEST(SimpleWordWrap, GivesUpAfter10001Passes) {
  // At width 3 each pass takes two bytes, and the pass that reaches the end
  // takes the rest as well.
  CaptureStderr();
  // 10001 passes take 20002 bytes and the last also takes the one left over. That makes 10001 line
  // feeds plus one after the rest.
  std::string fits = SimpleWordWrap(std::string(20003, 'a'), 3);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(fits.size(), 20003u + 10002u);

  CaptureStderr();
  // One byte more leaves two after the last allowed pass. They are missing from the result, which
  // holds only the 10001 full lines.
  std::string cut = SimpleWordWrap(std::string(20004, 'a'), 3);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("loop break encountered in SimpleWordWrap(), too many iterations"),
            std::string::npos)
      << err;
  std::string expected;
  for (int i = 0; i < 10001; ++i) expected += "aa\n";
  EXPECT_EQ(cut, expected);
}

// Without a colon, http gives port 80, but the comparison is case-sensitive, so HTTP gives 0. A
// colon with no digits also gives 0, and digits are read up to the first other character, so
// "8080x" is 8080. A colon after the host's slash belongs to the path.
TEST(ParseURLIntoComponents, Cases) {
  struct Case {
    const char* url;
    tovel_result result;
    const char* scheme;
    const char* host;
    uint32_t port;
    const char* path;
  } cases[] = {
      {"http://host/x", tovel_success, "http", "host", 80, "/x"},
      {"HTTP://host/x", tovel_success, "HTTP", "host", 0, "/x"},
      {"ftp://host:21/a/b", tovel_success, "ftp", "host", 21, "/a/b"},
      {"http://host:/a", tovel_success, "http", "host", 0, "/a"},
      {"http://host:8080x/", tovel_success, "http", "host", 8080, "/"},
      {"http://host/a:b", tovel_success, "http", "host", 80, "/a:b"},
      {"http://host", tovel_failure, "http", "-", 0, "-"},
      {"host/x", tovel_failure, "-", "-", 0, "-"},
  };
  for (const Case& c : cases) {
    // The dashes reveal which outputs a failing call leaves alone: with no slash after the host,
    // only the scheme has been stored. The port is set to 0 even on failure.
    std::string scheme = "-", host = "-", path = "-";
    uint32_t port = 99;
    EXPECT_EQ(ParseURLIntoComponents(c.url, scheme, host, port, path), c.result) << c.url;
    EXPECT_EQ(scheme, c.scheme) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_EQ(path, c.path) << c.url;
  }
}

TEST(FoxProRepair, DetectsControlCharactersOtherThanEscape) {
  EXPECT_FALSE(DoesStringContainBadFoxProChars("a\x1b" "b"));
  // The explicit length keeps the NUL byte in the string. NUL, \x7f and \xff do not count as bad.
  EXPECT_FALSE(DoesStringContainBadFoxProChars(std::string("a\0b\x7f\xff", 5)));
  for (char c : {'\x01', '\t', '\n', '\r', '\x1a', '\x1c', '\x1f'})
    EXPECT_TRUE(DoesStringContainBadFoxProChars(std::string("a") + c)) << int(c);
}

// Each bad character becomes a dash, then the dashes at both ends go, including those that were
// there before. Without a bad character nothing is trimmed, so "-a-" stays.
TEST(FoxProRepair, FixReplacesAndTrimsDashes) {
  struct Case {
    const char* in;
    bool fixed;
    const char* out;
  } cases[] = {
      {"\tab\x01", true, "ab"},
      {"-a-", false, "-a-"},
      {"--a\nb--", true, "a-b"},
      {"\x01\x02", true, ""},
      {"a\x1b", false, "a\x1b"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(FixStringFromContainingBadFoxProChars(text), c.fixed) << c.in;
    EXPECT_EQ(text, c.out);
  }
}

TEST(FoxProRepair, TraceLineWhenTracing) {
  SetShouldDisplayDebugMessages(true);
  CaptureStdout();
  std::string text = "x\ty";
  FixStringFromContainingBadFoxProChars(text);
  std::string out = GetCapturedStdout();
  SetShouldDisplayDebugMessages(false);
  // The trace shows the text after the repair, with the tab already turned into a dash.
  EXPECT_NE(out.find(":: Note: fixed bad characters in string to make good string: 'x-y'"),
            std::string::npos)
      << out;
}

TEST(ByteDumps, ReadableAndDecimal) {
  EXPECT_EQ(String2HexReadable("AB"), "AB");
  EXPECT_EQ(String2HexReadable("a\nb"), "a[10]b");
  EXPECT_EQ(String2HexReadable("\x7f"), "[127]");
  // The byte is widened with its sign and printed as unsigned 32 bits: \xe9 is -23, and 4294967296
  // - 23 = 4294967273.
  EXPECT_EQ(String2HexReadable("\xe9"), "[4294967273]");
  // \x13 is bracketed but \x14 is not, so characters pass as they are from 20 on and not only from
  // the space.
  EXPECT_EQ(String2HexReadable("\x13\x14~"), "[19]\x14~");
  EXPECT_EQ(String2HexReadable(std::string(1, '\0')), "[0]");
  // The numbers are decimal, each followed by a space, including the last.
  EXPECT_EQ(String2Hex("AB"), "65 66 ");
  EXPECT_EQ(String2Hex("\xe9"), "4294967273 ");
  EXPECT_EQ(String2Hex(""), "");
}
