/*
 * Binds each pointer to its real function, so calls reach the live subsystems until a pointer is
 * reassigned.
 */
#include "incoming/fakeable_calls.h"

#include "outgoing/bounces.h"
#include "outgoing/send_message.h"

namespace {

// Its parameter list matches member_bounce_counter exactly, as the pointer requires.
tovel_result count_member_bounce(const std::string& member_id, const std::string& header, const std::string& body,
                                 const std::string& cause, uint16_t code) {
  return ProcessMemberBounce(member_id, header, body, cause, code);
}

}  // namespace

server_message_sender SendIncomingServerMessage = sendTovelMessage;
message_forwarder ForwardIncomingMessage = forwardTovelMessage;
member_bounce_counter CountIncomingMemberBounce = count_member_bounce;
