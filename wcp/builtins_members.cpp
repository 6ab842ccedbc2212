// The Member family of built-ins that write: create one member or a batch,
// change, unsubscribe and delete members, and check a member's password.
// Every call makes its own member object. A batch carries its columns from
// one record to the next, except the password and the administrator rights,
// which return to their defaults after each record so that they never pass
// to the next address.
#include "data/cache.h"
#include "data/members.h"
#include "foundation/address.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "wcp/builtin_conventions.h"
#include "wcp/interpreter.h"

namespace {

const char kObject[] = "Member";
const char kMissingId[] = "Must provide a member ID.";
const char kRecordEnd[] = "---";

std::string failed(const char* operation) { return WcpOperationFailed(kObject, operation); }

void activity(const std::string& text) {
  if (thread_stat_is_on.load(std::memory_order_relaxed)) LogThreadActivity(text, __FILE__, __LINE__);
}

// The columns a batch record never hands on: the password goes back to
// empty and the rights of an administrator to "F" (IsListAdm and NotifyErr
// start empty, which the table reads as "F" too).
void forget_secrets_and_rights(tovel_Members& aMember) {
  aMember.setPassword("");
  for (auto setter : {&tovel_Members::setIsListAdm, &tovel_Members::setNotifyErr, &tovel_Members::setRcvAdmMail,
                      &tovel_Members::setNotifySubm, &tovel_Members::setCanAppPend, &tovel_Members::setCanDelUser,
                      &tovel_Members::setChangeSets})
    (aMember.*setter)(Db_Boolean_False);
}

// &MemberDelNameList and &MemberDelEmailList: the name or address and the
// list, both required; the first row of that pair is deleted.
void delete_by_pair(WCPYaccClass& wcp, tovel_result (tovel_Members::*set_value)(const std::string&),
                    tovel_result (tovel_Members::*remove)(), const char* missing, const char* operation) {
  const std::string value = wcp.CallArgument(1);
  const std::string list = wcp.CallArgument(2);
  if (value.empty() || list.empty()) return wcp.SetError(missing);
  tovel_Members aMember;
  (aMember.*set_value)(value);
  aMember.setList(list);
  if ((aMember.*remove)() != tovel_success) return wcp.SetError(failed(operation));
  wcp.Succeed(wcp.True);
}

}  // namespace

void WCPYaccClass::MemberCreate() {
  std::map<std::string, std::string> copy = CopyAssoc(CallVariable(1));
  tovel_Members aMember;
  aMember.setAll(copy);
  if (Cache == nullptr || Cache->isValidListName(copy[str.members.List]) != tovel_success)
    return SetError("Must provide a valid List name in the 'List' element of your array.");
  // The row's own checks, told by element: a refused row would only say
  // that createNew failed, and would use up a member number.
  if (!IsValidEmailAdress(aMember.getEmailAddr()))
    return SetError(WcpRefusedElement(failed("createNew"), str.members.EmailAddr, aMember.getEmailAddr(),
                                      "is not an e-mail address: it needs a user part, \"@\" and a domain "
                                      "holding a \".\", and no control character."));
  if (aMember.getMemberType().empty())
    return SetError(WcpRefusedElement(failed("createNew"), str.members.MemberType, "", ""));
  activity("Creating member '" + aMember.getEmailAddr() + "' on list: '" + aMember.getList() + "'");
  if (aMember.createNew(true) != tovel_success) return SetError(failed("createNew"));
  Succeed(aMember.getMemberID());
}

void WCPYaccClass::MemberBatchCreate() {
  const bool replace = CallArgument(2) != "no";
  activity("Creating batch of members");
  deqString lines;
  SplitCRLF(false, CallArgument(1), lines, false);
  tovel_Members aMember;
  std::string address;
  deqString results;
  for (const std::string& line : lines) {
    if (line == kRecordEnd) {
      if (aMember.getEmailAddr().empty()) {
        TOVEL_TRACE("Attempt to batch create member w/o an email address");
      } else {
        activity("Creating batch member '" + aMember.getEmailAddr() + "' for list: '" + aMember.getList() + "'");
        const bool created = aMember.createNew(replace) == tovel_success;
        results.push_back((created ? aMember.getMemberID() : std::string("0")) + " - " + address);
        forget_secrets_and_rights(aMember);
      }
      address.clear();
      aMember.setFullName("");
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      TOVEL_TRACE("Bad key/value pair: '" + line + "'");
      continue;
    }
    const std::string column = line.substr(0, colon);
    const std::string value = line.substr(colon + 1);
    aMember.setNamedKey(column, value);
    if (column == str.members.EmailAddr) address = value;
  }
  std::string joined;
  Collapse2String(results, "\n", joined);
  SetCurrentString(joined);
}

void WCPYaccClass::MemberUpdate() {
  const std::string name = CallVariable(1);
  std::map<std::string, std::string> copy = CopyAssoc(name);
  const std::string address = copy[str.members.EmailAddr];
  if (!IsValidEmailAdress(address)) {
    TOVEL_TRACE("member update verify failed: bad email address");
    return SetError("Array: %" + name + " has an invalid email address (EmailAddr): '" + address + "' element.");
  }
  if (copy[str.members.MemberID].empty()) return SetError(WcpMissingKeyElement(name, str.members.MemberID));
  copy[str.members.MemberID] = UnpadNumber(copy[str.members.MemberID]);
  tovel_Members aMember;
  aMember.setMemberID(copy[str.members.MemberID]);
  if (aMember.retrieveFromMemberID() != tovel_success) return SetError(failed("retrieveFromMemberID"));
  aMember.setAll(copy);
  if (aMember.updateDatabase() != tovel_success) return SetError(failed("updateDatabase"));
  Succeed(True);
}

void WCPYaccClass::MemberUnsub() {
  const std::string id = CallArgument(1);
  if (id.empty()) return SetError(kMissingId);
  tovel_Members aMember;
  aMember.setMemberID(id);
  if (aMember.retrieveFromMemberID() != tovel_success) return SetError(failed("retrieveFromMemberID"));
  if (aMember.unsubCurrent() != tovel_success) return SetError(failed("unsubCurrent"));
  Succeed(True);
}

void WCPYaccClass::MemberDelete() {
  const std::string id = CallArgument(1);
  if (id.empty()) return SetError(kMissingId);
  tovel_Members aMember;
  aMember.setMemberID(id);
  activity("Deleting member ID: '" + aMember.getMemberID() + "' with email address '" + aMember.getEmailAddr() +
           "' on list: '" + aMember.getList() + "'");
  if (aMember.deleteFromMemberID() != tovel_success) return SetError(failed("deleteFromMemberID"));
  Succeed(True);
}

void WCPYaccClass::MemberDelNameList() {
  delete_by_pair(*this, &tovel_Members::setFullName, &tovel_Members::deleteMemberByFullNameAndList,
                 "Must provide both a full name and a list", "deleteMemberByFullNameAndList");
}

void WCPYaccClass::MemberDelEmailList() {
  delete_by_pair(*this, &tovel_Members::setEmailAddr, &tovel_Members::deleteMemberByEmailAddrAndList,
                 "Must provide both a email address and a list", "deleteMemberByEmailAddrAndList");
}

void WCPYaccClass::MemberDelAllList() {
  const std::string list = CallArgument(1);
  if (list.empty()) return SetError("Must provide a list name.");
  tovel_Members aMember;
  aMember.setList(list);
  activity("Deleting all members on list: '" + aMember.getList() + "'");
  Succeed(ULong2String(aMember.deleteAllFromList(!CallArgument(2).empty())));
}

void WCPYaccClass::MemberLogin() {
  TOVEL_TRACE("Performing &MemberLogin");
  const std::string list = CallArgument(1);
  const std::string name = CallArgument(2);
  const std::string password = CallArgument(3);
  if (list.empty() || name.empty()) return SetError("Must provide a full name and a list.");
  tovel_Members aMember;
  aMember.setList(list);
  aMember.setFullName(name);
  if (aMember.getMemberByFullNameAndList() != tovel_success) {
    aMember.setEmailAddr(name);
    if (aMember.getMemberByEmailAddrAndList() != tovel_success)
      return SetError(failed("getMemberByEmailAddrAndList"));
  }
  // A member stored without a password never logs in, whatever is given.
  if (aMember.getPassword().empty() || ToLowerCase(aMember.getPassword()) != ToLowerCase(password))
    return SetError(failed("getPassword") + " to produce match");
  Succeed(aMember.getMemberID());
}
