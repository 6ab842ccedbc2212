// What the send jobs and bounce processing need of the mail merge, the
// owners' mail and the hand-over of a session to the delivery engine.
#pragma once

#include <cstddef>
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
// The recipient pass over one text for one member.
std::string MergeRecipientFields(const std::string& message_id, tovel_Members& member, const std::string& text);
// The message pass and then the recipient pass, for a bounce report's copy.
std::string MergeBounceText(tovel_Members& member, const tovel_Lists& list, const tovel_Sites& site,
                            const std::string& text);

