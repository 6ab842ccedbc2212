// The set command: "set <list> option ..." changes the acting address's
// membership of the list through the option words and answers with a summary
// of what each word did ("quiet" leaves the summary out). A requester with
// no row, or with an "unsub" row, is subscribed first through the subscribe
// command; when that leaves no row the command ends with its refusal.
// Always success; the outcome is told by reply parts and transcript lines.
#include "data/cache.h"
#include "data/lists.h"
#include "data/members.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "incoming/member_commands.h"
#include "incoming/one_incoming.h"

namespace {

bool find_membership(tovel_Members& member, const std::string& address, const std::string& list) {
  member.clear();
  member.setList(list);
  member.setEmailAddr(address);
  return member.getMemberByEmailAddrAndList() == tovel_success;
}

bool simple_subscriptions_only(const std::string& list) {
  tovel_Lists row;
  row.setName(list);
  const tovel_result retval = row.retrieveFromName();
  tovel_assert(retval == tovel_success);
  return retval == tovel_success && String2Bool(row.getSimpleSub());
}

}  // namespace

tovel_result tovel_OneIncoming::do_command_Set(const std::string& address, const std::string& name,
                                               const std::string& list, const Words& words) {
  TOVEL_TRACE("SET DefaultEmailAddress='" + address + "'  aRealName='" + name + "'  List='" + list + "'");
  TOVEL_TRACE("  SET options:");
  bool quiet = false;
  Words options;
  for (const std::string& word : words) {
    TOVEL_TRACE(OptionWordForTrace(word));
    std::string command;
    if (CanonicalCommandWord(word, command) && command == "quiet")
      quiet = true;
    else
      options.push_back(word);
  }
  listName = list;
  if (Cache == nullptr || Cache->isValidListName(list) != tovel_success) {
    AddMemberCommandReply(*this, "set-failed", address, "Re: your command request",
                          "Sorry, there is no list by the name of '" + list + "'");
    AppendToInMailTransact("SET failed because there is no list by the name of '" + list + "'");
    return tovel_success;
  }
  const bool simple = simple_subscriptions_only(list);

  tovel_Members member;
  const bool found = find_membership(member, address, list);
  if (!found || member.getMemberType() == MemberType_unsub) {
    const tovel_result retval = command_Subscribe(address, name, list, Words());
    tovel_assert(retval == tovel_success);
    if (!find_membership(member, address, list)) {
      AppendToInMailTransact("Email address: '" + address + "' is not a member of '" + list +
                             "' so attempting to subscribe them");
      AddMemberCommandReply(*this, "set-failed", address, "Re: your command request",
                            "Sorry, but your email address:\n> " + address + "\n\nis not listed as a member of '" +
                                list + "'.");
      AppendToInMailTransact("SET command failed because could not subscribe email address: '" + address +
                             "' to list '" + list + "'");
      return tovel_success;
    }
  }

  std::string summary, trailing;
  tovel_result retval = DoCommandSetToOneMember(options, simple, member, summary, trailing);
  tovel_assert(retval == tovel_success);
  summary += trailing;
  // Not saved: the message runs again later, and so does this command.
  if (member.updateDatabase() != tovel_success) return tovel_success;
  AppendToInMailTransact("SET command succeeded for email address: '" + address + "'");
  if (quiet) return tovel_success;
  AddMemberCommandReply(*this, "set", address, "Re: your " + list + " subscription settings",
                        "Your subscription settings on " + list + " have been set as follows: \n\n" + summary);
  AppendToInMailTransact("SET command success summary sent to: '" + address + "'");
  return tovel_success;
}
