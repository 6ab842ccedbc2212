// The option words of one membership (set <list> ..., subscribe <list> ...):
// delivery kind, acknowledgements, copies of own postings, user id, comment,
// password, e-mail address, and the release of held memberships. Words apply
// left to right to the member record in memory; the caller writes the row.
// Each word adds one summary line; a command word that is no option adds its
// line to the trailing text, which the caller puts after the summary.
//
// A list that offers simple subscriptions only refuses every option that
// changes delivery or member data; the e-mail change, the password word that
// confirms it, oldpw= and unhold stay open. An e-mail change needs the
// member's password (pw= after email=) when the member has one, and never
// moves a membership onto an address that already has a row on the list.
// Password values typed into the words appear as "XXXXX" in the summary and
// the trace: the reply can be stored as an outmail row.
#include "data/cache.h"
#include "data/members.h"
#include "foundation/address.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/stringmanip.h"
#include "incoming/fakeable_calls.h"
#include "incoming/member_commands.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

namespace {

const char kHidden[] = "XXXXX";
// Values of userid=, email=, pw= and oldpw= are cut to this many characters.
constexpr size_t kValueCut = 99;
const std::string kPasswordPrefix = "pw=";
const std::string kOldPasswordPrefix = "oldpw=";

// The options that store one fixed value in one column.
struct fixed_option {
  const char* word;
  tovel_result (tovel_Members::*set)(const std::string&);
  const std::string* value;
  const char* summary;
};

const fixed_option kFixedOptions[] = {
    {"mail", &tovel_Members::setSubType, &SubType_mail, " * Set Subscription to 'mail'\n"},
    {"nomail", &tovel_Members::setSubType, &SubType_nomail, " * Set Subscription to 'nomail'\n"},
    {"digest", &tovel_Members::setSubType, &SubType_digest, " * Set Subscription to 'digest' (text digest)\n"},
    {"mimedigest", &tovel_Members::setSubType, &SubType_mimedigest, " * Set Subscription to 'MIME digest'\n"},
    {"index", &tovel_Members::setSubType, &SubType_index, " * Set Subscription to 'index'\n"},
    {"ack", &tovel_Members::setReceiveAck, &Db_Boolean_True, " * Set Acknowledge to 'YES'\n"},
    {"noack", &tovel_Members::setReceiveAck, &Db_Boolean_False, " * Set Acknowledge to 'NO'\n"},
    {"repro", &tovel_Members::setNoRepro, &Db_Boolean_False,
     " * Repro in 'ON'. You will receive copies of your own postings.\n"},
    {"norepro", &tovel_Members::setNoRepro, &Db_Boolean_True,
     " * Repro in 'OFF'. You will not receive copies of your own postings.\n"},
};

const fixed_option* fixed_option_of(const std::string& command) {
  for (const fixed_option& option : kFixedOptions)
    if (command == option.word) return &option;
  return nullptr;
}

// One application of option words; nothing of it outlives the call.
struct option_run {
  tovel_OneIncoming& message;
  tovel_Members& member;
  bool simple;
  std::string& summary;
  std::string& trailing;
  std::string old_password;
  std::string new_address;
  bool change_pending = false;
};

void refuse_on_simple_list(option_run& run, const std::string& word) {
  run.summary += " * Option '" + word + "' is not available for this list.\n";
}

bool same_password(const std::string& a, const std::string& b) { return ToLowerCase(a) == ToLowerCase(b); }

// Another row of the list already holds the address (letter case aside).
bool address_taken_on_list(const tovel_Members& member, const std::string& address) {
  tovel_Members other;
  other.setList(member.getList());
  other.setEmailAddr(address);
  return other.getMemberByEmailAddrAndList() == tovel_success && other.getMemberID() != member.getMemberID();
}

void tell_old_address(option_run& run, const std::string& old_address, const std::string& new_address) {
  tovel_OneIncoming& m = run.message;
  const std::string server = Brand::getEmailNameAt() + m.FromTovelAddress();
  const std::string body = "This is a confirmation that your email address has been changed.\n\n"
                           "As requested, your email address on '" + m.listName + "' has been changed:\n\n"
                           "   From: " + old_address + "\n   To:   " + new_address;
  SendIncomingServerMessage(m.listName, "changed-email", "0", server, server, old_address,
                            "Re: confirmation of email address change", body, "", "", "", false, "7");
}

void change_address(option_run& run) {
  const std::string& address = run.new_address;
  if (!IsValidEmailAdress(address)) {
    run.summary += " * The email address '" + address + "' is not a valid email address.\n";
    return;
  }
  if (address_taken_on_list(run.member, address)) {
    run.summary += " * The email address '" + address + "' is already a member of '" + run.member.getList() + "'.\n";
    return;
  }
  tell_old_address(run, run.member.getEmailAddr(), address);
  run.member.setEmailAddr(address);
  run.summary += " * Set email address to '" + address + "'\n";
}

void start_address_change(option_run& run, const std::string& value) {
  run.new_address = value.substr(0, kValueCut);
  if (!run.member.getPassword().empty()) {
    run.change_pending = true;
    return;
  }
  change_address(run);
}

void password_word(option_run& run, const std::string& word, const std::string& value) {
  const std::string password = value.substr(0, kValueCut);
  if (run.change_pending) {
    run.change_pending = false;
    if (same_password(password, run.member.getPassword())) return change_address(run);
    run.summary += std::string(" * The password you specified, '") + kHidden + "' is not correct.\n"
                   "   You must correctly specify your password before\n"
                   "   you can change your e-mail address.\n";
    return;
  }
  if (run.simple) return refuse_on_simple_list(run, word);
  const std::string& current = run.member.getPassword();
  if (current.empty() || same_password(run.old_password, current)) {
    run.member.setPassword(password);
    run.summary += std::string(" * Set Password to '") + kHidden + "'\n";
  } else if (run.old_password.empty()) {
    run.summary += " * You already have a password, so you must specify it with oldpw=XXX before\n"
                   "   setting it with pw=.  Example: 'set " + run.member.getList() + " oldpw=kiwi pw=" + kHidden +
                   "'\n";
  } else {
    run.summary += std::string(" * The old password you specified, '") + kHidden + "' is not correct.\n"
                   "   You must correctly specify your existing password before\n"
                   "   you will be allowed to change it.\n";
  }
}

// Applies one word whose canonical command is known.
void apply_option(option_run& run, const std::string& word, const std::string& command) {
  const std::string value = word.size() > command.size() ? word.substr(command.size()) : "";
  if (const fixed_option* option = fixed_option_of(command)) {
    if (run.simple) return refuse_on_simple_list(run, word);
    (run.member.*(option->set))(*option->value);
    run.summary += option->summary;
  } else if (command == "userid=" || command == "comment=") {
    if (run.simple) return refuse_on_simple_list(run, word);
    if (command == "userid=") {
      run.member.setUserID(value.substr(0, kValueCut));
      run.summary += " * Set user id to '" + run.member.getUserID() + "'\n";
    } else {
      run.member.setComment(value);
      run.summary += " * Set comment to '" + run.member.getComment() + "'\n";
    }
  } else if (command == "unhold") {
    run.summary += " * Unhold any held memberships\n";
    const tovel_result retval = run.message.command_Unhold(run.member.getEmailAddr());
    tovel_assert(retval == tovel_success);
  } else if (command == "email=") {
    start_address_change(run, value);
  } else if (command == kPasswordPrefix) {
    password_word(run, word, value);
  } else if (command == kOldPasswordPrefix) {
    run.old_password = value.substr(0, kValueCut);
  } else if (command != "quiet") {
    // A command of its own, no option: its line goes after all the others.
    run.trailing += " * Unknown option: '" + word + "' - no action taken.\n";
  }
}

}  // namespace

bool CanonicalCommandWord(const std::string& word, std::string& command) {
  std::string language;
  command.clear();
  return Cache != nullptr && Cache->CommandWordLookup(word, command, language) == tovel_success;
}

std::string OptionWordForTrace(const std::string& word) {
  const std::string lowered = ToLowerCase(word);
  for (const std::string* prefix : {&kPasswordPrefix, &kOldPasswordPrefix})
    if (lowered.size() > prefix->size() && lowered.compare(0, prefix->size(), *prefix) == 0)
      return word.substr(0, prefix->size()) + kHidden;
  return word;
}

tovel_result AddMemberCommandReply(tovel_OneIncoming& message, const std::string& label, const std::string& to,
                                   const std::string& subject, const std::string& text) {
  const std::string server = Brand::getEmailAdminAt() + message.FromTovelAddress();
  const tovel_result retval =
      message.AppendToResponse(message.listName, label, "0", server, server, to, subject, text, "", "", false);
  tovel_assert(retval == tovel_success);
  return tovel_success;
}

tovel_result tovel_OneIncoming::DoCommandSetToOneMember(const Words& words, bool simple_subscription,
                                                        tovel_Members& member, std::string& summary,
                                                        std::string& trailing) {
  option_run run{*this, member, simple_subscription, summary, trailing, "", "", false};
  for (const std::string& word : words) {
    TOVEL_TRACE(OptionWordForTrace(word));
    std::string command;
    if (!CanonicalCommandWord(word, command)) {
      TOVEL_TRACE("set option not found: '" + OptionWordForTrace(word) + "'");
      summary += " * Unknown option: '" + word + "' - no action taken.\n";
      continue;
    }
    apply_option(run, word, command);
  }
  if (run.change_pending)
    summary += " * No password was specified after the e-mail address ( pw=password ).\n"
               "   You must specify your password before you can change your e-mail address.\n";
  return tovel_success;
}
