// Auto-responders: mail to a responder's address is answered with its stored
// document. Responders that share a name are told apart by their site's
// domain; the action phrases of responder mail run first; two exact
// comparisons of the stored addresses stop the answer when it would go back
// to the responder itself, so two responders never answer each other for
// ever. Each mailing is logged (unless NoLog), the Notify addresses get a copy
// of the message, and the responder's programs run around it (never for a
// message held in memory, which has no row for them to read).
#include "data/cache.h"
#include "data/docs.h"
#include "data/log.h"
#include "data/respond.h"
#include "data/sites.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/textlayout.h"
#include "foundation/vocab.h"
#include "incoming/extension.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

namespace {

using I = tovel_OneIncoming;

// The DocTitle of a responder that sends nothing back.
const char kNoDocument[] = "nothing";

struct responder_addresses {
  std::string reply;  // the server's address
  std::string admin;
  std::string own;    // the responder's own address
};

void send(I& message, const std::string& type, const std::string& from, const std::string& to,
          const std::string& subject, const std::string& body, const std::string& names, const std::string& headers,
          const std::string& priority) {
  SendIncomingServerMessage(message.listName, type, "0", from, from, to, subject, body, names, names, headers, false,
                            priority);
}

// The site's domain when the responder's site exists; false otherwise.
bool site_domain(const tovel_Respond& responder, std::string& domain) {
  tovel_Sites site;
  site.setName(responder.getSite());
  if (site.retrieveFromName() != tovel_success) return false;
  domain = site.getDomainName();
  return true;
}

// The responder of the message among same-named rows: the only one, else the
// first whose site's domain and the To domain hold one another (case
// ignored). False when none can be told.
bool choose_responder(const tovel_StringList& ids, const std::string& to_domain, tovel_Respond& chosen) {
  if (ids.size() == 1) {
    chosen.setRespondID(ids.front());
    return chosen.retrieveFromRespondID() == tovel_success;
  }
  if (to_domain.empty()) return false;
  const std::string wanted = ToUpperCase(to_domain);
  for (const std::string& id : ids) {
    chosen.clear();
    chosen.setRespondID(id);
    if (chosen.retrieveFromRespondID() != tovel_success) continue;
    std::string domain;
    if (!site_domain(chosen, domain)) continue;
    domain = ToUpperCase(domain);
    if (domain.find(wanted) != std::string::npos || wanted.find(domain) != std::string::npos) return true;
  }
  return false;
}

// Every same-named responder whose site exists, as local part @ DOMAIN, quoted.
std::string responder_choices(const tovel_StringList& ids, const std::string& local_part) {
  deqString lines;
  for (const std::string& id : ids) {
    tovel_Respond responder;
    responder.setRespondID(id);
    std::string domain;
    if (responder.retrieveFromRespondID() != tovel_success || !site_domain(responder, domain)) continue;
    lines.push_back(local_part + "@" + ToUpperCase(domain));
  }
  std::string joined, quoted;
  Collapse2String(lines, "\n", joined);
  if (!lines.empty()) QuoteMessage(joined, quoted);
  return quoted;
}

// Runs one of the responder's programs; true when the row is gone afterwards.
bool run_program(I& message, const std::string& program) {
  if (message.inMemory || program.empty()) return false;
  int status = 0;
  if (RunInMailExtension(program, message.inMail.getMessageID(), status) != tovel_success)
    TOVEL_TRACE("External program: " + program + " failed to properly execute.");
  return message.inMail.IsThisMailDeleted() == tovel_yes;
}

void log_mailing(I& message, const tovel_Respond& responder, const tovel_Docs& document, const std::string& sender) {
  const std::string when = DateTimeString();
  const std::string size = ULong2String(static_cast<uint32_t>(document.getBody().size()));
  const tovel_InMail& mail = message.inMail;
  tovel_Log entry;
  entry.setSource("tovel autoresponder");
  entry.setUserName(mail.getHdrFrom());
  entry.setReferer(document.getTitle());
  entry.setTitle("Auto-responder " + responder.getRespondID() + " sent to " + sender + " at " + when + " of " + size +
                 " bytes");
  entry.setSite(responder.getSite());
  entry.setList(responder.getList());
  entry.setBody("Auto-responder mailing to " + sender + " at " + when + "\r\n\r\n" +
                "Auto-Responder id: " + responder.getRespondID() + "\r\n" + "Incoming mail id: " +
                mail.getMessageID() + "\r\n" + "Requestor: " + mail.getHdrFrom() + "\r\n" +
                "Message byte size: " + size + " bytes");
  entry.createNew();
}

void notify(I& message, const tovel_Respond& responder, const std::string& document_title,
            const responder_addresses& addresses) {
  if (responder.getNotify().empty()) return;
  const tovel_InMail& mail = message.inMail;
  const std::string text = "AUTO-RESPONDER NOTIFICATION\n\nThis email message is a notification that an "
                           "auto-responder was used.\n\nAuto-responder name: " +
                           responder.getEmailAddr() + "\nDocument name: " + document_title +
                           "\nEmail address of user: " + mail.getHdrFrom() + "\nTovel Server: " + addresses.reply +
                           "\n\n---\n\n" + mail.getBody() + "\n";
  deqString targets;
  SplitCRLF(false, responder.getNotify(), targets, false);
  for (const std::string& target : targets) {
    ForwardIncomingMessage(message.listName, "notify-responder", "0", addresses.reply, target, mail.getHdrAll(), text);
  }
}

}  // namespace

tovel_result tovel_OneIncoming::process_responder() {
  std::string sender, name;
  if (ExtractNameAndEmail(sender, name) != tovel_success) return tovel_failure;
  const std::string domain = FromTovelAddress();
  const responder_addresses addresses{Brand::getEmailNameAt() + domain, Brand::getEmailAdminAt() + domain,
                                      toLocalPart + "@" + domain};
  const std::string failed_subject = toLocalPart + " auto-responder";

  tovel_StringList ids;
  {
    tovel_Respond finder;
    finder.setEmailAddr(toLocalPart);
    if (finder.getAllFromEmailAddr(ids) != tovel_success || ids.empty()) {
      // The address map of the server cache is behind the table: nothing to answer with.
      tovel_notice();
      return tovel_success;
    }
  }
  tovel_Respond responder;
  const bool chosen = choose_responder(ids, toDomain, responder);
  const bool no_domain = !chosen && ids.size() > 1 && toDomain.empty();
  if (no_domain)
    send(*this, "responder-failed", addresses.reply, sender, failed_subject,
         "Sorry, there are several auto-responders by this name, and no\ndomain name was found in the To: portion "
         "of your message to help\nTovel determine which auto-responder you wanted.\n",
         "", "", "7");

  std::string action;
  if (CheckForActionPhrases("", action) != tovel_success) AppendToInMailTransact("Check for action phrase failed");
  if (action == "reject") {
    AppendToInMailTransact("Action phrase indicates that this message should be rejected");
    return tovel_success;
  }
  if (action != "none") tovel_notice();

  if (!chosen) {
    if (!no_domain)
      send(*this, "responder-failed", addresses.reply, sender, failed_subject,
           "Sorry, there are several auto-responders by this name, and the\ndomain name in your message did not "
           "match with any of them.\n\nAny of the following auto-responders would work:\n" +
               responder_choices(ids, toLocalPart),
           "", "", "7");
    return tovel_success;
  }

  if (run_program(*this, responder.getPgmBefore())) return tovel_success;

  const std::string& envelope_sender = inMail.getHdrFromSpc();
  const bool from_is_recipient = inMail.getHdrFrom() == inMail.getTo();
  if (from_is_recipient || inMail.getHdrTo() == envelope_sender) {
    send(*this, from_is_recipient ? "responder-loop2" : "responder-loop1", addresses.admin, envelope_sender,
         "Auto-responder loop detected",
         std::string("Sorry, but a mail loop was detected with this auto-responder.\n\n") +
             (from_is_recipient ? "To From: header is same as the RCPT TO:\n\n"
                                : "The To: header is the same as the MAIL FROM sender.\n\n") +
             "Your document cannot be sent.\n",
         "", "", "7");
    return tovel_success;
  }

  std::string document_title;
  if (responder.getDocTitle() != kNoDocument) {
    tovel_Docs document;
    document.setTitle(responder.getDocTitle());
    const bool found = document.getBestDocumentForTopDomain(toAddress) == tovel_success;
    document_title = document.getTitle();
    if (found) {
      send(*this, "auto-responder", addresses.own, sender, document.getNativTitle(), document.getBody(), " ",
           document.getHdrAdd(), "6");
      if (Cache == nullptr || !String2Bool(Cache->ConfigValue(str.config.NoLog, "F")))
        log_mailing(*this, responder, document, sender);
    } else {
      send(*this, "auto-responder", addresses.reply, sender, failed_subject,
           "Sorry, the document for this auto-responder is missing or \nhas been deleted and cannot be sent to "
           "you.\n",
           "", "", "6");
    }
  }
  notify(*this, responder, document_title, addresses);
  run_program(*this, responder.getPgmAfter());
  return tovel_success;
}
