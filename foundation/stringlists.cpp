/*
 * Cuts texts into lists and joins lists into texts in forward passes; the two splitters share the
 * helpers that decide which pieces survive. Split and the shorter Collapse2String only forward to
 * the fuller forms. Results go into containers owned by the caller, so an argument that is also
 * the output needs care: Append and ToLowerCase test for it by address, the splitters and joiners
 * do not.
 */
#include "foundation/stringlists.h"

#include <algorithm>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/guarded.h"
#include "foundation/stringmanip.h"
#include "foundation/tokenizer.h"

namespace {

// The characters that end a word of the full-text index.
const std::string kWordSeparators =
    "\x07\x08\x0c\n\r\t\x0b'\"\\? ,./;[]=-`~!@#$%^&*()_+|}{:><";
const std::string kDigits = "0123456789";

constexpr size_t kHeaderReserve = 4000;
constexpr size_t kBodyReservePerLine = 3;
constexpr size_t kJoinReserveExtra = 100;

// The piece between two breaks: kept when non-empty, or as an empty string
// when the caller asked for empty pieces.
void add_piece(const std::string& text, size_t begin, size_t end, bool keep_empty,
               deqString& out) {
  // Equal bounds mean a break at the start or right after another one: ",a" cut at the comma first
  // gives begin 0 and end 0.
  if (end > begin)
    out.emplace_back(text, begin, end - begin);
  else if (keep_empty)
    out.emplace_back();
}

// What follows the last break is appended only when there is something.
void add_rest(const std::string& text, size_t begin, deqString& out) {
  // For "a," the last break leaves begin at 2, the size of the text, so nothing is added.
  if (begin < text.size()) out.emplace_back(text, begin);
}

}  // namespace

void Split(char separator, bool keep_empty, const std::string& text, deqString& out) {
  // The output is emptied before the text is read, so the text must not be an element of that
  // list.
  out.clear();
  SplitAppend(separator, keep_empty, text, out);
}

void SplitAppend(char separator, bool keep_empty, const std::string& text, deqString& out) {
  TOVEL_GUARDED("SplitAppend", [&] {
    size_t begin = 0;
    for (size_t pos = 0; pos < text.size(); ++pos) {
      if (text[pos] != separator) continue;
      add_piece(text, begin, pos, keep_empty, out);
      begin = pos + 1;
    }
    add_rest(text, begin, out);
  });
}

void SplitCRLF(bool keep_empty, const std::string& text, deqString& out, bool append) {
  TOVEL_GUARDED("SplitCRLF", [&] {
    if (!append) out.clear();
    size_t begin = 0;
    for (size_t pos = 0; pos < text.size(); ++pos) {
      char c = text[pos];
      if (c != '\n' && c != '\r') continue;
      add_piece(text, begin, pos, keep_empty, out);
      // CR LF must count as one break. In "a\r\nb" the CR at 1 moves pos to the LF at 2 and begin
      // to 3; otherwise the LF would yield an extra empty piece.
      if (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
      begin = pos + 1;
    }
    add_rest(text, begin, out);
  });
}

void Collapse2String(const deqString& list, const std::string& separator, std::string& out) {
  Collapse2String(list, std::string(), separator, out);
}

void Collapse2String(const deqString& list, const std::string& prefix,
                     const std::string& separator, std::string& out) {
  TOVEL_GUARDED("Collapse2String", [&] {
    out.clear();
    // Prefixes are not counted here; if they outgrow the fixed extra, the string simply
    // reallocates.
    out.reserve(DeqStringSize(list) + separator.size() * list.size() + kJoinReserveExtra);
    // With no elements there is no separator to cut, and the subtraction at the end would wrap
    // below zero.
    if (list.empty()) return;
    for (const std::string& item : list) {
      out += prefix;
      out += item;
      out += separator;
    }
    // With prefix "-" and separator ", ", the elements a and b give "-a, -b, ", 8 bytes, cut to 6.
    out.resize(out.size() - separator.size());
  });
}

uint32_t DeqStringSize(const deqString& list) {
  uint32_t total = 0;
  for (const std::string& item : list) total += static_cast<uint32_t>(item.size());
  return total;
}

void Append(const deqString& source, deqString& target) {
  if (&source == &target) {
    // A deque may not insert a range of its own elements, hence the copy: a, b becomes a, b, a, b.
    deqString copy = source;
    target.insert(target.end(), copy.begin(), copy.end());
    return;
  }
  target.insert(target.end(), source.begin(), source.end());
}

void ToLowerCase(const deqString& source, deqString& target) {
  // Clearing the target would destroy the source when both are one list, so this case is changed
  // element by element.
  if (&source == &target) {
    for (std::string& item : target) item = ToLowerCase(item);
    return;
  }
  target.clear();
  for (const std::string& item : source) target.push_back(ToLowerCase(item));
}

void ExtractUniqueWordsFromString(const std::string& text, deqString& out) {
  TOVEL_GUARDED("ExtractUniqueWordsFromString", [&] {
    static const deq_tokenizer words(kWordSeparators, false, kDigits, "", "", false, false);
    words.tokenize(ToLowerCase(text), out);
  });
}

void ExtractMessageHeaderAndBody(const deqString& lines, std::string& header, std::string& body,
                                 uint32_t& first_count, uint32_t& header_lines, bool header_only) {
  TOVEL_GUARDED("ExtractMessageHeaderAndBody", [&] {
    header.clear();
    body.clear();
    first_count = 0;
    header_lines = 0;
    if (!header_only)
      body.reserve(kBodyReservePerLine * lines.size() + DeqStringSize(lines) + kJoinReserveExtra);
    header.reserve(kHeaderReserve);
    auto line = lines.begin();
    for (; line != lines.end(); ++line) {
      ++header_lines;
      // The lines "A: 1", "B: 2", "", "x" give the header "A: 1\nB: 2", a header_lines of 3 and
      // the body "x\n". Without a short line this loop uses up the whole list: the header keeps
      // its last LF and the body stays empty.
      if (line->size() >= 2) {
        header += *line;
        header += '\n';
        continue;
      }
      // A short first line leaves no LF to take off, and pop_back on an empty string is undefined.
      if (header.empty())
        tovel_notice();
      else
        header.pop_back();
      if (header_only) return;
      // Steps over the short line so that it does not become the first line of the body.
      ++line;
      break;
    }
    for (; line != lines.end(); ++line) {
      body += *line;
      body += '\n';
    }
  });
}

void DeqStringItemErase(uint32_t index, deqString& list) {
  if (index < list.size()) list.erase(list.begin() + index);
}

void RoundRobin(deqULong& list, deqULong::iterator& cursor) {
  if (list.empty()) {
    TOVEL_NOTIFY("Empty container passed to RoundRobin deqULong");
    return;
  }
  // An end iterator must not be incremented, so it is moved to the front first. The step below
  // still applies: a list of three then yields its second element, a list of one its only element.
  if (cursor == list.end()) {
    TOVEL_NOTIFY("Container iterator at end passed to RoundRobin deqULong");
    cursor = list.begin();
  }
  ++cursor;
  if (cursor == list.end()) cursor = list.begin();
}

void SortDeqString(deqString& list) {
  // std::string compares bytes through char_traits<char>, which orders them
  // as unsigned values.
  std::sort(list.begin(), list.end());
}

// Only neighbours are compared, so a, b, a stays as it is; sorted first, a, a, b becomes a, b.
void UniqueDeqString(deqString& list) { list.erase(std::unique(list.begin(), list.end()), list.end()); }

void DebugDisplay(const deqString& list) {
  // Tested first so that no trace text is built while the trace is off.
  if (!debug_trace_is_on.load(std::memory_order_relaxed)) return;
  for (size_t i = 0; i < list.size(); ++i)
    TOVEL_TRACE(ULong2String(static_cast<uint32_t>(i)) + ": " + InQuotes(list[i]));
}
