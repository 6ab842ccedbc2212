#include "outgoing/smtp_session.h"

#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/semaphores.h"
#include "outgoing/send_job.h"
#include "outgoing/send_loop.h"

namespace {

constexpr size_t kTranscriptReserve = 1000;

bool is_address_recipient(const std::string& member_id) { return member_id.empty() || member_id == "0"; }

}  // namespace

tovel_EmailMessageNB::tovel_EmailMessageNB(const std::string& member_id, const std::string& email_addr,
                                           const std::string& mail_from, const deqString& rcpt_to,
                                           const deqString& message_lines, bool logging)
    : RcptTo(rcpt_to),
      EmailAddr(email_addr),
      MemberID(member_id),
      MessageLines(message_lines),
      do_smtp_logging(logging),
      MailFrom(mail_from) {
  transaction_log.reserve(kTranscriptReserve);
  tovel_assert(!(EmailAddr.size() > 1 && MemberID.size() > 1));
  tovel_assert(do_smtp_logging == true);
}

void tovel_EmailMessageNB::insert_EmailMessageNB(tovel_EmailMessageNB* session) { SmtpSessionHandOver(session); }

void tovel_EmailMessageNB::log_send(const std::string& text) {
  tovel_assert(!text.empty());
  if (do_smtp_logging) transaction_log += "--> " + text + "\n";
}

void tovel_EmailMessageNB::log_recv(const std::string& text) {
  if (do_smtp_logging) transaction_log += "<-- " + (text.empty() ? std::string("[nothing received]") : text) + "\n";
}

void tovel_EmailMessageNB::stop_sending() {
  sent_quit = true;
  mx_hosts.clear();
  need = need_done;
}

tovel_EmailMessageNB::~tovel_EmailMessageNB() {
  tovel_assert(sent_quit);
  tovel_assert(did_done);
  if (delivered && (final_code < 200 || final_code > 299))
    TOVEL_NOTIFY("Incorrect final SMTP status of " + std::to_string(final_code) + " with a final status text of: '" +
                 final_text + "'\n Transaction Log:\n" + transaction_log);
  if (current_ip_host != 0) {
    Global->GlobalSmtpMXTrackingSubtract(current_ip_host, IP2HostnameCached(current_ip_host));
    tovel_assert(connections_made == 1);
    --connections_made;
    current_ip_host = 0;
  }
  tovel_SmtpSendSessionPackage* package = atovel_SmtpSendSessionPackage;
  if (package == nullptr) {
    tovel_notice();
    return;
  }
  tovel_assert(package->this_tovel_MailSend != nullptr);
  tovel_assert(package->this_SendLoop != nullptr);
  tovel_assert(package->this_GlobalSmtpThreadPermission != nullptr);
  tovel_MailSend& job = *package->this_tovel_MailSend;
  semaphore_lock guard(job.job_lock());
  if (is_address_recipient(MemberID)) {
    tovel_assert(!EmailAddr.empty());
    job.RemoveFromEmailTransientRecipients(EmailAddr);
    if (delivered) {
      job.AddToEmailSuccessRecipients(EmailAddr);
      tovel_MailSend::AddToNumberOfSendsAndBytesMultiThreaded(1, 0, bytes_sent);
    } else {
      tovel_MailSend::AddToNumberOfSendsAndBytesMultiThreaded(0, 1, bytes_sent);
      job.AddToEmailFailedRecipients(EmailAddr);
    }
  } else {
    job.RemoveFromIDTransientRecipients(MemberID);
    if (delivered) {
      job.AddToIDSuccessRecipients(MemberID);
      tovel_MailSend::AddToNumberOfSendsAndBytesMultiThreaded(1, 0, bytes_sent);
    } else {
      job.AddToDebugLog(MemberID, transaction_log);
      tovel_MailSend::AddToNumberOfSendsAndBytesMultiThreaded(0, 1, bytes_sent);
      job.AddToIDFailedRecipients(MemberID);
    }
  }
  package->this_SendLoop->LocalSmtpThreadTracking(false);
  if (!send_to_target_ip) Global->GlobalSmtpDomainTrackingSubtract(TargetHost);
  delete package->this_GlobalSmtpThreadPermission;
  package->this_GlobalSmtpThreadPermission = nullptr;
  package->this_tovel_EmailMessage = nullptr;
  delete package;
  atovel_SmtpSendSessionPackage = nullptr;
  tovel_assert(connections_made == 0);
}
