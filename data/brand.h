// How the server names itself: the product name shown in texts and the
// e-mail name that forms the local part of its own addresses. Each text is
// worked out on first use (configuration keys rebrandname and rebrandemail,
// with the defaults "Tovel Pendrake" and "tovel" for a missing or empty value)
// and kept for the life of the process, so a change takes effect at the next
// start. The values are read from the config table itself; one holding a
// control byte (CR, LF, NUL or any other) could break a header or an address,
// and counts as missing. Safe to call from any thread.
#pragma once

#include <string>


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
