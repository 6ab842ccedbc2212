/*
 * Fills the standard merge tags of a text by name lookup in two fixed tables, one for each pass.
 * The message pass bundles its four records, replaces what its table or the clock and body rules
 * can answer, and steps over names kept for delivery. The recipient pass looks up what is left
 * against one member, first reading the word in front of a member-id tag to learn which list its
 * check covers. Both walk the text with the same tag finder and continue behind each inserted
 * value. The tables are built on first use and only read afterwards. The two passes must run in
 * this order, because the recipient pass blanks names it does not know.
 */
#include "outgoing/mail_merge.h"

#include <ctime>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "data/address_check.h"
#include "data/inmail.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/sites.h"
#include "foundation/address.h"
#include "foundation/clock.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"
#include "foundation/textlayout.h"
#include "foundation/vocab.h"
#include "data/brand.h"
#include "outgoing/mail_merge_html.h"

namespace {

// A date tag's text is formatted into a buffer of this size; a format whose
// result would not fit gives the empty text rather than a cut one.
constexpr size_t kDateBufferSize = 256;
const char kDatePrefix[] = "date:";
// The size of the array counts the closing zero byte, so one is taken off: "date:" gives 5.
constexpr size_t kDatePrefixLength = sizeof(kDatePrefix) - 1;
const char kMemberIDCharKey[] = "recip.memberidchar";
const char kOkCodeKey[] = "recip.okcode";

// Goes through a bool and back, so that a logical column comes out in one uniform spelling however
// it was stored.
std::string yes_no(const std::string& logical) { return Bool2String(String2Bool(logical)); }

// Holds references only, so the four records must outlive it. It is built on the stack for one
// message pass and handed to each table entry.
struct message_records {
  const tovel_InMail& inmail;
  const tovel_Members& member;
  const tovel_Lists& list;
  const tovel_Sites& site;
};

using message_value = std::function<std::string(const message_records&)>;

// Each macro pastes the column name onto "get" and wraps the getter in a lambda without captures,
// so a table entry holds no record and can serve every call.
#define MEMBER_FIELD(key, Column) {key, [](const message_records& r) { return r.member.get##Column(); }}
#define MEMBER_LOGICAL(key, Column) {key, [](const message_records& r) { return yes_no(r.member.get##Column()); }}
#define LIST_FIELD(key, Column) {key, [](const message_records& r) { return r.list.get##Column(); }}
#define SITE_FIELD(key, Column) {key, [](const message_records& r) { return r.site.get##Column(); }}
#define INMAIL_FIELD(key, Column) {key, [](const message_records& r) { return r.inmail.get##Column(); }}

// The message pass's tags whose value does not depend on where they stand.
const std::unordered_map<std::string, message_value>& message_tags() {
  // Built once, on first use, which C++ guards against concurrent callers, and never changed
  // afterwards. Keys must be written in lower case because the lookup lower-cases the tag's name;
  // an entry with a capital letter would never be found.
  static const std::unordered_map<std::string, message_value> tags = {
      MEMBER_FIELD("member.memberid", MemberID),
      {"member.nameemail",
       [](const message_records& r) {
         // The name stands bare in front of the bracketed address here, while recip.nameemail puts
         // it in double quotes.
         const std::string& name = r.member.getFullName();
         return name.empty() ? r.member.getEmailAddr() : name + " <" + r.member.getEmailAddr() + ">";
       }},
      MEMBER_FIELD("member.fullname", FullName),
      MEMBER_FIELD("member.emailaddr", EmailAddr),
      MEMBER_FIELD("member.password", Password),
      MEMBER_FIELD("member.list", List),
      MEMBER_LOGICAL("member.receiveack", ReceiveAck),
      MEMBER_FIELD("member.subtype", SubType),
      MEMBER_FIELD("member.expiredate", ExpireDate),
      MEMBER_FIELD("member.datejoined", DateJoined),
      MEMBER_FIELD("member.numbounces", NumBounces),
      MEMBER_FIELD("member.datebounce", DateBounce),
      MEMBER_LOGICAL("member.islistadm", IsListAdm),
      MEMBER_FIELD("member.confirmdat", ConfirmDat),
      MEMBER_LOGICAL("member.notifyerr", NotifyErr),
      MEMBER_FIELD("member.dateheld", DateHeld),
      MEMBER_FIELD("member.webenv", WebEnv),
      MEMBER_LOGICAL("member.norepro", NoRepro),
      MEMBER_LOGICAL("member.cleanauto", CleanAuto),
      MEMBER_FIELD("member.subtopics", SubTopics),
      MEMBER_FIELD("member.userid", UserID),
      MEMBER_FIELD("member.comment", Comment),
      MEMBER_FIELD("member.additional", Additional),
      LIST_FIELD("list.name", Name),
      LIST_FIELD("list.topic", Topic),
      LIST_FIELD("list.descshort", DescShort),
      LIST_FIELD("list.primlang", PrimLang),
      LIST_FIELD("list.seclang", SecLang),
      LIST_FIELD("list.admin", Admin),
      LIST_FIELD("list.urllist", URLList),
      LIST_FIELD("list.urllogo", URLLogo),
      LIST_FIELD("list.keywords", Keywords),
      SITE_FIELD("site.name", Name),
      SITE_FIELD("site.domainname", DomainName),
      SITE_FIELD("site.country", Country),
      SITE_FIELD("site.city", City),
      SITE_FIELD("site.urlowner", URLOwner),
      SITE_FIELD("site.ownergif", OwnerGIF),
      SITE_FIELD("site.urltovel", URLTovel),
      SITE_FIELD("site.mailaddr", MailAddr),
      SITE_FIELD("site.desc", Desc),
      SITE_FIELD("site.deflang", DefLang),
      SITE_FIELD("site.mainadmin", MainAdmin),
      SITE_FIELD("site.techsupp", TechSupp),
      {"email.list", [](const message_records& r) { return r.list.getName() + "@" + r.site.getDomainName(); }},
      {"email.owner",
       [](const message_records& r) { return "owner-" + r.list.getName() + "@" + r.site.getDomainName(); }},
      {"email.unsub",
       [](const message_records& r) {
         // The value itself ends its local part with a recipient tag. It survives this pass
         // because the search continues behind the inserted value, and at delivery the word in
         // front, such as "leave-news-", tells that the check is made for "news". The prefix must
         // therefore stay the one that list_part_before recognises.
         return str.misc.leave_prefix + r.list.getName() + "-" + str.misc.MemberIDCharTag + "@" +
                r.site.getDomainName();
       }},
      {"email.purge",
       [](const message_records& r) {
         return str.misc.purge_prefix + r.list.getName() + "-" + str.misc.MemberIDCharTag + "@" +
                r.site.getDomainName();
       }},
      // Rewritten in its canonical form and left for the recipient pass.
      {kMemberIDCharKey, [](const message_records&) { return str.misc.MemberIDCharTag; }},
      INMAIL_FIELD("inmail.messageid", MessageID),
      INMAIL_FIELD("inmail.hdrfromspc", HdrFromSpc),
      INMAIL_FIELD("inmail.hdrfrom", HdrFrom),
      INMAIL_FIELD("inmail.hdrto", HdrTo),
      INMAIL_FIELD("inmail.hdrdate", HdrDate),
      INMAIL_FIELD("inmail.hdrsubject", HdrSubject),
      INMAIL_FIELD("inmail.hdrall", HdrAll),
      INMAIL_FIELD("inmail.to", To),
      {"inmail.byemail", [](const message_records& r) { return yes_no(r.inmail.getByEmail()); }},
  };
  return tags;
}

#undef MEMBER_FIELD
#undef MEMBER_LOGICAL
#undef LIST_FIELD
#undef SITE_FIELD
#undef INMAIL_FIELD

// The tags the message pass leaves as written for the recipient pass.
const std::unordered_set<std::string>& recipient_only_tags() {
  // Must name every key of recipient_tags except the member-id tag, which message_tags rewrites. A
  // recipient key absent from both would count as unknown in the message pass and be replaced by
  // nothing before delivery.
  static const std::unordered_set<std::string> tags = {
      "recip.memberid",   "recip.emailaddr",  "recip.poundemail", "recip.fullname",
      "recip.nameemail",  "recip.firstname",  "recip.password",   "recip.list",
      "recip.receiveack", "recip.subtype",    "recip.expiredate", "recip.datejoined",
      "recip.numbounces", "recip.datebounce", "recip.islistadm",  "recip.confirmdat",
      "recip.notifyerr",  "recip.dateheld",   "recip.webenv",     "recip.norepro",
      "recip.cleanauto",  "recip.subtopics",  "recip.userid",     "recip.comment",
      "recip.additional", "recip.whatlists",  "recip.whatlistsunconfirmed",
      "outmail.messageid", "purgeid",         kOkCodeKey};
  return tags;
}

// Now in local time, formatted as the tag asks.
std::string formatted_now(const std::string& format) {
  const std::time_t now = tovel_Clock::seconds();
  std::tm local{};
  // The reentrant form writes into the local struct, so threads formatting dates at the same time
  // do not share a result.
  if (localtime_r(&now, &local) == nullptr) return "";
  char buffer[kDateBufferSize];
  const size_t length = std::strftime(buffer, sizeof(buffer), format.c_str(), &local);
  // Built from the returned length and not from the buffer as a C string, since strftime leaves
  // the buffer's contents unspecified when it returns 0.
  return std::string(buffer, length);
}

// The value of one tag of the message pass (key lower-cased, name as written).
// The incoming body goes in once per text: body_used remembers it.
std::string message_pass_value(const std::string& key, const std::string& name, const message_records& records,
                               bool& body_used) {
  const auto& tags = message_tags();
  if (auto it = tags.find(key); it != tags.end()) return it->second(records);
  // Asks for at least two characters after the prefix, the shortest conversion being one like
  // "%Y"; "date:%" falls through and gives nothing. The format is cut from the name as written,
  // because lower-casing would turn "%Y" into "%y" and "%M" into "%m", which mean other things.
  if (key.size() > kDatePrefixLength + 1 && key.compare(0, kDatePrefixLength, kDatePrefix) == 0)
    return formatted_now(name.substr(kDatePrefixLength));
  const bool plain = key == "inmail.body";
  if (plain || key == "inmail.bodyquoted") {
    // The plain and the quoted form share the flag: when inmail.body comes first, a later
    // inmail.bodyquoted in the same text gives nothing, and the other way round. This keeps a text
    // with many body tags from growing by the whole body each time.
    if (body_used) return "";
    body_used = true;
    if (plain) return records.inmail.getBody();
    std::string quoted;
    QuoteMessage(records.inmail.getBody(), quoted);
    return quoted;
  }
  // Reached by names no rule knows; the caller then replaces the tag with nothing.
  return "";
}

// The person's lists of one MemberType, one per line.
std::string lists_of_type(tovel_Members& member, const std::string& type) {
  // The query takes the type from the member object, so it has to be set first. It is not put
  // back: the caller's member keeps this type afterwards, and a text with both list tags ends with
  // the type of the last one.
  member.setMemberType(type);
  tovel_StringList lists;
  member.getAllListsForEmailAndType(lists);
  std::string joined;
  Collapse2String(lists, str.misc.crlf, joined);
  return joined;
}

// The member is not const because the two list tags set its type before they query. The references
// are good only for the one lookup that builds this.
struct recipient {
  tovel_Members& member;
  const std::string& message_id;
  const std::string& list_part;
};

using recipient_value = std::function<std::string(recipient&)>;

#define RECIP_FIELD(key, Column) {key, [](recipient& r) { return r.member.get##Column(); }}
#define RECIP_LOGICAL(key, Column) {key, [](recipient& r) { return yes_no(r.member.get##Column()); }}

const std::unordered_map<std::string, recipient_value>& recipient_tags() {
  // Like the message table, built once and then read only, with keys in lower case. A new key also
  // belongs in recipient_only_tags, and in the light set below if id and address are enough for
  // it.
  static const std::unordered_map<std::string, recipient_value> tags = {
      RECIP_FIELD("recip.memberid", MemberID),
      {kMemberIDCharKey,
       [](recipient& r) {
         const std::string& id = r.member.getMemberID();
         // The check depends on the list part as well as the id: behind "leave-news-" it is made
         // for "news", and without such a word for the member's own List. The same member can so
         // get different codes in one message.
         const std::string check = PersonalAddressCheck(r.list_part.empty() ? r.member.getList() : r.list_part, id);
         // An empty check is only traced; the tag then yields the bare id.
         if (check.empty()) TOVEL_TRACE("No address check could be made for member id: " + id);
         return id + check;
       }},
      // Always over the member's own List, wherever the tag stands; not among
      // the light tags, so the send job loads the whole row, List included.
      {kOkCodeKey,
       [](recipient& r) {
         const std::string& id = r.member.getMemberID();
         const std::string check = PersonalAddressCheck(r.member.getList(), id);
         if (check.empty()) TOVEL_TRACE("No address check could be made for member id: " + id);
         return id + check;
       }},
      RECIP_FIELD("recip.emailaddr", EmailAddr),
      {"recip.poundemail",
       [](recipient& r) {
         // Works on a copy, so the address in the member record keeps its "@" for the tags that
         // follow.
         std::string address = r.member.getEmailAddr();
         for (char& c : address)
           if (c == '@') c = '#';
         return address;
       }},
      {"recip.fullname",
       [](recipient& r) {
         // A member without a name is shown by address, so that a greeting built on this tag is
         // not left blank.
         return r.member.getFullName().empty() ? r.member.getEmailAddr() : r.member.getFullName();
       }},
      {"recip.nameemail",
       [](recipient& r) {
         const std::string& name = r.member.getFullName();
         return name.empty() ? r.member.getEmailAddr() : "\"" + name + "\" <" + r.member.getEmailAddr() + ">";
       }},
      {"recip.firstname",
       [](recipient& r) {
         // Tested before the extraction, so a nameless member gets the whole address and not a
         // piece of it.
         if (r.member.getFullName().empty()) return r.member.getEmailAddr();
         std::string first;
         ExtractFirstNameFromString(r.member.getFullName(), first);
         return first;
       }},
      {"recip.whatlists", [](recipient& r) { return lists_of_type(r.member, "normal"); }},
      {"recip.whatlistsunconfirmed", [](recipient& r) { return lists_of_type(r.member, "confirm"); }},
      {"outmail.messageid", [](recipient& r) { return r.message_id; }},
      {"purgeid", [](recipient& r) { return "[" + r.member.getEmailAddr() + "]"; }},
      RECIP_FIELD("recip.password", Password),
      RECIP_FIELD("recip.list", List),
      RECIP_FIELD("recip.subtype", SubType),
      RECIP_FIELD("recip.expiredate", ExpireDate),
      RECIP_FIELD("recip.datejoined", DateJoined),
      RECIP_FIELD("recip.numbounces", NumBounces),
      RECIP_FIELD("recip.datebounce", DateBounce),
      RECIP_FIELD("recip.confirmdat", ConfirmDat),
      RECIP_FIELD("recip.dateheld", DateHeld),
      RECIP_FIELD("recip.webenv", WebEnv),
      RECIP_FIELD("recip.subtopics", SubTopics),
      RECIP_FIELD("recip.userid", UserID),
      RECIP_FIELD("recip.comment", Comment),
      RECIP_FIELD("recip.additional", Additional),
      RECIP_LOGICAL("recip.receiveack", ReceiveAck),
      RECIP_LOGICAL("recip.islistadm", IsListAdm),
      RECIP_LOGICAL("recip.notifyerr", NotifyErr),
      RECIP_LOGICAL("recip.norepro", NoRepro),
      RECIP_LOGICAL("recip.cleanauto", CleanAuto),
  };
  return tags;
}

#undef RECIP_FIELD
#undef RECIP_LOGICAL

// Ends the word in front of a personal-address tag: white space and the
// characters that bracket or separate addresses in headers and HTML.
bool ends_word(char c) {
  // Neither ":" nor "-" nor "@" ends a word. A link to "leave-news-" therefore arrives with its
  // "mailto:" still attached, and the caller strips that itself.
  static const std::string kBreaks = " \t\r\n<>\"'()[],;=";
  return kBreaks.find(c) != std::string::npos;
}

bool starts_without_case(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && ToLowerCase(text.substr(0, prefix.size())) == ToLowerCase(prefix);
}

// MemberIDCharListPart over the first `end` characters of the text.
std::string list_part_before(const std::string& text, size_t end) {
  // Walks back from the tag to the nearest break, or to the start of the text when there is none.
  // With end 0 the word is empty.
  size_t begin = end;
  while (begin > 0 && !ends_word(text[begin - 1])) --begin;
  std::string word = text.substr(begin, end - begin);
  static const std::string kMailto = "mailto:";
  if (starts_without_case(word, kMailto)) word.erase(0, kMailto.size());
  // The empty test has to come first, since back() on an empty string is undefined. The hyphen is
  // what joins the list name to the member id.
  if (word.empty() || word.back() != '-') return "";
  for (const std::string* prefix : {&str.misc.leave_prefix, &str.misc.purge_prefix, &str.misc.bounce_prefix}) {
    // The size test demands at least one character between the prefix and the last hyphen. For
    // "leave-news-" (11 characters, prefix 6) the cut is 11 - 6 - 1 = 4 characters, "news";
    // "leave--" has 7, not more than 6 + 1, and is passed over. Hyphens inside a list name stay,
    // and so does its letter case, as only the comparison ignores case.
    if (word.size() > prefix->size() + 1 && starts_without_case(word, *prefix))
      return word.substr(prefix->size(), word.size() - prefix->size() - 1);
  }
  // Only the word is lower-cased here, so the two parts it is compared with have to be lower case
  // already.
  if (ToLowerCase(word) == Brand::getEmailNameLC() + "-" + str.misc.confirm_prefix) return "confirm";
  return "";
}

// A complete HTML merge tag: the opening marker and a closing one after it.
bool holds_html_merge_tag(const std::string& line) {
  // The closing marker counts only behind the opening one; one left over from an earlier comment
  // on the line does not complete a tag.
  const size_t open = line.find(HTML_MERGE_CODE_START);
  return open != std::string::npos &&
         line.find(HTML_MERGE_CODE_END, open + HTML_MERGE_CODE_START.size()) != std::string::npos;
}

}  // namespace

// Takes the first closing bracket behind the first opening one. When an opening has no closing
// behind it, no later opening can have one either, so giving up at once misses nothing. In "Hi
// $subst('recip.list')!" the tag starts at 3, the name takes 10 characters, the closing bracket
// stands at 21, and the length is 21 + 2 - 3 = 20. The outputs are written only on success.
bool tovel_MailMerge::extractStandardSubstitutionToken(size_t start, const std::string& text, std::string& name,
                                                       size_t& tag_start, size_t& tag_length) {
  const size_t open = text.find(str.subst.open, start);
  if (open == std::string::npos) return false;
  const size_t close = text.find(str.subst.close, open + str.subst.open_len);
  if (close == std::string::npos) return false;
  name = text.substr(open + str.subst.open_len, close - open - str.subst.open_len);
  tag_start = open;
  tag_length = close + str.subst.close_len - open;
  return true;
}

tovel_result tovel_MailMerge::PerformSubstitutions(const tovel_InMail& inmail, const tovel_Members& member,
                                                   const tovel_Lists& list, const tovel_Sites& site,
                                                   std::string& text) {
  const bool standard = text.find("$subst") != std::string::npos;
  const bool html = tovel_MailMerge_Html::StringContainsHTMLMergeTag(text);
  // Runs before the HTML tags so that a standard tag inside their settings, for example a list
  // name within the url, is filled in by the time the page is fetched.
  if (standard) PerformSubstSubstitutions(inmail, member, list, site, text);
  if (html) tovel_MailMerge_Html::PerformHTMLSubstitutions(text);
  return tovel_success;
}

tovel_result tovel_MailMerge::PerformSubstSubstitutions(const tovel_InMail& inmail, const tovel_Members& member,
                                                        const tovel_Lists& list, const tovel_Sites& site,
                                                        std::string& text) {
  const message_records records{inmail, member, list, site};
  const auto& left_for_recipient = recipient_only_tags();
  bool body_used = false;
  uint32_t count = 0;
  size_t position = 0;
  std::string name;
  size_t tag_start = 0, tag_length = 0;
  while (extractStandardSubstitutionToken(position, text, name, tag_start, tag_length)) {
    // Tags left for the recipient count too. From the 201st on, tags stay in the text as they are.
    if (++count > kMaxMergeTagsPerText) break;
    const std::string key = ToLowerCase(name);
    if (left_for_recipient.count(key) > 0) {
      // Lands inside the tag, which is far enough: the names in this set are not empty and contain
      // no opening bracket, so the search cannot find the same tag again.
      position = tag_start + name.size();
      continue;
    }
    const std::string value = message_pass_value(key, name, records, body_used);
    // The replacement shifts everything behind it, so the next position is worked out from the
    // value's length and not from the old tag's.
    text.replace(tag_start, tag_length, value);
    // Text brought in by a value is not merged again.
    position = tag_start + value.size();
  }
  return tovel_success;
}

tovel_result tovel_MailMerge::SubstituteRecipFields(const std::string& message_id, tovel_Members& member,
                                                    const std::string& in, std::string& out,
                                                    const std::string& list_part_in_front) {
  std::string work;
  // Standard tags go first, so the url of a page fetched for each recipient may contain that
  // recipient's own fields.
  SubstituteStandardRecipFields(message_id, member, in, work, list_part_in_front);
  return tovel_MailMerge_Html::SubstituteHTMLRecipFields(work, out);
}

tovel_result tovel_MailMerge::SubstituteStandardRecipFields(const std::string& message_id, tovel_Members& member,
                                                            const std::string& in, std::string& out,
                                                            const std::string& list_part_in_front) {
  out = in;
  size_t position = 0;
  std::string name, value;
  size_t tag_start = 0, tag_length = 0;
  while (extractStandardSubstitutionToken(position, out, name, tag_start, tag_length)) {
    std::string list_part;
    if (ToLowerCase(name) == kMemberIDCharKey) {
      // Looks in the output, where the tags further left are already filled. With "leave-" and a
      // recip.list tag and "-" in front, the word read here is already "leave-news-". Searching
      // the input would stop at the quote and brackets of the unfilled tag.
      list_part = list_part_before(out, tag_start);
      // The caller's list part counts only when nothing stands in front of the tag; otherwise the
      // text itself decides, even if it yields nothing.
      if (list_part.empty() && tag_start == 0) list_part = list_part_in_front;
    }
    // The lookup must stay on the left of the condition: it fills value, which is needed whether
    // tracing is on or not. The flag on the right saves building the long trace text, the whole
    // message included, when nobody reads it.
    if (!RecipientTagValue(name, list_part, message_id, member, value) && debug_trace_is_on.load())
      TOVEL_TRACE("Unknown substitution token: " + name + " in message id: " + message_id +
                  " for member id: " + member.getMemberID() + " email: " + member.getEmailAddr() +
                  " message: " + in);
    out.replace(tag_start, tag_length, value);
    // Each round removes one tag and steps behind its value, so the loop ends even when a member's
    // field contains text that looks like a tag.
    position = tag_start + value.size();
  }
  return tovel_success;
}

bool tovel_MailMerge::RecipientTagValue(const std::string& name, const std::string& list_part,
                                        const std::string& message_id, tovel_Members& member, std::string& value) {
  const auto& tags = recipient_tags();
  auto it = tags.find(ToLowerCase(name));
  if (it == tags.end()) {
    // Callers reuse one string for many tags; without this an unknown name would repeat the value
    // of the tag before it.
    value.clear();
    return false;
  }
  recipient r{member, message_id, list_part};
  value = it->second(r);
  return true;
}

// Shares its code with the recipient pass, so a send job that cuts the text into segments reaches
// the same list part as a merge of the whole text.
std::string tovel_MailMerge::MemberIDCharListPart(const std::string& before) {
  return list_part_before(before, before.size());
}

// Asks for a complete standard tag, closing bracket included. HTML merge tags do not count here.
bool tovel_MailMerge::DetermineIfTextNeedsMailMerge(const std::string& text) {
  std::string name;
  size_t tag_start = 0, tag_length = 0;
  return extractStandardSubstitutionToken(0, text, name, tag_start, tag_length);
}

void tovel_MailMerge::DetermineWhichLinesNeedMailMerge(const deqString& lines, std::deque<uint32_t>& numbers,
                                                       bool& full) {
  std::string name;
  size_t tag_start = 0, tag_length = 0;
  // Line numbers are appended in rising order, each at most once, to whatever the caller's queue
  // already holds.
  for (uint32_t i = 0; i < lines.size(); ++i) {
    if (extractStandardSubstitutionToken(0, lines[i], name, tag_start, tag_length)) {
      numbers.push_back(i);
      // An HTML merge tag alone never sets the flag, as its settings name no member column.
      if (DetermineIfSubstitutionRequiresFullMemberLookup(name)) full = true;
    } else if (holds_html_merge_tag(lines[i])) {
      numbers.push_back(i);
    }
  }
}

bool tovel_MailMerge::DetermineIfSubstitutionRequiresFullMemberLookup(const std::string& name) {
  // A name missing here costs only a fuller load of the member, and unknown names take that way
  // too. A name listed wrongly would be filled from columns that were not loaded.
  static const std::unordered_set<std::string> light = {
      "recip.memberid",  "recip.memberidchar",         "recip.emailaddr",   "recip.whatlists",
      "recip.whatlistsunconfirmed", "recip.poundemail", "outmail.messageid", "purgeid"};
  if (light.count(ToLowerCase(name)) > 0) return false;
  return name.find(HTML_MERGE_CODE_START) == std::string::npos;
}
