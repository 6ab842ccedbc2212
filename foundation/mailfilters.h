// Regular expressions and the built-in mail filters.
// os_regexp wraps one GNU regex pattern (glibc's re_compile_pattern/re_search)
// in the Emacs syntax (syntax bits 0) with line anchoring on, no fast map and
// case-sensitive: "\|" alternates, "\( \)" group, bare "*", "+", "?" repeat,
// brackets take backslashes literally and a negated bracket matches LF, and a
// search finds the leftmost, then longest, match. A compiled pattern is only
// read by searches, each with its own registers, so threads share it freely.
// tovel_Regex holds the four filters compiled once by InitRegexp and the three
// switches that turn the mail filters off; its general operations compile a
// pattern given as text for the one call and report a bad one on stderr.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/result.h"
#include "foundation/stringlists.h"

struct re_pattern_buffer;

class os_regexp {
 public:
  os_regexp();
  ~os_regexp();
  os_regexp(const os_regexp&) = delete;
  os_regexp& operator=(const os_regexp&) = delete;

  // Compiles the pattern, replacing any earlier one; on failure the error
  // text is filled and the object holds no pattern.
  tovel_result compile(const std::string& pattern, std::string& error_text);
  bool is_compiled() const { return buffer_ != nullptr; }

  // Leftmost-longest match starting at start or later; false when none.
  bool search(const std::string& text, size_t start, size_t& match_begin, size_t& match_end) const;
  // Length of the longest match at start, -1 when none.
  int32_t match(const std::string& text, size_t start = 0) const;

 private:
  std::unique_ptr<re_pattern_buffer> buffer_;
};

class tovel_Regex {
 public:
  tovel_Regex() = default;
  ~tovel_Regex() = default;

  // Compiles bad Subject, bad first lines, bad From and purge ID in that
  // order; a failure is written to stderr and the rest stay uncompiled.
  static void InitRegexp();

  static bool GetDisableRegexBadFrom() { return DisableRegexBadFrom.load(); }
  static bool GetDisableRegexBadSubject() { return DisableRegexBadSubject.load(); }
  static bool GetDisableRegexBadFirstLines() { return DisableRegexBadFirstLines.load(); }
  static void SetDisableRegexBadFrom(bool off) { DisableRegexBadFrom.store(off); }
  static void SetDisableRegexBadSubject(bool off) { DisableRegexBadSubject.store(off); }
  static void SetDisableRegexBadFirstLines(bool off) { DisableRegexBadFirstLines.store(off); }

  // Anchored matches: 0 when switched off; else the matched length, -1 for
  // none. BadFromMatch searches the sender's user part instead: the length of
  // the first match, 0 for none or for an address it cannot split.
  int32_t BadFirstLinesMatch(const std::string& message_text) const;
  int32_t BadSubjectMatch(const std::string& subject) const;
  int32_t BadFromMatch(const std::string& from_value) const;
  // Searches: the first match in upper case, or empty.
  std::string BadFirstLinesSearch(const std::string& message_text) const;
  std::string BadSubjectSearch(const std::string& subject) const;
  std::string BadFromSearch(const std::string& from_value) const;

  // The first "[address]" in the text, brackets included, or empty.
  std::string ReturnPurgeIdString(const std::string& message_text) const;
  // Removes the brackets of up to 30 bracketed addresses; returns how many.
  int32_t StripPurgeIdBrackets(std::string& message_text) const;

  int32_t Match(const std::string& text, const os_regexp& expression) const;
  std::string SearchAndReturnString(const std::string& text, const os_regexp& expression) const;
  std::string SearchAndReturnString(const std::string& text, const std::string& pattern) const;
  // Appends every successive non-empty match; the list is not emptied first.
  tovel_result SearchAndReturnArray(const std::string& text, const os_regexp& expression,
                                    deqString& matches) const;
  tovel_result SearchAndReturnArray(const std::string& text, const std::string& pattern,
                                    deqString& matches) const;
  // Replaces the first (or every) match by the replacement, taken literally.
  int32_t ReplaceWithRegex(const std::string& pattern, const std::string& replacement,
                           std::string& text, bool replace_all) const;

  // The pattern texts of the filters, as compiled by InitRegexp.
  static std::string BadSubjectPattern();
  static std::string BadFirstLinesPattern();
  static std::string BadFromPattern();
  static std::string PurgeIdPattern();

 private:
  static std::atomic<bool> DisableRegexBadFrom;
  static std::atomic<bool> DisableRegexBadSubject;
  static std::atomic<bool> DisableRegexBadFirstLines;

  static os_regexp Regexp_Bad_From;
  static os_regexp Regexp_Bad_Subject;
  static os_regexp Regexp_Bad_FirstLines;
  static os_regexp Regexp_Extract_PurgeID;
};
