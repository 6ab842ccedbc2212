// E-mail addresses and From-style header values taken apart. An address is a
// user part, "@" and a domain, split at the last "@"; a bare user part gets the
// server's default domain (getDefaultDomainName). Addresses holding a control
// character (CR, LF, NUL, TAB, DEL and the rest below 32) are refused by every
// test here, so none can reach an SMTP command or a header. No state and no
// lock of their own; parsing fails by result, never by message.
#pragma once

#include <string>

#include "foundation/result.h"

// User part (case kept) and lower-cased domain, the default domain appended
// to a domain without "."; fails for 3 characters or fewer, a leading "@",
// an empty part, a domain with a blank or tab or without ".". A failed call
// may have set the outputs.
tovel_result parseEmailAddress(const std::string& address, std::string& user, std::string& domain);
tovel_result validateEmailAddress(const std::string& address);
tovel_result getDomainFromEmailAddress(const std::string& address, std::string& domain);
tovel_result parseEmailAddressUserNameOnly(const std::string& address, std::string& user);
// Plausibility of a member's address: two non-empty pieces around "@" (doubled
// "@" count as one), a "." in the second, no control character.
bool IsValidEmailAdress(const std::string& address);
// The address and display name of a From-style value ("Name <a@b>",
// "a@b (Name)", "a@b"); a value without "@" gets "@" + default_domain when
// that is not empty. Never fails; nothing is lower-cased.
void ExtractEmailAddressAndName(const std::string& default_domain, const std::string& value,
                                std::string& address, std::string& name);
// The first blank-separated word, or the whole text when it has none.
void ExtractFirstNameFromString(const std::string& full_name, std::string& first_name);
// True when the text holds a byte below 32 or DEL.
bool HoldsControlCharacter(const std::string& text);
