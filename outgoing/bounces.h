// Bounce processing: one member's (or many members') bounce count brought up
// to date, a member who bounces too often put on hold and told, and the
// administrators who receive error mail given a report. Callers: the handler
// of mail to bounce and error addresses, the posting checks that find a
// member-id trace, the SMTP receiver's error mail, and the send job for its
// undeliverable recipients. code is 0 for a bounce that arrived by mail, 1
// for a send job's undeliverable recipient.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/stringlists.h"
#include "foundation/maphelpers.h"
#include "foundation/result.h"

class tovel_Members;

// Both forms answer failure when a write of the call failed (a count, a
// hold, a notice or report not stored); the rest of the members are still
// counted. The single form: failure at once when the id reads as 0.
tovel_result ProcessMemberBounce(const std::string& member_id, const std::string& bounce_header,
                                 const std::string& bounce_body, const std::string& cause, uint16_t code);

// The many-member form, with the send job's transaction log per member id.
tovel_result ProcessMemberBounce(const deqString& member_ids, const mapStringString& transaction_logs,
                                 const std::string& bounce_header, const std::string& bounce_body,
                                 const std::string& cause, uint16_t code);

// The notice that tells a loaded member of their hold: message type "held",
// priority "9", From and Reply-To the server's address at the list's domain,
// the member's count in the text and the non-delivery report (none when
// empty) after it.
tovel_result SendHeldNotice(const tovel_Members& member, const std::string& report);

// Holds the member with that id when it is still "normal" with more than
// more_than bounces: the notice, MemberType "held", DateHeld today and
// NumBounces 0, under the same lock as the member's bounce counting. True
// when held; member then holds the row as written.
bool HoldBouncingMember(const std::string& member_id, uint32_t more_than, tovel_Members& member);
