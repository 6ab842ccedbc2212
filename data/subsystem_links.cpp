/*
 * Passes requests from the data layer up to the mail receiver, relay hosts, scheduler,
 * auto-responders and incoming-address tests, mostly one call deep. The posting and approval
 * helpers do more: they fill a row object, change some columns and store it. Those helpers and the
 * archive pair are reached through global pointers, so callers must go through the pointer for a
 * replacement to take effect.
 */
#include "data/subsystem_links.h"

#include <string>

#include "data/inmail.h"
#include "data/members.h"
#include "data/messages.h"
#include "data/respond.h"
#include "foundation/debug.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/fieldvalues.h"
#include "foundation/global.h"
#include "foundation/vocab.h"
#include "incoming/personal_addresses.h"
#include "net/smtp_server.h"
#include "foundation/mail_header.h"
#include "sched/scheduler.h"

tovel_result SmtpRefreshMailRewrites() { return tovel_SMTPServer::refreshMailRewrites(); }
tovel_result SmtpRefreshToRewrites() { return tovel_SMTPServer::refreshToRewrites(); }
tovel_result SmtpRefreshToForwards() { return tovel_SMTPServer::refreshToForwards(); }
tovel_result SmtpRefreshBannedFromAddresses() { return tovel_SMTPServer::refreshBannedFromAddresses(); }
tovel_result SmtpRefreshRcvDomains() { return tovel_SMTPServer::refreshRcvDomains(); }
tovel_result SmtpRefreshForwardRule() { return tovel_SMTPServer::refreshForwardRule(); }

bool RelayHostsReload() {
  // The host handed back is dropped; callers want only the reload and whether a host exists.
  relay_host unused;
  return Global->getRelayHost(unused, true);
}

tovel_result DoRescheduleNow() {
  // Raises a flag and returns at once, so success does not mean that the events are already
  // rebuilt.
  RescheduleNow.store(1);
  return tovel_success;
}

tovel_result RespondFetchAllAddresses(mapStringString& ids_and_addresses) {
  tovel_Respond aRespond;
  return aRespond.fetchAllRespond(ids_and_addresses);
}

bool IsSpecialAddress(SpecialAddress kind, const std::string& address, std::string& list) {
  // The testers also hand back a member id, which is dropped here.
  std::string member_id;
  switch (kind) {
    case SpecialAddress::Unsubscribe: return IsUnsubMail(address, member_id, list);
    case SpecialAddress::Purge: return IsPurgeMail(address, member_id, list);
    case SpecialAddress::Confirm: return IsConfirmMail(address, member_id, list);
  }
  return false;
}

namespace {

tovel_result queue_approved_posting(const mapStringString& held, bool renew_date, const std::string& entry) {
  tovel_InMail posting;
  // The held columns go in first so that the setters below override them; in the other order the
  // held row's own Priority and Status would win.
  posting.setAll(held);
  posting.setPriority("1");
  if (renew_date) {
    tovel_mail_header header(posting.getHdrAll());
    header.set("Date", SMTPDateStamp());
    // The new Date reaches the posting only through this write-back of the whole header.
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

tovel_result lower_approvals_needed(const std::string& member_id) {
  tovel_Members member;
  member.setMemberID(member_id);
  // A failed lookup is reported as success, so callers cannot tell it from a lowered count.
  if (member.retrieveFromMemberID() != tovel_success) return tovel_success;
  const uint32_t needed = String2ULong(member.getNumAppNeed());
  // The count is unsigned, so 0 must leave before the subtraction: 2 becomes 1 and 1 becomes 0,
  // but 0 - 1 would wrap to 4294967295.
  if (needed == 0) return tovel_success;
  member.setNumAppNeed(ULong2String(needed - 1));
  return member.updateDatabase();
}

}  // namespace

tovel_result (*LowerMemberApprovalsNeeded)(const std::string&) = lower_approvals_needed;
