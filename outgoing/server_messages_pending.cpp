/*
 * Chooses the domain the server mails under and answers requests to send one message to many
 * members. The domain lookup works down a chain in which a failed query or an empty domain name
 * only moves it on to the next source, so its callers get no error to handle. Site records are
 * read in two calls: the name is set first, then the record is fetched by it. The send depends on
 * one global hook: while that is null, the call leaves a notice and reports failure.
 */
#include "outgoing/server_messages_pending.h"

#include "data/cache.h"
#include "data/sites.h"
#include "foundation/debug.h"

const char kPlaceholderMailDomain[] = "localhost.localdomain";

tovel_result (*SendToMultipleForTests)(const TovelMessageToMultiple& message) = nullptr;

namespace {

// At most this much of an address's domain is used.
constexpr size_t kMaxDomainLength = 1000;

std::string first_site_domain() {
  tovel_Sites site;
  tovel_StringList names;
  // A failed query and an empty list end alike, so front() below is reached only with at least one
  // name.
  if (site.fetchAllNames(names) != tovel_success || names.empty()) return kPlaceholderMailDomain;
  site.setName(names.front());
  if (site.retrieveFromName() != tovel_success || site.getDomainName().empty()) return kPlaceholderMailDomain;
  return site.getDomainName();
}

}  // namespace

std::string DetermineFromTovelAddress(const std::string& list, const std::string& address) {
  // Cache may still be null, and the list is then passed over without a notice.
  if (Cache != nullptr && Cache->isValidListName(list) == tovel_success) {
    std::string site_name;
    if (Cache->ListSiteLookup(list, site_name) == tovel_success) {
      tovel_Sites site;
      site.setName(site_name);
      if (site.retrieveFromName() == tovel_success && !site.getDomainName().empty()) return site.getDomainName();
    } else {
      TOVEL_NOTIFY("Cache->ListSiteLookup did not find site: '" + list + "'");
    }
  }
  const size_t at = address.find('@');
  if (at != std::string::npos) return address.substr(at + 1, kMaxDomainLength);
  return first_site_domain();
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
  TOVEL_NOTIFY("Sending a server message to many members is not available yet: '" + type + "' for list '" +
               list + "' not sent");
  return tovel_failure;
}
