#include "outgoing/send_job_links.h"

#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "outgoing/smtp_session.h"

namespace {

const std::string kStandardOpen = "$subst('";
const std::string kStandardClose = "')";
const std::string kHtmlOpen = "<!-- merge ";
const std::string kHtmlClose = "-->";

// The light tags need only a member's id and address.
const char* const kLightTags[] = {"recip.memberid",   "recip.memberidchar",        "recip.emailaddr",
                                  "recip.whatlists",  "recip.whatlistsunconfirmed", "recip.poundemail",
                                  "outmail.messageid", "purgeid"};

bool needs_full_record(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.find(kHtmlOpen) != std::string::npos) return false;
  for (const char* light : kLightTags)
    if (name == light) return false;
  return true;
}

std::string merge_not_available(const std::string& text) {
  TOVEL_TRACE("Mail merge is not available yet.");
  return text;
}

// Until the delivery engine exists, a session ends at once, not delivered.
// It is settled under SendStatsLock, as the send loop settles its sessions.
void engine_not_available(tovel_EmailMessageNB* session) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SendStatsLock));
  session->log_recv("SMTP delivery is not available yet");
  session->stop_sending();
  session->do_done();
  delete session;
}

}  // namespace

bool FindStandardMergeTag(size_t from, const std::string& text, size_t& start, size_t& length) {
  const size_t open = text.find(kStandardOpen, from);
  if (open == std::string::npos) return false;
  const size_t close = text.find(kStandardClose, open + kStandardOpen.size());
  if (close == std::string::npos) return false;
  start = open;
  length = close + kStandardClose.size() - open;
  return true;
}

bool FindHtmlMergeTag(size_t from, const std::string& text, size_t& start, size_t& length) {
  const size_t open = text.find(kHtmlOpen, from);
  if (open == std::string::npos) return false;
  const size_t close = text.find(kHtmlClose, open + kHtmlOpen.size());
  if (close == std::string::npos) return false;
  start = open;
  length = close + kHtmlClose.size() - open;
  return true;
}

void SegmentsNeedingMerge(const deqString& segments, deqULong& positions, bool& full_records) {
  for (size_t index = 0; index < segments.size(); ++index) {
    size_t start = 0, length = 0;
    if (FindStandardMergeTag(0, segments[index], start, length)) {
      positions.push_back(static_cast<uint32_t>(index));
      const std::string name = segments[index].substr(start + kStandardOpen.size(),
                                                      length - kStandardOpen.size() - kStandardClose.size());
      if (needs_full_record(name)) full_records = true;
    } else if (FindHtmlMergeTag(0, segments[index], start, length)) {
      positions.push_back(static_cast<uint32_t>(index));
    }
  }
}

bool TextNeedsMerge(const std::string& text) {
  size_t start = 0, length = 0;
  return FindStandardMergeTag(0, text, start, length);
}

std::string MergeRecipientFields(const std::string&, const tovel_Members&, const std::string& text) {
  return merge_not_available(text);
}

std::string MergeBounceText(const tovel_Members&, const tovel_Lists&, const tovel_Sites&, const std::string& text) {
  return merge_not_available(text);
}

void (*SmtpSessionHandOver)(tovel_EmailMessageNB* session) = engine_not_available;

tovel_result SendToListOwners(const std::string&, const std::string&, const std::string&, const std::string&) {
  TOVEL_TRACE("Sending to the list's owners is not available yet.");
  return tovel_failure;
}
