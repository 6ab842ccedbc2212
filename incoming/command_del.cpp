// The del command: a logged-in administrator unsubscribes members by mail,
// on one list (by address, by member id, or all who are not list
// administrators) or, with "*", an address on every list the login may
// administer. Rows are never deleted, only set to "unsub"; the removed
// members of each list get its goodbye document or a default notice in one
// message, and the administrator one reply part listing what was done.
#include <map>

#include "data/cache.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/semaphores.h"
#include "foundation/stringmanip.h"
#include "incoming/goodbye_document.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"
#include "outgoing/server_messages.h"

namespace {

using Words = tovel_OneIncoming::Words;

const char kDeleteSubject[] = "Re: your delete request";
const char kNoticePriority[] = "6";

// An empty result means the word is no known command word, or that there is no Cache; scan() then
// takes it as a target.
std::string canonical_word(const std::string& word) {
  std::string command, language;
  if (Cache == nullptr || Cache->CommandWordLookup(word, command, language) != tovel_success) return "";
  return command;
}

// A member id only when the word is exactly a number's decimal form, so that
// "0123" or "12abc" is taken as an address.
bool is_member_id(const std::string& word) {
  // The number is written back and compared: "4711" returns unchanged and is an id, "0123" returns
  // as "123" and is not. A value too large for 32 bits cannot come back the same either, and 0 is
  // excluded.
  const uint32_t number = String2ULong(word);
  return number != 0 && ULong2String(number) == word;
}

// Carries one del command through its steps: scan() sorts the words, then either every_list() or
// named_list() removes members and sends their notices, and answer() reports from result_. The
// order matters, since the removal steps read the flags and targets that scan() sets and answer()
// reads the lines they leave.
class del_run {
 public:
  del_run(tovel_OneIncoming& message, const std::string& list, const std::string& admin)
      : m_(message), list_(list), admin_(admin), server_(Brand::getEmailNameAt() + message.FromTovelAddress()) {}

  void scan(const Words& words) {
    for (const std::string& word : words) {
      // noquiet has no entry in the command-word table; without this it
      // would be taken for an address and "all" could never notify.
      const std::string option = word == "noquiet" ? word : canonical_word(word);
      if (option == "quiet") quiet_word_ = true;
      else if (option == "noquiet") noquiet_ = true;
      else if (option == "all") all_ = true;
      // Drops every recognised command word, also those without a meaning for del, so none of them
      // is looked up as an address.
      if (!option.empty()) continue;
      std::string target = word;
      RightTrimChar('>', target);
      LeftTrimChar('<', target);
      // A word made up of nothing but brackets is left empty by the trimming and is skipped.
      if (!target.empty()) targets_.push_back(target);
    }
  }

  // Collects the member ids of each address over all lists and decides row by row. It leaves
  // entries_ empty, so the reply shows count lines per list and no line per member.
  void every_list() {
    for (const std::string& target : targets_) {
      tovel_Members finder;
      finder.setEmailAddr(target);
      tovel_StringList ids;
      finder.getAllMemberIDFromEmail(ids);
      for (const std::string& id : ids) {
        tovel_Members row;
        row.setMemberID(id);
        if (row.retrieveFromMemberID() != tovel_success) continue;
        // Memberships on lists outside the login's rights are passed over without a line in the
        // reply.
        if (!m_.IsAllowedToAdminThisList(row.getList())) continue;
        // With "*" an administrator's row is refused, whereas the same address on a named list is
        // removed; see remove().
        if (String2Bool(row.getIsListAdm())) {
          refuse_administrator(row);
          continue;
        }
        // An id enters removed_ only after the row was changed, so that a member still subscribed
        // gets no goodbye and is not counted.
        if (row.unsubCurrent() == tovel_success)
          removed_[row.getList()].push_back(id);
        else
          TOVEL_NOTIFY("aMember.unsubCurrent failure in tovel_OneIncoming::do_command_Del");
      }
    }
    // The address is left empty because the ids may come from several targets. "all" plays no part
    // in this form: just the quiet word decides.
    send_notices(quiet_word_, "");
  }

  // False when the list is unknown; the reply part is added then.
  bool named_list() {
    // Here the reply is already made, so the caller skips answer() on false and the administrator
    // gets one answer, not two.
    if (Cache == nullptr || Cache->isValidListName(list_) != tovel_success) {
      reply("Sorry, there is no list by the name of '" + list_ + "'");
      m_.AppendToInMailTransact("DELETE failed because there is no list by the name of '" + list_ + "'");
      return false;
    }
    if (all_) {
      tovel_Members finder;
      finder.setList(list_);
      tovel_StringList addresses;
      finder.fetchAllEmailNotAdmins(addresses);
      // Appended to the targets from the line, so an administrator's address named there is still
      // removed along with the non-administrators that "all" finds.
      targets_.insert(targets_.end(), addresses.begin(), addresses.end());
      m_.AppendToInMailTransact("Note: DELETE command was issued with 'all' wildcard parameter on list: " + list_ +
                                " - " + ULong2String(static_cast<uint32_t>(targets_.size())) +
                                " non-admin email addresses found.");
    }
    std::string last_target;
    for (const std::string& target : targets_) {
      last_target = target;
      if (is_member_id(target))
        by_member_id(target);
      else
        by_address(target);
    }
    // "all" turns the default round: it sends no notices unless noquiet is given, while a plain
    // delete sends them unless quiet is given. With "all quiet noquiet" the notices go out, since
    // quiet_word_ is not looked at then.
    send_notices(all_ ? !noquiet_ : quiet_word_, last_target);
    for (const std::string& entry : entries_) result_ += "deleted member: " + entry + "\r\n";
    return true;
  }

  void answer() {
    std::string text;
    if (!result_.empty()) {
      text = "Your delete command unsubscribed members from the following lists: \n\n" + result_ + "\n";
      m_.AppendToInMailTransact("Sent DELETE command success notification to administrator at '" + admin_ + "'");
    } else {
      text = "Your delete command did not find any members to unsubscribe.";
      m_.AppendToInMailTransact("Sent DELETE command failed notification to administrator at '" + admin_ + "'");
    }
    reply(text);
  }

  bool every_list_form() const { return list_ == "*"; }

 private:
  void reply(const std::string& text) {
    const tovel_result added =
        m_.AppendToResponse(list_, "delete", "0", server_, server_, admin_, kDeleteSubject, text, "", "", false);
    tovel_assert(added == tovel_success);
  }

  // The advice in the text holds because named_list() reaches remove(), which takes an
  // administrator off the list.
  void refuse_administrator(const tovel_Members& row) {
    reply("Sorry, but because '" + row.getEmailAddr() + "' is a list administrator of " + row.getList() +
          "\nyou cannot delete this member by email.  This is a security precaution.\n\nTo delete this member, "
          "please specify a list name in 'delete', and do not use '*'.");
    m_.AppendToInMailTransact("Delete failed because the email address '" + row.getEmailAddr() +
                              "' is an administrator of '" + row.getList() + "'");
  }

  void by_member_id(const std::string& id) {
    tovel_Members row;
    row.setMemberID(id);
    if (row.retrieveFromMemberID() != tovel_success) return;
    // An id finds its row without regard to the list, so the list has to be compared here;
    // otherwise an id from another list would remove a member there. Letter case is ignored:
    // "News" and "news" are the same list.
    if (ToUpperCase(row.getList()) != ToUpperCase(list_)) {
      m_.AppendToInMailTransact("DELETE command failed trying to remove '" + row.getEmailAddr() +
                                "' from list: " + row.getList() + " when list: " + list_ +
                                " was specified on the DELETE command line");
      result_ += "* Member number '" + id + "' with email address '" + row.getEmailAddr() +
                 "' belongs to a different list: '" + row.getList() + "'\nand therefore could not be deleted.\n";
      return;
    }
    remove(row);
  }

  void by_address(const std::string& address) {
    tovel_Members row;
    row.setEmailAddr(address);
    row.setList(list_);
    if (row.getMemberByEmailAddrAndList() != tovel_success) {
      result_ += "* No member found with the email address '" + address + "' on list: '" + list_ + "'\n";
      return;
    }
    remove(row);
  }

  // A list administrator named on the list is removed as well and loses the
  // administrator flag in the same write, so no unsubscribed row keeps rights.
  void remove(tovel_Members& row) {
    entries_.push_back("( " + row.getMemberID() + " ) " + row.getEmailAddr());
    // Grouped under the list name stored in the row, not the spelling on the command line.
    removed_[row.getList()].push_back(row.getMemberID());
    const std::string line = "DELETE command removed '" + row.getEmailAddr() + "' from list: " + list_;
    m_.AppendToInMailTransact(line);
    TOVEL_TRACE(line);
    // A change not saved is made by the message's retry.
    if (String2Bool(row.getIsListAdm())) {
      // The date is set by hand because this branch does not go through unsubCurrent(); a single
      // updateDatabase() then writes type, date and flag together.
      row.setMemberType(MemberType_unsub);
      row.setDateUnsub(DateStamp());
      row.setIsListAdm(Db_Boolean_False);
      row.updateDatabase();
    } else {
      row.unsubCurrent();
    }
  }

  // Sends one message per list to the ids gathered for it. The address is passed on to the search
  // for the goodbye document.
  void send_notices(bool quiet, const std::string& address) {
    for (const auto& [list, ids] : removed_) {
      const std::string count = ULong2String(static_cast<uint32_t>(ids.size()));
      tovel_Docs document;
      // quiet skips the search and yields none_named, which is why the default notice below tests
      // quiet once more. A result other than found or none_named sends nothing.
      const goodbye_document goodbye =
          quiet ? goodbye_document::none_named : FindGoodbyeDocument(list, address, document);
      if (goodbye == goodbye_document::found) {
        sendTovelMessageToMultiple(&m_.inMail, list, "goodbye", ids, server_, server_, document.getNativTitle(),
                                   document.getBody(), "", "", document.getHdrAdd(), kNoticePriority);
        m_.AppendToInMailTransact("Sent goodbye document titled '" + document.getTitle() + "' to " + count +
                                  " unsubscribed members of list '" + list + "'");
      } else if (goodbye == goodbye_document::none_named && !quiet) {
        sendTovelMessageToMultiple(&m_.inMail, list, "deleted-member", ids, server_, server_, "Re: " + list,
                                   "The list administrator has unsubscribed you from '" + list + "'.", "", "", "",
                                   kNoticePriority);
        m_.AppendToInMailTransact("Sent default DELETE document to " + count + " unsubscribed members of list '" +
                                  list + "'");
      }
      // Written with or without notices, for example "news: 3 members unsubscribed", so a quiet
      // delete is still reported to the administrator.
      result_ += list + ": " + count + " members unsubscribed\n";
    }
  }

  tovel_OneIncoming& m_;
  const std::string list_;
  const std::string admin_;
  const std::string server_;
  // quiet and noquiet are kept apart because the default between them depends on "all", which may
  // come later on the line.
  bool quiet_word_ = false, noquiet_ = false, all_ = false;
  std::deque<std::string> targets_;
  // Ordered by list name: the notices and count lines follow that order.
  std::map<std::string, deqString> removed_;
  // Filled by remove() alone, with id and address; named_list() adds them to result_ after the
  // count lines.
  std::deque<std::string> entries_;
  std::string result_;
};

}  // namespace

tovel_result tovel_OneIncoming::do_command_Del(const Words& words, const std::string& list,
                                               const std::string& admin_address) {
  TOVEL_TRACE("DEL List='" + list + "'");
  for (const std::string& word : words) TOVEL_TRACE("DEL word: '" + word + "'");
  listName = list;
  // Taken before the words are scanned and held to the return, so lookups, row changes and notices
  // run under one lock.
  semaphore_lock guard(bank_lock(&tovel_Semaphores::UnsubscribeCommandLock));
  del_run run(*this, list, admin_address);
  run.scan(words);
  if (run.every_list_form()) {
    run.every_list();
  } else if (!run.named_list()) {
    // An unknown list counts as handled, so the command still ends in tovel_success.
    return tovel_success;
  }
  run.answer();
  return tovel_success;
}
