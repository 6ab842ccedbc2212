// HTML merge tags: comments "<!-- merge " settings "-->" that ask for a web
// page to be put into a message. The settings are name="value" pairs
// ("=3D" reads as "=", names lower-cased, values as written); "type" picks
// what the tag does: "httpgetonce" is fetched once, in the message pass;
// "httpget" once per recipient, in the recipient pass; "sqlselect" inserts
// nothing. "url" names the page (plain http only) and "cookie" goes with the
// request. A page that cannot be fetched inserts the getter's error text.
// Only server-made texts may carry live tags: received mail is disarmed
// before it reaches a merge, since every live tag makes the server fetch an
// address. No state; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/maphelpers.h"
#include "foundation/result.h"

inline const std::string HTML_MERGE_CODE_START = "<!-- merge ";
inline const std::string HTML_MERGE_CODE_END = "-->";

class tovel_MailMerge_Html {
 public:
  // At most this many tags of one text are handled by the message pass.
  static constexpr uint32_t kMaxTagsPerText = 200;

  static bool StringContainsHTMLMergeTag(const std::string& text) {
    return text.find(HTML_MERGE_CODE_START) != std::string::npos;
  }
  // The next complete tag at or after start: its settings (parsed and as
  // written), where it starts and how long it is. False when there is none.
  static bool extractHTMLSubstitutionToken(size_t start, const std::string& text, mapStringString& settings,
                                           std::string& settings_text, size_t& tag_start, size_t& tag_length);
  // The message pass over text in place: "httpgetonce" tags are replaced by
  // their page, every other tag is put on one line for the recipient pass.
  // Always success.
  static tovel_result PerformHTMLSubstitutions(std::string& text);
  // The recipient pass from in to out: "httpget" tags become their page,
  // every other tag the empty text.
  static tovel_result SubstituteHTMLRecipFields(const std::string& in, std::string& out);
  // The page named by the settings' url (http only) into out; out stays as
  // it was when there is no such url.
  static tovel_result DoHttpGet(const mapStringString& settings, std::string& out);
};
