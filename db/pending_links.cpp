/*
 * Answers requests about member purging, the people table and the log table, passing the last two
 * straight to their classes.
 */
#include "db/pending_links.h"

#include "data/log.h"
#include "data/people.h"
#include "foundation/display.h"

namespace {

tovel_result not_available(const std::string& what) {
  DisplayMessage(what + " is not available yet.");
  return tovel_failure;
}

}  // namespace

tovel_result MakeMemberPurgeRules(std::shared_ptr<members2delete>& rules) {
  // Drops rules the caller already held, so the failure leaves none in force.
  rules.reset();
  return not_available("Purging members by their lists' settings");
}

bool MemberPurgeCondemns(members2delete&, xbase::Table&) { return false; }

tovel_result RunMemberCheck(MemberCheck, tovel_Members&, bool, tovel_result& found) {
  // Set although the call fails.
  found = tovel_no;
  return not_available("Checking the member table");
}

tovel_result SeedPeopleTable(const std::string& password) {
  return tovel_People().MakeDefaultsForPeopleTable(password);
}

tovel_result CreateLogTableFiles() { return tovel_Log::CreateLogTable(); }
