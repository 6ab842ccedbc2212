// The address argument of MAIL FROM and RCPT TO: the text after the command
// word, read by GetBracketedText, and refused when the address holds a
// control character (a byte below 32, or 127), which must never reach a
// header or a command of our own.
#pragma once

#include <string>

#include "foundation/maphelpers.h"

struct smtp_address_argument {
  std::string address;
  mapStringString parameters;  // names upper-cased
};

// False with the 553 reply to send when the argument is refused.
bool ParseSmtpAddressArgument(const std::string& text, smtp_address_argument& argument, std::string& refusal);
