/*
 * Converts numbers, truth values, characters and byte groups to text or bytes and back. Both
 * number readers pass through read_decimal, which separates the sign from the magnitude and stops
 * growing at a ceiling the caller picks; String2ULong and String2Long then apply their own rules
 * for sign and overflow. Malformed text raises no error: whatever digits were read up to the first
 * foreign character count.
 */
#include "foundation/conversions.h"

#include <cstring>

#include "foundation/debug.h"
#include "foundation/fieldvalues.h"

namespace {

// The white space that strtoul-style readers skip before a number.
bool is_number_space(char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The common front of both readers: white space, sign, then the magnitude
// (saturated at the given ceiling, flagged when it went past it).
struct parsed_number {
  bool negative = false;
  bool overflow = false;
  uint64_t magnitude = 0;
};

parsed_number read_decimal(const std::string& text, uint64_t ceiling) {
  parsed_number result;
  size_t pos = 0;
  while (pos < text.size() && is_number_space(text[pos])) ++pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    result.negative = text[pos] == '-';
    ++pos;
  }
  for (; pos < text.size() && is_digit(text[pos]); ++pos) {
    // Digits after an overflow are still consumed but no longer added, so the magnitude stays at
    // the ceiling.
    if (result.overflow) continue;
    // The magnitude is at most the ceiling before this step, and with the callers' ceilings of
    // about 2^32 the product stays far inside 64 bits.
    result.magnitude = result.magnitude * 10 + static_cast<uint64_t>(text[pos] - '0');
    if (result.magnitude > ceiling) {
      result.overflow = true;
      result.magnitude = ceiling;
    }
  }
  return result;
}

}  // namespace

std::string ULong2String(uint32_t value) { return std::to_string(value); }

std::string Long2String(int32_t value) { return std::to_string(value); }

uint32_t String2ULong(const std::string& text) {
  parsed_number n = read_decimal(text, UINT32_MAX);
  // Overflow is settled before the sign, so "-4294967296" gives 4294967295 as well.
  if (n.overflow) return UINT32_MAX;
  uint32_t value = static_cast<uint32_t>(n.magnitude);
  return n.negative ? static_cast<uint32_t>(0u - value) : value;
}

int32_t String2Long(const std::string& InString) {
  tovel_assert(InString.size() <= 9);
  // The negative limit is one further from zero than the positive one.
  parsed_number n = read_decimal(InString, static_cast<uint64_t>(INT32_MAX) + 1);
  // Negated in 64 bits because 2147483648 does not fit an int32_t; "-2147483648" and everything
  // below it end at INT32_MIN.
  if (n.negative) return static_cast<int32_t>(-static_cast<int64_t>(n.magnitude));
  // The shared ceiling lies one above the positive limit, so exactly 2147483648 gets here without
  // the overflow flag and still has to be clamped.
  if (n.magnitude > static_cast<uint64_t>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(n.magnitude);
}

std::string FriendlyKDisplay(uint32_t bytes) {
  if (bytes < 1024) return ULong2String(bytes) + " bytes";
  // The divisions cut off the remainder: 10485759 bytes show as "10239k", one byte more as "10
  // megs".
  if (bytes < 10485760) return ULong2String(bytes / 1024) + "k";
  return ULong2String(bytes / 1048576) + " megs";
}

// The comparison is exact, so the "yes" that Bool2String writes does not read back as true.
bool String2Bool(const std::string& text) { return text == Db_Boolean_True; }

std::string Bool2String(bool value) { return value ? "yes" : "no"; }

std::string Char2String(char c) { return std::string(1, c); }

std::string ToLowerCase(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string ToUpperCase(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool StringContainsUpperCaseChars(const std::string& text) {
  for (char c : text)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

bool StringIsEmptyExceptForWhitespace(const std::string& text) {
  return text.find_first_not_of(" \r\n\t") == std::string::npos;
}

std::string IPLong2String(uint32_t address) {
  return ULong2String(address >> 24) + "." + ULong2String((address >> 16) & 0xff) + "." +
         ULong2String((address >> 8) & 0xff) + "." + ULong2String(address & 0xff);
}

uint16_t BuildUShortFrom2Char(unsigned char high, unsigned char low) {
  return static_cast<uint16_t>(high * 256u + low);
}

uint32_t BuildULongFrom4Char(unsigned char b1, unsigned char b2, unsigned char b3,
                             unsigned char b4) {
  // Each byte is widened before its shift; a plain unsigned char would be promoted to int, and a
  // first byte of 128 or more would run into the sign bit.
  return (static_cast<uint32_t>(b1) << 24) | (static_cast<uint32_t>(b2) << 16) |
         (static_cast<uint32_t>(b3) << 8) | static_cast<uint32_t>(b4);
}

// Appends two bytes whatever the value, so small numbers put a NUL into the string: 258 appends
// the bytes 1 and 2, 5 appends 0 and 5.
void AppendUShort2String(uint16_t value, std::string& out) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xff);
}

void SplitUShort2Char(uint16_t value, unsigned char& high, unsigned char& low) {
  high = static_cast<unsigned char>(value >> 8);
  low = static_cast<unsigned char>(value & 0xff);
}
