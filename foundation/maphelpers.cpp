/*
 * Converts, renders, counts, measures and traces the string and number maps, and reads two small
 * text formats into maps. The conversions empty their output first, while ToString and its sorted
 * form append to it, so a caller can build one text from several maps. Rendering and parsing run
 * inside TOVEL_GUARDED. The two parsers add to the map they are given and overwrite entries of the
 * same name.
 */
#include "foundation/maphelpers.h"

#include <algorithm>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/guarded.h"
#include "foundation/stringmanip.h"

namespace {

// RealSize adds one of these fixed amounts for each entry to the sizes of its texts; the results
// are estimates, not measured memory.
constexpr uint32_t kTextEntryOverhead = 112;
constexpr uint32_t kNumberKeyedOverhead = 116;
constexpr uint32_t kNumberPairEntry = 120;
constexpr uint32_t kNumberElement = 4;
constexpr size_t kRenderReserveExtra = 100;
constexpr size_t kTraceValueLimit = 80;
// Parameters need at least "A=1" after the closing bracket.
constexpr size_t kShortestParameters = 3;

template <typename Map>
uint32_t key_lengths(const Map& map) {
  uint32_t total = 0;
  for (const auto& entry : map) total += static_cast<uint32_t>(entry.first.size());
  return total;
}

// Room for every key and both separators per entry, plus extra.
template <typename Map>
void reserve_rendering(const Map& map, const std::string& first, const std::string& second,
                       size_t values_length, std::string& out) {
  // Only an estimate to avoid repeated growth; a text that turns out longer still fits, because
  // the string grows as usual.
  out.reserve(out.size() + key_lengths(map) + values_length +
              (first.size() + second.size()) * map.size() + kRenderReserveExtra);
}

void append_entry(const std::string& key, const std::string& first, const std::string& value,
                  const std::string& second, std::string& out) {
  out += key;
  out += first;
  out += value;
  out += second;
}

void read_smtp_parameters(const std::string& rest, mapStringString& params) {
  deqString pieces;
  Split(' ', false, rest, pieces);
  for (const std::string& piece : pieces) {
    if (piece.find('=') == std::string::npos) continue;
    deqString parts;
    Split('=', true, piece, parts);
    // Only a piece that splits at "=" into exactly two parts is kept. Names are stored in upper
    // case, so "size=100" is found as "SIZE", and a later parameter of the same name replaces the
    // earlier one.
    if (parts.size() == 2) params[ToUpperCase(parts[0])] = parts[1];
  }
}

}  // namespace

void MapStringKeys(const mapStringString& map, deqString& out) {
  out.clear();
  for (const auto& [key, value] : map) out.push_back(key);
}

void MapStringValues(const mapStringString& map, deqString& out) {
  out.clear();
  for (const auto& [key, value] : map) out.push_back(value);
}

void MapULongValues(const mapULongString& map, deqString& out) {
  out.clear();
  for (const auto& [key, value] : map) out.push_back(value);
}

void Convert(const mapStringULong& counts, mapStringString& out) {
  out.clear();
  for (const auto& [key, count] : counts) out[key] = ULong2String(count);
}

void ConvertSearchResultsToMapString(const mmapSearchResults& results, mapStringString& out) {
  out.clear();
  // The text becomes the key, so a text found with several scores keeps the score visited last.
  for (const auto& [score, text] : results) out[text] = ULong2String(score);
}

void MapStringSwapKeyValueAndLcValue(mapStringString& map) {
  // Built aside and swapped in, since adding keys to the map being walked would disturb the loop.
  // Values that differ only in case fall together, and the entry visited last gives its key.
  mapStringString swapped;
  for (const auto& [key, value] : map) swapped[ToLowerCase(value)] = key;
  map.swap(swapped);
}

void DetermineCombinedStringLengthOfMap(const mapStringString& map, uint32_t& keys_length,
                                        uint32_t& values_length) {
  keys_length = key_lengths(map);
  values_length = 0;
  for (const auto& [key, value] : map) values_length += static_cast<uint32_t>(value.size());
}

void ToString(const std::string& first, const std::string& second, const mapStringULong& map,
              std::string& out) {
  TOVEL_GUARDED("ToString", [&] {
    // The digits of the counts are not measured; the extra reserve stands in for them.
    reserve_rendering(map, first, second, 0, out);
    for (const auto& [key, count] : map) append_entry(key, first, ULong2String(count), second, out);
  });
}

void ToString(const std::string& first, const std::string& second, const mapStringString& map,
              std::string& out) {
  TOVEL_GUARDED("ToString", [&] {
    uint32_t keys_length = 0, values_length = 0;
    DetermineCombinedStringLengthOfMap(map, keys_length, values_length);
    reserve_rendering(map, first, second, values_length, out);
    for (const auto& [key, value] : map) append_entry(key, first, value, second, out);
  });
}

void ToStringSortedByValueDescending(const std::string& first, const std::string& second,
                                     const mapStringULong& map, std::string& out, uint32_t limit) {
  TOVEL_GUARDED("ToStringSortedByValueDescending", [&] {
    // A multimap, because several keys may share a count and a plain map would keep just one of
    // them.
    std::multimap<uint32_t, std::string> by_count;
    for (const auto& [key, count] : map) {
      if (by_count.size() > limit) break;
      by_count.emplace(count, key);
    }
    // Walking backwards puts the highest count first; among equal counts the key added last comes
    // first. Added as a=2, b=5, c=2, the keys come out as b, c, a.
    for (auto it = by_count.rbegin(); it != by_count.rend(); ++it)
      append_entry(it->second, first, ULong2String(it->first), second, out);
  });
}

// A missing key is created with 0 by the subscript, so its first count is 1.
void AddOneToMapULong(const std::string& key, mapStringULong& map) { ++map[key]; }

void SubstractOneToMapULong(const std::string& key, mapStringULong& map) {
  auto it = map.find(key);
  if (it == map.end()) {
    tovel_notice();
    TOVEL_TRACE("Warning, could not find key " + key + " to decrement");
    return;
  }
  // A counter that would reach 0 is removed instead: 2 becomes 1, and 1 erases the entry. A stored
  // 0 is reported and erased as well, since an unsigned decrement would wrap to a huge number.
  if (it->second >= 2) {
    --it->second;
    return;
  }
  if (it->second == 0) tovel_notice();
  map.erase(it);
}

void PushBackValueToMapKey(const std::string& key, const std::string& value,
                           mapStringDeqString& map) {
  map[key].push_back(value);
}

void PushBackValueToMapKey(const std::string& key, const std::string& value,
                           mapStringDequeULong& map) {
  auto it = map.find(key);
  if (it == map.end())
    map.emplace(key, string_deque_ulong(value));
  else
    it->second.items.push_back(value);
}

// As in the other overloads, the map object itself is not counted, so an empty map measures 0, and
// the total is a 32-bit sum.
uint32_t RealSize(const mapStringULong& map) {
  uint32_t total = 0;
  for (const auto& [key, count] : map) total += RealSize(key) + kNumberKeyedOverhead;
  return total;
}

uint32_t RealSize(const mapULongString& map) {
  uint32_t total = 0;
  for (const auto& [key, value] : map) total += RealSize(value) + kNumberKeyedOverhead;
  return total;
}

uint32_t RealSize(const mapStringString& map) {
  uint32_t total = 0;
  for (const auto& [key, value] : map) total += RealSize(key) + RealSize(value) + kTextEntryOverhead;
  return total;
}

uint32_t RealSize(const mapStringPairString& map) {
  uint32_t total = 0;
  for (const auto& [key, value] : map)
    total += RealSize(key) + RealSize(value.first) + RealSize(value.second) + kTextEntryOverhead;
  return total;
}

uint32_t RealSize(const mapPairStringULong& map) {
  uint32_t total = 0;
  for (const auto& [key, count] : map)
    total += RealSize(key.first) + RealSize(key.second) + kNumberKeyedOverhead;
  return total;
}

uint32_t RealSize(const mapULongULong& map) {
  // Entries without text all cost the same, so no walk is needed: three entries give 360.
  return static_cast<uint32_t>(map.size()) * kNumberPairEntry;
}

uint32_t RealSize(const std::vector<uint32_t>& numbers) {
  return static_cast<uint32_t>(numbers.size()) * kNumberElement;
}

void DebugDisplay(const mapStringString& map) {
  // Leaves before the walk, so that no strings are built while tracing is off. Relaxed order is
  // enough because the flag is read only to decide whether to trace.
  if (!debug_trace_is_on.load(std::memory_order_relaxed)) return;
  for (const auto& [key, value] : map)
    TOVEL_TRACE(InQuotes(key) + "=" + InQuotes(value.substr(0, kTraceValueLimit)));
}

void DebugDisplay(const mapStringULong& map) {
  if (!debug_trace_is_on.load(std::memory_order_relaxed)) return;
  for (const auto& [key, count] : map) TOVEL_TRACE(InQuotes(key) + "=" + ULong2String(count));
}

void DebugDisplay(const mapStringDeqString& map) {
  if (!debug_trace_is_on.load(std::memory_order_relaxed)) return;
  for (const auto& [key, values] : map)
    for (const std::string& value : values) TOVEL_TRACE(key + ": " + InQuotes(value));
}

void SortVecInt(std::vector<int32_t>& numbers) { std::sort(numbers.begin(), numbers.end()); }

// Without brackets the whole text is the result. On unbalanced brackets out holds a complete 553
// reply instead of an address, so the return value must be checked before out is used.
tovel_result GetBracketedText(const std::string& text, std::string& out, mapStringString& params) {
  size_t open = text.find('<');
  size_t close = text.find('>');
  if (open == std::string::npos && close == std::string::npos) {
    out = text;
    return tovel_success;
  }
  if (close != std::string::npos && (open == std::string::npos || close < open)) {
    out = "553 " + text + "... Unbalanced '>'";
    return tovel_failure;
  }
  if (close == std::string::npos) {
    out = "553 " + text + "... Unbalanced '<'";
    return tovel_failure;
  }
  out = text.substr(open + 1, close - open - 1);
  // An empty address returns here as well, with params untouched.
  if (out.empty() || text.size() - close - 1 < kShortestParameters) return tovel_success;
  bool read = TOVEL_GUARDED("GetBracketedText",
                            [&] { read_smtp_parameters(text.substr(close + 1), params); });
  // When reading the parameters fails, out already holds the address although failure is returned.
  return read ? tovel_success : tovel_failure;
}

void ParseHTMLCommentIntoMapString(const std::string& text, mapStringString& settings) {
  TOVEL_GUARDED("ParseHTMLCommentIntoMapString", [&] {
    std::string copy = text;
    // "=3D" is how quoted-printable mail writes "="; it has to be turned back before the loop
    // looks for the sign.
    ReplaceString(true, "=3D", "=", copy, true);
    std::string name, value;
    bool in_value = false, quoted = false;
    for (char c : copy) {
      // Outside a value, a blank or line break discards the word collected so far, so only the
      // word directly before "=" becomes the name. In <!-- Color="Red" --> the "<!--" is dropped,
      // and "Red" is stored under "color".
      if (!in_value) {
        if (c == '=')
          in_value = true;
        else if (c == ' ' || c == '\r' || c == '\n')
          name.clear();
        else
          name += c;
      } else if (c == '"') {
        if (!quoted) {
          quoted = true;
          continue;
        }
        // Only the closing quote stores a setting, so a text that ends inside a value adds nothing
        // for it.
        settings[ToLowerCase(name)] = value;
        name.clear();
        value.clear();
        quoted = false;
        // Line breaks inside a value are left out, which joins a value that was wrapped over
        // several lines; blanks and "=" are kept.
        in_value = false;
      } else if (c != '\r' && c != '\n') {
        value += c;
      }
    }
  });
}
