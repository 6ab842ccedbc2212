// Header and footer texts placed into a message so that every mail program
// shows them, and the mailing-list headers of a posting's header block.
// - WrapHdrFooterAroundMessage: multipart messages get new first and last
//   text parts (lines end in LF); a multipart/alternative message gets both
//   texts inside its plain and its HTML alternative (the body's line ends
//   become CR LF first); anything else, a digest (message header text
//   "digest_tag") always, is one section. A text holding alternatives
//   separated by "[OR]" + CR LF gives one of them, drawn at each call.
// - WrapHdrFooterAroundSection: one text or HTML part: inside its body
//   element, else inside its html element (texts escaped for HTML unless they
//   hold "<HTML>"), else before and after the plain text.
// - AppendHelpfulHeaders: List-Unsubscribe always, the other four headers
//   only with the full-set flag.
// Damaged alternatives are left as they are, with a notification. Plain
// functions over the caller's strings: no locks, no storage.
#pragma once

#include <string>

class tovel_Sites;
class tovel_Lists;
class tovel_mail_header;

void WrapHdrFooterAroundMessage(const std::string& header_text, const std::string& footer_text,
                                const std::string& message_header, std::string& body);
void WrapHdrFooterAroundSection(std::string header_text, std::string footer_text,
                                const std::string& section_header, std::string& section_body);
void AppendHelpfulHeaders(const tovel_Sites& site, const tovel_Lists& list, bool full_set,
                          tovel_mail_header& header);
