// Feeds arbitrary bytes as one client's side of an SMTP session: the command
// dispatch, the envelope handlers with their address parsing, the data mode
// and the save step over a scratch database. No crash, every reply line is a
// three-digit code and a blank or hyphen ended by CR LF, and an address the
// parser accepts holds no control character and comes from the argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/smtp_address.h"
#include "net/smtp_server.h"
#include "tests/fuzz/session_pair.h"

namespace {

bool set_up() {
  fuzz_session::scratch_server("tovel_smtp_fuzz");
  CreateListWithSite("main");
  Cache->Init();
  tovel_SMTPServer::line_seconds = 1;
  return true;
}

void check_replies(const std::string& out) {
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find("\r\n", at);
    if (end == std::string::npos || end - at < 4) std::abort();
    for (size_t i = at; i < at + 3; ++i)
      if (out[i] < '0' || out[i] > '9') std::abort();
    if (out[at + 3] != ' ' && out[at + 3] != '-') std::abort();
    at = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = set_up();
  (void)ready;
  if (size > 8192) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  smtp_address_argument argument;
  std::string refusal;
  if (ParseSmtpAddressArgument(input, argument, refusal)) {
    for (unsigned char c : argument.address)
      if (c < 32 || c == 127) std::abort();
    if (input.find(argument.address) == std::string::npos) std::abort();
  } else if (refusal.compare(0, 4, "553 ") != 0) {
    std::abort();
  }

  const std::string out =
      fuzz_session::exchange(input, [](int server) { RunSmtpServerSession(server, 0x7F000001); });
  check_replies(out);
  return 0;
}
