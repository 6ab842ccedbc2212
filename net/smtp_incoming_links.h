// What the SMTP receiver asks of incoming mail processing and of the blocking
// SMTP client, each behind one function until those exist. Until then:
// no address is a bounce address, no member-id trace is found, the in-memory
// processing of a message answers failure ("Processing mail in memory is not
// available yet."), so its recipient is stored as a row instead, and a
// blocking send fails ("Sending mail at once is not available yet."), so a
// forward or relay answers 450 and the client keeps the message.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "foundation/result.h"

class tovel_InMail;

// True for a bounce address of the server's own outgoing mail, whose member
// id carries its keyed check; fills the member id and the list.
bool SmtpIsBounceMail(const std::string& address, std::string& member_id, std::string& list);
// True when a member-id trace whose keyed check holds is found in the text
// (a body when in_body, else a header).
bool SmtpExtractMemberId(bool in_body, const std::string& text, std::string& member_id);
// Counts one more incoming message of the type in the statistics.
void SmtpCountMessageType(const std::string& type);
// True while fewer than 10 messages are processed in memory.
bool SmtpInMemorySessionsAvailable();
// Classifies and processes the row's message completely on this thread; the
// row is never written. Failure when the message was not processed.
tovel_result SmtpProcessInMemory(tovel_InMail& row);

// One blocking SMTP transaction: to the mail exchangers of `host`, or, with
// `use_address`, to address:port. Success only when the message was delivered.
struct smtp_blocking_send {
  std::string mail_from;
  std::deque<std::string> recipients;
  const std::deque<std::string>* lines = nullptr;
  std::string host;
  uint32_t address = 0;
  uint16_t port = 25;
  bool use_address = false;
};
tovel_result SmtpSendNow(const smtp_blocking_send& message);
// Tests put their own send here; null sends through SmtpSendNow's body.
extern tovel_result (*SmtpSendNowForTests)(const smtp_blocking_send& message);
