// Checks of the posting's own text: senders and subjects that look like an
// automated program or a command, empty bodies, long runs of quoted lines,
// and a recent repeat of the same text by the same sender (which also tells
// the pipeline on which other lists that text was already accepted). Each
// refusal writes one transcript line, answers the poster once and sets
// rejected; every check answers success.
#include <algorithm>
#include <string>

#include "data/lists.h"
#include "data/members.h"
#include "data/messages.h"
#include "data/road.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/mailfilters.h"
#include "foundation/stringlists.h"
#include "incoming/one_incoming.h"
#include "incoming/posting_rewrite.h"
#include "incoming/posting_texts.h"
#include "data/brand.h"
#include "foundation/mail_header.h"

namespace {

std::string admin_address(tovel_OneIncoming& message) {
  return Brand::getEmailAdminAt() + message.FromTovelAddress();
}

// One pattern test: what it reads, how it is named in its reply.
struct pattern_test {
  int32_t (tovel_Regex::*matcher)(const std::string&) const;
  const std::string& (tovel_InMail::*value)() const;
  const char* transcript;
  const char* middle;
};

const pattern_test kAutomatedSenderTests[] = {
    {&tovel_Regex::BadFromMatch, &tovel_InMail::getHdrFromSpc,
     "Message rejected because MAIL FROM appears to be an automated program",
     "'\n because the MAIL FROM line of your message looks \nsimilar to an automated program.\n\n"
     "The rejected line was: \n"},
    {&tovel_Regex::BadFromMatch, &tovel_InMail::getHdrFrom,
     "Message rejected because From: appears to be an automated program",
     "'\n because the From: line of your message looks \nsimilar to an automated program.\n\n"
     "The rejected line was: \n"},
    {&tovel_Regex::BadSubjectMatch, &tovel_InMail::getHdrSubject,
     "Message rejected because Subject: appears to be an automated program",
     "'\n because the Subject: line of your message looks \nsimilar to an automated program.\n\n"
     "The rejected line was: \n"},
};

void refuse(tovel_OneIncoming& message, tovel_Members& member, const std::string& address,
            const std::string& sender_address, const std::string& transcript, const std::string& body,
            bool& rejected) {
  message.AppendToInMailTransact(transcript);
  SendPostingReply(message, "post-failed", PosterMemberId(message, member), sender_address, sender_address, address,
                   "Re: " + message.inMail.getHdrSubject(), body);
  rejected = true;
}

// The longest run of lines that begin with ">"; empty lines were dropped
// before, so they neither break a run nor add to it.
uint32_t longest_quoted_run(const std::string& body) {
  deqString lines;
  SplitCRLF(false, body, lines, false);
  uint32_t run = 0, longest = 0;
  for (const std::string& line : lines) {
    run = !line.empty() && line[0] == '>' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// A match archived today or the day before is a recent repeat. Calendar
// days, so the last day of a month or year counts as the day before the
// first of the next; a Created date after today is taken for a stray row.
bool created_recently(const std::string& created) {
  const int32_t days = tvl_date_today().days_since(cbDate2osDate(created));
  return days == 0 || days == 1;
}

std::string repeat_reply(const std::string& list_name, const tovel_Messages& archived, const tovel_InMail& in) {
  std::string body;
  body.reserve(archived.getBody().size() + in.getBody().size() + in.getHdrAll().size() + 500);
  body += "Sorry, your message was not sent out to '" + list_name + "'\n";
  body += "because the first line of the message is identical\nto a message you sent to " + archived.getList() +
          " recently.\n\n";
  body += "If you believe you are receiving this message in error, \n"
          "resend your message with a different first line.\n\n";
  body += "The matching message and your message are reproduced below.\n";
  body += "\n---\n\nThe matching message, from the list archives: (MESSAGE-ID:" + archived.getMessageID() + ")\n\n";
  body += archived.getHdrAll();
  body += "\n\n";
  body += archived.getBody();
  body += "\n---\n\nYour message: (INMAIL-ID:" + in.getMessageID() + ")\n\n";
  body += in.getHdrAll();
  body += "\n\n";
  body += in.getBody();
  return body;
}

}  // namespace

tovel_result tovel_OneIncoming::process_list_regex_checks(tovel_Members& member, const std::string& address,
                                                          bool& rejected) {
  const tovel_Regex regex;
  for (const pattern_test& test : kAutomatedSenderTests) {
    const std::string& value = (inMail.*test.value)();
    if ((regex.*test.matcher)(value) <= 0) continue;
    refuse(*this, member, address, admin_address(*this), test.transcript,
           "Sorry, your message was not sent out to '" + listName + test.middle + value + "\n\n---\n\n" +
               ReturnedPosting(inMail),
           rejected);
    return tovel_success;
  }
  // The subject, not the body: the body has a command check of its own.
  const std::string& subject = inMail.getHdrSubject();
  if (regex.BadFirstLinesMatch(subject) <= 0) return tovel_success;
  const std::string server = ServerAddress(*this);
  refuse(*this, member, address, server, "Message rejected because first line appears to be a system command",
         "Sorry, your message was not sent out to '" + listName +
             "'\nbecause the first word of your subject looks very similar to a system command.\n\n"
             "If it is a command, you should email it to: " +
             server + "\n\nOr, if you want to unsubscribe, send email to:\n" + "leave-" + listName + "-" +
             "$subst('Recip.MemberIDChar')" + "@" + FromTovelAddress() +
             "\n\nIf your message is definitely not a command, and is instead an email message that\neveryone on " +
             listName + " should receive, then you should re-send your message, \n" +
             "changing the first word so that it does not cause this warning.\n\n---\n\nThe rejected text was: \n" +
             subject + "\n\n---\n\n" + ReturnedPosting(inMail),
         rejected);
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_list_check_for_blank_body(tovel_Members& member, tovel_Lists& list,
                                                                  const std::string& address, bool& rejected) {
  if (!StringIsEmptyExceptForWhitespace(inMail.getBody()) || String2Bool(list.getNoBodyOk())) return tovel_success;
  refuse(*this, member, address, ServerAddress(*this), "Message rejected because body appears blank",
         "Sorry, your message was not sent out to '" + listName +
             "'\nbecause it appears to be a blank (empty) message.  \n\n"
             "If you believe you are receiving this message in error, resend\n"
             "your message with some text in the body of the message." +
             "\n\n---\n\n" + inMail.getHdrAll(),
         rejected);
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_list_check_for_max_quoting(tovel_Members& member, tovel_Lists& list,
                                                                   const std::string& address, bool& rejected) {
  const uint32_t limit = String2ULong(list.getMaxQuoting());
  if (limit == 0) return tovel_success;
  const uint32_t longest = longest_quoted_run(inMail.getBody());
  if (longest <= limit) return tovel_success;
  refuse(*this, member, address, ServerAddress(*this), "Rejected because of max quoted lines limit",
         "Sorry, your message was not sent out to '" + listName +
             "'.\nYour message quotes too many continuous lines of a previous message.\n\nYou quoted " +
             ULong2String(longest) + " lines, and this mailing list is set to reject messages\nwhich quote more than " +
             ULong2String(limit) +
             " continuous lines of a previous message.\n\n"
             "Please resubmit your message, this time quoting fewer lines of the previous message.\n\n---\n\n" +
             inMail.getBody(),
         rejected);
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_list_check_crossposting(tovel_Members& member, tovel_Lists& list,
                                                                const std::string& address, deqString& crossPostLists,
                                                                bool& rejected) {
  tovel_mail_header header(inMail.getHdrAll());
  const std::string key = DuplicateKey(inMail.getBody());
  if (!header.exists("From") && !address.empty()) header.set("From", address);
  const std::string sender = header.get("From");
  if (sender.empty() || key.empty()) return tovel_success;

  tovel_Messages archived;
  if (archived.setHdrFrom(sender) != tovel_success) tovel_assert(false);
  if (archived.setFirstLine(key) != tovel_success) tovel_assert(false);
  tovel_StringList ids;
  if (archived.retrieveFromFirstLine(ids) != tovel_success) return tovel_success;
  std::sort(ids.begin(), ids.end(),
            [](const std::string& a, const std::string& b) { return String2ULong(a) < String2ULong(b); });

  const bool allow_cross = String2Bool(list.getAllowCross());
  const bool allow_dupe = String2Bool(list.getAllowDupe());
  // A member found by display name alone is nobody's administrator.
  const bool list_admin = String2Bool(member.getIsListAdm()) && !posterFoundByName;
  const std::string this_list = ToUpperCase(list.getName());
  // This posting's own archive row, from a run of its row that a kill cut
  // short, is neither a repeat nor a cross-post of it.
  const std::vector<std::string> own = EarlierOutputs("messages");
  for (const std::string& id : ids) {
    if (id.empty()) tovel_assertion_failed("aMessage.getMessageID().size() > 0", __FILE__, __LINE__);
    if (std::find(own.begin(), own.end(), id) != own.end()) continue;
    if (archived.setMessageID(id) != tovel_success) tovel_assert(false);
    if (archived.retrieveFromMessageID() != tovel_success) tovel_assert(false);
    const bool same_list = ToUpperCase(archived.getList()) == this_list;
    if (allow_cross && !same_list) {
      TOVEL_TRACE("Cross-posted message detected, and allowed");
      crossPostLists.push_back(archived.getList());
      continue;
    }
    if (allow_dupe && same_list) {
      TOVEL_TRACE("Duplicate message detected, and allowed");
      continue;
    }
    if (!allow_cross && list_admin && !same_list) {
      TOVEL_TRACE("Cross-posting message detected, but this message is allowed because they're a list admin");
      crossPostLists.push_back(archived.getList());
      continue;
    }
    if (!created_recently(archived.getCreated())) continue;
    refuse(*this, member, address, ServerAddress(*this), "Message rejected because duplicate post of recent message",
           repeat_reply(listName, archived, inMail), rejected);
    break;
  }
  return tovel_success;
}
