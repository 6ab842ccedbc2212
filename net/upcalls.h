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
#include "foundation/upcalls.h"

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

// The services of incoming mail, outgoing mail and the script server that the
// functions above, the receiver's saving of a message and the connection
// receiver call, each behind one pointer that app/ installs at start
// (InstallUpcalls, app/upcalls.cpp). A pointer still null when it is called
// stops the program and names it. The entries are listed once
// (foundation/upcalls.h says how).
#define TOVEL_NET_UPCALLS(X, arg)                                                             \
  X(arg, IsBounceMail, bool(const std::string& address, std::string& member_id, std::string& list)) \
  X(arg, ExtractMemberId, bool(bool in_body, const std::string& text, std::string& member_id))  \
  X(arg, CountMessageType, void(const std::string& type))                                     \
  X(arg, InMemorySessionsAvailable, bool())                                                   \
  X(arg, ProcessInMemory, tovel_result(tovel_InMail& row))                                    \
  X(arg, SendNow, tovel_result(const smtp_blocking_send& message))                            \
  /* The single form of the member bounce count (outgoing/bounces.h). */                      \
  X(arg, ProcessMemberBounce, tovel_result(const std::string& member_id, const std::string& header, \
                                           const std::string& body, const std::string& cause, uint16_t code)) \
  /* The server's own sender address for the list or address (outgoing/server_messages.h). */ \
  X(arg, FromTovelAddress, std::string(const std::string& list, const std::string& address))  \
  /* One server message (outgoing/send_message.h, sendTovelMessage). */                       \
  X(arg, SendServerMessage,                                                                   \
    tovel_result(const std::string& list, const std::string& type, const std::string& member_id, \
                 const std::string& reply_to, const std::string& from, const std::string& to, \
                 const std::string& subject, const std::string& body, const std::string& reply_to_name, \
                 const std::string& from_name, const std::string& headers, bool try_once,      \
                 const std::string& priority))                                                \
  /* One script session on an accepted connection; stage is 4 once the                        \
     session exists and its interpreter runs. */                                              \
  X(arg, RunWcpSession, void(int descriptor, uint32_t peer_address, int& stage))

struct tovel_NetUpcalls {
  TOVEL_NET_UPCALLS(TOVEL_UPCALL_MEMBER, _)
};
extern tovel_NetUpcalls NetUpcalls;
