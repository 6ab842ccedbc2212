// The repair of text before it is stored in the xBase files: control bytes
// the FoxPro files cannot keep, and line ends made CR LF for memos. Private
// to db/ (namespace dbtext) until the foundation's text layout helpers hold
// the same rules.
#pragma once

#include <string>

namespace dbtext {

// Control bytes 1-26 and 28-31 cannot be kept in the FoxPro files.
bool DoesStringContainBadFoxProChars(const std::string& text);
// Replaces each by "-" and trims dashes from both ends; true when any was.
bool FixStringFromContainingBadFoxProChars(std::string& text);
// Every line end (CR, LF, CR LF) becomes CR LF.
void NormalizeCRLF(std::string& text);

}  // namespace dbtext
