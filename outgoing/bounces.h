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

// The single form: failure at once when the id reads as 0.
tovel_result ProcessMemberBounce(const std::string& member_id, const std::string& bounce_header,
                                 const std::string& bounce_body, const std::string& cause, uint16_t code);

// The many-member form, with the send job's transaction log per member id.
tovel_result ProcessMemberBounce(const deqString& member_ids, const mapStringString& transaction_logs,
                                 const std::string& bounce_header, const std::string& bounce_body,
                                 const std::string& cause, uint16_t code);
