// The moderate command: an administrator approves, rejects, repeats or times
// postings held in the moderation queue, by MessageID. Rights are asked per
// posting, of the list it was held for. Whole commands run one at a time
// under ModerateCommandLock; every table step of tovel_Moderate takes
// ModerateTableLock inside it, so the order is always command lock first.
//
// A time whose hour or minute is out of range, or a date whose day its month
// lacks, gets its format line and leaves that posting as it was; the other
// postings of the command are still acted on and the reply is sent.
#include "incoming/command_moderate.h"

#include "data/moderate.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

os_time_and_date (*ModerateCommandClock)() = tvl_time_and_date_now;

namespace {

using Words = tovel_OneIncoming::Words;

const char kDateFormat[] = "* sorry, approval date must be specified in this format: \"1998/07/26\"\n";
const char kTimeFormat[] = "* sorry, approval time must be specified in this format: \"21:50\"\n";
const char kMidnight[] = "* sorry, approval time must be specified in this format: \"21:45\"\n";
const char kResubmitFormat[] =
    "* sorry, but 'resubmit' must be specified like so: \"moderate resubmit Message-IDs 30d\"\n  (the 'd' is "
    "required, and means 'days' - the '30' in the example means 30 days.)\n";

// A word holding "-", "/", ":", "." or a lower-case "d" is a parameter
// ("30d", "1998/07/26", "21:50"); every other word is a message id.
bool is_parameter(const std::string& word) { return word.find_first_of("-/:.d") != std::string::npos; }

struct auto_approval {
  bool have_date = false;
  int32_t year = 0, month = 0, day = 0;
  int32_t hour = 0, minute = 0;
  // A value the calendar or the clock does not have: the posting stays as it was.
  bool impossible = false;
};

void read_date(std::string text, auto_approval& when, std::string& report) {
  ReplaceChar('-', '/', text);
  ReplaceChar('.', '/', text);
  deqString pieces;
  Split('/', true, text, pieces);
  if (pieces.size() != 3) {
    report += kDateFormat;
    return;
  }
  int32_t year = static_cast<int32_t>(String2ULong(pieces[0]));
  const int32_t month = static_cast<int32_t>(String2ULong(pieces[1]));
  const int32_t day = static_cast<int32_t>(String2ULong(pieces[2]));
  if (year < 97) year += 2000;
  else if (year <= 99) year += 1900;
  if (year < 1997 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31) {
    report += kDateFormat;
    return;
  }
  if (!os_date::day_exists(year, month, day)) {
    report += kDateFormat;
    when.impossible = true;
    return;
  }
  when.have_date = true;
  when.year = year;
  when.month = month;
  when.day = day;
}

void read_time(const std::string& text, auto_approval& when, std::string& report) {
  deqString pieces;
  Split(':', true, text, pieces);
  if (pieces.size() != 2) {
    report += kTimeFormat;
    return;
  }
  const uint32_t hour = String2ULong(pieces[0]);
  const uint32_t minute = String2ULong(pieces[1]);
  if (hour > 23 || minute > 59) {
    report += kTimeFormat;
    when.impossible = true;
    return;
  }
  when.hour = static_cast<int32_t>(hour);
  when.minute = static_cast<int32_t>(minute / 10 * 10);
}

// Sets AutoApDate of the loaded row from the parameters, read anew for each
// posting; the report says what was done or why not.
void set_approval_time(tovel_OneIncoming& message, tovel_Moderate& row, const std::string& id,
                       const Words& parameters, std::string& report) {
  auto_approval when;
  for (const std::string& parameter : parameters) {
    if (parameter.find(':') == std::string::npos) read_date(parameter, when, report);
    else read_time(parameter, when, report);
  }
  if (when.impossible) return;
  if (when.hour == 0 && when.minute == 0) {
    report += kMidnight;
    return;
  }
  const os_time time(when.hour, when.minute, 0);
  os_date date;
  if (when.have_date) {
    date = os_date(when.year, when.month, when.day);
  } else {
    const os_time_and_date now = ModerateCommandClock();
    date = now.date();
    const int32_t seconds = time.hour() * 3600 + time.minute() * 60;
    const os_time& current = now.time();
    if (seconds < current.hour() * 3600 + current.minute() * 60 + current.second()) date.add_days(1);
  }
  const os_time_and_date moment(date, time);
  tovel_assert(row.setAutoApDate(moment.format("%Y%m%d%H%M")) == tovel_success);
  row.updateDatabase();
  const std::string readable = moment.format("%a, %d %b %Y %H:%M");
  message.AppendToInMailTransact("MODERATE TIME set to approve message at: " + readable);
  report += "* Set auto-approval time to " + readable + " for message " + id + "\n";
}

void set_resubmit(tovel_OneIncoming& message, tovel_Moderate& row, const std::string& id, const std::string& address,
                  const Words& parameters, std::string& report) {
  if (parameters.size() != 1) {
    report += kResubmitFormat;
    return;
  }
  tovel_assert(parameters[0].size() < 50);
  const std::string days = UnpadNumber(parameters[0]);
  tovel_assert(row.setReSubmit(days) == tovel_success);
  tovel_assert(row.appendTransact("Message resubmit interval set to " + days + " by '" + address + "' by email") ==
               tovel_success);
  row.updateDatabase();
  message.AppendToInMailTransact("MODERATE RESUBMIT succeeded for message: " + id);
  if (days != "0") report += "* message resubmission set for every " + days + " days.\n";
  else report += "* message resubmission reset to zero, so will not be resubmitted\n";
}

}  // namespace

tovel_result tovel_OneIncoming::do_command_Moderate(const std::string& address, const std::string& name,
                                                    const std::string& action, const Words& words) {
  semaphore_lock guard(Semaphores->ModerateCommandLock);
  TOVEL_TRACE("MODERATE DefaultEmailAddress='" + address + "'  aRealName='" + name);
  Words parameters, ids;
  for (const std::string& word : words) (is_parameter(word) ? parameters : ids).push_back(word);
  const std::string server = Brand::getEmailAdminAt() + FromTovelAddress();
  if (ids.empty()) {
    tovel_result retval =
        AppendToResponse(listName, "moderate-failed", "0", server, server, address, "Re: your moderate request",
                         "Sorry, but you did not specify any message IDs to effect.", "", "", false);
    tovel_assert(retval == tovel_success);
    AppendToInMailTransact("MODERATE command failed because of improper command syntax, not enough words");
    return tovel_failure;
  }
  if (debug_trace_is_on) {
    TOVEL_TRACE("  MODERATE ids:");
    for (const std::string& id : ids) TOVEL_TRACE(id);
  }
  std::string report;
  tovel_Moderate row;
  for (const std::string& id : ids) {
    if (row.setMessageID(id) != tovel_success || row.retrieveFromMessageID() != tovel_success) {
      report += "* No moderated message found with ID " + id + "\n";
      AppendToInMailTransact("MODERATE unknown message id: " + id);
      continue;
    }
    const std::string list = row.getList();
    if (!IsAllowedToAdminThisList(list)) {
      report += "* You do not have security rights to the '" + list + "' mailing list.\n";
      AppendToInMailTransact("MODERATE command not allowed because not an admin of list: '" + list + "'");
      continue;
    }
    if (action == "approve") {
      tovel_assert(row.appendTransact("Message approved by '" + address + "' by email") == tovel_success);
      report += "* Approved message " + id + " - Subject: " + row.getHdrSubject() + "\n";
      row.approveMessage(address);
      AppendToInMailTransact("MODERATE APPROVE succeeded for message: " + id);
    } else if (action == "reject") {
      report += "* Rejected message " + id + " - Subject: " + row.getHdrSubject() + "\n";
      row.rejectMessage();
      AppendToInMailTransact("MODERATE REJECTED succeeed for message: " + id);
    } else if (action == "resubmit") {
      set_resubmit(*this, row, id, address, parameters, report);
    } else if (action == "time") {
      set_approval_time(*this, row, id, parameters, report);
    }
  }
  tovel_result retval = AppendToResponse(listName, "moderate", "0", server, server, address,
                                         "Re: your moderate command", "The following actions were taken: \n\n" + report,
                                         "", "", false);
  tovel_assert(retval == tovel_success);
  AppendToInMailTransact("MODERATE command notification sent to administrator: '" + address + "'");
  return tovel_success;
}
