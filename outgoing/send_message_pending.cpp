// The sending steps of outgoing mail that are not built yet. Each says so and
// answers that nothing was sent; the issue that builds the delivery engine and
// the server-generated messages replaces these bodies.
#include "foundation/debug.h"
#include "outgoing/send_message.h"

tovel_result sendTovelMessage(const std::string&, const std::string& type, const std::string&, const std::string&,
                              const std::string&, const std::string& to, const std::string&, const std::string&,
                              const std::string&, const std::string&, const std::string&, bool,
                              const std::string&) {
  TOVEL_NOTIFY("Sending server messages is not available yet: type '" + type + "' to '" + to + "' was not sent.");
  return tovel_failure;
}

tovel_result SendOutMailFromMemory(tovel_OutMail&, memory_send_outcome& outcome) {
  outcome = memory_send_outcome::temporary;
  TOVEL_TRACE("Sending from memory is not available yet.");
  return tovel_failure;
}
