// tovel_Members: the row class of the members table, one row per address on
// one list, keyed by MemberID (drawn from the record counter "members" and
// never reused), together with the member's rows of the subtopic table,
// which mirror its SubTopics column (names joined by ";"). Its 37 columns are
// held in the order below, which is also the order updateDatabase writes in.
// setMemberID unpads the number (empty gives "0"), setList lowers A-Z, and
// setSubTopics marks the column only when the value differs.
//
// The member-id cache is process-wide: MemberID -> address, filled by
// creates, full loads by number and the list-wide queries, dropped for a
// number whose address is written or whose row is deleted (also while the
// switch UseMemberIdCache is off, so that nothing is stale when it is turned
// back on). retrieveEmailFromMemberID is its one reader.
//
// An update, and the field writes of the state changes, go into the row this
// object last loaded or created; after a query over many rows, a failed load
// or a delete an update is refused (the state changes position by MemberID).
// Queries that need a column (List, EmailAddr, ...) fail without a query when
// it is empty; the three password logins also fail for an empty password, so
// that nobody logs in without one. Objects belong to the thread that made
// them; the cache has its own lock and is never held across a storage call.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "data/row.h"
#include "data/row_accessors.h"
#include "foundation/stringlists.h"

// The columns in the class's order; `S` names the three with setters of their own.
#define TOVEL_MEMBER_COLUMNS(X, S)                                                                              \
  S(MemberID) X(FullName) X(EmailAddr) X(Password) S(List) X(MemberType) X(SubType) X(DateJoined) X(ExpireDate) \
  X(NumAppNeed) X(MessInterv) X(NotifyDetl) X(NotifyDely) X(NotifyAdd) X(NotifyDel) X(NotifyChan) X(NotifySubm) \
  X(ChangeSets) X(CanDelUser) X(CanAppPend) X(RcvAdmMail) X(ReceiveAck) X(AppNeeded) X(NumBounces)             \
  X(DateBounce) X(IsListAdm) X(ConfirmDat) X(NotifyErr) X(DateHeld) X(WebEnv) X(NoRepro) X(CleanAuto)          \
  S(SubTopics) X(UserID) X(Comment) X(Additional) X(DateUnsub)

#define TOVEL_MEMBER_OWN_SETTER(Column)               \
  tovel_result set##Column(const std::string& value); \
  const std::string& get##Column() const { return row_.value(k##Column); }

using tovel_MemberCountMap = tovel_CountMap;

class tovel_Members {
 public:
  enum Column : size_t { TOVEL_MEMBER_COLUMNS(TOVEL_COLUMN_INDEX, TOVEL_COLUMN_INDEX) kColumnCount };

  tovel_Members();
  ~tovel_Members();
  tovel_Members(const tovel_Members&) = delete;
  tovel_Members& operator=(const tovel_Members&) = delete;

  // Both tables, members first; always success (a failed step writes its assertion line).
  tovel_result open();
  tovel_result close();

  TOVEL_MEMBER_COLUMNS(TOVEL_COLUMN_ACCESSORS, TOVEL_MEMBER_OWN_SETTER)

  // Every column through its setter from the map's entry (a missing one is
  // added empty to the map); MemberID and DateJoined only from non-empty entries.
  tovel_result setAll(tovel_StringMap& Fields);
  // Every non-empty column, into the caller's map. Always success.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // One column by its exact name; an unknown name changes nothing. Always success.
  tovel_result setNamedKey(const std::string& name, const std::string& value);
  // The defaults: five "0" and ten "F", the rest empty; marks are kept.
  tovel_result clear();
  // MemberID, a plausible EmailAddr, List and MemberType, in that order.
  tovel_result VerifyFields() const;
  static tovel_result ConvertMemberTypeToText(const std::string& type, std::string& text);

  // Create, load, write and delete one member.
  // On an incoming row's road (data/road.h) the key is the one recorded for
  // this output, and a row already there under it is not written again.
  tovel_result createNew(bool replace);
  tovel_result PrepForMemberCreate();
  tovel_result updateDatabase();
  tovel_result CommitSetNamedFields();
  // Keeps every column it sets marked, so an update after it writes the whole row.
  tovel_result retrieveFromMemberID();
  tovel_result getMemberByFullNameAndList();
  tovel_result getMemberByEmailAddrAndList();
  tovel_result deleteFromMemberID();
  tovel_result deleteMemberByFullNameAndList();
  tovel_result deleteMemberByEmailAddrAndList();
  tovel_result deleteCurrent();

  // The subtopic rows of the member.
  tovel_result syncSubtopics();
  tovel_result createSubTopicsForCurrent(const tovel_StringList& names);
  tovel_result getSubtopicsForCurrentMember(tovel_StringList& names) const;
  tovel_result fetchSubTopicsForMemberID(tovel_StringList& names);
  tovel_result deleteMemberSubtopics();

  // The member-id cache.
  static tovel_result CachedMemberIdLookup(const std::string& member, std::string& address);
  static void CachedMemberIdSave(const std::string& member, const std::string& address);
  static void CachedMemberIdErase(const std::string& member);
  static void CachedMemberBulkAdd(const tovel_StringMap& members_to_addresses);
  static void CachedMemberBulkAddReversed(const tovel_StringMap& addresses_to_members);
  static std::string getStats();
  tovel_result retrieveEmailFromMemberID();
  // Set from NoMemberIdCache at every configuration refresh; on at start.
  static std::atomic<bool> UseMemberIdCache;
  // Forgets every entry and both counters (tests that start on a new database).
  static void EmptyCacheForNewDatabase();

  // Counts.
  tovel_result CountAllUsers(uint32_t& n);
  tovel_result CountAllUsersOfType(uint32_t& n);
  tovel_result getMemberRelativeNumber(uint32_t& n);
  tovel_result CountMembersBySubDate(tovel_MemberCountMap& counts);
  tovel_result CountMembersByMemberType(tovel_MemberCountMap& counts);
  tovel_result CountMembersBySubType(tovel_MemberCountMap& counts);

  // Member ids, addresses and list names.
  tovel_result getAllFromList(tovel_StringList& ids);
  tovel_result getAllFromListSortedByEmailByType(tovel_StringList& ids);
  tovel_result getAllEmailAddrFromListWithMemberType(tovel_StringList& addresses);
  tovel_result fetchAllEmailNotAdmins(tovel_StringList& addresses);
  tovel_result fetchAllRcvAdmMail(tovel_StringList& ids);
  tovel_result getAllIdFromListSubtype(tovel_StringList& ids);
  tovel_result GetIdsByDateJoined(const std::string& from, const std::string& to, tovel_StringList& ids);
  tovel_result GetIdsByDateUnSub(const std::string& from, const std::string& to, tovel_StringList& ids);
  tovel_result GetAllTypeByEmailMemberType(tovel_StringList& ids);
  tovel_result getAllMemberIDFromEmail(tovel_StringList& ids);
  tovel_result getAllListsFromEmailNotUnsubbed(tovel_StringList& lists);
  tovel_result getAllListsForEmailAndType(tovel_StringList& lists);

  // Maps.
  tovel_result fetchIdEmailByMemberTypeList(tovel_StringMap& ids_to_addresses);
  tovel_result fetchAllFullNameAndEmailByList(tovel_StringMap& names_to_addresses);
  tovel_result fetchAllEmailAndFullNameByListByType(tovel_StringMap& addresses_to_names);
  tovel_result fetchAllFullNameAndMemberIDByList(tovel_StringMap& names_to_ids);
  tovel_result fetchAllEmailAndMemberIDByList(tovel_StringMap& addresses_to_ids);
  tovel_result fetchAllRcvAdmMail(tovel_StringMap& addresses_to_ids);
  tovel_result fetchAllRcvErrorMail(tovel_StringMap& addresses_to_ids);
  tovel_result fetchAllRcvModerated(tovel_StringMap& addresses_to_ids);
  tovel_result getAllStatusByEmailFromList(tovel_StringMap& addresses_to_types);
  tovel_result getAllFromListMail(tovel_StringMap& addresses_to_ids);
  // The addresses of every row of the list set to "mail", whatever its
  // MemberType, in storage order; failure for no List or no such row.
  tovel_result getAllFromListMail(tovel_StringList& addresses);

  // Logins: the lists the address (or administrator name) has with the password.
  tovel_result getListFromEmailPassword(tovel_StringList& lists);
  tovel_result getListAdminFromEmailPassword(tovel_StringList& lists);
  tovel_result getListFromNamePassword(tovel_StringList& lists);

  // Listings for the web interface: MemberID -> "e[addr]e n[name]n d[date]d".
  tovel_result getAllFromListText(uint32_t NumRecords, uint32_t skip, tovel_StringMap& descriptions);
  tovel_result fetchSomeIdEmailBySubTypeList(uint32_t NumRecords, uint32_t skip, tovel_StringMap& descriptions);
  tovel_result fetchSomeIdEmailByMemberTypeList(uint32_t NumRecords, uint32_t skip,
                                                tovel_StringMap& descriptions);
  tovel_result getAdminsFromListText(tovel_StringMap& descriptions);

  // Single members.
  tovel_result fetchMultiEmailAddresses(const tovel_StringList& ids, tovel_StringMap& ids_to_addresses);
  tovel_result RetrieveMinimalMemberInfo(bool full, const std::string& id);

  // Recipient filters of a posting: both always succeed and change only the
  // set handed in. The cross-posting purge erases every key that is, byte for
  // byte, the address of a row set to "mail" on one of the lists (any
  // MemberType). The previous-message purge drops every member whose address,
  // without regard to case, received one of the archived messages, keeps one
  // id per address (the later in text order) and gives the survivors in
  // lower-cased address order; memberIds stays as it was when no id resolves.
  tovel_result ReturnMemberIdsAfterCrossPostingPurge(const tovel_StringList& lists, uint32_t& removed,
                                                     tovel_StringMap& recipients);
  tovel_result ReturnMemberIdsAfterMessagePurge(const tovel_StringList& messageIds, tovel_StringList& memberIds);

  // Database checks for the command line: each walks the live members rows in
  // record order, writes one console line per problem and, with fix, repairs
  // the row in place (of rows sharing a number or a list and address the
  // first is kept). tovel_yes when a problem was found; without fix nothing is
  // written to the table. The one-list check runs over the object's List.
  tovel_result CheckAllMembersForDupeMemberId(bool fix);
  tovel_result CheckAllMembersForDupeMemberEmailAddr(bool fix);
  tovel_result CheckAllMembersForMixedCaseListName(bool fix);
  tovel_result CheckAllMembersForBadCharacters(bool fix);
  tovel_result CheckMembersInOneListForDupeMemberEmailAddr(bool fix);

  // State changes; failure when a change of one of the members could not be written.
  tovel_result ConfirmMembersByMemberID(const tovel_StringList& ids);
  tovel_result UnholdMembersByMemberID(const tovel_StringList& ids);
  tovel_result findExpiringMembers(tovel_StringList& ids);
  tovel_result ExpireTheseMembers(const tovel_StringList& ids);
  // Holds every "normal" member with more than 10 bounces (a notice to each,
  // MemberType "held", DateHeld today, NumBounces 0); held is the held
  // members' MemberID -> EmailAddr. The object is left on the last member
  // read.
  tovel_result findAndHoldMembers(tovel_StringMap& held);
  // Failure for an empty MemberID, a row that cannot be found, or a write or commit the storage refused.
  tovel_result unsubCurrent();
  // The number of rows deleted; their cache entries are dropped.
  uint32_t deleteAllFromList(bool withAdmins);
  // Failure also when the notice could not be stored.
  tovel_result NotifyAllSinceDateHeld(const std::string& documentTitle);

 private:
  // Deletes the row of MemberID and its cache entry; with `subtopics` its subtopic rows too.
  tovel_result delete_member(bool subtopics);
  // Writes the columns straight into the loaded row (positioned by MemberID
  // when the object stands on no row) and commits; the object's values stay.
  tovel_result write_row_fields(std::initializer_list<std::pair<size_t, const std::string*>> fields);
  // The walk of Confirm and Unhold: loads each id and, when not "normal",
  // writes MemberType "normal" and the one other column given.
  tovel_result make_normal(const tovel_StringList& ids, size_t column, const std::string& value);
  // The delete by FullName or EmailAddr and List: the first row of that pair.
  tovel_result delete_by_pair(size_t column);
  // Loads the found row's columns (the two lookups by a pair of columns).
  tovel_result load_found(tovel_StringMap& row);
  // The paged listings, with an optional second filter column.
  tovel_result fetch_page(uint32_t NumRecords, uint32_t skip, size_t filter, tovel_StringMap& descriptions,
                          bool cache);

  // One pass of a database check over this object's table.
  class check_pass;
  friend class check_pass;

  tovel_Row row_;
  tovel_Row subtopics_;
};
