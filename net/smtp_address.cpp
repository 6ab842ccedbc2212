#include "net/smtp_address.h"

namespace {

bool has_control_character(const std::string& text) {
  for (unsigned char c : text)
    if (c < 32 || c == 127) return true;
  return false;
}

}  // namespace

bool ParseSmtpAddressArgument(const std::string& text, smtp_address_argument& argument, std::string& refusal) {
  argument.parameters.clear();
  if (GetBracketedText(text, argument.address, argument.parameters) != tovel_success) {
    refusal = argument.address;
    argument.address.clear();
    return false;
  }
  if (has_control_character(argument.address)) {
    refusal = "553 " + text + "... Control characters not allowed";
    argument.address.clear();
    return false;
  }
  return true;
}
