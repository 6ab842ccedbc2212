// Classification by destination: where one incoming message goes and under
// which list. Automated mail (a member-id trace of this server, or a sender
// or subject the automated-mail patterns match) becomes error mail and its
// sender is told why, so vacation replies and bounces never reach a list, the
// command interpreter or an auto-responder. Mail to command-word addresses and
// to personal leave and purge addresses is rewritten into a short command
// text placed before the received body, which the command interpreter runs.
#include "incoming/classify.h"

#include "data/cache.h"
#include "data/lists.h"
#include "data/members.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/mailfilters.h"
#include "foundation/semaphores.h"
#include "foundation/stringmanip.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "incoming/personal_addresses.h"
#include "data/brand.h"
#include "foundation/mail_header.h"

// Must stay the last part of a notice text, because SendRejectionNotice puts the received header
// and body directly after it.
const char* const kQuotedMessageIntroduction =
    "For your convenience, the message is question in reproduced below:\n\n";

// Only the opening sentence depends on the target; the explanation is shared. The marker is built
// from the upper-cased e-mail name: a name of "tovel" is shown as "<TOVEL-" in quotes.
std::string TraceNoticeText(trace_notice_for target) {
  const std::string marker = "\"<" + ToUpperCase(Brand::getEmailName()) + "-\"";
  std::string first;
  switch (target) {
    case trace_notice_for::command_address:
      first = "Your message was rejected because the " + marker + "\nheader was detected in the body of the message "
              "you sent.\n\n";
      break;
    case trace_notice_for::list_posting:
      first = "Your message posting was rejected because the " + marker + " header\n" +
              "was detected in the body of the message you sent.\n\n";
      break;
    case trace_notice_for::responder:
      first = "Your message to the auto-responder was rejected because the " + marker + "\n" +
              "header was detected in the body of the message you sent.\n\n";
      break;
  }
  return first + "This header is usually only included by automated email programs, such as\n" +
         "\"vacation\" programs. For this reason, " + Brand::getName() + " does not accept messages\n" +
         "which contain this header, because it is highly likely that they are\n" +
         "automated messages, and not appropriate for a mailing list.  \n\n" +
         "If you are receiving this message, it means that you accidentally set off\n" +
         "this safeguard, by including the " + marker + " text in your message.\n\n" +
         "Please resubmit your email message, without including the headers of a\n" +
         "previous message (specifically, do not include the " + "Message-Id" + "\n" + "line).\n\n---\n\n" +
         kQuotedMessageIntroduction;
}

namespace {

using I = tovel_OneIncoming;

// The address types that keep the message as it is; every other type is the
// command text the message is rewritten into.
struct plain_type {
  const char* type;
  I::MessageDestination destination;
};

// These types are accepted without a trace or automated-mail check. The types "listserv", "list"
// and "responder" have checks of their own and are handled in classify_by_type.
constexpr plain_type kPlainTypes[] = {
    {"owner", I::DEST_OWNER},
    {"error", I::DEST_ERROR},
    {"request", I::DEST_LIST_COMMAND},
    {"confirm", I::DEST_CONFIRM},
    {"unsubscribe-confirm", I::DEST_UNSUB_CONFIRM},
};

}  // namespace

// Goes to the envelope sender, not to the From header. For mail that came by e-mail, determineType
// has already sorted out an empty envelope sender before any type is classified. The caller still
// has to set the destination.
void SendRejectionNotice(tovel_OneIncoming& message, const std::string& type, const std::string& member_id,
                         const std::string& text) {
  const std::string admin = Brand::getEmailAdminAt() + message.FromTovelAddress();
  const std::string body = text + message.inMail.getHdrAll() + "\n\n" + message.inMail.getBody();
  SendIncomingServerMessage(message.listName, type, member_id, admin, admin, message.inMail.getHdrFromSpc(),
                            "Message rejected", body, "", "", "", false, "7");
}

namespace {

// Which of the automated-mail patterns the sender or subject sets off, in
// the order of preference; empty when none does.
std::string automated_mail_finding(const tovel_InMail& mail) {
  // The text returned is shown to the sender and written to the log, so it names the place as well
  // as the words that matched.
  const tovel_Regex regex;
  const std::string envelope = regex.BadFromSearch(mail.getHdrFromSpc());
  if (!envelope.empty()) return "MAIL FROM contains: '" + envelope + "'";
  const std::string from = regex.BadFromSearch(mail.getHdrFrom());
  if (!from.empty()) return "From: header contains: '" + from + "'";
  const std::string subject = regex.BadSubjectSearch(mail.getHdrSubject());
  if (!subject.empty()) return "Subject: header contains: '" + subject + "'";
  return "";
}

std::string automated_notice_text(bool responder, const std::string& finding) {
  return std::string(responder ? "Your message to the autoresponder was rejected because:\n\n  > "
                               : "Your message posting was rejected because:\n\n  > ") +
         finding + "\n\n" + "This text is usually only included by automated email programs, such as\n" +
         "\"vacation\" programs. For this reason, " + Brand::getName() + " does not accept messages\n" +
         "which contain this text, because it is highly likely that they are\n" +
         (responder ? "automated messages, and might cause an email loop.  \n\n"
                    : "automated messages, and not appropriate for a mailing list.  \n\n") +
         "If you are receiving this message, it means that you accidentally set off\n" + "this safeguard.\n\n" +
         "Please resubmit your email message, without including this \"trigger text\".\n" + "\n---\n\n" +
         kQuotedMessageIntroduction;
}

// The automated-mail check of mail to a list or an auto-responder; true
// when a finding rejected the message and its sender was told.
bool rejected_as_automated(I& message, bool responder) {
  // Sends the notice and writes the log but leaves the destination alone; both callers set it from
  // the result.
  const std::string finding = automated_mail_finding(message.inMail);
  if (finding.empty()) return false;
  SendRejectionNotice(message, responder ? "error-mail-detection-in-responder" : "error-mail-detection", "0",
                      automated_notice_text(responder, finding));
  message.AppendToInMailTransact(std::string("Message identified as error mail to ") +
                                 (responder ? "responder" : "list") + " (notification sent to: " +
                                 message.inMail.getHdrFromSpc() + ") because: " + finding);
  return true;
}

// The first argument of ExtractMemberId is false for header text and true for body text, and has
// to fit the text passed.
bool has_header_trace(const tovel_InMail& mail, std::string& member_id) {
  return I::ExtractMemberId(false, mail.getHdrAll(), member_id);
}

bool has_body_trace(const tovel_InMail& mail, std::string& member_id) {
  return I::ExtractMemberId(true, mail.getBody(), member_id);
}

// The member of an id taken from an address or a trace; false when none.
bool load_member(const std::string& member_id, tovel_Members& member) {
  // The id must not be empty. The personal leave and purge paths return on an empty id before they
  // get here, and the command-word path calls this only after a trace was found.
  member.setMemberID(member_id);
  tovel_assert(!member.getMemberID().empty());
  return member.retrieveFromMemberID() == tovel_success;
}

// Starts as a command and falls back to error mail when a trace counts against it. Unlike a list
// posting, a trace here is not counted as a bounce of the member.
void classify_command_address(I& message) {
  message.destination = I::DEST_COMMAND;
  std::string member_id;
  // A login message may quote an earlier reply in its body; only its own
  // Message-Id line counts against it.
  if (!has_header_trace(message.inMail, member_id) &&
      (message.inMail.IsAdminCommandMessage() || !has_body_trace(message.inMail, member_id)))
    return;
  SendRejectionNotice(message, "bad-respond", "0", TraceNoticeText(trace_notice_for::command_address));
  message.AppendToInMailTransact(std::string("Found ") + "Message-Id" +
                                 " in the body of a message to a command address, so informing sender (" +
                                 message.inMail.getHdrFromSpc() + ") and discarding mail.");
  message.destination = I::DEST_ERROR;
}

// A trace rejects the posting unless the list is fed by another one; without a trace the
// automated-mail patterns decide.
void classify_list_posting(I& message) {
  std::string member_id;
  const bool in_header = has_header_trace(message.inMail, member_id);
  // A trace in the header wins and the body is then not searched, so member_id comes from the
  // place in_header names. The check further down must read that same text.
  if (in_header || has_body_trace(message.inMail, member_id)) {
    tovel_Lists list;
    list.setName(message.listName);
    // A list fed by another list receives that list's postings with their
    // Message-Id lines.
    if (in_header && list.retrieveFromName() == tovel_success && list.getChild() == "T") {
      // Returns before the automated-mail patterns are tried, so a posting passed down from a
      // parent list is not tested against them. A trace found only in the body does not get this
      // exception.
      message.destination = I::DEST_LIST;
      return;
    }
    SendRejectionNotice(message, "bad-post", "0", TraceNoticeText(trace_notice_for::list_posting));
    message.AppendToInMailTransact(std::string("Found ") + "Message-Id" +
                                   " in body of list posting, so informing sender (" +
                                   message.inMail.getHdrFromSpc() + ") and discarding mail.");
    message.destination = I::DEST_ERROR;
    // Anyone can type a trace: it counts against a member only with the
    // member's check.
    const std::string& traced_text = in_header ? message.inMail.getHdrAll() : message.inMail.getBody();
    // The last argument pair has to describe the source of the id: the flag is true for a body
    // trace, and traced_text is then the body. An id that unpads to "0" is not counted.
    if (UnpadNumber(member_id) != "0" && MemberTraceIsChecked(member_id, MemberTraceCheck(!in_header, traced_text))) {
      CountIncomingMemberBounce(member_id, message.inMail.getHdrAll(), message.inMail.getBody(), "", 0);
    }
    return;
  }
  message.destination = rejected_as_automated(message, false) ? I::DEST_ERROR : I::DEST_LIST;
}

// A trace in either place rejects the message. There is no exception for child lists, and no
// bounce is counted.
void classify_responder(I& message) {
  std::string member_id;
  if (has_body_trace(message.inMail, member_id) || has_header_trace(message.inMail, member_id)) {
    SendRejectionNotice(message, "bad-respond", "0", TraceNoticeText(trace_notice_for::responder));
    message.AppendToInMailTransact(std::string("Found ") + "Message-Id" +
                                   " in body to autoresponder, so informing sender (" +
                                   message.inMail.getHdrFromSpc() + ") and discarding mail.");
    message.destination = I::DEST_ERROR;
    return;
  }
  message.destination = rejected_as_automated(message, true) ? I::DEST_ERROR : I::DEST_RESPONDER;
}

// The command a message to an unsubscribe or purge address is turned into.
struct command_text {
  // Starts as the address type and grows by list and target: "unsubscribe" becomes "unsubscribe
  // news" plus the address for a list called news. Left bare, it applies to the sender.
  std::string text;      // the command line, without " confirm"
  bool confirm = false;  // the member is asked to confirm by e-mail
  std::string new_from;  // a target that cannot stand on the command line
};

// Works out whom an unsubscribe or purge command is for and writes that into the command. It holds
// references to the message and the command, so it must not outlive them; classify_by_type uses it
// as a temporary.
class target_finder {
 public:
  target_finder(I& message, command_text& command) : message_(message), command_(command) {
    std::string name;
    // With an empty sender, is_sender is false for every non-empty address, so a target that is
    // found is then always written out.
    if (message_.ExtractNameAndEmail(sender_, name) != tovel_success) sender_.clear();
  }

  // The personal address forms are tried first because they carry the member's id themselves. Only
  // when neither fits is the message text searched for a target.
  void find() {
    std::string member_id, list;
    if (IsUnsubMail(message_.toLocalPart, member_id, list)) return personal_leave(member_id);
    if (IsPurgeMail(message_.toLocalPart, member_id, list)) return personal_purge(member_id);
    command_word_address();
  }

 private:
  bool is_sender(const std::string& address) const { return ToLowerCase(address) == ToLowerCase(sender_); }

  // An address with a blank would split on the command line: the command
  // then names only the list and the address becomes the From.
  void add(const std::string& address, bool personal) {
    // For a list called news the command becomes "unsubscribe news" and new_from holds the
    // address, which rewrite_into_commands then puts into the From header.
    if (personal && address.find(' ') != std::string::npos) {
      command_.text += " " + message_.listName;
      command_.new_from = address;
      return;
    }
    command_.text += " " + message_.listName + " " + address;
  }

  void identified(const std::string& address) {
    message_.AppendToInMailTransact("Identified email command address as: " + address);
  }

  // A wrong check leaves the id empty: the command applies to the sender.
  void personal_leave(const std::string& member_id) {
    if (member_id.empty()) return;
    tovel_Members member;
    if (!load_member(member_id, member)) {
      // Replaces the command word, because classify_by_type still rewrites the message after this
      // return; the command text then holds nothing but "end".
      command_.text = "end";
      SendRejectionNotice(message_, "unsub-not-existing", "0",
                     std::string("You sent a request to unsubscribe a non-existing member of a list so your "
                                 "command will be ignored.\n\n") +
                         "---\n\n" + kQuotedMessageIntroduction);
      message_.AppendToInMailTransact(
          "User attempted to unsubscribe a non-existing list member. Command ignored.");
      return;
    }
    const std::string& address = member.getEmailAddr();
    // The bare command already applies to the sender, so neither a target nor a confirmation is
    // added.
    if (is_sender(address)) return;
    add(address, true);
    // The confirmation is asked only when the address stands on the command line; with a blank in
    // it the address becomes the From instead.
    command_.confirm = address.find(' ') == std::string::npos;
    identified(address);
  }

  void personal_purge(const std::string& member_id) {
    if (member_id.empty()) return;
    tovel_Members member;
    // Unlike a leave request, an id without a member is not refused here: the envelope sender
    // becomes the target, if there is one.
    if (load_member(member_id, member)) {
      if (!is_sender(member.getEmailAddr())) add(member.getEmailAddr(), true);
    } else if (!message_.inMail.getHdrFromSpc().empty()) {
      add(message_.inMail.getHdrFromSpc(), true);
    }
  }

  // For targets read from the message text or the envelope instead of a personal address; the
  // member is asked before the command takes effect.
  void confirmed_target(const std::string& address) {
    add(address, false);
    command_.confirm = true;
  }

  // Tries three sources in order: a member trace, a bracketed purge id, and the envelope sender.
  // The first one present decides, even if it adds no target; when none gives one, the command
  // stays bare.
  void command_word_address() {
    const tovel_InMail& mail = message_.inMail;
    // Header and body are joined so that one search covers a trace or purge id in either.
    const std::string whole = mail.getHdrAll() + "\n\n" + mail.getBody();
    std::string member_id;
    if (I::ExtractMemberId(true, whole, member_id)) {
      tovel_Members member;
      if (load_member(member_id, member)) {
        if (is_sender(member.getEmailAddr())) return;
        confirmed_target(member.getEmailAddr());
        identified(member.getEmailAddr());
      } else if (!mail.getHdrFromSpc().empty()) {
        // The trace names a member that cannot be loaded, so the envelope sender stands in. The
        // purge id is not tried after this.
        confirmed_target(mail.getHdrFromSpc());
      }
      return;
    }
    const std::string purge_id = tovel_Regex().ReturnPurgeIdString(whole);
    // The size test leaves out a bare "[]". Otherwise the brackets are cut off: "[abc]" has size
    // 5, so substr(1, 3) gives "abc".
    if (purge_id.size() > 2) {
      tovel_assert(purge_id.front() == '[' && purge_id.back() == ']');
      const std::string address = purge_id.substr(1, purge_id.size() - 2);
      if (is_sender(address)) return;
      confirmed_target(address);
      identified(address);
      return;
    }
    const std::string& envelope = mail.getHdrFromSpc();
    if (envelope.empty()) return;
    TOVEL_TRACE("Last ditch attempt to unsubscribe the member by looking at MAIL FROM");
    tovel_Members member;
    member.setList(message_.listName);
    member.setEmailAddr(envelope);
    // The envelope is the weakest hint, so it counts only for a member of this very list who is
    // neither the sender nor a list administrator. In the other cases the command stays bare.
    if (member.getMemberByEmailAddrAndList() != tovel_success || is_sender(envelope) ||
        member.getIsListAdm() == "T")
      return;
    confirmed_target(envelope);
    message_.AppendToInMailTransact("Identified email command address MAIL FROM: " + envelope);
  }

  I& message_;
  command_text& command_;
  std::string sender_;
};

// The message becomes a command message to <list>-request: the command
// text, "end", and the received message below it, never read as commands.
void rewrite_into_commands(I& message, const command_text& command) {
  // Copied before anything is changed, because the header as received is quoted in the new body
  // while the edited one replaces it.
  const std::string received_header = message.inMail.getHdrAll();
  tovel_mail_header header(received_header);
  // Emptied here in the header text and below in the message's own subject field, so that the two
  // agree.
  header.set("Subject", "");
  if (!command.new_from.empty()) header.set("From", command.new_from);
  // A list called news gives "news-request"; without a list the command goes to "tovel".
  header.set("To", message.listName.empty() ? "tovel" : message.listName + "-request");
  // With confirm set, "unsubscribe news" and an address become one line ending in " confirm",
  // followed by a line "end". The "end" has to come before the quoted header, or the received text
  // would be read as commands.
  const std::string text = "# Mail sent to " + message.toLocalPart + " was converted to these commands: \n" +
                           command.text + (command.confirm ? " confirm\nend\n\n" : "\nend\n\n") +
                           "# This is the text of the message that triggered the action:\n\n" + received_header +
                           "\n\n";
  std::string body = text + message.inMail.getBody();
  message.inMail.swapBody(body);
  message.inMail.setHdrAll(header.getHeader());
  message.inMail.setHdrSubject("");
  // A message held in memory keeps the new texts in the object only.
  if (message.inMemory) return;
  message.inMail.updateDatabase();
}

// Sets a destination for whatever type it is given, so after it runs DEST_NONE no longer occurs.
void classify_by_type(I& message, const std::string& type) {
  for (const plain_type& plain : kPlainTypes) {
    if (type != plain.type) continue;
    message.destination = plain.destination;
    return;
  }
  if (type == "listserv") return classify_command_address(message);
  if (type == "list") return classify_list_posting(message);
  if (type == "responder") return classify_responder(message);
  // Set before the test below, so a message already rewritten is still sent to the command
  // interpreter when it is classified again.
  message.destination = I::DEST_LIST_COMMAND;
  // Without this flag a second pass would wrap the command text in another one and quote it as
  // received mail.
  if (message.convertedToCommands) return;
  message.convertedToCommands = true;
  command_text command;
  // For a type other than "unsubscribe" or "purge", the type itself is the whole command and no
  // target is looked for.
  command.text = type;
  if (type == "unsubscribe" || type == "purge") target_finder(message, command).find();
  rewrite_into_commands(message, command);
}

}  // namespace

// Looks at bounce addresses first, then the empty envelope sender, then the address table, and
// last at traces in mail no address claimed. It needs toLocalPart and toAddress filled in
// beforehand.
tovel_result tovel_OneIncoming::determineType() {
  // Held until the method returns, so classifications run one at a time, the sending of rejection
  // notices included.
  semaphore_lock guard(bank_lock(&tovel_Semaphores::DetermineTypeLock));
  // Both results are reset because the method may run again on the same message, and the tests
  // below rely on DEST_NONE meaning undecided.
  destination = DEST_NONE;
  listName.clear();
  std::string bounce_id, bounce_list;
  // A bounce address names its list, which is kept for the error mail; the address table is then
  // not consulted.
  if (IsBounceMail(inMail.getTo(), bounce_id, bounce_list)) {
    listName = bounce_list;
    destination = DEST_ERROR;
  }
  // An empty envelope sender marks error mail only if the message came by e-mail; other messages
  // may lack one and are still classified.
  if (inMail.getHdrFromSpc().empty() && String2Bool(inMail.getByEmail())) destination = DEST_ERROR;
  if (destination != DEST_ERROR && Cache != nullptr) {
    std::string type, priority;
    if (Cache->CommandAddressLookup(toLocalPart, listName, type, priority) == tovel_success)
      classify_by_type(*this, type);
    else
      listName.clear();
  }
  // Reached undecided only when the address is not in the table or there is no cache. A trace then
  // makes it error mail without a list; otherwise it stays DEST_NONE.
  if (destination == DEST_NONE) {
    std::string traced;
    if (ExtractMemberId(true, inMail.getBody(), traced) || ExtractMemberId(false, inMail.getHdrAll(), traced)) {
      destination = DEST_ERROR;
      listName.clear();
    }
  }
  // An empty name is not stored, so the message keeps the list value it had.
  if (!listName.empty()) {
    const tovel_result stored = inMail.setList(listName);
    tovel_assert(stored == tovel_success);
  }
  // Mail that fits nothing gets type "0". The method still returns tovel_success, so callers have
  // to look at destination.
  if (destination == DEST_NONE) {
    const tovel_result stored = inMail.setType("0");
    tovel_assert(stored == tovel_success);
  }
  if (destination == DEST_ERROR)
    TOVEL_TRACE("Message from " + inMail.getHdrFromSpc() + " identified as ERROR MAIL");
  TOVEL_TRACE("For email address: '" + toAddress + "' we extracted type: '" + ULong2String(destination) +
              "' and list: '" + listName + "'");
  return tovel_success;
}
