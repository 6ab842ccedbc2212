// The reply lines of the non-blocking SMTP session on any bytes: the input is
// cut into lines as the session's socket cuts them, and every line's code
// must be the one the reply rules give: 0 for at most two characters, 1 for a
// continuation ("-" fourth), else the value of the leading digits of the first
// three characters; 497 for every line once the process is told to exit. A
// reply followed line by line ends on its first code other than 1.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/threads.h"
#include "foundation/nb_socket.h"
#include "outgoing/smtp_session.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

int expected_code(const std::string& line) {
  if (line.size() <= 2) return 0;
  if (line.size() > 3 && line[3] == '-') return 1;
  int code = 0;
  for (size_t i = 0; i < 3 && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string buffer(reinterpret_cast<const char*>(data), size);
  bool cr_pending = false;
  std::string line;
  int last = 1;
  bool reply_ended = false;
  while (nb_socket::check_for_crlf(buffer, line, cr_pending)) {
    check(line.find_first_of("\r\n") == std::string::npos);
    const int code = tovel_EmailMessageNB::ReplyLineCode(line, false);
    check(code == expected_code(line));
    check(code >= 0 && code <= 999);
    check(tovel_EmailMessageNB::ReplyLineCode(line, true) == code);
    if (!reply_ended && code != 1) {
      last = code;
      reply_ended = true;
    }
  }
  check(reply_ended ? last != 1 : last == 1);
  tovel_Thread::ExitProgramNow = tovel_yes;
  check(tovel_EmailMessageNB::ReplyLineCode(buffer, false) == 497);
  tovel_Thread::ExitProgramNow = tovel_no;
  return 0;
}
