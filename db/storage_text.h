// Text helpers of the storage layer: ASCII case, number unpadding, quoting,
// decimal conversions and the repair of text for the xBase files. They keep
// the rules the rest of the system uses for values crossing the storage
// interface; they stay private to db/ (namespace dbtext) so that the storage
// layer does not depend on the order in which the foundation's string helpers
// arrive.
#pragma once

#include <cstdint>
#include <string>

namespace dbtext {

std::string ToLowerCase(const std::string& text);
std::string ToUpperCase(const std::string& text);
// Canonical number text: blanks, one "+" and leading zeros dropped, digits up
// to the first other character; "-" alone or nothing becomes "0".
std::string UnpadNumber(const char* text, size_t length);
std::string UnpadNumber(const std::string& text);
std::string InQuotes(const std::string& text);
std::string ULong2String(uint32_t number);
// Leading decimal digits (after blanks) as a number; none gives 0.
uint32_t String2ULong(const std::string& text);
// Control bytes 1-26 and 28-31 cannot be kept in the FoxPro files.
bool DoesStringContainBadFoxProChars(const std::string& text);
bool FixStringFromContainingBadFoxProChars(std::string& text);
// Every line end (CR, LF, CR LF) becomes CR LF.
void NormalizeCRLF(std::string& text);

}  // namespace dbtext
