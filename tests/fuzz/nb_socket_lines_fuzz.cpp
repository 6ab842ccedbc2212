// The line cut of the non-blocking socket on any bytes in any chunking: the
// lines handed out while the chunks arrive one read at a time, and the rest
// at end of stream, are those of a one-shot reference cut of the whole
// stream. The one NUL skipped after a CR terminator is skipped only when it
// came in the same read as the terminator, so no chunk boundary is placed
// in front of such a NUL.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/nb_socket.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Cut {
  std::vector<std::string> lines;
  std::string rest;
};

// The rules written out over the whole stream at once.
Cut reference_cut(const std::string& s) {
  Cut cut;
  bool pending = false;
  size_t i = 0;
  for (;;) {
    size_t j = s.find_first_of("\r\n", i);
    if (j == std::string::npos) break;
    if (s[j] == '\n' && j == i && pending) {
      pending = false;
      i = j + 1;
      continue;
    }
    size_t next = j + 1;
    if (s[j] == '\r') {
      pending = !(next < s.size() && s[next] == '\n');
      if (!pending) ++next;
      if (next < s.size() && s[next] == '\0') ++next;
    } else {
      pending = false;
    }
    cut.lines.push_back(s.substr(i, j - i));
    i = next;
  }
  cut.rest = s.substr(i);
  return cut;
}

// A boundary in front of p would separate a skippable NUL from its CR.
bool splits_a_skipped_nul(const std::string& s, size_t p) {
  if (s[p] == '\0') return true;
  return s[p] == '\n' && p > 0 && s[p - 1] == '\r' && p + 1 < s.size() && s[p + 1] == '\0';
}

void drain(nb_socket& reader, std::vector<std::string>& lines) {
  int failures = 0;
  while (failures < 2) {
    bool closed = false;
    std::string line;
    tovel_result result = reader.nb_getline(closed, line);
    check(result != tovel_line_too_long && !closed);
    if (result == tovel_success) {
      lines.push_back(line);
      failures = 0;
    } else {
      ++failures;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t state = data[0] * 2654435761u + 1;
  std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  Cut chunked;
  {
    nb_socket reader(ends[0], 1000);
    size_t at = 0;
    while (at < stream.size()) {
      state = state * 1103515245u + 12345u;
      size_t end = at + 1 + (state >> 16) % 32;
      while (end < stream.size() && splits_a_skipped_nul(stream, end)) ++end;
      if (end > stream.size()) end = stream.size();
      check(::write(ends[1], stream.data() + at, end - at) == static_cast<ssize_t>(end - at));
      drain(reader, chunked.lines);
      at = end;
    }
    ::close(ends[1]);
    for (;;) {
      bool closed = false;
      std::string line;
      tovel_result result = reader.nb_getline(closed, line);
      if (result == tovel_success) {
        chunked.lines.push_back(line);
        continue;
      }
      check(closed);
      chunked.rest = line;
      break;
    }
  }
  ::close(ends[0]);
  Cut expected = reference_cut(stream);
  check(chunked.lines == expected.lines);
  check(chunked.rest == expected.rest);
  return 0;
}
