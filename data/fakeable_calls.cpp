/*
 * Defines the replaceable function pointers and the real functions behind them. Each real function
 * works on a row object of its own, made for the call, so calls share no state here.
 */
#include "data/fakeable_calls.h"

#include <string>

#include "data/inmail.h"
#include "data/members.h"
#include "data/messages.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/fieldvalues.h"
#include "foundation/mail_header.h"
#include "foundation/vocab.h"

namespace {

tovel_result queue_approved_posting(const mapStringString& held, bool renew_date, const std::string& entry) {
  tovel_InMail posting;
  posting.setAll(held);
  // These setters must follow setAll, which would otherwise put the held row's values back over
  // them. The header is likewise rebuilt from the held HdrAll.
  posting.setPriority("1");
  if (renew_date) {
    tovel_mail_header header(posting.getHdrAll());
    header.set("Date", SMTPDateStamp());
    posting.setHdrAll(header.getHeader());
  }
  posting.setStatus(str.status.new_);
  posting.setModerApp(Db_Boolean_True);
  posting.appendTransact(entry);
  return posting.createNew();
}

}  // namespace

tovel_result (*QueueApprovedPosting)(const mapStringString&, bool, const std::string&) = queue_approved_posting;

namespace {

tovel_result mark_after_date(const std::string& list, const std::string& cutoff) {
  return tovel_Messages().EraseForListAfterDate(list, cutoff);
}

tovel_result mark_after_count(const std::string& list, uint32_t count) {
  return tovel_Messages().EraseForListAfterCount(list, count);
}

}  // namespace

tovel_ArchiveEraser ArchiveEraser = {mark_after_date, mark_after_count};

namespace {

// Counts down, "2" becoming "1". The test for 0 comes before the subtraction because the unsigned
// value would wrap to 4294967295. Nothing to lower counts as success; otherwise the update's
// result is returned.
tovel_result lower_approvals_needed(const std::string& member_id) {
  tovel_Members member;
  member.setMemberID(member_id);
  if (member.retrieveFromMemberID() != tovel_success) return tovel_success;
  const uint32_t needed = String2ULong(member.getNumAppNeed());
  if (needed == 0) return tovel_success;
  member.setNumAppNeed(ULong2String(needed - 1));
  return member.updateDatabase();
}

}  // namespace

tovel_result (*LowerMemberApprovalsNeeded)(const std::string&) = lower_approvals_needed;
