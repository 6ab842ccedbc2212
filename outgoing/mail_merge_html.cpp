/*
 * Finds comment-style merge tags, parses their settings and puts a fetched page, or nothing, in
 * their place. Both passes loop over the same tag finder and the same fetch, and differ in which
 * type they act on. The message pass keeps the tags it does not fetch, joined to one line, while
 * the recipient pass leaves none of the complete tags it meets. After each tag the search goes on
 * behind the inserted text.
 */
#include "outgoing/mail_merge_html.h"

#include <cstdint>

#include "foundation/debug.h"
#include "foundation/textlayout.h"
#include "net/http_get.h"

namespace {

// A missing setting and an empty one look the same to the callers.
std::string setting(const mapStringString& settings, const char* name) {
  const auto found = settings.find(name);
  return found == settings.end() ? std::string() : found->second;
}

// Drops the breaks without putting a space in their place, so settings that were separated by
// nothing but a line break end up side by side.
std::string without_line_breaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// The cookie is a secret of the page's owner: the trace shows "XXXXX".
void trace_settings(const std::string& settings_text, const mapStringString& settings) {
  if (!debug_trace_is_on.load(std::memory_order_relaxed)) return;
  std::string shown = settings_text;
  const std::string cookie = setting(settings, "cookie");
  // An empty cookie must skip the loop: an empty search text matches everywhere, and the string
  // would grow without end. Stepping on by 5, the length of the mask, keeps a cookie such as "X"
  // from being found inside the mask itself.
  if (!cookie.empty())
    for (size_t at = shown.find(cookie); at != std::string::npos; at = shown.find(cookie, at + 5))
      shown.replace(at, cookie.size(), "XXXXX");
  TOVEL_TRACE("HTML merge tag: " + shown);
  for (const auto& [name, value] : settings) TOVEL_TRACE("  " + name + " = " + (name == "cookie" ? "XXXXX" : value));
}

}  // namespace

bool tovel_MailMerge_Html::extractHTMLSubstitutionToken(size_t start, const std::string& text,
                                                        mapStringString& settings, std::string& settings_text,
                                                        size_t& tag_start, size_t& tag_length) {
  // Cleared before the search, so after a false return both hold nothing, while the start and
  // length keep their old values.
  settings.clear();
  settings_text.clear();
  const size_t open = text.find(HTML_MERGE_CODE_START, start);
  if (open == std::string::npos) return false;
  const size_t inside = open + HTML_MERGE_CODE_START.size();
  const size_t close = text.find(HTML_MERGE_CODE_END, inside);
  if (close == std::string::npos) return false;
  settings_text = text.substr(inside, close - inside);
  tag_start = open;
  // Covers both markers. With an opening marker of 11 characters at offset 1 and 15 characters of
  // settings, the closing marker stands at 27 and the length is 27 + 3 - 1 = 29.
  tag_length = close + HTML_MERGE_CODE_END.size() - open;
  ParseHTMLCommentIntoMapString(settings_text, settings);
  trace_settings(settings_text, settings);
  return true;
}

tovel_result tovel_MailMerge_Html::DoHttpGet(const mapStringString& settings, std::string& out) {
  const std::string url = setting(settings, "url");
  // Returning without touching out makes the tag vanish, because both passes hand in an empty
  // page.
  if (url.empty()) return tovel_success;
  std::string scheme, host, path;
  uint32_t port = 0;
  if (ParseURLIntoComponents(url, scheme, host, port, path) != tovel_success || scheme != "http")
    return tovel_success;
  unsigned long request_port = port;
  std::string headers, body;
  tovel_HttpGet get;
  // On failure the body holds the getter's error text, which is what the
  // reader of the message then sees in place of the page.
  get.PerformGet(host, request_port, path, setting(settings, "cookie"), headers, body);
  out = body;
  return tovel_success;
}

tovel_result tovel_MailMerge_Html::PerformHTMLSubstitutions(std::string& text) {
  size_t position = 0;
  uint32_t count = 0;
  mapStringString settings;
  std::string settings_text;
  size_t tag_start = 0, tag_length = 0;
  while (extractHTMLSubstitutionToken(position, text, settings, settings_text, tag_start, tag_length)) {
    // Every complete tag counts, fetched or not. The 201st ends the loop and stays as written,
    // like those behind it.
    if (++count > kMaxTagsPerText) {
      tovel_notice();
      break;
    }
    // The type is compared exactly, letter case included.
    if (setting(settings, "type") == "httpgetonce") {
      std::string page;
      DoHttpGet(settings, page);
      text.replace(tag_start, tag_length, page);
      // A fetched page is never searched for tags of its own.
      position = tag_start + page.size();
    } else if (settings_text.find_first_of("\r\n") != std::string::npos) {
      // One line per tag, so the send job finds the lines that need the
      // recipient pass line by line.
      const std::string joined = HTML_MERGE_CODE_START + without_line_breaks(settings_text) + HTML_MERGE_CODE_END;
      text.replace(tag_start, tag_length, joined);
      position = tag_start + joined.size();
    } else {
      position = tag_start + tag_length;
    }
  }
  return tovel_success;
}

tovel_result tovel_MailMerge_Html::SubstituteHTMLRecipFields(const std::string& in, std::string& out) {
  out = in;
  size_t position = 0;
  mapStringString settings;
  std::string settings_text;
  size_t tag_start = 0, tag_length = 0;
  // There is no cap here, and each fetch is waited for within the loop: one "httpget" tag in a
  // message to 500 recipients means 500 requests.
  while (extractHTMLSubstitutionToken(position, out, settings, settings_text, tag_start, tag_length)) {
    const std::string type = setting(settings, "type");
    std::string page;
    if (type == "httpget") {
      DoHttpGet(settings, page);
    } else if (type != "sqlselect") {
      // An "httpgetonce" tag still present at this stage also ends here: it is traced as unknown
      // and removed without a fetch.
      TOVEL_TRACE("Unknown substitution token: " + type + " message: " + in);
    }
    out.replace(tag_start, tag_length, page);
    position = tag_start + page.size();
  }
  return tovel_success;
}
