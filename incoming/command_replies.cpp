/*
 * Finds and mails stored documents, and answers refused commands. A caller fills a document
 * through FindDocumentForAddress and mails it only if that returned true, since
 * MailDocumentToMember does not check it. A refusal joins the message's combined reply instead of
 * being sent by itself.
 */
#include "incoming/command_replies.h"

#include "foundation/debug.h"

#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

bool FindDocumentForAddress(const std::string& title, const std::string& address, tovel_Docs& document) {
  // The title has to be set before the lookup below, which chooses by address among its copies; an
  // empty one stops here, leaving the document untouched.
  if (title.empty() || document.setTitle(title) != tovel_success) return false;
  return document.getBestDocumentForTopDomain(address) == tovel_success;
}

tovel_result MailDocumentToMember(tovel_OneIncoming& message, const tovel_Docs& document, const std::string& list,
                                  const std::string& member_id, const std::string& to,
                                  const document_mailing& how) {
  const std::string server = Brand::getEmailNameAt() + message.FromTovelAddress();
  return SendIncomingServerMessage(list, how.type, member_id, server, server, to, document.getNativTitle(),
                                   document.getBody(), how.name, how.name, document.getHdrAdd(), false,
                                   how.priority);
}

tovel_result RefuseCommandRequest(tovel_OneIncoming& message, const std::string& list, const char* label,
                                  const std::string& to, const std::string& text, const std::string& transcript) {
  const std::string server = Brand::getEmailAdminAt() + message.FromTovelAddress();
  tovel_result retval = message.AppendToResponse(list, label, "0", server, server, to, "Re: your command request",
                                                 text, "", "", false);
  // The append's result is checked only here; the return value is fixed.
  tovel_assert(retval == tovel_success);
  message.AppendToInMailTransact(transcript);
  return tovel_success;
}
