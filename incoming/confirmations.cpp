// Answers to confirmation requests: a subscription confirmed by the member's
// personal confirmation address or by "ok" + id + check in the subject makes
// the pending memberships of that address normal and sends the welcome; an
// unsubscription confirmed by "ok" + id + check unsubscribes the member and
// sends the goodbye. The check is the member's 8 letters of its leave address:
// a bare number would let anyone confirm or unsubscribe members by counting
// ids, so an id without its check is answered as an unknown member and no row
// changes. Every failure gets one reply that explains it.
#include "data/address_check.h"
#include "data/docs.h"
#include "data/lists.h"
#include "data/members.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "incoming/personal_addresses.h"
#include "data/brand.h"

namespace {

// The number typed after "OK" is read from at most this much text.
constexpr size_t kOkTextLimit = 50;

const char kTextA[] =
    "Sorry, your confirmation request did not work because you sent email to the\nwrong email address.\n\n"
    "Check your original confirmation request message, and make sure that\nyou send email to exactly the "
    "address given in the From: address.\n\nIf you still cannot confirm, try subscribing again.\n\n---\n\n";

// Unlike the other two texts it ends without a separator: process_unsubscribe_confirm appends
// "===" when nothing follows the OK and "---" when the subject has no OK.
const char kTextB[] =
    "Sorry, your confirmation request did not work because the text you\nmailed in did not have the words "
    "\"OK ####\" in the subject line of\nyour message.\n\nCheck your original confirmation request message, "
    "and make sure that\nthe words \"OK ####\" appear in the subject line of the message you\nsent, where #### "
    "is the number given in that message which identifies\nyou as a user.\n\n";

const char kTextC[] =
    "Sorry, your confirmation request did not work because the text \nafter \"OK\" in your message did not "
    "refer to a known member.\n\nCheck your original confirmation request message, and make sure that the "
    "\nwords \"OK ####\" appear in the subject line of the message \nyou sent, where #### is the number given "
    "in that message which \nidentifies you as a user.\n\n---\n\n";

const char kUnsubscribeFailed[] = "Unsubscribe confirmation did not work";

// What follows an "OK": the member id as UnpadNumber reads it and the
// letters right after its digits, which must be the member's check.
struct ok_code {
  std::string id;
  std::string check;
};

// upper_subject must already be upper case, since only A to Z count as check letters; after_ok may
// equal its size, where substr yields an empty string instead of throwing. With " 123ABCDEFGH)"
// after the OK, the scan passes the blank and three digits to at = 4, end stops at 12 on the
// parenthesis, and check is "ABCDEFGH".
ok_code read_ok_code(const std::string& upper_subject, size_t after_ok) {
  const std::string rest = upper_subject.substr(after_ok);
  // The id comes from its own pass over the text, so the scan below must keep step with what
  // UnpadNumber accepts, or check would start at the wrong character.
  ok_code code{UnpadNumber(rest.substr(0, kOkTextLimit)), ""};
  size_t at = 0;
  while (at < rest.size() && rest[at] == ' ') ++at;
  if (at < rest.size() && rest[at] == '+') ++at;
  if (at < rest.size() && rest[at] == '-') ++at;
  while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9') ++at;
  // The letters must touch the digits: in " 123 ABC" the blank at 4 ends the run at once and check
  // stays empty.
  size_t end = at;
  while (end < rest.size() && end - at < kOkTextLimit && rest[end] >= 'A' && rest[end] <= 'Z') ++end;
  code.check = rest.substr(at, end - at);
  return code;
}

// The member of an "ok" code, loaded; false when the id names no member or
// the check is not that member's.
bool load_checked_member(const ok_code& code, tovel_Members& member) {
  if (code.id.empty() || code.id == "0") return false;
  member.setMemberID(code.id);
  if (member.retrieveFromMemberID() != tovel_success) return false;
  // Compared only after the load, because the comparison needs the list and id of the stored row.
  // On a mismatch member still holds that row, so callers may use it only when the result is true.
  return PersonalAddressCheckMatches(member.getList(), member.getMemberID(), code.check);
}

void send_reply(const std::string& list, const std::string& type, const std::string& member_id,
                const std::string& from, const std::string& to, const std::string& subject, const std::string& body,
                const std::string& headers, const std::string& priority) {
  SendIncomingServerMessage(list, type, member_id, from, from, to, subject, body, "", "", headers, false, priority);
}

}  // namespace

// Fails only when no sender can be read from the mail; an unknown member is answered and still
// returns success.
tovel_result tovel_OneIncoming::process_confirm() {
  std::string word;
  std::string member_id;
  bool by_address = false;
  ok_code code;
  std::string address_list;
  if (IsConfirmMail(inMail.getTo(), member_id, address_list)) {
    word = str.words.confirm;
    by_address = true;
  } else {
    const std::string subject = ToUpperCase(inMail.getHdrSubject());
    if (subject.size() >= kOkTextLimit) tovel_assertion_failed("SubjectLine.size() < 50", __FILE__, __LINE__);
    // The first OK counts wherever it stands, so a reply prefix or an opening parenthesis may come
    // before it; without one member_id stays empty and known stays false.
    const size_t ok = subject.find("OK");
    if (ok != std::string::npos) {
      code = read_ok_code(subject, ok + 2);
      member_id = code.id;
    }
  }

  std::string sender, name;
  if (ExtractNameAndEmail(sender, name) != tovel_success) return tovel_failure;
  const std::string server = Brand::getEmailNameAt() + FromTovelAddress();

  tovel_Members member;
  bool known = false;
  if (!member_id.empty()) {
    if (by_address) {
      member.setMemberID(member_id);
      known = member.retrieveFromMemberID() == tovel_success;
    } else {
      known = load_checked_member(code, member);
    }
  }
  if (!known) {
    send_reply(word, "confirm-failed", "0", server, sender, "Confirmation did not work",
               kTextA + inMail.getBody(), "", "7");
  } else {
    tovel_StringList ids;
    {
      // A separate object runs the query, so the row loaded in member stays intact for the trace,
      // the password note and the welcome.
      tovel_Members pending;
      pending.setEmailAddr(member.getEmailAddr());
      pending.setMemberType(MemberType_confirm);
      pending.GetAllTypeByEmailMemberType(ids);
    }
    // The named member is added whatever its present type, so ids is never empty; if that row is
    // itself pending the query can return it too, and its id then stands twice.
    ids.push_back(member.getMemberID());
    tovel_Members confirmer;
    confirmer.ConfirmMembersByMemberID(ids);
    TOVEL_TRACE("Email address " + member.getEmailAddr() + " was confirmed on " +
                ULong2String(static_cast<uint32_t>(ids.size())) + " lists.");
    // In documents.cpp this note goes only into the default welcome; a list's own hello document
    // is sent without it.
    const std::string note = member.getPassword().empty()
                                 ? ""
                                 : "\n\nNote: your member password is: \"" + member.getPassword() + "\"\n";
    SendHelloDocument({member.getMemberID()}, note);
  }
  const tovel_result stored = inMail.setList(word + "-admin");
  tovel_assert(stored == tovel_success);
  return tovel_success;
}

// The membership is changed only by the last step, unsubCurrent, so each earlier return leaves it
// as it was.
tovel_result tovel_OneIncoming::process_unsubscribe_confirm() {
  const std::string subject = ToUpperCase(inMail.getHdrSubject());
  const size_t ok = subject.find("OK");
  std::string sender, name;
  if (ExtractNameAndEmail(sender, name) != tovel_success) return tovel_failure;
  const std::string server = Brand::getEmailNameAt() + FromTovelAddress();
  const std::string quoted = inMail.getHdrAll() + "\n\n" + inMail.getBody();

  // Two cases share this reply: no OK at all, and an OK that ends the subject. "RE: OK" has size 6
  // with ok at 4, so it is too short; a trailing blank makes the size 7 and sends it on to the
  // member lookup.
  if (ok == std::string::npos || ok + 2 == subject.size()) {
    const bool too_short = ok != std::string::npos;
    send_reply(listName, too_short ? "unsub-confirm-failed-too-short" : "unsub-confirm-failed", "0", server, sender,
               kUnsubscribeFailed, std::string(kTextB) + (too_short ? "===" : "---") + "\n\n" + quoted, "", "7");
    return tovel_success;
  }
  tovel_Members member;
  // An id without a member and a wrong check take the same branch, so the reply does not tell
  // which of the two was wrong.
  if (!load_checked_member(read_ok_code(subject, ok + 2), member)) {
    send_reply(listName, "confirm-failed", "0", server, sender, kUnsubscribeFailed, kTextC + quoted, "", "7");
    return tovel_success;
  }
  const std::string& list_name = member.getList();
  const tovel_result stored = inMail.setList(list_name + "-admin");
  tovel_assert(stored == tovel_success);

  if (String2Bool(member.getIsListAdm())) {
    const std::string text = "Sorry, but because you are a list administrator of " + list_name +
                             "\nyou cannot unsubscribe by email.\n\nThis is a security precaution, to prevent "
                             "others from\nunsubscribing you.\n\nTo unsubscribe, you can either use the " +
                             Brand::getName() + " Web interface, or\nyou can send the following command to " +
                             server + "\n\n   login (enter your password here)\n   delete " + list_name + " " +
                             member.getEmailAddr() + "\n\n---\n\n";
    send_reply(list_name, "unsubscribe-rejected", member.getMemberID(), server, sender,
               "Re: your unsubscribe request", text + quoted, "", "7");
    return tovel_success;
  }

  tovel_Lists list;
  list.setName(list_name);
  const bool list_exists = list.retrieveFromName() == tovel_success;
  // A missing list row is reported but does not stop the unsubscription; the plain reply below is
  // used, since the goodbye title is read from that row.
  if (!list_exists)
    TOVEL_NOTIFY("Received unsubscribe confirmation for non-existent list: '" + list_name +
                 "', with a subject line of '" + subject + "' and an incoming message id of: " +
                 inMail.getMessageID());
  bool goodbye_sent = false;
  if (list_exists && !list.getGoodbye().empty()) {
    tovel_Docs document;
    document.setTitle(list.getGoodbye());
    if (document.getBestDocumentForTopDomain(member.getEmailAddr()) == tovel_success) {
      // From here mail goes to the member's stored address, not to sender, which may differ.
      send_reply(list_name, "goodbye", member.getMemberID(), server, member.getEmailAddr(),
                 document.getNativTitle(), document.getBody(), document.getHdrAdd(), "6");
      goodbye_sent = true;
    }
  }
  // Reached without a list row, without a goodbye title, or when no copy of the document was
  // found, so one of the two messages is always attempted.
  if (!goodbye_sent)
    send_reply(list_name, "unsubscribed", member.getMemberID(), server, member.getEmailAddr(),
               "Re: your unsubscribe request",
               "As you requested and confirmed, you have been unsubscribed from '" + list_name + "'.", "", "6");
  // Runs last because both messages above take the id, address and list name from member.
  member.unsubCurrent();
  return tovel_success;
}
