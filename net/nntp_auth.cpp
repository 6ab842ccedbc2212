// AUTHINFO and the access rule of the NNTP session. A group is readable when
// its list allows visitors, when the address and password are a member's of
// the list, or when they are a server administrator's (every group) or a site
// administrator's (the lists of the sites named). An empty password never
// logs anyone in: a member row stored without one opens nothing, with any
// password or none. Granted groups are remembered for the session and never
// taken away.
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
  // credentials that opened something of their own are accepted here; an
  // address alone, or a password that matched no row, proves nothing.
  return !authPassword.empty() && credentials_found_;
}
