// Feeds arbitrary received messages through the incoming road as the SMTP
// receiver hands them over in memory: the envelope recipient is the input's
// first line, the envelope sender its second (neither with a control
// character: the receiver refuses those), then the header block up to the
// first blank line and the body. Classification reads the header block and
// the body (member-id traces, automated-mail patterns, command addresses,
// personal addresses), then the chosen handler runs: the list-posting
// pipeline with its header rewrites, the command interpreter, error mail.
// Besides not crashing: the destination is one of the known ones, a posting
// goes to a list that exists, and no server message the road sends has a
// line break in its subject that is not a folded header's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/config.h"
#include "data/inmail.h"
#include "data/members.h"
#include "data/topics.h"
#include "foundation/conversions.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "foundation/mail_header.h"
#include "tests/fuzz/session_pair.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

bool clean_address(const std::string& address) {
  for (unsigned char c : address)
    if (c < 32 || c == 127) return false;
  return true;
}

// A line break in a header value only folds it: CR LF and then a blank or tab.
bool folded_only(const std::string& value) {
  for (size_t at = 0; at < value.size(); ++at) {
    if (value[at] == '\r' || value[at] == '\n') {
      if (value.compare(at, 2, "\r\n") != 0 || at + 2 >= value.size() ||
          (value[at + 2] != ' ' && value[at + 2] != '\t'))
        return false;
      ++at;
    }
  }
  return true;
}

// Addresses are not checked here: the senders themselves refuse one with a
// control character (a header's address may hold one), and their tests show it.
tovel_result checked_message(const std::string&, const std::string&, const std::string&, const std::string&,
                             const std::string&, const std::string&, const std::string& subject, const std::string&,
                             const std::string&, const std::string&, const std::string&, bool, const std::string&) {
  require(folded_only(subject));
  return tovel_success;
}

tovel_result forwarded(const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&, const std::string&, const std::string&) {
  return tovel_success;
}

tovel_result counted(const std::string&, const std::string&, const std::string&, const std::string&, uint16_t) {
  return tovel_success;
}

bool set_up() {
  fuzz_session::scratch_server("tovel_incoming_fuzz");
  for (const char* setting : {"NoFastSendMail=T", "NoExt=T"}) require(StoreSetting(setting));
  CreateListWithSite("mylist");
  {
    tovel_Sites site;
    site.setName("Main");
    require(site.retrieveFromName() == tovel_success);
    site.setDomainName("lists.example");
    require(site.updateDatabase() == tovel_success);
    tovel_Lists list;
    list.setAll({{"Name", "my-list"}, {"Topic", "T"}, {"AnyonePost", "T"}, {"MaxMessSiz", "100"}});
    require(list.createNew() == tovel_success);
    for (const char* address : {"ann@example.com", "bob@example.org"}) {
      tovel_Members member;
      member.setList("mylist");
      member.setEmailAddr(address);
      member.setMemberType("normal");
      member.setSubType("mail");
      require(member.createNew(false) == tovel_success);
    }
  }
  Cache->Init();
  SendIncomingServerMessage = checked_message;
  ForwardIncomingMessage = forwarded;
  CountIncomingMemberBounce = counted;
  return true;
}

std::string next_line(const std::string& input, size_t& at) {
  size_t end = input.find('\n', at);
  if (end == std::string::npos) end = input.size();
  std::string line = input.substr(at, end - at);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  at = end < input.size() ? end + 1 : end;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = set_up();
  (void)ready;
  if (size > 16384) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  const std::string to = next_line(input, at);
  const std::string sender = next_line(input, at);
  // The receiver refuses envelope addresses with control characters.
  if (!clean_address(to) || !clean_address(sender)) return 0;
  std::string message = input.substr(at);
  size_t blank = message.find("\n\n");
  size_t skip = 2;
  const size_t crlf = message.find("\r\n\r\n");
  if (crlf != std::string::npos && (blank == std::string::npos || crlf < blank)) blank = crlf, skip = 4;
  const std::string header = blank == std::string::npos ? message : message.substr(0, blank);
  const std::string body = blank == std::string::npos ? std::string() : message.substr(blank + skip);
  const tovel_mail_header parsed(header);

  tovel_InMail record;
  record.setAll({{"MessageID", "99999991"}, {"To", to}, {"HdrFromSpc", sender}, {"HdrAll", header}, {"Body", body},
                 {"HdrTo", parsed.get("to")}, {"HdrFrom", parsed.get("from")}, {"HdrSubject", parsed.get("subject")},
                 {"ByEmail", "T"}, {"Status", "working"}, {"Type", "unknown"}, {"Priority", "5"}});
  tovel_OneIncoming incoming(record);
  require(incoming.toAddress == ToLowerCase(to));
  require(incoming.destination >= tovel_OneIncoming::DEST_NONE &&
          incoming.destination <= tovel_OneIncoming::DEST_ERROR);
  if (incoming.destination == tovel_OneIncoming::DEST_LIST)
    require(incoming.listName == "mylist" || incoming.listName == "my-list");
  incoming.go();
  return 0;
}
