// Holding a posting for a moderator: the posting becomes a moderate row
// (with its automatic-approval moment when the list sets one), and the
// posting's own outgoing record becomes the notice to the moderators, which
// tells them how to approve or reject it by command mail and lists the
// list's other held postings. The notice goes to the members set to receive
// moderation notices; a list without any tells the members who receive
// administrative mail instead, so a held posting is never left unknown to
// everyone. Each moderate operation takes ModerateTableLock by itself.
#include <string>

#include "data/cache.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/moderate.h"
#include "data/outmail.h"
#include "data/sites.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/random.h"
#include "foundation/vocab.h"
#include "incoming/one_incoming.h"
#include "incoming/personal_addresses.h"
#include "incoming/posting_texts.h"
#include "data/brand.h"
#include "outgoing/mail_merge.h"

namespace {

constexpr uint32_t kBoundaryLength = 70;

// The inmail columns a held posting keeps; the rest are the queue's own.
const char* const kHeldColumns[] = {"Type",       "List",    "HdrFromSpc", "To",        "HdrFrom",
                                    "HdrTo",      "HdrDate", "HdrSubject", "HdrAll",    "Body",
                                    "PurgeMess",  "MaxRecips", "RecipType", "Title",    "Transact"};

// RelPending days from today, less one, at RelHour; a moment already past
// moves one day on.
os_time_and_date approval_moment(uint32_t days, uint32_t hour) {
  const os_time_and_date now = tvl_time_and_date_now();
  os_date date = now.date();
  date.add_days(static_cast<int32_t>(days) - 1);
  os_time_and_date moment(date, os_time(static_cast<int32_t>(hour), 0, 0));
  if (moment.seconds_since(now) < 0) moment = os_time_and_date(date.add_days(1), moment.time());
  return moment;
}

std::string login_lines(const std::string& server, const std::string& command) {
  return "send the following two line message to\n" + server + "\n\n" +
         "   login (enter your password here)\n   moderate " + command + "\n\n";
}

// The commands for one held posting; the plain notice says "(delete)".
std::string approve_and_reject(const std::string& server, const std::string& id, bool say_delete) {
  return "---\n\nTo approve this message, " + login_lines(server, "approve " + id) + "---\n\nTo reject " +
         (say_delete ? "(delete) " : "") + "this message, " + login_lines(server, "reject " + id);
}

// The list's held postings, the new one included, when there are two or
// more; ids in text order, as the map holds them.
std::string pending_block(const std::string& list, const std::string& server) {
  tovel_StringMap held;
  {
    tovel_Moderate finder;
    if (finder.setList(list) != tovel_success) tovel_assert(false);
    if (finder.getAllWithListText(held) != tovel_success) return "";
  }
  if (held.size() < 2) return "";
  std::string block = "\n\n" + std::string(72, '-') + "\n\nThe following moderated messages are also currently pending:\n\n";
  std::string ids;
  for (const auto& [id, description] : held) {
    block += " * Message " + id + "\n * Subject: " + description + "\n\n";
    ids += id + " ";
  }
  block += "\n---\n\nTo approve these messages, " + login_lines(server, "approve " + ids);
  block += "---\n\nTo reject (delete) these messages, " + login_lines(server, "reject " + ids);
  return block;
}

std::string random_boundary() {
  tovel_RandomNumber local;
  tovel_RandomNumber* random = TovelRandomNumber != nullptr ? TovelRandomNumber : &local;
  return random->CreateRandomSeparator("-+---", kBoundaryLength);
}

struct moderation_notice {
  std::string header;
  std::string body;
};

// The two-part digest: the notice as an embedded message with the notice's
// own header block, then the posting as the list would receive it.
moderation_notice digest_notice(const std::string& header, const std::string& list, const std::string& schedule,
                                const std::string& server, const std::string& id, const std::string& posting,
                                const std::string& pending) {
  const std::string boundary = random_boundary();
  std::string body = "--" + boundary + "\n\n" + header + "\n\n";
  body += "The attached message destined for " + list +
          " has been received. This \nmessage requires your approval before it will be sent to the list.\n";
  if (!schedule.empty()) body += "\n" + schedule + "\n";
  body += approve_and_reject(server, id, false);
  body += "\n---\n\n" + posting;
  body += pending;
  body += "\n\n--" + boundary + "\n\n" + posting;
  body += "\n--" + boundary + "--";
  return {header + "\nMime-Version: 1.0\nContent-Type: multipart/digest; boundary=\"" + boundary + "\"", body};
}

// The members to notify, address -> MemberID: those set to receive the
// notices, else those who receive administrative mail (true then).
bool load_recipients(const std::string& list, tovel_StringMap& recipients) {
  tovel_Members finder;
  if (finder.setList(list) != tovel_success) tovel_assert(false);
  finder.fetchAllRcvModerated(recipients);
  if (!recipients.empty()) return false;
  finder.fetchAllRcvAdmMail(recipients);
  return !recipients.empty();
}

void fill_held_row(const tovel_InMail& in, const tovel_Members& member, const tovel_Lists& list,
                   tovel_Moderate& held) {
  tovel_StringMap received, columns;
  in.getAll(received);
  for (const char* column : kHeldColumns)
    if (auto found = received.find(column); found != received.end()) columns[column] = found->second;
  columns["Status"] = "new";
  columns["MemberID"] = member.getMemberID();
  columns["ModHdrDate"] = list.getModHdrDate();
  if (held.setAll(columns) != tovel_success) tovel_assert(false);
}

std::string notice_header(const std::string& list, const std::string& domain, const std::string& server) {
  return "To: \"" + list + " moderators\" <" + list + "-owner" + "@" + domain + ">" + "\n" + "From: \"" +
         Brand::getName() + "\" <" + server + ">" + "\n" + "Subject: " + list + " moderated message" + "\n" +
         "Date: " + SMTPDateStamp() + "\n" + "Message-Id" + ": " + DefaultMessageId();
}

}  // namespace

tovel_result tovel_OneIncoming::process_list_moderate_this_message(tovel_Members& member, tovel_Sites& site,
                                                                   tovel_OutMail& outmail, tovel_Lists& list) {
  const uint32_t days = String2ULong(list.getRelPending());
  const uint32_t hour = String2ULong(list.getRelHour());
  const std::string server = ServerAddress(*this);
  std::string notice = "The following attached message destined for " + listName +
                       " has been received. This \nmessage requires your approval before it will be sent to the "
                       "list.\n";

  tovel_StringMap recipients;
  const bool administrators = load_recipients(listName, recipients);
  tovel_Moderate held;
  fill_held_row(inMail, member, list, held);

  std::string schedule;
  if (days != 0) {
    const os_time_and_date moment = approval_moment(days, hour);
    if (held.setAutoApDate(moment.format("%Y%m%d%H%M")) != tovel_success) tovel_assert(false);
    schedule = "This message is scheduled to be automatically approved on:\n" + DateTimeEasyRead(moment);
    notice += "\n" + schedule + "\n";
    if (held.appendTransact(schedule) != tovel_success) tovel_assert(false);
  }
  notice += "\n";

  const auto both_logs = [&](const std::string& line) {
    AppendToInMailTransact(line);
    if (held.appendTransact(line) != tovel_success) tovel_assert(false);
  };

  if (recipients.empty()) {
    TOVEL_TRACE("No-one is set to receive moderated message notifications for list: " + listName);
    both_logs("Warning: no-one is set to receive moderated message notifications for this list: '" + listName + "'");
    if (held.createNew() != tovel_success) return tovel_failure;
    // Nobody receives a notice: the administrator must still learn that a
    // posting waits.
    TOVEL_NOTIFY("A posting to list '" + listName + "' is held for moderation with moderated ID " +
                 held.getMessageID() + ", and no member is set to receive its notice");
    AppendToInMailTransact("The moderated ID for this message is: " + held.getMessageID());
    return tovel_success;
  }

  if (administrators)
    both_logs("No-one is set to receive moderated message notifications for this list: '" + listName +
              "'; notifying the members who receive administrative mail");
  both_logs("Sent moderated message notifications to " + ULong2String(static_cast<uint32_t>(recipients.size())) +
            " admins");
  if (held.createNew() != tovel_success) return tovel_failure;
  const std::string id = held.getMessageID();
  notice += approve_and_reject(server, id, true);

  const std::string posting = outmail.getHdrAll() + "\n\n" + outmail.getBody();
  const bool plain = Cache != nullptr && String2Bool(Cache->ConfigValue(str.config.modnotold, "F"));
  if (plain) notice += "\n---\n\n" + posting;
  const std::string pending = pending_block(listName, server);
  notice += pending;

  if (outmail.setType("owner-moderated-posting") != tovel_success) tovel_assert(false);
  if (outmail.setPriority("1") != tovel_success) tovel_assert(false);
  const std::string header = notice_header(listName, FromTovelAddress(), server);
  moderation_notice made =
      plain ? moderation_notice{header, notice} : digest_notice(header, listName, schedule, server, id, posting, pending);
  if (tovel_MailMerge::PerformSubstitutions(inMail, member, list, site, made.body) != tovel_success)
    tovel_assert(false);
  if (tovel_MailMerge::PerformSubstitutions(inMail, member, list, site, made.header) != tovel_success)
    tovel_assert(false);
  outmail.swapBody(made.body);
  if (outmail.setHdrAll(made.header) != tovel_success) tovel_assert(false);

  std::string id_to_send;
  for (const auto& [address, member_id] : recipients) id_to_send += (id_to_send.empty() ? "" : " ") + member_id;
  if (outmail.setID_ToSend(id_to_send) != tovel_success) tovel_assert(false);
  if (outmail.createNew() != tovel_success) return tovel_failure;
  AppendToInMailTransact("The moderated ID for this message is: " + id);
  return tovel_success;
}
