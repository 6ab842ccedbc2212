// Stand-ins until the member class carries its posting filters; then each
// forwards to it (ReturnMemberIdsAfterCrossPostingPurge and
// ReturnMemberIdsAfterMessagePurge), which always succeed.
#include "wcp/builtin_member_purges.h"

tovel_result WcpCrossPostingPurge(tovel_Members&, const tovel_StringList&, uint32_t& removed, tovel_StringMap&) {
  removed = 0;
  return tovel_failure;
}

tovel_result WcpMessagePurge(tovel_Members&, const tovel_StringList&, tovel_StringList&) { return tovel_failure; }
