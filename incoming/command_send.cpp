// The send command: "send <document> <address> ..." mails a stored document
// to each address as a message of its own; the administrator's reply lists
// the addresses and repeats the document. The language copy is chosen once,
// for the acting address, and serves every recipient. With an acting name
// the documents come from the server's address and replies go to the acting
// address; without one both are the acting address, shown bare.
// An address whose message could not be sent is listed apart, never as sent.
// Always success.
#include "data/docs.h"
#include "foundation/debug.h"
#include "incoming/fakeable_calls.h"
#include "incoming/member_commands.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

namespace {

const char kSendSubject[] = "Re: your 'send' request";
// The reply's copy of the document follows a rule of this many hyphens.
constexpr size_t kCopyRuleWidth = 72;

// Sender and reply addresses with their display names.
struct document_senders {
  std::string reply_to, from, reply_to_name, from_name;
};

document_senders senders_for(tovel_OneIncoming& m, const std::string& address, const std::string& name) {
  // A name of one blank shows the bare address; an empty one the product name.
  if (name.empty()) return {address, address, " ", " "};
  return {address, Brand::getEmailNameAt() + m.FromTovelAddress(), name, ""};
}

}  // namespace

tovel_result tovel_OneIncoming::do_command_Send(const std::string& address, const std::string& name,
                                                const std::string& document, const Words& addresses) {
  TOVEL_TRACE("SEND DefaultEmailAddress='" + address + "'  aRealName='" + name + "' Docname='" + document + "'");
  TOVEL_TRACE("  Email Addresses:");
  for (const std::string& to : addresses) TOVEL_TRACE(to);
  tovel_Docs doc;
  doc.setTitle(document);
  if (doc.getBestDocumentForTopDomain(address) != tovel_success) {
    AddMemberCommandReply(*this, "send-failed", address, kSendSubject,
                          "Sorry, but there is no document available with the name\n> " + document);
    AppendToInMailTransact("SEND command failed because there is no document available with the name '" + document +
                           "'");
    return tovel_success;
  }
  const document_senders senders = senders_for(*this, address, name);
  std::string sent, failed;
  for (const std::string& to : addresses) {
    const tovel_result retval = SendIncomingServerMessage(
        listName, "send-document", "0", senders.reply_to, senders.from, to, doc.getNativTitle(), doc.getBody(),
        senders.reply_to_name, senders.from_name, doc.getHdrAdd(), false, "7");
    if (retval == tovel_success) {
      sent += " * " + to + "\n";
      AppendToInMailTransact("SEND command succeeded to: '" + to + "'");
    } else {
      failed += " * " + to + "\n";
      AppendToInMailTransact("SEND command failed to: '" + to + "'");
    }
  }
  std::string text = "The document '" + document + "' was sent to the following addresses:\n\n" + sent;
  if (!failed.empty()) text += "\nThe document could not be sent to these addresses:\n\n" + failed;
  text += "\n" + std::string(kCopyRuleWidth, '-') + "\n\nFor your information, here is a copy of that document:\n\n"
          "From: " + (name.empty() ? address : name + " <" + address + ">") + "\nSubject: " + doc.getNativTitle() +
          "\n\n" + doc.getBody();
  AddMemberCommandReply(*this, "send-result", address, kSendSubject, text);
  AppendToInMailTransact("SEND command notification sent to admin: '" + address + "'");
  return tovel_success;
}
