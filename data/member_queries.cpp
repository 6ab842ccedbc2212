// The read-only questions about the members of one list or the memberships
// of one address: each is one storage query with its required columns, its
// filter, its order and the shape of its answer. The queries move the
// table's cursor, so an update after one is refused until a load.
#include "data/members.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

// A reference and not a copy, so each query reads the column names from the shared constants
// themselves.
const str_constants_members& M = str.members;

// Takes pointers so that the column values are looked at and not copied into the list. The first
// empty value ends the check, and a query guarded by it is then refused before it reaches the
// table.
bool all_given(std::initializer_list<const std::string*> columns) {
  for (const std::string* column : columns)
    if (column->empty()) return false;
  return true;
}

// A successful query gives at least one row; an empty answer is an internal fault.
tovel_result pairs_found(tovel_result retval, const tovel_StringMap& pairs, const char* file, int line) {
  // The assertion only reports. The caller still gets the success code with the empty map, so code
  // that needs a row must test the map itself.
  if (retval == tovel_success && pairs.empty()) tovel_assertion_failed("KeyValuePair.size() > 0", file, line);
  return retval;
}
// A macro and not a plain call, so that the file and line in the assertion are those of the query
// that came back empty and not those of the helper.
#define PAIRS_FOUND(retval, pairs) pairs_found((retval), (pairs), __FILE__, __LINE__)

// Each value stands between its own letter's marks: address A, name Ann and date D give "e[A]e
// n[Ann]n d[D]d". An empty name still leaves its marks, as "n[]n", so a reader of the text finds
// all three parts in the same order.
std::string tagged_description(const std::string& address, const std::string& name, const std::string& joined) {
  return "e[" + address + "]e" + " n[" + name + "]n" + " d[" + joined + "]d";
}

}  // namespace

// ---- counts ----

tovel_result tovel_Members::CountAllUsers(uint32_t& n) {
  // Set before the check, so that a refused call leaves zero and not the count of an earlier one.
  n = 0;
  if (getList().empty()) return tovel_failure;
  TOVEL_TRACE("Determine the total number of members for list: " + getList());
  // Only the list is asked for, so members of every type count here, "unsub" and "held" ones
  // included. CountAllUsersOfType narrows it to one type.
  return row_.scan().countAllNamedByOneKey(row_.fields(), M.List, getList(), n);
}

tovel_result tovel_Members::CountAllUsersOfType(uint32_t& n) {
  n = 0;
  // Both values come from the object: the caller sets List and MemberType first, and either one
  // empty refuses the count with n at zero.
  if (!all_given({&getList(), &getMemberType()})) return tovel_failure;
  TOVEL_TRACE("Determine the total number of members for list" + getList() + " of member type: " + getMemberType());
  return row_.scan().countAllNamedByTwoKey(row_.fields(), M.List, getList(), M.MemberType, getMemberType(), n);
}

// The place of an address within its list, found by counting the members whose address sorts
// before it. With addresses a, c and f on the list, c gives 1 and a gives 0. The address itself is
// not counted and need not be on the list.
tovel_result tovel_Members::getMemberRelativeNumber(uint32_t& n) {
  n = 0;
  if (getEmailAddr().empty()) return tovel_failure;
  return row_.scan().countAllNamedByTwoKeyWithComparitor(row_.fields(), M.List, getList(), M.EmailAddr, "<",
                                                         getEmailAddr(), n);
}

tovel_result tovel_Members::CountMembersBySubDate(tovel_MemberCountMap& counts) {
  if (getList().empty()) return tovel_failure;
  TOVEL_TRACE("Determine the total number of members for list " + getList() + " by date joined");
  // One count for each different DateJoined on the list. The query's own result is not passed on:
  // success here says only that a list was given, so the caller goes by what is in counts.
  row_.scan().countAllNamedByOneKeyGroupedByOneField(row_.fields(), M.List, getList(), M.DateJoined, counts);
  return tovel_success;
}

tovel_result tovel_Members::CountMembersByMemberType(tovel_MemberCountMap& counts) {
  if (getList().empty()) return tovel_failure;
  TOVEL_TRACE("Determine the total number of members for list " + getList() + " by MemberType");
  // Grouped over the whole list, so one call gives what CountAllUsersOfType would need a call for
  // each type to find.
  row_.scan().countAllNamedByOneKeyGroupedByOneField(row_.fields(), M.List, getList(), M.MemberType, counts);
  return tovel_success;
}

tovel_result tovel_Members::CountMembersBySubType(tovel_MemberCountMap& counts) {
  if (getList().empty()) return tovel_failure;
  TOVEL_TRACE("Determine the total number of members for list " + getList() + " by SubType");
  // MemberType plays no part in this grouping, so a subtype's count can be higher than the number
  // of ids getAllIdFromListSubtype returns, which takes normal members only.
  row_.scan().countAllNamedByOneKeyGroupedByOneField(row_.fields(), M.List, getList(), M.SubType, counts);
  return tovel_success;
}

// ---- ids, addresses and list names ----

tovel_result tovel_Members::getAllFromList(tovel_StringList& ids) {
  if (getList().empty()) return tovel_failure;
  TOVEL_TRACE("Finding all Members entries for list: " + InQuotes(getList()));
  // The ids are complete before the caller sees the first one.
  // CheckMembersInOneListForDupeMemberEmailAddr relies on that: it looks up, and may delete, rows
  // while it goes through them.
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), M.List, getList(), "", M.MemberID, ids);
}

tovel_result tovel_Members::getAllFromListSortedByEmailByType(tovel_StringList& ids) {
  if (!all_given({&getList(), &getMemberType()})) return tovel_failure;
  TOVEL_TRACE("Finding all Members entries for list: " + InQuotes(getList()) + " of type: " + getMemberType());
  // The first column after the filters gives the order and the second is the one returned, so
  // these are MemberIDs in the order of their addresses.
  return row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), M.List, getList(), M.MemberType, getMemberType(),
                                                 M.EmailAddr, M.MemberID, ids);
}

tovel_result tovel_Members::getAllEmailAddrFromListWithMemberType(tovel_StringList& addresses) {
  if (!all_given({&getList(), &getMemberType()})) return tovel_failure;
  TOVEL_TRACE("Finding all Members entries for list: " + InQuotes(getList()) +
              " and membertype: " + InQuotes(getMemberType()));
  // EmailAddr stands here twice, once as the order and once as the column returned.
  return row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), M.List, getList(), M.MemberType, getMemberType(),
                                                 M.EmailAddr, M.EmailAddr, addresses);
}

tovel_result tovel_Members::fetchAllEmailNotAdmins(tovel_StringList& addresses) {
  if (getList().empty()) return tovel_failure;
  // Selects on the stored false value of IsListAdm and on nothing else but the list, so addresses
  // of every member type are returned, not just those of normal members.
  row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), M.List, getList(), M.IsListAdm, Db_Boolean_False,
                                          M.EmailAddr, M.EmailAddr, addresses);
  return tovel_success;
}

tovel_result tovel_Members::fetchAllRcvAdmMail(tovel_StringList& ids) {
  if (getList().empty()) return tovel_failure;
  // The MemberIDs alone, in MemberID order. The overload that takes a map asks for the same flag
  // but returns the addresses too and puts them in the cache.
  const tovel_result retval = row_.scan().fetchAllNamedByTwoKeySorted(
      row_.fields(), M.List, getList(), M.RcvAdmMail, Db_Boolean_True, M.MemberID, M.MemberID, ids);
  if (retval == tovel_success && ids.empty()) tovel_assertion_failed("MemberIDs.size() > 0", __FILE__, __LINE__);
  return retval;
}

// The subtype is whatever the object holds, not necessarily "mail" as the trace line says, while
// the member type is fixed to normal whatever the object's MemberType is.
tovel_result tovel_Members::getAllIdFromListSubtype(tovel_StringList& ids) {
  if (!all_given({&getList(), &getSubType()})) return tovel_failure;
  TOVEL_TRACE("Finding all Members entries who are set to 'mail' for list: " + InQuotes(getList()));
  // Emptied after the check and before the query: a failed query leaves no ids, but a call refused
  // for an empty column leaves the caller's list as it was.
  ids.clear();
  // Keyed by the MemberID text, so the ids come in text order ("10" before "9").
  tovel_StringMap ids_to_addresses;
  const tovel_result retval = row_.scan().fetchAllNamedByThreeKeyPaired(
      row_.fields(), M.List, getList(), M.SubType, getSubType(), M.MemberType, MemberType_normal, M.MemberID,
      M.EmailAddr, ids_to_addresses);
  // Every result other than success becomes a plain failure here, so nothing from a failed query
  // reaches the cache or the ids.
  if (retval != tovel_success) return tovel_failure;
  // The addresses were read along with the ids, so a later retrieveEmailFromMemberID for one of
  // these members can be answered from the cache without a table search.
  CachedMemberBulkAdd(ids_to_addresses);
  for (const auto& pair : ids_to_addresses) ids.push_back(pair.first);
  return PAIRS_FOUND(retval, ids_to_addresses);
}

tovel_result tovel_Members::GetIdsByDateJoined(const std::string& from, const std::string& to,
                                               tovel_StringList& ids) {
  if (getList().empty()) return tovel_failure;
  TOVEL_TRACE("Return all members ids for a given list, and a given join date range: " + from + "-" + to);
  // Both ends belong to the range, so the same day given as from and to selects the members who
  // joined on that day. Neither bound is checked for being empty.
  row_.scan().fetchAllTwoComparisonWithOneConstraint(row_.fields(), M.List, getList(), M.DateJoined, ">=", from,
                                                     M.DateJoined, "<=", to, M.MemberID, ids);
  return tovel_success;
}

tovel_result tovel_Members::GetIdsByDateUnSub(const std::string& from, const std::string& to,
                                              tovel_StringList& ids) {
  if (getList().empty()) return tovel_failure;
  TOVEL_TRACE("Return all members ids for a given list, and a given unsubscribe date range: " + from + "-" + to);
  // The range is tested on DateUnsub alone. MemberType is not part of the filter, so a caller that
  // wants only members now of type "unsub" has to check that itself.
  row_.scan().fetchAllTwoComparisonWithOneConstraint(row_.fields(), M.List, getList(), M.DateUnsub, ">=", from,
                                                     M.DateUnsub, "<=", to, M.MemberID, ids);
  return tovel_success;
}

tovel_result tovel_Members::GetAllTypeByEmailMemberType(tovel_StringList& ids) {
  if (!all_given({&getMemberType(), &getEmailAddr()})) return tovel_failure;
  TOVEL_TRACE("Finding all list entries for email address: " + InQuotes(getEmailAddr()) +
              " and type: " + getMemberType());
  // Not tied to a list: the ids are those of the address's memberships of this type on every list.
  row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), M.EmailAddr, getEmailAddr(), M.MemberType,
                                          getMemberType(), M.MemberID, M.MemberID, ids);
  return tovel_success;
}

tovel_result tovel_Members::getAllMemberIDFromEmail(tovel_StringList& ids) {
  if (getEmailAddr().empty()) return tovel_failure;
  TOVEL_TRACE("Finding all member ids for email address: " + InQuotes(getEmailAddr()));
  // Comes after the address check, so a refused call leaves the caller's ids untouched, while one
  // that goes through starts from an empty list.
  ids.clear();
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), M.EmailAddr, getEmailAddr(), M.MemberID,
                                                 M.MemberID, ids);
}

tovel_result tovel_Members::getAllListsFromEmailNotUnsubbed(tovel_StringList& lists) {
  if (getEmailAddr().empty()) return tovel_failure;
  TOVEL_TRACE("Finding all list entries for email address not unsubbed: " + InQuotes(getEmailAddr()) +
              " and list: " + getList());
  lists.clear();
  // Everything but "unsub" passes, so lists where the address is still to confirm, held or expired
  // are named as well. The object's List appears in the trace line but does not narrow the query.
  row_.scan().fetchAllOneComparisonWithOneConstraint(row_.fields(), M.EmailAddr, getEmailAddr(), M.MemberType,
                                                     "<>", MemberType_unsub, M.List, lists);
  return tovel_success;
}

tovel_result tovel_Members::getAllListsForEmailAndType(tovel_StringList& lists) {
  if (!all_given({&getEmailAddr(), &getMemberType()})) return tovel_failure;
  TOVEL_TRACE("Finding all list entries for email address: " + InQuotes(getEmailAddr()) +
              " and type: " + getMemberType());
  // The counterpart of GetAllTypeByEmailMemberType: the same filter, but it returns the list
  // names, in their own order, instead of the MemberIDs.
  row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), M.EmailAddr, getEmailAddr(), M.MemberType,
                                          getMemberType(), M.List, M.List, lists);
  return tovel_success;
}

// ---- maps ----

tovel_result tovel_Members::fetchIdEmailByMemberTypeList(tovel_StringMap& ids_to_addresses) {
  if (!all_given({&getList(), &getMemberType()})) return tovel_failure;
  const tovel_result retval = row_.scan().fetchAllNamedByTwoKeyPaired(
      row_.fields(), M.List, getList(), M.MemberType, getMemberType(), M.MemberID, M.EmailAddr, ids_to_addresses);
  // The map is keyed by MemberID, which is the direction CachedMemberBulkAdd expects. Maps keyed
  // by address must go through CachedMemberBulkAddReversed, or the address would be read as the
  // member number.
  if (retval == tovel_success) CachedMemberBulkAdd(ids_to_addresses);
  return PAIRS_FOUND(retval, ids_to_addresses);
}

tovel_result tovel_Members::fetchAllFullNameAndEmailByList(tovel_StringMap& names_to_addresses) {
  if (getList().empty()) return tovel_failure;
  // The name is the key, and a map holds one entry for each key: three members of whom two are
  // called Ann Lee give two entries. Do not take the size of this map for a member count.
  const tovel_result retval = row_.scan().fetchAllNamedByOneKeyPaired(row_.fields(), M.List, getList(), M.FullName,
                                                                      M.EmailAddr, names_to_addresses);
  return PAIRS_FOUND(retval, names_to_addresses);
}

tovel_result tovel_Members::fetchAllEmailAndFullNameByListByType(tovel_StringMap& addresses_to_names) {
  if (!all_given({&getList(), &getMemberType()})) return tovel_failure;
  // The address is the key, because a FullName may be empty or shared by several members. No
  // MemberID is read, so there is nothing to put in the cache.
  const tovel_result retval = row_.scan().fetchAllNamedByTwoKeyPaired(
      row_.fields(), M.List, getList(), M.MemberType, getMemberType(), M.EmailAddr, M.FullName, addresses_to_names);
  return PAIRS_FOUND(retval, addresses_to_names);
}

tovel_result tovel_Members::fetchAllFullNameAndMemberIDByList(tovel_StringMap& names_to_ids) {
  if (getList().empty()) return tovel_failure;
  // Members who share a name fall together into one entry here too, so not every MemberID of the
  // list need appear. Without addresses in the answer the cache is left alone.
  const tovel_result retval =
      row_.scan().fetchAllNamedByOneKeyPaired(row_.fields(), M.List, getList(), M.FullName, M.MemberID, names_to_ids);
  return PAIRS_FOUND(retval, names_to_ids);
}

tovel_result tovel_Members::fetchAllEmailAndMemberIDByList(tovel_StringMap& addresses_to_ids) {
  if (getList().empty()) return tovel_failure;
  const tovel_result retval = row_.scan().fetchAllNamedByOneKeyPaired(row_.fields(), M.List, getList(), M.EmailAddr,
                                                                      M.MemberID, addresses_to_ids);
  // Here the address is the key and the MemberID the value, so the reversed form is needed to file
  // each address under its number.
  if (retval == tovel_success) CachedMemberBulkAddReversed(addresses_to_ids);
  return PAIRS_FOUND(retval, addresses_to_ids);
}

namespace {

// The administrators of a list whose logical column is "T": address -> MemberID, cached.
tovel_result administrators_with(tovel_Table& table, const tovel_FieldMap& fields, const std::string& list,
                                 const std::string& column, tovel_StringMap& addresses_to_ids) {
  // The callers evaluate row_.scan() as an argument, so it has already run when an empty list is
  // refused here, unlike in the other queries, which check first.
  if (list.empty()) return tovel_failure;
  // The one flag column decides. Neither IsListAdm nor MemberType is asked for, so whoever has the
  // flag set on this list is returned.
  const tovel_result retval = table.fetchAllNamedByTwoKeyPaired(fields, M.List, list, column, Db_Boolean_True,
                                                                M.EmailAddr, M.MemberID, addresses_to_ids);
  if (retval == tovel_success) tovel_Members::CachedMemberBulkAddReversed(addresses_to_ids);
  return PAIRS_FOUND(retval, addresses_to_ids);
}

}  // namespace

tovel_result tovel_Members::fetchAllRcvAdmMail(tovel_StringMap& addresses_to_ids) {
  // RcvAdmMail, NotifyErr and NotifySubm are separate flags, so one member may turn up in the
  // answers of all three of these methods or of just one.
  return administrators_with(row_.scan(), row_.fields(), getList(), M.RcvAdmMail, addresses_to_ids);
}

tovel_result tovel_Members::fetchAllRcvErrorMail(tovel_StringMap& addresses_to_ids) {
  return administrators_with(row_.scan(), row_.fields(), getList(), M.NotifyErr, addresses_to_ids);
}

tovel_result tovel_Members::fetchAllRcvModerated(tovel_StringMap& addresses_to_ids) {
  // The moderation notices hang on the NotifySubm column, which the method's name does not show.
  return administrators_with(row_.scan(), row_.fields(), getList(), M.NotifySubm, addresses_to_ids);
}

tovel_result tovel_Members::getAllStatusByEmailFromList(tovel_StringMap& addresses_to_types) {
  if (getList().empty()) return tovel_failure;
  TOVEL_TRACE("Finding all Members entries for list: " + InQuotes(getList()));
  addresses_to_types.clear();
  // The status is the MemberType, keyed by address, so members of every type are in the map. An
  // address stored twice on the list gets a single entry.
  const tovel_result retval = row_.scan().fetchAllNamedByOneKeyPaired(row_.fields(), M.List, getList(), M.EmailAddr,
                                                                      M.MemberType, addresses_to_types);
  return PAIRS_FOUND(retval, addresses_to_types);
}

tovel_result tovel_Members::getAllFromListMail(tovel_StringMap& addresses_to_ids) {
  if (getList().empty()) return tovel_failure;
  TOVEL_TRACE("Finding all Members entries who are set to 'mail' for list: " + InQuotes(getList()));
  addresses_to_ids.clear();
  // Three conditions must hold: on this list, of type normal and with subtype "mail". Both types
  // are fixed here, so the object's own MemberType and SubType do not matter.
  const tovel_result retval = row_.scan().fetchAllNamedByThreeKeyPaired(
      row_.fields(), M.List, getList(), M.MemberType, MemberType_normal, M.SubType, SubType_mail, M.EmailAddr,
      M.MemberID, addresses_to_ids);
  if (retval == tovel_success) CachedMemberBulkAddReversed(addresses_to_ids);
  return PAIRS_FOUND(retval, addresses_to_ids);
}

tovel_result tovel_Members::getAllFromListMail(tovel_StringList& addresses) {
  // Emptied even when the call is then refused. ReturnMemberIdsAfterCrossPostingPurge passes the
  // same list for one mailing list after another and must never find the previous one's addresses
  // in it.
  addresses.clear();
  if (getList().empty()) return tovel_failure;
  TOVEL_TRACE("Finding all Members entries who are set to 'mail' for list: " + InQuotes(getList()));
  // Filters on List and SubType only, whereas the map overload also requires MemberType normal, so
  // the two can return different sets of addresses. No MemberIDs are read and the cache gains
  // nothing.
  return row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), M.List, getList(), M.SubType, SubType_mail, "",
                                                 M.EmailAddr, addresses);
}

// ---- logins ----
// An empty password never matches: a member stored without one cannot log
// in, and a caller that sends none is refused before any query.

tovel_result tovel_Members::getListFromEmailPassword(tovel_StringList& lists) {
  if (!all_given({&getEmailAddr(), &getPassword()})) return tovel_failure;
  TOVEL_TRACE("Finding all Members entries with EmailAddr: " + InQuotes(getEmailAddr()));
  // One list name for each row where both address and password match. An address on three lists
  // with one password on two of them and another on the third gets two names.
  return row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), M.EmailAddr, getEmailAddr(), M.Password,
                                                 getPassword(), "", M.List, lists);
}

tovel_result tovel_Members::getListAdminFromEmailPassword(tovel_StringList& lists) {
  if (!all_given({&getEmailAddr(), &getPassword()})) return tovel_failure;
  TOVEL_TRACE("Finding all Members entries with EmailAddr: " + InQuotes(getEmailAddr()));
  // All four conditions must hold in the same row: being an administrator on one list and a normal
  // member on another does not combine into a match.
  return row_.scan().fetchAllNamedByFourKeySorted(row_.fields(), M.MemberType, MemberType_normal, M.IsListAdm,
                                                  Db_Boolean_True, M.EmailAddr, getEmailAddr(), M.Password,
                                                  getPassword(), "", M.List, lists);
}

tovel_result tovel_Members::getListFromNamePassword(tovel_StringList& lists) {
  if (!all_given({&getFullName(), &getPassword()})) return tovel_failure;
  TOVEL_TRACE("Finding all Members entries with name: " + InQuotes(getFullName()));
  // A name is matched only in rows with IsListAdm set, so an ordinary member cannot use this way
  // in and has to give an address.
  return row_.scan().fetchAllNamedByThreeKeySorted(row_.fields(), M.IsListAdm, Db_Boolean_True, M.FullName,
                                                   getFullName(), M.Password, getPassword(), "", M.List, lists);
}

// ---- listings ----

tovel_result tovel_Members::fetch_page(uint32_t NumRecords, uint32_t skip, size_t filter,
                                       tovel_StringMap& descriptions, bool cache) {
  // kColumnCount is one past the last real column and so serves as "no filter".
  const bool filtered = filter != kColumnCount;
  // The filtered test has to come first: row_.value must not be asked for kColumnCount, which is
  // no column.
  if (getList().empty() || (filtered && row_.value(filter).empty())) return tovel_failure;
  // The storage pages at least one row; a page of none is empty.
  if (NumRecords == 0) return tovel_success;
  tovel_StringList ids, addresses, names, dates;
  bool reached_end = false;
  // The two branches differ in kind, so the conditional makes a temporary string, and binding it
  // to this reference keeps it alive until the function ends.
  const std::string& filter_column = filtered ? *row_.shape().columns[filter] : std::string();
  const std::string filter_value = filtered ? row_.value(filter) : std::string();
  if (row_.scan().fetchSomeAroundRelative(row_.fields(), M.List, "=", getList(), filter_column, "=", filter_value,
                                          M.MemberID, skip, NumRecords, false, ids, reached_end, addresses, names,
                                          dates, M.EmailAddr, M.FullName, M.DateJoined,
                                          M.EmailAddr) != tovel_success)
    return tovel_failure;
  // The four lists are columns of the same rows and are read below with one index. If their
  // lengths differ, the shorter ones would be read past their end, so the page is refused before
  // anything is written to descriptions.
  if (ids.size() != addresses.size() || ids.size() != names.size() || ids.size() != dates.size()) {
    tovel_notice();
    return tovel_failure;
  }
  tovel_StringMap ids_to_addresses;
  for (size_t at = 0; at < ids.size(); ++at) {
    // Added to what the map already holds, since only getAllFromListText empties it first. The key
    // is the MemberID text, so the page's own row order is lost in the map.
    descriptions[ids[at]] = tagged_description(addresses[at], names[at], dates[at]);
    ids_to_addresses[ids[at]] = addresses[at];
  }
  if (cache) CachedMemberBulkAdd(ids_to_addresses);
  return tovel_success;
}

tovel_result tovel_Members::getAllFromListText(uint32_t NumRecords, uint32_t skip, tovel_StringMap& descriptions) {
  // Checked here although fetch_page checks it again, so that a call without a list leaves the
  // caller's map as it was instead of emptied.
  if (getList().empty()) return tovel_failure;
  descriptions.clear();
  return fetch_page(NumRecords, skip, kColumnCount, descriptions, false);
}

tovel_result tovel_Members::fetchSomeIdEmailBySubTypeList(uint32_t NumRecords, uint32_t skip,
                                                          tovel_StringMap& descriptions) {
  // Needs the object's SubType as well as its List, and fails when either is empty. Pages fetched
  // one after another into the same map add up.
  return fetch_page(NumRecords, skip, kSubType, descriptions, false);
}

tovel_result tovel_Members::fetchSomeIdEmailByMemberTypeList(uint32_t NumRecords, uint32_t skip,
                                                             tovel_StringMap& descriptions) {
  // The only listing that passes its addresses on to the cache.
  return fetch_page(NumRecords, skip, kMemberType, descriptions, true);
}

tovel_result tovel_Members::getAdminsFromListText(tovel_StringMap& descriptions) {
  if (getList().empty()) return tovel_failure;
  descriptions.clear();
  // The ids are gathered before any member is loaded, because each load searches the same table
  // and would disturb a query still in progress.
  tovel_StringList ids;
  row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), M.List, getList(), M.IsListAdm, Db_Boolean_True, "",
                                          M.MemberID, ids);
  for (const std::string& id : ids) {
    // Empties the object so that nothing of the previous administrator remains. The values the
    // caller had set do not survive this loop, List among them.
    clear();
    setMemberID(id);
    // A member that can no longer be loaded is left out, and the rest are still described.
    if (retrieveFromMemberID() != tovel_success) continue;
    descriptions[getMemberID()] = tagged_description(getEmailAddr(), getFullName(), getDateJoined());
  }
  return tovel_success;
}

// ---- single members ----

tovel_result tovel_Members::fetchMultiEmailAddresses(const tovel_StringList& ids, tovel_StringMap& ids_to_addresses) {
  // Returns before the map is emptied, so with no ids the caller's map keeps its contents.
  if (ids.empty()) return tovel_success;
  ids_to_addresses.clear();
  for (const std::string& id : ids) {
    setMemberID(id);
    // Ids without an address are dropped silently: of 5, 6 and 7 with 6 unknown, two entries come
    // back with success. ReturnMemberIdsAfterMessagePurge rebuilds its recipients from this map
    // and so loses such ids too. The object is left with the last id tried.
    if (retrieveEmailFromMemberID() == tovel_success) ids_to_addresses[getMemberID()] = getEmailAddr();
  }
  return tovel_success;
}

tovel_result tovel_Members::RetrieveMinimalMemberInfo(bool full, const std::string& id) {
  clear();
  // The short form may be answered from the cache without touching the table, so the object must
  // first let go of the row it was on.
  row_.leave_row();
  setMemberID(id);
  // The short form fills in just the address beside the MemberID. The other columns stay cleared,
  // so a caller that needs the name or list must ask for the full one.
  return full ? retrieveFromMemberID() : retrieveEmailFromMemberID();
}
