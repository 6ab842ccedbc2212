/*
 * Thin adapters through which the send jobs and bounce processing find and fill merge tags by way
 * of tovel_MailMerge. The finders report a tag's position through their reference parameters,
 * while the merging functions leave the caller's text alone and return the merged result.
 */
#include "outgoing/send_job_links.h"

#include "data/inmail.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "outgoing/mail_merge.h"
#include "outgoing/mail_merge_html.h"

bool FindStandardMergeTag(size_t from, const std::string& text, size_t& start, size_t& length) {
  std::string name;
  return tovel_MailMerge::extractStandardSubstitutionToken(from, text, name, start, length);
}

bool FindHtmlMergeTag(size_t from, const std::string& text, size_t& start, size_t& length) {
  const size_t open = text.find(HTML_MERGE_CODE_START, from);
  if (open == std::string::npos) return false;
  const size_t close = text.find(HTML_MERGE_CODE_END, open + HTML_MERGE_CODE_START.size());
  if (close == std::string::npos) return false;
  // The length covers both markers: an opening marker at 10 and a 3-character closing marker at 25
  // give 25 + 3 - 10 = 18.
  start = open;
  length = close + HTML_MERGE_CODE_END.size() - open;
  return true;
}

void SegmentsNeedingMerge(const deqString& segments, deqULong& positions, bool& full_records) {
  tovel_MailMerge::DetermineWhichLinesNeedMailMerge(segments, positions, full_records);
}

bool TextNeedsMerge(const std::string& text) { return tovel_MailMerge::DetermineIfTextNeedsMailMerge(text); }

std::string MergeRecipientFields(const std::string& message_id, tovel_Members& member, const std::string& text) {
  std::string merged;
  tovel_MailMerge::SubstituteRecipFields(message_id, member, text, merged);
  return merged;
}

std::string MergeBounceText(tovel_Members& member, const tovel_Lists& list, const tovel_Sites& site,
                            const std::string& text) {
  const tovel_InMail no_message;
  // PerformSubstitutions edits its last argument in place, so it gets a copy; the recipient pass
  // then runs on that result, with an empty message id.
  std::string work = text;
  tovel_MailMerge::PerformSubstitutions(no_message, member, list, site, work);
  return MergeRecipientFields("", member, work);
}

