// Action phrases: administrators' words looked for in (or missed from) a part
// of an incoming message, which rewrite that text, run programs, mail a
// document or a refusal back to the sender, stop the message and tell the
// addresses listed. The posting pipeline, the command interpreter and the
// auto-responders ask before their own work. Phrase rows are read afresh on
// every call, so a change applies to the next message.
#include <cstdint>

#include "data/cache.h"
#include "data/docs.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/phrases.h"
#include "data/respond.h"
#include "data/sites.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "incoming/extension.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"
#include "foundation/mail_header.h"
#include "outgoing/mail_merge.h"

namespace {

using I = tovel_OneIncoming;

// Matching reads at most this much of the body; replacing works on all of it.
constexpr size_t kPhraseBodyLimit = 100000;

// The texts a phrase can change when its line is found.
enum replace_target : uint8_t { TARGET_BODY = 1, TARGET_HEADER = 2, TARGET_SUBJECT = 4, TARGET_FROM = 8 };

// The texts searched, each upper-cased once per call.
enum searched_text { TEXT_ALL, TEXT_BODY, TEXT_HEADER, TEXT_SUBJECT, TEXT_FROM, TEXT_SUBJECT_BODY, kTextCount };

// Ties the word an administrator chose to the text searched and to the texts a replacement may
// rewrite.
struct phrase_scope {
  const char* word;  // "not-" + word is the negative form
  searched_text text;
  uint8_t targets;
};

// A searched text can span several targets: "all" searches header and body joined together, and a
// hit there rewrites the line in both.
constexpr phrase_scope kScopes[] = {
    {"all", TEXT_ALL, TARGET_BODY | TARGET_HEADER},
    {"body", TEXT_BODY, TARGET_BODY},
    {"header", TEXT_HEADER, TARGET_HEADER},
    {"subject", TEXT_SUBJECT, TARGET_SUBJECT},
    {"from", TEXT_FROM, TARGET_FROM},
    {"subject-body", TEXT_SUBJECT_BODY, TARGET_BODY | TARGET_SUBJECT},
};

// Splits off the prefix before the lookup: "not-subject" sets negative and gives the "subject"
// row. An unknown word gives null, which the caller must check, but negative is set even then.
const phrase_scope* scope_of(const std::string& applies_to, bool& negative) {
  static const std::string kNot = "not-";
  negative = applies_to.compare(0, kNot.size(), kNot) == 0;
  const std::string word = negative ? applies_to.substr(kNot.size()) : applies_to;
  for (const phrase_scope& scope : kScopes)
    if (word == scope.word) return &scope;
  return nullptr;
}

// The phrase lines are upper-cased as well in scan_phrases, so matching does not depend on case.
struct searched_texts {
  std::string text[kTextCount];

  explicit searched_texts(const tovel_InMail& mail) {
    const std::string body = ToUpperCase(mail.getBody().substr(0, kPhraseBodyLimit));
    const std::string header = ToUpperCase(mail.getHdrAll());
    const std::string subject = ToUpperCase(mail.getHdrSubject());
    text[TEXT_ALL] = header + "\n\n" + body;
    text[TEXT_BODY] = body;
    text[TEXT_HEADER] = header;
    text[TEXT_SUBJECT] = subject;
    text[TEXT_FROM] = ToUpperCase(mail.getHdrFrom());
    text[TEXT_SUBJECT_BODY] = subject + "\n" + body;
  }
};

// What the scan found: the phrase that fired (empty for none), whether it
// was a negative one, the line in question and the texts to rewrite.
struct scan_result {
  // Kept as an id only; CheckForActionPhrases loads the phrase again when it needs the other
  // fields.
  std::string fired_id;
  bool negative = false;
  // The last line examined. When targets is not 0 it is the line that was found; for a negative
  // phrase that fired it is merely the last one missed.
  std::string line;
  std::string replace;  // of the last phrase loaded
  // Stays 0 until a line is found, so a scan without a hit rewrites nothing.
  uint8_t targets = 0;
};

// Tries the phrases in the given order and stops at the first decisive one. A positive phrase
// fires as soon as one of its lines is found. A negative phrase fires only after none of its lines
// was found; finding one ends the scan with nothing fired.
scan_result scan_phrases(const tovel_StringList& phrase_ids, const searched_texts& texts) {
  scan_result result;
  bool contradicted = false;
  for (const std::string& id : phrase_ids) {
    if (!result.fired_id.empty() || contradicted) break;
    tovel_Phrases phrase;
    phrase.setPhraseID(id);
    const tovel_result loaded = phrase.retrieveFromPhraseID();
    tovel_assert(loaded == tovel_success);
    // Stored before matching. The scan stops at the first line found, so whenever targets is not
    // 0, line, replace and targets belong to the same phrase.
    result.replace = phrase.getReplace();
    bool negative = false;
    const phrase_scope* scope = scope_of(phrase.getAppliesTo(), negative);
    deqString lines;
    SplitCRLF(false, ToUpperCase(phrase.getPhrase()), lines, false);
    for (const std::string& line : lines) {
      if (!result.fired_id.empty() || contradicted) break;
      result.line = line;
      if (scope == nullptr) {
        tovel_notice();
        continue;
      }
      std::string match;
      if (!doStringFindPossibleRegexp(texts.text[scope->text], line, match)) continue;
      // Set for a negative phrase too: its line was found, so the replacement is made although the
      // phrase does not fire.
      result.targets |= scope->targets;
      if (negative)
        contradicted = true;
      else
        result.fired_id = id;
    }
    // This can be decided only after all lines were tried. The null test keeps a phrase with an
    // unknown scope word from firing because its lines were never searched.
    if (scope != nullptr && negative && !contradicted) {
      result.fired_id = id;
      result.negative = true;
    }
  }
  return result;
}

// Replaces the line in the first value of one header inside the header text.
bool replace_in_header(const std::string& name, const std::string& line, const std::string& replacement,
                       std::string& header_text) {
  // Works on a parsed copy. The header text is written back only after a replacement was made, so
  // a false result leaves it untouched.
  tovel_mail_header header(header_text);
  if (!header.exists(name)) return false;
  std::string value = header.get(name);
  if (ReplaceString(false, line, replacement, value, true) == 0) return false;
  header.set(name, value);
  header_text = header.getHeader();
  return true;
}

}  // namespace

// Gathers the phrase ids for the destination, scans, rewrites the texts, then carries out the
// phrase that fired: program before, document or refusal, notices, program after. The caller must
// read action as well as the result, because a rejected message also returns tovel_success.
tovel_result tovel_OneIncoming::CheckForActionPhrases(std::string list, std::string& action) {
  // Set first, so that the early returns below leave a defined answer.
  action = "none";
  tovel_StringList phrase_ids;
  std::string site;
  tovel_Phrases finder;
  switch (destination) {
    case DEST_COMMAND:
    case DEST_LIST_COMMAND:
      finder.fetchTovelPhraseIDs(phrase_ids);
      break;
    case DEST_LIST:
      if (Cache == nullptr || Cache->ListSiteLookup(listName, site) != tovel_success)
        TOVEL_NOTIFY("Cache->ListSiteLookup did not find list: '" + listName + "'");
      // Without a list name or a site no ids are fetched, and the message passes with action
      // "none".
      if (!listName.empty() && !site.empty()) {
        finder.setContext(listName);
        finder.setSite(site);
        finder.fetchApplicablePhraseIDs(phrase_ids);
      }
      break;
    case DEST_RESPONDER: {
      // A responder's phrases do not depend on the site; the documents do.
      if (Cache == nullptr || Cache->ListSiteLookup(listName, site) != tovel_success)
        TOVEL_TRACE("Cache->ListSiteLookup did not find list: '" + listName + "'");
      tovel_Respond responder;
      responder.setEmailAddr(toLocalPart);
      tovel_StringList responder_ids;
      if (responder.getAllFromEmailAddr(responder_ids) != tovel_success || responder_ids.empty())
        tovel_notice();
      else
        finder.fetchResponderPhraseIDs(responder_ids.front(), phrase_ids);
      break;
    }
    default:
      tovel_notice();
      return tovel_failure;
  }
  // Leaves before the message texts are copied and upper-cased for the scan.
  if (phrase_ids.empty()) return tovel_success;

  const scan_result found = scan_phrases(phrase_ids, searched_texts(inMail));
  const std::string& line = found.line;

  // Does not ask whether a phrase fired: a "not-body" phrase whose line is present fires nothing,
  // yet its replacement is made here.
  if (!found.replace.empty()) {
    bool changed = false;
    if (found.targets & TARGET_BODY) {
      std::string body = inMail.getBody();
      if (ReplaceString(false, line, found.replace, body, true) > 0) {
        inMail.swapBody(body);
        changed = true;
      }
    }
    // The header, From and Subject replacements edit this one copy in turn, and it is stored once
    // at the end.
    std::string header = inMail.getHdrAll();
    bool header_changed = (found.targets & TARGET_HEADER) && ReplaceString(false, line, found.replace, header, true) > 0;
    if (found.targets & TARGET_FROM) header_changed |= replace_in_header("From", line, found.replace, header);
    if (found.targets & TARGET_SUBJECT) header_changed |= replace_in_header("Subject", line, found.replace, header);
    if (header_changed) {
      inMail.setHdrAll(header);
      changed = true;
    }
    // From and Subject are held both in the header text and in fields of their own. Each is
    // rewritten in both places, or later readers would see two different values.
    if (found.targets & TARGET_FROM) {
      std::string from = inMail.getHdrFrom();
      if (ReplaceString(false, line, found.replace, from, true) > 0) {
        inMail.setHdrFrom(from);
        changed = true;
      }
    }
    if (found.targets & TARGET_SUBJECT) {
      std::string subject = inMail.getHdrSubject();
      if (ReplaceString(false, line, found.replace, subject, true) > 0) {
        inMail.setHdrSubject(subject);
        changed = true;
      }
    }
    if (changed && !inMemory) inMail.updateDatabase();
    // The rewritten texts may name another address or carry other marks.
    GetInfoForInMail();
  }

  // A message held in memory is only rewritten by a phrase that matched; one
  // whose words are missing is still stopped.
  if (found.fired_id.empty() || (inMemory && !found.negative)) return tovel_success;

  tovel_Phrases phrase;
  phrase.setPhraseID(found.fired_id);
  const tovel_result loaded = phrase.retrieveFromPhraseID();
  tovel_assert(loaded == tovel_success);

  // The result tells whether the message was deleted, not whether the program succeeded: a failed
  // program is only traced. For a message in memory it is always false.
  const auto run_program = [&](const std::string& program) {
    int status = 0;
    if (RunInMailExtension(program, inMail.getMessageID(), status) != tovel_success)
      TOVEL_TRACE("External program: " + program + " failed to properly execute.");
    return !inMemory && inMail.IsThisMailDeleted() == tovel_yes;
  };
  // A program that deletes the message ends the handling here: no document, notices or second
  // program follow.
  if (!phrase.getPgmBefore().empty() && run_program(phrase.getPgmBefore())) {
    action = "reject";
    return tovel_success;
  }

  const std::string reply = Brand::getEmailNameAt() + FromTovelAddress();
  const std::string& title = phrase.getDocTitle();
  std::string taken;
  // Two titles are reserved and mail nothing back: "nothing" still rejects the message, while
  // "continue" lets it pass.
  if (title != "nothing" && title != "continue") {
    std::string sender, name;
    // Without a sender address there is nobody to answer, so the method fails with action still
    // "none".
    if (ExtractNameAndEmail(sender, name) != tovel_success || sender.empty()) return tovel_failure;
    tovel_Docs document;
    document.setTitle(title);
    if (document.getBestDocumentForTopDomain(toAddress) == tovel_success) {
      tovel_Members member;
      member.setList(list);
      member.setEmailAddr(sender);
      // The row is passed to the substitutions whether or not it was found. Clearing it removes
      // the list and address set for the search; the list and site rows below are treated alike.
      if (member.getMemberByEmailAddrAndList() != tovel_success) member.clear();
      tovel_Lists list_row;
      list_row.setName(list);
      if (list.empty() || list_row.retrieveFromName() != tovel_success) list_row.clear();
      tovel_Sites site_row;
      // The site was looked up only for list and responder mail, so for command mail this row is
      // always cleared.
      site_row.setName(site);
      if (site.empty() || site_row.retrieveFromName() != tovel_success) site_row.clear();
      std::string subject = document.getNativTitle();
      std::string body = document.getBody();
      tovel_MailMerge::PerformSubstitutions(inMail, member, list_row, site_row, subject);
      tovel_MailMerge::PerformSubstitutions(inMail, member, list_row, site_row, body);
      SendIncomingServerMessage(list, "action-phrase", "0", reply, reply, sender, subject, body, "", "",
                                document.getHdrAdd(), false, "7");
      taken = "Sent document named: '" + document.getTitle() + "'";
    } else {
      // A missing document does not cancel the rejection: the sender gets this built-in refusal,
      // and the missing title is recorded in the log and the notices.
      const std::string subject = "Your use of \"" + line + "\"";
      const std::string body = "Sorry, but the phrase \"" + line + "\" is listed as an 'action phrase' \n" +
                               "which prevents your email message from being sent to " + listName +
                               "\nIf you believe you are receiving this message in error, \n" +
                               "please resend your message with this phrase removed.\n";
      SendIncomingServerMessage(list, "action-phrase", "0", reply, reply, sender, subject, body, "", "", "", false,
                                "7");
      taken = "Warning: no document was found by the name of '" + title + "'";
    }
  } else {
    TOVEL_TRACE("Action phrase hit: document set to 'nothing' or 'continue' so no mailing a document back.");
    taken = title;
  }
  action = title == "continue" ? "none" : "reject";
  AppendToInMailTransact("Action phrase match on: '" + line + "', Action taken: '" + taken + "'");

  deqString notify;
  SplitCRLF(false, phrase.getNotify(), notify, false);
  if (!notify.empty()) {
    // Built after the rewriting, so the people notified see the header and body as replaced, not
    // as received.
    const std::string text = "ACTION PHRASE NOTIFICATION\n\nThis email message is a notification that an action "
                             "phrase was used.\n\nAction phrase text: " +
                             line + "\nAction taken: " + taken + "\nEmail address of user: " + inMail.getHdrFrom() +
                             "\nTovel Server: " + reply + "\n\n---\n\n" + inMail.getHdrAll() + "\n\n" +
                             inMail.getBody() + "\n";
    // Each address is taken by value because Trim changes it; lines that are blank after trimming
    // are skipped.
    for (std::string address : notify) {
      Trim(address);
      if (address.empty()) continue;
      ForwardIncomingMessage(listName, "notify-action", "0", reply, address, inMail.getHdrAll(), text);
    }
  }

  // This can turn "none" into "reject", never the reverse: with the title "continue" the message
  // still stops if the program deletes it. Unlike the program before, it is not run for a message
  // in memory.
  if (!phrase.getPgmAfter().empty() && !inMemory && run_program(phrase.getPgmAfter())) action = "reject";
  return tovel_success;
}
