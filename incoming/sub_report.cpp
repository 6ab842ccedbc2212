// The membership report of one list over a period: grand totals by member
// type, what changed in the period, and per day who joined, left or expired;
// as plain text, or as a MIME multipart body with one CSV file per kind of
// member and one of totals. Counts are unsigned 32-bit and divisions round
// down, as the report has always shown them.
#include "incoming/sub_report.h"

#include <array>
#include <cstdint>
#include <iterator>

#include "data/members.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/maphelpers.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "incoming/one_incoming.h"

namespace {

// Stored dates at or below this are unset or not dates at all.
constexpr uint32_t kDateFloor = 19900000;
// The widest bar of the day chart; up to kChartOneToOne members a day get one
// star each, beyond that the bars are scaled to the busiest day.
constexpr uint32_t kBarWidth = 55;
constexpr uint32_t kChartOneToOne = 54;

const char kPrinted[] = "%Y.%m.%d";

std::string printed(const os_date& date) { return date.format(kPrinted); }
std::string printed(const std::string& stored) { return printed(cbDate2osDate(stored)); }

// The six kinds of member, in the order the report shows them.
enum kind : size_t { k_normal, k_unsub, k_held, k_expired, k_private, k_confirm, k_kinds };

struct kind_texts {
  const std::string* type;
  const char* grand;   // plain report, grand totals
  const char* fresh;   // plain report, counts of the period
  const char* total;   // totals.csv, grand totals
  const char* added;   // totals.csv, counts of the period
};

const std::array<kind_texts, k_kinds> kKinds = {{
    {&MemberType_normal, "- Normal members: ", "- New normal members: ", "Total normal members, ",
     "New normal members, "},
    {&MemberType_unsub, "- Unsubscribed members: ", "- New unsubscribed members: ", "Total unsubscribed members, ",
     "New unsubscribed members, "},
    {&MemberType_held, "- Held members: ", "- New held members: ", "Total held members, ", "New held members, "},
    {&MemberType_expired, "- Expired members: ", "- New expired members: ", "Total expired members, ",
     "New expired members, "},
    {&MemberType_private, "- Unapproved (private) members: ", "- New unapproved (private) members: ",
     "Total unapproved (private) members, ", "New unapproved (private) members, "},
    {&MemberType_confirm, "- Unconfirmed members: ", "- New unconfirmed members: ", "Total unconfirmed members, ",
     "New unconfirmed members, "},
}};

// The CSV files of the MIME form, in their order in the message.
struct csv_part {
  kind of;
  const char* file;
  const char* words;
};
constexpr csv_part kParts[] = {
    {k_normal, "sub.csv", " subscribed members, "},   {k_unsub, "unsub.csv", " unsubscribed members, "},
    {k_confirm, "notcon.csv", " unconfirmed members, "}, {k_private, "private.csv", " private members, "},
    {k_expired, "expired.csv", " expired members, "}, {k_held, "held.csv", " held members, "},
};

const char kCsvHeader[] =
    "Member ID, Email Address, Full Name, List, Date Joined, Expire Date, Number Bounces, Date Bounce, Confirm "
    "Date, Date Held, Date Unsubscribed, User ID, Comment, Additional\r\n";

using counts = std::array<uint32_t, k_kinds>;

// The period's wording in its three places.
struct period_texts {
  std::string date_text;  // ends the part heads; its second CR LF ends the head
  std::string summary;    // first line of totals.csv
  std::string title;
  std::string wording;    // " for date X" or " for dates from X to Y"
  std::string heading;    // "For date X" or "For dates from X to Y"
};

period_texts period_wording(const std::string& list, const os_date& start, const os_date& end) {
  period_texts t;
  if (start == end) {
    t.date_text = printed(start) + "\r\n\r\n";
    t.wording = " for date " + printed(start);
    t.heading = "For date " + printed(start);
  } else {
    t.date_text = printed(start) + "-" + printed(end) + "\r\n\r\n";
    t.wording = " for dates from " + printed(start) + " to " + printed(end);
    t.heading = "For dates from " + printed(start) + " to " + printed(end);
  }
  t.summary = "Summary information for list " + list + t.wording + "\r\n";
  t.title = list + " report" + t.wording;
  return t;
}

std::string part_head(const std::string& boundary, const std::string& list, const char* file, const char* words,
                      const std::string& date_text) {
  return "--" + boundary + "\r\nContent-type: text/plain; charset=US-ASCII; name=\"" + file +
         "\"\r\nContent-transfer-encoding: 7BIT\r\nContent-description: " + list + words + date_text;
}

std::string csv_row(const tovel_Members& m, const std::string& list) {
  const std::string fields[] = {m.getMemberID(),          m.getEmailAddr(),         CSVCleanup(m.getFullName()),
                                list,                     DateToCSV(m.getDateJoined()), DateToCSV(m.getExpireDate()),
                                m.getNumBounces(),        DateToCSV(m.getDateBounce()), DateToCSV(m.getConfirmDat()),
                                DateToCSV(m.getDateHeld()), DateToCSV(m.getDateUnsub()), m.getUserID(),
                                CSVCleanup(m.getComment()), CSVCleanup(m.getAdditional())};
  std::string row = fields[0];
  for (size_t i = 1; i < std::size(fields); ++i) row += "," + fields[i];
  return row + "\r\n";
}

// Lines of the counts above 0, and the confirmation rate when both normal
// and unconfirmed members exist.
std::string count_lines(const counts& n, bool fresh) {
  std::string out;
  for (size_t k = 0; k < k_kinds; ++k)
    if (n[k] > 0) out += std::string(fresh ? kKinds[k].fresh : kKinds[k].grand) + ULong2String(n[k]) + "\n";
  if (n[k_confirm] > 0 && n[k_normal] > 0) {
    const uint32_t rate = n[k_normal] * 100u / (n[k_normal] + n[k_confirm]);
    out += "  Confirmation rate: " + ULong2String(rate) + "%\n";
  }
  return out;
}

// What one call gathers while it visits the selected members.
struct report_state {
  const std::string& list;
  const os_date end;
  const bool csv;
  counts fresh{};
  mapStringDeqString joined, unsubscribed, expired;
  std::array<std::string, k_kinds> rows;
};

// A member of a type that carries its own date (expired, held, unsub):
// filed under that date when it is set, else under DateJoined; one whose
// date lies after the period counts nowhere (false).
bool dated_member(report_state& s, kind k, const tovel_Members& m, const std::string& field,
                  const std::string& descriptor, mapStringDeqString* listing) {
  const bool field_set = String2ULong(field) >= kDateFloor;
  if (field_set && cbDate2osDate(field).day_number() > s.end.day_number()) return false;
  ++s.fresh[k];
  if (s.csv) {
    s.rows[k] += csv_row(m, s.list);
    return true;
  }
  if (listing == nullptr) return true;
  const std::string& joined = m.getDateJoined();
  std::string entry = descriptor;
  if (String2ULong(joined) > kDateFloor) {
    const os_date joined_date = cbDate2osDate(joined);
    const os_date field_date = cbDate2osDate(field);
    entry += " [joined " + printed(joined_date);
    if (String2ULong(field) > kDateFloor && joined_date.day_number() <= field_date.day_number())
      entry += ", member for " + Long2String(field_date.days_since(joined_date)) + " days";
    entry += "]";
  }
  PushBackValueToMapKey(field_set ? field : joined, entry, *listing);
  return true;
}

// Files a joining member (normal, confirm, private) under DateJoined.
void joined_member(report_state& s, kind k, const tovel_Members& m, const std::string& entry) {
  ++s.fresh[k];
  if (s.csv)
    s.rows[k] += csv_row(m, s.list);
  else
    PushBackValueToMapKey(m.getDateJoined(), entry, s.joined);
}

void visit(report_state& s, const tovel_Members& m) {
  std::string descriptor = m.getEmailAddr();
  if (!m.getFullName().empty()) descriptor += " (" + m.getFullName() + ")";
  if (descriptor.empty()) tovel_assertion_failed("user_descriptor.size() > 0", __FILE__, __LINE__);
  if (String2ULong(m.getDateJoined()) <= kDateFloor)
    tovel_assertion_failed("String2ULong(aMember.getDateJoined()) > 19900000", __FILE__, __LINE__);
  const std::string& type = m.getMemberType();
  if (type == MemberType_confirm) {
    joined_member(s, k_confirm, m, descriptor + " [not yet confirmed]");
  } else if (type == MemberType_private) {
    joined_member(s, k_private, m, descriptor + " [private: not yet approved]");
  } else if (type == MemberType_normal) {
    const bool confirmed = String2ULong(m.getConfirmDat()) > kDateFloor;
    joined_member(s, k_normal, m, confirmed ? descriptor + " [confirmed " + printed(m.getConfirmDat()) + "]"
                                            : descriptor);
  } else if (type == MemberType_expired) {
    if (dated_member(s, k_expired, m, m.getExpireDate(), descriptor, &s.expired) &&
        debug_trace_is_on.load(std::memory_order_relaxed))
      DebugDisplay(s.expired);
  } else if (type == MemberType_held) {
    dated_member(s, k_held, m, m.getDateHeld(), descriptor, nullptr);
  } else if (type == MemberType_unsub) {
    dated_member(s, k_unsub, m, m.getDateUnsub(), descriptor, &s.unsubscribed);
  } else {
    TOVEL_NOTIFY("Unknown member type in sub report: " + type + " list: " + m.getList() + " email: " +
                 m.getEmailAddr() + " id: " + m.getMemberID());
  }
}

// The ids of the members who joined or left in the period, each once, in
// text order ("100" before "20").
tovel_StringList selected_ids(tovel_Members& m, const std::string& start, const std::string& end) {
  tovel_StringList ids, left;
  m.GetIdsByDateJoined(start, end, ids);
  m.GetIdsByDateUnSub(start, end, left);
  Append(left, ids);
  SortDeqString(ids);
  UniqueDeqString(ids);
  return ids;
}

std::string section(uint32_t count, const char* has, const char* none, const mapStringDeqString& dates,
                    const std::string& start, const std::string& end, bool detail, bool chart) {
  if (count == 0) return none;
  std::string summary;
  tovel_OneIncoming::DoSubReportDateSummary(dates, start, end, detail, chart, summary);
  return "\n\n---\n\n" + ULong2String(count) + has + summary;
}

}  // namespace

std::string CSVCleanup(const std::string& value) {
  const bool comma = value.find(',') != std::string::npos;
  if (!comma && value.find('"') == std::string::npos) return value;
  std::string out;
  out.reserve(value.size() + 2);
  for (char c : value) {
    out += c;
    if (c == '"') out += '"';
  }
  return comma ? "\"" + out + "\"" : out;
}

std::string DateToCSV(const std::string& date) {
  // A short text would have us read past its end; it is no stored date.
  if (date.empty() || date[0] == ' ' || date.size() < 8) return "";
  return date.substr(4, 2) + "/" + date.substr(6, 2) + "/" + date.substr(0, 4);
}

void tovel_OneIncoming::DoSubReportDateSummary(const mapStringDeqString& dates, const std::string& start,
                                               const std::string& end, bool detail, bool chart, std::string& out) {
  out.clear();
  const os_date first = cbDate2osDate(start);
  const os_date last = cbDate2osDate(end);
  uint32_t largest = 0;
  std::string list_lines;
  for (const auto& [key, entries] : dates) {
    const uint32_t n = static_cast<uint32_t>(entries.size());
    if (n > largest) largest = n;
    if (!chart) list_lines += printed(key) + ": " + ULong2String(n) + "\n";
  }
  if (!chart) {
    out = list_lines;
    return;
  }
  std::string bar;
  RepeatChar('*', kBarWidth, bar);
  std::string detail_text;
  for (os_date day = first; day.day_number() <= last.day_number(); day.add_days(1)) {
    const auto found = dates.find(osDate2cbDate(day));
    const uint32_t n = found == dates.end() ? 0 : static_cast<uint32_t>(found->second.size());
    if (n == 0) {
      out += printed(day) + "\n";
      continue;
    }
    const uint32_t length = largest <= kChartOneToOne ? n : kBarWidth * (100u * n / largest) / 100u;
    out += printed(day) + " " + bar.substr(0, length) + " " + ULong2String(n) + "\n";
    if (!detail) continue;
    std::string joined;
    Collapse2String(found->second, "\n", joined);
    detail_text += "Date: " + printed(day) + ", Count: " + ULong2String(n) + "\n=====================\n" + joined +
                   "\n\n";
  }
  if (detail && !detail_text.empty()) out += "\nEmail address detail: \n\n" + detail_text;
}

tovel_result tovel_OneIncoming::DoSubReport(const std::string& list, const std::string& start,
                                            const std::string& end, bool detail, bool chart, std::string& body,
                                            std::string& attachments, std::string boundary, bool csv) {
  tovel_Members member;
  member.setList(list);
  const os_date first = cbDate2osDate(start);
  const os_date last = cbDate2osDate(end);
  counts grand{};
  for (size_t k = 0; k < k_kinds; ++k) {
    member.setMemberType(*kKinds[k].type);
    member.CountAllUsersOfType(grand[k]);
  }
  const period_texts texts = period_wording(list, first, last);

  report_state state{list, last, csv, {}, {}, {}, {}, {}};
  for (const std::string& id : selected_ids(member, start, end)) {
    // Each member is read afresh into a cleared record, so that nothing of
    // the previous one (a DateJoined the row leaves blank) carries over.
    member.clear();
    member.setMemberID(id);
    if (member.getMemberID().empty()) tovel_assertion_failed("aMember.getMemberID().size() > 0", __FILE__, __LINE__);
    if (member.retrieveFromMemberID() != tovel_success) continue;
    visit(state, member);
  }

  if (csv) {
    std::string totals;
    for (size_t k = 0; k < k_kinds; ++k) totals += std::string(kKinds[k].total) + ULong2String(grand[k]) + "\r\n";
    for (size_t k = 0; k < k_kinds; ++k)
      totals += std::string(kKinds[k].added) + ULong2String(state.fresh[k]) + "\r\n";
    body = "--" + boundary +
           "\r\nContent-type: text/plain; charset=US-ASCII\r\nContent-transfer-encoding: 7BIT\r\n"
           "Content-description: Mail message body\r\n\r\nMembers by type for " +
           list + texts.wording + "\r\n";
    for (const csv_part& part : kParts) {
      if (state.rows[part.of].empty()) continue;
      attachments += part_head(boundary, list, part.file, part.words, texts.date_text) + kCsvHeader;
      attachments += state.rows[part.of];
    }
    attachments += part_head(boundary, list, "totals.csv", " totals, ", texts.date_text) + texts.summary + totals;
    attachments += "--" + boundary + "--\r\n";
    return tovel_success;
  }

  // Held members count among those who subscribed, though no listing shows them.
  const uint32_t subscribed =
      state.fresh[k_normal] + state.fresh[k_private] + state.fresh[k_held] + state.fresh[k_confirm];
  std::string sections =
      section(subscribed, " members who subscribed:\n\n",
              "\n\n---\n\nNo new subscribed members during this date period.\n\n", state.joined, start, end, detail,
              chart);
  sections += section(state.fresh[k_unsub], " members who unsubscribed:\n\n",
                      "\n\n---\n\nNo members unsubscribed during this date period.\n\n", state.unsubscribed, start,
                      end, detail, chart);
  sections += section(state.fresh[k_expired], " members who expired:\n\n", "", state.expired, start, end, detail,
                      chart);

  body = texts.title + "\n---\n\n";
  body += "Grand total members by type for '" + list + "'\n" + count_lines(grand, false);
  body += "\n" + texts.heading + " members by type for '" + list + "'\n" + count_lines(state.fresh, true);
  body += "\n" + std::string(48, '-') + "\n\n";
  body += "Members by type for " + list + texts.wording;
  body += sections;
  return tovel_success;
}
