// Header and footer wrapping: the message's MIME structure decides where the
// texts go, one section at a time.
#include "incoming/wrap.h"

#include "data/lists.h"
#include "data/sites.h"
#include "foundation/debug.h"
#include "foundation/encodings.h"
#include "foundation/random.h"
#include "foundation/stringmanip.h"
#include "foundation/textlayout.h"
#include "foundation/vocab.h"
#include "foundation/mail_header.h"

namespace {

const std::string kAlternativeSeparator = "[OR]\r\n";
const std::string kCrLf = "\r\n";
const std::string kBlankLine = "\r\n\r\n";

bool contains_blind(const std::string& text, const std::string& needle) {
  return CaseInsensitiveFind(text, needle, 0) != std::string::npos;
}

// One of the alternatives, drawn for this call; a text without separators
// stays as it is.
void pick_alternative(std::string& text) {
  if (text.find(kAlternativeSeparator) == std::string::npos) return;
  ReplaceString(true, kAlternativeSeparator, std::string(1, '\x01'), text, true);
  std::string chosen;
  tovel_RandomNumber draw;
  draw.PickRandomString(text, '\x01', chosen);
  text = chosen;
}

// The boundary named in a content-type value: after "boundary=" and at most
// one opening double quote, up to a line end, blank, double quote or tab.
std::string boundary_of(const std::string& content_type) {
  static const std::string kBoundary = "boundary=";
  size_t start = CaseInsensitiveFind(content_type, kBoundary, 0);
  if (start == std::string::npos) return "";
  start += kBoundary.size();
  if (start < content_type.size() && content_type[start] == '"') ++start;
  const size_t end = content_type.find_first_of("\r\n \"\t", start);
  return content_type.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// New first and last text parts; the closing delimiter moves behind the footer part.
void wrap_multipart(const std::string& header_text, const std::string& footer_text, const std::string& boundary,
                    std::string& body) {
  const std::string delimiter = "--" + boundary;
  const std::string part_start =
      delimiter + "\nContent-Type: text/plain; charset=\"us-ascii\"\nContent-description: ";
  if (!header_text.empty()) body = part_start + "header\n\n" + header_text + "\n\n" + body;
  if (!footer_text.empty()) {
    ReplaceString(true, delimiter + "--", "", body, true);
    body += part_start + "footer\n\n" + footer_text + "\n\n" + delimiter + "--\n";
  }
}

struct alternative_part {
  const char* content_type;
  const char* no_start_notice;
  // What closes the rewritten part before the next delimiter.
  const char* trailer;
};

const alternative_part kPlainAlternative = {
    "content-type: text/plain", "Corrupt multipart/alternative message received, no plain section start found",
    "\r\n\r\n"};
const alternative_part kHtmlAlternative = {
    "content-type: text/html", "Corrupt multipart/alternative message received, no html section start found",
    "\r\n"};

// Wraps the body of one alternative in place. A part without its boundary
// line or the delimiter after it is skipped; false when the part holds no
// text at all, after which nothing more of the message is touched.
bool wrap_alternative_part(const std::string& header_text, const std::string& footer_text,
                           const std::string& boundary, const alternative_part& part, std::string& body) {
  const size_t type_at = CaseInsensitiveFind(body, part.content_type, 0);
  if (type_at == std::string::npos) return true;
  const size_t boundary_at = body.rfind(boundary, type_at);
  const size_t next_delimiter = body.find("--" + boundary, type_at);
  if (boundary_at == std::string::npos || next_delimiter == std::string::npos) return true;
  const size_t line_end = body.find(kCrLf, boundary_at + boundary.size());
  const size_t start = line_end == std::string::npos ? next_delimiter : line_end + kCrLf.size();
  if (start >= next_delimiter) {
    TOVEL_NOTIFY("Corrupt multipart/alternative message received, no section text found");
    return false;
  }
  const std::string text = body.substr(start, next_delimiter - start);
  const size_t blank_line = text.find(kBlankLine);
  if (blank_line == std::string::npos) {
    TOVEL_NOTIFY(part.no_start_notice);
    return true;
  }
  const std::string part_headers = text.substr(0, blank_line);
  std::string part_body = text.substr(blank_line + kBlankLine.size());
  WrapHdrFooterAroundSection(header_text, footer_text, part_headers, part_body);
  body.replace(start, next_delimiter - start, part_headers + kBlankLine + part_body + part.trailer);
  return true;
}

void wrap_alternatives(const std::string& header_text, const std::string& footer_text,
                       const std::string& boundary, std::string& body) {
  NormalizeCRLF(body);
  if (!wrap_alternative_part(header_text, footer_text, boundary, kPlainAlternative, body)) return;
  wrap_alternative_part(header_text, footer_text, boundary, kHtmlAlternative, body);
}

enum class section_mode { inside_body, inside_html, plain };

section_mode mode_of(const std::string& section_header, const std::string& section_body) {
  static const std::string kHtmlType = "Content-Type: text/html";
  const bool html = contains_blind(section_body, kHtmlType) || contains_blind(section_header, kHtmlType);
  if (!html || section_header == str.misc.digest_tag) return section_mode::plain;
  if (!contains_blind(section_body, "<html")) return section_mode::plain;
  if (contains_blind(section_body, "<body") && contains_blind(section_body, "</body"))
    return section_mode::inside_body;
  if (contains_blind(section_body, "</html")) return section_mode::inside_html;
  return section_mode::plain;
}

// A text that holds "<HTML>" is HTML already and only loses its html tags;
// any other is escaped, "&" first so that no entity is escaped twice.
void prepare_for_html(std::string& text) {
  if (contains_blind(text, "<HTML>")) {
    ReplaceString(false, "<HTML>", "", text, true);
    ReplaceString(false, "</HTML>", "", text, true);
    return;
  }
  ReplaceString(true, "&", "&amp;", text, true);
  ReplaceString(true, "\"", "&quot;", text, true);
  ReplaceString(true, ">", "&gt;", text, true);
  ReplaceString(true, "<", "&lt;", text, true);
  ReplaceString(true, kCrLf, "<BR>" + kCrLf, text, true);
}

// After the first ">" that follows the opening tag; nothing without either.
void insert_after_tag(const std::string& tag, const std::string& text, std::string& body) {
  const size_t tag_at = CaseInsensitiveFind(body, tag, 0);
  if (tag_at == std::string::npos) return;
  const size_t close = body.find('>', tag_at);
  if (close == std::string::npos) return;
  body.insert(close + 1, text + kCrLf);
}

}  // namespace

void WrapHdrFooterAroundSection(std::string header_text, std::string footer_text,
                                const std::string& section_header, std::string& section_body) {
  const section_mode mode = mode_of(section_header, section_body);
  if (mode != section_mode::plain) {
    prepare_for_html(header_text);
    prepare_for_html(footer_text);
  }
  if (contains_blind(section_header, "quoted-printable")) {
    QuotedPrintableEncode(header_text);
    QuotedPrintableEncode(footer_text);
  }
  if (!header_text.empty()) {
    if (mode == section_mode::inside_body)
      insert_after_tag("<body", header_text, section_body);
    else if (mode == section_mode::inside_html)
      insert_after_tag("<html", header_text, section_body);
    else
      section_body = header_text + "\n" + section_body;
  }
  if (!footer_text.empty()) {
    if (mode == section_mode::inside_body)
      ReplaceString(false, "</body", "\n" + footer_text + "\n</BODY", section_body, true);
    else if (mode == section_mode::inside_html)
      ReplaceString(false, "</html", "\n" + footer_text + "\n</html", section_body, true);
    else
      section_body += "\n" + footer_text;
  }
}

void WrapHdrFooterAroundMessage(const std::string& header_text, const std::string& footer_text,
                                const std::string& message_header, std::string& body) {
  std::string header = header_text;
  std::string footer = footer_text;
  pick_alternative(footer);
  pick_alternative(header);
  if (header.empty() && footer.empty()) return;
  if (message_header != str.misc.digest_tag) {
    const std::string content_type = tovel_mail_header(message_header).get("content-type");
    const std::string boundary = boundary_of(content_type);
    // An empty boundary names no part: such a message is wrapped as one section.
    if (!boundary.empty() && body.find(boundary) != std::string::npos) {
      if (content_type.find("multipart/alternative") != std::string::npos)
        wrap_alternatives(header, footer, boundary, body);
      else
        wrap_multipart(header, footer, boundary, body);
      return;
    }
  }
  WrapHdrFooterAroundSection(header, footer, message_header, body);
}

void AppendHelpfulHeaders(const tovel_Sites& site, const tovel_Lists& list, bool full_set,
                          tovel_mail_header& header) {
  header.set("List-Unsubscribe", "<mailto:" + str.tag.EmailUnsub + ">");
  if (!full_set) return;
  const std::string at_domain = "@" + site.getDomainName() + ">";
  header.set("List-Subscribe", "<mailto:subscribe-" + list.getName() + at_domain);
  header.set("List-Owner", "<mailto:owner-" + list.getName() + at_domain);
  if (!list.getURLList().empty()) header.set("X-URL", "<" + list.getURLList() + ">");
  std::string host;
  if (!site.getDesc().empty()) host = site.getDesc() + " ";
  if (!site.getURLOwner().empty()) host += "<" + site.getURLOwner() + ">";
  if (!host.empty()) header.set("X-List-Host", host);
}
