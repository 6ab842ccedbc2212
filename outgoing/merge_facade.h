// What the send jobs and bounce processing need of the mail merge, in a few
// calls that hide its classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/result.h"
#include "foundation/stringlists.h"

class tovel_Members;
class tovel_Lists;
class tovel_Sites;

bool FindStandardMergeTag(size_t from, const std::string& text, size_t& start, size_t& length);
bool FindHtmlMergeTag(size_t from, const std::string& text, size_t& start, size_t& length);
// The segments holding a tag, and whether any needs more than a member's id and address.
void SegmentsNeedingMerge(const deqString& segments, deqULong& positions, bool& full_records);
bool TextNeedsMerge(const std::string& text);
// The recipient pass over one text for one member; list_part_in_front as the
// merge's recipient pass takes it.
std::string MergeRecipientFields(const std::string& message_id, tovel_Members& member, const std::string& text,
                                 const std::string& list_part_in_front = "");
// For each segment at the positions whose member-id tag stands first, the
// list part of the personal-address word that ends the segment before it.
// needs_list: some member-id tag has no list part at all and so takes the
// recipient's own List, which a member loaded by id and address lacks.
void SegmentListParts(const deqString& segments, const deqULong& positions,
                      std::map<uint32_t, std::string>& list_parts, bool& needs_list);
// The message pass and then the recipient pass, for a bounce report's copy.
std::string MergeBounceText(tovel_Members& member, const tovel_Lists& list, const tovel_Sites& site,
                            const std::string& text);

