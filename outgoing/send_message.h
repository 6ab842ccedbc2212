// How the rest of the system sends a message of the server's own, and how the
// in-memory sender delivers one message at once. Outgoing mail composes and
// delivers these; until it does, both answer plainly that they did not send.
#pragma once

#include <string>

#include "foundation/result.h"

class tovel_OutMail;

// Composes and sends one server-generated message (reply, notice, report).
// try_once makes it "try-one-time": sent from memory, never queued for a retry.
// Not built yet: writes a notification naming the type and the recipient and
// answers failure, so no caller takes the message for sent.
tovel_result sendTovelMessage(const std::string& list, const std::string& type, const std::string& member_id,
                              const std::string& reply_to, const std::string& from, const std::string& to,
                              const std::string& subject, const std::string& body, const std::string& reply_to_name,
                              const std::string& from_name, const std::string& headers, bool try_once,
                              const std::string& priority);

// The outcome of one in-memory send: every recipient reached, some failed for
// the time being, or some unreachable and none failed for the time being.
enum class memory_send_outcome { delivered = 0, temporary = 1, unreachable = 2 };

// Sends the message held in the object at once, as one job without
// checkpoints, leaving its recipient columns as they were. Failure when
// sending from memory is not there yet (the delivery engine is not built:
// the trace says "Sending from memory is not available yet.").
tovel_result SendOutMailFromMemory(tovel_OutMail& message, memory_send_outcome& outcome);
