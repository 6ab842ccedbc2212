/*
 * Carries the SMTP save step's requests into incoming mail processing and the blocking client, and
 * reduces the outcomes to a bool or a tovel_result. The save step sends forwards and relays first,
 * then checks bounce addresses and member ids for error mail and loops, and last processes
 * recipients in memory. Two function pointers, null by default, replace the sending and the
 * processing when set; they are read without a lock, so set them before sessions run.
 */
#include "net/smtp_incoming_links.h"

#include <system_error>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "incoming/one_incoming.h"
#include "incoming/personal_addresses.h"
#include "outgoing/blocking_client.h"

bool SmtpIsBounceMail(const std::string& address, std::string& member_id, std::string& list) {
  member_id.clear();
  list.clear();
  return IsBounceMail(address, member_id, list);
}

bool SmtpExtractMemberId(bool in_body, const std::string& text, std::string& member_id) {
  member_id.clear();
  if (!tovel_OneIncoming::ExtractMemberId(in_body, text, member_id)) return false;
  // An id of "0" counts as not found and is cleared, so the caller that tries the body first goes
  // on to the header.
  if (member_id.empty() || String2ULong(member_id) == 0) {
    member_id.clear();
    return false;
  }
  return true;
}

void SmtpCountMessageType(const std::string& type) { tovel_OneIncoming::IncrementOneOfTrackingByMessageType(type); }

bool SmtpInMemorySessionsAvailable() { return tovel_OneIncoming::InmailSessionsInMemoryAreAvailable(); }

tovel_result (*SmtpProcessInMemoryForTests)(tovel_InMail&) = nullptr;

tovel_result SmtpProcessInMemory(tovel_InMail& row) {
  if (SmtpProcessInMemoryForTests != nullptr) return SmtpProcessInMemoryForTests(row);
  int stage = 1;
  // Exceptions from processing must end here: StoreRows raises the in-memory session count before
  // this call and lowers it afterwards, so a throw would leave it one too high.
  try {
    tovel_OneIncoming incoming(row);
    stage = 2;
    incoming.go();
    // A write lost on the way (a full disk): the copy goes to the queue,
    // whose road runs it again once the writes pass.
    return incoming.LostAWrite() ? tovel_failure : tovel_success;
  } catch (const std::system_error& error) {
    DisplayToCerr("tovel_SMTPServer::SaveReceivedEmail exception in stage: " + Long2String(stage) + "\n" +
                  error.what() + "\nNotice: the message is stored in the queue instead.\n");
  } catch (...) {
    DisplayToCerr("Unknown exception in tovel_SMTPServer::SaveReceivedEmail in stage: " + Long2String(stage) + "\n");
  }
  return tovel_failure;
}

tovel_result (*SmtpSendNowForTests)(const smtp_blocking_send&) = nullptr;

tovel_result SmtpSendNow(const smtp_blocking_send& message) {
  if (SmtpSendNowForTests != nullptr) return SmtpSendNowForTests(message);
  // The text is only borrowed through the pointer, which is null by default and is dereferenced
  // next.
  if (message.lines == nullptr) return tovel_failure;
  tovel_EmailMessage client("", message.mail_from, message.recipients, *message.lines, false);
  if (message.use_address) {
    client.TargetIPAddress = message.address;
    client.TargetPort = message.port;
    client.send_to_target_ip = true;
  } else {
    client.TargetHost = message.host;
  }
  if (client.sendNow()) return tovel_success;
  TOVEL_TRACE("Sending at once failed: " + client.status_text());
  return tovel_failure;
}
