// AUTHINFO and the access rule of the NNTP session. A group is readable when
// its list allows visitors, when the credentials are a member's of the list
// (a member row without a password is opened by the address alone), or when
// they are a server administrator's (every group) or a site administrator's
// (the lists of the sites named). Granted groups are remembered for the
// session and never taken away.
#include <string>

#include "data/members.h"
#include "data/people.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "net/nntp_server.h"

namespace {

constexpr char kAccepted[] = "281 Authentication accepted.\r\n";
constexpr char kMoreNeeded[] = "381 More authentication information required.\r\n";
constexpr char kNotCorrect[] = "502 Sorry, but your email address or password is not correct.\r\n";
constexpr char kRestricted[] =
    "482 Sorry, but your email address or password is not correct.  Reading this group is restricted to members "
    "only.\r\n";

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Calls visit(row) for every member row of the address; false stops early.
template <class Visit>
void for_each_member_row(const std::string& address, Visit visit) {
  tovel_Members finder;
  finder.setEmailAddr(address);
  deqString ids;
  if (finder.getAllMemberIDFromEmail(ids) != tovel_success) return;
  for (const std::string& id : ids) {
    tovel_Members member;
    if (member.setMemberID(id) != tovel_success) tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
    if (member.getMemberID().empty())
      tovel_assertion_failed("aMember.getMemberID().size() > 0", __FILE__, __LINE__);
    if (member.retrieveFromMemberID() != tovel_success) continue;
    if (!visit(member)) return;
  }
}

}  // namespace

void tovel_NNTPServer::do_nntp_authinfo(nb_socket& socket) {
  std::string kind = commandWords.size() > 1 ? lowered(commandWords[1]) : std::string();
  if (commandWords.size() < 3) {
    sendResponse(kNotCorrect, socket);
  } else if (kind == "user") {
    deqString name(commandWords.begin() + 2, commandWords.end());
    Collapse2String(name, " ", authUser);
    RightTrim(authUser);
    authPassword.clear();
    sendResponse(isAuthenticated(currentGroup) ? kAccepted : kMoreNeeded, socket);
  } else if (kind == "pass") {
    authPassword = commandWords[2];
    sendResponse(isAuthenticated(currentGroup) ? kAccepted : kRestricted, socket);
  } else {
    sendResponse(kNotCorrect, socket);
  }
}

bool tovel_NNTPServer::grant_by_credentials(const std::string& group) {
  bool found = false;
  if (!authPassword.empty()) {
    tovel_Members member;
    member.setEmailAddr(authUser);
    member.setPassword(authPassword);
    deqString lists;
    if (member.getListFromEmailPassword(lists) == tovel_success && !lists.empty()) {
      found = true;
      readableGroups.insert(lists.begin(), lists.end());
    }
  }
  // Members whose row carries no password read that list by their address
  // alone, whatever password (or none) they give.
  for_each_member_row(authUser, [&](const tovel_Members& member) {
    if (member.getPassword().empty()) {
      found = true;
      readableGroups.insert(member.getList());
    }
    return true;
  });
  if (readableGroups.count(group) != 0) return true;

  tovel_People person;
  person.setName(authUser);
  person.setEmailAddr(authUser);
  person.setPassword(authPassword);
  // The people class never matches an empty password, so an administrator
  // always needs one.
  if (person.retrievePasswordAndNameOrEmail() == tovel_success) {
    found = true;
    if (String2Bool(person.getServerAdm())) {
      readsAllGroups = true;
      return true;
    }
    if (String2Bool(person.getSiteAdmin())) {
      deqString sites;
      Split('|', false, person.getWhatSites(), sites);
      for (const std::string& site : sites) {
        deqString lists;
        if (listRecord.getAllSite(site, lists) == tovel_success) readableGroups.insert(lists.begin(), lists.end());
      }
      if (readableGroups.count(group) != 0) return true;
    }
  }
  credentials_found_ = found;
  return false;
}

bool tovel_NNTPServer::member_rows_all_lack_password() {
  bool any_row = false;
  bool all_lack = true;
  for_each_member_row(authUser, [&](const tovel_Members& member) {
    any_row = true;
    if (!member.getPassword().empty()) all_lack = false;
    return all_lack;
  });
  return any_row && all_lack;
}

bool tovel_NNTPServer::isAuthenticated(const std::string& group) {
  if (readsAllGroups) return true;
  if (readableGroups.count(group) != 0) return true;
  credentials_found_ = false;
  if (!authUser.empty() && grant_by_credentials(group)) return true;
  if (!group.empty()) {
    if (listRecord.setName(group) != tovel_success)
      tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
    if (listRecord.retrieveFromName() == tovel_success && String2Bool(listRecord.getVisitors())) {
      readableGroups.insert(group);
      return true;
    }
  }
  if (!group.empty() || readableGroups.empty()) return false;
  // No group asked for, some granted earlier: AUTHINFO before GROUP. Only
  // credentials that opened something of their own are accepted here; a
  // password alone, or an address without member rows, proves nothing.
  if (!authPassword.empty()) return credentials_found_;
  return member_rows_all_lack_password();
}
