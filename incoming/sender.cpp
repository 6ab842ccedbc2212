// Who sent a message, whether an address is caught by accepted or banned
// rules, and the notice that reaches a list's owners.
#include "data/cache.h"
#include "data/members.h"
#include "foundation/address.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "net/smtp_server.h"
#include "data/brand.h"
#include "foundation/mail_header.h"
#include "outgoing/server_messages.h"

// Picks the sender's address out of the headers, tests an address against rule text by plain
// substring search, and mails a notice to a list's owners one by one. The three functions share no
// state: the first reads the stored message, the second uses only its arguments, the third loads
// its own member rows. The responder step calls the first before anything else and gives up when
// it fails.
tovel_result tovel_OneIncoming::ExtractNameAndEmail(std::string& address, std::string& name) {
  TOVEL_TRACE("Extracting name and email");
  const tovel_mail_header header(inMail.getHdrAll());
  std::string source = header.get("from");
  // Each source is tried only while the earlier ones are empty; when all four are, address and
  // name stay untouched.
  if (source.empty()) source = header.get("Reply-To");
  if (source.empty()) source = inMail.getHdrFrom();
  if (source.empty()) source = inMail.getHdrFromSpc();
  if (source.empty()) return tovel_failure;
  const std::string default_domain = Cache != nullptr ? Cache->ConfigValue(str.config.DefaultDomain, "") : "";
  ExtractEmailAddressAndName(default_domain, source, address, name);
  // The same rules the SMTP receiver reloads with the configuration.
  const tovel_result rewritten = tovel_SMTPServer::rewriteEmailAddress(address);
  tovel_assert(rewritten == tovel_success);
  Trim(address);
  TOVEL_TRACE("  extracted email: '" + address + "' and name '" + name + "'");
  return tovel_success;
}

bool tovel_OneIncoming::IsThisPersonBanned(const std::string& rules, const std::string& address,
                                           std::string& matched_rule) {
  deqString lines;
  SplitCRLF(false, ToLowerCase(rules), lines, false);
  const std::string lowered = ToLowerCase(address);
  bool caught = false;
  for (const std::string& line : lines) {
    // An empty line would be found in every address, and a lone "~" would except everyone.
    if (line.size() < 2) continue;
    // An exception counts only while no earlier rule has caught the address.
    if (!caught && line[0] == '~') {
      if (lowered.find(line.substr(1)) != std::string::npos) return false;
      continue;
    }
    if (lowered.find(line) != std::string::npos) {
      // The loop runs on, so matched_rule ends as the last rule that matched, in lower case.
      caught = true;
      matched_rule = line;
    }
  }
  return caught;
}

tovel_result sendMessageToListOwners(const std::string& list, const std::string& reply_to,
                                     const std::string& subject, const std::string& body) {
  tovel_StringMap owners;
  {
    tovel_Members finder;
    finder.setList(list);
    if (finder.fetchAllRcvAdmMail(owners) != tovel_success) return tovel_success;
  }
  const std::string from = Brand::getEmailNameAt() + DetermineFromTovelAddress(list, "");
  for (const auto& [address, member_id] : owners) {
    tovel_Members owner;
    tovel_assert(!member_id.empty());
    owner.setMemberID(member_id);
    const tovel_result loaded = owner.retrieveFromMemberID();
    tovel_assert(loaded == tovel_success);
    // Repeats the asserted conditions, so that an owner whose row does not load is skipped and the
    // others still get their notice.
    if (member_id.empty() || loaded != tovel_success) continue;
    SendIncomingServerMessage(list, "owner", owner.getMemberID(), reply_to, from, owner.getEmailAddr(), subject, body,
                              "", "", "", false, "7");
  }
  return tovel_success;
}
