// Conversions between numbers, truth values, characters and text. Every table
// value crosses the storage interface as text, so these are the most used
// functions of the server. Numbers are 32-bit whatever the host: unsigned
// values are uint32_t, signed ones int32_t. Case rules cover the 26 ASCII
// letters only and no locale is consulted. Multi-byte values in byte strings
// are big-endian, as on the network. No state, no locks: safe on any thread.
#pragma once

#include <cstdint>
#include <string>

std::string ULong2String(uint32_t value);
std::string Long2String(int32_t value);
// Base 10 after optional white space and sign; stops at the first non-digit.
// No digits give 0, values beyond 32 bits give 4294967295, and a leading "-"
// negates modulo 2^32 ("-5" gives 4294967291).
uint32_t String2ULong(const std::string& text);
// As String2ULong but signed and clamped to the int32_t range. Writes an
// assertion line for texts over 9 characters and converts all the same.
int32_t String2Long(const std::string& InString);
// "N bytes" up to 1023, "Nk" below 10 MiB, "N megs" from there on.
std::string FriendlyKDisplay(uint32_t bytes);

// True exactly for the stored logical value "T".
bool String2Bool(const std::string& text);
// "yes" or "no".
std::string Bool2String(bool value);
std::string Char2String(char c);
std::string ToLowerCase(const std::string& text);
std::string ToUpperCase(const std::string& text);
bool StringContainsUpperCaseChars(const std::string& text);
// True for a text of blanks, CR, LF and tabs only, or an empty one.
bool StringIsEmptyExceptForWhitespace(const std::string& text);

// Dotted quad; the first octet is the most significant byte.
std::string IPLong2String(uint32_t address);
uint16_t BuildUShortFrom2Char(unsigned char high, unsigned char low);
uint32_t BuildULongFrom4Char(unsigned char b1, unsigned char b2, unsigned char b3,
                             unsigned char b4);
void AppendUShort2String(uint16_t value, std::string& out);
void SplitUShort2Char(uint16_t value, unsigned char& high, unsigned char& low);

// The ASCII-only single-byte case changes the string functions share.
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
