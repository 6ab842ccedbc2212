#include "data/brand.h"

#include <filesystem>

#include "data/config.h"
#include "db/tablefields.h"
#include "foundation/conversions.h"
#include "foundation/vocab.h"

namespace {

const char* const kDefaultEmailName = "tovel";

bool has_control_byte(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The stored value, or the default when it is missing, empty or holds a
// control byte. Before the database exists (start-up, tools without one) the
// defaults answer without touching the storage.
std::string configured_or(const std::string& key, const std::string& fallback) {
  if (Tablefields == nullptr || !std::filesystem::exists(tovel_Table::TablePath("config") + ".dbf"))
    return fallback;
  const std::string value = tovel_Config().QuickValue(key, "");
  return value.empty() || has_control_byte(value) ? fallback : value;
}

}  // namespace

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
