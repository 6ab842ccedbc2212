/*
 * Recognises command words, automatic senders and automatic subjects in mail, and finds addresses
 * in square brackets, with patterns run by the GNU regex engine. InitRegexp compiles the shared
 * expressions and has to run first, because an expression without a pattern simply finds nothing.
 * Each mail filter looks at its switch, brings its input to upper case to suit the upper-case
 * patterns, and then either matches at the start of the text or searches all through it. The
 * general operations take any expression or pattern and turn exceptions into a message on stderr
 * and a plain result.
 */
#include "foundation/mailfilters.h"

#include <regex.h>

#include <iostream>
#include <mutex>
#include <vector>

#include "foundation/address.h"
#include "foundation/conversions.h"

// Atomic, so a filter can be switched while other threads are using it; all three start switched
// on.
std::atomic<bool> tovel_Regex::DisableRegexBadFrom{false};
std::atomic<bool> tovel_Regex::DisableRegexBadSubject{false};
std::atomic<bool> tovel_Regex::DisableRegexBadFirstLines{false};

// Shared by all threads without a lock. compile frees the previous pattern, so InitRegexp must not
// run while another thread searches with one of these.
os_regexp tovel_Regex::Regexp_Bad_From;
os_regexp tovel_Regex::Regexp_Bad_Subject;
os_regexp tovel_Regex::Regexp_Bad_FirstLines;
os_regexp tovel_Regex::Regexp_Extract_PurgeID;

namespace {

// Bounds the anchored check in BadFirstLinesMatch only; BadFirstLinesSearch reads the whole text.
constexpr size_t kFirstLinesLimit = 250;
constexpr int32_t kPurgeIdStripLimit = 30;

const char* const kBadFirstLinesWords[] = {
    "LOGIN",         "LOGON",         "DELETE",           "UNSUBSCRIBE",
    "REMOVE",        "PLEASE REMOVE", "PLEASE DELETE",    "PLEASE UNSUBSCRIBE",
};

// "$" is an anchor only at the end of an alternative: "^TOVEL$" wants the word alone on its line,
// while "$EMD" looks for a real dollar sign. ".+" wants at least one character between the words,
// ".*" accepts none.
const char* const kBadFromAlternatives[] = {
    "POST.*MASTER", "WPUSER",    "$EMD",       "VMMAIL",      "MAIL .*SYSTEM", "MAISER",
    "MAIL.+AGENT",  "MAIL.+DAEMON", "TCPMAIL", "BITMAIL",     "MAILMAN",       "^PENDRAKE",
    "^LISTSERV",    "^MAJORDOMO", "^LISTPROC", "^SERVER",     "^TOVEL$",       "^CRENLIST",
};

// The order of the entries does not matter, since the engine takes the longest match at the
// leftmost place, and a repeated entry changes nothing. "." does not match a line feed in this
// syntax, so both words must stand on one line.
const char* const kBadSubjectAlternatives[] = {
    "DELIVERY.*ERROR",     "DELIVERY.*REPORT",      "DELIVERY.*PROBLEM",
    "WARNING.*FROM.*UUCP", "USER.*UNKNOWN",         "UNDELIV.*MAIL",
    "UNDELIV.*MESS",       "PROBLEM.*DELIVER.*MAIL", "PROBLEM.*DELIVER.*MESS",
    "CAN.*DELIV.*MAIL",    "UNABLE.*DELIV.*MAIL",   "UNABLE.*DELIV.*MESS",
    "MAIL.*DELIV",         "MESS.*DELIV",           "FAIL.*MAIL",
    "FAIL.*MESS",          "MAIL.*FAIL",            "MAIL.*RETURN",
    "RETURN.*MAIL",        "MAIL.*ERROR",           "MAIL.*RECEIV",
    "MESS.*RECEIV",        "MESS.*DELIV",           "MAIL.*DELIV",
    "INTERCEPT.*MAIL",     "WAITING.*MAIL",         "READ.*RECEIPT",
    "RECEIPT.*NOTIFIC",    "STATUS.*SIGNAL",        "ERROR.*CONDITION",
    "NO.*REQUEST.*FOUND",  "AUTO.*REPLY",           "AUTO.*GENERAT",
    "AUTO.*ANSWER",        "WAITING.*MAIL",         ".*ON.*VACATION",
    "VIA.*VACATION",       "CONCIERGE.*NOTICE",     "AWAY.*FROM.*MAIL",
    "CAN.*ANSWER",         "CAN.*REPLY",            "OUT.*OFFICE",
    "MESSAGE.*CONFIRMATION", "ABWESENHEITSNOTIZ",   "RECEIPT OF.*MESSAGE",
    "OUT.*TOWN",
};

// The prefix is repeated before every piece because "\|" binds weakest: a "^" written once in
// front would anchor the first alternative alone. Pieces A and B with prefix "^" give "^A\|^B".
template <size_t N>
std::string alternatives(const char* const (&pieces)[N], const std::string& prefix) {
  std::string pattern;
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) pattern += "\\|";
    pattern += prefix + pieces[i];
  }
  return pattern;
}

// The messages of a failed operation: one for a pattern the engine refused,
// one for anything else.
struct failure_texts {
  const char* engine;
  const char* other;
};

constexpr failure_texts kInitFailure{"tovel_Regex::InitRegexp exception: \n",
                                     "Unknown exception in tovel_Regex::InitRegexp"};
constexpr failure_texts kReplaceFailure{"tovel_Regex::ReplaceWithRegex exception: \n",
                                        "Unknown exception in tovel_Regex::ReplaceWithRegex"};
constexpr failure_texts kSearchStringFailure{
    "tovel_Regex::SearchAndReturnString exception: \n",
    "Unknown exception in tovel_Regex::SearchAndReturnString"};
constexpr failure_texts kArrayPatternFailure{
    "tovel_Regex::SearchAndReturnArray1 exception: \n",
    "Unknown exception in tovel_Regex::SearchAndReturnArray1"};
constexpr failure_texts kArrayCompiledFailure{
    "tovel_Regex::SearchAndReturnArray2 exception: \n",
    "Unknown exception in tovel_Regex::SearchAndReturnArray2"};

void report_engine_failure(const failure_texts& texts, const std::string& error_text) {
  std::cerr << texts.engine << std::endl << error_text << std::endl;
}

void report_other_failure(const failure_texts& texts) { std::cerr << texts.other << std::endl; }

// Compiles the pattern for one call; a refused pattern is reported.
bool compile_for_call(os_regexp& expression, const std::string& pattern, const failure_texts& texts) {
  std::string error_text;
  if (expression.compile(pattern, error_text) == tovel_success) return true;
  report_engine_failure(texts, error_text);
  return false;
}

// An empty text, an expression without a pattern and a text without a match all give "", so
// callers cannot tell them apart.
std::string first_match(const std::string& text, const os_regexp& expression) {
  size_t begin = 0, end = 0;
  if (text.empty() || !expression.search(text, 0, begin, end)) return "";
  return text.substr(begin, end - begin);
}

// The user part of a From-style value, upper-cased; false when the address
// cannot be split.
bool sender_user_part(const std::string& from_value, std::string& user) {
  std::string address, name;
  ExtractEmailAddressAndName("", from_value, address, name);
  std::string domain;
  return parseEmailAddress(ToUpperCase(address), user, domain) == tovel_success;
}

}  // namespace

// ---- os_regexp ----

os_regexp::os_regexp() = default;

// regfree releases what the engine allocated inside the structure; the unique_ptr then releases
// the structure itself.
os_regexp::~os_regexp() {
  if (buffer_) regfree(buffer_.get());
}

// The old pattern goes first and the new one is moved in only after success, so a refused pattern
// leaves the object empty rather than with its former pattern.
tovel_result os_regexp::compile(const std::string& pattern, std::string& error_text) {
  if (buffer_) {
    regfree(buffer_.get());
    buffer_.reset();
  }
  // The syntax bits are process-wide in glibc; set them once, before the
  // first compile, and never change them.
  static std::once_flag syntax_set;
  std::call_once(syntax_set, [] { re_set_syntax(0); });

  auto buffer = std::make_unique<re_pattern_buffer>();
  // A null buffer with size 0 makes the engine allocate its own storage; a null translate table
  // keeps matching case-sensitive.
  buffer->buffer = nullptr;
  buffer->allocated = 0;
  buffer->fastmap = nullptr;
  buffer->translate = nullptr;
  const char* error = re_compile_pattern(pattern.data(), pattern.size(), buffer.get());
  if (error != nullptr) {
    error_text = error;
    regfree(buffer.get());
    return tovel_failure;
  }
  // Lets "^" match after every line feed and "$" before one, not just at the ends of the text.
  // BadFirstLinesSearch relies on this to find a command word on a later line.
  buffer->newline_anchor = 1;
  // Every search hands in registers of its own; the engine then never
  // allocates into, or records anything in, the shared buffer.
  buffer->regs_allocated = REGS_FIXED;
  buffer_ = std::move(buffer);
  return tovel_success;
}

bool os_regexp::search(const std::string& text, size_t start, size_t& match_begin,
                       size_t& match_end) const {
  if (!buffer_ || start > text.size()) return false;
  // One register for the whole match and one for each group, so the purge ID pattern, with its
  // single group, needs two. With fixed registers the engine does not enlarge the arrays.
  const size_t count = buffer_->re_nsub + 1;
  std::vector<regoff_t> starts(count), ends(count);
  re_registers registers{};
  registers.num_regs = static_cast<decltype(registers.num_regs)>(count);
  registers.start = starts.data();
  registers.end = ends.data();
  const regoff_t length = static_cast<regoff_t>(text.size());
  const regoff_t from = static_cast<regoff_t>(start);
  // The whole text is passed along with an offset, not a substring, so the engine sees the
  // character before start and "^" does not match there unless a line begins.
  regoff_t found = re_search(buffer_.get(), text.data(), length, from, length - from, &registers);
  // The engine returns -1 for no match and -2 for an internal error; both end here as "not found".
  if (found < 0) return false;
  match_begin = static_cast<size_t>(starts[0]);
  match_end = static_cast<size_t>(ends[0]);
  return true;
}

int32_t os_regexp::match(const std::string& text, size_t start) const {
  if (!buffer_ || start > text.size()) return -1;
  regoff_t length = re_match(buffer_.get(), text.data(), static_cast<regoff_t>(text.size()),
                             static_cast<regoff_t>(start), nullptr);
  return length < 0 ? -1 : static_cast<int32_t>(length);
}

// ---- tovel_Regex: the filters ----

std::string tovel_Regex::BadSubjectPattern() { return alternatives(kBadSubjectAlternatives, ""); }

std::string tovel_Regex::BadFirstLinesPattern() {
  return alternatives(kBadFirstLinesWords, "^[ \r\n\t]*");
}

std::string tovel_Regex::BadFromPattern() { return alternatives(kBadFromAlternatives, ""); }

std::string tovel_Regex::PurgeIdPattern() {
  return "\\[\\([^ :\n\r\t<>]+@[^ \n\r\t<>]+\\.[a-zA-Z][a-zA-Z][^ \n\r\t<>]*\\)\\]";
}

void tovel_Regex::InitRegexp() {
  try {
    const struct {
      // A reference, so that compile fills the shared static object; os_regexp cannot be copied.
      os_regexp& expression;
      std::string pattern;
    } filters[] = {{Regexp_Bad_Subject, BadSubjectPattern()},
                   {Regexp_Bad_FirstLines, BadFirstLinesPattern()},
                   {Regexp_Bad_From, BadFromPattern()},
                   {Regexp_Extract_PurgeID, PurgeIdPattern()}};
    for (const auto& filter : filters) {
      std::string error_text;
      if (filter.expression.compile(filter.pattern, error_text) != tovel_success) {
        report_engine_failure(kInitFailure, error_text);
        return;
      }
    }
  } catch (...) {
    report_other_failure(kInitFailure);
  }
}

int32_t tovel_Regex::BadFirstLinesMatch(const std::string& message_text) const {
  if (GetDisableRegexBadFirstLines()) return 0;
  // Cutting before the conversion keeps the cost small for a long message. A hit is a result above
  // 0, since -1 means no match.
  return Regexp_Bad_FirstLines.match(ToUpperCase(message_text.substr(0, kFirstLinesLimit)));
}

int32_t tovel_Regex::BadSubjectMatch(const std::string& subject) const {
  if (GetDisableRegexBadSubject()) return 0;
  // Looks at the start of the subject only: "Mail delivery" gives 10 for "MAIL DELIV", but "Re:
  // mail delivery" gives -1, although BadSubjectSearch finds "MAIL DELIV" in it.
  return Regexp_Bad_Subject.match(ToUpperCase(subject));
}

// The sender patterns are looked for anywhere in the user part (an owner-
// or bounce- prefix does not hide a robot's name); those written with "^"
// only at its start.
int32_t tovel_Regex::BadFromMatch(const std::string& from_value) const {
  if (GetDisableRegexBadFrom()) return 0;
  std::string user;
  if (!sender_user_part(from_value, user)) return 0;
  return static_cast<int32_t>(first_match(user, Regexp_Bad_From).size());
}

std::string tovel_Regex::BadFirstLinesSearch(const std::string& message_text) const {
  if (GetDisableRegexBadFirstLines()) return "";
  // The match includes the white space before the word: "Hello\n\nremove" returns a line feed
  // followed by "REMOVE".
  return first_match(ToUpperCase(message_text), Regexp_Bad_FirstLines);
}

std::string tovel_Regex::BadSubjectSearch(const std::string& subject) const {
  if (GetDisableRegexBadSubject()) return "";
  return first_match(ToUpperCase(subject), Regexp_Bad_Subject);
}

std::string tovel_Regex::BadFromSearch(const std::string& from_value) const {
  if (GetDisableRegexBadFrom()) return "";
  std::string user;
  // An address that cannot be split is searched as a whole here, whereas BadFromMatch answers 0
  // for it; the "^" patterns then apply to the start of the whole value.
  if (!sender_user_part(from_value, user)) user = ToUpperCase(from_value);
  return first_match(user, Regexp_Bad_From);
}

std::string tovel_Regex::ReturnPurgeIdString(const std::string& message_text) const {
  return first_match(message_text, Regexp_Extract_PurgeID);
}

int32_t tovel_Regex::StripPurgeIdBrackets(std::string& message_text) const {
  int32_t count = 0;
  while (count < kPurgeIdStripLimit) {
    size_t begin = 0, end = 0;
    // Searching again from 0 is fine because an address that lost its brackets no longer matches,
    // and each round shortens the text by two characters.
    if (!Regexp_Extract_PurgeID.search(message_text, 0, begin, end) || end - begin < 4) break;
    message_text.erase(end - 1, 1);
    message_text.erase(begin, 1);
    ++count;
  }
  return count;
}

// ---- tovel_Regex: general operations ----

int32_t tovel_Regex::Match(const std::string& text, const os_regexp& expression) const {
  return expression.match(text);
}

std::string tovel_Regex::SearchAndReturnString(const std::string& text,
                                               const os_regexp& expression) const {
  try {
    return first_match(text, expression);
  } catch (...) {
    report_other_failure(kSearchStringFailure);
    return "";
  }
}

std::string tovel_Regex::SearchAndReturnString(const std::string& text,
                                               const std::string& pattern) const {
  try {
    os_regexp expression;
    if (!compile_for_call(expression, pattern, kSearchStringFailure)) return "";
    return first_match(text, expression);
  } catch (...) {
    report_other_failure(kSearchStringFailure);
    return "";
  }
}

tovel_result tovel_Regex::SearchAndReturnArray(const std::string& text, const os_regexp& expression,
                                               deqString& matches) const {
  try {
    size_t position = 0;
    while (!text.empty() && position <= text.size()) {
      size_t begin = 0, end = 0;
      // An empty match has to end the loop, because position would not move past it: "a*" on "baa"
      // matches nothing at 0, and the list gets no entry.
      if (!expression.search(text, position, begin, end) || begin == end) break;
      matches.push_back(text.substr(begin, end - begin));
      position = end;
    }
  } catch (...) {
    report_other_failure(kArrayCompiledFailure);
  }
  // Success is returned even after an exception; the list keeps the matches found until then, and
  // stderr has the message.
  return tovel_success;
}

tovel_result tovel_Regex::SearchAndReturnArray(const std::string& text, const std::string& pattern,
                                               deqString& matches) const {
  try {
    os_regexp expression;
    // A refused pattern also returns success, with the list unchanged.
    if (!compile_for_call(expression, pattern, kArrayPatternFailure)) return tovel_success;
    deqString found;
    SearchAndReturnArray(text, expression, found);
    matches.insert(matches.end(), found.begin(), found.end());
  } catch (...) {
    report_other_failure(kArrayPatternFailure);
  }
  return tovel_success;
}

int32_t tovel_Regex::ReplaceWithRegex(const std::string& pattern, const std::string& replacement,
                                      std::string& text, bool replace_all) const {
  try {
    os_regexp expression;
    if (!compile_for_call(expression, pattern, kReplaceFailure)) return 0;
    // The work is done on a copy that is swapped in at the end, so an exception leaves the
    // caller's text as it was.
    std::string result = text;
    int32_t count = 0;
    size_t position = 0;
    while (position <= result.size()) {
      size_t begin = 0, end = 0;
      if (!expression.search(result, position, begin, end) || begin == end) break;
      result.replace(begin, end - begin, replacement);
      ++count;
      if (!replace_all) break;
      // Going on behind the replacement keeps it from being matched again: "a" replaced by "aa" in
      // "ba" gives "baa" and a count of 1, where a restart at begin would never finish.
      position = begin + replacement.size();
    }
    text.swap(result);
    return count;
  } catch (...) {
    report_other_failure(kReplaceFailure);
    return 0;
  }
}
