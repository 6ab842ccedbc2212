// Feeds arbitrary bytes to the address parsers and the From filters: no read
// past the input, no address with a control character accepted, and the parts
// of an accepted address always come from the address itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/address.h"
#include "foundation/host.h"
#include "foundation/mailfilters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    tovel_Regex::InitRegexp();
    setDefaultDomainName("example.com");
    return true;
  }();
  (void)ready;
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string user, domain;
  if (parseEmailAddress(input, user, domain) == tovel_success) {
    if (HoldsControlCharacter(input) || user.empty() || domain.find('.') == std::string::npos) std::abort();
    if (input.compare(0, user.size(), user) != 0) std::abort();
  }
  if (IsValidEmailAdress(input) && HoldsControlCharacter(input)) std::abort();
  if (parseEmailAddressUserNameOnly(input, user) == tovel_success && input.find(user) != 0) std::abort();

  std::string address, name;
  ExtractEmailAddressAndName("", input, address, name);
  if (address.size() > size || name.size() > size) std::abort();
  ExtractEmailAddressAndName("example.com", input, address, name);
  ExtractFirstNameFromString(input, name);

  tovel_Regex regex;
  if (regex.BadFromMatch(input) < 0) std::abort();
  regex.BadFromSearch(input);
  regex.BadSubjectMatch(input);
  regex.BadFirstLinesSearch(input);
  std::string text = input;
  if (regex.StripPurgeIdBrackets(text) > 30) std::abort();
  return 0;
}
