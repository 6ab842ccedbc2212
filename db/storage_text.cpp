/*
 * Tests and repairs text bytes; the check and the dash repair share one test, so they agree on
 * what is bad.
 */
#include "db/storage_text.h"

#include "foundation/debug.h"

namespace dbtext {

namespace {
// Tab, CR and LF fall in this range, so the repair turns line breaks into dashes.
bool is_bad_foxpro_byte(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 31 && byte != 27;
}
}  // namespace

bool DoesStringContainBadFoxProChars(const std::string& text) {
  for (char c : text)
    if (is_bad_foxpro_byte(c)) return true;
  return false;
}

bool FixStringFromContainingBadFoxProChars(std::string& text) {
  bool replaced = false;
  for (char& c : text)
    if (is_bad_foxpro_byte(c)) {
      c = '-';
      replaced = true;
    }
  // Untouched text keeps its own dashes: "-a-" stays, while a byte 1 followed by "a-" becomes "a".
  if (!replaced) return false;
  while (!text.empty() && text.back() == '-') text.pop_back();
  size_t lead = 0;
  while (lead + 1 < text.size() && text[lead] == '-') ++lead;
  text.erase(0, lead);
  TOVEL_TRACE("Note: fixed bad characters in string to make good string: '" + text + "'");
  return true;
}

void NormalizeCRLF(std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 10);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r')
      out += "\r\n";
    else if (text[i] == '\n') {
      // After a CR the pair is already written.
      if (i == 0 || text[i - 1] != '\r') out += "\r\n";
    } else
      out += text[i];
  }
  text.swap(out);
}

}  // namespace dbtext
