#include "net/smtp_incoming_links.h"

#include "foundation/debug.h"

bool SmtpIsBounceMail(const std::string&, std::string& member_id, std::string& list) {
  member_id.clear();
  list.clear();
  return false;
}

bool SmtpExtractMemberId(bool, const std::string&, std::string& member_id) {
  member_id.clear();
  return false;
}

void SmtpCountMessageType(const std::string&) {}

bool SmtpInMemorySessionsAvailable() { return true; }

tovel_result SmtpProcessInMemory(tovel_InMail&) {
  TOVEL_TRACE("Processing mail in memory is not available yet.");
  return tovel_failure;
}

tovel_result (*SmtpSendNowForTests)(const smtp_blocking_send&) = nullptr;

tovel_result SmtpSendNow(const smtp_blocking_send& message) {
  if (SmtpSendNowForTests != nullptr) return SmtpSendNowForTests(message);
  TOVEL_TRACE("Sending mail at once is not available yet.");
  return tovel_failure;
}
