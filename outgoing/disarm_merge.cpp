#include "outgoing/disarm_merge.h"

#include <array>
#include <string_view>

#include "foundation/conversions.h"

namespace {

struct disarm_rule {
  std::string_view pattern;  // lower case
  std::string_view replacement;
};

constexpr std::array<disarm_rule, 3> kRules{{
    {"$subst('member.password')", ""},
    {"$subst('recip.password')", ""},
    {"<!-- merge ", "<!-- "},
}};

// One left-to-right pass over the text for all rules, so a replacement never
// forms a new match with the text around it being scanned again.
std::string disarm_once(const std::string& text) {
  const std::string lowered = ToLowerCase(text);
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    bool matched = false;
    for (const disarm_rule& rule : kRules) {
      if (lowered.compare(at, rule.pattern.size(), rule.pattern) == 0) {
        out.append(rule.replacement);
        at += rule.pattern.size();
        matched = true;
        break;
      }
    }
    if (!matched) out.push_back(text[at++]);
  }
  return out;
}

}  // namespace

std::string DisarmMergeTags(const std::string& text) {
  // A removal can join two halves into a new tag ("$subst('recip.pa" +
  // tag + "ssword')"); repeat until nothing changes.
  std::string current = text;
  for (;;) {
    std::string next = disarm_once(current);
    if (next == current) return next;
    current.swap(next);
  }
}
