#include "db/storage_text.h"

#include "foundation/debug.h"

namespace dbtext {

std::string ToLowerCase(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpperCase(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string UnpadNumber(const char* text, size_t length) {
  if (length > 100)
    TOVEL_NOTIFY("Attempt to unpad " + std::to_string(length) + " character large number string: '" +
                 std::string(text, length) + "'");
  size_t at = 0;
  while (at < length && text[at] == ' ') ++at;
  if (at < length && text[at] == '+') ++at;
  std::string out;
  if (at < length && text[at] == '-') {
    out += '-';
    ++at;
  }
  while (at < length && text[at] == '0') ++at;
  while (at < length && text[at] >= '0' && text[at] <= '9') out += text[at++];
  if (out == "-") out.clear();
  return out.empty() ? "0" : out;
}

std::string UnpadNumber(const std::string& text) { return UnpadNumber(text.data(), text.size()); }

std::string InQuotes(const std::string& text) { return "\"" + text + "\""; }

std::string ULong2String(uint32_t number) { return std::to_string(number); }

uint32_t String2ULong(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  uint32_t number = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    number = number * 10 + static_cast<uint32_t>(text[at] - '0');
  return number;
}

namespace {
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
      if (i == 0 || text[i - 1] != '\r') out += "\r\n";
    } else
      out += text[i];
  }
  text.swap(out);
}

}  // namespace dbtext
