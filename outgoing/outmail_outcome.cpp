// The end of a delivery attempt of one outmail row: its next status and retry
// time, the owners' delivery notice and the administrators' progress report,
// and the in-memory sending of one server message.
#include <system_error>

#include "data/cache.h"
#include "data/outmail.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"
#include "data/brand.h"
#include "outgoing/send_message.h"
#include "outgoing/server_messages.h"

namespace {

const char kRule[] = "---------------------------------------------------------------------\n";
constexpr uint32_t kRetryAfterButton = 60;  // minutes: the 'set to retry' button means one hour
const char kTryOneTime[] = "try-one-time";

bool shutting_down() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

// Works in seconds since midnight so that whole days carry over into the date. Example: 23:30:00
// plus 60 minutes is 84600 + 3600 = 88200 seconds, which is 1 day and 1800 seconds, so the result
// is 00:30:00 on the next day.
os_time_and_date add_minutes(const os_time_and_date& when, uint32_t minutes) {
  const int64_t seconds = int64_t(when.time().hour()) * 3600 + when.time().minute() * 60 + when.time().second() +
                          int64_t(minutes) * 60;
  os_date date = when.date();
  date.add_days(static_cast<int32_t>(seconds / 86400));
  const int32_t rest = static_cast<int32_t>(seconds % 86400);
  return os_time_and_date(date, os_time(rest / 3600, rest / 60 % 60, rest % 60));
}

std::string delivery_status_text(const tovel_OutMail& mail) {
  return "Current delivery status after " + mail.getSendTry() + " delivery attempts is:\n\n" + mail.getTransact() +
         kRule;
}

std::string message_reproduced(const tovel_OutMail& mail) {
  return "\nFor your information, the message being delivered is reproduced below.\n\n" + mail.getHdrAll() +
         "\n\n" + mail.getBody() + "\n";
}

const char kDetailsHeading[] = "Detailed delivery report for each undeliverable member: \n\n";

}  // namespace

// The order of the cases decides: a message with no recipient left is done whatever button was
// pressed, then a button overrules the retry schedule, and only then does the schedule count. Both
// outcomes set the status in this object only; the caller has to write the row. retryText is
// filled only when a retry follows and is otherwise left as it came.
tovel_result tovel_OutMail::SetNextStatusAndRetryTime(std::string& retryText) {
  // A delay of 0 means that no further try is planned for this number of attempts. Without a cache
  // the delay is 0 too, so the message ends as done unless the retry button was pressed.
  uint32_t delay = Cache != nullptr ? Cache->getRetryTiming(String2ULong(getSendTry())) : 0;
  const std::string change = Global->getOutMailStatusChange(getMessageID());
  bool done = false;
  if (getE_ToSend().empty() && getE_Trans().empty() && getID_ToSend().empty() && getID_Trans().empty()) {
    done = true;
  } else if (change == str.status.done) {
    Global->removeOutMailStatusChange(getMessageID());
    done = true;
    appendTransact("Mail job stopped and finished because the 'set to done' button was pressed for this message.");
  } else if (change == str.status.retry) {
    // The request is removed once it is acted on, or the next attempt would find it again. The
    // fixed delay replaces the scheduled one, so a retry takes place even where the schedule had
    // run out.
    Global->removeOutMailStatusChange(getMessageID());
    delay = kRetryAfterButton;
    appendTransact(
        "Mail job stopped and set to retry in one hour because the 'set to retry' button was pressed for this "
        "message.");
  } else if (delay == 0) {
    done = true;
  }
  // Read once, so that the log line, the retry time and the priority agree even if the shutdown
  // begins while this runs. A message that is done stays done at shutdown.
  const bool exiting = shutting_down();
  if (exiting) appendTransact("Mail job stopped because the application is shutting down.");
  if (done) {
    setStatus(str.status.done);
    appendTransact("Done sending this message.");
    setFinished(EuroDateStamp() + " " + tvl_time_and_date_now().format("%H:%M"));
    return tovel_success;
  }
  setStatus(str.status.retry);
  const os_time_and_date now = tvl_time_and_date_now();
  const os_time_and_date when = exiting ? now : add_minutes(now, delay);
  setPriority(exiting ? "3" : "8");
  // At shutdown the text still names the delay, although the retry is now.
  retryText = DateTimeEasyRead(when) + " (in " + MinutesElapsedToEasyRead(delay) + ")";
  // Year, month, day, hour and minute with fixed widths, so that retry times compare as text in
  // the order of time. The seconds are dropped.
  setRetryTime(when.format("%Y%m%d%H%M"));
  return tovel_success;
}

// Appends to the text, so whatever the caller put there stays in front. The report section appears
// only when detailed is set; with no report to show it says so instead of leaving the heading
// bare.
tovel_result tovel_OutMail::BuildTransactNotificationForListOwners(bool detailed, const tovel_StringMap& details,
                                                                   std::string& text) {
  text += "This is a notification of the progress made in sending a message.\n\nYou are receiving this "
          "notification because '" +
          getList() +
          "' \nis set to send delivery progress notifications to list admins.\n\n" + kRule + "\n" +
          delivery_status_text(*this);
  if (detailed) {
    text += kDetailsHeading;
    if (details.empty()) {
      text += "*** All remaining recipients were successfully sent to: nothing to report.\n\n";
    } else {
      // Summed in 64 bits. The reservation adds a tenth for the separators of six characters after
      // each report: 100000 characters of reports reserve 110000 beyond the present text. If that
      // is too little, the string simply grows while the reports are added.
      uint64_t total = 0;
      for (const auto& [recipient, report] : details) total += report.size();
      try {
        // One reservation for a report that may hold thousands of transcripts.
        text.reserve(static_cast<size_t>(text.size() + total * 11 / 10));
        for (const auto& [recipient, report] : details) text += report + "\n---\n\n";
      } catch (const std::bad_alloc&) {
        text += "The operating system was unable to fulfill a request for " + std::to_string(total) +
                " bytes, so report details have been truncated.\n";
      }
    }
    text += kRule;
  }
  text += message_reproduced(*this);
  return tovel_success;
}

// Takes a comma-separated list of addresses and sends the same body to each, one message per
// address. With no undeliverable recipient to report, nothing is sent at all.
tovel_result tovel_OutMail::SendTransactNotificationToServerAdmin(const std::string& recipients,
                                                                  const tovel_StringMap& details) {
  if (details.empty()) return tovel_success;
  std::string body = "This is a notification of the progress made in sending a message.\n\n";
  body += "You are receiving this notification because the server config page has\n";
  body += "set you to receive delivery progress notifications for every message\nTovel sends.\n\n";
  body += kRule;
  body += "\n" + delivery_status_text(*this) + kDetailsHeading;
  for (const auto& [recipient, report] : details) body += report + "\n---\n\n";
  body += kRule + message_reproduced(*this);
  deqString addresses;
  Split(',', false, recipients, addresses);
  const std::string sender = Brand::getEmailNameAt() + DetermineFromTovelAddress("", "");
  for (const std::string& address : addresses) {
    bool skip = false;
    // An administrator whose own address is among the undeliverable ones gets no report: that mail
    // could fail as well and cause another report, and so on. Case is ignored in the comparison,
    // and one match is enough.
    for (const auto& [recipient, report] : details) skip = skip || ToLowerCase(recipient) == ToLowerCase(address);
    if (skip) TOVEL_TRACE("Skipping debug notification to admin to avoid loop: " + address);
    TOVEL_TRACE("Sending debug mail progress notification to: " + address);
    if (skip) continue;
    sendTovelMessage("", "debug email log", "0", sender, sender, address, "Email debug log for: " + getMessageID(),
                     body, "", "", "", true, "7");
  }
  return tovel_success;
}

// Thread entry that takes over the message: it is deleted here on every path, so the starter must
// not touch it once the thread runs. No exception of the send may leave this function, since one
// escaping from a thread would end the whole program.
void* OutMailSendInMemory(void* arg) {
  auto* message = static_cast<tovel_OutMail*>(arg);
  if (thread_stat_is_on.load()) LogThreadActivity("[OUTMAIL] sending out going message from memory", __FILE__, __LINE__);
  // With mail switched off or a shutdown under way no attempt is made, and the message goes
  // straight into a row.
  bool store = Global->no_mail || shutting_down();
  if (!store) {
    // Starts as temporary so that an exception in the send leaves a failure that may be tried
    // again. A message delivered or found unreachable needs no row, nor does a try-one-time
    // message that failed for now.
    memory_send_outcome outcome = memory_send_outcome::temporary;
    // A send cut short by an exception counts as failed for the time being.
    bool engine_there = true;
    try {
      engine_there = SendOutMailFromMemory(*message, outcome) == tovel_success;
    } catch (const std::system_error& error) {
      tovel_report_os_exception("OutMailSendInMemory", error.what());
    } catch (...) {
      tovel_report_unknown_exception("OutMailSendInMemory", __FILE__, __LINE__);
    }
    // Without a delivery engine the message is kept as a row, whatever its
    // type, as with mail switched off: a server message is never lost.
    store = !engine_there || (outcome == memory_send_outcome::temporary && message->getType() != kTryOneTime);
  }
  if (store && message->createNew() != tovel_success) TOVEL_TRACE("Warning: unable to create new message");
  // Only after createNew, which still reads the message.
  delete message;
  return nullptr;
}
