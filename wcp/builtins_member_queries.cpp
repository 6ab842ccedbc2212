// The Member family of built-ins that only read: one member's columns, a
// list's members whole or page by page (pages in address order, a count of 0
// taking one member), the lists of an address or of an administrator, counts
// of a list's rows, and how many members a mailing reaches once cross-posted
// lists and earlier messages are taken out. A query that finds no row is a
// failure with the query's own text, except where a built-in below says an
// empty answer is a result. Results reach the target only at the end of a
// successful call; the targets a built-in empties first are emptied before
// any argument is checked.
#include <algorithm>

#include "data/members.h"
#include "foundation/containers.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/maphelpers.h"
#include "foundation/stringlists.h"
#include "foundation/vocab.h"
#include "wcp/builtin_member_purges.h"
#include "wcp/builtin_queries.h"

namespace {

const WcpRowFamily<tovel_Members> kMember{"Member",
                                          false,
                                          str.members.MemberID,
                                          &tovel_Members::setMemberID,
                                          &tovel_Members::retrieveFromMemberID,
                                          &tovel_Members::deleteFromMemberID};

std::string failed(const char* operation) { return kMember.failed(operation); }

const char kMissingList[] = "Must provide a list.";
const char kMissingListName[] = "Must provide a list name.";
// The page of &MemberFromListText: larger than any list.
constexpr uint32_t kWholeList = 99999999;

using Setter = tovel_result (tovel_Members::*)(const std::string&);
using MapQuery = tovel_result (tovel_Members::*)(tovel_StringMap&);
using PageQuery = tovel_result (tovel_Members::*)(uint32_t, uint32_t, tovel_StringMap&);
using CountQuery = tovel_result (tovel_Members::*)(tovel_CountMap&);

// The grouped counts by their code: 0 by DateJoined, 1 by MemberType, 2 by SubType.
constexpr CountQuery kGroupedCounts[] = {&tovel_Members::CountMembersBySubDate,
                                         &tovel_Members::CountMembersByMemberType,
                                         &tovel_Members::CountMembersBySubType};

// %h = &MemberAttNameList(name, list) and &MemberAttEmailList(address, list):
// %h and @h emptied, both required, %h := the found row's non-empty columns.
void attribs_by_pair(WCPYaccClass& wcp, Setter set_value, tovel_result (tovel_Members::*find)(),
                     const char* missing, const char* operation) {
  wcp.EmptyTargetAssoc(true);
  const std::string value = wcp.TargetArgument(1);
  const std::string list = wcp.TargetArgument(2);
  if (value.empty() || list.empty()) return wcp.SetError(missing);
  tovel_Members aMember;
  (aMember.*set_value)(value);
  aMember.setList(list);
  if ((aMember.*find)() != tovel_success) return wcp.SetError(failed(operation));
  tovel_StringMap row;
  aMember.getAll(row);
  wcp.FillTargetAssoc(row);
  wcp.Succeed();
}

// %h = &MemberX(list) for the queries that map one column of the list's rows
// to another; with_array empties @h too.
void map_of_list(WCPYaccClass& wcp, bool with_array, const char* missing, MapQuery fetch, const char* operation) {
  wcp.EmptyTargetAssoc(with_array);
  const std::string list = wcp.TargetArgument(1);
  if (list.empty()) return wcp.SetError(missing);
  tovel_Members aMember;
  aMember.setList(list);
  tovel_StringMap map;
  if ((aMember.*fetch)(map) != tovel_success) return wcp.SetError(failed(operation));
  wcp.FillTargetAssoc(map);
  wcp.Succeed();
}

struct Page {
  uint32_t count;
  uint32_t offset;
};

// The count and offset at arguments k and k + 1; the storage pages at least
// one row, and a count of 0 asks for exactly that.
Page page_at(const WCPYaccClass& wcp, size_t k) {
  return {std::max<uint32_t>(1, String2ULong(wcp.TargetArgument(k))), String2ULong(wcp.TargetArgument(k + 1))};
}

// %h = one page of the list's member descriptions, keyed by MemberID; the
// paged query filters on the column that `filter` sets from argument 2.
void page_of_list(WCPYaccClass& wcp, Setter filter, Page page, PageQuery fetch, const char* operation) {
  wcp.EmptyTargetAssoc(false);
  const std::string list = wcp.TargetArgument(1);
  if (list.empty()) return wcp.SetError(kMissingList);
  tovel_Members aMember;
  aMember.setList(list);
  if (filter != nullptr) (aMember.*filter)(wcp.TargetArgument(2));
  tovel_StringMap descriptions;
  if ((aMember.*fetch)(page.count, page.offset, descriptions) != tovel_success)
    return wcp.SetError(failed(operation));
  wcp.FillTargetAssoc(descriptions);
  wcp.Succeed();
}

// %h = &MemberCountBy...(list): the list's rows counted by the grouping of
// the code, in decimal; a list without rows gives an empty %h.
void count_grouped(WCPYaccClass& wcp, size_t code) {
  wcp.EmptyTargetAssoc(false);
  const std::string list = wcp.TargetArgument(1);
  if (list.empty()) return wcp.SetError(kMissingListName);
  tovel_Members aMember;
  aMember.setList(list);
  tovel_CountMap counts;
  (aMember.*kGroupedCounts[code])(counts);
  tovel_StringMap decimal;
  Convert(counts, decimal);
  wcp.FillTargetAssoc(decimal);
  wcp.Succeed();
}

// The MemberIDs a mailing to the list reaches ("normal" members set to
// "mail", in MemberID text order), less those whose address received one of
// the blank-separated messages, in lower-cased address order.
bool recipients_after_messages(WCPYaccClass& wcp, const std::string& list, const std::string& message_ids,
                               tovel_StringList& member_ids) {
  tovel_Members aMember;
  aMember.setList(list);
  aMember.setSubType(SubType_mail);
  if (aMember.getAllIdFromListSubtype(member_ids) != tovel_success)
    return WcpFail(wcp, failed("getAllIdFromListSubtype"));
  tovel_StringList messages;
  Split(' ', false, message_ids, messages);
  if (WcpMessagePurge(aMember, messages, member_ids) != tovel_success)
    return WcpFail(wcp, kRecipientPurgeUnavailable);
  return true;
}

// The same recipients as address -> MemberID.
bool mailing_recipients(WCPYaccClass& wcp, tovel_Members& aMember, const std::string& list,
                        tovel_StringMap& recipients) {
  aMember.setList(list);
  if (aMember.getAllFromListMail(recipients) != tovel_success) return WcpFail(wcp, failed("getAllFromListMail"));
  return true;
}

// Takes out the recipients who get the mailing through one of the lists.
bool cross_posting_purged(WCPYaccClass& wcp, tovel_Members& aMember, const tovel_StringList& lists,
                          tovel_StringMap& recipients) {
  uint32_t removed = 0;
  if (WcpCrossPostingPurge(aMember, lists, removed, recipients) != tovel_success)
    return WcpFail(wcp, kRecipientPurgeUnavailable);
  return true;
}

}  // namespace

void WCPYaccClass::MemberAttribs() {
  tovel_StringMap row;
  if (WcpAttribsRow(*this, kMember, "Must provide a member ID.", true, false, row)) Succeed();
}

void WCPYaccClass::MemberAttNameList() {
  attribs_by_pair(*this, &tovel_Members::setFullName, &tovel_Members::getMemberByFullNameAndList,
                  "Must provide both a full name and a list.", "getMemberByFullNameAndList");
}

void WCPYaccClass::MemberAttEmailList() {
  TOVEL_TRACE("Performing MemberAttEmailList");
  attribs_by_pair(*this, &tovel_Members::setEmailAddr, &tovel_Members::getMemberByEmailAddrAndList,
                  "Must provide both a email address and a list", "getMemberByEmailAddrAndList");
}

void WCPYaccClass::MemberFromList() {
  WcpListBy(*this, kMember, kMissingList, &tovel_Members::setList, "setList", &tovel_Members::getAllFromList,
            "getAllFromList");
}

void WCPYaccClass::MemberFromListText() {
  page_of_list(*this, nullptr, {kWholeList, 0}, &tovel_Members::getAllFromListText, "getAllFromListText");
}

void WCPYaccClass::MemberSomeFromListText() {
  page_of_list(*this, nullptr, page_at(*this, 2), &tovel_Members::getAllFromListText, "getAllFromListText");
}

void WCPYaccClass::MemberSomeFromListSubtype() {
  page_of_list(*this, &tovel_Members::setSubType, page_at(*this, 3), &tovel_Members::fetchSomeIdEmailBySubTypeList,
               "fetchSomeIdEmailBySubTypeList");
}

void WCPYaccClass::MemberSomeFromListStat() {
  page_of_list(*this, &tovel_Members::setMemberType, page_at(*this, 3),
               &tovel_Members::fetchSomeIdEmailByMemberTypeList, "fetchSomeIdEmailByMemberTypeList");
}

void WCPYaccClass::MemberGetAllEmailsFromListWithStatus() {
  // @a keeps its old contents when this fails.
  const std::string list = TargetArgument(1);
  const std::string type = TargetArgument(2);
  if (list.empty()) return SetError(kMissingList);
  if (type.empty()) return SetError("Must provide a status.");
  tovel_Members aMember;
  aMember.setList(list);
  aMember.setMemberType(type);
  tovel_StringList addresses;
  if (aMember.getAllEmailAddrFromListWithMemberType(addresses) != tovel_success)
    return SetError(failed("getAllEmailAddrFromListWithMemberType"));
  FillTargetArray(addresses);
  Succeed();
}

void WCPYaccClass::MemberGetAllEmailsFromListByStatus() {
  map_of_list(*this, false, kMissingListName, &tovel_Members::getAllStatusByEmailFromList,
              "getAllStatusByEmailFromList");
}

void WCPYaccClass::MemberAllNameEmail() {
  map_of_list(*this, true, kMissingList, &tovel_Members::fetchAllFullNameAndEmailByList,
              "fetchAllFullNameAndEmailByList");
}

void WCPYaccClass::MemberAllNameID() {
  map_of_list(*this, true, kMissingList, &tovel_Members::fetchAllFullNameAndMemberIDByList,
              "fetchAllFullNameAndMemberIDByList");
}

void WCPYaccClass::MemberAllEmailID() {
  map_of_list(*this, true, kMissingList, &tovel_Members::fetchAllEmailAndMemberIDByList,
              "fetchAllEmailAndMemberIDByList");
}

void WCPYaccClass::MemberWhoAdminText() {
  map_of_list(*this, false, kMissingList, &tovel_Members::getAdminsFromListText, "getAdminsFromListText");
}

void WCPYaccClass::MemberWhoAdmin() {
  EmptyTargetArray();
  const std::string list = TargetArgument(1);
  if (list.empty()) return SetError(kMissingList);
  tovel_Members aMember;
  aMember.setList(list);
  tovel_StringMap descriptions;
  if (aMember.getAdminsFromListText(descriptions) != tovel_success)
    return SetError(failed("getAdminsFromListText"));
  // The map's key order is the text order of the MemberIDs ("10" before "9").
  tovel_StringList in_id_order;
  MapStringValues(descriptions, in_id_order);
  FillTargetArray(in_id_order);
  Succeed();
}

void WCPYaccClass::MemberFromExpireDate() {
  // @a keeps its old contents when this fails, also when nobody expires.
  tovel_Members aMember;
  aMember.setExpireDate(TargetArgument(1));
  tovel_StringList ids;
  if (aMember.findExpiringMembers(ids) != tovel_success || ids.empty())
    return SetError(failed("findExpiringMembers"));
  FillTargetArray(ids);
  Succeed();
}

void WCPYaccClass::MemberWhatLists() {
  EmptyTargetArray();
  const std::string address = TargetArgument(1);
  if (address.empty()) return SetError("Must provide an email address.");
  tovel_Members aMember;
  aMember.setEmailAddr(address);
  tovel_StringList lists;
  // The query answers an address without lists with success and nothing;
  // for the script that is a failure like any other empty selection.
  if (aMember.getAllListsFromEmailNotUnsubbed(lists) != tovel_success || lists.empty())
    return SetError(failed("getAllListsFromEmailNotUnsubbed"));
  FillTargetArray(lists);
  Succeed();
}

void WCPYaccClass::MemberWhatAdmin() {
  EmptyTargetArray();
  const std::string name = TargetArgument(1);
  if (name.empty()) return SetError("Must provide a member name.");
  tovel_Members aMember;
  aMember.setFullName(name);
  aMember.setPassword(TargetArgument(2));
  tovel_StringList lists;
  if (aMember.getListFromNamePassword(lists) != tovel_success) return SetError(failed("getListFromNamePassword"));
  setString sorted;
  Convert(lists, sorted);
  FillTargetArray(tovel_StringList(sorted.begin(), sorted.end()));
  Succeed();
}

void WCPYaccClass::MemberEmailMulti() {
  // The target's array goes first, so %h = &MemberEmailMulti(@h) reads nothing.
  EmptyTargetArray();
  const tovel_StringList ids = CopyArray(TargetVariable(1));
  EmptyTargetAssoc(false);
  tovel_Members aMember;
  tovel_StringMap ids_to_addresses;
  aMember.fetchMultiEmailAddresses(ids, ids_to_addresses);
  FillTargetAssoc(ids_to_addresses);
  Succeed();
}

void WCPYaccClass::MemberGetNumber() {
  const std::string list = CallArgument(1);
  const std::string address = CallArgument(2);
  if (list.empty() || address.empty()) return SetError("Must provide both a list name and email address");
  tovel_Members aMember;
  aMember.setList(list);
  aMember.setEmailAddr(address);
  uint32_t before = 0;
  if (aMember.getMemberRelativeNumber(before) != tovel_success) return SetError(failed("getMemberRelativeNumber"));
  Succeed(ULong2String(before));
}

void WCPYaccClass::MemberCount() {
  const std::string list = CallArgument(1);
  if (list.empty()) return SetError(kMissingListName);
  tovel_Members aMember;
  aMember.setList(list);
  // A list without rows fails the count, which stays 0: "0" is the answer.
  uint32_t members = 0;
  aMember.CountAllUsers(members);
  Succeed(ULong2String(members));
}

void WCPYaccClass::MemberCountBySubDate() { count_grouped(*this, 0); }

void WCPYaccClass::MemberCountByMemberType() { count_grouped(*this, 1); }

void WCPYaccClass::MemberCountBySubType() { count_grouped(*this, 2); }

void WCPYaccClass::MemberDoMessagePurge() {
  // @a keeps its old contents when the list has no recipients.
  tovel_StringList ids;
  if (!recipients_after_messages(*this, TargetArgument(1), TargetArgument(2), ids)) return;
  FillTargetArray(ids);
  Succeed();
}

// The counts below leave $err as it was when they succeed.

void WCPYaccClass::MemberDoMessagePurCount() {
  tovel_StringList ids;
  if (!recipients_after_messages(*this, CallArgument(1), CallArgument(2), ids)) return;
  SetCurrentString(ULong2String(static_cast<uint32_t>(ids.size())));
}

void WCPYaccClass::MemberDoCrossPostCount() {
  // Names are split at commas and not trimmed: "a, b" names "a" and " b".
  tovel_StringList lists;
  Split(',', false, CallArgument(2), lists);
  if (lists.empty()) return SetError("Must specify cross-posted list names as the 2nd parameter");
  tovel_Members aMember;
  tovel_StringMap recipients;
  if (!mailing_recipients(*this, aMember, CallArgument(1), recipients)) return;
  if (!cross_posting_purged(*this, aMember, lists, recipients)) return;
  SetCurrentString(ULong2String(static_cast<uint32_t>(recipients.size())));
}

void WCPYaccClass::MemberDoCrossPurPostCount() {
  tovel_StringList lists, messages;
  Split(',', false, CallArgument(2), lists);
  Split(' ', false, CallArgument(3), messages);
  tovel_Members aMember;
  tovel_StringMap recipients;
  if (!mailing_recipients(*this, aMember, CallArgument(1), recipients)) return;
  if (!lists.empty() && !cross_posting_purged(*this, aMember, lists, recipients)) return;
  uint32_t left = static_cast<uint32_t>(recipients.size());
  if (!messages.empty()) {
    tovel_StringList ids;
    MapStringValues(recipients, ids);
    if (WcpMessagePurge(aMember, messages, ids) != tovel_success) return SetError(kRecipientPurgeUnavailable);
    left = static_cast<uint32_t>(ids.size());
  }
  SetCurrentString(ULong2String(left));
}
