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

// The MemberType values the server acts on. It compares them exactly (the
// posting, bounce and command roads test for "normal", "unsub", ... as
// written), while its queries ignore letter case: "Normal" would be sent
// postings and yet have its own postings refused.
const std::string* const kMemberTypes[] = {&MemberType_normal,  &MemberType_confirm, &MemberType_private,
                                           &MemberType_expired, &MemberType_held,    &MemberType_unsub};
// The SubType values: the delivery and digest queries read them without
// regard to letter case. An empty SubType matches none of them, so such a
// member receives nothing.
const std::string* const kSubTypes[] = {&SubType_mail, &SubType_nomail, &SubType_digest, &SubType_mimedigest,
                                        &SubType_index};

template <size_t N>
bool is_one_of(const std::string& value, const std::string* const (&values)[N]) {
  for (const std::string* known : values)
    if (value == *known) return true;
  return false;
}

template <size_t N>
std::string listed(const std::string* const (&values)[N]) {
  std::string text;
  for (const std::string* value : values) text += (text.empty() ? "" : ", ") + *value;
  return text;
}

// Why the row's MemberType or SubType would be stored as a value the server
// never acts on, so that the member would be on the list in name only; ""
// when both are taken. An empty MemberType is left to the caller; an empty
// SubType is taken. A value equal to the stored one (a row written before
// values were checked, updated as it was read) is kept.
std::string kind_refusal(const tovel_Members& aMember, const std::string& failure, const std::string& stored_type = "",
                         const std::string& stored_sub_type = "") {
  const std::string& type = aMember.getMemberType();
  if (!type.empty() && type != stored_type && !is_one_of(type, kMemberTypes))
    return WcpRefusedElement(failure, str.members.MemberType, type,
                             "is not a member type: one of " + listed(kMemberTypes) + ", in lower case.");
  const std::string& sub_type = aMember.getSubType();
  if (!sub_type.empty() && sub_type != stored_sub_type && !is_one_of(ToLowerCase(sub_type), kSubTypes))
    return WcpRefusedElement(failure, str.members.SubType, sub_type,
                             "is not a subscription type: one of " + listed(kSubTypes) +
                                 ", or none (the member then receives nothing).");
  return "";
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
  if (const std::string refused = kind_refusal(aMember, failed("createNew")); !refused.empty())
    return SetError(refused);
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
        // A refused record fails as any other, before it changes a row or
        // draws a number.
        const std::string refused = kind_refusal(aMember, failed("createNew"));
        if (!refused.empty()) TOVEL_TRACE(refused);
        const bool created = refused.empty() && aMember.createNew(replace) == tovel_success;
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
  const std::string stored_type = aMember.getMemberType();
  const std::string stored_sub_type = aMember.getSubType();
  aMember.setAll(copy);
  if (const std::string refused = kind_refusal(aMember, failed("updateDatabase"), stored_type, stored_sub_type);
      !refused.empty())
    return SetError(refused);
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
