// The command-mail interpreter: the subject and body of a command message
// become command lines, each line's first word selects a command, the
// command's preconditions are tested in a fixed order and its handler runs
// through its guard. Handlers add reply parts; at the end the parts and a
// notice about refused lines go out as one "command-notify" reply to the
// logged-in administrator, else to the sender.
//
// Secrets typed into a command message (the login password, pw= and oldpw=
// values) are replaced by "XXXXX" in every stored or quoted copy before the
// action phrases and the first line run, whatever becomes of the lines; only
// the handler sees the real words.
#include <algorithm>
#include <utility>
#include <vector>

#include "data/cache.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/textlayout.h"
#include "foundation/tokenizer.h"
#include "incoming/extension.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

namespace {

using Words = tovel_OneIncoming::Words;

const char kSecretMask[] = "XXXXX";
const char kNoValidCommands[] = "No valid commands were found in your email message";
const char kLoginFirst[] = "You must first login before using an administrator command.";
const char kNeedRights[] = "You must first login and have admin rights before using an administrator command.";
const char kStopped[] = "Processing of your message was stopped.";
// More refused lines than this end the message after the line in hand.
constexpr uint16_t kRefusedLineLimit = 20;
// A malformed or failed login counts as this many refused lines.
constexpr uint16_t kFailedLoginWeight = 20;

// The state of one run of the line loop.
struct line_loop {
  deqString lines;
  uint32_t index = 0;
  uint16_t refused = 0;
  std::string skipped;
  Words words;
  Words lower;
  std::string command;
  std::string language;
  bool stop = false;
  bool continuation = false;
  bool block = false;
  bool found = false;
  // Below this offset currentCommandLine holds no group marker of the kind
  // looked for next, so a long joined line is searched only once.
  size_t unsearched = 0;
};

using handler = void (*)(tovel_OneIncoming&, line_loop&);

bool valid_list(const std::string& name) { return Cache != nullptr && Cache->isValidListName(name) == tovel_success; }

std::string canonical_word(const std::string& word) {
  std::string command, language;
  if (Cache == nullptr || Cache->CommandWordLookup(word, command, language) != tovel_success) return "";
  return command;
}

// A login counts for the commands that act for others only when it granted
// a right on something.
bool logged_in_with_rights(const tovel_OneIncoming& m) {
  return m.loggedIn && (m.isServerAdmin || !m.adminSites.empty() || !m.adminLists.empty());
}

void refuse(tovel_OneIncoming& m, line_loop& loop, std::initializer_list<const char*> notes, uint16_t weight = 1) {
  loop.refused = static_cast<uint16_t>(loop.refused + weight);
  loop.skipped += m.currentCommandLine + "\n";
  for (const char* note : notes) loop.skipped += std::string(" -> ") + note + "\n";
}

void refuse_text(tovel_OneIncoming& m, line_loop& loop, const std::string& note) {
  loop.refused = static_cast<uint16_t>(loop.refused + 1);
  loop.skipped += m.currentCommandLine + "\n -> " + note + "\n";
}

void guarded(tovel_result retval) { tovel_assert(retval == tovel_success); }

Words words_after(const Words& words, size_t first) {
  return first < words.size() ? Words(words.begin() + static_cast<std::ptrdiff_t>(first), words.end()) : Words();
}

// Replaces every copy of the secret (any letter case) in the stored
// subject, header block and body.
void mask_in_stored_message(tovel_OneIncoming& m, const std::string& secret, const std::string& replacement) {
  if (secret.empty()) return;
  std::string subject = m.inMail.getHdrSubject(), header = m.inMail.getHdrAll(), body = m.inMail.getBody();
  if (ReplaceString(false, secret, replacement, subject, true) != 0) m.inMail.setHdrSubject(subject);
  if (ReplaceString(false, secret, replacement, header, true) != 0) m.inMail.setHdrAll(header);
  if (ReplaceString(false, secret, replacement, body, true) != 0) m.inMail.setBody(body);
}

// The pw= or oldpw= word as it is shown: its prefix as typed and the mask;
// empty for any other word.
std::string masked_password_parameter(const std::string& written) {
  static const std::string prefixes[] = {"pw=", "oldpw="};
  const std::string lower = ToLowerCase(written);
  for (const std::string& prefix : prefixes)
    if (lower.size() > prefix.size() && lower.compare(0, prefix.size(), prefix) == 0)
      return written.substr(0, prefix.size()) + kSecretMask;
  return "";
}

// pw= and oldpw= values are masked like the login's password in the line in
// hand; the handler still receives the words as typed.
void mask_password_parameters(tovel_OneIncoming& m, const line_loop& loop) {
  for (const std::string& written : loop.words) {
    const std::string masked = masked_password_parameter(written);
    if (!masked.empty()) ReplaceString(true, written, masked, m.currentCommandLine, true);
  }
}

const char kMaskedLogin[] = "login XXXXX";

void mask_login_password(tovel_OneIncoming& m, const line_loop& loop) {
  const std::string masked_line = kMaskedLogin;
  std::string body = m.inMail.getBody();
  const bool verbatim = !m.currentCommandLine.empty() &&
                        ReplaceString(true, m.currentCommandLine, masked_line, body, true) != 0;
  if (verbatim) m.inMail.setBody(body);
  // The subject (and so its header line) may hold the line as well.
  std::string subject = m.inMail.getHdrSubject(), header = m.inMail.getHdrAll();
  if (!m.currentCommandLine.empty()) {
    if (ReplaceString(true, m.currentCommandLine, masked_line, subject, true) != 0) m.inMail.setHdrSubject(subject);
    if (ReplaceString(true, m.currentCommandLine, masked_line, header, true) != 0) m.inMail.setHdrAll(header);
  }
  if (!verbatim && loop.words.size() >= 2) mask_in_stored_message(m, loop.words[1], kSecretMask);
  m.currentCommandLine = masked_line;
}

const deq_tokenizer& command_words() {
  static const deq_tokenizer tokenizer(" ,", false, "", "", "", false, true);
  return tokenizer;
}

void drop_quote_marks(line_loop& loop) {
  while (!loop.words.empty() && loop.words.front() == ">") {
    loop.words.pop_front();
    loop.lower.pop_front();
  }
}

std::string entire_message(tovel_OneIncoming& m) {
  return "Your entire message is reproduced below:\n\n---\n\n" + m.inMail.getBody();
}

void add_login_part(tovel_OneIncoming& m, const char* label, const char* subject) {
  const std::string server = Brand::getEmailAdminAt() + m.FromTovelAddress();
  guarded(m.AppendToResponse(m.listName, label, "0", server, server, m.actingAddress, subject, entire_message(m),
                             "", "", false));
}

void run_login(tovel_OneIncoming& m, line_loop& loop) {
  // The stored copies were masked before the first line ran.
  m.currentCommandLine = kMaskedLogin;
  if (loop.lower.size() < 2) {
    refuse(m, loop, {"Correct syntax is: login (enter your password)", kStopped}, kFailedLoginWeight);
    loop.stop = true;
    add_login_part(m, "invalid-login-syntax", "Your login command was not correct.");
    return;
  }
  // A login always speaks for the sender, whatever an earlier become said.
  m.ExtractNameAndEmail(m.actingAddress, m.actingName);
  m.becomeInForce = false;
  if (m.command_Login(m.actingAddress, m.actingName, loop.lower[1]) != tovel_success) {
    m.loggedIn = false;
    const char* note = "Your email address or password did not refer to an administrator.";
    refuse(m, loop, {note, kStopped}, kFailedLoginWeight);
    loop.stop = true;
    add_login_part(m, "not-admin-email", note);
    return;
  }
  m.loggedIn = true;
  m.loginAddress = m.actingAddress;
}

void run_become(tovel_OneIncoming& m, line_loop& loop) {
  if (!m.loggedIn) return refuse(m, loop, {kLoginFirst});
  if (!logged_in_with_rights(m)) return refuse(m, loop, {kNeedRights});
  if (loop.lower.size() < 2 || loop.lower[1].find('@') == std::string::npos || loop.lower[1].size() < 7) {
    refuse(m, loop, {"Correct syntax is: \"become email-address Full Name (name is optional)\"", kStopped});
    loop.stop = true;
    return;
  }
  m.actingAddress = loop.lower[1];
  std::string name;
  Collapse2String(words_after(loop.words, 2), " ", name);
  Trim(name);
  m.actingName = name;
  m.becomeInForce = true;
}

void run_end(tovel_OneIncoming& m, line_loop& loop) {
  loop.stop = true;
  if (loop.lower.size() >= 2 && loop.lower[1] == "quiet") {
    m.quietReply = true;
    const std::string line = "Spotted 'quiet' modifier to 'end' command, so not sending notification to message sender";
    m.AppendToInMailTransact(line);
    TOVEL_TRACE(line);
  }
}

// The list of the line must be a valid list; while a become is in force the
// administrator must also have rights on it, so that nobody acts for another
// address on a list they do not administer.
bool list_needed(tovel_OneIncoming& m, line_loop& loop, const char* note) {
  if (!valid_list(m.listName)) {
    refuse(m, loop, {note});
    return false;
  }
  if (m.becomeInForce && !m.IsAllowedToAdminThisList(m.listName)) {
    refuse(m, loop, {kNeedRights});
    return false;
  }
  return true;
}

const char kNoValidList[] = "You did not specify a valid mailing list name.";

void run_subscribe(tovel_OneIncoming& m, line_loop& loop) {
  if (!list_needed(m, loop, "You did not specify a valid mailing list name to join.")) return;
  for (const std::string& word : loop.words)
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') m.actingName = word.substr(1, word.size() - 2);
  guarded(m.command_Subscribe(m.actingAddress, m.actingName, m.listName, words_after(loop.lower, 1)));
}

void run_unsubscribe(tovel_OneIncoming& m, line_loop& loop) {
  if (!list_needed(m, loop, "You did not specify a valid mailing list name to unsubscribe from.")) return;
  guarded(m.command_Unsubscribe(m.actingAddress, m.actingName, m.listName, words_after(loop.lower, 1)));
}

void run_review(tovel_OneIncoming& m, line_loop& loop) {
  if (!list_needed(m, loop, kNoValidList)) return;
  const std::string option = loop.lower.size() >= 2 ? canonical_word(loop.lower[1]) : "";
  tovel_OneIncoming::ReviewTypes type = tovel_OneIncoming::REVIEW_DEFAULT;
  if (m.DetermineReviewType(option, type) != tovel_success)
    refuse_text(m, loop, "Unknown review option: '" + loop.words[1] + "'.");
  guarded(m.command_Review(m.actingAddress, m.actingName, m.listName, m.IsAllowedToAdminThisList(m.listName), type));
}

void run_set(tovel_OneIncoming& m, line_loop& loop) {
  if (!list_needed(m, loop, kNoValidList)) return;
  guarded(m.command_Set(m.actingAddress, m.actingName, m.listName, words_after(loop.lower, 1)));
}

void run_get(tovel_OneIncoming& m, line_loop& loop) {
  if (loop.lower.size() < 2 && valid_list(m.listName)) return refuse(m, loop, {kNoValidList});
  if (!list_needed(m, loop, kNoValidList)) return;
  guarded(m.command_Get(m.actingAddress, m.actingName, m.listName, words_after(loop.lower, 1)));
}

void run_add(tovel_OneIncoming& m, line_loop& loop) {
  if (!list_needed(m, loop, "You did not specify a valid mailing list name to add to.")) return;
  if (!m.IsAllowedToAdminThisList(m.listName)) return refuse(m, loop, {kNeedRights});
  if (loop.lower.size() < 2) return refuse(m, loop, {"Error: should be \"add Full Name <someone@example.com> [quiet]."});
  guarded(m.command_Add(m.listName, loop.words, m.loginAddress));
}

void run_del(tovel_OneIncoming& m, line_loop& loop) {
  if (!valid_list(m.listName)) {
    if (m.loggedIn && loop.lower.size() >= 2 && loop.lower[1] == "*")
      return guarded(m.command_Del(words_after(loop.lower, 2), "*", m.loginAddress));
    return refuse(m, loop, {"You did not specify a valid mailing list name to delete from."});
  }
  if (!m.IsAllowedToAdminThisList(m.listName)) return refuse(m, loop, {kNeedRights});
  if (loop.lower.size() < 2) return refuse(m, loop, {"Error: should be \"del listname username [quiet]."});
  guarded(m.command_Del(words_after(loop.lower, 1), m.listName, m.loginAddress));
}

void run_report(tovel_OneIncoming& m, line_loop& loop) {
  if (!list_needed(m, loop, "You did not specify a valid mailing list name to report on.")) return;
  if (!m.IsAllowedToAdminThisList(m.listName)) return refuse(m, loop, {kNeedRights});
  guarded(m.command_Report(m.actingAddress, m.listName, words_after(loop.lower, 1)));
}

void run_query(tovel_OneIncoming& m, line_loop& loop) {
  if (!list_needed(m, loop, kNoValidList)) return;
  guarded(m.command_Query(m.actingAddress, m.actingName, m.listName, words_after(loop.lower, 1)));
}

void run_unhold(tovel_OneIncoming& m, line_loop&) { guarded(m.command_Unhold(m.actingAddress)); }
void run_lists(tovel_OneIncoming& m, line_loop&) { guarded(m.command_Lists(m.actingAddress)); }
void run_help(tovel_OneIncoming& m, line_loop&) { guarded(m.command_Help(m.actingAddress)); }
void run_info(tovel_OneIncoming& m, line_loop&) { guarded(m.command_Info(m.actingAddress)); }

void run_purge(tovel_OneIncoming& m, line_loop& loop) {
  guarded(m.command_Purge(m.actingAddress, m.actingName, words_after(loop.lower, 1)));
}

void run_which(tovel_OneIncoming& m, line_loop& loop) {
  if (loop.lower.size() < 2)
    return guarded(m.command_Which(m.actingAddress, m.actingName, false, Words{m.actingAddress}));
  if (!logged_in_with_rights(m))
    return refuse(m, loop, {"You must first login and have admin rights before using 'which' with an email address parameter."});
  guarded(m.command_Which(m.actingAddress, m.actingName, true, words_after(loop.words, 1)));
}

void run_search(tovel_OneIncoming& m, line_loop& loop) {
  if (!list_needed(m, loop, kNoValidList)) return;
  guarded(m.command_Search(m.actingAddress, m.actingName, m.listName, words_after(loop.lower, 1)));
}

void run_moderate(tovel_OneIncoming& m, line_loop& loop) {
  if (!m.loggedIn) return refuse(m, loop, {kLoginFirst});
  const std::string action = loop.lower.size() >= 3 ? canonical_word(loop.lower[1]) : "";
  if (action != "approve" && action != "time" && action != "resubmit" && action != "reject")
    return refuse(m, loop, {"Correct syntax is: \"moderate approve/reject member-id ...."});
  guarded(m.command_Moderate(m.actingAddress, m.actingName, action, words_after(loop.lower, 2)));
}

void run_member(tovel_OneIncoming& m, line_loop& loop) {
  if (!m.loggedIn) return refuse(m, loop, {kLoginFirst});
  const std::string action = loop.lower.size() >= 3 ? canonical_word(loop.lower[1]) : "";
  if (action != "approve" && action != "reject")
    return refuse(m, loop, {"Correct syntax is: \"member approve/reject member-id ...."});
  guarded(m.command_Member(m.actingAddress, m.actingName, action, words_after(loop.lower, 2)));
}

void run_send(tovel_OneIncoming& m, line_loop& loop) {
  if (!m.loggedIn) return refuse(m, loop, {kLoginFirst});
  if (!logged_in_with_rights(m)) return refuse(m, loop, {kNeedRights});
  if (loop.lower.size() < 3) return refuse(m, loop, {"Correct syntax is: \"send document-name email-address ...."});
  guarded(m.command_Send(m.actingAddress, m.actingName, loop.lower[1], words_after(loop.words, 2)));
}

void run_out_of_context(tovel_OneIncoming& m, line_loop& loop) {
  TOVEL_TRACE("Word out of context: '" + loop.lower[0] + "'");
  refuse(m, loop, {"Invalid context for this command."});
}

struct command_entry {
  const char* command;
  handler run;
};

constexpr command_entry kCommands[] = {
    {"subscribe", run_subscribe}, {"unsubscribe", run_unsubscribe}, {"review", run_review},
    {"stats", run_review},        {"set", run_set},                 {"get", run_get},
    {"become", run_become},       {"add", run_add},                 {"del", run_del},
    {"report", run_report},       {"query", run_query},             {"confirm", run_query},
    {"unhold", run_unhold},       {"lists", run_lists},             {"purge", run_purge},
    {"which", run_which},         {"search", run_search},           {"help", run_help},
    {"login", run_login},         {"end", run_end},                 {"moderate", run_moderate},
    {"member", run_member},       {"send", run_send},               {"info", run_info},
};

handler handler_of(const std::string& command) {
  for (const command_entry& entry : kCommands)
    if (command == entry.command) return entry.run;
  return run_out_of_context;
}

bool starts_end_marker(const tovel_OneIncoming& m, const std::string& word) {
  if (word.size() < 2) return false;
  const std::string head = word.substr(0, 2);
  if (head != "--" && head != "==" && head != "**") return false;
  return CaseInsensitiveFind(m.inMail.getHdrAll(), "boundary=", 0) == std::string::npos;
}

// Looks for the marker in the part of the line not searched yet.
bool holds_marker(const std::string& line, const char* marker, size_t& unsearched) {
  if (line.find(marker, unsearched) != std::string::npos) return true;
  unsearched = line.empty() ? 0 : line.size() - 1;
  return false;
}

// Steps 1 to 9 of a message line: false when the line does not complete a
// command line (skipped, comment, continued or inside a group).
bool take_line(tovel_OneIncoming& m, line_loop& loop, const std::string& line) {
  ++loop.index;
  if (loop.refused > kRefusedLineLimit) loop.stop = true;
  if (line.empty()) return false;
  std::string& current = m.currentCommandLine;
  if (loop.continuation || loop.block) {
    if (!current.empty()) current += ' ';
    current += line;
  } else {
    current = line;
    loop.unsearched = 0;
  }
  if (current[0] == '#') return false;
  RightTrim(current);
  const bool more = loop.index < loop.lines.size();
  if (current.size() >= 2) {
    const char last = current.back();
    if (last == '&' || last == '\\') {
      current.pop_back();
      if (more) {
        loop.continuation = true;
        return false;
      }
    } else if (!loop.block && holds_marker(current, "<<", loop.unsearched)) {
      ReplaceString(true, "<<", " ", current, true);
      loop.block = true;
      loop.unsearched = 0;
      current.reserve(m.inMail.getBody().size() + current.size());
    } else if (loop.block && holds_marker(current, ">>", loop.unsearched)) {
      ReplaceString(true, ">>", " ", current, true);
      loop.block = false;
      loop.unsearched = 0;
    }
  }
  if (loop.block && more) return false;
  loop.continuation = false;
  return true;
}

// Masks the secrets of every line in the stored subject, header block and
// body before the first line runs: a failed login, a stop or a line that is
// never read as a command must not leave a password in the row or in a reply
// that quotes the message. The lines are joined as the run joins them (a
// password may follow a continued line), and the raw lines are looked at as
// well (a comment line is never joined). The longest secrets go first, so that
// one that begins with another is never left half shown.
void mask_secrets_of_every_line(tovel_OneIncoming& m, const deqString& lines) {
  std::vector<std::pair<std::string, std::string>> parameters;
  const auto collect = [&parameters](const Words& words) {
    for (const std::string& written : words) {
      const std::string masked = masked_password_parameter(written);
      if (!masked.empty()) parameters.emplace_back(written, masked);
    }
  };
  const std::string in_hand = m.currentCommandLine;
  line_loop scratch;
  scratch.lines = lines;
  std::vector<std::string> logins;
  for (const std::string& line : lines) {
    command_words().tokenize(line, scratch.words);
    collect(scratch.words);
    if (!take_line(m, scratch, line)) continue;
    command_words().tokenize(m.currentCommandLine, scratch.words);
    collect(scratch.words);
    command_words().tokenize(ToLowerCase(m.currentCommandLine), scratch.lower);
    drop_quote_marks(scratch);
    if (!scratch.lower.empty() && canonical_word(scratch.lower[0]) == "login") logins.push_back(m.currentCommandLine);
  }
  std::sort(parameters.begin(), parameters.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [written, masked] : parameters) mask_in_stored_message(m, written, masked);
  for (const std::string& login : logins) {
    m.currentCommandLine = login;
    command_words().tokenize(m.currentCommandLine, scratch.words);
    command_words().tokenize(ToLowerCase(m.currentCommandLine), scratch.lower);
    mask_password_parameters(m, scratch);
    drop_quote_marks(scratch);
    mask_login_password(m, scratch);
  }
  m.currentCommandLine = in_hand;
}

// A phrase may have rewritten the masked message: its lines run as
// rewritten, except that a line the phrase left as it was runs as typed.
// Where the phrase changed the number of lines, every line runs as rewritten,
// a secret in it masked.
void take_rewritten_lines(tovel_OneIncoming& m, const deqString& masked, deqString& lines) {
  deqString now;
  SplitCRLF(false, m.inMail.getHdrSubject() + "\n" + m.inMail.getBody(), now, false);
  if (now == masked) return;
  if (now.size() != masked.size() || masked.size() != lines.size()) {
    lines = now;
    return;
  }
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i] != masked[i]) lines[i] = now[i];
}

void run_command_line(tovel_OneIncoming& m, line_loop& loop) {
  command_words().tokenize(m.currentCommandLine, loop.words);
  command_words().tokenize(ToLowerCase(m.currentCommandLine), loop.lower);
  mask_password_parameters(m, loop);
  drop_quote_marks(loop);
  if (loop.words.empty()) {
    ++loop.refused;
    return;
  }
  if (m.destination != tovel_OneIncoming::DEST_LIST_COMMAND) m.listName.clear();
  if (Cache == nullptr || Cache->CommandWordLookup(loop.lower[0], loop.command, loop.language) != tovel_success) {
    if (starts_end_marker(m, loop.lower[0])) {
      if (!loop.found) {
        ++loop.refused;
        loop.skipped += std::string(kNoValidCommands) + "\n";
      }
      loop.command = "end";
    } else {
      if (!m.inMail.getHdrSubject().empty() && loop.index == 1) return;
      guarded(m.command_Unknown(m.actingAddress));
      ++loop.refused;
      loop.skipped += m.currentCommandLine + "\n";
      return;
    }
  } else {
    loop.found = true;
  }
  if (loop.lower.size() >= 2 && loop.command != "login" && valid_list(loop.lower[1])) {
    m.listName = loop.lower[1];
    loop.words.erase(loop.words.begin() + 1);
    loop.lower.erase(loop.lower.begin() + 1);
  }
  TOVEL_TRACE("Command: '" + loop.command + "' and List: '" + m.listName + "' and language: '" + loop.language +
              "'");
  handler_of(loop.command)(m, loop);
}

void apply_no_command_rule(tovel_OneIncoming& m, line_loop& loop) {
  if (loop.found || loop.refused != 0) return;
  guarded(m.command_Unknown(m.actingAddress));
  loop.refused = 1;
  loop.skipped += (loop.lines.size() == 1 ? loop.lines.front() : std::string(kNoValidCommands)) + "\n";
}

void add_skipped_lines_notice(tovel_OneIncoming& m, const line_loop& loop) {
  if (loop.refused == 0) return;
  std::string quoted;
  QuoteMessage(loop.skipped, quoted);
  const std::string text = "The following lines in your email message did not appear to be\n" + Brand::getName() +
                           " commands and were skipped:\n\n" + quoted + "\n" + "This email message is simply a " +
                           "notification of how " + Brand::getName() + " understood\n" +
                           "your email message.  If you want to resend your commands, send\n" + "them to " +
                           Brand::getEmailNameAt() + m.FromTovelAddress() + "\n\n";
  m.currentCommandLine.clear();
  guarded(m.AppendToResponse(m.listName, "unrecognized-lines", "0", "", "", "", "", text, "", "", false));
}

void send_reply(tovel_OneIncoming& m) {
  const std::string recipient = !m.loginAddress.empty() ? m.loginAddress : m.actingAddress;
  if (m.responseSubject.empty()) m.responseSubject = "re: your email message";
  if (m.quietReply || m.responseParts.empty()) return;
  const std::string separator = "\n\n" + std::string(58, '-') + "\n\n";
  std::string body;
  Collapse2String(m.responseParts, separator, body);
  m.AppendToInMailTransact("Sent email response to '" + recipient + "'");
  const std::string server = Brand::getEmailAdminAt() + m.FromTovelAddress();
  SendIncomingServerMessage(m.listName, "command-notify", "0", server, server, recipient, m.responseSubject, body, "",
                            "", "", false, "7");
}

void run_server_program(tovel_OneIncoming& m, const char* key) {
  if (m.inMemory || Cache == nullptr) return;
  const std::string program = Cache->ConfigValue(key, "");
  if (program.empty()) return;
  int exit_status = 0;
  if (RunInMailExtension(program, m.inMail.getMessageID(), exit_status) != tovel_success) {
    const std::string line = "External program: " + program + " failed to properly execute.";
    m.AppendToInMailTransact(line);
    TOVEL_TRACE(line);
  }
}

}  // namespace

tovel_result tovel_OneIncoming::process_listserv() {
  AppendToInMailTransact("Beginning to process message to " + Brand::getEmailNameAt() + " address");
  if (!inMemory && Cache != nullptr && !Cache->ConfigValue("PgmBefore", "").empty()) {
    run_server_program(*this, "PgmBefore");
    if (inMail.IsThisMailDeleted() == tovel_yes) {
      AppendToInMailTransact("Deleted by 'run before' extension.");
      return tovel_success;
    }
  }
  actingAddress.clear();
  actingName.clear();
  loggedIn = false;
  loginAddress.clear();
  quietReply = false;
  becomeInForce = false;
  if (ExtractNameAndEmail(actingAddress, actingName) != tovel_success) {
    AppendToInMailTransact("Unable to extract email address");
    return tovel_failure;
  }
  // The secrets are masked before the action phrases see the message: a
  // phrase's notice quotes it whole, and a phrase that stops it leaves the
  // row as it stands. The lines keep the words as typed for the handlers.
  line_loop loop;
  SplitCRLF(false, inMail.getHdrSubject() + "\n" + inMail.getBody(), loop.lines, false);
  mask_secrets_of_every_line(*this, loop.lines);
  deqString masked;
  SplitCRLF(false, inMail.getHdrSubject() + "\n" + inMail.getBody(), masked, false);
  std::string action;
  if (CheckForActionPhrases("", action) != tovel_success) TOVEL_TRACE("Action phrase failure");
  if (action == "reject") return tovel_success;
  if (action != "none") TOVEL_NOTIFY("Unknown action phrase action: " + action);
  take_rewritten_lines(*this, masked, loop.lines);

  for (const std::string& line : loop.lines) {
    if (loop.stop) break;
    if (take_line(*this, loop, line)) run_command_line(*this, loop);
    // A change or message of a command was not stored: the commands run
    // again with the message's retry, which sends the one reply.
    if (LostAWrite()) {
      AppendToInMailTransact("A write failed; the commands are processed again later.");
      return tovel_success;
    }
  }
  apply_no_command_rule(*this, loop);

  add_skipped_lines_notice(*this, loop);
  send_reply(*this);
  if (loggedIn) {
    tovel_result retval = inMail.setList(listName.empty() ? "admin" : listName + "-admin");
    tovel_assert(retval == tovel_success);
  }
  run_server_program(*this, "PgmAfter");
  return tovel_success;
}
