// Operations shared over maps keyed by text: listing and converting, text
// renderings for the statistics (append to the output, never empty it),
// counting up and down, appending to a list kept under a key, memory estimates
// and trace listings. Every walk follows key order. Also the two small parsers
// that produce maps: the argument of MAIL FROM / RCPT TO (address in angle
// brackets and parameters) and the name="value" settings of a mail-merge
// comment. No shared state: callers hold the lock of the map they pass.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "foundation/stringlists.h"

using mapStringULong = std::map<std::string, uint32_t>;
using mapStringString = std::map<std::string, std::string>;
using mapULongString = std::map<uint32_t, std::string>;
using mapULongULong = std::map<uint32_t, uint32_t>;
using mapStringDeqString = std::map<std::string, deqString>;
using mapStringPairString = std::map<std::string, std::pair<std::string, std::string>>;
using mapPairStringULong = std::map<std::pair<std::string, std::string>, uint32_t>;
// Search results, highest score first.
using mmapSearchResults = std::multimap<uint16_t, std::string, std::greater<uint16_t>>;

// The value of the per-domain maps of outgoing mail: the recipients waiting
// for a connection, the connections allowed and the exchanger addresses.
struct string_deque_ulong {
  explicit string_deque_ulong(const std::string& item) : items{item} {}

  deqString items;
  uint32_t number = 0;
  std::vector<uint32_t> numbers;
};
using mapStringDequeULong = std::map<std::string, string_deque_ulong>;

void MapStringKeys(const mapStringString& map, deqString& out);
void MapStringValues(const mapStringString& map, deqString& out);
void MapULongValues(const mapULongString& map, deqString& out);
// Every count in decimal.
void Convert(const mapStringULong& counts, mapStringString& out);
// A text listed under several scores ends with its lowest.
void ConvertSearchResultsToMapString(const mmapSearchResults& results, mapStringString& out);
// Each lower-cased value becomes a key for its old key; the last key in key
// order wins among keys sharing a value.
void MapStringSwapKeyValueAndLcValue(mapStringString& map);
void DetermineCombinedStringLengthOfMap(const mapStringString& map, uint32_t& keys_length,
                                        uint32_t& values_length);
// key + first + value + second per entry, appended.
void ToString(const std::string& first, const std::string& second, const mapStringULong& map,
              std::string& out);
void ToString(const std::string& first, const std::string& second, const mapStringString& map,
              std::string& out);
// As ToString, largest count first (equal counts in reverse key order). Only
// the first limit + 1 entries in key order are taken, before sorting.
void ToStringSortedByValueDescending(const std::string& first, const std::string& second,
                                     const mapStringULong& map, std::string& out, uint32_t limit);

void AddOneToMapULong(const std::string& key, mapStringULong& map);
// A count that reaches zero leaves the map; a missing key or a stored zero is
// reported by a notice line.
void SubstractOneToMapULong(const std::string& key, mapStringULong& map);
void PushBackValueToMapKey(const std::string& key, const std::string& value,
                           mapStringDeqString& map);
void PushBackValueToMapKey(const std::string& key, const std::string& value,
                           mapStringDequeULong& map);

// Memory estimates for the statistics reports.
uint32_t RealSize(const mapStringULong& map);
uint32_t RealSize(const mapULongString& map);
uint32_t RealSize(const mapStringString& map);
uint32_t RealSize(const mapStringPairString& map);
uint32_t RealSize(const mapPairStringULong& map);
uint32_t RealSize(const mapULongULong& map);
uint32_t RealSize(const std::vector<uint32_t>& numbers);

// Trace listings, one line per item, only while the trace is on.
void DebugDisplay(const mapStringString& map);
void DebugDisplay(const mapStringULong& map);
void DebugDisplay(const mapStringDeqString& map);

void SortVecInt(std::vector<int32_t>& numbers);

// The text between the first "<" and the first ">" (the whole text when it
// has neither, empty for "<>"), and NAME=value parameters after the bracket
// (names upper-cased, added to the map). Unbalanced brackets fail with the
// 553 reply to send in out.
tovel_result GetBracketedText(const std::string& text, std::string& out, mapStringString& params);
// name="value" settings (names lower-cased, "=3D" read as "="), added to the map.
void ParseHTMLCommentIntoMapString(const std::string& text, mapStringString& settings);
