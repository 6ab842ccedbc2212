// Functions that reshape whole texts: line ends normalised to CR LF, replies
// quoted with "> ", console text wrapped at blanks, a URL split into its
// parts, control characters that the xBase tables cannot hold detected and
// repaired, and two byte dumps for diagnostics. Bytes throughout; no state,
// no locks. Only ParseURLIntoComponents can fail (no "://", or no "/" after
// the host); the word wrap gives up after 10,001 passes with a notification.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/result.h"

// A lone CR, a lone LF and CR LF all become CR LF.
tovel_result NormalizeCRLF(std::string& text);
// Every line of the text as "> " + line + "\n", empty lines included.
void QuoteMessage(const std::string& text, std::string& out);
// Wraps at blanks to lines shorter than the width, each ended by "\n"; a text
// shorter than the width comes back unchanged. The width must be at least 3.
std::string SimpleWordWrap(const std::string& text, unsigned width);
// scheme "://" host [":" port] path; without a port, "http" gives 80 and any
// other scheme 0.
tovel_result ParseURLIntoComponents(const std::string& url, std::string& scheme, std::string& host,
                                    uint32_t& port, std::string& path);
// Bytes 1 to 31 other than escape (27).
bool DoesStringContainBadFoxProChars(const std::string& text);
// Each such byte becomes "-", then dashes are trimmed from both ends; true
// when anything was replaced.
bool FixStringFromContainingBadFoxProChars(std::string& text);
// Bytes 20 to 126 as they are, every other byte as "[" + its signed value
// widened to 32 bits unsigned + "]".
std::string String2HexReadable(const std::string& text);
// Every byte's signed value widened to 32 bits unsigned, in decimal, each
// followed by a blank.
std::string String2Hex(const std::string& text);
