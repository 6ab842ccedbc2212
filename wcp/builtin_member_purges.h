// The two purges that thin the recipients of a mailing, as the member count
// and purge built-ins call them: the cross-posting purge removes from an
// address -> MemberID map every key that is, exactly, the address of a "mail"
// member of one of the other lists and counts the removals; the message purge
// removes the MemberIDs whose address (in lower case) received one of the
// archived messages and leaves the rest in lower-cased address order. Both
// belong to the member class's posting filters; until those are there, each
// answers failure and the built-ins report kRecipientPurgeUnavailable.
#pragma once

#include <cstdint>
#include <string>

#include "data/members.h"
#include "foundation/result.h"

inline constexpr char kRecipientPurgeUnavailable[] = "The recipient purges are not available yet.";

tovel_result WcpCrossPostingPurge(tovel_Members& aMember, const tovel_StringList& lists, uint32_t& removed,
                                  tovel_StringMap& recipients);
tovel_result WcpMessagePurge(tovel_Members& aMember, const tovel_StringList& message_ids,
                             tovel_StringList& member_ids);
