// The moves of members between states: confirmation, release from hold,
// daily expiry, the hold of members who bounce too often, unsubscription,
// the delete of a whole list's members and the periodic notice to held
// members. Confirm, unhold and the hold write through the object
// (updateDatabase); expiry and unsubscription write the two columns straight
// into the loaded row.
#include <vector>

#include "data/docs.h"
#include "data/members.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/semaphores.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "outgoing/bounces.h"
#include "data/brand.h"
#include "outgoing/server_messages.h"

namespace {

const str_constants_members& M = str.members;

// Set dates are later than this; an empty date column compares below it.
const char kNoDate[] = "19000000";
const char kHeldNoticePriority[] = "7";
// Members with more bounces than this are held by the periodic hold.
constexpr uint32_t kHoldAboveBounces = 10;

}  // namespace

tovel_result tovel_Members::write_row_fields(std::initializer_list<std::pair<size_t, const std::string*>> fields) {
  // The row this object loaded, found again when a query moved the cursor.
  if (!row_.on_row() && row_.position_on_key() != tovel_success) return tovel_failure;
  tovel_result retval = tovel_success;
  for (const auto& [column, value] : fields)
    if (row_.table().setNamedField(*row_.shape().columns[column], *value) != tovel_success) retval = tovel_failure;
  if (CommitSetNamedFields() != tovel_success) retval = tovel_failure;
  return retval;
}

tovel_result tovel_Members::make_normal(const tovel_StringList& ids, size_t column, const std::string& value) {
  tovel_result retval = tovel_success;
  for (const std::string& id : ids) {
    setMemberID(id);
    if (retrieveFromMemberID() != tovel_success || getMemberType() == MemberType_normal) continue;
    setMemberType(MemberType_normal);
    row_.assign(column, value);
    if (updateDatabase() != tovel_success) retval = tovel_failure;
  }
  return retval;
}

tovel_result tovel_Members::ConfirmMembersByMemberID(const tovel_StringList& ids) {
  return make_normal(ids, kConfirmDat, DateStamp());
}

tovel_result tovel_Members::UnholdMembersByMemberID(const tovel_StringList& ids) {
  return make_normal(ids, kNumBounces, "0");
}

tovel_result tovel_Members::findExpiringMembers(tovel_StringList& ids) {
  if (getExpireDate().empty()) {
    TOVEL_NOTIFY("Unset ExpireDate found during call to findExpiringMembers");
    return tovel_failure;
  }
  row_.scan().fetchAllTwoComparisonWithOneConstraint(row_.fields(), M.MemberType, MemberType_normal, M.ExpireDate,
                                                     ">", kNoDate, M.ExpireDate, "<=", getExpireDate(), M.MemberID,
                                                     ids);
  if (ids.empty()) TOVEL_TRACE("No expiring members found for expire date < " + getExpireDate());
  return tovel_success;
}

tovel_result tovel_Members::ExpireTheseMembers(const tovel_StringList& ids) {
  tovel_result retval = tovel_success;
  for (const std::string& id : ids) {
    clear();
    setMemberID(id);
    if (retrieveFromMemberID() != tovel_success) {
      TOVEL_NOTIFY("Unable to load record for expiring member ID: " + id);
      continue;
    }
    if (write_row_fields({{kMemberType, &MemberType_expired}}) != tovel_success) retval = tovel_failure;
  }
  return retval;
}

tovel_result tovel_Members::findAndHoldMembers(tovel_StringMap& held) {
  tovel_StringList ids;
  if (row_.scan().fetchAllOneComparisonWithOneConstraint(row_.fields(), M.MemberType, MemberType_normal,
                                                         M.NumBounces, ">", ULong2String(kHoldAboveBounces),
                                                         M.MemberID, ids) != tovel_success)
    return tovel_success;
  for (const std::string& id : ids)
    if (HoldBouncingMember(id, kHoldAboveBounces, *this)) held[getMemberID()] = getEmailAddr();
  return tovel_success;
}

tovel_result tovel_Members::unsubCurrent() {
  if (getMemberID().empty()) {
    tovel_notice();
    return tovel_failure;
  }
  const std::string today = DateStamp();
  return write_row_fields({{kMemberType, &MemberType_unsub}, {kDateUnsub, &today}});
}

uint32_t tovel_Members::deleteAllFromList(bool withAdmins) {
  if (getList().empty()) return 0;
  TOVEL_TRACE("Deleting all members for list '" + getList() + "'");
  tovel_StringList ids;
  uint32_t count = 0;
  tovel_result retval;
  tovel_Table& table = row_.scan();
  {
    // The numbers and the delete under one hold of the database lock, so
    // that every row deleted has its number dropped from the member-id cache
    // (which must never resolve a number that has no live row).
    semaphore_lock guard(bank_lock(&tovel_Semaphores::TableLock));
    if (withAdmins) {
      table.fetchAllNamedByOneKeySorted(row_.fields(), M.List, getList(), "", M.MemberID, ids);
      retval = table.deleteAllNamedByOneKey(row_.fields(), M.List, getList(), count);
    } else {
      table.fetchAllNamedByTwoKeySorted(row_.fields(), M.List, getList(), M.IsListAdm, Db_Boolean_False, "",
                                        M.MemberID, ids);
      retval = table.deleteAllNamedByTwoKey(row_.fields(), M.List, getList(), M.IsListAdm, Db_Boolean_False, count);
    }
  }
  for (const std::string& id : ids) CachedMemberIdErase(id);
  if (retval == tovel_success)
    TOVEL_TRACE("Successfully deleted " + ULong2String(count) + " members from list: " + getList());
  return count;
}

tovel_result tovel_Members::NotifyAllSinceDateHeld(const std::string& documentTitle) {
  if (getDateHeld().empty() || getList().empty()) return tovel_failure;
  tovel_Docs document;
  document.setTitle(documentTitle);
  if (document.getBestDocumentForTopDomain("") != tovel_success) return tovel_failure;
  TOVEL_TRACE("Notifying all members of '" + getList() + "' that have been held since: " + InQuotes(getDateHeld()));
  tovel_StringList ids;
  const tovel_result found = row_.scan().fetchAllTwoComparisonWithOneConstraint(
      row_.fields(), M.List, getList(), M.MemberType, "=", MemberType_held, M.DateHeld, ">=", getDateHeld(),
      M.MemberID, ids);
  if (found != tovel_success || ids.empty()) return tovel_success;
  const std::string server = Brand::getEmailNameAt() + DetermineFromTovelAddress(getList(), "");
  // No incoming message drives this merge: an empty one stands in for it.
  return sendTovelMessageToMultiple(nullptr, getList(), M.held_notify, ids, server, server, document.getNativTitle(),
                                    document.getBody(), "", "", document.getHdrAdd(), kHeldNoticePriority);
}
