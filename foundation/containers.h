// Small containers beside the string lists: ItemContainer, a list of items
// kept as one separator-joined text with a running count (the count and the
// text are not kept in agreement: an empty first item counts but leaves no
// trace in the text); memory estimates, trace listing, conversion and joining
// of sets; conversions between number lists; the command-line arguments as a
// string list. No state, no locks: each works on the caller's containers.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/stringlists.h"

using setString = std::set<std::string>;
using setULong = std::set<uint32_t>;

class ItemContainer {
 public:
  explicit ItemContainer(char separator);
  ~ItemContainer();

  // The separator goes in front of the item unless the text is still empty.
  void push_back(const std::string& item);
  const std::string& data() const;
  // The count becomes the number of separators plus one, 0 for an empty text.
  void set(const std::string& text);
  void reserve(uint32_t characters);
  uint32_t count() const;
  // The text split at the separator, empty items kept.
  void ConvertToDeque(deqString& out) const;

 private:
  uint32_t count_ = 0;
  const char separator_;
  std::string text_;
};

// Estimates for the statistics: per element 112 bytes plus the string's
// capacity, or 116 bytes per number.
uint32_t RealSize(const setString& set);
uint32_t RealSize(const setULong& set);
// While tracing, one line per element: two blanks and the element quoted.
void DebugDisplay(const setString& set);
void Convert(const deqString& list, setString& set);
// Every element followed by the separator, the last one too ("a, b, ").
void Collapse2String(const setString& set, const std::string& separator, std::string& out);
void Convert(const std::vector<uint32_t>& numbers, deqULong& list);
void Convert(const deqULong& list, std::vector<uint32_t>& numbers);
// Every argument, the program name included.
void ConvertCArray2deqString(int argc, const char* const* argv, deqString& out);
