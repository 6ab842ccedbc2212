/*
 * Forwards tag finding, merge checks and field substitution to the static functions of the two
 * mail merge classes, throwing away results the callers do not use, such as a tag's name or
 * settings. Two functions do more: one works out which list part belongs to each member-id tag of
 * a split message, the other runs both merge passes in order.
 */
#include "outgoing/merge_facade.h"

#include "data/inmail.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "outgoing/mail_merge.h"
#include "outgoing/mail_merge_html.h"

bool FindStandardMergeTag(size_t from, const std::string& text, size_t& start, size_t& length) {
  std::string name;
  return tovel_MailMerge::extractStandardSubstitutionToken(from, text, name, start, length);
}

bool FindHtmlMergeTag(size_t from, const std::string& text, size_t& start, size_t& length) {
  mapStringString settings;
  std::string settings_text;
  return tovel_MailMerge_Html::extractHTMLSubstitutionToken(from, text, settings, settings_text, start, length);
}

void SegmentsNeedingMerge(const deqString& segments, deqULong& positions, bool& full_records) {
  tovel_MailMerge::DetermineWhichLinesNeedMailMerge(segments, positions, full_records);
}

bool TextNeedsMerge(const std::string& text) { return tovel_MailMerge::DetermineIfTextNeedsMailMerge(text); }

std::string MergeRecipientFields(const std::string& message_id, tovel_Members& member, const std::string& text,
                                 const std::string& list_part_in_front) {
  std::string merged;
  tovel_MailMerge::SubstituteRecipFields(message_id, member, text, merged, list_part_in_front);
  return merged;
}

// A position past the end of the segments is skipped, and so is a segment whose first standard tag
// is not the member-id tag; the name is compared without regard to case. Entries already in
// list_parts stay, and needs_list is only ever set here, so the caller starts it as false.
void SegmentListParts(const deqString& segments, const deqULong& positions,
                      std::map<uint32_t, std::string>& list_parts, bool& needs_list) {
  std::string name;
  size_t start = 0, length = 0;
  for (uint32_t position : positions) {
    if (position >= segments.size()) continue;
    const std::string& segment = segments[position];
    if (!tovel_MailMerge::extractStandardSubstitutionToken(0, segment, name, start, length)) continue;
    if (ToLowerCase(name) != "recip.memberidchar") continue;
    std::string list_part = tovel_MailMerge::MemberIDCharListPart(segment.substr(0, start));
    // When the segment starts with the tag, nothing stands before it to read, so the end of the
    // previous segment is tried. Segment 0 has no previous one.
    if (list_part.empty() && start == 0 && position > 0)
      list_part = tovel_MailMerge::MemberIDCharListPart(segments[position - 1]);
    // The position gets an entry even when its list part is empty.
    if (list_part.empty()) needs_list = true;
    list_parts[position] = list_part;
  }
}

std::string MergeBounceText(tovel_Members& member, const tovel_Lists& list, const tovel_Sites& site,
                            const std::string& text) {
  const tovel_InMail no_message;
  std::string work = text;
  // This pass edits the text in place, hence the copy of the constant argument.
  tovel_MailMerge::PerformSubstitutions(no_message, member, list, site, work);
  return MergeRecipientFields("", member, work);
}

