// How the rest of the system sends a message of the server's own, and how the
// in-memory sender delivers one message at once.
// sendTovelMessage and forwardTovelMessage compose the header block, choose
// the envelope sender, merge what is the same for every recipient, and hand
// the message to a thread that sends it from memory, or store it as an
// outmail row at once (configuration NoFastSendMail "T", or while the send
// loop does not run). An empty To sends nothing and is success. A To,
// From or Reply-To holding a control character (CR, LF, NUL, ...) is refused:
// nothing is stored, a notice line is written, the answer is failure. A row
// that cannot be stored is failure too. Any thread; no lock of their own.
#pragma once

#include <string>

#include "foundation/result.h"

class tovel_OutMail;

// Composes and sends one server-generated message (reply, notice, report).
// A member id that reads as a number other than 0 makes a member message
// (merged for that member, bounces come back to a checked address of it);
// otherwise an address message to To. try_once makes it "try-one-time": sent
// from memory whatever the configuration says, never queued for a retry.
// A message made while a stored incoming row is processed is queued as an
// outmail row instead (try_once or not), so that a restart after a kill
// finds it and does not make it again.
tovel_result sendTovelMessage(const std::string& list, const std::string& type, const std::string& member_id,
                              const std::string& reply_to, const std::string& from, const std::string& to,
                              const std::string& subject, const std::string& body, const std::string& reply_to_name,
                              const std::string& from_name, const std::string& headers, bool try_once,
                              const std::string& priority);

// Hands a received message on to To with Resent- lines in front of its
// header; nothing is merged, and header and body lose their password tags and
// HTML merge markers (DisarmMergeTags) so that delivery cannot merge them.
tovel_result forwardTovelMessage(const std::string& list, const std::string& type, const std::string& member_id,
                                 const std::string& from, const std::string& to, const std::string& header,
                                 const std::string& body);

// Whether the delivery engine's send loop runs, so that a message can be sent
// from memory; the send loop sets it while it runs. Until then every message
// is stored as an outmail row for the queue.
void SetMemorySendingAvailable(bool available);
bool MemorySendingAvailable();

// Starts the thread "Send a single email message in memory" for the message
// (made with new), which then owns it. Failure, the message still the
// caller's, when the send loop is not running or the thread could not be
// started; the caller then stores the row.
tovel_result StartSendingFromMemory(tovel_OutMail* message);

// The outcome of one in-memory send: every recipient reached, some failed for
// the time being, or some unreachable and none failed for the time being.
enum class memory_send_outcome { delivered = 0, temporary = 1, unreachable = 2 };

// Sends the message held in the object at once, as one job without
// checkpoints, leaving its recipient columns as they were. Failure (outcome
// temporary) when the send loop is not running.
tovel_result SendOutMailFromMemory(tovel_OutMail& message, memory_send_outcome& outcome);
