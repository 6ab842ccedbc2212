// The daily index, digest and MIME digest of every list. Each list's
// undigested postings are marked as they are taken in, before any row is
// queued, so a posting is never offered twice. Each text with recipients
// becomes one outmail row that the queue sends like any other, filling the
// recipient merge tags per member. Posting text is outsiders' text: it passes
// DisarmMergeTags before any merge. Every part of the MIME digest ends with a
// line feed before its delimiter line, whatever the posting's body ended with.
#include <string>

#include "data/cache.h"
#include "data/lists.h"
#include "data/log.h"
#include "data/members.h"
#include "data/messages.h"
#include "data/outmail.h"
#include "data/sites.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/random.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"
#include "incoming/personal_addresses.h"
#include "incoming/wrap.h"
#include "data/brand.h"
#include "outgoing/disarm_merge.h"
#include "foundation/mail_header.h"
#include "outgoing/server_messages.h"
#include "sched/fakeable_calls.h"
#include "sched/scheduler.h"

namespace {

// MIME allows a boundary of at most 70 characters, so this length cannot be raised.
constexpr uint32_t kSeparatorLength = 70;
// The digest text takes no more bodies once it is longer than this, although
// the notice speaks of 3 megabytes.
constexpr size_t kDigestTextLimit = 9'999'999;
// The leading line feed matters in the MIME digest: there the notice follows a Content-Type line
// directly, and the empty line it makes ends that part's headers.
constexpr char kSizeNotice[] = "\n3 megabyte max message size reached.\n\nNo more message bodies displayed.\n";
constexpr char kDigestTag[] = "digest_tag";
// More is taken than is kept, since folding line breaks and blanks shortens the text before the
// final cut to kSummaryKeep.
constexpr uint32_t kSummaryTake = 200;
constexpr uint32_t kSummaryKeep = 55;

const std::string kRule70(70, '-');
const std::string kRule69(69, '-');

// Falls back to a generator of its own when the shared one does not exist, so a separator can be
// made without that global being set up.
std::string make_separator() {
  tovel_RandomNumber local;
  tovel_RandomNumber* random = TovelRandomNumber != nullptr ? TovelRandomNumber : &local;
  return random->CreateRandomSeparator("-+---", kSeparatorLength);
}

// One left-to-right pass that resumes right after each inserted text.
void replace_in_one_pass(std::string& text, const std::string& from, const std::string& to) {
  // Resuming after the inserted text means a new pair formed with it is not folded again. Three
  // bars become two: the first pair shrinks to one bar, and the search goes on behind it. It also
  // ends the loop even if the new text contains the old one.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Flattens the start of a body into one line for the index. The order counts: line breaks and tabs
// must be bars before bars are folded. A body of "Hi,", CR LF, CR LF, "Bye" first gives
// "Hi,||||Bye", and one folding pass leaves "Hi,||Bye".
std::string summary_of(const std::string& body) {
  std::string summary = body.substr(0, kSummaryTake);
  for (char& c : summary)
    if (c == '\n' || c == '\r' || c == '\t') c = '|';
  replace_in_one_pass(summary, "||", "|");
  replace_in_one_pass(summary, " |", "|");
  replace_in_one_pass(summary, "  ", " ");
  // A summary of nothing but blanks is emptied completely. Blanks go before bars, so a blank that
  // stands behind leading bars stays.
  summary.erase(0, summary.find_first_not_of(' ') == std::string::npos ? summary.size()
                                                                        : summary.find_first_not_of(' '));
  summary.erase(0, summary.find_first_not_of('|') == std::string::npos ? summary.size()
                                                                        : summary.find_first_not_of('|'));
  return summary.substr(0, kSummaryKeep);
}

// Asked between postings, so an exit request stops the build at a posting's edge and never inside
// a half-written MIME part.
bool exit_requested() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

// "AUTHOR", "NOCHANGE" or the address that every MIME part's Reply-To names.
std::string reply_mode_of(const tovel_Lists& list, const std::string& domain) {
  // The setting is matched as a substring in any letter case, and AUTHOR is tested before
  // NOCHANGE, so a value containing both gives "AUTHOR". Anything else is used as the address
  // itself, in its original case.
  const std::string& reply_to = list.getReplyTo();
  if (!reply_to.empty()) {
    const std::string upper = ToUpperCase(reply_to);
    if (upper.find("AUTHOR") != std::string::npos) return "AUTHOR";
    if (upper.find("NOCHANGE") != std::string::npos) return "NOCHANGE";
    return reply_to;
  }
  // Without a setting, replies go to the list: with the short description "Garden Talk" the
  // address gets that as its quoted display name, otherwise it stands bare.
  if (!list.getDescShort().empty())
    return "\"" + list.getDescShort() + "\" <" + list.getName() + "@" + domain + ">";
  return list.getName() + "@" + domain;
}

// The posting's texts, disarmed.
struct posting_texts {
  std::string id, subject, from, date, body;
  // Parsed from the raw header, so its values are not disarmed yet; mime_part passes each one
  // through DisarmMergeTags as it copies it.
  tovel_mail_header header;
};

// Disarming happens here, once, so that the index, digest and MIME builders can all join these
// strings into text that is merged later.
posting_texts texts_of(const tovel_Messages& message) {
  posting_texts texts;
  texts.id = message.getMessageID();
  texts.subject = DisarmMergeTags(message.getHdrSubject());
  texts.from = DisarmMergeTags(message.getHdrFrom());
  texts.date = DisarmMergeTags(message.getHdrDate());
  texts.body = DisarmMergeTags(message.getBody());
  texts.header.ParseMessageHeader(message.getHdrAll());
  return texts;
}

// An empty subject or sender drops its line, while the Summary and ID lines are written in each
// entry. The closing empty line separates entries.
std::string index_entry(const posting_texts& p) {
  std::string entry;
  if (!p.subject.empty()) entry += "Subject: " + p.subject + "\n";
  if (!p.from.empty()) entry += "From:    " + p.from + "\n";
  entry += "Summary: " + summary_of(p.body) + "\n";
  return entry + "ID:      " + p.id + "\n\n";
}

// Builds one part of a multipart/digest, whose parts are messages by default. The empty line right
// after the delimiter therefore ends an empty set of part headers, and Subject begins the enclosed
// message's own header.
std::string mime_part(const posting_texts& p, const std::string& separator, const tovel_Lists& list,
                      const std::string& reply_mode) {
  std::string part = "--" + separator + "\n\nSubject: " + p.subject + "\n";
  // The list's own sender setting, when given, replaces the posting's author here; the plain
  // digest and the index still show the author.
  part += "From: " + (list.getSMTPFrom().empty() ? p.from : list.getSMTPFrom()) + "\n";
  part += "Date: " + p.date + "\n";
  if (reply_mode == "AUTHOR") {
    part += "Reply-To: " + p.from + "\n";
  } else if (reply_mode == "NOCHANGE") {
    // NOCHANGE copies the posting's own Reply-To, and a posting without one gets no such line.
    if (p.header.exists("Reply-To")) part += "Reply-To: " + DisarmMergeTags(p.header.get("Reply-To")) + "\n";
  } else {
    part += "Reply-To: " + reply_mode + "\n";
  }
  // The body is copied in its original encoding, so the headers that describe it must come along;
  // without them a reader could not decode an encoded or multipart posting.
  for (const char* name : {"MIME-Version", "Content-Type", "Content-Transfer-Encoding"})
    if (p.header.exists(name)) part += std::string(name) + ": " + DisarmMergeTags(p.header.get(name)) + "\n";
  part += "\n" + p.body;
  // A body without a final line feed would put the next delimiter on its last line.
  if (part.back() != '\n') part += "\n";
  return part;
}

// The number is the one the contents list shows for the same posting, so a reader can find it by
// searching for X-Message-Number. An empty date drops its line.
std::string digest_block(const posting_texts& p, uint32_t number) {
  std::string block = kRule70 + "\n\nSubject: " + p.subject + "\nFrom: " + p.from + "\n";
  if (!p.date.empty()) block += "Date: " + p.date + "\n";
  return block + "X-Message-Number: " + ULong2String(number) + "\n\n" + p.body + "\n";
}

// A mark not written leaves the posting for the next digest (the table's
// write-failure line tells of it).
void mark_digested(const std::string& id) {
  // The row is read afresh before it is changed, because the build keeps only ids and not the
  // message objects. A posting that can no longer be read is passed over.
  tovel_Messages message;
  message.setMessageID(id);
  if (message.retrieveFromMessageID() != tovel_success) return;
  message.setDigested("T");
  message.updateDatabase();
}

// After a failure the list is cleared and given its name again, so the callers, which ignore the
// result, go on with a named list and without half-read settings.
bool load_list(const std::string& name, tovel_Lists& list) {
  if (list.setName(name) == tovel_success && list.retrieveFromName() == tovel_success) return true;
  tovel_assertion_failed("aList.retrieveFromName() == tovel_success", __FILE__, __LINE__);
  list.clear();
  list.setName(name);
  return false;
}

// False means only that the cache is absent or knows no site for the list. A site row that cannot
// be read raises an assertion but still gives true.
bool load_site_of(const std::string& list, tovel_Sites& site) {
  std::string name;
  if (Cache == nullptr || Cache->ListSiteLookup(list, name) != tovel_success) return false;
  if (site.setName(name) != tovel_success || site.retrieveFromName() != tovel_success)
    tovel_assertion_failed("aSite.retrieveFromName() == tovel_success", __FILE__, __LINE__);
  return true;
}

std::string config_value(const char* key, const char* fallback) {
  return Cache != nullptr ? Cache->ConfigValue(key, fallback) : fallback;
}

// List texts innermost, then the site's, then the server's outermost.
void wrap_digest_texts(const tovel_Lists& list, const tovel_Sites& site, const std::string& message_header,
                       std::string& body) {
  // A layer with neither header nor footer is skipped. Each wrap takes the body as the layer
  // before left it, so the order of these three blocks decides the order on the page.
  if (!list.getDigestHdr().empty() || !list.getDigestFtr().empty())
    WrapHdrFooterAroundMessage(list.getDigestHdr(), list.getDigestFtr(), message_header, body);
  if (!site.getDigestHdr().empty() || !site.getDigestFtr().empty())
    WrapHdrFooterAroundMessage(site.getDigestHdr(), site.getDigestFtr(), message_header, body);
  const std::string header = config_value("DigestHdr", "");
  const std::string footer = config_value("DigestFtr", "");
  if (!header.empty() || !footer.empty()) WrapHdrFooterAroundMessage(header, footer, message_header, body);
}

// Takes the text by value and ignores the merge result: a failed merge leaves the text unchanged,
// and the unmerged text is what the caller gets.
std::string merged(const tovel_Lists& list, const tovel_Sites& site, std::string text) {
  SchedulerLinks.MergeListText(list, site, text);
  return text;
}

// The line feed goes in front because the header text so far does not end with one. The list's
// extra lines may hold merge tags, so callers merge after this step.
std::string with_list_headers(const tovel_Lists& list, std::string header) {
  if (!list.getSMTPHdrs().empty()) header += "\n" + list.getSMTPHdrs();
  return header;
}

// Gives the member ids of one subscription type, separated by blanks as the outmail row stores
// them. With no members the string is empty and count is 0, which makes the sender skip that kind
// of row.
std::string recipients_of(const std::string& list, const char* sub_type, uint32_t& count) {
  tovel_Members members;
  members.setList(list);
  members.setSubType(sub_type);
  tovel_StringList ids;
  members.getAllIdFromListSubtype(ids);
  count = static_cast<uint32_t>(ids.size());
  std::string joined;
  for (const std::string& id : ids) joined += (joined.empty() ? "" : " ") + id;
  return joined;
}

struct queued_row {
  // An empty id is the sign that the row was not created; bytes then stays 0.
  std::string id;
  size_t bytes = 0;
};

// All recipients of one kind share this single row, so header and body must be finished except for
// the tags filled per member.
queued_row queue_row(const std::string& list, const std::string& envelope_from, const std::string& recipients,
                     const std::string& header, const std::string& body, const char* type) {
  queued_row queued;
  tovel_OutMail row;
  row.setFrom(envelope_from);
  row.setList(list);
  row.setStatus("new");
  row.setCreated(SchedulerToday().format("%Y%m%d"));
  row.setID_ToSend(recipients);
  row.setHdrAll(header);
  row.setBody(body);
  row.setType(type);
  row.setPriority("6");
  if (row.createNew() != tovel_success) return queued;
  queued.id = row.getMessageID();
  queued.bytes = body.size() + header.size();
  return queued;
}

// Only reports: after the assertion the caller goes on to queue the row. The condition text tells
// which value was empty, since the line number reported is this helper's for each caller.
void check_given(const std::string& text, const char* condition) {
  if (text.empty()) tovel_assertion_failed(condition, __FILE__, __LINE__);
}

std::string joined_ids(const tovel_StringList& ids) {
  std::string joined;
  for (const std::string& id : ids) joined += (joined.empty() ? "" : ",") + id;
  return joined;
}

struct log_entry {
  const char* kind;   // "Digest" or "Index"
  const char* word;   // "digest" or "index"
  // The two counts differ when a list has both kinds of digest readers: with 12 digest and 5 MIME
  // digest members the title says 12 and the body says 17.
  uint32_t title_recipients;
  uint32_t recipients;
  std::string row_line;  // "Outgoing mail id for ...: " + id
  size_t bytes;
};

// Writes one row for one kind of mailing. Title and body share the same time string, taken once,
// so they cannot disagree by a second.
void write_log_row(const log_entry& entry, const std::string& list, const std::string& site,
                   const tovel_StringList& ids) {
  const std::string now = SchedulerNow().to_time_and_date().format("%x %T");
  const std::string kind = entry.kind;
  const std::string bytes = ULong2String(static_cast<uint32_t>(entry.bytes));
  tovel_Log log;
  log.setSource(std::string("tovel ") + entry.word + " posting");
  log.setUserName(entry.word);
  log.setReferer(entry.word);
  log.setSite(site);
  log.setList(list);
  log.setTitle(kind + " mailing to " + ULong2String(entry.title_recipients) + " recipients of " + list + " at " +
               now + " of " + bytes + " bytes");
  const std::string recipients = ULong2String(entry.recipients);
  log.setBody(kind + " mailing to " + list + " at " + now + " sent to " + recipients + " recipients.\r\n" +
              "Number of messages in " + entry.word + ": " + ULong2String(static_cast<uint32_t>(ids.size())) +
              "\r\nNumber of " + entry.word + " recipients: " + recipients +
              "\r\nMessage IDs of messages included: " + joined_ids(ids) + "\r\n" + entry.row_line + "\r\n" +
              kind + " byte size: " + bytes + " bytes");
  // A log row not written is told by the table's write-failure line; the
  // digest it describes is queued all the same.
  log.createNew();
}

// The command shown depends on the number of ids: one id gives a command for that message, two or
// more give a command by date and an example with the first two ids, and none gives no hint. The
// size tests are what make front(), ids[0] and ids[1] valid.
std::string index_hint(const tovel_StringList& ids, const std::string& list, const std::string& server,
                       const os_date& day) {
  if (ids.size() == 1)
    return "To receive the full text of this message, send the following\ncommand to " + server + "\n\n   get " +
           list + " " + ids.front() + "\n\n" + kRule69 + "\n";
  if (ids.size() > 1)
    return "To receive the full text of these messages, send the following\ncommand to " + server +
           "\n\n   get " + list + " " + day.format("%Y%m%d") +
           "\n\nOr, you can retrieve specific messages with a command such as:\n\n   get " + list + " " + ids[0] +
           " " + ids[1] + "\n\n" + kRule69 + "\n";
  return "";
}

}  // namespace

// A replaceable pointer, so that a generator with a known result can be put in; DoOneDigestIndex
// calls through it once for each list.
std::string (*tovel_Scheduler::MakeSeparator)() = make_separator;

// Has the signature of a thread function; the argument is unused. Each list's result is ignored,
// so one that fails does not keep the rest from their digests. After an exit request the remaining
// lists are still visited, but each build stops before its first posting and nothing is queued.
void* tovel_Scheduler::RunDigests(void*) {
  TOVEL_TRACE("Scheduler: running digests");
  tovel_Lists lists;
  tovel_StringList names;
  lists.getAllLists(names);
  for (const std::string& name : names) DoOneDigestIndex(name);
  return nullptr;
}

tovel_result tovel_Scheduler::DoOneDigestIndex(const std::string& list) {
  TOVEL_TRACE("Building digest & index for: " + list);
  // Made before the build and passed to both steps, because the delimiters inside the parts and
  // the boundary named in the mail header must be the same string.
  const std::string separator = MakeSeparator();
  tovel_StringList ids, digested;
  std::string index_entries, contents, digest_text, mime_parts;
  // The result need not be checked: a build that finds no site leaves digest_text and digested
  // empty, so nothing is sent or marked below.
  BuildDigestIndexTextForOneList(list, separator, ids, index_entries, contents, digest_text, mime_parts, digested);
  // Each posting taken in adds at least a rule and headers, so an empty text means that no posting
  // was read, whatever message_ids holds.
  if (!digest_text.empty() &&
      SendDigestIndexForOneList(list, separator, ids, index_entries, contents, digest_text, mime_parts) !=
          tovel_success)
    return tovel_failure;
  for (const std::string& id : digested) mark_digested(id);
  return tovel_success;
}

tovel_result tovel_Scheduler::BuildDigestIndexTextForOneList(const std::string& name, const std::string& separator,
                                                             tovel_StringList& message_ids,
                                                             std::string& index_entries, std::string& contents,
                                                             std::string& digest_text, std::string& mime_parts,
                                                             tovel_StringList& digested) {
  // All outputs are emptied before the first early return, and the caller relies on that when the
  // site is not found.
  message_ids.clear();
  digested.clear();
  index_entries.clear();
  contents.clear();
  digest_text.clear();
  mime_parts.clear();
  tovel_Lists list;
  load_list(name, list);
  tovel_Sites site;
  if (!load_site_of(name, site)) {
    debug_mail_notify("Unable to find site for list: " + name +
                          " while building digest, so no digest will be sent for this list",
                      __FILE__, __LINE__);
    return tovel_failure;
  }
  const std::string reply_mode = reply_mode_of(list, site.getDomainName());
  tovel_Messages finder;
  finder.setList(list.getName());
  // message_ids keeps every id the search found, while digested gets only those read and included
  // below. A posting that could not be read, or that follows an exit request, is thus not marked.
  finder.getAllFromListNotDigested(message_ids);
  uint32_t number = 0;
  bool limit_noticed = false;
  for (const std::string& id : message_ids) {
    // Leaves with what has been built so far, which is complete up to the last posting; the caller
    // still sends and marks that much.
    if (exit_requested()) break;
    tovel_Messages message;
    message.setMessageID(id);
    if (message.getMessageID().empty()) tovel_assertion_failed("aMessage.getMessageID().size() > 0", __FILE__, __LINE__);
    // Skipped before the number goes up, so the numbering has no gaps.
    if (message.retrieveFromMessageID() != tovel_success) continue;
    const posting_texts posting = texts_of(message);
    ++number;
    // Contents and index entries are written for each posting read, also past the size limit, so a
    // posting whose body is left out can still be found by its id.
    contents += ULong2String(number) + ". " + posting.subject + "\n";
    index_entries += index_entry(posting);
    // The size is tested before the posting is added, so the text can end above the limit by one
    // whole posting. At 9,999,999 bytes one more is taken; at 10,000,000 none is. Both digests
    // follow the plain text's size, which keeps their postings the same.
    if (digest_text.size() <= kDigestTextLimit) {
      mime_parts += mime_part(posting, separator, list, reply_mode);
      digest_text += digest_block(posting, number);
    } else if (!limit_noticed) {
      // Past the limit the MIME digest ends its postings with one plain part
      // that says so, and stays a well-formed multipart/digest.
      limit_noticed = true;
      digest_text += kSizeNotice;
      mime_parts += "--" + separator + "\nContent-Type: text/plain\n" + kSizeNotice;
    }
    // Postings past the limit count as digested too; they are not carried over to the next digest.
    digested.push_back(id);
  }
  return tovel_success;
}

// Turns the built texts into at most three outmail rows, one for each kind of reader. Texts are
// wrapped first and merged second, so tags in the list, site and server headers and footers are
// filled as well.
tovel_result tovel_Scheduler::SendDigestIndexForOneList(const std::string& name, const std::string& separator,
                                                        const tovel_StringList& message_ids,
                                                        const std::string& index_entries,
                                                        const std::string& contents, const std::string& digest_text,
                                                        const std::string& mime_parts) {
  uint32_t index_count = 0, digest_count = 0, mime_count = 0;
  const std::string index_ids = recipients_of(name, "index", index_count);
  const std::string digest_ids = recipients_of(name, "digest", digest_count);
  const std::string mime_ids = recipients_of(name, "mimedigest", mime_count);
  if (index_count == 0) TOVEL_TRACE("No Index users for list: " + name);
  if (digest_count == 0) TOVEL_TRACE("No Digest users for list: " + name);
  if (mime_count == 0) TOVEL_TRACE("No MIME Digest users for list: " + name);
  // Success without a row: the caller then marks the postings, so they do not pile up for a member
  // who chooses a digest later.
  if (index_count + digest_count + mime_count == 0) return tovel_success;

  tovel_Lists list;
  load_list(name, list);
  tovel_Sites site;
  if (!load_site_of(name, site)) tovel_assertion_failed("aSite.retrieveFromName() == tovel_success", __FILE__, __LINE__);
  const std::string& domain = site.getDomainName();
  const std::string& list_name = list.getName();
  const std::string display = list.getDescShort().empty() ? list_name : list.getDescShort();
  // The member's own checked bounce address, as a posting's copy carries it:
  // a bounce of a digest or an index counts against its member.
  const std::string bounce = MemberBounceAddress(list_name, str.misc.MemberIDCharTag, domain);
  const std::string list_address = " <" + list_name + "@" + domain + ">";
  // The digest is dated the day before the run. A run on March 1, 2023 gives "February 28, 2023"
  // in the subject and "Tuesday, February 28, 2023" in the text. The Date header does not use this
  // shifted day.
  os_date day = SchedulerToday();
  day.add_days(-1);
  const std::string day_title = day.format("%B %d, %Y");
  const std::string day_long = day.format("%A, %B %d, %Y");
  const std::string smtp_date = SchedulerSmtpDate();

  // One header object serves all three mailings: it is filled for the index, rendered, and then
  // altered for the digests. index_header must be rendered before the changes to To, From,
  // Reply-To and Subject further down.
  tovel_mail_header header;
  header.append("Date", smtp_date);
  header.append("Subject", list_name + " index: " + day_title);
  header.append("To", "\"" + list_name + " index recipients\"" + list_address);
  const std::string server = "\"" + Brand::getEmailName() + "\" <" + Brand::getEmailNameAt() + domain + ">";
  header.append("From", server);
  header.append("Reply-To", server);
  header.append("Precedence", "bulk");
  header.set("Message-Id", DefaultMessageId());
  const bool full_list_headers = list.getNoListHdr() == "T";
  AppendHelpfulHeaders(site, list, full_list_headers, header);
  if (full_list_headers) header.append("Sender", bounce);
  // Comes after the helpful headers so that the list's removals reach those too. Lines from the
  // list's SMTPHdrs are added later and are not touched by it.
  header.DeleteMany(list.getHdrRemove());

  const std::string server_address = Brand::getEmailNameAt() + domain;
  std::string index_body = list_name + " index for " + day_long + ".\n\n" + kRule69 + "\n\n" + index_entries +
                           kRule69 + "\n\n" + index_hint(message_ids, list_name, server_address, day);
  wrap_digest_texts(list, site, "", index_body);
  index_body = merged(list, site, index_body);
  const std::string index_header = merged(list, site, with_list_headers(list, header.getHeader()));

  // From here the header belongs to the two digests; fields not set again, such as Date and
  // Precedence, carry over from the index.
  header.set("To", "\"" + list_name + " digest recipients\"" + list_address);
  header.set("From", "\"" + display + " digest\"" + list_address);
  header.set("Reply-To", "\"" + display + "\"" + list_address);
  header.set("Subject", list_name + " digest: " + day_title);
  const std::string opening = ToUpperCase(list_name) + " Digest for " + day_long + ".\n\n" + contents;
  std::string digest_body = opening + "\n" + digest_text + "\n\n---\n\nEND OF DIGEST\n";
  // In the MIME digest only this contents part is wrapped and merged. Header and footer texts thus
  // stand inside the first part and never between delimiters, while in the plain digest they
  // enclose the postings as well.
  std::string mime_contents = opening;
  wrap_digest_texts(list, site, kDigestTag, digest_body);
  wrap_digest_texts(list, site, kDigestTag, mime_contents);
  digest_body = merged(list, site, digest_body);
  mime_contents = merged(list, site, mime_contents);
  // The contents become the first enclosed message, with its own small header. The line feeds
  // before mime_parts put the first posting's delimiter at the start of a line, and each part ends
  // with one for the next. The two hyphens after the last separator close the multipart.
  const std::string mime_body = "--" + separator + "\n\nSubject: " + header.get("Subject") +
                                "\nFrom: " + header.get("From") + "\nReply-To: " + header.get("Reply-To") +
                                "\nDate: " + smtp_date + "\n\n" + mime_contents + "\n\n" + mime_parts + "--" +
                                separator + "--\n";
  const std::string digest_header = merged(list, site, with_list_headers(list, header.getHeader()));
  // The MIME lines are added to the rendered text and not to the header object, so the plain
  // digest does not get them. The boundary is the separator without the two leading hyphens that
  // delimiter lines add.
  const std::string mime_header = merged(
      list, site,
      with_list_headers(list, header.getHeader() + "\nMime-Version: 1.0\nContent-Type: multipart/digest; boundary=\"" +
                                  separator + "\""));

  // The list's own sender address wins; otherwise the envelope carries the member id tag, so that
  // each member's copy has its own bounce address. All three rows share this value.
  const std::string envelope_from =
      !list.getFrom().empty()
          ? list.getFrom()
          : MemberBounceAddress(list_name, str.misc.MemberIDCharTag, DetermineFromTovelAddress(list_name, ""));
  // Rows are queued in the order index, digest, MIME digest. The first that cannot be created ends
  // the function, so no later row and no log entry is written.
  queued_row index_row, digest_row, mime_row;
  if (index_count > 0) {
    check_given(index_header, "index_final_header.size() > 0");
    check_given(index_body, "index_message_body.size() > 0");
    index_row = queue_row(list_name, envelope_from, index_ids, index_header, index_body, "index");
    if (index_row.id.empty()) return tovel_failure;
  }
  if (digest_count > 0) {
    check_given(digest_header, "digest_final_header.size() > 0");
    check_given(digest_body, "digest_message_body.size() > 0");
    digest_row = queue_row(list_name, envelope_from, digest_ids, digest_header, digest_body, "digest");
    if (digest_row.id.empty()) return tovel_failure;
  }
  if (mime_count > 0) {
    check_given(mime_header, "mimedigest_final_header.size() > 0");
    check_given(mime_body, "mimedigest_message_body.size() > 0");
    mime_row = queue_row(list_name, envelope_from, mime_ids, mime_header, mime_body, "mdigest");
    if (mime_row.id.empty()) return tovel_failure;
  }

  // Read only after the rows are queued, so turning the log off does not affect the mail.
  if (config_value("NoLog", "F") == "T") return tovel_success;
  const std::string& site_name = site.getName();
  // One log row covers both digest kinds when plain digest members exist: its recipient total
  // includes the MIME readers, but the mail id and byte size are the plain digest's.
  if (digest_count > 0) {
    write_log_row({"Digest", "digest", digest_count, digest_count + mime_count,
                   "Outgoing mail id for digest: " + digest_row.id, digest_row.bytes},
                  list_name, site_name, message_ids);
  } else if (mime_count > 0) {
    // Only MIME digest recipients: the row logged is the MIME digest's.
    write_log_row({"Digest", "digest", mime_count, mime_count,
                   "Outgoing mail id for mime digest: " + mime_row.id, mime_row.bytes},
                  list_name, site_name, message_ids);
  }
  // Stands apart from the digest branches, so a list with both kinds of readers gets two log rows.
  if (index_count > 0) {
    write_log_row({"Index", "index", index_count, index_count, "Outgoing mail id for index: " + index_row.id,
                   index_row.bytes},
                  list_name, site_name, message_ids);
  }
  return tovel_success;
}
