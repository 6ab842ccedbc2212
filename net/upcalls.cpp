/*
 * Forwards the SMTP receiver's requests to the functions installed in NetUpcalls. Processing in
 * memory and blocking sends first look for a replacement set by a test.
 */
#include "net/upcalls.h"

tovel_NetUpcalls NetUpcalls;

bool SmtpIsBounceMail(const std::string& address, std::string& member_id, std::string& list) {
  // Both outputs are emptied first, so values from an earlier call cannot survive a false answer.
  member_id.clear();
  list.clear();
  return TOVEL_UPCALL(NetUpcalls, IsBounceMail)(address, member_id, list);
}

bool SmtpExtractMemberId(bool in_body, const std::string& text, std::string& member_id) {
  return TOVEL_UPCALL(NetUpcalls, ExtractMemberId)(in_body, text, member_id);
}

void SmtpCountMessageType(const std::string& type) { TOVEL_UPCALL(NetUpcalls, CountMessageType)(type); }

bool SmtpInMemorySessionsAvailable() { return TOVEL_UPCALL(NetUpcalls, InMemorySessionsAvailable)(); }

tovel_result (*SmtpProcessInMemoryForTests)(tovel_InMail&) = nullptr;

tovel_result SmtpProcessInMemory(tovel_InMail& row) {
  // The replacement is tried before the table, so a test needs no installed ProcessInMemory.
  // SmtpSendNow follows the same order.
  if (SmtpProcessInMemoryForTests != nullptr) return SmtpProcessInMemoryForTests(row);
  return TOVEL_UPCALL(NetUpcalls, ProcessInMemory)(row);
}

tovel_result (*SmtpSendNowForTests)(const smtp_blocking_send&) = nullptr;

tovel_result SmtpSendNow(const smtp_blocking_send& message) {
  if (SmtpSendNowForTests != nullptr) return SmtpSendNowForTests(message);
  return TOVEL_UPCALL(NetUpcalls, SendNow)(message);
}
