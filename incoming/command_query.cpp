// The query command ("query <list>", also "confirm <list>") tells the sender
// the settings of its membership of one list; unhold puts every held
// membership of an address back to normal with its bounce count cleared.
//
// The membership is found by address, else by the sender's display name.
// The stored password is shown only for a row found by address whose
// address is the one the combined reply goes to: a name anyone can type, or
// a login that sends the reply elsewhere, never reveals it.
// Both always succeed; one reply part and one transcript line each.
#include "data/cache.h"
#include "data/members.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/stringmanip.h"
#include "incoming/member_commands.h"
#include "incoming/one_incoming.h"

namespace {

// Stored dates above this read as real dates; empty and "0" do not.
constexpr uint32_t kFirstRealDate = 19000000;

std::string settings_text(const tovel_Members& member, bool show_password) {
  std::string text = "As you requested, here are your subscription settings on " + member.getList() + ":\n\n";
  if (member.getPassword().empty())
    text += "* You do not have a password defined\n";
  else if (show_password)
    text += "* Your personal password is \"" + member.getPassword() + "\"\n";
  text += "* You are subscribed with the email address \"" + member.getEmailAddr() + "\"\n";
  if (!member.getFullName().empty()) text += "* Your name is: \"" + member.getFullName() + "\"\n";
  text += "* Your membership is currently: " + member.getMemberType() + "\n";
  text += "* Subscription type: " + member.getSubType() + "\n";
  text += "* Receive acknowledgements when posting: " + Bool2String(String2Bool(member.getReceiveAck())) + "\n";
  text += "* Receive copies of your own posts: " + Bool2String(!String2Bool(member.getNoRepro())) + "\n";
  text += "* Date joined: " + cbDate2osDate(member.getDateJoined()).format("%B %d, %Y") + "\n";
  if (!member.getUserID().empty()) text += "* User ID: " + member.getUserID() + "\n";
  if (!member.getComment().empty()) text += "* Comment: " + member.getComment() + "\n";
  if (String2ULong(member.getExpireDate()) > kFirstRealDate)
    text += "* Expiration Date: " + cbDate2osDate(member.getExpireDate()).format("%A, %b %d %Y") + "\n";
  return text;
}

}  // namespace

tovel_result tovel_OneIncoming::do_command_Query(const std::string& address, const std::string& name,
                                                 const std::string& list, const Words&) {
  TOVEL_TRACE("QUERY DefaultEmailAddress='" + address + "'  aRealName='" + name + "'  List='" + list + "'");
  if (Cache == nullptr || Cache->isValidListName(list) != tovel_success) {
    AddMemberCommandReply(*this, "query-failed", address, "Re: your command request",
                          "Sorry, there is no list by the name of '" + list + "'");
    AppendToInMailTransact("QUERY failed because there is no list by the name of '" + list + "'");
    return tovel_success;
  }
  tovel_Members member;
  member.setList(list);
  member.setEmailAddr(address);
  bool by_address = member.getMemberByEmailAddrAndList() == tovel_success;
  bool found = by_address;
  if (!found && !name.empty()) {
    member.clear();
    member.setList(list);
    member.setFullName(name);
    found = member.getMemberByFullNameAndList() == tovel_success;
  }
  if (!found) {
    AddMemberCommandReply(*this, "query-failed", address, "Re: your command request",
                          "Sorry, but no one with your name or email address is listed\nas a member of '" + list +
                              "'.");
    AppendToInMailTransact("QUERY command no one with this name or email address is listed as a member of '" + list +
                           "'");
    return tovel_success;
  }
  // The combined reply goes to the login address, else to whom the commands
  // act for at this line.
  const std::string& acting = actingAddress.empty() ? address : actingAddress;
  const std::string& recipient = loginAddress.empty() ? acting : loginAddress;
  const bool show_password = by_address && ToLowerCase(member.getEmailAddr()) == ToLowerCase(recipient);
  AddMemberCommandReply(*this, "query", address, "Re: your membership settings",
                        settings_text(member, show_password));
  AppendToInMailTransact("QUERY command succeeded, sent results to: '" + address + "'");
  return tovel_success;
}

tovel_result tovel_OneIncoming::do_command_Unhold(const std::string& address) {
  TOVEL_TRACE("UNHOLD DefaultEmailAddress='" + address + "'");
  tovel_Members members;
  tovel_StringList held;
  members.setEmailAddr(address);
  members.setMemberType(MemberType_held);
  const tovel_result retval = members.GetAllTypeByEmailMemberType(held);
  tovel_assert(retval == tovel_success);
  // A member not written is released by the message's retry.
  members.UnholdMembersByMemberID(held);
  const std::string count = std::to_string(held.size());
  TOVEL_TRACE("Email address " + address + " was held on " + count + " lists.");
  if (!held.empty()) {
    AddMemberCommandReply(*this, "unhold", address, "Re: your unhold request",
                          "As requested, your subscription to " + count +
                              " mailing lists has\nbeen reset to normal.\n\n");
    AppendToInMailTransact("UNHOLD command succeeded for " + count + "' lists");
    return tovel_success;
  }
  AddMemberCommandReply(*this, "unhold", address, "Re: your unhold request",
                        "Since your are not currently \"held\" on any mailing list, the\n\"unhold\" command you "
                        "specified had no effect.\n");
  AppendToInMailTransact("UNHOLD command had no effect, because '" + address + "' is not 'held' on any list");
  return tovel_success;
}
