// HTML merge tags: comments beginning "<!-- merge " that ask for a web page to
// be put into a message, once per message or once per recipient. Fetching
// pages is not built yet: both passes leave every such tag as written and say
// so in the debug trace ("HTML merge tags are not available yet."). No state;
// any thread.
#pragma once

#include <string>

#include "foundation/result.h"

inline const std::string HTML_MERGE_CODE_START = "<!-- merge ";
inline const std::string HTML_MERGE_CODE_END = "-->";

class tovel_MailMerge_Html {
 public:
  static bool StringContainsHTMLMergeTag(const std::string& text) {
    return text.find(HTML_MERGE_CODE_START) != std::string::npos;
  }
  // The message pass over text in place; always success.
  static tovel_result PerformHTMLSubstitutions(std::string& text);
  // The recipient pass from in to out.
  static tovel_result SubstituteHTMLRecipFields(const std::string& in, std::string& out);
};
