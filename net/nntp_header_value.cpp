#include "net/nntp_header_value.h"

#include <cstring>

#include "foundation/conversions.h"

namespace {

// The header parser keeps at most this much of a field's first line; its
// continuation lines are kept whole.
constexpr size_t kMostFirstLine = 1000;

bool same_name(std::string_view name, std::string_view lower_name) {
  if (name.size() != lower_name.size()) return false;
  for (size_t at = 0; at < name.size(); ++at)
    if (AsciiLower(name[at]) != lower_name[at]) return false;
  return true;
}

// Where C first stands in [from, to) of the text; `to` when it does not.
size_t find_from(std::string_view text, size_t from, size_t to, char c) {
  if (from >= to) return to;
  const void* found = std::memchr(text.data() + from, c, to - from);
  return found ? size_t(static_cast<const char*>(found) - text.data()) : to;
}

}  // namespace

void first_header_value(std::string_view block, std::string_view lower_name, std::string& value) {
  value.clear();
  // Folding applies once a field line has been seen; `taking` while the
  // lines read belong to the first field of the name.
  bool named = false;
  bool taking = false;
  size_t at = 0;
  // The next LF at or after `at` (the size when there is none), kept
  // across lines so that a block broken by CR alone is still read once.
  size_t next_lf = find_from(block, 0, block.size(), '\n');
  while (at < block.size()) {
    // A line ends at CR, LF or CR LF; empty lines count for nothing.
    if (next_lf < at) next_lf = find_from(block, at, block.size(), '\n');
    const size_t end = find_from(block, at, next_lf, '\r');
    const std::string_view line = block.substr(at, end - at);
    at = end;
    if (at < block.size()) at += block[at] == '\r' && at + 1 < block.size() && block[at + 1] == '\n' ? 2 : 1;
    if (line.empty()) continue;
    if (named && line.size() > 1 && (line[0] == ' ' || line[0] == '\t')) {
      if (taking) {
        value += "\r\n";
        value += line;
      }
      continue;
    }
    const size_t colon = line.find(':');
    // A line that begins with a colon names no field and ends none.
    if (colon == 0) continue;
    if (taking) return;
    named = true;
    if (!same_name(line.substr(0, colon), lower_name)) continue;
    taking = true;
    // The value begins two characters after the colon, whatever they are.
    if (colon != std::string_view::npos && line.size() > colon + 2)
      value.assign(line.substr(colon + 2, kMostFirstLine));
  }
}
