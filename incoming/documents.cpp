// The welcome and the confirmation request a new membership receives: the
// list's own document when it names one (in the language picked for the
// first member's address), else the default texts with the member's personal
// addresses. Each goes out once per list as one outmail row of the members'
// ids and is merged for each member when sent, so every address and check in
// the texts is a recipient tag.
#include <map>

#include "data/docs.h"
#include "data/lists.h"
#include "data/members.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/vocab.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"
#include "outgoing/mail_merge.h"
#include "outgoing/server_messages.h"

namespace {

// The ids of one list, in the order they were given, and the address the
// document's language is chosen for.
struct list_entry {
  deqString ids;
  std::string first_address;
};
using entries_by_list = std::map<std::string, list_entry>;

std::string confirmation_address(const std::string& domain) {
  return Brand::getEmailName() + "-" + str.misc.confirm_prefix + str.misc.MemberIDCharTag + "@" + domain;
}

std::string leave_address(const std::string& list, const std::string& domain) {
  return str.misc.leave_prefix + list + "-" + str.misc.MemberIDCharTag + "@" + domain;
}

std::string default_welcome(const std::string& list, const std::string& domain, const std::string& note) {
  return "You have been subscribed to " + list + " with the email address \n\"" + str.tag.RecipEmailAddr +
         "\"\n\n" + "To unsubscribe, send a blank email to " + leave_address(list, domain) + "\n\n" + note;
}

// The "ok" words carry the member's check, so that nobody can confirm a
// membership by guessing its number. They confirm only at the server's
// confirmation address: at a command address a subject that is no command is
// passed over, so the text names the address the words must go to.
std::string default_confirmation(const std::string& list, const std::string& domain, const std::string& note) {
  return "Please reply to this email message to confirm your subscription to\n" + list +
         ".\n\nYour email address has been entered for a subscription to the\n" + list +
         " mailing list. However, your new subscription requires\na confirmation that you received this email "
         "message and want\nto join this mailing list.\n\nIf you do not want to join, do nothing.  You will be "
         "automatically \nremoved.\n\n" +
         "To confirm that you do want to join, simply reply to this message.\nMake sure that your message is "
         "addressed to\n" +
         confirmation_address(domain) + "\nor send a message to " + Brand::getEmailName() + "-" + str.words.confirm +
         "@" + domain + "\nwith the words \"ok " + kOkCodeTag +
         "\" on its subject line.\n\nTo unsubscribe immediately, you send an email message to\n" +
         leave_address(list, domain) + "\n" + note;
}

// Loads the named list into `list` unless it is the one loaded last.
bool load_list(tovel_Lists& list, std::string& loaded, const std::string& name) {
  if (!loaded.empty() && loaded == name) return true;
  loaded.clear();
  list.setName(name);
  if (list.retrieveFromName() != tovel_success) return false;
  loaded = name;
  return true;
}

}  // namespace

std::string tovel_OneIncoming::GetFromDescriptionForHelloAndConfirm(tovel_Lists&) { return Brand::getName(); }

tovel_result tovel_OneIncoming::SendHelloDocument(const deqString& member_ids, const std::string& note) {
  if (member_ids.empty()) {
    TOVEL_NOTIFY("SendHelloDocument accessed with zero member ids");
    return tovel_success;
  }
  entries_by_list with_document, with_default;
  tovel_Lists list;
  std::string loaded;
  for (const std::string& id : member_ids) {
    tovel_Members member;
    member.setMemberID(id);
    if (member.retrieveFromMemberID() != tovel_success) continue;
    if (!load_list(list, loaded, member.getList())) continue;
    list_entry& entry = (list.getHello().empty() ? with_default : with_document)[list.getName()];
    if (entry.ids.empty()) entry.first_address = member.getEmailAddr();
    entry.ids.push_back(id);
  }

  const std::string domain = FromTovelAddress();
  const std::string server = Brand::getEmailNameAt() + domain;
  const auto load_entry_list = [&](const std::string& name) {
    if (load_list(list, loaded, name)) return true;
    TOVEL_NOTIFY("no list name in tovel_OneIncoming::SendHelloDocument with name: " + name);
    return false;
  };
  for (auto& [name, entry] : with_document) {
    if (!load_entry_list(name)) continue;
    tovel_Docs document;
    document.setTitle(list.getHello());
    if (document.getBestDocumentForTopDomain(entry.first_address) != tovel_success) {
      TOVEL_TRACE("No hello document named '" + list.getHello() + "' found, as referenced in settings for list: '" +
                  list.getName() + "'");
      list_entry& fallback = with_default[name];
      if (fallback.ids.empty()) fallback.first_address = entry.first_address;
      fallback.ids.insert(fallback.ids.end(), entry.ids.begin(), entry.ids.end());
      continue;
    }
    tovel_assert(!document.getNativTitle().empty());
    tovel_assert(!document.getBody().empty());
    const std::string sender_name = GetFromDescriptionForHelloAndConfirm(list);
    sendTovelMessageToMultiple(&inMail, list.getName(), "hello", entry.ids, server, server, document.getNativTitle(),
                               document.getBody(), sender_name, sender_name, document.getHdrAdd(), "6");
  }
  for (auto& [name, entry] : with_default) {
    if (!load_entry_list(name)) continue;
    const std::string sender_name = GetFromDescriptionForHelloAndConfirm(list);
    sendTovelMessageToMultiple(&inMail, list.getName(), "hello", entry.ids, server, server, "Re: " + list.getName(),
                               default_welcome(list.getName(), domain, note), sender_name, sender_name, "", "6");
  }
  return tovel_success;
}

tovel_result tovel_OneIncoming::SendConfirmDocument(const deqString& member_ids, const std::string& note,
                                                    tovel_Lists& list) {
  if (member_ids.empty()) {
    TOVEL_NOTIFY("SendConfirmDocument accessed with zero member ids");
    return tovel_success;
  }
  tovel_Members first;
  first.setMemberID(member_ids.front());
  if (first.retrieveFromMemberID() != tovel_success) {
    TOVEL_NOTIFY("Unable to find member id: " + member_ids.front() + " in order to send confirmation message");
    return tovel_success;
  }
  const std::string domain = FromTovelAddress();
  std::string subject, text, headers;
  if (!list.getConfirmDoc().empty()) {
    tovel_Docs document;
    document.setTitle(list.getConfirmDoc());
    if (document.getBestDocumentForTopDomain(first.getEmailAddr()) == tovel_success) {
      subject = document.getNativTitle();
      text = document.getBody();
      headers = document.getHdrAdd();
    }
  }
  if (text.empty()) {
    subject = std::string("Your confirmation is needed (ok ") + kOkCodeTag + ")";
    text = default_confirmation(list.getName(), domain, note);
  }
  const std::string address = confirmation_address(domain);
  const std::string sender_name = (list.getDescShort().empty() ? list.getName() : list.getDescShort()) +
                                  " Confirmation from " + GetFromDescriptionForHelloAndConfirm(list);
  sendTovelMessageToMultiple(&inMail, list.getName(), "confirm-request", member_ids, address, address, subject, text,
                             sender_name, sender_name, headers, "4");
  AppendToInMailTransact("Confirmation email message request was sent to: " + ULong2String(member_ids.size()) +
                         " members");
  return tovel_success;
}
