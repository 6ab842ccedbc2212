// The add command: a logged-in list administrator puts people on one or more
// lists by mail, without the subscriber's checks. The line is parsed before
// the subscribe lock is taken; then every address is added to every list the
// line names and may be administered, with one result line per address and
// list, and the welcome or confirmation documents the option words ask for.
#include <map>
#include <utility>
#include <vector>

#include "data/cache.h"
#include "foundation/address.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/random.h"
#include "foundation/semaphores.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

namespace {

using Words = tovel_OneIncoming::Words;

const char kAddSubject[] = "Re: your add request";
const char kLimitSubject[] = "Re: your subscribe request";
// One text can serve several recipients because it holds a placeholder and not a password.
// add_one() keeps it in note_ once it has assigned a random password, and run() passes it along
// with the document.
const char kPasswordNote[] = "\n\nNote: the password \"$subst('recip.password')\" has been assigned to you.\n";

// Without a Cache no name counts as valid, so the command answers that the list does not exist.
bool valid_list(const std::string& name) { return Cache != nullptr && Cache->isValidListName(name) == tovel_success; }

// Gives the command a word stands for, or "" when the lookup fails or there is no Cache. The
// caller compares the result with option names, so "" matches none of them and the word is tried
// as a list, address or name.
std::string canonical_word(const std::string& word) {
  std::string command, language;
  if (Cache == nullptr || Cache->CommandWordLookup(word, command, language) != tovel_success) return "";
  return command;
}

// What the words of one add line ask for.
struct add_request {
  // oneconfirm and sendconfirm both create the rows as unconfirmed; oneconfirm sends the
  // confirmation document for the first list alone, sendconfirm for every list added to. onehello
  // limits the welcome document to the first list in the same way. quiet drops the welcome
  // document but does not hold back a confirmation.
  bool quiet = false, oneconfirm = false, onehello = false, sendconfirm = false;
  // The list the command was called with stands at the front, so this is not empty after parsing;
  // add_to_list compares its own name with that entry to know the first list.
  std::deque<std::string> lists;
  // Ordered by the address text, compared exactly; the last name given wins.
  std::map<std::string, std::string> addresses;
  // Addresses written with a blank in them, as written, and their names:
  // refused whole, for cutting one at its blank would add someone else.
  std::vector<std::pair<std::string, std::string>> refused;
};

const char kBlankInAddress[] = "an e-mail address cannot hold a blank";

// A name loses its surrounding quotes and parentheses.
void clean_name(std::string& name) {
  // Quotes go before parentheses, so "(Jane Doe)" written inside quotes ends as Jane Doe, while
  // quotes inside parentheses stay. The last trim takes a blank that stood before the closing
  // mark.
  RightTrim(name);
  RightTrimChar('"', name);
  LeftTrimChar('"', name);
  RightTrimChar(')', name);
  LeftTrimChar('(', name);
  RightTrim(name);
}

// The word that closes the angle bracket opened by words[first] ("<two" of
// "<two words@example.com>") when the words between hold an "@"; 0 when
// words[first] opens no such bracket.
size_t closing_bracket_of_address(const Words& words, size_t first) {
  const std::string& opening = words[first];
  // A word with its own ">" is already a whole bracket and is left to the ordinary address check.
  if (opening.empty() || opening.front() != '<' || opening.find('>') != std::string::npos) return 0;
  bool at_sign = opening.find('@') != std::string::npos;
  for (size_t i = first + 1; i < words.size(); ++i) {
    at_sign = at_sign || words[i].find('@') != std::string::npos;
    if (words[i].find('>') != std::string::npos) return at_sign ? i : 0;
  }
  return 0;
}

add_request parse_add_words(const std::string& first_list, const Words& words) {
  add_request request;
  request.lists.push_back(first_list);
  std::string name;
  bool address_seen = false;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (const size_t closing = closing_bracket_of_address(words, i); closing != 0) {
      // The words are joined again with blanks so that the refusal can quote the address as it was
      // sent; the + 1 is there because the end of the range is exclusive.
      std::string written;
      Collapse2String(Words(words.begin() + static_cast<std::ptrdiff_t>(i),
                            words.begin() + static_cast<std::ptrdiff_t>(closing) + 1),
                      " ", written);
      clean_name(name);
      request.refused.emplace_back(written, name);
      name.clear();
      // The loop's own increment then moves past the closing word, so no piece of the refused
      // address is read again as an address or a name.
      i = closing;
      continue;
    }
    const std::string option = canonical_word(word);
    // quiet is accepted anywhere on the line, unlike the other options, which count only before
    // the first accepted address.
    if (option == "quiet") {
      request.quiet = true;
      continue;
    }
    // After the first accepted address these words are taken as parts of a name, so a person whose
    // name matches a list or an option does not change the request.
    if (!address_seen) {
      if (option == "oneconfirm" || option == "onehello" || option == "sendconfirm") {
        (option == "oneconfirm" ? request.oneconfirm : option == "onehello" ? request.onehello : request.sendconfirm) =
            true;
        continue;
      }
      if (valid_list(ToLowerCase(word))) {
        request.lists.push_back(ToLowerCase(word));
        continue;
      }
    }
    // A word that fails this test is not dropped; it falls through and joins the name being
    // gathered.
    if (word.find('@') != std::string::npos && validateEmailAddress(word) == tovel_success) {
      std::string address = word;
      Trim(address);
      RightTrimChar('>', address);
      LeftTrimChar('<', address);
      clean_name(name);
      // A single word can still hold an inner blank after trimming; it is refused whole, for the
      // same reason as a bracket spread over several words.
      if (address.find(' ') != std::string::npos) {
        request.refused.emplace_back(word, name);
      } else if (IsValidEmailAdress(address)) {
        request.addresses[address] = name;
        address_seen = true;
      }
      // Cleared whether or not the address was accepted, so that the name of a rejected address is
      // not given to the next one.
      name.clear();
      continue;
    }
    if (!name.empty()) name += ' ';
    name += word;
  }
  // "add list someone@example.org Full Name": the words after a single
  // address name it.
  if (request.addresses.size() == 1 && request.addresses.begin()->second.empty() && !name.empty()) {
    clean_name(name);
    request.addresses.begin()->second = name;
  }
  return request;
}

// The list's MaxMembers against its count of "normal" members (0 is no
// limit); read from the list row loaded for this add, so every address sees
// the rows the addresses before it created.
struct limit_state {
  bool full = false;
  bool nearly_full = false;
  uint32_t free_positions = 0;
};

// For a limit of 100, a count of 94 sets nothing, 96 sets nearly_full with 4 free positions, and
// 100 sets full. A count that cannot be read leaves the state at its defaults, and the add goes on
// as if there were no limit.
limit_state member_limit(const tovel_Lists& list) {
  limit_state state;
  const uint32_t limit = String2ULong(list.getMaxMembers());
  if (limit == 0) return state;
  tovel_Members counter;
  counter.setList(list.getName());
  counter.setMemberType(MemberType_normal);
  uint32_t count = 0;
  if (counter.CountAllUsersOfType(count) != tovel_success) return state;
  if (count >= limit) {
    state.full = true;
    return state;
  }
  // Cannot wrap below zero, because a count at or above the limit has returned already.
  state.free_positions = limit - count;
  state.nearly_full = static_cast<double>(count) >= 0.95 * static_cast<double>(limit);
  return state;
}

std::string name_part(const std::string& name) { return name.empty() ? "" : " (" + name + ")"; }

// One list of the line: its rows, result lines and documents.
class add_to_list {
 public:
  // Keeps references to the message, request, administrator address and result text, so these must
  // outlive the object. The list gets only its name here; run() loads the row after the rights
  // check.
  add_to_list(tovel_OneIncoming& message, const add_request& request, const std::string& list_name,
              const std::string& admin, std::string& result)
      : m_(message), request_(request), first_(list_name == request.lists.front()), admin_(admin),
        result_(result) {
    list_.setName(list_name);
  }

  // Rights are checked first, so a list the login may not administer is not loaded and gets just
  // its refusal line. The documents go out after the loop, one call for the members gathered from
  // this list.
  void run() {
    if (!m_.IsAllowedToAdminThisList(list_.getName())) {
      result_ += "* You do not have security rights to the '" + list_.getName() + "' mailing list.\n";
      m_.AppendToInMailTransact("ADD command not allowed because not an admin of list: '" + list_.getName() + "'");
      return;
    }
    const tovel_result loaded = list_.retrieveFromName();
    // The names in the request passed valid_list() before they got here, so a row that does not
    // load is treated as a broken assumption and not as a sender's mistake.
    tovel_assert(loaded == tovel_success);
    random_passwords_ = String2ULong(list_.getPasswdReqd()) == 2;
    // A full list ends the loop for this list alone; the next list on the line has its own object
    // and its own limit.
    for (const auto& [address, name] : request_.addresses)
      if (!add_one(address, name)) break;
    if (request_.addresses.empty()) {
      m_.AppendToInMailTransact("ADD command failed because the specified e-mail address was invalid.");
      result_ += "No valid e-mail addresses to add to list: " + list_.getName() + ".\n";
    }
    m_.AppendToInMailTransact(std::string("Notification was sent to admin that ADD command ") +
                              (created_ ? "succeeded" : "failed"));
    // At most one of the two is filled: ids enter welcome_ only without oneconfirm and
    // sendconfirm, and confirmation_ only with one of them. The else therefore leaves no member
    // out.
    if (!welcome_.empty())
      m_.SendHelloDocument(welcome_, note_);
    else if (!confirmation_.empty())
      m_.SendConfirmDocument(confirmation_, note_, list_);
  }

 private:
  // Adds a separate part to the administrator's response, apart from the result lines that
  // do_command_Add sends together at the end.
  void reply(const std::string& subject, const std::string& text) {
    const std::string server = Brand::getEmailNameAt() + m_.FromTovelAddress();
    const tovel_result added =
        m_.AppendToResponse(list_.getName(), "add", "0", server, server, admin_, subject, text, "", "", false);
    tovel_assert(added == tovel_success);
  }

  std::string result_line(const char* head, const std::string& address, const std::string& name,
                          const char* preposition) const {
    return head + address + name_part(name) + preposition + "'" + list_.getName() + "'\n";
  }

  // False when the list is full and no further address is to be tried.
  bool add_one(const std::string& address, const std::string& name) {
    if (m_.CheckIfBadSubscribeAddress(address)) {
      m_.AppendToInMailTransact("ADD failed for: '" + address + "' because that is a command address");
      result_ += result_line("Unable to add: ", address, name, " to ");
      return true;
    }
    tovel_Members member;
    member.clear();
    member.setEmailAddr(address);
    member.setFullName(name);
    member.setList(list_.getName());
    member.setSubType(SubType_mail);
    // Counted anew for each address: with one position free and two addresses, the first is added
    // as a normal member and the second finds the list full. Unconfirmed rows do not use up
    // positions, since the count covers normal members.
    const limit_state limit = member_limit(list_);
    if (limit.full) {
      reply(kLimitSubject, "Sorry, but this mailing list has reached its maximum subscriber limit.\n\n");
      m_.AppendToInMailTransact("ADD command failed because this list has reached its maximum subscriber limit");
      result_ += "This list has reached its maximum subscriber limit. Add aborted.\n";
      return false;
    }
    // A warning only; the add goes on. The number still includes the position this address is
    // about to take.
    if (limit.nearly_full) {
      const std::string free_positions = ULong2String(limit.free_positions);
      m_.AppendToInMailTransact("This list is close to its maximum subscriber limit, with only " + free_positions +
                                " new subscriber positions available.");
      reply(kLimitSubject, "Note: this list is close to its maximum subscriber limit, with only\n" +
                               free_positions + " new subscriber positions available.");
    }
    if (String2ULong(list_.getApproveNum()) != 0) member.setNumAppNeed(list_.getApproveNum());
    if (random_passwords_) {
      tovel_RandomNumber random;
      member.setPassword(random.RandomPassword(str.misc.PasswordAdjectives, str.misc.PasswordNouns, "-", ' '));
      m_.AppendToInMailTransact("A random password was assigned to '" + address + "'");
      note_ = kPasswordNote;
    }
    // Must come before PrepForMemberCreate(), whose failure is reported as an existing membership;
    // a pending row would otherwise stand in the way of the new one.
    replace_pending_row(address);
    member.setMemberType(request_.oneconfirm || request_.sendconfirm ? MemberType_confirm : MemberType_normal);
    if (member.PrepForMemberCreate() != tovel_success) {
      m_.AppendToInMailTransact("ADD failed for: '" + address + "' because email address is already a member");
      result_ += result_line("Already a member: ", address, name, " of ");
      created_ = false;
      return true;
    }
    if (member.createNew(false) != tovel_success) {
      m_.AppendToInMailTransact("ADD failed for: '" + address + "'");
      result_ += result_line("Unable to add: ", address, name, " to ");
      created_ = false;
      return true;
    }
    m_.AppendToInMailTransact("ADD succeeded for: '" + address + "'");
    result_ += result_line(request_.quiet ? "Added (quiet): " : "Added: ", address, name, " to ");
    created_ = true;
    // Reached after createNew() has succeeded, so an address that could not be added gets no
    // document.
    if (!request_.quiet && !request_.oneconfirm && !request_.sendconfirm && (!request_.onehello || first_))
      welcome_.push_back(member.getMemberID());
    if (request_.sendconfirm || (request_.oneconfirm && first_)) confirmation_.push_back(member.getMemberID());
    return true;
  }

  // A pending row of the address (left, unconfirmed or awaiting approval)
  // gives way to the new membership.
  void replace_pending_row(const std::string& address) {
    struct pending_kind {
      const std::string* type;
      const char* described;
    };
    // Other kinds, normal members among them, match no entry and keep their row; the caller then
    // reports the address as already a member.
    const pending_kind kinds[] = {{&MemberType_unsub, "unsubscribed"},
                                  {&MemberType_confirm, "unconfirmed"},
                                  {&MemberType_private, "unapproved private list"}};
    tovel_Members existing;
    existing.setEmailAddr(address);
    existing.setList(list_.getName());
    if (existing.getMemberByEmailAddrAndList() != tovel_success) return;
    for (const pending_kind& kind : kinds) {
      if (existing.getMemberType() != *kind.type) continue;
      m_.AppendToInMailTransact("Email address: '" + existing.getEmailAddr() + "' was a previously " +
                                kind.described + " member, so immediately deleted them at id #:" +
                                existing.getMemberID());
      existing.deleteCurrent();
      return;
    }
  }

  tovel_OneIncoming& m_;
  const add_request& request_;
  const bool first_;
  const std::string& admin_;
  // Shared by the objects of all lists on the line; each appends to it, and do_command_Add sends
  // the whole.
  std::string& result_;
  tovel_Lists list_;
  bool random_passwords_ = false;
  bool created_ = false;
  std::string note_;
  deqString welcome_, confirmation_;
};

}  // namespace

// An unknown first list ends the command with tovel_success, because the administrator has been
// answered; tovel_failure is returned only for a line with fewer than two words.
tovel_result tovel_OneIncoming::do_command_Add(const std::string& list, const Words& words,
                                               const std::string& admin_address) {
  TOVEL_TRACE("ADD List='" + list + "'");
  if (!valid_list(list)) {
    const std::string server = Brand::getEmailNameAt() + FromTovelAddress();
    AppendToResponse(list, "add-failed", "0", server, server, admin_address, kAddSubject,
                     "Sorry, there is no list by the name of '" + list + "'", "", "", false);
    AppendToInMailTransact("ADD command failed because there is no list by the name of '" + list + "'");
    return tovel_success;
  }
  if (words.size() < 2) {
    TOVEL_NOTIFY("Too few parameters received in command add");
    return tovel_failure;
  }
  const add_request request = parse_add_words(list, words);
  // Held until the function returns, so the limit counts and row changes of all the lists, and the
  // final reply, fall under one lock.
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SubscribeCommandLock));
  std::string result;
  // Refused addresses are reported once for the whole line, not once per list, and ahead of the
  // list results.
  for (const auto& [written, name] : request.refused) {
    AppendToInMailTransact("ADD refused '" + written + "' because " + kBlankInAddress);
    result += "Not added: " + written + name_part(name) + ": " + kBlankInAddress + "\n";
  }
  for (const std::string& name : request.lists) add_to_list(*this, request, name, admin_address, result).run();
  const std::string server = Brand::getEmailNameAt() + FromTovelAddress();
  AppendToResponse(list, "add", "0", server, server, admin_address, kAddSubject,
                   "The following was the result of your ADD command:\n\n" + result + "\n\n", "", "", false);
  return tovel_success;
}
