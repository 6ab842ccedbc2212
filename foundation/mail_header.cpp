/*
 * Keeps a header block in two containers that move together: values_ holds the values by
 * lower-cased name, names_ the order and first spelling of the names. Parsing, set and append add
 * to names_ only when the key is new, deleteKey takes the name out of both, and getHeader walks
 * names_ to fetch the values. An edit that touched just one of them would drop a header from the
 * rendering or leave a name without values.
 */
#include "foundation/mail_header.h"

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"

namespace {

// A stored header line keeps at most this much of its first line; folded
// continuation lines are kept in full.
constexpr size_t kMaxFirstLineValue = 1000;

}  // namespace

tovel_mail_header::tovel_mail_header(const std::string& header) { ParseMessageHeader(header); }

std::string tovel_mail_header::get(const std::string& name) const {
  auto it = values_.find(ToLowerCase(name));
  return it == values_.end() ? std::string() : it->second;
}

void tovel_mail_header::get(const std::string& name, deqString& values) const {
  auto [first, last] = values_.equal_range(ToLowerCase(name));
  for (auto it = first; it != last; ++it) values.push_back(it->second);
}

bool tovel_mail_header::exists(const std::string& name) const {
  return values_.count(ToLowerCase(name)) > 0;
}

void tovel_mail_header::set(const std::string& name, const std::string& value) {
  const std::string key = ToLowerCase(name);
  auto it = values_.find(key);
  if (it != values_.end()) {
    it->second = value;
    return;
  }
  values_.emplace(key, value);
  names_.push_back(name);
}

void tovel_mail_header::append(const std::string& name, const std::string& value) {
  const std::string key = ToLowerCase(name);
  const bool existed = values_.count(key) > 0;
  values_.emplace(key, value);
  if (!existed) names_.push_back(name);
}

void tovel_mail_header::deleteKey(const std::string& name) {
  const std::string key = ToLowerCase(name);
  values_.erase(key);
  // names_ holds a name once, so the first hit is the only one; the break is also needed because
  // erase invalidates the iterator.
  for (auto it = names_.begin(); it != names_.end(); ++it) {
    if (ToLowerCase(*it) == key) {
      names_.erase(it);
      break;
    }
  }
}

void tovel_mail_header::DeleteMany(const std::string& names) {
  if (names.empty()) return;
  deqString lines;
  SplitCRLF(false, names, lines, false);
  for (std::string& line : lines) {
    StripChar(':', line);
    deleteKey(line);
  }
}

bool tovel_mail_header::substringExists(const std::string& name, const std::string& text) const {
  auto [first, last] = values_.equal_range(ToLowerCase(name));
  for (auto it = first; it != last; ++it) {
    if (it->second.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string tovel_mail_header::getHeader() const {
  std::string text;
  for (const std::string& name : names_) {
    auto [first, last] = values_.equal_range(ToLowerCase(name));
    if (first == last) {
      TOVEL_TRACE("Key: " + name + " was deleted");
      continue;
    }
    for (auto it = first; it != last; ++it) text += name + ": " + it->second + "\n";
  }
  RightTrim(text);
  return text;
}

void tovel_mail_header::ParseMessageHeader(const std::string& header) {
  clear();
  deqString lines;
  SplitCRLF(false, header, lines, false);
  std::string current_name;
  // end() stands for "no header added yet". Inserting into a multimap leaves iterators valid, so
  // this one still points at the header that a folded line belongs to.
  auto last_added = values_.end();
  for (const std::string& line : lines) {
    if (!current_name.empty() && line.size() > 1 && (line[0] == ' ' || line[0] == '\t')) {
      const bool set_one_key = last_added != values_.end();
      tovel_assert(set_one_key == tovel_yes);
      if (set_one_key) last_added->second += "\r\n" + line;
      continue;
    }
    const size_t colon = line.find(':');
    // A line that starts with a colon is dropped without touching last_added, so a folded line
    // after it joins the header before it.
    if (colon == 0) continue;
    std::string value;
    if (colon == std::string::npos) {
      current_name = line;
    } else {
      current_name = line.substr(0, colon);
      // The value begins two characters after the colon: in "Subject: Hi" the colon is at 7 and
      // the value at 9. A line that ends sooner, such as "To: ", gives an empty value.
      if (line.size() > colon + 2) value = line.substr(colon + 2, kMaxFirstLineValue);
    }
    const std::string key = ToLowerCase(current_name);
    if (values_.count(key) == 0) names_.push_back(current_name);
    last_added = values_.emplace(key, value);
  }
}

void tovel_mail_header::clear() {
  values_.clear();
  names_.clear();
}
