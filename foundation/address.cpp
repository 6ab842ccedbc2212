/*
 * Splits e-mail addresses into user and domain, and header values into address and display name.
 * parseEmailAddress holds the main rules, and validateEmailAddress and getDomainFromEmailAddress
 * pass through it. IsValidEmailAdress applies a separate test that adds no default domain.
 * ExtractEmailAddressAndName only takes text apart, so its address still needs checking.
 */
#include "foundation/address.h"

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/host.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"

namespace {

constexpr size_t kShortestAddress = 4;
constexpr size_t kQuotedNameLimit = 1000;

bool contains(const std::string& text, char c) { return text.find(c) != std::string::npos; }

// The checks every parse starts with: long enough, no control character.
bool plausible_address_text(const std::string& address) {
  return address.size() >= kShortestAddress && !HoldsControlCharacter(address);
}

// The text with [from, to] cut out; to may lie at or past the end.
std::string cut_out(const std::string& text, size_t from, size_t to) {
  std::string rest = text.substr(0, from);
  if (to + 1 < text.size()) rest += text.substr(to + 1);
  return rest;
}

}  // namespace

bool HoldsControlCharacter(const std::string& text) {
  // Read as unsigned char so that bytes from 128 up, as in UTF-8 text, do not turn negative and
  // count as control characters.
  for (unsigned char c : text)
    if (c < 32 || c == 127) return true;
  return false;
}

tovel_result parseEmailAddress(const std::string& address, std::string& user, std::string& domain) {
  if (!plausible_address_text(address)) return tovel_failure;
  const std::string default_domain = getDefaultDomainName();
  const size_t at = address.rfind('@');
  if (at == std::string::npos) {
    user = address;
    domain = default_domain;
  } else {
    if (at == 0) return tovel_failure;
    user = address.substr(0, at);
    domain = ToLowerCase(address.substr(at + 1));
  }
  RightTrimChar(' ', domain);
  // A domain without a dot is taken as a host of the default domain: "mail" becomes
  // "mail.example.com" if that is "example.com". An empty one stays empty, so "joe@" fails below.
  if (!domain.empty() && !contains(domain, '.') && !default_domain.empty())
    domain += "." + default_domain;
  // user and domain are already written at this point, so callers must check the result before
  // using them.
  const bool usable = !user.empty() && !domain.empty() && !contains(domain, ' ') &&
                      !contains(domain, '\t') && contains(domain, '.');
  return usable ? tovel_success : tovel_failure;
}

tovel_result validateEmailAddress(const std::string& address) {
  std::string user, domain;
  return parseEmailAddress(address, user, domain);
}

tovel_result getDomainFromEmailAddress(const std::string& address, std::string& domain) {
  std::string user;
  return parseEmailAddress(address, user, domain);
}

tovel_result parseEmailAddressUserNameOnly(const std::string& address, std::string& user) {
  if (!plausible_address_text(address)) return tovel_failure;
  const size_t at = address.rfind('@');
  if (at == 0) return tovel_failure;
  // The domain is not looked at: "joe@" gives "joe" here, although parseEmailAddress refuses it.
  user = at == std::string::npos ? address : address.substr(0, at);
  return user.empty() ? tovel_failure : tovel_success;
}

bool IsValidEmailAdress(const std::string& address) {
  if (address.empty()) {
    TOVEL_TRACE("member verify failed: no email address");
    return false;
  }
  deqString pieces;
  Split('@', false, address, pieces);
  return pieces.size() == 2 && contains(pieces[1], '.') && !HoldsControlCharacter(address);
}

void ExtractEmailAddressAndName(const std::string& default_domain, const std::string& value,
                                std::string& address, std::string& name) {
  const size_t lt = value.find('<');
  const size_t lp = value.find('(');
  size_t rp = value.rfind(')');
  if (rp == std::string::npos || !(lp < rp)) rp = value.size();

  std::string found_address, found_name;
  if (lt != std::string::npos) {
    size_t gt = value.find('>', lt);
    if (gt == std::string::npos) gt = value.size();
    found_address = value.substr(lt + 1, gt - lt - 1);
    found_name = cut_out(value, lt, gt);
    Trim(found_name);
  } else if (lp != std::string::npos) {
    found_name = value.substr(lp + 1, rp - lp - 1);
    found_address = cut_out(value, lp, rp);
    Trim(found_name);
    Trim(found_address);
    TOVEL_TRACE("Email: '" + found_address + "'");
    TOVEL_TRACE("Name: '" + found_name + "'");
  } else {
    found_address = value;
  }

  if (!contains(found_address, '@') && !default_domain.empty())
    found_address += "@" + default_domain;
  if (found_name.size() > 1 && found_name.front() == '"')
    found_name = found_name.substr(1, kQuotedNameLimit);
  if (found_name.size() > 1 && found_name.back() == '"') found_name.pop_back();

  RightTrimChar('>', found_address);
  LeftTrimChar('<', found_address);
  // The outputs are written last, from locals, so a caller may pass the same string as value and
  // as address or name.
  address = found_address;
  name = found_name;
}

void ExtractFirstNameFromString(const std::string& full_name, std::string& first_name) {
  deqString pieces;
  Split(' ', false, full_name, pieces);
  // Falls back to the whole text when Split yields no piece.
  first_name = pieces.empty() ? full_name : pieces.front();
}
