// What a news reader learns about groups and ranges of articles: LIST in its
// forms, NEWGROUPS and NEWNEWS, the overview lines of XOVER, the header lines
// of XHDR, the word matches of XPAT and the searches of SEARCH. They only
// read the lists table, the archive and its word index. Range bounds, since
// stamps and group names are client text: they reach the tables only as
// quoted values, and a bound that is no number selects nothing. Every data
// line goes out dot-stuffed, so a description or subject that begins with
// "." reaches the reader intact; each reply is made whole and leaves in as
// few writes as the socket takes it.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "data/lists.h"
#include "data/messages.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/maphelpers.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "net/nntp_header_value.h"
#include "net/nntp_replies.h"
#include "net/nntp_server.h"

namespace {

constexpr char kCRLF[] = "\r\n";
constexpr const char* kEnd = kNntpEnd;
constexpr const char* kMembersOnly = kNntpMembersOnly;
constexpr const char* kNotInGroup = kNntpNotInGroup;
constexpr char kStampSyntax[] = "501 yymmdd hhmmss [\"GMT\"] [<distributions>]\r\n";
// Larger than any article number: the open end of a range.
constexpr char kOpenEnd[] = "999999999999999999";
constexpr uint32_t kMostXpatResults = 500;
constexpr uint32_t kMostSearchResults = 5000;

bool all_digits(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A range bound read as a number for filtering; the open end is above all.
uint64_t bound_value(const std::string& bound) {
  if (bound == kOpenEnd) return UINT64_MAX;
  return String2ULong(bound);
}

// CCYY.MM.DD HH:MM:SS from yymmdd and hhmmss, copied as text; two-digit
// years below 51 belong to this century. The creation stamps hold local
// time, so a moment given in UTC ("GMT" behind the time) is turned into the
// local time of that moment; a moment that is not all digits cannot be and
// stays as typed.
std::string since_stamp(const std::string& date, const std::string& time, bool utc) {
  const std::string century = String2ULong(date.substr(0, 2)) < 51 ? "20" : "19";
  const std::string typed = century + date.substr(0, 2) + "." + date.substr(2, 2) + "." + date.substr(4, 2) + " " +
                            time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4, 2);
  if (!utc || !all_digits(date) || !all_digits(time)) return typed;
  std::tm moment{};
  moment.tm_year = int(String2ULong(century + date.substr(0, 2))) - 1900;
  moment.tm_mon = int(String2ULong(date.substr(2, 2))) - 1;
  moment.tm_mday = int(String2ULong(date.substr(4, 2)));
  moment.tm_hour = int(String2ULong(time.substr(0, 2)));
  moment.tm_min = int(String2ULong(time.substr(2, 2)));
  moment.tm_sec = int(String2ULong(time.substr(4, 2)));
  const std::time_t seconds = timegm(&moment);
  std::tm local{};
  char text[32];
  if (seconds == std::time_t(-1) || localtime_r(&seconds, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y.%m.%d %H:%M:%S", &local) == 0)
    return typed;
  return text;
}

// Whether the word behind the time says the moment is UTC.
bool given_in_utc(const deqString& words, size_t at) { return words.size() > at && ToUpperCase(words[at]) == "GMT"; }

// The columns an overview line is made of, in the order the archive hands
// them over.
enum overview_column : size_t { kId, kSubject, kFrom, kDate, kList, kHeader, kBody, kOverviewColumns };

const tovel_StringList& overview_columns() {
  static const tovel_StringList columns = [] {
    const str_constants_messages& M = str.messages;
    return tovel_StringList{M.MessageID, M.HdrSubject, M.HdrFrom, M.HdrDate, M.List, M.HdrAll, M.Body};
  }();
  return columns;
}

// From `start` on, every TAB (with tabs) and every CR and LF (with
// line_ends) of the text becomes a blank.
void blank_from(std::string& text, size_t start, bool tabs, bool line_ends) {
  for (size_t at = start; at < text.size(); ++at) {
    char& c = text[at];
    if ((tabs && c == '\t') || (line_ends && (c == '\r' || c == '\n'))) c = ' ';
  }
}

// Appends the text with every TAB, and with line_ends every CR and LF, as a
// blank.
void append_blanked(std::string& out, std::string_view text, bool line_ends) {
  const size_t start = out.size();
  out += text;
  blank_from(out, start, true, line_ends);
}

void append_number(std::string& out, uint32_t number) {
  char digits[16];
  const auto written = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, written.ptr);
}

// The LF characters of a text: memchr steps over the bytes between them
// many at a time, where a body is mostly long lines.
uint32_t line_feeds(std::string_view text) {
  uint32_t count = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while ((at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))) != nullptr) {
    ++count;
    ++at;
  }
  return count;
}

// The eight fields shared by overview and search lines, appended to `line`;
// field 6 is given (TABs and line ends blanked).
void append_article_line(std::string& line, const tovel_RowColumns& article, std::string_view first,
                         std::string_view references, bool line_ends_too) {
  const std::string_view body = article[kBody];
  line += first;
  for (size_t column : {kSubject, kFrom, kDate}) {
    line += '\t';
    append_blanked(line, article[column], line_ends_too);
  }
  line += "\t<";
  line += article[kId];
  line += '@';
  line += article[kList];
  line += ">\t";
  append_blanked(line, references, true);
  line += '\t';
  append_number(line, static_cast<uint32_t>(body.size()));
  line += '\t';
  append_number(line, line_feeds(body));
}

std::string article_line(const tovel_RowColumns& article, const std::string& first, bool line_ends_too) {
  std::string line;
  append_article_line(line, article, first, "", line_ends_too);
  return line;
}

tovel_RowColumns loaded_columns(const tovel_Messages& article) {
  return {article.getMessageID(), article.getHdrSubject(), article.getHdrFrom(), article.getHdrDate(),
          article.getList(),      article.getHdrAll(),     article.getBody()};
}

// A data line as it goes on the wire: a leading "." doubled, CR LF added.
void append_stuffed(std::string& out, const std::string& line) {
  if (line.starts_with('.')) out += '.';
  out += line;
  out += kCRLF;
}

std::string stuffed(const std::string& line) {
  std::string out;
  append_stuffed(out, line);
  return out;
}

void ranked_ids(const mmapSearchResults& results, deqString& ids) {
  for (const auto& [score, id] : results) ids.push_back(id);
}

}  // namespace

void tovel_NNTPServer::send_data_line(const std::string& line, nb_socket& socket) {
  sendResponse(stuffed(line), socket);
}

// Active-list and new-group lines: name, high, low and the flag.
void tovel_NNTPServer::append_group_ranges(const tovel_StringList& names, const char* flag, bool keep_empty,
                                           std::string& reply) {
  for (const std::string& name : names) {
    if (articleRecord.setList(name) != tovel_success) tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
    std::string lowest, highest;
    if (articleRecord.getFirstLastMessageIDFromList(lowest, highest) == tovel_success && !lowest.empty() &&
        !highest.empty())
      append_stuffed(reply, name + " " + highest + " " + lowest + " " + flag);
    else if (keep_empty)
      append_stuffed(reply, name + " 0 0 " + flag);
  }
}

void tovel_NNTPServer::do_nntp_list(nb_socket& socket) {
  const size_t count = commandWords.size();
  const std::string keyword = count >= 2 ? ToLowerCase(commandWords[1]) : "";
  if (count >= 2 && keyword == "overview.fmt") {
    sendResponse(
        "215 Order of fields in overview database.\r\nSubject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\nReferences:\r\n"
        "Bytes:\r\nLines:\r\n.\r\n",
        socket);
  } else if (count >= 2 && keyword == "extensions") {
    sendResponse("215 information follows \r\nSEARCH\r\n.\r\n", socket);
  } else if (count >= 2 && keyword == "srchfields") {
    sendResponse("215 information follows \r\n:TEXT\r\n.\r\n", socket);
  } else if (count >= 2 && keyword == "searches") {
    sendResponse("215 information follows \r\n*\r\n.\r\n", socket);
  } else if (count >= 2 && keyword == "newsgroups") {
    tovel_StringList names;
    listRecord.getAllListsForNNTP(names);
    std::string filter = count >= 3 ? ToLowerCase(commandWords[2]) : "";
    StripChar('*', filter);
    std::string reply = "215 Descriptions in form \"group description\"\r\n";
    for (const std::string& name : names) {
      if (!filter.empty() && CaseInsensitiveFind(name, filter, 0) == std::string::npos) continue;
      if (listRecord.setName(name) != tovel_success)
        tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
      if (listRecord.retrieveFromName() == tovel_success)
        append_stuffed(reply, name + "\t" + listRecord.getDescShort());
    }
    reply += kEnd;
    sendResponse(reply, socket);
  } else if (count == 1 || (count == 2 && keyword == "active")) {
    tovel_StringList names;
    listRecord.getAllListsForNNTP(names);
    std::string reply = "215 Newsgroups in form \"group high low flags\"\r\n";
    append_group_ranges(names, "y", true, reply);
    reply += kEnd;
    sendResponse(reply, socket);
  } else {
    sendResponse("500 not implemented.\r\n", socket);
    if (debug_trace_is_on) DebugDisplay(commandWords);
    TOVEL_NOTIFY("Unknown 'list' command: " + commandWords[1]);
  }
}

void tovel_NNTPServer::do_nntp_newgroups(nb_socket& socket) {
  if (commandWords.size() < 3 || commandWords[1].size() != 6 || commandWords[2].size() != 6) {
    sendResponse(kStampSyntax, socket);
    return;
  }
  const std::string stamp = since_stamp(commandWords[1], commandWords[2], given_in_utc(commandWords, 3));
  std::string reply = "231 New newsgroups follow.\r\n";
  tovel_StringList names;
  listRecord.getAllListsSinceCreatedForNNTP(stamp, names);
  append_group_ranges(names, "n", false, reply);
  reply += kEnd;
  sendResponse(reply, socket);
}

void tovel_NNTPServer::do_nntp_newnews(nb_socket& socket) {
  if (commandWords.size() < 4) {
    sendResponse("501 newsgroups yymmdd hhmmss [\"GMT\"] [<distributions>]\r\n", socket);
    return;
  }
  if (commandWords[2].size() != 6 || commandWords[3].size() != 6) {
    sendResponse(kStampSyntax, socket);
    return;
  }
  const std::string group = commandWords[1];
  if (!isAuthenticated(group)) {
    sendResponse(kMembersOnly, socket);
    return;
  }
  const std::string stamp = since_stamp(commandWords[2], commandWords[3], given_in_utc(commandWords, 4));
  if (articleRecord.setList(group) != tovel_success) tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
  tovel_StringList ids;
  articleRecord.getAllMessagesForListSinceCreate(stamp, ids);
  std::string reply = "230 New news follows\r\n";
  for (const std::string& id : ids) reply += "<" + id + "@" + group + ">\r\n";
  reply += kEnd;
  sendResponse(reply, socket);
}

bool tovel_NNTPServer::may_read_current_group(nb_socket& socket) {
  if (currentGroup.empty()) {
    sendResponse(kNotInGroup, socket);
    return false;
  }
  if (!isAuthenticated(currentGroup)) {
    sendResponse(kMembersOnly, socket);
    return false;
  }
  return true;
}

void tovel_NNTPServer::read_bounds(const std::string& argument, bool dash_opens, bool ids_allowed,
                                   const char* too_many, std::string& low, std::string& high) {
  deqString pieces;
  Split('-', false, argument, pieces);
  if (pieces.empty()) {
    low.clear();
    high.clear();
    tovel_notice();
  } else if (pieces.size() == 1) {
    low = pieces[0];
    if (ids_allowed && low.size() > 1 && low[0] == '<') low = ULong2String(String2ULong(low.substr(1)));
    high = dash_opens ? kOpenEnd : low;
  } else if (pieces.size() == 2) {
    low = pieces[0];
    high = pieces[1];
  } else {
    low = high = pieces[0];
    TOVEL_NOTIFY(std::string(too_many) + commandLine);
  }
}

// The group's ids within the bounds; a bound that is no number selects none.
void tovel_NNTPServer::fetch_range(const std::string& low, const std::string& high, deqString& ids) {
  articleRecord.setList(currentGroup);
  if (!all_digits(low) || !all_digits(high)) return;
  articleRecord.fetchIDsBetweenTwoIDsOneList(low, high, ids);
}

bool tovel_NNTPServer::load_listed_article(const std::string& id) {
  if (id.empty()) {
    tovel_assertion_failed("aMessage.getMessageID().size() > 0", __FILE__, __LINE__);
    return false;
  }
  articleRecord.setMessageID(id);
  if (articleRecord.retrieveFromMessageID() == tovel_success) return true;
  TOVEL_TRACE("Unable to retrieve: " + id);
  return false;
}

// The overview lines of the group's articles within the bounds, read in one
// pass over the archive with only the columns a line needs (not one whole
// row per article), each header block parsed once, or copied from the kept
// lines of the group (append_group_lines). The reply leaves after the pass,
// so that a slow reader never keeps other threads out of the archive.
void tovel_NNTPServer::AppendXOver(const std::string& low, const std::string& high, std::string& reply) {
  std::string references;
  append_group_lines("overview", low, high, overview_columns(),
                     [&](const tovel_RowColumns& row, std::string& line) {
                       first_header_value(row[kHeader], "references", references);
                       append_article_line(line, row, row[kId], references, true);
                     },
                     reply);
}

namespace {

// The data lines of a whole group, in the archive's order: each stuffed and
// ended with CR LF, and where each begins.
struct group_lines {
  std::vector<uint64_t> numbers;
  std::vector<size_t> starts;
  std::string text;
};

// The lines of whole groups (the overview, a header's values), kept while
// the archive shows the stamp they were read under: news readers ask for a
// big group's overview far more often than the archive changes, and then
// each request is a copy of the kept lines within its range, not a pass over
// the archive. At most kMostBytes are kept; a change of the archive lets all
// of them go.
class kept_group_lines {
 public:
  std::shared_ptr<const group_lines> find(const std::string& stamp, const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stamp != stamp_) return nullptr;
    auto found = lines_.find(key);
    return found == lines_.end() ? nullptr : found->second;
  }
  void keep(const std::string& stamp, const std::string& key, std::shared_ptr<const group_lines> lines) {
    const size_t bytes = lines->text.size() + lines->numbers.size() * 2 * sizeof(uint64_t);
    if (bytes > kMostBytes) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (stamp != stamp_ || bytes_ + bytes > kMostBytes) {
      lines_.clear();
      bytes_ = 0;
      stamp_ = stamp;
    }
    auto [at, added] = lines_.emplace(key, std::move(lines));
    if (added) bytes_ += bytes;
  }

 private:
  static constexpr size_t kMostBytes = size_t(64) << 20;
  std::mutex mutex_;
  std::string stamp_;
  std::map<std::string, std::shared_ptr<const group_lines>> lines_;
  size_t bytes_ = 0;
};

kept_group_lines& kept_lines() {
  static kept_group_lines kept;
  return kept;
}

// A range bound as a number: digits only, at most 18 of them (the widest the
// archive's numbers take).
bool number_bound(const std::string& bound, uint64_t& value) {
  if (bound.empty() || bound.size() > 18) return false;
  return std::from_chars(bound.data(), bound.data() + bound.size(), value).ec == std::errc();
}

}  // namespace

// The lines of the group's articles within the bounds, made by `make` from
// the columns of each (a bound that is no number selects none): copied from
// the kept lines of the whole group when the archive is as they were read;
// otherwise read from the archive, and kept when the range holds as many
// numbers as the group has articles (a pass over the whole group costs little
// more then). A narrower range whose lines are not kept is read along its
// numbers and keeps nothing.
void tovel_NNTPServer::append_group_lines(const std::string& kind, const std::string& low, const std::string& high,
                                          const tovel_StringList& columns, const line_maker& make,
                                          std::string& reply) {
  articleRecord.setList(currentGroup);
  if (!all_digits(low) || !all_digits(high)) return;
  std::string line;
  uint64_t from = 0, to = 0;
  std::string stamp;
  if (number_bound(low, from) && number_bound(high, to) && from <= to &&
      articleRecord.getChangeStamp(stamp) == tovel_success) {
    const std::string key = kind + "\n" + currentGroup;
    std::shared_ptr<const group_lines> lines = kept_lines().find(stamp, key);
    uint32_t count = 0;
    std::string first, last;
    if (lines == nullptr && articleRecord.getCountFirstLastMessageIDFromList(count, first, last) == tovel_success &&
        to - from + 1 >= count) {
      auto whole = std::make_shared<group_lines>();
      bool ascending = true;
      articleRecord.visitColumnsBetweenTwoIDsOneList("0", kOpenEnd, columns, [&](const tovel_RowColumns& row) {
        uint64_t number = 0;
        if (std::from_chars(row[0].data(), row[0].data() + row[0].size(), number).ec != std::errc() ||
            (!whole->numbers.empty() && number <= whole->numbers.back()))
          ascending = false;
        whole->numbers.push_back(number);
        whole->starts.push_back(whole->text.size());
        line.clear();
        make(row, line);
        append_stuffed(whole->text, line);
      });
      whole->starts.push_back(whole->text.size());
      // Only lines in the order of their numbers can be cut by a range.
      if (ascending) {
        kept_lines().keep(stamp, key, whole);
        lines = std::move(whole);
      }
    }
    if (lines != nullptr) {
      const auto begin = std::lower_bound(lines->numbers.begin(), lines->numbers.end(), from);
      const auto end = std::upper_bound(begin, lines->numbers.end(), to);
      const size_t start = lines->starts[size_t(begin - lines->numbers.begin())];
      reply.append(lines->text, start, lines->starts[size_t(end - lines->numbers.begin())] - start);
      return;
    }
  }
  articleRecord.visitColumnsBetweenTwoIDsOneList(low, high, columns, [&](const tovel_RowColumns& row) {
    line.clear();
    make(row, line);
    append_stuffed(reply, line);
  });
}

void tovel_NNTPServer::DisplaySearchResults(const deqString& ids, nb_socket& socket) {
  for (const std::string& id : ids) {
    if (!load_listed_article(id)) continue;
    send_data_line(article_line(loaded_columns(articleRecord), id + ":" + id, false), socket);
  }
}

void tovel_NNTPServer::do_nntp_xover(nb_socket& socket) {
  if (!may_read_current_group(socket)) return;
  const std::string argument = commandWords.size() >= 2 ? commandWords[1] : currentArticle;
  std::string low, high;
  read_bounds(argument, commandLine.find('-') != std::string::npos, false, "Too many message ids for xover: ", low,
              high);
  std::string reply = "224 data follows\r\n";
  AppendXOver(low, high, reply);
  reply += kEnd;
  sendResponse(reply, socket);
}

// XHDR and XPAT: the group checks, the word count, then the bounds from the
// third word (a message id stands for its number).
bool tovel_NNTPServer::start_header_command(nb_socket& socket, size_t words_needed, const char* unknown,
                                            std::string& low, std::string& high) {
  if (!may_read_current_group(socket)) return false;
  if (commandWords.size() < words_needed) {
    sendResponse(unknown + commandLine + kCRLF, socket);
    return false;
  }
  const std::string& argument = commandWords[2];
  read_bounds(argument, argument.find('-') != std::string::npos, true, "Too many message ids for xhdr: ", low, high);
  return true;
}

void tovel_NNTPServer::do_nntp_xhdr(nb_socket& socket) {
  std::string low, high;
  if (!start_header_command(socket, 3, "430 Unknown xhdr command: ", low, high)) return;
  const std::string name = ToLowerCase(commandWords[1]);
  TOVEL_TRACE("xhdr header: " + name);
  std::string reply = "221 " + name + " fields follow\r\n";
  articleRecord.setList(currentGroup);
  if (name == "message-id") {
    deqString ids;
    fetch_range(low, high, ids);
    for (const std::string& id : ids) append_stuffed(reply, id + " <" + id + "@" + currentGroup + ">");
  } else {
    // Each article's header block alone; the reply leaves after the pass,
    // as XOVER's does.
    static const tovel_StringList columns{str.messages.MessageID, str.messages.HdrAll};
    std::string value;
    append_group_lines("header " + name, low, high, columns,
                       [&](const tovel_RowColumns& row, std::string& line) {
                         first_header_value(row[1], name, value);
                         line.assign(row[0]);
                         line += ' ';
                         // A folded value would otherwise break into a second, malformed line.
                         const size_t start = line.size();
                         line += value;
                         blank_from(line, start, false, true);
                       },
                       reply);
  }
  reply += kEnd;
  sendResponse(reply, socket);
}

void tovel_NNTPServer::do_nntp_xpat(nb_socket& socket) {
  std::string low, high;
  if (!start_header_command(socket, 4, "430 Unknown search command: ", low, high)) return;
  const std::string field = ToUpperCase(commandWords[1]);
  TOVEL_TRACE("xpat header: " + field);
  std::set<std::string> terms;
  std::string echo;
  for (size_t i = 3; i < commandWords.size(); ++i) {
    std::string term = commandWords[i];
    StripChar('*', term);
    Trim(term);
    if (term.empty()) continue;
    terms.insert(term);
    echo += term + " ";
  }
  TOVEL_TRACE("xpat terms: " + echo);
  sendResponse("221 matched header follows\r\n", socket);
  articleRecord.setList(currentGroup);
  mmapSearchResults results;
  if (!terms.empty())
    articleRecord.searchTextForMessages(terms, kMostXpatResults, true, field == ":TEXT", false, results);
  const uint64_t from = bound_value(low), to = bound_value(high);
  for (const auto& [score, id] : results) {
    const uint64_t number = String2ULong(id);
    if (number < from || number > to) continue;
    send_data_line(field == ":TEXT" ? id + " TEXT" : id + " " + echo + " " + echo, socket);
  }
  sendResponse(kEnd, socket);
}

void tovel_NNTPServer::do_nntp_search(nb_socket& socket) {
  if (commandWords.size() <= 5) {
    sendResponse("501 syntax error: " + commandLine + kCRLF, socket);
    return;
  }
  std::set<std::string> required, excluded;
  bool pending_not = false, pending_group = false, group_named = false;
  for (size_t i = 1; i < commandWords.size(); ++i) {
    std::string value = commandWords[i];
    Trim(value);
    const std::string keyword = ToUpperCase(value);
    if (keyword == "NOT") {
      pending_not = true;
    } else if (keyword == "TEXT" || keyword == "HEADER") {
      // Every search covers header and body words alike.
    } else if (pending_group) {
      pending_group = false;
      StripChar('"', value);
      if (value == "*") {
        sendResponse("502 Sorry, you are only allowed to search one NewsGroup at a time.\r\n", socket);
        return;
      }
      currentGroup = value;
      group_named = true;
      if (!isAuthenticated(currentGroup)) {
        sendResponse(kMembersOnly, socket);
        return;
      }
    } else if (keyword == "NEWSGROUPS") {
      pending_group = true;
    } else {
      StripChar('*', value);
      StripChar('"', value);
      if (value.empty()) continue;
      (pending_not ? excluded : required).insert(value);
      pending_not = false;
    }
  }
  if (!group_named && !isAuthenticated(currentGroup)) {
    sendResponse(kMembersOnly, socket);
    return;
  }
  articleRecord.setList(currentGroup);
  sendResponse("224 search results follow\r\n", socket);
  deqString candidates;
  if (!required.empty()) {
    mmapSearchResults found;
    articleRecord.searchTextForMessages(required, kMostSearchResults, true, true, false, found);
    ranked_ids(found, candidates);
  }
  std::set<std::string> left_out;
  if (!excluded.empty()) {
    mmapSearchResults found;
    articleRecord.searchTextForMessages(excluded, kMostSearchResults, true, true, true, found);
    for (const auto& [score, id] : found) left_out.insert(id);
    if (required.empty()) articleRecord.getAllFromList(candidates);
  }
  if (!left_out.empty()) {
    deqString kept;
    for (const std::string& id : candidates)
      if (!left_out.contains(id)) kept.push_back(id);
    candidates.swap(kept);
  }
  DisplaySearchResults(candidates, socket);
  sendResponse(kEnd, socket);
}
