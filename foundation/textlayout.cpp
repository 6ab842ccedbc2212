/*
 * Reshapes whole texts byte by byte, building a new string or, for the xBase repair, changing the
 * old one. Only the word wrap carries running state: SimpleWordWrap drives a wrap_state whose
 * window [s, e) moves over the text, first taking lines that already end inside it, then breaking
 * one line, and finally taking the rest. That order matters, because each step starts from the s
 * and e the previous one left.
 */
#include "foundation/textlayout.h"

#include <algorithm>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"

namespace {

constexpr unsigned kMaxWrapPasses = 10001;
constexpr char kReadableLow = 20;
constexpr char kReadableHigh = 126;
constexpr char kEscape = 27;

// Tab, LF and CR fall in this range too; a zero byte does not.
bool is_bad_foxpro_char(char c) { return c >= 1 && c <= 31 && c != kEscape; }

// A byte's number as the dumps show it: signed, widened to 32 bits unsigned.
std::string byte_number(char c) {
  // Byte 255 is -1 as a signed value and so shows as 4294967295.
  return ULong2String(static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))));
}

// The state of one word wrap: the text, the line start s and the exclusive
// window end e.
struct wrap_state {
  wrap_state(const std::string& wrapped, size_t width_less_one)
      : text(wrapped), line_width(width_less_one), e(width_less_one) {
    // The division needs a line_width above zero; SimpleWordWrap ensures at least 2 by turning
    // away widths under 3.
    result.reserve(text.size() + text.size() / line_width);
  }

  const std::string& text;
  const size_t line_width;
  size_t s = 0;
  size_t e;
  std::string result;

  void append_through(size_t p) {
    if (s < text.size()) result.append(text, s, p - s + 1);
  }

  // Lines that already end inside the window are taken as they are.
  void take_line_feeds() {
    for (size_t p = text.find('\n', s); p != std::string::npos && p < e; p = text.find('\n', s)) {
      append_through(p);
      s = p + 1;
      // Limited to the text size, because break_line reads the byte at e - 1.
      e = std::min(p + line_width, text.size());
    }
  }

  // The last blank of the window ends the line; a window without one is cut.
  void break_line() {
    // Happens when the line feed just taken was the last byte: s then equals e and nothing is left
    // to break.
    if (e - 1 < s) return;
    size_t p = e - 1;
    while (p != s && text[p] != ' ') --p;
    // Both cuts yield line_width bytes, 79 for a width of 80. At s = 0 the window holds that many;
    // later windows start one past the previous p and hold one fewer, so the byte at e is taken as
    // well.
    if (p == s) p = (s == 0) ? e - 1 : e;
    append_through(p);
    result += '\n';
    s = p + 1;
    e = p + line_width;
  }

  void take_rest() {
    if (s < text.size()) result.append(text, s);
    result += '\n';
  }
};

}  // namespace

tovel_result NormalizeCRLF(std::string& text) {
  std::string out;
  out.reserve(text.size() * 11 / 10);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
    } else if (c == '\n') {
      // The LF of a CR LF pair was already written along with its CR.
      if (i == 0 || text[i - 1] != '\r') out += "\r\n";
    } else {
      out += c;
    }
  }
  text.swap(out);
  return tovel_success;
}

void QuoteMessage(const std::string& text, std::string& out) {
  out.clear();
  deqString lines;
  SplitCRLF(true, text, lines, false);
  for (const std::string& line : lines) {
    out += "> ";
    out += line;
    out += '\n';
  }
}

std::string SimpleWordWrap(const std::string& text, unsigned width) {
  const size_t line_width = width - 1;
  const size_t n = text.size();
  // Narrower windows cannot make progress; every caller passes 80.
  if (width < 3 || n <= line_width) return text;
  wrap_state wrap(text, line_width);
  for (unsigned passes = 0; wrap.e < n; ++passes) {
    if (passes == kMaxWrapPasses) {
      TOVEL_NOTIFY("loop break encountered in SimpleWordWrap(), too many iterations");
      return wrap.result;
    }
    wrap.take_line_feeds();
    wrap.break_line();
    // Once the window reaches the end the loop would stop, so the remaining text has to be added
    // here.
    if (wrap.e >= n) {
      wrap.take_rest();
      break;
    }
  }
  return wrap.result;
}

tovel_result ParseURLIntoComponents(const std::string& url, std::string& scheme, std::string& host,
                                    uint32_t& port, std::string& path) {
  port = 0;
  size_t marker = url.find("://");
  if (marker == std::string::npos) return tovel_failure;
  scheme = url.substr(0, marker);
  std::string rest = url.substr(marker + 3);
  size_t slash = rest.find('/');
  // By now the scheme has been stored, so a failure here leaves it changed while host and path
  // keep their old values.
  if (slash == std::string::npos) return tovel_failure;
  host = rest.substr(0, slash);
  path = rest.substr(slash);
  size_t colon = host.find(':');
  // An explicit port wins over the scheme's default, and the host is cut at the colon: "host:8080"
  // gives "host" and 8080.
  if (colon != std::string::npos) {
    port = String2ULong(host.substr(colon + 1));
    host.erase(colon);
  } else if (scheme == "http") {
    port = 80;
  }
  return tovel_success;
}

bool DoesStringContainBadFoxProChars(const std::string& text) {
  return std::any_of(text.begin(), text.end(), is_bad_foxpro_char);
}

bool FixStringFromContainingBadFoxProChars(std::string& text) {
  uint32_t replaced = 0;
  for (char& c : text) {
    if (!is_bad_foxpro_char(c)) continue;
    c = '-';
    ++replaced;
  }
  if (replaced == 0) return false;
  // Dashes the text already had at its ends go as well: "-a\n" becomes "-a-" and then "a". A text
  // of bad bytes only ends up empty.
  RightTrimChar('-', text);
  LeftTrimChar('-', text);
  TOVEL_TRACE("Note: fixed bad characters in string to make good string: '" + text + "'");
  return true;
}

std::string String2HexReadable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    signed char v = static_cast<signed char>(c);
    // Bytes from 128 up are negative here and so end up in brackets.
    if (v >= kReadableLow && v <= kReadableHigh)
      out += c;
    else
      out += "[" + byte_number(c) + "]";
  }
  return out;
}

std::string String2Hex(const std::string& text) {
  std::string out;
  for (char c : text) out += byte_number(c) + " ";
  return out;
}
