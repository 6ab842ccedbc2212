// How the server names itself: the product name shown in texts and the
// e-mail name that forms the local part of its own addresses. Each text is
// worked out on first use (configuration keys rebrandname and rebrandemail,
// with the defaults "Tovel Pendrake" and "tovel" for a missing or empty value)
// and kept for the life of the process, so a change takes effect at the next
// start. Safe to call from any thread.
#pragma once

#include <string>

#include "foundation/result.h"

class Brand {
 public:
  static const std::string& getName();
  static const std::string& getEmailName();
  // The e-mail name with ASCII letters lowered.
  static const std::string& getEmailNameLC();
  // The e-mail name followed by "@".
  static const std::string& getEmailNameAt();
  // The e-mail name followed by "-admin@".
  static const std::string& getEmailAdminAt();
};

// The stored value of a configuration key, read from the config table itself
// rather than the server cache. The config table is not reachable yet: this
// answers tovel_failure ("not available yet") and leaves the value empty, so
// the brand falls back to its defaults.
tovel_result BrandConfigQuickValue(const std::string& key, std::string& value);
