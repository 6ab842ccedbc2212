// The report command: "report <list> option ...". The options choose the
// period (a number of days back from today, or a range of two stored dates)
// and three switches; the membership report is mailed to the requester as a
// message of its own and the command reply only says so. An option that is
// not understood is answered in the reply and the report is made anyway.
#include <cstdint>

#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/random.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

namespace {

constexpr uint32_t kMostDays = 99999;
// Both ends of a range must read above this to be taken for dates.
constexpr uint32_t kDateFloor = 19900000;
// No sensible option comes near this; a longer one is noted and still read.
constexpr size_t kOptionLength = 50;
constexpr uint32_t kBoundaryLength = 70;
const char kBoundaryAlphabet[] = "-+---";
const char kPrinted[] = "%Y.%m.%d";

struct report_settings {
  bool detail = false;
  bool chart = true;
  bool csv = false;
  os_date first;
  os_date last;
};

std::string period_text(const report_settings& s, const char* single, const char* range) {
  if (s.first == s.last) return single + s.first.format(kPrinted);
  return range + s.first.format(kPrinted) + "-" + s.last.format(kPrinted);
}

// Both halves of "CCYYMMDD-CCYYMMDD", when the word is such a range.
bool date_range(const std::string& word, os_date& first, os_date& last) {
  deqString parts;
  Split('-', true, word, parts);
  if (parts.size() != 2 || String2ULong(parts[0]) <= kDateFloor || String2ULong(parts[1]) <= kDateFloor)
    return false;
  first = cbDate2osDate(parts[0]);
  last = cbDate2osDate(parts[1]);
  return true;
}

void not_recognized(tovel_OneIncoming& m, const std::string& address, const std::string& word, bool transcribe) {
  const std::string server = Brand::getEmailAdminAt() + m.FromTovelAddress();
  tovel_result retval =
      m.AppendToResponse(m.listName, "list-report-option-wrong", "0", server, server, address, "re: your report",
                         "The report option: " + word + " is not recognized.", "", "", false);
  tovel_assert(retval == tovel_success);
  if (transcribe) m.AppendToInMailTransact("The report option: '" + word + "' is not recognized.");
}

void read_option(tovel_OneIncoming& m, const std::string& address, const std::string& word, const os_date& today,
                 report_settings& s) {
  if (word == "detail") {
    s.detail = true;
    m.AppendToInMailTransact("Set report to include email addresses");
    return;
  }
  if (word == "csv") {
    s.csv = true;
    m.AppendToInMailTransact("Set report to send data as CSV format");
    return;
  }
  if (word == "nochart") {
    s.chart = false;
    m.AppendToInMailTransact("Set report to not include chart");
    return;
  }
  const bool dash = word.find('-') != std::string::npos;
  const uint32_t number = String2ULong(word);
  if (!dash && number >= 1 && number <= kMostDays) {
    if (word.size() >= kOptionLength) tovel_assertion_failed("aOption.size() < 50", __FILE__, __LINE__);
    s.first = today;
    s.first.add_days(-static_cast<int32_t>(number - 1));
    m.AppendToInMailTransact("Set report to process back " + UnpadNumber(word) + " days from today");
    return;
  }
  if (dash && number > kDateFloor) {
    if (!date_range(word, s.first, s.last)) {
      not_recognized(m, address, word, false);
      return;
    }
    m.AppendToInMailTransact(period_text(s, "Set report to process for date: ", "Set report to process for dates: "));
    return;
  }
  not_recognized(m, address, word, true);
}

}  // namespace

tovel_result tovel_OneIncoming::do_command_Report(const std::string& address, const std::string& list,
                                                  const Words& words) {
  if (debug_trace_is_on.load(std::memory_order_relaxed)) {
    TOVEL_TRACE("REPORT DefaultEmailAddress='" + address + "'  aList='" + list + "'");
    TOVEL_TRACE("  Options:");
    for (const std::string& word : words) TOVEL_TRACE(word);
  }
  const os_date today = tvl_date_today();
  report_settings s;
  s.first = today;
  s.first.add_days(-CalculateDaysInMonthToSameDay(today));
  s.last = today;
  for (const std::string& word : words) read_option(*this, address, ToLowerCase(word), today, s);

  AppendToInMailTransact("Performing report of list " + list + period_text(s, " for ", " from ") +
                         ", chart: " + Bool2String(s.chart) + ", include detail: " + Bool2String(s.detail));
  tovel_RandomNumber random;
  const std::string boundary = random.CreateRandomSeparator(kBoundaryAlphabet, kBoundaryLength);
  std::string body, attachments;
  DoSubReport(list, osDate2cbDate(s.first), osDate2cbDate(s.last), s.detail, s.chart, body, attachments, boundary,
              s.csv);
  body += attachments;

  const std::string stamp = today.format(kPrinted);
  const std::string server = Brand::getEmailNameAt() + FromTovelAddress();
  if (!body.empty()) {
    const std::string headers =
        s.csv ? "MIME-Version: 1.0\nContent-type: Multipart/Mixed; boundary=\"" + boundary + "\"\n" : "";
    tovel_result retval = AppendToResponse(list, "list-report", "0", server, server, address,
                                           "re: your report command",
                                           "Report was sent to you as a separate email message.", "", "", false);
    tovel_assert(retval == tovel_success);
    const std::string subject = s.detail ? list + " detailed " + " report for " + stamp : list + " report for " + stamp;
    SendIncomingServerMessage(list, "list-report", "0", server, server, address, subject, body, "", "", headers, false,
                              "7");
  } else {
    AppendToInMailTransact("Report is zero bytes long");
    tovel_result retval = AppendToResponse(list, "list-report", "0", server, server, address,
                                           list + " report for " + stamp, "No report data is available", "", "",
                                           false);
    tovel_assert(retval == tovel_success);
  }
  AppendToInMailTransact("Send list report for " + stamp + " to " + address);
  return tovel_success;
}
