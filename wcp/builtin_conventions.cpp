/*
 * Builds the failure texts of the table built-ins and moves data between them and the script's
 * variables. The copying methods return copies, so a built-in can change what it got without
 * touching the script's data. Emptying and filling act on the name given by TargetName(), with
 * arrays and assocs held in separate maps, so one name can have both. A successful call ends in
 * Succeed, which clears the error before setting the value.
 */
#include "wcp/builtin_conventions.h"

#include "wcp/interpreter.h"

std::string WcpOperationFailed(const std::string& object, const std::string& operation) {
  return "a" + WcpOperationFailedBare(object, operation);
}

std::string WcpOperationFailedBare(const std::string& object, const std::string& operation) {
  return object + "::" + operation + "() failed";
}

std::string WcpMissingKeyElement(const std::string& assoc, const std::string& column) {
  return "Array: %" + assoc + " must contain a '" + column + "' element.";
}

std::string WcpRefusedElement(const std::string& failure, const std::string& column, const std::string& value,
                              const std::string& why) {
  if (value.empty()) return failure + ": the '" + column + "' element is empty.";
  return failure + ": '" + value + "' in the '" + column + "' element " + why;
}

std::map<std::string, std::string> WCPYaccClass::CopyAssoc(const std::string& name) const {
  auto assoc = assocs_.find(name);
  return assoc == assocs_.end() ? std::map<std::string, std::string>() : assoc->second;
}

// Values come in ascending index order and the indexes are lost: entries at 2 and 7 become
// positions 0 and 1.
std::deque<std::string> WCPYaccClass::CopyArray(const std::string& name) const {
  std::deque<std::string> values;
  auto array = arrays_.find(name);
  if (array != arrays_.end())
    for (const auto& [index, value] : array->second) values.push_back(value);
  return values;
}

void WCPYaccClass::EmptyTargetArray() { arrays_.erase(TargetName()); }

void WCPYaccClass::EmptyTargetAssoc(bool with_array) {
  assocs_.erase(TargetName());
  if (with_array) arrays_.erase(TargetName());
}

void WCPYaccClass::FillTargetArray(const std::deque<std::string>& items) {
  // Creates the array if it is absent, so an empty list leaves an existing array without elements.
  std::map<uint32_t, std::string>& array = arrays_[TargetName()];
  array.clear();
  uint32_t index = 0;
  for (const std::string& item : items) array[index++] = item;
}

void WCPYaccClass::FillTargetAssoc(const std::map<std::string, std::string>& map) {
  assocs_[TargetName()] = map;
}

void WCPYaccClass::Succeed(const std::string& value) {
  NoError();
  SetCurrentString(value);
}
