// The two filters that thin the recipients of a list posting before it is
// queued: the cross-posting purge (addresses that get the posting through
// another list it went to) and the previous-message purge (addresses that
// already received one of the archived messages named in the posting).
#include "data/members.h"
#include "data/messages.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/stringlists.h"

namespace {

// The MemberIDs an archived message went to; false when it cannot be loaded.
bool archived_recipients(tovel_Messages& message, const std::string& message_id, tovel_StringList& recipients) {
  recipients.clear();
  if (message_id.empty()) {
    tovel_assertion_failed("aMessage.getMessageID().size() > 0", __FILE__, __LINE__);
    return false;
  }
  message.clear();
  message.setMessageID(message_id);
  if (message.retrieveFromMessageID() != tovel_success) return false;
  Split(' ', false, message.getRecips(), recipients);
  return true;
}

}  // namespace

tovel_result tovel_Members::ReturnMemberIdsAfterCrossPostingPurge(const tovel_StringList& lists, uint32_t& removed,
                                                                  tovel_StringMap& recipients) {
  removed = 0;
  setSubType(SubType_mail);
  tovel_StringList addresses;
  for (const std::string& list : lists) {
    setList(list);
    TOVEL_TRACE("Checking for dupes in members of list: " + list);
    // A list without "mail" members has nobody to take out.
    if (getAllFromListMail(addresses) != tovel_success) continue;
    for (const std::string& address : addresses) {
      auto found = recipients.find(address);
      if (found == recipients.end()) continue;
      TOVEL_TRACE("Removed duplicate member: " + address);
      recipients.erase(found);
      ++removed;
    }
  }
  return tovel_success;
}

tovel_result tovel_Members::ReturnMemberIdsAfterMessagePurge(const tovel_StringList& messageIds,
                                                             tovel_StringList& memberIds) {
  TOVEL_TRACE("Doing a merge/purge on members");
  tovel_StringMap ids_to_addresses;
  // Nobody resolved: the recipients are handed back as they came.
  if (fetchMultiEmailAddresses(memberIds, ids_to_addresses) != tovel_success || ids_to_addresses.empty())
    return tovel_success;
  TOVEL_TRACE("swapping email/memberids");
  // The ids come in text order, so of two addresses equal once lower-cased
  // the later id is the one kept.
  tovel_StringMap addresses_to_ids;
  for (const auto& [id, address] : ids_to_addresses) addresses_to_ids[ToLowerCase(address)] = id;

  uint32_t erased = 0;
  tovel_Messages message;
  tovel_StringList recipients;
  for (const std::string& message_id : messageIds) {
    if (!archived_recipients(message, message_id, recipients)) {
      TOVEL_TRACE("Unable to fetch message id: " + message_id);
      continue;
    }
    for (const std::string& recipient : recipients) {
      setMemberID(recipient);
      if (retrieveEmailFromMemberID() != tovel_success) {
        TOVEL_TRACE("Unable to find a member with ID: " + recipient);
        continue;
      }
      erased += static_cast<uint32_t>(addresses_to_ids.erase(ToLowerCase(getEmailAddr())));
    }
  }
  memberIds.clear();
  for (const auto& pair : addresses_to_ids) memberIds.push_back(pair.second);
  TOVEL_TRACE("Total pre-existing members erased from purge: " + ULong2String(erased));
  return tovel_success;
}
