// What incoming mail asks of other subsystems, each behind one name: the
// server messages it sends and forwards, and the bounce counting it hands
// error mail to. Tests put fakes in the pointers.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/result.h"

// sendTovelMessage's signature (outgoing/send_message.h).
using server_message_sender = tovel_result (*)(const std::string& list, const std::string& type,
                                               const std::string& member_id, const std::string& reply_to,
                                               const std::string& from, const std::string& to,
                                               const std::string& subject, const std::string& body,
                                               const std::string& reply_to_name, const std::string& from_name,
                                               const std::string& headers, bool try_once,
                                               const std::string& priority);
extern server_message_sender SendIncomingServerMessage;

// forwardTovelMessage's signature (outgoing/send_message.h).
using message_forwarder = tovel_result (*)(const std::string& list, const std::string& type,
                                           const std::string& member_id, const std::string& from,
                                           const std::string& to, const std::string& header,
                                           const std::string& body);
extern message_forwarder ForwardIncomingMessage;

// The single form of ProcessMemberBounce (outgoing/bounces.h).
using member_bounce_counter = tovel_result (*)(const std::string& member_id, const std::string& header,
                                               const std::string& body, const std::string& cause, uint16_t code);
extern member_bounce_counter CountIncomingMemberBounce;
