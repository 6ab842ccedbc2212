// Until pages can be fetched for a message, its HTML merge tags stay as
// written: nothing is fetched and nothing is taken out.
#include "foundation/debug.h"
#include "outgoing/mail_merge_html.h"

namespace {

void say_not_available() { TOVEL_TRACE("HTML merge tags are not available yet."); }

}  // namespace

tovel_result tovel_MailMerge_Html::PerformHTMLSubstitutions(std::string&) {
  say_not_available();
  return tovel_success;
}

tovel_result tovel_MailMerge_Html::SubstituteHTMLRecipFields(const std::string& in, std::string& out) {
  say_not_available();
  out = in;
  return tovel_success;
}
