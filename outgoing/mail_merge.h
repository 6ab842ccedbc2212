// Merge tags "$subst('name')" in texts the server sends, filled in two passes.
// The message pass (PerformSubstitutions) runs once when a message is
// composed: it fills what is the same for every recipient from an incoming
// message, a member, a list, a site and the clock, and leaves the recipient
// tags in place. The recipient pass (SubstituteRecipFields) runs once per
// recipient at delivery and fills the rest from that recipient's member
// record and the outgoing message id. Brackets match exactly, names in any
// letter case; unknown names vanish. A message pass handles at most 200 tags
// of one text. No state: every operation may run on any number of threads;
// only recip.whatlists and recip.whatlistsunconfirmed read the members table
// (and set the member's MemberType for that query).
//
// A send job that cuts a message into text and tag segments once per message
// calls, per recipient, RecipientTagValue on each tag segment with the list
// part it worked out once with MemberIDCharListPart from the text in front.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "foundation/result.h"
#include "foundation/stringlists.h"

class tovel_InMail;
class tovel_Members;
class tovel_Lists;
class tovel_Sites;

class tovel_MailMerge {
 public:
  // The message pass over text in place; always success.
  static tovel_result PerformSubstitutions(const tovel_InMail& inmail, const tovel_Members& member,
                                           const tovel_Lists& list, const tovel_Sites& site, std::string& text);
  // Its part for the "$subst('...')" tags.
  static tovel_result PerformSubstSubstitutions(const tovel_InMail& inmail, const tovel_Members& member,
                                                const tovel_Lists& list, const tovel_Sites& site,
                                                std::string& text);

  // The recipient pass from in to out (in is not changed). A member-id tag
  // with no personal-address word in front of it within in takes
  // list_part_in_front, the list part of the text that stood before in (a
  // send job's tag segment is cut off from its word).
  static tovel_result SubstituteRecipFields(const std::string& message_id, tovel_Members& member,
                                            const std::string& in, std::string& out,
                                            const std::string& list_part_in_front = "");
  static tovel_result SubstituteStandardRecipFields(const std::string& message_id, tovel_Members& member,
                                                    const std::string& in, std::string& out,
                                                    const std::string& list_part_in_front = "");

  // The next complete tag at or after start: its name, where it starts and
  // its length brackets included. False when there is none.
  static bool extractStandardSubstitutionToken(size_t start, const std::string& text, std::string& name,
                                               size_t& tag_start, size_t& tag_length);
  static bool DetermineIfTextNeedsMailMerge(const std::string& text);
  // The numbers (from 0) of the lines holding a tag; full is set to true when
  // the first tag of such a line needs the whole member record, never cleared.
  static void DetermineWhichLinesNeedMailMerge(const deqString& lines, std::deque<uint32_t>& numbers,
                                               bool& full);
  // False for the tags that need only a member's id and address.
  static bool DetermineIfSubstitutionRequiresFullMemberLookup(const std::string& name);

  // What the keyed check of a "$subst('Recip.MemberIDChar')" tag is made
  // for, read from the text in front of the tag: its last word (an optional
  // "mailto:" dropped) "leave-L-", "purge-L-" or "bounce-L-" gives L, and
  // "<e-mail name>-confirm-" gives "confirm"; anything else gives "", which
  // means the recipient's own List.
  static std::string MemberIDCharListPart(const std::string& before);
  // One recipient tag's value for the member (name as written, any case);
  // list_part as MemberIDCharListPart gives it. False, value "", for a name
  // that matches nothing. A member loaded by id and address only must carry
  // its List when a tag may fall back on it.
  static bool RecipientTagValue(const std::string& name, const std::string& list_part,
                                const std::string& message_id, tovel_Members& member, std::string& value);
};

// The member's id followed by the keyed check of its leave address (list part
// the member's own List), as the "ok" confirmations write it back.
inline constexpr char kOkCodeTag[] = "$subst('Recip.OkCode')";

// The most tags one message pass fills in one text.
inline constexpr uint32_t kMaxMergeTagsPerText = 200;
