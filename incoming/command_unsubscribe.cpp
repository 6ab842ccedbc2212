// The unsubscribe command: finds the membership of the target (the acting
// address, another address or a member id), refuses list administrators, and
// either asks the member to confirm by mail or unsubscribes at once and sends
// the goodbye. UnsubscribeCommandLock is held for the whole command, the
// list programs included. Anyone may name another address or member id, so
// such a target is always asked to confirm, whatever the list's ConfUnsub
// says; only the acting address's own membership can be spared the question.
// The request's "ok <id>" carries the keyed check of the member's list, the
// only form the answer handler accepts.
#include <string>

#include "data/address_check.h"
#include "data/cache.h"
#include "data/docs.h"
#include "data/lists.h"
#include "data/members.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "foundation/vocab.h"
#include "incoming/membership_command.h"
#include "incoming/goodbye_document.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

namespace {

using I = tovel_OneIncoming;
using Words = tovel_OneIncoming::Words;

const char kSubject[] = "Re: your unsubscribe request";

class unsubscribe_run : membership_command {
 public:
  unsubscribe_run(I& message, const std::string& address, const std::string& list)
      : membership_command(message, address, list) {}

  void run(const Words& words);

 private:
  void refuse(const std::string& transcript, const std::string& text) { refuse_with(kSubject, transcript, text); }
  void send(const std::string& type, const std::string& member_id, const std::string& from,
            const std::string& subject, const std::string& body, const std::string& headers,
            const std::string& priority) {
    SendIncomingServerMessage(list, type, member_id, from, from, member.getEmailAddr(), subject, body, "", "", headers,
                              false, priority);
  }

  std::string target_of(const Words& kept);
  bool confirmation_needed(const std::string& target, bool confirm_word);
  void ask_for_confirmation();
  void send_goodbye();

  tovel_Lists row;
  tovel_Members member;
  // The target as the replies show it: a member id named on the line stays
  // the id, so nobody learns a member's address by counting ids.
  std::string target_shown;
};

void unsubscribe_run::run(const Words& words) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::UnsubscribeCommandLock));
  load_list(row);
  if (!RunCommandBeforeProgram(m, row.getPgmUnsub1(), "run before unsub", "Deleted by run-before unsub extension."))
    return;
  Words kept;
  const bool confirm_word = take_command_word(words, str.words.confirm, kept);
  const std::string target = target_of(kept);
  if (target_shown.empty()) target_shown = target;
  if (Cache == nullptr || Cache->isValidListName(list) != tovel_success) {
    return refuse("UNSUBSCRIBE failed because there is no list by the name of '" + list + "'",
                  "Sorry, there is no list by the name of '" + list + "'");
  }
  member.setEmailAddr(target);
  member.setList(list);
  if (target.empty() || member.getMemberByEmailAddrAndList() != tovel_success) {
    refuse("Unsubscribe failed because the email address '" + address + "' is not listed as a member of '" + list +
               "'",
           "Sorry, but your email address:\n> " + target_shown + "\n\nis not listed as a member of '" + list +
               "'.\n\nThus, you could not be unsubscribed.\n\n---\n\n" + received());
  } else if (String2Bool(member.getIsListAdm())) {
    return refuse("Unsubscribe failed because the email address '" + address + "' is an administrator of '" + list +
                      "'",
                  "Sorry, but because '" + target_shown + "' is a list administrator of " + list +
                      "\nyou cannot unsubscribe by email.\n\nThis is a security precaution, to prevent others from\n"
                      "unsubscribing you.\n\nTo unsubscribe, you can either use the " +
                      Brand::getName() + " Web interface, or\nyou can send the following command to " + server() +
                      "\n\n   login (enter your password here)\n   delete " + list + " " + target_shown +
                      "\n\n---\n\n" + received());
  } else if (confirmation_needed(target, confirm_word)) {
    return ask_for_confirmation();
  } else {
    send_goodbye();
    // Not saved: the message runs again later, and so does this command.
    if (member.unsubCurrent() != tovel_success) return;
    line("Member: '" + member.getEmailAddr() + "' successfully changed to 'unsubscribed'");
  }
  RunCommandListProgram(m, row.getPgmUnsub2(), "run after unsub");
}

// One kept word is the target (an address, or a member id of any list);
// no word, or several, mean the acting address.
std::string unsubscribe_run::target_of(const Words& kept) {
  if (kept.size() != 1) return address;
  const std::string& word = kept.front();
  if (word.find('@') != std::string::npos) return word;
  if (String2ULong(word) == 0) return "";
  tovel_Members by_id;
  by_id.setMemberID(word);
  const std::string target = by_id.retrieveFromMemberID() == tovel_success ? by_id.getEmailAddr() : "";
  by_id.clear();
  if (!target.empty()) target_shown = word;
  return target;
}

// ConfUnsub 1 always asks; 0 asks when the word confirm was given; 2 never
// asks the acting address, and any other value asks it only for the word
// confirm. Another address is asked in every case.
bool unsubscribe_run::confirmation_needed(const std::string& target, bool confirm_word) {
  if (ToLowerCase(target) != ToLowerCase(address)) return true;
  const uint32_t setting = String2ULong(row.getConfUnsub());
  if (setting == 1) return true;
  if (setting == 2) return false;
  return confirm_word;
}

void unsubscribe_run::ask_for_confirmation() {
  const std::string& id = member.getMemberID();
  const std::string check = PersonalAddressCheck(member.getList(), id);
  tovel_assert(!check.empty());
  const std::string ok = "ok " + id + check;
  const std::string confirm_address = "unsubscribe-confirm@" + m.FromTovelAddress();
  send("unsub-conf-req", id, confirm_address, "Your confirmation is needed (" + ok + ")",
       "Your email address '" + member.getEmailAddr() + "' has been submitted to be\nunsubscribed from the '" + list +
           "' mailing list.\n\n" +
           "This unsubscribe command requires your confirmation that you want to be\nunsubscribed.\n\n" +
           "To confirm that you do want to unsubscribe, reply to this message so that\nthe words \"" + ok +
           "\" appear somewhere on the subject line.\n\n" + "Make sure that your reply message is addressed to\n" +
           confirm_address + "\n\n" +
           "You will receive notification that your confirmation has been received, and\nthat you have been "
           "unsubscribed.\n\nIf you do not want to unsubscribe, do nothing.  You will be kept on the\nmailing "
           "list.\n\n---\n\n" +
           received(),
       "", "7");
  line("Unsubscribe confirmation email message was sent to '" + member.getEmailAddr() + "'");
}

void unsubscribe_run::send_goodbye() {
  const std::string from = server();
  tovel_Docs document;
  if (FindGoodbyeDocument(list, member.getEmailAddr(), document) == goodbye_document::found) {
    send("goodbye", member.getMemberID(), from, document.getNativTitle(), document.getBody(), document.getHdrAdd(),
         "6");
    line("Sent custom 'goodbye' document to '" + member.getEmailAddr() + "'");
    return;
  }
  send("unsubscribed", "0", from, kSubject,
       "As you requested, you have been unsubscribed from '" + list + "'.\n\n---\n\n" + received(), "", "6");
  line("Sent default 'goodbye' document to '" + member.getEmailAddr() + "'");
}

}  // namespace

tovel_result tovel_OneIncoming::do_command_Unsubscribe(const std::string& address, const std::string& name,
                                                       const std::string& list, const Words& words) {
  TOVEL_TRACE("UNSUBSCRIBE DefaultEmailAddress='" + address + "'  aRealName='" + name + "'  List='" + list + "'");
  // A copy: list is this object's listName, which the re-classification
  // after the before-program rewrites.
  unsubscribe_run(*this, address, std::string(list)).run(words);
  return tovel_success;
}
