// The administrator login of command mail: the people table names server
// and site administrators, member rows flagged IsListAdm name list
// administrators. Both checks are always made and their rights add up in the
// message object for the rest of the message. The password never reaches a
// trace, the transcript or a log.
#include "data/members.h"
#include "data/people.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "incoming/one_incoming.h"

namespace {

// A people row whose password matches without regard to case.
bool administrator_check(tovel_OneIncoming& message, const std::string& address, const std::string& password) {
  tovel_People person;
  person.setEmailAddr(address);
  if (person.retrieveFromEmailAddr() != tovel_success) return false;
  if (person.getPassword().empty() || ToLowerCase(person.getPassword()) != ToLowerCase(password)) return false;
  message.isServerAdmin = String2Bool(person.getServerAdm());
  if (String2Bool(person.getSiteAdmin())) {
    deqString sites;
    Split('|', false, person.getWhatSites(), sites);
    for (const std::string& site : sites)
      if (!site.empty()) message.adminSites.insert(site);
  }
  return true;
}

// The lists of "normal" member rows flagged as list administrators.
bool list_administrator_check(tovel_OneIncoming& message, const std::string& address,
                              const std::string& password) {
  tovel_Members member;
  member.setEmailAddr(address);
  member.setPassword(password);
  tovel_StringList lists;
  if (member.getListAdminFromEmailPassword(lists) != tovel_success || lists.empty()) return false;
  for (const std::string& list : lists) message.adminLists.insert(list);
  return true;
}

}  // namespace

tovel_result tovel_OneIncoming::do_command_Login(const std::string& address, const std::string& name,
                                                 const std::string& password) {
  TOVEL_TRACE("LOGIN DefaultEmailAddress='" + address + "'  aRealName='" + name + "'");
  // An empty password never logs anyone in.
  if (password.empty() || address.empty()) {
    AppendToInMailTransact("LOGIN command failed authentication test");
    return tovel_failure;
  }
  const bool administrator = administrator_check(*this, address, password);
  const bool list_administrator = list_administrator_check(*this, address, password);
  if (administrator || list_administrator) return tovel_success;
  AppendToInMailTransact("LOGIN command failed authentication test");
  return tovel_failure;
}
