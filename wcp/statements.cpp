// Values, variables and statements of the WCP language: the actions of the
// assignment, chop, undef and keys/values statements and of the expressions.
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "wcp/interpreter.h"

namespace {

// Replaces every occurrence of the pair by one character; the search goes on
// from that character, so it can start a new pair.
void replace_pairs(std::string& text, const char* pair, char replacement) {
  size_t at = text.find(pair);
  while (at != std::string::npos) {
    text.replace(at, 2, 1, replacement);
    at = text.find(pair, at);
  }
}

}  // namespace

void WCPYaccClass::VariableAssign() { scalars_[GetVariableName(0)] = GetString(2); }

void WCPYaccClass::ArrayAssign() {
  arrays_[GetVariableName(0)][String2ULong(elementFromProduction(2).text)] = GetString(5);
}

void WCPYaccClass::AssocAssign() { assocs_[GetVariableName(0)][GetString(2)] = GetString(5); }

void WCPYaccClass::ArrayElements() {
  auto found = arrays_.find(GetVariableName(2));
  scalars_[GetVariableName(0)] = ULong2String(found == arrays_.end() ? 0 : found->second.size());
}

void WCPYaccClass::CmdKeys() {
  auto& target = arrays_[GetVariableName(0)];
  target.clear();
  uint32_t index = 0;
  for (const auto& [key, value] : assocs_[GetVariableName(4)]) target[index++] = key;
}

void WCPYaccClass::CmdValues() {
  auto& target = arrays_[GetVariableName(0)];
  target.clear();
  uint32_t index = 0;
  for (const auto& [key, value] : assocs_[GetVariableName(4)]) target[index++] = value;
}

void WCPYaccClass::ChopVariable() {
  auto found = scalars_.find(GetVariableName(2));
  if (found != scalars_.end() && !found->second.empty()) found->second.pop_back();
}

void WCPYaccClass::ChopArray() {
  for (auto& [index, value] : arrays_[GetVariableName(2)])
    if (!value.empty()) value.pop_back();
}

void WCPYaccClass::UndefVariable() { scalars_.erase(GetVariableName(2)); }

// On a dense array the last element moves into the gap. An array with gaps
// (an element assigned beyond its end) is treated the same way by position:
// the element with the highest index moves into the removed one's place.
void WCPYaccClass::UndefArrayItem() {
  auto array = arrays_.find(GetVariableName(2));
  if (array == arrays_.end()) return;
  auto& elements = array->second;
  auto item = elements.find(String2ULong(elementFromProduction(4).text));
  if (item == elements.end()) return;
  auto last = std::prev(elements.end());
  if (item != last) item->second = std::move(last->second);
  elements.erase(last);
}

void WCPYaccClass::UndefAssocItem() {
  auto assoc = assocs_.find(GetVariableName(2));
  if (assoc != assocs_.end()) assoc->second.erase(GetString(4));
}

void WCPYaccClass::UndefArray() { arrays_.erase(GetVariableName(2)); }

void WCPYaccClass::UndefAssoc() { assocs_.erase(GetVariableName(2)); }

void WCPYaccClass::VariableSubst() {
  auto found = scalars_.find(GetVariableName(0));
  if (found != scalars_.end()) current_ = found->second;
}

void WCPYaccClass::ArraySubst() {
  auto array = arrays_.find(GetVariableName(0));
  if (array == arrays_.end()) return;
  auto item = array->second.find(String2ULong(elementFromProduction(2).text));
  if (item != array->second.end()) current_ = item->second;
}

void WCPYaccClass::AssocSubst() {
  auto assoc = assocs_.find(GetVariableName(0));
  if (assoc == assocs_.end()) return;
  auto entry = assoc->second.find(GetString(2));
  if (entry != assoc->second.end()) current_ = entry->second;
}

// Three passes in this order: \" to ", \n to a line feed, \\ to \. Each
// search resumes at what the replacement left, so a quote that remains never
// starts a new pair and a run of backslashes collapses to one.
void WCPYaccClass::StringLiteral() {
  std::string text = elementFromProduction(1).text;
  replace_pairs(text, "\\\"", '"');
  replace_pairs(text, "\\n", '\n');
  replace_pairs(text, "\\\\", '\\');
  current_ = std::move(text);
}

void WCPYaccClass::StringLiteral2() { current_ = elementFromProduction(1).text; }

void WCPYaccClass::StringBlank() { current_.clear(); }

void WCPYaccClass::StringConcat() { current_ = GetString(0) + GetString(2); }

void WCPYaccClass::CmdJoin() {
  const std::string separator = GetString(2);
  auto array = arrays_.find(GetVariableName(4));
  if (array == arrays_.end() || array->second.empty()) return;
  for (const auto& [index, value] : array->second) {
    current_ += value;
    current_ += separator;
  }
  current_.resize(current_.size() - separator.size());
}

void WCPYaccClass::CmdChr() {
  current_.assign(1, static_cast<char>(String2ULong(elementFromProduction(2).text) % 256));
}

void WCPYaccClass::CmdStringTime() { current_ = ULong2String(static_cast<uint32_t>(seconds_since_1970())); }

void WCPYaccClass::CmdStringTrue() { current_ = True; }

void WCPYaccClass::CmdStringFalse() { current_ = False; }

// The argument's value without its first character names a scalar (so
// length('$name') measures $name); an unknown name yields "".
void WCPYaccClass::CmdLength() {
  std::string name = GetString(2);
  if (name.empty()) return;
  auto found = scalars_.find(name.substr(1));
  if (found != scalars_.end()) current_ = ULong2String(found->second.size());
}
