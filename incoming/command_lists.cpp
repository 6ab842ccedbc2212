// Two read-only commands: lists answers with the visible topics of the
// message's site and the visible lists under each, topic by topic in title
// order; which answers, for each address asked about, with every list the
// address has a row on and the state of each row other than "normal".
// Both add one reply part and one transcript line and always succeed.
#include "data/lists.h"
#include "data/members.h"
#include "data/sites.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "incoming/member_commands.h"
#include "incoming/one_incoming.h"

namespace {

const char kListsSubject[] = "Re: your command request";
// Each topic's block opens with a rule of this many dashes.
constexpr size_t kTopicRuleWidth = 72;

std::string topic_listing(const tovel_TopicListMap& topics_and_lists) {
  std::string listing;
  const std::string* previous = nullptr;
  for (const auto& [topic, list] : topics_and_lists) {
    if (previous == nullptr || *previous != topic)
      listing += std::string(kTopicRuleWidth, '-') + "\nFor topic: '" + topic + "' these lists are available:\n\n";
    previous = &topic;
    listing += list + "\n\n";
  }
  return listing;
}

std::string site_description(const std::string& site_name) {
  tovel_Sites site;
  tovel_result retval = site.setName(site_name);
  tovel_assert(retval == tovel_success);
  retval = site.retrieveFromName();
  tovel_assert(retval == tovel_success);
  return site.getDesc();
}

std::string memberships_of(const std::string& address) {
  tovel_Members member;
  tovel_StringList ids;
  member.setEmailAddr(address);
  member.getAllMemberIDFromEmail(ids);
  if (ids.empty()) return "The email address '" + address + "' is not a member of a mailing list.\n";
  std::string text = "The email address '" + address + "' was found on these mailing lists:\n";
  for (const std::string& id : ids) {
    tovel_Members row;
    row.setMemberID(id);
    if (row.retrieveFromMemberID() != tovel_success) {
      TOVEL_NOTIFY("aMember.retrieveFromMemberID failed in do_command_Which");
      continue;
    }
    text += "    * " + row.getList();
    if (row.getMemberType() != MemberType_normal) {
      std::string state;
      tovel_Members::ConvertMemberTypeToText(row.getMemberType(), state);
      text += " (" + state + ")";
    }
    text += "\n";
  }
  return text;
}

}  // namespace

tovel_result tovel_OneIncoming::do_command_Lists(const std::string& address) {
  TOVEL_TRACE("LISTS DefaultEmailAddress='" + address + "'");
  const std::string site = WhatSite();
  if (site.empty()) {
    AddMemberCommandReply(*this, "lists", address, kListsSubject, "There are no lists currently defined.");
    AppendToInMailTransact("LISTS command failed because there are no lists currently defined.");
    return tovel_success;
  }
  tovel_Lists lists;
  tovel_TopicListMap topics_and_lists;
  const tovel_result retval = lists.getAllListsAndTopic(false, site, topics_and_lists);
  tovel_assert(retval == tovel_success);
  AddMemberCommandReply(*this, "lists", address, kListsSubject,
                        "As requested, here is a list of all topics and lists for '" + site_description(site) +
                            "':\n\n" + topic_listing(topics_and_lists));
  AppendToInMailTransact("LISTS command succeeded, output sent to: " + address);
  return tovel_success;
}

tovel_result tovel_OneIncoming::do_command_Which(const std::string& address, const std::string& name, bool,
                                                 const Words& addresses) {
  TOVEL_TRACE("WHICH DefaultEmailAddress='" + address + "'  aRealName='" + name + "'");
  std::string text;
  for (const std::string& asked : addresses) text += memberships_of(asked) + "\n\n";
  AddMemberCommandReply(*this, "which-admin", address, "Re: which lists", text);
  AppendToInMailTransact("WHICH command succeeded for '" + address + "'");
  return tovel_success;
}
