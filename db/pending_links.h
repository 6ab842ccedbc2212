// The calls of the database maintenance into the member and people data: the
// member purge rules the table copy consults, the member checks, the people
// table's default rows and the log table's creation. They sit behind these
// few functions so that the storage layer needs no data header of its own.
#pragma once

#include <memory>
#include <string>

#include "foundation/result.h"

class members2delete;
class tovel_Members;
namespace xbase {
class Table;
}

// The purge rules of the members table, read from every list's settings.
tovel_result MakeMemberPurgeRules(std::shared_ptr<members2delete>& rules);
// Whether the rules leave the members record the table copy stands on out.
bool MemberPurgeCondemns(members2delete& rules, xbase::Table& record);

// The member checks of the maintenance commands; the one-list check runs over
// the List set on the members object.
enum class MemberCheck { MixedCaseListName, BadCharacters, DupeMemberEmailAddr, DupeMemberEmailAddrOnOneList, DupeMemberId };
// Runs one check (repairing with fix): found is tovel_yes when it found a
// problem row. Failure when the check could not run.
tovel_result RunMemberCheck(MemberCheck check, tovel_Members& members, bool fix, tovel_result& found);

// The default rows of the people table: the server administrator with the password.
tovel_result SeedPeopleTable(const std::string& password);
// Makes the log table's files anew.
tovel_result CreateLogTableFiles();
