// The guards every command handler runs through, the reply parts handlers
// add, and the questions handlers ask about the message: its site, the
// sender's administrator rights on a list, a refused subscriber address, and
// the kinds of member listing. Also the handlers of help, info and lines that
// hold no command.
#include <iostream>
#include <system_error>

#include "data/cache.h"
#include "data/sites.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/mailfilters.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

// An exception escaping a handler must not end the command message: the
// command counts as answered and the next line runs; what the handler added
// to the reply before it threw stays.
#define TOVEL_DEFINE_COMMAND_GUARD(Name, params, args)                             \
  tovel_result tovel_OneIncoming::command_##Name params {                          \
    tovel_result result = tovel_success;                                           \
    try {                                                                          \
      result = do_command_##Name args;                                             \
    } catch (const std::system_error& error) {                                     \
      std::cerr << "command_" #Name " exception: " << error.what() << std::endl;   \
      result = tovel_success;                                                      \
    } catch (...) {                                                                \
      std::cerr << "Unknown exception in command_" #Name << std::endl;             \
      result = tovel_success;                                                      \
    }                                                                              \
    return result;                                                                 \
  }
// Expands the handler list, giving each do_command_X a wrapper command_X with the same parameters.
// A result the handler returns normally, failures included, passes through unchanged; a throw is
// logged to stderr and turned into tovel_success. std::system_error is caught apart so that its
// what() text can be logged.
TOVEL_COMMAND_HANDLERS(TOVEL_DEFINE_COMMAND_GUARD)
#undef TOVEL_DEFINE_COMMAND_GUARD

tovel_result tovel_OneIncoming::AppendToResponse(const std::string&, const std::string&, const std::string&,
                                                 const std::string&, const std::string&, const std::string&,
                                                 const std::string& subject, const std::string& text,
                                                 const std::string&, const std::string&, bool) {
  // Of the eleven arguments just subject and text shape the reply. For subject "Re: your help
  // request", command line "help" and text T the part is "Re: your help request\n> help\n\nT";
  // with neither subject nor command line the part is T alone, without the blank line.
  std::string part;
  if (!subject.empty()) part = subject + "\n";
  if (!currentCommandLine.empty()) part += "> " + currentCommandLine + "\n";
  if (!part.empty()) part += "\n";
  part += text;
  responseParts.push_back(std::move(part));
  // The first part that brings a subject names the whole reply; later subjects still appear inside
  // their own parts.
  if (responseSubject.empty() && !subject.empty()) responseSubject = subject;
  return tovel_success;
}

// Tries three sources in turn: the site of the current list, the site whose domain is the one in
// the To address, and the first of all site names. The result is empty when no site can be
// fetched.
std::string tovel_OneIncoming::WhatSite() {
  std::string site;
  if (Cache != nullptr && Cache->isValidListName(listName) == tovel_success) {
    tovel_result retval = Cache->ListSiteLookup(listName, site);
    tovel_assert(retval == tovel_success);
    return site;
  }
  const size_t at = toAddress.find('@');
  if (at != std::string::npos) {
    tovel_Sites by_domain;
    tovel_assert(by_domain.setDomainName(toAddress.substr(at + 1, 50)) == tovel_success);
    if (by_domain.retrieveFromDomainName() == tovel_success) return by_domain.getName();
  }
  tovel_Sites sites;
  tovel_StringList names;
  if (sites.fetchAllNames(names) != tovel_success || names.empty()) return "";
  tovel_Sites first;
  tovel_assert(first.setName(names.front()) == tovel_success);
  tovel_result retval = first.retrieveFromName();
  tovel_assert(retval == tovel_success);
  return retval == tovel_success ? first.getName() : "";
}

// Rights are tested from the widest to the narrowest: server, site, list. The site lookup is made
// just for senders who hold some site rights; if it fails, or there is no cache, the answer is a
// refusal, because the list's site cannot be compared.
bool tovel_OneIncoming::IsAllowedToAdminThisList(const std::string& list) {
  if (isServerAdmin) return true;
  if (!adminSites.empty()) {
    std::string site;
    if (Cache == nullptr || Cache->ListSiteLookup(list, site) != tovel_success) {
      TOVEL_NOTIFY("ListSiteLookup() did not succeed in IsAllowedToAdminThisList() for list: '" + list + "'");
      return false;
    }
    if (adminSites.count(site) != 0) return true;
  }
  return adminLists.count(list) != 0;
}

bool tovel_OneIncoming::CheckIfBadSubscribeAddress(const std::string& address) {
  return tovel_Regex().BadFromMatch(address) > 0;
}

namespace {

struct review_option {
  const char* word;
  tovel_OneIncoming::ReviewTypes type;
};

// The order in which option words are compared.
constexpr review_option kReviewOptions[] = {
    {"full", tovel_OneIncoming::REVIEW_FULL},       {"all", tovel_OneIncoming::REVIEW_ALL},
    {"expired", tovel_OneIncoming::REVIEW_EXPIRED}, {"private", tovel_OneIncoming::REVIEW_PRIVATE},
    {"confirm", tovel_OneIncoming::REVIEW_UNCONFIRMED}, {"names", tovel_OneIncoming::REVIEW_NAMES},
    {"held", tovel_OneIncoming::REVIEW_HELD},       {"unsubscribe", tovel_OneIncoming::REVIEW_UNSUBSCRIBED},
};

// Headings by review type, 0 to 8.
const char* const kReviewHeadings[] = {"Normal members",  "Normal members", "Unconfirmed members",
                                       "Private (unapproved) members", "Expired members", "Held members",
                                       "Unsubscribed members", "", "Normal members"};

// The help pages' address is a setting, so that a rebranded server can
// point at its own pages.
const char kHelpAddressKey[] = "HelpPageAddress";
const char kHelpAddressDefault[] = "https://tovel.example/help/";

}  // namespace

// The type is set to REVIEW_DEFAULT before any comparison, so it has a defined value even on
// failure. The match is exact and case-sensitive: "held" gives REVIEW_HELD, an empty option
// succeeds with the default, and "Held" fails.
tovel_result tovel_OneIncoming::DetermineReviewType(const std::string& option, ReviewTypes& type) {
  type = REVIEW_DEFAULT;
  if (option.empty()) return tovel_success;
  for (const review_option& entry : kReviewOptions) {
    if (option == entry.word) {
      type = entry.type;
      return tovel_success;
    }
  }
  return tovel_failure;
}

std::string tovel_OneIncoming::DetermineReviewDesc(ReviewTypes type) {
  if (type == REVIEW_ALL) {
    TOVEL_NOTIFY("REVIEW_ALL not supported in DetermineReviewDesc");
    return "";
  }
  // This range check guards the array index below. A review type added to the enum needs its
  // heading at the same position in kReviewHeadings.
  if (type < REVIEW_FULL || type > REVIEW_DEFAULT) return "";
  return kReviewHeadings[type];
}

namespace {

// Shared body of help and info, which differ in word and subject. The command counts as successful
// whatever AppendToResponse returns; a failure there is merely asserted.
tovel_result answer_with_help(tovel_OneIncoming& message, const std::string& address, const char* word,
                              const char* subject) {
  const std::string upper = ToUpperCase(word);
  message.AppendToInMailTransact(upper + " command succeeded");
  TOVEL_TRACE(upper + " DefaultEmailAddress='" + address + "''");
  // Without a cache no setting can be read, so the built-in address is used; ConfigValue gets the
  // same address as its default.
  const std::string help_address =
      Cache != nullptr ? Cache->ConfigValue(kHelpAddressKey, kHelpAddressDefault) : kHelpAddressDefault;
  const std::string text = "Help is available at the " + Brand::getName() + " Web Site: " + help_address;
  const std::string server = Brand::getEmailAdminAt() + message.FromTovelAddress();
  tovel_result retval = message.AppendToResponse(message.listName, word, "0", server, server, address, subject,
                                                 text, "", "", false);
  tovel_assert(retval == tovel_success);
  return tovel_success;
}

}  // namespace

tovel_result tovel_OneIncoming::do_command_Help(const std::string& address) {
  return answer_with_help(*this, address, "help", "Re: your help request");
}

tovel_result tovel_OneIncoming::do_command_Info(const std::string& address) {
  return answer_with_help(*this, address, "info", "Re: your info request");
}

// Marks the transcript and adds no reply part, so a line without a command puts nothing into the
// answer by itself.
tovel_result tovel_OneIncoming::do_command_Unknown(const std::string&) {
  AppendToInMailTransact("UNKNOWN COMMAND");
  return tovel_success;
}
