// The member command: an administrator approves or rejects members waiting
// for approval (MemberType "private"), by member id. Rights are asked per
// row, of the row's own list, and no row of another type is ever touched.
// Every address handled is told the outcome once: when one address comes up
// twice in a command (waiting on two lists), the notice of its first id is
// the one it receives.
#include <map>

#include "data/lists.h"
#include "data/members.h"
#include "foundation/debug.h"
#include "incoming/command_replies.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

namespace {

// The list's own welcome document, when it names one that exists.
void send_custom_hello(tovel_OneIncoming& message, const tovel_Members& member) {
  tovel_Lists list;
  if (list.setName(member.getList()) != tovel_success || list.retrieveFromName() != tovel_success) {
    tovel_assert(!"the list of a member row could not be loaded");
    return;
  }
  tovel_Docs document;
  if (!FindDocumentForAddress(list.getHello(), member.getEmailAddr(), document)) return;
  const document_mailing how{"hello", message.GetFromDescriptionForHelloAndConfirm(list), "6"};
  MailDocumentToMember(message, document, list.getName(), member.getMemberID(), member.getEmailAddr(), how);
  message.AppendToInMailTransact("Sent custom 'hello' document to '" + member.getEmailAddr() + "'");
}

}  // namespace

tovel_result tovel_OneIncoming::do_command_Member(const std::string& address, const std::string& name,
                                                  const std::string& action, const Words& words) {
  if (debug_trace_is_on) {
    TOVEL_TRACE("MEMBER DefaultEmailAddress='" + address + "'  aRealName='" + name);
    TOVEL_TRACE("  MEMBER ids:");
    for (const std::string& id : words) TOVEL_TRACE(id);
  }
  const bool approve = action == "approve";
  const std::string domain = FromTovelAddress();
  std::string report;
  // Address -> its one notice, sent in byte order of address.
  std::map<std::string, std::string> notices;
  for (const std::string& id : words) {
    tovel_Members member;
    tovel_assert(member.setMemberID(id) == tovel_success);
    if (member.retrieveFromMemberID() != tovel_success) {
      report += "* Member " + id + " was not found. No action taken.\n";
      continue;
    }
    const std::string list = member.getList();
    const std::string email = member.getEmailAddr();
    if (!IsAllowedToAdminThisList(list)) {
      report += "* You do not have security rights to the '" + list + "' mailing list.\n";
      AppendToInMailTransact("MEMBER command not allowed because not an admin of list: '" + list + "'");
      continue;
    }
    if (member.getMemberType() != "private") {
      report += "* Member " + email + " is currently " + member.getMemberType() + " - not changed.\n";
      continue;
    }
    if (approve) {
      report += "* Member ID " + member.getMemberID() + " (" + email + ") was approved.\n";
      notices.emplace(email, "Your request to join '" + list + "' has been approved.\n\nYou are now a member of '" +
                                 list + "'.\n\n");
      send_custom_hello(*this, member);
      tovel_assert(member.setMemberType("normal") == tovel_success);
      member.updateDatabase();
      AppendToInMailTransact("MEMBER APPROVE command succeeded for: '" + email + "'");
    } else {
      report += "* Member ID " + member.getMemberID() + " (" + email + ") was rejected (deleted).\n";
      notices.emplace(email, "Your request to join '" + list +
                                 "' has been rejected.\n\nIf you wish to discuss this with a mailing list "
                                 "administrator, you\ncan send email to owner-" +
                                 list + "@" + domain + "\n\n");
      member.deleteFromMemberID();
      AppendToInMailTransact("MEMBER REJECT command succeeded for: '" + email + "'");
    }
  }
  const std::string server = Brand::getEmailNameAt() + domain;
  for (const auto& [to, notice] : notices) {
    SendIncomingServerMessage(listName, "private-join-notice", "0", server, server, to, "Re: your request to join",
                              notice, "", "", "", false, "7");
    AppendToInMailTransact("Sent email notifications to member: '" + to + "'");
  }
  tovel_result retval = AppendToResponse(listName, "member", "0", server, server, address, "Re: your command request",
                                         "The following actions were taken: \n\n" + report, "", "", false);
  tovel_assert(retval == tovel_success);
  AppendToInMailTransact("Sent MEMBER command notification to admin: '" + address + "'");
  return tovel_success;
}
