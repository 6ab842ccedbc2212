// Text helpers of the posting rewrites, shared with their tests.
#pragma once

#include <string>

// The text with every character that is special in the regular-expression
// syntax in use (. * + ? [ ] ^ $ \) escaped, so that it matches only itself.
std::string RegexLiteral(const std::string& text);
// The pattern of one kind of personal address of a list ("leave", "purge")
// at a domain: the kind, the list, the member id's digits, the keyed check's
// upper-case letters and "@" + domain, list and domain matched literally.
std::string PersonalAddressPattern(const std::string& kind, const std::string& list, const std::string& domain);
// The duplicate key of a posting body: its first 1024 characters lowered,
// without blanks, tabs, CR and LF, at most 235 characters of what is left.
std::string DuplicateKey(const std::string& body);
