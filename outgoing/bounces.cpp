// Bounce counting: a member's count brought up to date (at most one count a
// day, started again after ErrReset days without one), a member who reaches
// ErrHold put on hold and told, and the list's error-mail recipients sent a
// report. The read of a member's row, the count and the update are one unit
// per member, so two threads bouncing one member at once count once each and
// never lose a count.
#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "data/cache.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/sites.h"
#include "db/table.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/program_identity.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"
#include "outgoing/bounces.h"
#include "data/brand.h"
#include "outgoing/disarm_merge.h"
#include "outgoing/merge_facade.h"
#include "outgoing/send_message.h"
#include "outgoing/server_messages.h"

namespace {

constexpr uint32_t kDefaultErrHold = 5;
constexpr uint32_t kDefaultErrReset = 5;
constexpr uint16_t kBounceByMail = 0;
const char kTrue[] = "T";
const char kHeldNoticePriority[] = "9";

// Members share these locks by their id; a shared lock only serialises more.
std::array<std::recursive_mutex, 64> member_locks;

std::recursive_mutex& lock_of(const std::string& member_id) {
  return member_locks[std::hash<std::string>{}(member_id) % member_locks.size()];
}

bool exiting() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

uint32_t or_default(const std::string& value, uint32_t fallback) {
  const uint32_t number = String2ULong(value);
  return number == 0 ? fallback : number;
}

// The settings of the list last loaded in one call.
struct list_settings {
  std::string name;
  bool usable = false;
  tovel_Lists list;
  tovel_Sites site;
  uint32_t err_hold = kDefaultErrHold;
  uint32_t err_reset = kDefaultErrReset;
  bool conf_notify = false;
  bool clean_auto = false;
  deqString error_recipients;
};

bool load_list(std::unique_ptr<list_settings>& loaded, const std::string& name) {
  if (loaded && loaded->name == name) return loaded->usable;
  loaded = std::make_unique<list_settings>();
  list_settings& settings = *loaded;
  settings.name = name;
  settings.list.setName(name);
  if (settings.list.retrieveFromName() != tovel_success) return false;
  settings.usable = true;
  settings.err_hold = or_default(settings.list.getErrHold(), kDefaultErrHold);
  settings.err_reset = or_default(settings.list.getErrReset(), kDefaultErrReset);
  settings.conf_notify = String2ULong(settings.list.getConfNotify()) != 0;
  settings.clean_auto = settings.list.getCleanAuto() == kTrue;
  tovel_Members members;
  members.setList(name);
  tovel_StringMap addresses_to_ids;
  if (members.fetchAllRcvErrorMail(addresses_to_ids) == tovel_success)
    for (const auto& [address, id] : addresses_to_ids) settings.error_recipients.push_back(id);
  std::string site_name;
  if (Cache == nullptr || Cache->ListSiteLookup(name, site_name) != tovel_success) {
    TOVEL_NOTIFY("Cache->ListSiteLookup did not find list: '" + name + "'");
  } else {
    settings.site.setName(site_name);
    settings.site.retrieveFromName();
  }
  return true;
}

// The report, when there is one, is the non-delivery report that follows the
// text; a hold for a count alone has none to offer.
std::string held_notice(const tovel_Members& member, const std::string& at_domain, const std::string& report) {
  const std::string& list = member.getList();
  std::string text = "This email message is to notify you that your membership to " + list +
                     "\nhas been put on \"hold\".\n\n"
                     "This means that you will not receive mail from '" + list + "'.\n\n"
                     "Your subscription has been held because at least " + member.getNumBounces() +
                     " recent messages have been \n"
                     "either bounced by your email system, or could not be delivered at all.\n\n"
                     "Your membership can be restored to \"normal\", by sending the command \"unhold\"\n"
                     "to " + Brand::getEmailNameAt() + at_domain + "\n\n"
                     "Note that if your email address continues to reject mail your subscription will\n"
                     "once again be \"held\".\n\n"
                     "You may want to contact the people responsible for your electronic mail to determine\n"
                     "why your email address has been having trouble.\n\n";
  if (!report.empty()) text += "---For your information, a non-delivery report is included below:\n\n" + report;
  return text;
}

std::string owner_report(const tovel_Members& member, const std::string& cause, bool held,
                         const std::string& at_domain, const std::string& report) {
  std::string text;
  if (!cause.empty()) {
    text = "This email message could not be delivered to " + member.getEmailAddr() + "\n\n" +
           "This person has bounced " + member.getNumBounces() + " message(s) in recent days.\n\n";
    if (held)
      text += Brand::getName() +
              " has determined that this person's email address is no longer valid, \nand their membership has "
              "been set to \"held\".\n\n";
    text += "Here is additional information about this error:\n\n";
  } else {
    text = "The following email message was 'bounced' to " + Brand::getName() + ".\n\nThis person has bounced " +
           member.getNumBounces() +
           " message(s) in recent days.\n\nTovel identified the user who bounced this message as: \n\n";
  }
  text += "Email: " + member.getEmailAddr() + "\n";
  if (!member.getFullName().empty()) text += "Name:  " + member.getFullName() + "\n";
  text += "List:  " + member.getList() + "\n";
  if (!cause.empty()) text += "Cause: " + cause + "\n";
  text += "\nTo delete this member, send the following two line message to\n" + Brand::getEmailNameAt() + at_domain +
          "\n\n   login (enter your password here)\n   delete " + member.getList() + " " + member.getEmailAddr() +
          "\n";
  return text + report;
}

// One member's count, hold, notice and report, under that member's lock.
void bounce_one(const std::string& member_id, const mapStringString& transaction_logs, const std::string& header,
                const std::string& body, const std::string& cause, bool server_clean_auto,
                std::unique_ptr<list_settings>& loaded) {
  std::lock_guard<std::recursive_mutex> unit(lock_of(member_id));
  tovel_Members member;
  member.setMemberID(member_id);
  if (member.retrieveFromMemberID() != tovel_success) return;
  if (member.getMemberType() == str.members.held) return;
  if (!load_list(loaded, member.getList())) {
    TOVEL_NOTIFY("No list settings found in bounce handling for member list: '" + member.getList() +
                 "' for member email: " + member.getEmailAddr() + " id: " + member.getMemberID());
    return;
  }
  list_settings& settings = *loaded;
  uint32_t count = String2ULong(member.getNumBounces());
  const std::string today = DateStamp();
  uint32_t days = 1;
  if (String2ULong(member.getDateBounce()) != 0)
    days = static_cast<uint32_t>(tvl_date_today().days_since(cbDate2osDate(member.getDateBounce())));
  if (member.getDateBounce() != today) member.setDateBounce(today);
  if (days > settings.err_reset)
    count = 1;
  else if (days >= 1)
    ++count;
  member.setNumBounces(ULong2String(count));

  const bool exempt = server_clean_auto || settings.clean_auto || member.getCleanAuto() == kTrue;
  const bool hold = !exempt && count >= settings.err_hold;
  const bool report_owners = !settings.error_recipients.empty() && days != 0;
  std::string report;
  if (hold || report_owners) {
    const std::string merged_header = MergeBounceText(member, settings.list, settings.site, header);
    const std::string merged_body = MergeBounceText(member, settings.list, settings.site, body);
    auto log = transaction_logs.find(member_id);
    if (log != transaction_logs.end()) report = "\n---\n\nMail Transaction log:\n\n" + log->second + "\n";
    report += "\n---\n\nMessage body:\n\n" + merged_header + "\n\n" + merged_body;
  }
  if (hold) {
    if (count == 0) tovel_assertion_failed("String2ULong(aMember.getNumBounces()) > 0", __FILE__, __LINE__);
    member.setMemberType(str.members.held);
    member.setDateHeld(today);
    if (settings.conf_notify) SendHeldNotice(member, report);
  }
  if (report_owners) {
    const std::string at_domain = DetermineFromTovelAddress(member.getList(), "");
    const std::string server_address = Brand::getEmailNameAt() + at_domain;
    sendTovelMessageToMultiple(nullptr, member.getList(), "owner-error-mail-report", settings.error_recipients,
                               server_address, server_address,
                               member.getList() + " error mail from: " + member.getEmailAddr(),
                               owner_report(member, cause, hold, at_domain, report), "", "", "", kHeldNoticePriority);
  }
  // A count not written fails the whole call (the caller's failed-write
  // count tells it): the bounce is then counted again when it comes again.
  member.updateDatabase();
}

}  // namespace

tovel_result SendHeldNotice(const tovel_Members& member, const std::string& report) {
  const std::string at_domain = DetermineFromTovelAddress(member.getList(), "");
  const std::string server_address = Brand::getEmailNameAt() + at_domain;
  return sendTovelMessage(member.getList(), "held", member.getMemberID(), server_address, server_address,
                          member.getEmailAddr(), "Your membership on " + member.getList() + " has been put on hold",
                          held_notice(member, at_domain, report), "", "", "", false, kHeldNoticePriority);
}

bool HoldBouncingMember(const std::string& member_id, uint32_t more_than, tovel_Members& member) {
  std::lock_guard<std::recursive_mutex> unit(lock_of(member_id));
  member.clear();
  member.setMemberID(member_id);
  if (member.retrieveFromMemberID() != tovel_success) return false;
  // A bounce or an unhold between the search and this lock has the last word.
  if (member.getMemberType() != MemberType_normal || String2ULong(member.getNumBounces()) <= more_than)
    return false;
  // The notice tells the count, so it goes before the count starts again.
  // One not stored has been reported by the sender.
  SendHeldNotice(member, "");
  member.setMemberType(str.members.held);
  member.setDateHeld(DateStamp());
  member.setNumBounces("0");
  // Not written: the member stays "normal" with its count, and the next
  // periodic hold finds it again.
  return member.updateDatabase() == tovel_success;
}

tovel_result ProcessMemberBounce(const std::string& member_id, const std::string& bounce_header,
                                 const std::string& bounce_body, const std::string& cause, uint16_t code) {
  if (String2ULong(member_id) == 0) return tovel_failure;
  return ProcessMemberBounce(deqString{member_id}, mapStringString{}, bounce_header, bounce_body, cause, code);
}

tovel_result ProcessMemberBounce(const deqString& member_ids, const mapStringString& transaction_logs,
                                 const std::string& bounce_header, const std::string& bounce_body,
                                 const std::string& cause, uint16_t code) {
  const bool server_clean_auto = specific::getConfigValue(str.config.CleanAuto, "F") == kTrue;
  // Mail that arrived from outside must not drive the merge of the report.
  const std::string header = code == kBounceByMail ? DisarmMergeTags(bounce_header) : bounce_header;
  const std::string body = code == kBounceByMail ? DisarmMergeTags(bounce_body) : bounce_body;
  std::unique_ptr<list_settings> settings;
  const uint64_t failures = tovel_Table::WriteFailuresOfThisThread();
  for (const std::string& member_id : member_ids) {
    if (exiting()) break;
    bounce_one(member_id, transaction_logs, header, body, cause, server_clean_auto, settings);
  }
  return tovel_Table::WriteFailuresOfThisThread() == failures ? tovel_success : tovel_failure;
}
