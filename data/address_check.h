// The keyed check that personal addresses carry (leave, purge, confirmation
// and member bounce addresses, and the "ok" confirmations): 8 upper-case
// letters computed from the address's list part and member id under the
// database's secret, config key AddressKey. Letter i is "A" + (byte i of
// HMAC-SHA256(key, lower-case list part + "-" + id)) mod 26.
// The secret is read once per database directory and kept in memory; when the
// database has none, one is made at random and stored. It never reaches a
// trace. Thread-safe.
#pragma once

#include <string>

// Length of the check.
inline constexpr size_t kPersonalAddressCheckLength = 8;

// The 8 letters for the list part ("mylist", "confirm", "message") and member
// id, or "" when no secret could be read or made (the address then cannot be
// checked, and no caller should issue it).
std::string PersonalAddressCheck(const std::string& list_part, const std::string& member_id);

// True when check is the right check for the list part and id, in any letter
// case; false for a wrong, short, long or empty check and for an empty id.
bool PersonalAddressCheckMatches(const std::string& list_part, const std::string& member_id,
                                 const std::string& check);

// Drops the secret held in memory, so the next check reads the table again.
// The config row class calls it whenever the AddressKey row is written.
void ForgetAddressKey();
