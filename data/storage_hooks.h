// The member and people maintenance of the administrative commands and of
// the storage layer's upgrade: the member purge rules the table copy
// consults, the member checks, the checks and fix-ups of an upgrade, the
// default rows of a new database and the log table's creation. The storage
// layer reaches the ones it needs through DbUpcalls (db/upcalls.h).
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

// Databases older than 35000: the member and message checks, repairing.
tovel_result UpgradeChecksBeforeCopy();
// The data fix-ups due for the stored DbVersion, then the program's version stored.
tovel_result UpgradeFieldsAfterCopy();
// The default rows of a new database: the server administrator's people row
// gets `password`, the config table's WCPPasswd `wcp_password`. Failure
// when any table's rows could not all be written (the others are written).
tovel_result MakeDefaultRows(const std::string& password, const std::string& wcp_password);
