// The member class's posting filters, as the member count and purge
// built-ins call them; both always succeed.
#include "wcp/builtin_member_purges.h"

tovel_result WcpCrossPostingPurge(tovel_Members& aMember, const tovel_StringList& lists, uint32_t& removed,
                                  tovel_StringMap& recipients) {
  return aMember.ReturnMemberIdsAfterCrossPostingPurge(lists, removed, recipients);
}

tovel_result WcpMessagePurge(tovel_Members& aMember, const tovel_StringList& message_ids,
                             tovel_StringList& member_ids) {
  return aMember.ReturnMemberIdsAfterMessagePurge(message_ids, member_ids);
}
