/*
 * Edits and tests byte strings, mostly in place, with small functions that larger ones build on. A
 * pattern replacement runs from doStringReplacePossibleRegexp through doStringFindPossibleRegexp,
 * which hands slash-delimited patterns to tovel_Regex, and the text found then goes to
 * ReplaceString as a plain search. The range and address tests cut their input with Split and
 * check the pieces. No state is kept between calls.
 */
#include "foundation/stringmanip.h"

#include <cmath>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/mailfilters.h"
#include "foundation/stringlists.h"

namespace {

const char* const kTrimSpace = " \n\r\t";
constexpr uint32_t kLongNumberText = 100;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Both cases of the needle's byte are tried, so the text needs no lower-cased copy.
bool same_ignoring_case(char text_char, char needle_char) {
  return text_char == AsciiUpper(needle_char) || text_char == AsciiLower(needle_char);
}

}  // namespace

void Trim(std::string& text) {
  RightTrim(text);
  LeftTrim(text);
}

void RightTrim(std::string& text) {
  size_t last = text.find_last_not_of(kTrimSpace);
  // No position found means the text is all white space, and erasing from 0 empties it.
  text.erase(last == std::string::npos ? 0 : last + 1);
}

// When nothing but white space is left, the npos returned serves as the erase count and removes
// everything.
void LeftTrim(std::string& text) { text.erase(0, text.find_first_not_of(kTrimSpace)); }

void RightTrimChar(char c, std::string& text) {
  size_t last = text.find_last_not_of(c);
  text.erase(last == std::string::npos ? 0 : last + 1);
}

void LeftTrimChar(char c, std::string& text) {
  size_t first = 0;
  while (first + 1 < text.size() && text[first] == c) ++first;
  text.erase(0, first);
}

void TrimOneChar(char c, std::string& text) {
  // The right end goes first and the left needs two characters, so "/" becomes empty while "//"
  // becomes "/".
  RightTrimOneChar(c, text);
  LeftTrimOneChar(c, text);
}

void RightTrimOneChar(char c, std::string& text) {
  if (!text.empty() && text.back() == c) text.pop_back();
}

void LeftTrimOneChar(char c, std::string& text) {
  if (text.size() >= 2 && text.front() == c) text.erase(0, 1);
}

std::string InQuotes(const std::string& text, bool) { return "\"" + text + "\""; }

void RemoveFirstLetter(std::string& text) {
  if (!text.empty()) text.erase(0, 1);
}

uint32_t ReplaceChar(char old_char, char new_char, std::string& text) {
  uint32_t count = 0;
  for (char& c : text) {
    if (c != old_char) continue;
    c = new_char;
    ++count;
  }
  return count;
}

uint32_t StripChar(char c, std::string& text) {
  // Compacts in place: kept never runs ahead of i, so no unread byte is overwritten. Stripping "-"
  // from "a-b-" ends with kept at 2 and returns 2.
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != c) text[kept++] = text[i];
  uint32_t removed = static_cast<uint32_t>(text.size() - kept);
  text.resize(kept);
  return removed;
}

uint32_t CountChar(char c, const std::string& text) {
  uint32_t count = 0;
  for (char t : text)
    if (t == c) ++count;
  return count;
}

void RepeatChar(char c, uint32_t count, std::string& out) {
  out.clear();
  out.reserve(count);
  out.append(count, c);
}

uint32_t CountString(const std::string& needle, const std::string& text) {
  if (text.empty()) return 0;
  uint32_t count = 0;
  // An empty needle matches at each position and at the end, so "abc" gives 4; an empty text has
  // already returned 0.
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) {
    ++count;
  }
  return count;
}

size_t CaseInsensitiveFind(const std::string& text, const std::string& needle, size_t start) {
  // Refusing a start past the end also keeps p + needle.size() from wrapping for a start near
  // npos.
  if (needle.empty() || start > text.size() || needle.size() > text.size()) return std::string::npos;
  for (size_t p = start; p + needle.size() <= text.size(); ++p) {
    size_t i = 0;
    while (i < needle.size() && same_ignoring_case(text[p + i], needle[i])) ++i;
    if (i == needle.size()) return p;
  }
  return std::string::npos;
}

uint32_t ReplaceString(bool case_sensitive, const std::string& search,
                       const std::string& replacement, std::string& target, bool all) {
  // An empty search text would match at every position, so it is refused.
  if (search.empty() || target.empty()) return 0;
  auto find_from = [&](size_t from) {
    return case_sensitive ? target.find(search, from) : CaseInsensitiveFind(target, search, from);
  };
  uint32_t count = 0;
  // Going on behind the replacement is what ends the loop when the replacement contains the search
  // text: "a" to "aa" in "aa" replaces at 0, then at 2, giving "aaaa" and a count of 2.
  for (size_t p = find_from(0); p != std::string::npos; p = find_from(p + replacement.size())) {
    target.replace(p, search.size(), replacement);
    ++count;
    if (!all) break;
  }
  return count;
}

bool DoSubstringsExistInString(const std::string& text, const std::deque<std::string>& needles) {
  for (const std::string& needle : needles)
    if (text.find(needle) != std::string::npos) return true;
  return false;
}

void StringTokenRemove(char separator, const std::string& item, std::string& list) {
  // One pass over the text, no list of pieces: the index's lists of a common
  // word hold thousands of ids, and each erased posting takes its id out of
  // every list of its words.
  std::string rebuilt;
  // One byte more, because the last piece gains a separator even where the list had none.
  rebuilt.reserve(list.size() + 1);
  for (size_t begin = 0; begin < list.size();) {
    size_t end = list.find(separator, begin);
    if (end == std::string::npos) end = list.size();
    const size_t length = end - begin;
    // Whole pieces are compared, so removing "1" leaves "12" alone. Empty pieces and repeats of
    // the item go too: "1,12,,1" becomes "12,".
    if (length > 0 && list.compare(begin, length, item) != 0) {
      rebuilt.append(list, begin, length);
      rebuilt += separator;
    }
    begin = end + 1;
  }
  list.swap(rebuilt);
}

void CleanUpRegexp(std::string& pattern) {
  // The delimiters go first, then the escaped slashes: "/a\/b/" becomes "a\/b" and then "a/b".
  TrimOneChar('/', pattern);
  ReplaceString(true, "\\/", "/", pattern, true);
}

bool doStringFindPossibleRegexp(const std::string& text, const std::string& pattern,
                                std::string& match) {
  match.clear();
  if (pattern.empty()) return false;
  if (pattern.front() == '/' && pattern.back() == '/') {
    std::string expression = pattern;
    CleanUpRegexp(expression);
    match = tovel_Regex().SearchAndReturnString(text, expression);
    // An empty match counts as not found, so a true result always comes with text that
    // ReplaceString can search for.
    return !match.empty();
  }
  if (text.find(pattern) == std::string::npos) return false;
  match = pattern;
  return true;
}

bool doStringReplacePossibleRegexp(const std::string& pattern, const std::string& replacement,
                                   std::string& text) {
  std::string match;
  if (!doStringFindPossibleRegexp(text, pattern, match)) return false;
  // Replaces the literal text that was matched, not whatever else the expression would fit: if it
  // matched "aa", a separate "b" that also fits stays.
  ReplaceString(true, match, replacement, text, true);
  return true;
}

std::string UnpadNumber(const std::string& text) {
  return UnpadNumber(text.data(), static_cast<uint32_t>(text.size()));
}

std::string UnpadNumber(const char* chars, uint32_t length) {
  // The length is only reported; the text is converted all the same.
  if (length > kLongNumberText)
    TOVEL_NOTIFY("Attempt to unpad " + ULong2String(length) + " character large number string: '" +
                 std::string(chars, length) + "'");
  const char* cursor = chars;
  const char* end = chars + length;
  std::string result;
  while (cursor < end && *cursor == ' ') ++cursor;
  // A plus may stand before a minus, so "+-007" yields "-7"; reading stops at the first byte that
  // is not a digit.
  if (cursor < end && *cursor == '+') ++cursor;
  if (cursor < end && *cursor == '-') result += *cursor++;
  while (cursor < end && *cursor == '0') ++cursor;
  while (cursor < end && is_digit(*cursor)) result += *cursor++;
  // "-0" has left only the sign by now; clearing it makes the result "0", so there is no negative
  // zero.
  if (result == "-") result.clear();
  if (result.empty()) result = "0";
  return result;
}

bool isULong(const std::string& text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

bool isIntOrIntRange(const std::string& text) {
  if (isULong(text)) return true;
  std::deque<std::string> ends;
  // Empty pieces are dropped, so "-5" leaves one piece and fails, while "3-7" leaves two.
  Split('-', false, text, ends);
  return ends.size() == 2 && isULong(ends[0]) && isULong(ends[1]);
}

bool IsIpAddress(const std::string& text) {
  std::deque<std::string> octets;
  // Empty pieces are kept so that "1..2.3.4" gives five pieces and fails instead of passing as
  // four.
  Split('.', true, text, octets);
  if (octets.size() != 4) return false;
  for (size_t i = 0; i < octets.size(); ++i) {
    uint32_t value = String2ULong(octets[i]);
    uint32_t lowest = i == 0 ? 1 : 0;
    if (value < lowest || value > 255) return false;
    // Writing the number back and comparing rejects other spellings, such as "01" for 1.
    if (octets[i] != ULong2String(value)) return false;
  }
  return true;
}

// For "AB" the sum is 65 * 1 + 66 * 2 = 197, the remainder 22, and 22 + 65 = 87 is "W"; an empty
// text gives "A". The signed cast fixes the value of bytes from 128 up on platforms where char is
// unsigned. Such bytes can make the sum negative, and fmod keeps that sign, so the result lies
// between 41 and 89. The 16-bit position returns to 0 after 65535, which is part of the result for
// longer texts.
std::string GetCheckSumChar(const std::string& text) {
  double sum = 0;
  uint16_t position = 0;
  for (char c : text) {
    ++position;
    sum += static_cast<double>(static_cast<signed char>(c)) * position;
  }
  return std::string(1, static_cast<char>(static_cast<int>(std::fmod(sum, 25.0) + 65)));
}

uint32_t RealSize(const std::string& text) { return static_cast<uint32_t>(text.capacity()); }
