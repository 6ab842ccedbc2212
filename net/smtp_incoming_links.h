// What the SMTP receiver asks of incoming mail processing and of the blocking
// SMTP client, each behind one function. Member ids come only with their keyed
// check: a bounce address or a member-id trace without it names nobody. A
// forward or relay goes out through the blocking SMTP client; when it fails
// the client is answered 450 and keeps the message.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "foundation/result.h"

class tovel_InMail;

// True for a bounce address of the server's own outgoing mail; member_id is
// filled only when the address carries the member's check.
bool SmtpIsBounceMail(const std::string& address, std::string& member_id, std::string& list);
// True when a member-id trace whose check holds, naming a member other than
// 0, is found in the text (a body when in_body, else a header).
bool SmtpExtractMemberId(bool in_body, const std::string& text, std::string& member_id);
// Counts one more incoming message of the type in the statistics.
void SmtpCountMessageType(const std::string& type);
// True while fewer than 10 messages are processed in memory.
bool SmtpInMemorySessionsAvailable();
// Classifies and processes the row's message completely on this thread; the
// row is never written. Failure when processing failed.
tovel_result SmtpProcessInMemory(tovel_InMail& row);
// Tests put their own processing here; null processes through the above.
extern tovel_result (*SmtpProcessInMemoryForTests)(tovel_InMail& row);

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
