// The purge command: one address leaves every list at once. List
// administrators' memberships are refused with an explanation, the others
// become "unsub" and get their list's goodbye document.
//
// Anyone can name any address on a purge line, so an address other than the
// sender's own is purged only on proof: the mail went to that member's
// personal purge address (whose keyed check only the member has seen), or
// the sender logged in with rights on some of its lists, and then only those
// memberships change. Otherwise nothing changes and the address itself is
// asked to confirm by writing to its personal purge address.
#include "data/address_check.h"
#include "data/cache.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/vocab.h"
#include "incoming/goodbye_document.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "incoming/personal_addresses.h"
#include "data/brand.h"
#include "outgoing/server_messages.h"

namespace {

using Words = tovel_OneIncoming::Words;

const char kPurgeSubject[] = "Re: your purge request";

// Who may change which memberships of the target.
enum class purge_authority {
  full,        // the sender's own address, or mail to the target's own purge address
  some_lists,  // a login with rights: only the lists it may administer
  confirm,     // nobody vouches for the request: the target is asked
};

class purge_run {
 public:
  explicit purge_run(tovel_OneIncoming& message)
      : m_(message), server_(Brand::getEmailNameAt() + message.FromTovelAddress()) {}

  // Step one: false when the argument names nobody (the reply part is added).
  bool choose_target(const std::string& address, const Words& words) {
    if (words.empty()) {
      target_ = address;
      return true;
    }
    const std::string& argument = words.front();
    if (argument.find('@') != std::string::npos) {
      target_ = argument;
      requester_ = address;
      return true;
    }
    if (String2ULong(argument) != 0) {
      tovel_Members row;
      row.setMemberID(argument);
      if (row.retrieveFromMemberID() == tovel_success) {
        target_ = row.getEmailAddr();
        requester_ = address;
        return true;
      }
    }
    const std::string text = "the purge argument: '" + argument + "' was neither an e-mail address nor a member ID.";
    reply("Sorry, your purge request couldn't be completed because " + text);
    m_.AppendToInMailTransact("PURGE command failed because " + text);
    return false;
  }

  // Step two: false when the target has no membership (the reply part is added).
  bool find_memberships() {
    tovel_Members finder;
    finder.setEmailAddr(target_);
    finder.getAllMemberIDFromEmail(ids_);
    if (!ids_.empty()) return true;
    reply(not_a_member_text());
    m_.AppendToInMailTransact("PURGE command failed because the email address: '" + target_ +
                              "' is not listed as a member of any mailing list");
    return false;
  }

  purge_authority authority() {
    std::string sender, name;
    if (m_.ExtractNameAndEmail(sender, name) == tovel_success && ToLowerCase(sender) == ToLowerCase(target_))
      return purge_authority::full;
    if (sent_to_target_purge_address()) return purge_authority::full;
    if (m_.loggedIn) {
      for (const std::string& id : ids_) {
        tovel_Members row;
        row.setMemberID(id);
        if (row.retrieveFromMemberID() == tovel_success && m_.IsAllowedToAdminThisList(row.getList()))
          return purge_authority::some_lists;
      }
    }
    return purge_authority::confirm;
  }

  // Steps three to five; with only_administered, rows of lists the login may
  // not administer are left alone.
  void purge(bool only_administered) {
    for (const std::string& id : ids_) {
      tovel_Members row;
      row.setMemberID(id);
      if (row.retrieveFromMemberID() != tovel_success) {
        m_.AppendToInMailTransact("PURGE command failed because MEMBER ID : '" + id + "' could not be fetched");
        continue;
      }
      if (only_administered && !m_.IsAllowedToAdminThisList(row.getList())) continue;
      purge_row(row);
    }
    const std::string received = m_.inMail.getHdrAll() + "\n\n" + m_.inMail.getBody();
    if (!summary_.empty()) {
      reply(target_ + "\nhas been unsubscribed from the following mailing lists:\n\n" + summary_ + "\n\n---\n\n");
      if (!requester_.empty()) {
        const std::string body = "As " + requester_ + " requested, you have been unsubscribed\nfrom the following "
                                 "mailing lists:\n\n" + summary_ + "\n\n---\n\n" + received;
        send(m_.listName, "purged", "0", target_, kPurgeSubject, body, "", "6");
      }
    } else {
      reply(not_a_member_text() + "\n\n---\n\n" + received);
    }
    m_.AppendToInMailTransact("Sent purge success notification to '" + target_ + "'");
  }

  // The confirmation road: false when the target has no membership that a
  // purge would change, so the plain steps run (and change nothing).
  bool ask_target_to_confirm(const std::string& sender) {
    for (const std::string& id : ids_) {
      tovel_Members row;
      row.setMemberID(id);
      if (row.retrieveFromMemberID() != tovel_success) continue;
      if (row.getMemberType() == MemberType_unsub || String2Bool(row.getIsListAdm())) continue;
      const std::string purge_address = str.misc.purge_prefix + row.getList() + "-" + id +
                                        PersonalAddressCheck(row.getList(), id) + "@" +
                                        DetermineFromTovelAddress(row.getList(), target_);
      const std::string body = "Your email address '" + target_ + "' was submitted by '" + sender +
                               "' to be\nunsubscribed from all mailing lists.\n\nTo confirm, send an email "
                               "message to\n" + purge_address + "\n\nIf you do not want this, do nothing.\n\n"
                               "---\n\n" + m_.inMail.getHdrAll() + "\n\n" + m_.inMail.getBody();
      send(row.getList(), "purge-conf-req", "0", target_, "Your confirmation is needed", body, "", "7");
      reply("A confirmation request was sent to '" + target_ + "'.");
      m_.AppendToInMailTransact("PURGE of '" + target_ + "' requested by '" + sender +
                                "' was not carried out: a confirmation request was sent to that address");
      return true;
    }
    return false;
  }

 private:
  std::string not_a_member_text() const {
    return "Sorry, but your email address: " + target_ + "\nis not listed as a member of a mailing list.\n\n"
           "Thus, you could not be unsubscribed from any mailing lists.";
  }

  void reply(const std::string& text) {
    const tovel_result added =
        m_.AppendToResponse(m_.listName, "purge", "0", server_, server_, target_, kPurgeSubject, text, "", "", false);
    tovel_assert(added == tovel_success);
  }

  void send(const std::string& list, const char* type, const std::string& member_id, const std::string& to,
            const std::string& subject, const std::string& body, const std::string& headers,
            const char* priority) {
    SendIncomingServerMessage(list, type, member_id, server_, server_, to, subject, body, "", "", headers, false,
                              priority);
  }

  // The message went to the personal purge address of one of the target's
  // memberships, with the right check.
  bool sent_to_target_purge_address() const {
    std::string member_id, list;
    if (!IsPurgeMail(m_.toLocalPart, member_id, list) || member_id.empty()) return false;
    tovel_Members row;
    row.setMemberID(member_id);
    return row.retrieveFromMemberID() == tovel_success && ToLowerCase(row.getEmailAddr()) == ToLowerCase(target_);
  }

  void purge_row(tovel_Members& row) {
    if (row.getMemberType() == MemberType_unsub) {
      summary_ += " * " + row.getList() + " (already unsubscribed)\n";
      return;
    }
    if (row.getIsListAdm() == Db_Boolean_True) {
      reply("Sorry, but because '" + target_ + "' is a list administrator of " + row.getList() +
            "\nyou cannot unsubscribe by email.\n\nThis is a security precaution, to prevent others from\n"
            "unsubscribing you.\n\nTo unsubscribe, you can either use the " + Brand::getName() +
            " Web interface, or\nyou can send the following command to " + server_ +
            "\n\n   login (enter your password here)\n   delete " + row.getList() + " " + target_ + "\n\n");
      m_.AppendToInMailTransact("Purge failed for email address '" + target_ +
                                "' because this member is an administrator of '" + row.getList() + "'");
      return;
    }
    summary_ += " * " + row.getList() + "\n";
    if (row.unsubCurrent() != tovel_success) {
      TOVEL_TRACE("Purge: unable to unsub (delete) member " + row.getMemberID());
      return;
    }
    m_.AppendToInMailTransact("PURGE command succeeded in deleting '" + row.getEmailAddr() + "' from list: '" +
                              row.getList() + "'");
    tovel_Docs document;
    if (FindGoodbyeDocument(row.getList(), row.getEmailAddr(), document) != goodbye_document::found) return;
    send(row.getList(), "goodbye", row.getMemberID(), target_, document.getNativTitle(), document.getBody(),
         document.getHdrAdd(), "6");
    m_.AppendToInMailTransact("Sent custom 'goodbye' document to '" + row.getEmailAddr() + "'");
  }

  tovel_OneIncoming& m_;
  const std::string server_;
  std::string target_;
  std::string requester_;
  tovel_StringList ids_;
  std::string summary_;
};

}  // namespace

tovel_result tovel_OneIncoming::do_command_Purge(const std::string& address, const std::string& name,
                                                 const Words& words) {
  TOVEL_TRACE("PURGE DefaultEmailAddress='" + address + "'  aRealName='" + name);
  purge_run run(*this);
  if (!run.choose_target(address, words) || !run.find_memberships()) return tovel_success;
  switch (run.authority()) {
    case purge_authority::full:
      run.purge(false);
      break;
    case purge_authority::some_lists:
      run.purge(true);
      break;
    case purge_authority::confirm: {
      std::string sender, sender_name;
      if (ExtractNameAndEmail(sender, sender_name) != tovel_success) sender = address;
      if (!run.ask_target_to_confirm(sender)) run.purge(false);
      break;
    }
  }
  return tovel_success;
}
