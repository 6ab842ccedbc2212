// Three checks of the list-posting pipeline: postings carrying the marks of
// a message a program sent back to the list (this server's Message-Id, a
// List-Unsubscribe mail link), postings that begin like a command meant for
// the command address, and postings with an auto-responder's header.
#include "data/lists.h"
#include "data/members.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/mailfilters.h"
#include "incoming/classify.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"
#include "foundation/mail_header.h"

namespace {

// How much of the body the command check reads and quotes.
constexpr size_t kCommandCheckLength = 250;

bool any_value_holds(const tovel_mail_header& header, const std::string& name, const std::string& text) {
  deqString values;
  header.get(name, values);
  for (const std::string& value : values)
    if (value.find(text) != std::string::npos) return true;
  return false;
}

std::string list_unsubscribe_notice() {
  return
      "Your message posting was rejected because the List-Unsubscribe header\n"
      "was detected in the body of the message you sent.\n\n"
      "This header is usually only included by mailing list programs.\n\n"
      "For this reason, " +
      Brand::getName() +
      " does not accept messages\n"
      "which contain this header, because it is highly likely that they are\n"
      "automated messages, and not appropriate for this mailing list.  \n\n"
      "If you are receiving this message, it means that you accidentally set off\n"
      "this safeguard, by including the List-Unsubscribe text in your message.\n\n"
      "Please resubmit your email message, without including the headers of a\n"
      "previous message (specifically, do not include the List-Unsubscribe:\n"
      "line).\n\n---\n\n" +
      kQuotedMessageIntroduction;
}

}  // namespace

tovel_result tovel_OneIncoming::process_list_check_automated_message(tovel_Members& member, tovel_Lists& list,
                                                                      tovel_mail_header& header, bool& rejected) {
  // A list fed by another list receives that list's postings as they are.
  if (list.getChild() == "T") return tovel_success;
  std::string type, notice, line;
  if (any_value_holds(header, "Message-Id", "<" + ToUpperCase(Brand::getEmailName()))) {
    type = "bad-post-mid";
    notice = TraceNoticeText(trace_notice_for::list_posting);
    line = std::string("Found ") + "Message-Id" + " in body of list posting, so informing sender (" +
           member.getEmailAddr() + ") and discarding mail.";
  } else if (any_value_holds(header, "list-unsubscribe", "<mailto:")) {
    type = "bad-post-lu";
    notice = list_unsubscribe_notice();
    line = "Found 'List-Unsubscribe: <mailto:' in body of list posting, so informing sender (" +
           member.getEmailAddr() + ") and discarding mail.";
  } else {
    return tovel_success;
  }
  // A poster matched by display name alone is a stranger to that member: the
  // notice carries none of the member's addresses and no bounce is counted.
  SendRejectionNotice(*this, type, posterFoundByName ? "0" : member.getMemberID(), notice);
  AppendToInMailTransact(line);
  if (!posterFoundByName) CountIncomingMemberBounce(member.getMemberID(), inMail.getHdrAll(), inMail.getBody(), "", 0);
  rejected = true;
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_list_check_for_command(const std::string& sender,
                                                                const std::string& member_id, bool& rejected) {
  if (tovel_Regex().BadFirstLinesMatch(inMail.getBody()) <= 0) return tovel_success;
  AppendToInMailTransact("Rejected because first word of message body appears to be a system command");
  const std::string reply = Brand::getEmailNameAt() + FromTovelAddress();
  const std::string body =
      "Sorry, your message was not sent out to '" + listName +
      "'\nbecause the first word of your message looks very similar to a system command.\n\nIf it is a command, "
      "you should email it to: " +
      reply + "\n\nIf your message is definitely not a command, and is instead an email message that\neveryone on " +
      listName + " should receive, then you should re-send your message, \n" +
      "changing the first word so that it does not cause this warning.\n\n---\n\nThe rejected text was: \n" +
      inMail.getBody().substr(0, kCommandCheckLength) + "\n\n---\n\n" + inMail.getHdrAll() + "\n\n" +
      inMail.getBody();
  SendIncomingServerMessage(listName, "post-failed", member_id, reply, reply, sender, "Re: " + inMail.getHdrSubject(),
                            body, "", "", "", false, "7");
  rejected = true;
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_list_check_for_autoresponder_hints(bool& rejected) {
  // The header name as one auto-responder writes it; other spellings are
  // someone else's.
  if (inMail.getHdrAll().find("X-Fundi") == std::string::npos) return tovel_success;
  AppendToInMailTransact("Rejected because X-Fundi header found, indicating an automated message");
  rejected = true;
  return tovel_success;
}
