// The review and stats commands: a list's public information and, as the
// list's AllowInfo and ReviewPerm allow, listings of its members. Whole
// commands run one at a time under ReviewCommandLock, so that two workers
// never build listings of large lists at once.
#include <map>

#include "data/cache.h"
#include "data/lists.h"
#include "data/members.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "foundation/stringmanip.h"
#include "incoming/command_replies.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"
#include "outgoing/server_messages.h"

namespace {

using I = tovel_OneIncoming;

void add_line(std::string& text, const char* label, const std::string& value) {
  text += label;
  text += value;
  text += "\n";
}

void add_line_if_set(std::string& text, const char* label, const std::string& value) {
  if (!value.empty()) add_line(text, label, value);
}

std::string yes_no(const std::string& logical) { return Bool2String(String2Bool(logical)); }
std::string no_yes(const std::string& logical) { return Bool2String(!String2Bool(logical)); }

std::string list_information(const tovel_Lists& list) {
  std::string text;
  add_line(text, "Name: ", list.getName());
  add_line(text, "Topic: ", list.getTopic());
  add_line_if_set(text, "Short-description: ", list.getDescShort());
  add_line_if_set(text, "Long-description: ", list.getDescLong());
  add_line_if_set(text, "URL-logo: ", list.getURLLogo());
  add_line_if_set(text, "Comments: ", list.getComments());
  add_line_if_set(text, "Language-1: ", list.getPrimLang());
  add_line_if_set(text, "Language-2: ", list.getSecLang());
  add_line_if_set(text, "Sponsor: ", list.getSponsOrg());
  add_line_if_set(text, "Home-page: ", list.getURLList());
  add_line_if_set(text, "Keywords: ", list.getKeywords());
  add_line_if_set(text, "Security: ", list.getSecurity());
  add_line(text, "Visitors: ", yes_no(list.getVisitors()));
  add_line(text, "Global: ", no_yes(list.getVisibGlobl()));
  add_line(text, "Archives: ", no_yes(list.getNoArchive()));
  add_line(text, "Archive-searching: ", no_yes(list.getNoSearch()));
  add_line(text, "Newsgroup: ", no_yes(list.getNoNNTP()));
  if (!String2Bool(list.getNoNNTP()))
    add_line(text, "Newsgroup-URL: news://", DetermineFromTovelAddress(list.getName(), "") + "/" + list.getName());
  return text;
}

// Any row of the address on the list counts, unsubscribed and held ones too.
bool has_member_row(const std::string& list, const std::string& address) {
  tovel_Members member;
  if (member.setList(list) != tovel_success || member.setEmailAddr(address) != tovel_success) {
    tovel_assert(!"member row lookup refused the list or address");
    return false;
  }
  return member.getMemberByEmailAddrAndList() == tovel_success;
}

std::string full_record(const tovel_Members& member) {
  std::string record;
  record.reserve(1000);
  add_line(record, "Email Address: ", member.getEmailAddr());
  add_line_if_set(record, "Name: ", member.getFullName());
  add_line_if_set(record, "Type: ", member.getMemberType());
  add_line_if_set(record, "Subscription type: ", member.getSubType());
  if (!member.getDateJoined().empty())
    add_line(record, "Date joined: ", cbDate2osDate(member.getDateJoined()).format("%B %d, %Y"));
  add_line_if_set(record, "User ID: ", member.getUserID());
  add_line_if_set(record, "Comment: ", member.getComment());
  add_line(record, "Member ID: ", member.getMemberID());
  add_line_if_set(record, "Additional: ", member.getAdditional());
  return record;
}

// The normal members' records in the order the table gives them by address.
void add_full_records(const std::string& list, std::string& text) {
  tovel_Members query;
  tovel_StringList ids;
  if (query.setList(list) != tovel_success || query.setMemberType("normal") != tovel_success)
    tovel_assert(!"member query refused the list");
  query.getAllFromListSortedByEmailByType(ids);
  std::string records;
  for (const std::string& id : ids) {
    tovel_Members member;
    if (member.setMemberID(id) != tovel_success || member.retrieveFromMemberID() != tovel_success) {
      TOVEL_NOTIFY("Couldn't find member ID: " + id);
      continue;
    }
    if (!records.empty()) records += "---\n";
    records += full_record(member);
  }
  const char head[] = "\nFull information about normal members:\n--------\n";
  const char tail[] = "\n--------\n";
  text.reserve(text.size() + records.size() + 100);
  text += head;
  text += records;
  text += tail;
}

constexpr I::ReviewTypes kAllSections[] = {I::REVIEW_NAMES, I::REVIEW_UNCONFIRMED, I::REVIEW_PRIVATE,
                                           I::REVIEW_HELD,  I::REVIEW_UNSUBSCRIBED, I::REVIEW_EXPIRED};

const char* member_type_of(I::ReviewTypes type) {
  switch (type) {
    case I::REVIEW_NAMES:
    case I::REVIEW_DEFAULT: return "normal";
    case I::REVIEW_UNCONFIRMED: return "confirm";
    case I::REVIEW_PRIVATE: return "private";
    case I::REVIEW_EXPIRED: return "expired";
    case I::REVIEW_HELD: return "held";
    case I::REVIEW_UNSUBSCRIBED: return "unsub";
    default: return nullptr;
  }
}

}  // namespace

tovel_result tovel_OneIncoming::DoOneKindOfTypeReview(const std::string& list, ReviewTypes type,
                                                      std::string& listing) {
  listing.clear();
  const char* member_type = member_type_of(type);
  if (member_type == nullptr) return tovel_failure;
  const bool with_names = type != REVIEW_DEFAULT;
  tovel_Members query;
  if (query.setList(list) != tovel_success || query.setMemberType(member_type) != tovel_success)
    tovel_assert(!"member query refused the list");
  // std::map keeps the addresses in plain byte order.
  tovel_StringMap addresses_to_names;
  query.fetchAllEmailAndFullNameByListByType(addresses_to_names);
  TOVEL_TRACE("REVIEW collected members, now building email message");
  size_t room = 100;
  for (const auto& [address, name] : addresses_to_names) room += address.size() + name.size() + 10;
  listing.reserve(room);
  uint32_t count = 0;
  for (const auto& [address, name] : addresses_to_names) {
    listing += address;
    if (with_names && !name.empty()) {
      listing += " (";
      listing += name;
      listing += ")";
    }
    listing += "\n";
    ++count;
  }
  listing += "\nThere are " + ULong2String(count) + " " + DetermineReviewDesc(type) + " in " + list + ".\n";
  return tovel_success;
}

tovel_result tovel_OneIncoming::do_command_Review(const std::string& address, const std::string& name,
                                                  const std::string& list, bool admin, ReviewTypes type) {
  semaphore_lock guard(Semaphores->ReviewCommandLock);
  TOVEL_TRACE("REVIEW DefaultEmailAddress='" + address + "'  aRealName='" + name + "'  List='" + list + "'");
  const std::string server = Brand::getEmailAdminAt() + FromTovelAddress();
  auto refuse = [&](const std::string& text, const std::string& transcript) {
    return RefuseCommandRequest(*this, list, "review-failed", address, text, transcript);
  };
  if (Cache == nullptr || Cache->isValidListName(list) != tovel_success)
    return refuse("Sorry, there is no list by the name of '" + list + "'",
                  "REVIEW failed because there is no list by the name of '" + list + "'");

  tovel_Lists row;
  if (row.setName(list) != tovel_success || row.retrieveFromName() != tovel_success)
    tovel_assert(!"the list row of a valid list name could not be loaded");
  std::string information = list_information(row);

  const std::string permission = UnpadNumber(row.getReviewPerm());
  // Asked at most once, and only where the answer matters.
  int member_row = -1;
  auto sender_has_row = [&] {
    if (member_row < 0) member_row = has_member_row(list, address) ? 1 : 0;
    return member_row == 1;
  };
  bool may_list = admin;
  if (!admin && !String2Bool(row.getAllowInfo()) && !sender_has_row()) {
    if (permission != "2")
      return refuse("Sorry, but only members can review information about '" + list + "'",
                    "REVIEW refused because only members can review information about '" + list + "'");
    information.clear();
  }
  if (permission == "2" || (permission == "1" && sender_has_row())) may_list = true;

  if (may_list) {
    std::string listing;
    if (type == REVIEW_FULL) {
      add_full_records(list, information);
    } else if (type == REVIEW_ALL) {
      information += "\n---\n";
      for (ReviewTypes section : kAllSections) {
        if (DoOneKindOfTypeReview(list, section, listing) != tovel_success || listing.empty()) continue;
        information += DetermineReviewDesc(section) + ":\n" + listing + "\n---\n";
      }
    } else if (DoOneKindOfTypeReview(list, type, listing) == tovel_success) {
      information += "\n---\n\n" + DetermineReviewDesc(type) + ":\n\n" + listing;
    }
  }
  tovel_result retval = AppendToResponse(list, "review", "0", server, server, address, "Re: your 'review' command",
                                         "Here is the information you requested:\n\n" + information, "", "", false);
  tovel_assert(retval == tovel_success);
  AppendToInMailTransact("REVIEW command succeeded, sent to '" + address + "'");
  return tovel_success;
}
