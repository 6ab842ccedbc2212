// Feeds arbitrary header text to the header block and to the reading the
// incoming side does of a received message's header and body (the member-id
// traces, the duplicate key). Besides not crashing:
// - the rendered block never ends in white space, and parsing it again gives
//   the same text (a name of one blank or tab is the only form the parse
//   reads back differently, as a continuation line, so such inputs skip it);
// - nothing is lost or made up: every name rendered exists, every piece of
//   every value comes from the input, and removing every name leaves nothing;
// - adding and removing a header the input lacks gives back the same text;
// - a trace's member id is digits only, its check letters only, and both
//   come from the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "incoming/one_incoming.h"
#include "incoming/personal_addresses.h"
#include "incoming/posting_rewrite.h"
#include "foundation/mail_header.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

bool only(const std::string& text, bool (*allowed)(char)) {
  for (char c : text)
    if (!allowed(c)) return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The names of a rendered block: each "\n"-ended line that does not carry on
// a folded value starts with its name and a colon.
deqString rendered_names(const std::string& rendered) {
  deqString names;
  size_t at = 0;
  bool folded = false;
  while (at < rendered.size()) {
    size_t end = rendered.find('\n', at);
    if (end == std::string::npos) end = rendered.size();
    if (!folded) names.push_back(rendered.substr(at, rendered.find(':', at) - at));
    folded = end > at && rendered[end - 1] == '\r';
    at = end + 1;
  }
  return names;
}

void check_block(const std::string& input) {
  const tovel_mail_header block(input);
  const std::string rendered = block.getHeader();
  if (!rendered.empty()) require(std::string(" \t\r\n").find(rendered.back()) == std::string::npos);

  deqString lines;
  SplitCRLF(false, input, lines, false);
  bool lone_blank_name = false;
  for (const std::string& line : lines) lone_blank_name |= line == " " || line == "\t";
  if (!lone_blank_name) require(tovel_mail_header(rendered).getHeader() == rendered);

  const deqString names = rendered_names(rendered);
  tovel_mail_header emptied(input);
  std::string all_names;
  for (const std::string& name : names) {
    require(block.exists(name));
    deqString values;
    block.get(name, values);
    require(!values.empty() && values.front() == block.get(name));
    for (const std::string& value : values) {
      deqString pieces;
      SplitCRLF(false, value, pieces, false);
      for (const std::string& piece : pieces) require(input.find(piece) != std::string::npos);
    }
    emptied.deleteKey(name);
    require(!emptied.exists(name));
    all_names += name + "\n";
  }
  require(emptied.getHeader().empty());
  tovel_mail_header many(input);
  many.DeleteMany(all_names);
  require(many.getHeader().empty());

  tovel_mail_header edited(input);
  const std::string probe = "X-Fuzz-Probe";
  if (!edited.exists(probe)) {
    edited.set(probe, "one");
    edited.append(probe, "two");
    require(edited.get(probe) == "one" && edited.substringExists(probe, "tw"));
    edited.deleteKey(probe);
    require(edited.getHeader() == rendered);
  }
}

void check_traces(const std::string& input) {
  for (bool in_body : {true, false}) {
    std::string member_id;
    if (tovel_OneIncoming::ExtractMemberId(in_body, input, member_id)) {
      require(!member_id.empty() && only(member_id, is_digit));
      require(member_id == "0" || input.find(member_id) != std::string::npos);
    } else {
      require(member_id.empty());
    }
    const std::string check = MemberTraceCheck(in_body, input);
    require(check.size() <= 8 && only(check, is_letter) && input.find(check) != std::string::npos);
  }
  const std::string key = DuplicateKey(input);
  require(key.size() <= 235 && key.find_first_of(" \t\r\n") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  check_block(input);
  check_traces(input);
  return 0;
}
