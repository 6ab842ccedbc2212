// The save step after the final dot: forwards, relays, error mail, loops,
// and otherwise one inmail row per local recipient (or processing at once in
// memory). Rows are synced to the disk before the reply is given, and a row
// that cannot be stored or synced answers 451 (452 when the disk is full)
// and takes back the message's other rows: a 250 always names mail that is
// on the disk, and a refused message leaves nothing to deliver. Error mail
// whose bounce count could not be written is answered the same way.
#include <unistd.h>

#include <string>
#include <system_error>

#include "foundation/run_switches.h"
#include "data/cache.h"
#include "data/inmail.h"
#include "data/members.h"
#include "db/table.h"
#include "foundation/address.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/threads.h"
#include "foundation/upcalls.h"
#include "foundation/vocab.h"
#include "net/upcalls.h"
#include "net/smtp_server.h"
#include "data/brand.h"
#include "foundation/mail_header.h"

// Some clients write this for a sender they do not have.
const char tovel_SMTPServer::kMissingSender[] = "MAILER-DAEMON";

namespace {

const char kLocalError[] = "451 Requested action aborted: local error in processing";
const char kNoStorage[] = "452 Requested action not taken: insufficient system storage";

// The reply for a message that could not be stored: 452 when one of its
// writes found the disk full (the client tries again later), 451 otherwise.
const char* store_failed_reply(uint64_t failures_before) {
  const bool full = tovel_Table::WriteFailuresOfThisThread() != failures_before &&
                    tovel_Table::LastWriteFailureWasNoSpace();
  return full ? kNoStorage : kLocalError;
}

// The rows a message got before one of its rows failed are taken back while
// still unclaimed, so that the copy the client sends again is the only one.
void take_back_rows(const std::deque<std::string>& ids) {
  for (const std::string& id : ids) {
    tovel_InMail row;
    row.setMessageID(id);
    if (row.retrieveFromMessageID() == tovel_success && row.getStatus() == str.status.new_) row.deleteFromMessageID();
  }
}
const char kRelayFailed[] = "450 relay attempt failed; message was not delivered; mailbox unavailable";
const char kErrorMailAccepted[] = "250 Errormail message accepted.";

std::string first_recipient_part(const tovel_Incoming_Email& email) {
  return email.RCPT_TO.empty() ? std::string() : ", RCPT TO = '" + email.RCPT_TO.front() + "'";
}

void split_message(const tovel_Incoming_Email& email, std::string& header, std::string& body) {
  uint32_t first = 0, header_lines = 0;
  ExtractMessageHeaderAndBody(email.message_lines, header, body, first, header_lines, false);
}

// A member id from the body's trace, else the header's.
bool member_id_of(const std::string& header, const std::string& body, std::string& member_id) {
  return SmtpExtractMemberId(true, body, member_id) || SmtpExtractMemberId(false, header, member_id);
}

}  // namespace

tovel_result tovel_SMTPServer::SaveReceivedEmail(tovel_Incoming_Email& email, std::string& reply) {
  try {
    reply.clear();
    if (email.RCPT_TO.empty()) {
      tovel_assertion_failed("this_email.RCPT_TO.size() > 0", __FILE__, __LINE__);
      reply = "550 No recipients specified: fatal error";
      return tovel_success;
    }
    std::deque<std::string> local;
    if (ForwardAndRelay(email, local, reply)) return tovel_success;
    std::string priority;
    if (HandleErrorMail(email, priority, reply)) return tovel_success;
    if (HandleLoops(email, reply)) return tovel_success;
    StoreRows(email, local, priority, reply);
  } catch (const std::system_error& error) {
    tovel_report_os_exception("tovel_SMTPServer::SaveReceivedEmail", error.what());
    if (reply.empty() || reply[0] == '2') reply = kLocalError;
  } catch (...) {
    tovel_report_unknown_exception("tovel_SMTPServer::SaveReceivedEmail", __FILE__, __LINE__);
    if (reply.empty() || reply[0] == '2') reply = kLocalError;
  }
  return tovel_success;
}

bool tovel_SMTPServer::ForwardAndRelay(tovel_Incoming_Email& email, std::deque<std::string>& local,
                                       std::string& reply) {
  std::deque<std::string> targets;
  const bool forwards = ToForwardDoesExist();
  for (const std::string& recipient : email.RCPT_TO) {
    std::string configured;
    if (!forwards || !ToForwardLookup(ToLowerCase(recipient), configured)) {
      local.push_back(recipient);
      continue;
    }
    deqString pieces;
    Split(',', false, configured, pieces);
    for (std::string& piece : pieces) {
      Trim(piece);
      if (!piece.empty()) targets.push_back(piece);
    }
  }
  for (const std::string& target : targets) {
    smtp_blocking_send message;
    message.mail_from = email.MAIL_FROM;
    message.recipients = {target};
    message.lines = &email.message_lines;
    std::string user;
    if (parseEmailAddress(target, user, message.host) != tovel_success) {
      reply = "500 relay attempt failed; message was not delivered";
      TOVEL_TRACE("Forwarding to " + target + " failed.");
      break;
    }
    if (SmtpSendNow(message) != tovel_success) {
      reply = kRelayFailed;
      TOVEL_TRACE("Forwarding to " + target + " failed.");
      break;
    }
    reply = "250 ok.  Successfully forwarded";
    TOVEL_TRACE("Forwarding to " + target + " succeeded.");
  }
  if (local.empty()) return true;

  // Relaying serves only the clients allowed it; for any other client a
  // foreign recipient (one a loop row let in) never reaches the relay host.
  if (!getDoesForwardRuleExist() || !MayRelayFor(email.peer_address)) return false;
  std::string host;
  unsigned long port = 0;
  if (!ParseForwardingRule(getForwardRule(), host, port)) {
    tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
    return false;
  }
  for (const std::string& recipient : local) {
    std::string list, type, priority;
    if (Cache != nullptr && Cache->CommandAddressLookup(recipient, list, type, priority) == tovel_success &&
        RcvDomainLookup(recipient))
      return false;
  }
  smtp_blocking_send message;
  message.mail_from = email.MAIL_FROM;
  message.recipients = local;
  message.lines = &email.message_lines;
  message.address = IPString2ULong(host);
  message.port = static_cast<uint16_t>(port);
  message.use_address = true;
  const bool sent = SmtpSendNow(message) == tovel_success;
  reply = sent ? "250 ok.  Successfully relayed" : kRelayFailed;
  TOVEL_TRACE("Forwarding from " + email.MAIL_FROM + " to " + local.front() + (sent ? " succeeded." : " failed."));
  return true;
}

bool tovel_SMTPServer::HandleErrorMail(tovel_Incoming_Email& email, std::string& priority, std::string& reply) {
  const bool error_mail = email.bounce || email.MAIL_FROM.empty() || email.MAIL_FROM == kMissingSender;
  if (!error_mail) return false;
  const std::string& first = email.RCPT_TO.front();
  if (Cache != nullptr && !Cache->AddToErrorMailReceivedToday(first)) {
    SmtpCountMessageType("Discarded error mail, because more than one error mail received from this recipient");
    TOVEL_TRACE("Discarding error mail for " + first +
                " because we have already received error mail from them today.");
    reply = kErrorMailAccepted;
    return true;
  }
  if (Cache != nullptr && Cache->ConfigValue(str.config.NoFastErrorMail, "F") == "T") {
    priority = "9";
    return false;
  }
  SmtpCountMessageType("Mail sent to an error mail address, processed in memory");
  TOVEL_TRACE("Processing error mail from " + email.MAIL_FROM + " in-memory.");
  std::string header, body;
  split_message(email, header, body);
  std::string member_id;
  const uint64_t failures = tovel_Table::WriteFailuresOfThisThread();
  if (email.bounce) {
    bool found = false;
    for (const std::string& recipient : email.RCPT_TO) {
      std::string list;
      if (SmtpIsBounceMail(recipient, member_id, list)) {
        found = true;
        break;
      }
    }
    if (!found) {
      std::string all;
      Collapse2String(email.RCPT_TO, ", ", all);
      TOVEL_NOTIFY("Message identified as bounce mail appears not to be.  RCPT TO is: " + all);
    }
    // A bounce address without its member's check names nobody to change.
    if (!member_id.empty() &&
        TOVEL_UPCALL(NetUpcalls, ProcessMemberBounce)(member_id, header, body, "", 0) != tovel_success &&
        tovel_Table::WriteFailuresOfThisThread() == failures)
      TOVEL_NOTIFY("Message identified as bounce mail could not be processed.  MAIL FROM is: '" + email.MAIL_FROM +
                   "', RCPT TO is: " + first);
  } else if (member_id_of(header, body, member_id) && String2ULong(member_id) != 0) {
    // Its one failure is a write that did not pass, told below.
    TOVEL_UPCALL(NetUpcalls, ProcessMemberBounce)(member_id, header, body, "", 0);
  }
  // A count that was not written is no accepted error mail: the sender
  // delivers it again later, and then it is no repeat of today's.
  if (tovel_Table::WriteFailuresOfThisThread() != failures) {
    if (Cache != nullptr) Cache->ForgetErrorMailReceivedToday(first);
    reply = store_failed_reply(failures);
    return true;
  }
  reply = kErrorMailAccepted;
  return true;
}

bool tovel_SMTPServer::HandleLoops(tovel_Incoming_Email& email, std::string& reply) {
  if (over_loop_limit) {
    reply = "250 message discarded to avoid potential mail loop. MAIL FROM = '" + email.MAIL_FROM + "'" +
            first_recipient_part(email);
    return true;
  }
  if (!loop_just_detected) return false;
  reply = "550 message discarded because mail loop detected. MAIL FROM = '" + email.MAIL_FROM + "'" +
          first_recipient_part(email);
  std::string header, body, member_id, note;
  split_message(email, header, body);
  if (member_id_of(header, body, member_id)) {
    tovel_Members member;
    member.setMemberID(member_id);
    if (member.retrieveFromMemberID() == tovel_success) {
      note = "The member responsible for this loop has been set to 'nomail'.\n\nThe member is:\nEmail address: " +
             member.getEmailAddr() + "\nMember ID: " + member.getMemberID() + "\n\n";
      member.setSubType("nomail");
      member.updateDatabase();
    }
    TOVEL_UPCALL(NetUpcalls, ProcessMemberBounce)(member_id, header, body, "", 0);
  }
  const std::string admin = Cache == nullptr ? std::string() : Cache->ConfigValue(str.config.AdminEmail, "");
  if (!admin.empty()) {
    const std::string& product = Brand::getName();
    const std::string& first = email.RCPT_TO.front();
    std::string text;
    Collapse2String(email.message_lines, "\n", text);
    const std::string body_text =
        "An email loop has been detected by " + product +
        " and automatically stopped.\n\nThe message text that was discarded is included below. \n\n" + note +
        "Further messages from this recipient, to this email address, will be\ndiscarded by " + product +
        " until midnight tonight.  If this message was discarded\nin error, you might want to increase the loop "
        "detection limit, or put an\nexception in for this sender.\n\nInformation: \n\n   MAIL FROM: <" +
        email.MAIL_FROM + ">\n   RCPT TO: <" + first +
        ">\n\nTo put an exception in for this message, use this rule:\n\n   " + email.MAIL_FROM + "-" + first +
        "\n\n---\n\n" + text;
    const std::string from = Brand::getEmailNameAt() + TOVEL_UPCALL(NetUpcalls, FromTovelAddress)("", "");
    TOVEL_UPCALL(NetUpcalls, SendServerMessage)("", "loop-detected", "", from, from, admin,
                                                product + " mail loop detected", body_text, "", "", "", false, "7");
  }
  return true;
}

void tovel_SMTPServer::StoreRows(tovel_Incoming_Email& email, const std::deque<std::string>& local,
                                 std::string priority, std::string& reply) {
  // The rows are only created: the table is opened per row, inside the one
  // hold of the database lock that each row costs.
  tovel_InMail row(row_opening::per_insert);
  std::string header, body;
  split_message(email, header, body);
  tovel_mail_header parsed(header);
  row.setByEmail("T");
  row.setHdrAll(header);
  if (!body.empty()) row.swapBody(body);
  row.setStatus(str.status.new_);
  row.setType("unknown");
  row.setHdrFromSpc(email.MAIL_FROM);
  row.setHdrTo(parsed.get("to"));
  row.setHdrFrom(parsed.get("from"));
  row.setHdrDate(parsed.get("date"));
  row.setHdrSubject(parsed.get("subject"));
  row.appendTransact("Email message received.");
  if (priority.empty()) {
    std::string list, type;
    priority = "5";
    if (Cache != nullptr) Cache->CommandAddressLookup(email.RCPT_TO.front(), list, type, priority);
  }
  reply.clear();
  std::string last_id;
  std::deque<std::string> stored;
  const uint64_t failures = tovel_Table::WriteFailuresOfThisThread();
  for (const std::string& recipient : local) {
    row.setTo(recipient);
    if (row.IsAdminCommandMessage()) priority = "4";
    row.setPriority(priority);
    const bool in_memory = Global != nullptr && Global->getProcessInMailInMemory() &&
                           SmtpInMemorySessionsAvailable() && RunSwitches != nullptr && RunSwitches->runIncoming &&
                           priority != "1";
    if (in_memory) {
      Global->AddIMMemorySessionNumber();
      set_thread_priority(2);
      TOVEL_TRACE("Processing incoming email message from " + row.getHdrFromSpc() + " to " + row.getTo() +
                  " in memory");
      row.setMessageID("9999999" + ULong2String(static_cast<uint32_t>(::gettid())));
      tovel_result processed = SmtpProcessInMemory(row);
      Global->SubtractIMMemorySessionNumber();
      if (processed == tovel_success) {
        reply = "250 Message accepted for delivery and successfully processed in memory.";
        continue;
      }
      // Not processed: the recipient's copy is queued as a row instead.
    }
    if (row.createNew() != tovel_success) {
      reply = store_failed_reply(failures);
      take_back_rows(stored);
      return;
    }
    last_id = row.getMessageID();
    stored.push_back(last_id);
  }
  // The 250 is given only once every row of the message is on the disk.
  if (!stored.empty() && tovel_InMail::SyncToDisk() != tovel_success) {
    reply = store_failed_reply(failures);
    take_back_rows(stored);
    return;
  }
  if (reply.empty()) reply = "250 " + last_id + " Message accepted for delivery.";
}
