// The two filters that thin the recipients of a list posting before it is
// queued: the cross-posting purge (addresses that get the posting through
// another list it went to) and the previous-message purge (addresses that
// already received one of the archived messages named in the posting).
#include <string_view>
#include <unordered_set>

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

void erased_one(const std::string& address, uint32_t& count) {
  TOVEL_TRACE("Removed duplicate member: " + address);
  ++count;
}

// Erases every key that is one of the addresses; the number erased. A short
// list is looked up address by address; against one about as large as the
// recipients a hash set of the addresses and one walk through the map cost
// far less than a tree search per address, whose node visits miss the caches.
uint32_t erase_addresses(const tovel_StringList& addresses, tovel_StringMap& recipients) {
  uint32_t count = 0;
  if (addresses.size() < recipients.size() / 16) {
    for (const std::string& address : addresses) {
      auto found = recipients.find(address);
      if (found == recipients.end()) continue;
      erased_one(address, count);
      recipients.erase(found);
    }
    return count;
  }
  std::unordered_set<std::string_view> wanted;
  wanted.reserve(addresses.size());
  for (const std::string& address : addresses) wanted.insert(address);
  for (auto entry = recipients.begin(); entry != recipients.end();) {
    if (wanted.count(entry->first) == 0) {
      ++entry;
      continue;
    }
    erased_one(entry->first, count);
    entry = recipients.erase(entry);
  }
  return count;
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
    removed += erase_addresses(addresses, recipients);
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
