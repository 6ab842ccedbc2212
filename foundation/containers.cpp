/*
 * Keeps a list of items as one separator-joined string with a count, and measures, traces,
 * converts and joins sets and number lists. ItemContainer appends to its text and splits it only
 * when a deque is asked for. The free functions that fill a caller's container or string replace
 * what it held before.
 */
#include "foundation/containers.h"

#include "foundation/debug.h"
#include "foundation/stringmanip.h"

namespace {

constexpr uint32_t kStringElementOverhead = 112;
constexpr uint32_t kNumberElementOverhead = 116;
constexpr size_t kJoinReserveExtra = 100;

}  // namespace

ItemContainer::ItemContainer(char separator) : separator_(separator) {}

ItemContainer::~ItemContainer() = default;

void ItemContainer::push_back(const std::string& item) {
  // The test looks at the text, not at the count: pushing "" and then "a" leaves the text "a" with
  // a count of 2, while set("a") counts 1.
  if (!text_.empty()) text_ += separator_;
  text_ += item;
  ++count_;
}

const std::string& ItemContainer::data() const { return text_; }

void ItemContainer::set(const std::string& text) {
  text_ = text;
  count_ = text_.empty() ? 0 : CountChar(separator_, text_) + 1;
}

void ItemContainer::reserve(uint32_t characters) { text_.reserve(characters); }

uint32_t ItemContainer::count() const { return count_; }

void ItemContainer::ConvertToDeque(deqString& out) const { Split(separator_, true, text_, out); }

uint32_t RealSize(const setString& set) {
  uint32_t total = 0;
  for (const std::string& item : set) total += RealSize(item) + kStringElementOverhead;
  return total;
}

uint32_t RealSize(const setULong& set) {
  return static_cast<uint32_t>(set.size()) * kNumberElementOverhead;
}

void DebugDisplay(const setString& set) {
  // Tested once ahead of the loop, so that no element is quoted for nothing while tracing is off.
  if (!debug_trace_is_on.load(std::memory_order_relaxed)) return;
  for (const std::string& item : set) TOVEL_TRACE("  " + InQuotes(item));
}

void Convert(const deqString& list, setString& set) {
  set.clear();
  set.insert(list.begin(), list.end());
}

void Collapse2String(const setString& set, const std::string& separator, std::string& out) {
  out.clear();
  size_t total = 0;
  for (const std::string& item : set) total += item.size();
  // One separator is reserved per element because the loop writes one after the last element too.
  out.reserve(separator.size() * set.size() + total + kJoinReserveExtra);
  for (const std::string& item : set) {
    out += item;
    out += separator;
  }
}

void Convert(const std::vector<uint32_t>& numbers, deqULong& list) {
  list.assign(numbers.begin(), numbers.end());
}

void Convert(const deqULong& list, std::vector<uint32_t>& numbers) {
  numbers.clear();
  numbers.reserve(list.size());
  numbers.insert(numbers.end(), list.begin(), list.end());
}

void ConvertCArray2deqString(int argc, const char* const* argv, deqString& out) {
  out.clear();
  // Every argv entry below argc must be non-null, since a string is built from it.
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
}
