/*
 * Supplies what server messages have in common, namely the sender's domain, Message-Id, header
 * lines, bounce address and address refusal, and builds one message for many members from these
 * parts. Domains and site names come from the list's entry in Cache, with the first site as a
 * fallback when no list is given. Some results still hold merge tags, so a header is composed in
 * full before it is merged. sendTovelMessageToMultiple stores a single row for all its recipients
 * and does not try to send from memory.
 */
#include "outgoing/server_messages.h"

#include <pthread.h>

#include "data/address_check.h"
#include "data/cache.h"
#include "data/inmail.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/outmail.h"
#include "data/sites.h"
#include "foundation/address.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "data/brand.h"
#include "outgoing/mail_merge.h"
#include "outgoing/server_message_parts.h"

// The last resort of DetermineFromTovelAddress when neither list, address nor first site gives a
// domain.
const char kPlaceholderMailDomain[] = "localhost.localdomain";

// When set, it receives the whole request before any check is made and its answer is returned;
// null means the real work is done.
tovel_result (*SendToMultipleForTests)(const TovelMessageToMultiple& message) = nullptr;

namespace {

// At most this much of an address's domain is used.
constexpr size_t kMaxDomainLength = 1000;

// The first site's name and domain; false when no site can be read.
bool first_site(std::string& name, std::string& domain) {
  // True only promises a name: a site that cannot be read, or has no domain, still gives true with
  // an empty domain. On false both outputs are left as they were.
  tovel_Sites site;
  tovel_StringList names;
  if (site.fetchAllNames(names) != tovel_success || names.empty()) {
    TOVEL_TRACE("No sites are currently defined");
    return false;
  }
  name = names.front();
  site.setName(name);
  domain = site.retrieveFromName() == tovel_success ? site.getDomainName() : "";
  return true;
}

}  // namespace

std::string DetermineFromTovelAddress(const std::string& list, const std::string& address) {
  if (Cache != nullptr && !list.empty() && Cache->isValidListName(list) == tovel_success) {
    std::string site_name;
    // The list is known in any letter case; the site map holds names as stored, in lower case.
    if (Cache->ListSiteLookup(ToLowerCase(list), site_name) != tovel_success)
      TOVEL_NOTIFY("Cache->ListSiteLookup did not find site: '" + list + "'");
    tovel_Sites site;
    site.setName(site_name);
    const std::string domain = site.retrieveFromName() == tovel_success ? site.getDomainName() : "";
    TOVEL_TRACE("For list '" + list + "' we determined that '" + site_name +
                "' is the owner, and the from: should be '" + domain + "'");
    // A list whose site has no domain still needs a working sender address.
    if (!domain.empty()) return domain;
  }
  const size_t at = address.find('@');
  if (at != std::string::npos) return address.substr(at + 1, kMaxDomainLength);
  std::string name, domain;
  if (!first_site(name, domain) || domain.empty()) return kPlaceholderMailDomain;
  TOVEL_TRACE("For to '" + address + "' there was no visible domain, so we used the first sitename in the list, "
              "which is '" + domain + "'.");
  return domain;
}

std::string OwnMessageId(const std::string& from) {
  return "<" + ToUpperCase(Brand::getEmailName()) + "0-" + std::to_string(seconds_since_1970()) + "--" +
         std::to_string(static_cast<unsigned long>(pthread_self())) + "-" + from + ">";
}

std::string AddressLine(const std::string& header, const std::string& address, const std::string& name) {
  // Exactly one blank asks for the bare address. An empty name does not, and two blanks would be
  // quoted as a name.
  if (name == " ") return header + ": " + address;
  return header + ": \"" + (name.empty() ? Brand::getName() : name) + "\" <" + address + ">";
}

std::string ServerHeaderLines(const std::string& type, const std::string& from, const std::string& from_name,
                              const std::string& reply_to, const std::string& reply_to_name, const std::string& to,
                              const std::string& subject, const std::string& extra) {
  std::string lines = "X-" + Brand::getEmailName() + "-type: " + type;
  lines += "\n" + AddressLine("From", from, from_name);
  lines += "\n" + AddressLine("Reply-To", reply_to, reply_to_name);
  lines += "\nTo: " + to;
  lines += "\nSubject: " + subject;
  lines += "\nDate: " + SMTPDateStamp();
  // The test keeps an empty extra from ending the block with a line break, since each line here
  // brings its break in front.
  if (!extra.empty()) lines += "\n" + extra;
  return lines;
}

// For list part "message", id 57 and domain b.example the result is bounce-message-57, then the
// check, then @b.example.
std::string MemberBounceAddress(const std::string& list_part, const std::string& id_or_tag,
                                const std::string& domain) {
  std::string local = str.misc.bounce_prefix + list_part + "-" + id_or_tag;
  // The tag is completed per recipient at delivery, check included: the
  // merge reads its list part from the "bounce-<list>-" in front of it.
  if (id_or_tag != str.misc.MemberIDCharTag) {
    // The check is made from the list part and the id together, so both must be in their final
    // form here.
    const std::string check = PersonalAddressCheck(list_part, id_or_tag);
    if (check.empty()) TOVEL_TRACE("No address check could be made for member id: " + id_or_tag);
    local += check;
  }
  return local + "@" + domain;
}

// The fixed word stands where a list name would, so the address does not tell which list the
// message belongs to.
std::string MessageBounceAddress(const std::string& id_or_tag, const std::string& domain) {
  return MemberBounceAddress("message", id_or_tag, domain);
}

bool RefusesAddresses(const std::string& type,
                      std::initializer_list<std::pair<const char*, const std::string*>> addresses) {
  // Stops at the first address that fails, so one notification is written even if several are bad.
  // The pointers are followed untested and must not be null.
  for (const auto& [header, address] : addresses) {
    if (!HoldsControlCharacter(*address)) continue;
    // The address itself is not repeated: its control bytes could forge log lines.
    TOVEL_NOTIFY(std::string("Refused to send a server message of type '") + type + "': its " + header +
                 " address holds a control character.");
    tovel_notice();
    return true;
  }
  return false;
}

std::string SiteNameForMessage(const std::string& list) {
  std::string name;
  if (!list.empty()) {
    // A list that cannot be placed gives "", not the first site: that fallback is kept for
    // messages without a list.
    if (Cache == nullptr || Cache->ListSiteLookup(ToLowerCase(list), name) != tovel_success) name.clear();
    return name;
  }
  std::string domain;
  // The result can be ignored because name is still empty when no site is found.
  first_site(name, domain);
  return name;
}

tovel_result sendTovelMessageToMultiple(const tovel_InMail* context, const std::string& list,
                                        const std::string& type, const deqString& members,
                                        const std::string& reply_to, const std::string& from,
                                        const std::string& subject, const std::string& body,
                                        const std::string& reply_to_name, const std::string& from_name,
                                        const std::string& headers, const std::string& priority) {
  if (SendToMultipleForTests != nullptr)
    return SendToMultipleForTests({context, list, type, members, reply_to, from, subject, body, reply_to_name,
                                   from_name, headers, priority});
  // The steps below still provide for an empty list: no site name, a blank list record and
  // OwnMessageId in place of the default id.
  if (list.empty()) tovel_assertion_failed("List.size() > 0", __FILE__, __LINE__);
  if (RefusesAddresses(type, {{"From", &from}, {"Reply-To", &reply_to}})) return tovel_failure;

  tovel_OutMail message(false);
  const std::string site_name = list.empty() ? "" : SiteNameForMessage(list);
  if (!list.empty()) message.setList(list);
  // The message goes to many members: what names one member names each recipient.
  std::string merged_body = body;
  // Turns $subst('member.EmailAddr') into $subst('recip.EmailAddr'). It must come before the body
  // merge, which works with a blank member record and has no single member to fill in.
  const uint32_t fixed = ReplaceString(false, "$subst('member.", "$subst('recip.", merged_body, true);
  if (fixed > 0) TOVEL_TRACE("Note: fixed " + std::to_string(fixed) + " mail merge tags from member.xxx to recip.xxx");

  tovel_Sites site;
  if (!site_name.empty()) {
    site.setName(site_name);
    site.retrieveFromName();
  }
  tovel_Lists list_record;
  if (!list.empty()) {
    list_record.setName(list);
    list_record.retrieveFromName();
  }
  tovel_Members member;
  message.setType(type);
  // The tag stands where an id would, so one stored sender address serves all recipients.
  message.setFrom(MessageBounceAddress(str.misc.MemberIDCharTag, DetermineFromTovelAddress(list, from)));
  message.setPriority(priority);
  tovel_InMail no_context;
  // Binds to the caller's message without copying it; the blank one stands in when there is no
  // context.
  const tovel_InMail& inmail = context != nullptr ? *context : no_context;
  tovel_MailMerge::PerformSubstitutions(inmail, member, list_record, site, merged_body);
  message.setBody(merged_body);
  std::string ids;
  // Ids 12 and 15 are stored as "12 15".
  Collapse2String(members, " ", ids);
  message.setID_ToSend(ids);

  // By default To is a tag too, since one header serves many recipients. With a single member the
  // real address is looked up instead.
  std::string to = str.tag.RecipEmailAddr;
  if (members.size() == 1) {
    member.setMemberID(members.front());
    member.retrieveEmailFromMemberID();
    to = member.getEmailAddr();
    // This address comes from the member's record, so the check at the top has not seen it.
    // Nothing has been stored yet when it is refused.
    if (RefusesAddresses(type, {{"To", &to}})) return tovel_failure;
  }
  std::string header = "Message-Id: " + (list.empty() ? OwnMessageId(from) : DefaultMessageId()) + "\n" +
                       ServerHeaderLines(type, from, from_name, reply_to, reply_to_name, to, subject, headers);
  // By now member may hold the single recipient's address, which the body merge above did not
  // have.
  tovel_MailMerge::PerformSubstitutions(inmail, member, list_record, site, header);
  message.setHdrAll(header);
  return StoreServerMessage(message);
}

// The time is fixed when this is called, but the member, message and domain parts are tags, so the
// text is no finished id until the header holding it has been merged.
std::string DefaultMessageId() {
  const std::string upper_name = ToUpperCase(Brand::getEmailName());
  // The id with its check: a trace that comes back changes a member only
  // when it proves the server issued it.
  return "<" + upper_name + "-$subst('Recip.MemberIDChar')-$subst('Outmail.MessageID')-" +
         tvl_time_and_date_now().format("%Y.%m.%d-%H.%M.%S") +
         "--$subst('recip.poundemail')@$subst('site.domainname')>";
}
