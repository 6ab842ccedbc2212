// The personal addresses the server issues and reads back, in one format for
// the whole system (local part before the last "@", any domain, compared in
// lower case; a local part of 3 characters or less is never one):
//   bounce-<list>-<id><check>          envelope sender of a posting's copy
//   bounce-message-<id><check>         envelope sender of a server message
//   leave-<list>-<id><check>           the member's unsubscribe address
//   purge-<list>-<id><check>           the member's purge address
//   <e-mail name>-confirm-<id><check>  the member's confirmation address
// <list> is a known list (it may hold "-"), "message" or "confirm"; <id> is
// decimal and not 0; <check> is the keyed check of data/address_check.h over
// the list part and the id, in any letter case. A form with a wrong, missing
// or one-letter check is still recognised, with an empty member id: callers
// act on a member only when the id is not empty.
// Also the Message-Id template every server message carries, whose member-id
// trace comes back in replies and bounces.
#pragma once

#include <string>

#include "outgoing/server_messages.h"

// The shared parser: member_id is the last piece as written (check
// included), list the pieces between the first and the last. True when the
// list is known, "message" or "confirm".
bool ExtractIDFromCommandAddress(const std::string& address, std::string& member_id, std::string& list);

bool IsBounceMail(const std::string& address, std::string& member_id, std::string& list);
bool IsUnsubMail(const std::string& address, std::string& member_id, std::string& list);
bool IsPurgeMail(const std::string& address, std::string& member_id, std::string& list);
bool IsConfirmMail(const std::string& address, std::string& member_id, std::string& list);

// DefaultMessageId, the Message-Id template: outgoing/server_messages.h.

// The check that follows the digits of a member-id trace ("" when the trace
// has no letters after its digits), and whether it is the right one for the
// member: trace ids change a member only when they carry the check of the
// member's own list.
std::string MemberTraceCheck(bool in_body, const std::string& text);
bool MemberTraceIsChecked(const std::string& member_id, const std::string& check);
