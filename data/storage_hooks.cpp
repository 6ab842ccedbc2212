/*
 * Small bridges from table maintenance to the member, people and log classes. A table copy first
 * obtains one rules object from MakeMemberPurgeRules and then puts members records to it through
 * MemberPurgeCondemns.
 */
#include "data/storage_hooks.h"

#include "data/log.h"
#include "data/member_purge.h"
#include "data/members.h"
#include "data/people.h"
#include "db/stored_rows.h"

tovel_result MakeMemberPurgeRules(std::shared_ptr<members2delete>& rules) {
  rules = std::make_shared<members2delete>();
  return tovel_success;
}

// Because the row is static, calls must not overlap: a second one would overwrite the columns the
// first is judging.
bool MemberPurgeCondemns(members2delete& rules, xbase::Table& record) {
  // One row's buffers serve every record of the copy.
  static tovel_StoredRow row;
  // A record that cannot be read counts as not condemned, so a read failure purges nobody.
  if (ReadStoredRow(record, row) != tovel_success) return false;
  return rules.shouldMemberBeErased(row);
}

// The check's answer travels in found alone; the return value is tovel_success on every path.
tovel_result RunMemberCheck(MemberCheck check, tovel_Members& members, bool fix, tovel_result& found) {
  switch (check) {
    case MemberCheck::MixedCaseListName:
      found = members.CheckAllMembersForMixedCaseListName(fix);
      break;
    case MemberCheck::BadCharacters:
      found = members.CheckAllMembersForBadCharacters(fix);
      break;
    case MemberCheck::DupeMemberEmailAddr:
      found = members.CheckAllMembersForDupeMemberEmailAddr(fix);
      break;
    case MemberCheck::DupeMemberEmailAddrOnOneList:
      found = members.CheckMembersInOneListForDupeMemberEmailAddr(fix);
      break;
    case MemberCheck::DupeMemberId:
      found = members.CheckAllMembersForDupeMemberId(fix);
      break;
  }
  return tovel_success;
}

tovel_result SeedPeopleTable(const std::string& password) {
  return tovel_People().MakeDefaultsForPeopleTable(password);
}

tovel_result CreateLogTableFiles() { return tovel_Log::CreateLogTable(); }
