/*
 * Works out each name once into a function-local static, whose initialisation C++ guards, so
 * concurrent first callers get the same string. The lower-case and "@" forms are built from
 * getEmailName, so they follow the one configured value.
 */
#include "outgoing/brand.h"

#include "foundation/conversions.h"
#include "foundation/vocab.h"

namespace {

const char* const kDefaultEmailName = "tovel";

// The stored value, or the default when it is missing or empty.
std::string configured_or(const std::string& key, const std::string& fallback) {
  std::string value;
  // A stored value counts only on success and when not empty; BrandConfigQuickValue answers
  // failure, so the fallback is what callers get.
  if (BrandConfigQuickValue(key, value) != tovel_success || value.empty()) return fallback;
  return value;
}

}  // namespace

tovel_result BrandConfigQuickValue(const std::string&, std::string& value) {
  value.clear();
  return tovel_failure;
}

const std::string& Brand::getName() {
  static const std::string name = configured_or(str.config.rebrandname, str.misc.ProductName);
  return name;
}

const std::string& Brand::getEmailName() {
  static const std::string name = configured_or(str.config.rebrandemail, kDefaultEmailName);
  return name;
}

const std::string& Brand::getEmailNameLC() {
  static const std::string name = ToLowerCase(getEmailName());
  return name;
}

const std::string& Brand::getEmailNameAt() {
  static const std::string name = getEmailName() + "@";
  return name;
}

const std::string& Brand::getEmailAdminAt() {
  static const std::string name = getEmailName() + "-admin@";
  return name;
}
