// The list's limits on who posts how much: postings per day for the whole
// list and for one sender, counted from the list's archive (so refused and
// held postings never count), and the posting password, which the member
// writes anywhere in the body and which is taken out of the body before
// anyone else sees it. Each refusal writes one transcript line, answers the
// poster once and sets rejected; every check answers success. The password
// never reaches a reply or a transcript line.
#include <string>

#include "data/lists.h"
#include "data/members.h"
#include "data/messages.h"
#include "data/road.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"
#include "incoming/one_incoming.h"
#include "incoming/posting_texts.h"
#include "data/brand.h"

namespace {

void refuse(tovel_OneIncoming& message, tovel_Members& member, const std::string& address, const std::string& type,
            const std::string& transcript, const std::string& body, bool& rejected) {
  message.AppendToInMailTransact(transcript);
  const std::string server = ServerAddress(message);
  SendPostingReply(message, type, PosterMemberId(message, member), server, server, address,
                   "Re: " + message.inMail.getHdrSubject(), body);
  rejected = true;
}

// Today's archived postings of the list, from sender only when it is given;
// false when the count could not be made.
bool count_today(const std::string& list, const std::string* sender, uint32_t& count) {
  tovel_Messages archive;
  if (archive.setList(list) != tovel_success) tovel_assert(false);
  if (archive.setCreated(DateStamp()) != tovel_success) tovel_assert(false);
  count = 0;
  if (sender != nullptr && archive.setHdrFrom(*sender) != tovel_success) tovel_assert(false);
  const tovel_result counted = sender == nullptr ? archive.determineMessageCountForCreated(count)
                                                 : archive.determineMessageCountForCreatedPerHdrFrom(count);
  if (counted != tovel_success) return false;
  // The posting itself, archived by a run of its row that a kill cut short,
  // is not one of the day's others.
  for (const std::string& id : EarlierOutputs("messages")) {
    tovel_Messages own;
    own.setMessageID(id);
    if (count == 0 || own.retrieveFromMessageID() != tovel_success) continue;
    const bool same = own.getList() == list && own.getCreated() == archive.getCreated() &&
                      (sender == nullptr || own.getHdrFrom() == *sender);
    if (same) --count;
  }
  return true;
}

std::string password_explanation() {
  return "This mailing list requires that people include a copy of their member \n"
         "password in the body of the messages that they send to the mailing list. \n"
         "\n"
         "This requirement was set by the mailing list administrator, to ensure \n"
         "that the person who appears to be sending the message really is that \n"
         "person.  Many EMail programs allow people to pretend to be someone they \n"
         "are not, so this \"password required\" feature provides an additional level \n"
         "of security against this kind of impersonation.\n"
         "\n"
         "You can insert your password anywhere in your message body. Typically, \n"
         "people put the password at the very end of their message.  " +
         Brand::getName() +
         ", the \n"
         "list manager software running this list, will automatically remove your \n"
         "password from the message body when it distributes your message, so that \n"
         "others will not see it.\n"
         "\n";
}

}  // namespace

tovel_result tovel_OneIncoming::process_list_max_per_day(tovel_Members& member, tovel_Lists& list,
                                                         const std::string& address, bool& rejected) {
  const uint32_t limit = String2ULong(list.getMaxMessNum());
  if (limit == 0) return tovel_success;
  uint32_t count = 0;
  if (!count_today(listName, nullptr, count) || count < limit) return tovel_success;
  refuse(*this, member, address, "post-failed",
         "Message rejected because maximum number of messages per day has been reached",
         "Sorry, your message was not sent out to '" + listName +
             "' because the \nmaximum number of messages per day has been reached. The maximum \n"
             "number of messages is " +
             list.getMaxMessNum() +
             ".\n\nIf you believe you are receiving this message in error, wait until\n"
             "tomorrow and resend your message.\n" +
             "\n\n---\n\n" + ReturnedPosting(inMail),
         rejected);
  return tovel_success;
}

// The sender's limit holds only while the list has a daily limit of its
// own. The count excludes the posting under test, so a sender gets exactly
// MaxPerUser archived postings a day, as the list-wide limit gives its own.
tovel_result tovel_OneIncoming::process_list_check_for_max_messages_per_user(tovel_Members& member,
                                                                             tovel_Lists& list,
                                                                             const std::string& address,
                                                                             bool& rejected) {
  const uint32_t limit = String2ULong(list.getMaxPerUser());
  if (limit == 0 || String2ULong(list.getMaxMessNum()) == 0) return tovel_success;
  uint32_t count = 0;
  if (!count_today(listName, &inMail.getHdrFrom(), count) || count < limit) return tovel_success;
  refuse(*this, member, address, "post-failed", "Rejected because of max message per user limit",
         "Sorry, your message was not sent out to '" + listName +
             "' because you \nhave exceeded the maximum number of messages per day, per user. \n"
             "The maximum number of messages per day, per user is " +
             list.getMaxPerUser() +
             "\n\nYou will not be allowed to post any more messages today.\n\n"
             "In the future, you can avoid this limitation by consolidating your\n" +
             "responses into fewer messages, so that you stay under the per-day limit.\n\n" +
             "Please wait until tomorrow and resend your message.\n" + "\n\n---\n\n" + ReturnedPosting(inMail),
         rejected);
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_list_check_for_posting_pass(tovel_Members& member, tovel_Lists& list,
                                                                    const std::string& domain,
                                                                    const std::string& address, bool& rejected) {
  const std::string& password = member.getPassword();
  const uint32_t required = String2ULong(list.getPostPass());
  if (required == 0) return tovel_success;
  if (required == 1 && password.empty()) return tovel_success;
  // A moderator approved the text as it stands.
  if (String2Bool(inMail.getModerApp())) return tovel_success;

  if (!password.empty()) {
    std::string body = inMail.getBody();
    if (ReplaceString(false, password, "", body, true) > 0) {
      if (inMail.setBody(body) != tovel_success) tovel_assert(false);
      return tovel_success;
    }
    refuse(*this, member, address, "no-password",
           "Rejected posting because member password was not found in the message body",
           "Sorry, your message was not distributed to \"" + list.getName() + "\" because you \n" +
               "did not include your member password in the message body.\n" + "\n" + password_explanation() +
               "If you do not know your password, you can obtain your password by email \n" +
               "by sending a blank email message to " + list.getName() + "-query@" + domain + "\n" +
               "\n\n---\n\n" + inMail.getBody(),
           rejected);
    return tovel_success;
  }
  refuse(*this, member, address, "no-password", "Rejected posting because member has no password defined",
         "Sorry, your message was not distributed to " + list.getName() + " because you \n" +
             "did not include your member password in the message body, and you currently do \n" +
             "not have a password defined for yourself.\n" + "\n" + password_explanation() +
             "Since you do not have a password set for your membership, you will first \n" +
             "need to set one. You can do this by sending email to " + Brand::getEmailNameAt() + domain +
             " and put \n" + "this command in the body of the message:\n" + "\n" + "   set " + list.getName() +
             " pw=yourpassword\n" + "\n" +
             "Note your password must be a single word, and cannot have any space in it.\n",
         rejected);
  return tovel_success;
}
