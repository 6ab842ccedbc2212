// The get command: a member of the list (of type normal, held or confirm)
// fetches the list's welcome or farewell document, any stored document by
// title, one archived posting by number, or a range of postings by number or
// by date as an on-demand digest. Documents go out as messages of their own;
// postings come back in the reply, one part per item, and a summary part of
// the item lines comes last. Documents are found by title among all stored
// documents, as the list's archive and security settings are not asked.
#include "data/cache.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/messages.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "incoming/command_replies.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

namespace {

const char kSubject[] = "Re: your command request";
// A single number up to this names one posting; above it is a range of itself.
constexpr uint32_t kLargestMessageNumber = 19899999;
// A range whose two ends are both above this asks by the day of creation.
constexpr uint32_t kDateThreshold = 19900000;
// No more posting texts join a digest once it is longer than this.
constexpr size_t kDigestLimit = 999999;

// One object serves one get line: serve runs once for each word in the order written, then finish
// runs once. Posting texts become reply parts straight away, while the outcome lines gather in
// summary_ until finish, so the summary part follows the texts it describes.
class get_command {
 public:
  // Apart from server_, the arguments are kept as references, so the caller's message, strings and
  // rows must outlive this object.
  get_command(tovel_OneIncoming& message, const std::string& address, const std::string& list,
              const tovel_Members& member, tovel_Lists& list_row)
      : m_(message), address_(address), list_(list), member_(member), list_row_(list_row),
        server_(Brand::getEmailAdminAt() + message.FromTovelAddress()) {}

  // The tests run from narrowest to widest: command word, then number or range, then document
  // title. A stored document whose title is a command word or looks like a number is therefore not
  // reached by that title. A word that fails leaves a line in summary_ and does not stop the words
  // after it.
  void serve(const std::string& word) {
    TOVEL_TRACE(word);
    std::string command, language;
    // The comparison uses the command the lookup gives back, not the typed word, so every word
    // that maps to "hello" fetches the welcome document.
    if (Cache->CommandWordLookup(word, command, language) == tovel_success) {
      if (command == "hello") return welcome_or_farewell(true);
      if (command == "goodbye") return welcome_or_farewell(false);
      summary_ += " * Unknown document: '" + word + "' - no action taken.\n";
      m_.AppendToInMailTransact(" * Unknown document: '" + word + "' - no action taken");
      return;
    }
    if (isIntOrIntRange(word)) {
      if (word.find('-') == std::string::npos) {
        tovel_assert(word.size() < 50);
        // For example, 1234 fetches one posting, while 20240115 is above the limit and becomes the
        // range 20240115 to 20240115, which asks for the postings of that day.
        if (String2ULong(word) <= kLargestMessageNumber) return one_message(word);
        return range(word, word);
      }
      // Split as isIntOrIntRange splits, so "3--5" is the range 3 to 5.
      deqString ends;
      // The two indexed ends rely on isIntOrIntRange having accepted the word, so the test and
      // this split must keep agreeing on what a range is.
      Split('-', false, word, ends);
      return range(ends[0], ends[1]);
    }
    document(word);
  }

  // A document that is found and mailed adds no summary line, so a get that asked only for such
  // documents adds no part to the reply.
  void finish() {
    if (summary_.empty()) return;
    reply("get", "Your request produced the following results:\n\n" + summary_);
    m_.AppendToInMailTransact("Sent summary for GET command (" + ULong2String(served_) + " documents obtained) to " +
                              address_);
  }

 private:
  // This only queues a part; the interpreter joins the queued parts in order and mails them after
  // the last command line. A failed append is asserted here and not passed on to the caller.
  void reply(const char* label, const std::string& text) {
    tovel_result retval = m_.AppendToResponse(list_, label, "0", server_, server_, address_, kSubject, text, "", "",
                                              false);
    tovel_assert(retval == tovel_success);
  }

  void welcome_or_farewell(bool hello) {
    ++served_;
    const std::string kind = hello ? "hello" : "goodbye";
    const std::string& title = hello ? list_row_.getHello() : list_row_.getGoodbye();
    // Two different failures are told apart: here the list names no document at all, while the
    // next test fails when a title is set but the search for this member's address finds nothing.
    if (title.empty()) {
      summary_ += " * There is no '" + kind + "' document available for this mailing list.\n";
      m_.AppendToInMailTransact("There is no '" + kind + "' document available for this mailing list");
      return;
    }
    tovel_Docs found;
    if (!FindDocumentForAddress(title, member_.getEmailAddr(), found)) {
      summary_ += " * There is no relevant '" + kind + "' document available for this mailing list.\n";
      m_.AppendToInMailTransact("There is no relevant '" + kind + "' document available for this mailing list");
      return;
    }
    const document_mailing how{hello ? "hello" : "goodbye",
                               hello ? m_.GetFromDescriptionForHelloAndConfirm(list_row_) : "", "6"};
    send(found, how);
    m_.AppendToInMailTransact("Sent custom '" + kind + "' document to '" +
                              (hello ? address_ : member_.getEmailAddr()) + "'");
  }

  // Failure is told to the member through the summary, and success goes only to the transcript
  // because the mailed document speaks for itself.
  void document(const std::string& title) {
    tovel_Docs found;
    if (!FindDocumentForAddress(title, member_.getEmailAddr(), found)) {
      summary_ += " * Sorry, but there is no document known as " + title + ".\n";
      return;
    }
    send(found, {"get-doc", "", "7"});
    m_.AppendToInMailTransact("GET command succeeded for document: " + found.getNativTitle());
  }

  // The recipient is the address in the member row, not address_, and the list comes from the
  // message's listName, which must be set before any word is served.
  void send(const tovel_Docs& found, const document_mailing& how) {
    MailDocumentToMember(m_, found, m_.listName, member_.getMemberID(), member_.getEmailAddr(), how);
  }

  // The header lines and body of a posting as the reply and the digest quote it.
  static std::string posting_text(const tovel_Messages& posting) {
    std::string text;
    // The date line is left out when none is stored, but From and Subject are written even when
    // empty. The blank line after Subject separates the header from the body.
    if (!posting.getHdrDate().empty()) text += "Date: " + posting.getHdrDate() + "\n";
    text += "From: " + posting.getHdrFrom() + "\n";
    text += "Subject: " + posting.getHdrSubject() + "\n\n";
    text += posting.getBody();
    text += "\n";
    return text;
  }

  // The lookup uses the unpadded number while the texts repeat the word as typed, so 0042 looks up
  // 42 and is reported as message 0042.
  void one_message(const std::string& word) {
    tovel_Messages posting;
    if (posting.setMessageID(UnpadNumber(word)) != tovel_success || posting.retrieveFromMessageID() != tovel_success) {
      summary_ += " * Sorry, but there is no message known as " + word + ".\n";
      return;
    }
    // The posting was loaded by its number alone, so this test is what keeps a member of one list
    // from reading another list's postings. Both names are upper-cased so that a difference in
    // letter case does not refuse a posting.
    if (ToUpperCase(posting.getList()) != ToUpperCase(member_.getList())) {
      summary_ += " * Sorry, but message " + word + " is not part of '" + list_ + "'.\n";
      return;
    }
    reply("get-message-ok", "Here is the text of Message " + word + ":\n\n" + posting_text(posting));
    summary_ += " * Message " + word + " was sent.\n";
    m_.AppendToInMailTransact("GET command succeeded for message: " + word);
    ++served_;
  }

  // The ends go to the archive as they were written; the texts that say
  // what was sent give them without leading zeros.
  void range(const std::string& first, const std::string& last) {
    TOVEL_TRACE("Building on-demand digest for: " + list_);
    tovel_Messages query;
    tovel_StringList ids;
    // The list is set on the query because the loop below does not compare each posting's list as
    // one_message does. If setting it fails, neither search runs and the member gets the "no
    // messages" answer.
    tovel_result found = query.setList(member_.getList());
    if (found == tovel_success) {
      // Both ends must be above the threshold to search by day: 20240101-20240131 does so, but
      // 5-20240131 is searched by message number.
      found = String2ULong(first) > kDateThreshold && String2ULong(last) > kDateThreshold
                  ? query.getAllMessagesForListSinceAndUpToCreate(first, last, ids)
                  : query.fetchIDsBetweenTwoIDsOneList(first, last, ids);
    }
    if (found != tovel_success || ids.empty()) {
      summary_ += " * Sorry, but there are no messages between " + first + " and " + last + ".\n";
      m_.AppendToInMailTransact("GET command could not find a messages between " + first + " and " + last);
      return;
    }
    std::string index, digest;
    uint32_t count = 0;
    bool limit_reached = false;
    for (const std::string& id : ids) {
      tovel_Messages posting;
      // A posting that fails to load is skipped before count is raised, so the numbering has no
      // gaps: if the second of three fails, the others are items 1 and 2.
      if (posting.setMessageID(id) != tovel_success || posting.retrieveFromMessageID() != tovel_success) {
        tovel_assert(!"a posting of the range could not be loaded");
        continue;
      }
      ++count;
      index += ULong2String(count) + ". " + posting.getHdrSubject() + "\n";
      // The size is tested before a posting is added, so the last one may carry the digest past
      // the limit. Later postings still get their index line but no text, and limit_reached keeps
      // the notice from being repeated.
      if (digest.size() <= kDigestLimit) {
        digest += "\n" + std::string(59, '-') + "\n\n";
        // This is the item's place in the digest, matching its index line; the archive's own
        // number follows in the next header.
        digest += "X-Message-Number: " + ULong2String(count) + "\n";
        digest += "X-" + Brand::getEmailName() + "-Id: " + posting.getMessageID() + "\n";
        digest += posting_text(posting);
      } else if (!limit_reached) {
        digest += "\n1 megabyte message size reached.\n\nNo more message bodies displayed.\n";
        limit_reached = true;
      }
    }
    ++served_;
    const std::string from = UnpadNumber(first), to = UnpadNumber(last);
    summary_ += " * Messages from " + from + " to " + to + " were sent.\n";
    reply("get-message-range", "Here are the messages between " + from + " and " + to + ".\n\n" + index + digest +
                                   "\n\n---\n\nEND OF MESSAGES");
    m_.AppendToInMailTransact("GET command succeeded for given message range of " + from + " to " + to);
  }

  tovel_OneIncoming& m_;
  const std::string& address_;
  const std::string& list_;
  const tovel_Members& member_;
  tovel_Lists& list_row_;
  const std::string server_;
  std::string summary_;
  uint32_t served_ = 0;
};

// The match is exact, and any other type is refused with that type quoted to the sender.
bool may_get(const std::string& type) { return type == "normal" || type == "held" || type == "confirm"; }

}  // namespace

// Each check needs the one before it: a valid list, then a member row on it, then that member's
// type. A refusal returns the result of RefuseCommandRequest, but words that could not be served
// still end in success, as the summary reports them.
tovel_result tovel_OneIncoming::do_command_Get(const std::string& address, const std::string& name,
                                               const std::string& list, const Words& words) {
  if (debug_trace_is_on) {
    TOVEL_TRACE("GET DefaultEmailAddress='" + address + "'  aRealName='" + name + "'  List='" + list + "'");
    TOVEL_TRACE("  GET documents:");
    for (const std::string& word : words) TOVEL_TRACE(word);
  }
  listName = list;
  auto refuse = [&](const std::string& text, const std::string& transcript) {
    return RefuseCommandRequest(*this, list, "get-failed", address, text, transcript);
  };
  // A null Cache is answered like an unknown list. This also protects serve, which uses Cache
  // without testing it.
  if (Cache == nullptr || Cache->isValidListName(list) != tovel_success)
    return refuse("Sorry, there is no list by the name of '" + list + "'",
                  "GET failed because there is no list by the name of '" + list + "'");
  tovel_Members member;
  if (member.setList(list) != tovel_success || member.setEmailAddr(address) != tovel_success ||
      member.getMemberByEmailAddrAndList() != tovel_success)
    return refuse("Sorry, but your email address:\n> " + address + "\n\nis not listed as a member of '" + list + "'.",
                  "GET failed because no one with this email address is listed as a member of '" + list + "'");
  const std::string& type = member.getMemberType();
  if (!may_get(type))
    return refuse("Sorry, but your membership to " + list + " is currently \"" + type + "\".",
                  "GET failed because membership to " + list + " is currently \"" + type + "\"");
  tovel_Lists list_row;
  // Only the welcome and farewell branch reads this row; postings and titled documents do not
  // depend on it.
  if (list_row.setName(member.getList()) != tovel_success || list_row.retrieveFromName() != tovel_success)
    tovel_assert(!"the list row of a member could not be loaded");
  get_command get(*this, address, list, member, list_row);
  for (const std::string& word : words) get.serve(word);
  get.finish();
  return tovel_success;
}
