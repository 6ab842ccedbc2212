/*
 * Compares what the helpers really return with results written out as literals. test_regexp runs
 * the groups one after the other and lends one tovel_Regex to the two groups that need it; the
 * rest call free functions. A failed comparison goes to tovel_assertion_failed together with a
 * condition text. That text is passed separately from the comparison because many checks run from
 * tables and loops, where the source expression would read the same for each case.
 */
#include "app/selftest.h"

#include <string>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/encodings.h"
#include "foundation/mailfilters.h"
#include "foundation/stringlists.h"
#include "foundation/textlayout.h"

namespace {

// The assertion line of a failed case, with the case's own condition text.
#define SELFTEST_CHECK(ok, condition)                                   \
  do {                                                                  \
    if (!(ok)) tovel_assertion_failed((condition), __FILE__, __LINE__); \
  } while (0)

const std::string kAddress = "list-owner@example.com";
const std::string kBase64Plain = "If you can read this message, you have succeeded!";
// The plain text has 49 bytes, sixteen groups of three and one byte over, so the encoding has 17 *
// 4 = 68 characters and ends in two padding signs. The pair therefore covers padding as well as
// full groups.
const std::string kBase64Encoded = "SWYgeW91IGNhbiByZWFkIHRoaXMgbWVzc2FnZSwgeW91IGhhdmUgc3VjY2VlZGVkIQ==";

// The first argument is the most significant byte: 1 * 256 + 2 = 258, and 222 * 256 + 1 = 56833.
// The arguments above 127 catch sign extension: added as a signed byte, 222 would count as -34,
// and (1, 222) would give 222 instead of 478.
void test_byte_packing() {
  const struct {
    uint32_t value, expected;
    const char* condition;
  } cases[] = {
      {BuildUShortFrom2Char(1, 2), 258, "BuildUShortFrom2Char(1, 2) == 258"},
      {BuildUShortFrom2Char(11, 12), 2828, "BuildUShortFrom2Char(11, 12) == 2828"},
      {BuildUShortFrom2Char(111, 112), 28528, "BuildUShortFrom2Char(111, 112) == 28528"},
      {BuildUShortFrom2Char(222, 1), 56833, "BuildUShortFrom2Char(222, 1) == 56833"},
      {BuildUShortFrom2Char(1, 222), 478, "BuildUShortFrom2Char(1, 222) == 478"},
      {BuildULongFrom4Char(1, 2, 3, 4), 16909060,
       "BuildULongFrom4Char(1, 2, 3, 4) == (unsigned long) 16909060"},
      {BuildULongFrom4Char(1, 2, 3, 200), 16909256,
       "BuildULongFrom4Char(1, 2, 3, 200) == (unsigned long) 16909256"},
  };
  for (const auto& c : cases) SELFTEST_CHECK(c.value == c.expected, c.condition);
  SELFTEST_CHECK(Char2String('X') == "X", "Char2String(X) == \"X\"");
}

void test_regex_operations(tovel_Regex& regex) {
  deqString ReturnValues;
  // A match is a run of non-blanks plus the blank behind it, so the words are expected with their
  // trailing space. The final "string" has no blank after it and cannot match, which leaves six
  // words to compare.
  regex.SearchAndReturnArray("this is a test string test string", "\\([^ ]*\\) ", ReturnValues);
  const char* const words[] = {"this ", "is ", "a ", "test ", "string ", "test "};
  for (size_t i = 0; i < 6; ++i) {
    const std::string condition = "ReturnValues[" + std::to_string(i) + "] == \"" + words[i] + "\"";
    // The size is tested first, so a result that is too short is reported as a failed case and not
    // indexed past its end.
    SELFTEST_CHECK(i < ReturnValues.size() && ReturnValues[i] == words[i], condition.c_str());
  }

  const std::string srs = regex.SearchAndReturnString("this is a test string", "test");
  SELFTEST_CHECK(srs == "test", "srs == \"test\"");

  std::string Body = "this is a [" + kAddress + "] test";
  // The id is expected with its brackets still on. This call must precede StripPurgeIdBrackets,
  // which edits Body in place and leaves no brackets to find.
  const std::string ps = regex.ReturnPurgeIdString(Body);
  const std::string bracketed = "[" + kAddress + "]";
  SELFTEST_CHECK(ps == bracketed, ("ps == \"" + bracketed + "\"").c_str());
  const int32_t replaced = regex.StripPurgeIdBrackets(Body);
  const std::string stripped = "this is a " + kAddress + " test";
  SELFTEST_CHECK(replaced == 1, "replaced == 1");
  SELFTEST_CHECK(Body == stripped, ("Body == \"" + stripped + "\"").c_str());

  std::string body1 = "this is a test test string";
  // With false as the last argument only the first "test" is replaced and the count is 1; with
  // true, further down, both are replaced and the count is 2. The text is edited in place, so each
  // call gets a fresh string.
  const int32_t rwr = regex.ReplaceWithRegex("test", "another", body1, false);
  SELFTEST_CHECK(rwr == 1, "rwr == 1");
  SELFTEST_CHECK(body1 == "this is a another test string", "body1 == \"this is a another test string\"");
  std::string body2 = "this is a test test string";
  const int32_t rwr2 = regex.ReplaceWithRegex("test", "another", body2, true);
  SELFTEST_CHECK(rwr2 == 2, "rwr2 == 2");
  SELFTEST_CHECK(body2 == "this is a another another string",
                 "body2 == \"this is a another another string\"");
}

// Cases 15 to 17: the anchored match gives the matched length and the search
// the matched text in upper case; a switched-off filter is not tested.
void test_mail_filters(tovel_Regex& regex) {
  // Each row pairs a filter's switch with its two member functions, so one loop serves all three.
  // The length is that of the matched part, not of the input: "unsubscribe me" has 14 characters
  // but gives 11, and the majordomo address gives 9. Only "delivery error" matches as a whole, 14
  // with its blank.
  const struct {
    bool (*switched_off)();
    int32_t (tovel_Regex::*match)(const std::string&) const;
    std::string (tovel_Regex::*search)(const std::string&) const;
    const char* input;
    int32_t length;
    const char* found;
    const char* match_condition;
    const char* search_condition;
  } filters[] = {
      {tovel_Regex::GetDisableRegexBadFirstLines, &tovel_Regex::BadFirstLinesMatch,
       &tovel_Regex::BadFirstLinesSearch, "unsubscribe me", 11, "UNSUBSCRIBE",
       "(bfl == 11) || (tovel_Regex::GetDisableRegexBadFirstLines() == true)",
       "(sbfl == \"UNSUBSCRIBE\") || (tovel_Regex::GetDisableRegexBadFirstLines() == true)"},
      {tovel_Regex::GetDisableRegexBadFrom, &tovel_Regex::BadFromMatch, &tovel_Regex::BadFromSearch,
       "majordomo@example.com", 9, "MAJORDOMO",
       "(bfm == 9) || (tovel_Regex::GetDisableRegexBadFrom() == true)",
       "(sbfs == \"MAJORDOMO\") || (tovel_Regex::GetDisableRegexBadFrom() == true)"},
      {tovel_Regex::GetDisableRegexBadSubject, &tovel_Regex::BadSubjectMatch,
       &tovel_Regex::BadSubjectSearch, "delivery error", 14, "DELIVERY ERROR",
       "(bsm == 14) || (tovel_Regex::GetDisableRegexBadSubject() == true)",
       "(sbss == \"DELIVERY ERROR\") || (tovel_Regex::GetDisableRegexBadSubject() == true)"},
  };
  for (const auto& f : filters) {
    if (f.switched_off()) continue;
    const int32_t length = (regex.*f.match)(f.input);
    const std::string found = (regex.*f.search)(f.input);
    // The switch is read again here, so a filter switched off after the test at the top of the
    // loop is not reported as failing.
    SELFTEST_CHECK(length == f.length || f.switched_off(), f.match_condition);
    SELFTEST_CHECK(found == f.found || f.switched_off(), f.search_condition);
  }
}

// A lone CR, a lone LF and a CRLF pair must each become one CRLF, also when mixed in one text. A
// pair that is already correct must not be doubled, and a line end at the very start must be kept.
void test_line_ends() {
  for (const char* input : {"a\rtest\r", "a\ntest\n", "a\r\ntest\n", "a\r\ntest\r\n"}) {
    std::string t = input;
    NormalizeCRLF(t);
    SELFTEST_CHECK(t == "a\r\ntest\r\n", "t == \"a\\r\\ntest\\r\\n\"");
  }
  for (const char* input : {"\ntest\r\n", "\rtest\r\n"}) {
    std::string t = input;
    NormalizeCRLF(t);
    SELFTEST_CHECK(t == "\r\ntest\r\n", "t == \"\\r\\ntest\\r\\n\"");
  }
}

// The split of the text, and of the text after NormalizeCRLF, must both give
// the expected lines; each condition is checked on its own.
void check_split(const std::string& text, bool keep_empty, const deqString& expected) {
  // Indexed by the number of expected lines. Only 2 and 3 have a text, so a case with another
  // number of lines needs its entry added here first; four lines would already read past the
  // array.
  static const char* const size_conditions[] = {"", "", "deqsplit.size() == 2", "deqsplit.size() == 3"};
  std::string normalized = text;
  NormalizeCRLF(normalized);
  for (const std::string& input : {text, normalized}) {
    // The list starts with an element in it to show that SplitCRLF, called with false as its last
    // argument, replaces the contents. If it appended, the size would be one too high.
    deqString deqsplit{"left over"};
    SplitCRLF(keep_empty, input, deqsplit, false);
    SELFTEST_CHECK(deqsplit.size() == expected.size(), size_conditions[expected.size()]);
    for (size_t i = 0; i < expected.size(); ++i) {
      const std::string condition = "deqsplit[" + std::to_string(i) + "] == \"" + expected[i] + "\"";
      SELFTEST_CHECK(i < deqsplit.size() && deqsplit[i] == expected[i], condition.c_str());
    }
  }
}

void test_line_splitting() {
  // A line end at the end of the text closes the last line and does not open an empty one:
  // "a\ntest\n" gives two lines, not three, even though empty lines are kept.
  for (const char* text : {"a\ntest", "a\r\ntest", "a\ntest\n", "a\ntest\r\n", "a\rtest\r"})
    check_split(text, true, {"a", "test"});
  // An empty line at the start does count when empty lines are kept, so the first element is an
  // empty string.
  for (const char* text : {"\na\ntest", "\r\na\ntest"}) check_split(text, true, {"", "a", "test"});
  check_split("a\rtest\ragain", true, {"a", "test", "again"});
  // With keep_empty false, the blank line between "a" and "test" and those at the end all drop
  // out, leaving three lines.
  check_split("a\r\rtest\nagain\n\n\r\r", false, {"a", "test", "again"});
}

void test_encodings() {
  std::string temp_result;
  tovel_result retval = EncodeBase64(kBase64Plain, temp_result);
  const std::string& test_result = kBase64Encoded;
  SELFTEST_CHECK(retval == tovel_success, "retval == tovel_success");
  SELFTEST_CHECK(temp_result == test_result, "temp_result == test_result");

  // temp_result still holds the encoded text at this point, so the check passes only if
  // DecodeBase64 replaces its output and does not append to it.
  retval = DecodeBase64(kBase64Encoded, temp_result);
  const std::string& test_encode = kBase64Plain;
  SELFTEST_CHECK(retval == tovel_success, "retval == tovel_success");
  SELFTEST_CHECK(temp_result == test_encode, "temp_result == test_encode");

  std::string check_qp_string;
  // Each equals sign with two hex digits stands for one byte, 41 being "A" in ASCII; the blanks
  // and letters around it pass through unchanged.
  DecodeQ("ABC is =41=42=43", check_qp_string);
  const std::string decoded_qp_string = "ABC is ABC";
  SELFTEST_CHECK(check_qp_string == decoded_qp_string, "check_qp_string == decoded_qp_string");

  // In this form of encoded word an underscore stands for a blank, and =E9 for the single byte E9.
  // The expected text keeps that byte as it is, so no conversion to another character set takes
  // place.
  const std::string word = "=?ISO-8859-1?Q?un_clich=E9_est_trich=E9,_en_fran=E7ais?=";
  // The literal is split after \xE7 because a hex escape takes in as many hex digits as follow,
  // and the "a" of "ais" would be read as one of them.
  const std::string plain = "un clich\xE9 est trich\xE9, en fran\xE7" "ais";
  // The first case has ordinary text around two encoded words. The second has "message" directly
  // between two words with no blank, and a line break inside the second word's base64 text, which
  // must leave no trace in the result.
  const struct {
    std::string encoded, decoded;
  } words[] = {
      {"a test: '" + word + "' and '" + word + "' of rfc 2047 encoding",
       "a test: '" + plain + "' and '" + plain + "' of rfc 2047 encoding"},
      {"=?ISO-2022-JP?B?SWYgeW91IGNhbiByZWFkIHRoaXMg?=message=?ISO-2022-JP?B?LCB5b3UgaGF\n"
       "2ZSBzdWNjZWVkZWQh?=",
       kBase64Plain},
  };
  for (const auto& w : words) {
    std::string rfc2047_test;
    DecodeRFC2047EncodedString(w.encoded, rfc2047_test);
    const std::string& rfc2047_decoded = w.decoded;
    SELFTEST_CHECK(rfc2047_test == rfc2047_decoded, "rfc2047_test == rfc2047_decoded");
  }
}

}  // namespace

// The result says nothing about the cases: tovel_Start gets tovel_success even if some failed, and
// only the assertion lines tell.
tovel_result test_regexp() {
  tovel_Regex regex;
  test_byte_packing();
  test_regex_operations(regex);
  test_mail_filters(regex);
  test_line_ends();
  test_line_splitting();
  test_encodings();
  return tovel_success;
}
