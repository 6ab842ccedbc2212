/*
 * Splits an SMTP address argument into address and parameters, or leaves a ready refusal and an
 * empty address.
 */
#include "net/smtp_address.h"

#include "foundation/address.h"

bool ParseSmtpAddressArgument(const std::string& text, smtp_address_argument& argument, std::string& refusal) {
  argument.parameters.clear();
  if (GetBracketedText(text, argument.address, argument.parameters) != tovel_success) {
    // On failure the reply text arrives in address, so it is moved out before address is cleared.
    refusal = argument.address;
    argument.address.clear();
    return false;
  }
  if (HoldsControlCharacter(argument.address)) {
    refusal = "553 " + text + "... Control characters not allowed";
    argument.address.clear();
    return false;
  }
  return true;
}
