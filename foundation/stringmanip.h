// Byte-string editing shared by every subsystem: trimming, quoting, single
// characters, counting, case-insensitive search and replacement, removal of
// one item from a separated list, canonical number texts, digit checks and the
// one-letter check character of the special return addresses.
// A character is one byte, case covers the ASCII letters only, no locale is
// read. Editing functions change their string argument in place; builders
// return a new string. Positions are offsets of the string type ("not found"
// is std::string::npos); counts are uint32_t. No state, no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "foundation/result.h"

// White space here is the blank, LF, CR and tab.
void Trim(std::string& text);
void RightTrim(std::string& text);
void LeftTrim(std::string& text);
// Every trailing occurrence; may leave the string empty.
void RightTrimChar(char c, std::string& text);
// Leading occurrences, but never the last remaining character ("<<<" -> "<").
void LeftTrimChar(char c, std::string& text);
void TrimOneChar(char c, std::string& text);
void RightTrimOneChar(char c, std::string& text);
// Only when the string holds at least two characters.
void LeftTrimOneChar(char c, std::string& text);

// A double quote, the text, a double quote; the flag changes nothing.
std::string InQuotes(const std::string& text, bool flag = false);
void RemoveFirstLetter(std::string& text);
uint32_t ReplaceChar(char old_char, char new_char, std::string& text);
uint32_t StripChar(char c, std::string& text);
uint32_t CountChar(char c, const std::string& text);
void RepeatChar(char c, uint32_t count, std::string& out);

// Overlapping occurrences count: after a match at p the search goes on at p+1.
uint32_t CountString(const std::string& needle, const std::string& text);
// ASCII letters compare without regard to case; the needle must not be empty.
size_t CaseInsensitiveFind(const std::string& text, const std::string& needle, size_t start);
// Text brought in by a replacement is never searched again. Returns the count.
uint32_t ReplaceString(bool case_sensitive, const std::string& search,
                       const std::string& replacement, std::string& target, bool all);
bool DoSubstringsExistInString(const std::string& text, const std::deque<std::string>& needles);
// Rebuilds the list without the item; the result ends with the separator
// unless it is empty ("a,b,c" less "b" gives "a,c,").
void StringTokenRemove(char separator, const std::string& item, std::string& list);
// One "/" off each end, then "\/" becomes "/".
void CleanUpRegexp(std::string& pattern);
// A pattern written between slashes is a regular expression, anything else
// plain text compared with case; true with the matched text in match when the
// text holds a non-empty match.
bool doStringFindPossibleRegexp(const std::string& text, const std::string& pattern,
                                std::string& match);
// When the pattern is found, every occurrence of the matched text becomes the
// replacement and the result is true (also when that changed nothing).
bool doStringReplacePossibleRegexp(const std::string& pattern, const std::string& replacement,
                                   std::string& text);

// The canonical form of a number text: optional "-", digits without leading
// zeros; anything unusable gives "0". Texts over 100 characters are reported.
std::string UnpadNumber(const std::string& text);
std::string UnpadNumber(const char* chars, uint32_t length);
// Every character a decimal digit; the empty string counts.
bool isULong(const std::string& text);
// A number, or two numbers joined by dashes ("3-7", "1--2").
bool isIntOrIntRange(const std::string& text);
// A canonically written dotted quad with a first octet of 1 to 255.
bool IsIpAddress(const std::string& text);
// The check character of a text: the sum of signed byte times 1-based position,
// its floating-point remainder by 25, plus 65. Bit-exact on both the address
// generator's and the classifier's side.
std::string GetCheckSumChar(const std::string& text);
// The allocated capacity: the memory estimate of one string.
uint32_t RealSize(const std::string& text);
