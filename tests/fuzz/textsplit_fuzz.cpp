// Splitting, joining, wrapping and the small parsers on arbitrary bytes: no
// crash, and the invariants every caller relies on hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/maphelpers.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/textlayout.h"
#include "foundation/tokenizer.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Wrapping may only add line feeds, but the text can hold its own, so both sides are stripped
// before they are compared.
std::string without_line_feeds(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\n') out += c;
  return out;
}

void split_invariants(const std::string& text, char separator) {
  // With empty pieces kept, splitting and joining again loses only a final
  // separator.
  deqString pieces;
  Split(separator, true, text, pieces);
  for (const std::string& piece : pieces) check(piece.find(separator) == std::string::npos);
  std::string joined;
  Collapse2String(pieces, std::string(1, separator), joined);
  std::string expected = text;
  // Just one final separator is dropped: with a comma, "a,b," must come back as "a,b" and "a,," as
  // "a,".
  if (!expected.empty() && expected.back() == separator) expected.pop_back();
  check(joined == expected);

  deqString lines;
  SplitCRLF(true, text, lines, false);
  for (const std::string& line : lines) check(line.find_first_of("\r\n") == std::string::npos);
}

void wrap_invariants(const std::string& text, unsigned width) {
  std::string wrapped = SimpleWordWrap(text, width);
  // Only text shorter than the width comes back untouched; text exactly as long as the width must
  // already end in a line feed. Empty text always leaves here, since the width is at least 3.
  if (text.size() < width) {
    check(wrapped == text);
    return;
  }
  check(!wrapped.empty() && wrapped.back() == '\n');
  check(without_line_feeds(wrapped) == without_line_feeds(text));
  size_t start = 0;
  for (size_t nl = wrapped.find('\n'); nl != std::string::npos; nl = wrapped.find('\n', start)) {
    // The difference is the line's length without its line feed, so a width of 10 allows at most 9
    // characters.
    check(nl - start < width);
    start = nl + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char separator = static_cast<char>(data[0]);
  // Gives widths from 3 to 102.
  const unsigned width = 3 + data[1] % 100;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  split_invariants(text, separator);
  wrap_invariants(text, width);

  std::string crlf = text;
  NormalizeCRLF(crlf);
  deqString a, b;
  SplitCRLF(true, crlf, a, false);
  SplitCRLF(true, text, b, false);
  // Making the line ends uniform must not change where the lines are cut.
  check(a == b);

  std::string bracketed;
  mapStringString params, settings;
  GetBracketedText(text, bracketed, params);
  ParseHTMLCommentIntoMapString(text, settings);

  deqString tokens;
  deq_tokenizer(" ,", false, "", ";", "()", false, true).tokenize(text, tokens);
  ExtractUniqueWordsFromString(text, tokens);

  std::string unpadded = UnpadNumber(text.substr(0, 100));
  check(!unpadded.empty());
  std::string replaced = text;
  // The replacement can contain the search text: "aaab" puts "aab" in place of "aa", so a replace
  // that scanned its own output again would never end.
  if (text.size() > 2) ReplaceString(false, text.substr(0, 2), text.substr(1), replaced, true);
  std::string fixed = text;
  FixStringFromContainingBadFoxProChars(fixed);
  check(!DoesStringContainBadFoxProChars(fixed));
  return 0;
}
