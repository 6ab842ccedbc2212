// Feeds arbitrary bytes as one news reader's side of an NNTP session over the
// news readers' fixture: the command dispatch, authentication, group and
// article commands, listings, overview and search, and posting with its
// dot lines. No crash and no hang; the session greets first with 200; every
// reply ends with CR LF, a CR is always followed by LF, and the session
// answers nothing after its closing 205 or 441.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/cache.h"
#include "data/config.h"
#include "data/messages.h"
#include "foundation/host.h"
#include "net/connection_receiver.h"
#include "net/nntp_server.h"
#include "tests/fuzz/session_pair.h"
#include "tests/net/nntp_fixture.h"

namespace {

bool set_up() {
  fuzz_session::scratch_server("tovel_nntp_fuzz");
  tovel_Config().QuickSet("AdminEmail", "admin@news.example");
  if (!seed_lists() || !seed_people() || !seed_archive(nullptr)) std::abort();
  if (IndexArchiveHere() != tovel_success) std::abort();
  Cache->Init();
  has_loaded_app_configuration = true;
  tovel_NNTPServer::read_timeout_seconds = 1;
  return true;
}

void check_replies(const std::string& out) {
  if (out.compare(0, 4, "200 ") != 0) std::abort();
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) std::abort();
  for (size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1))
    if (at + 1 >= out.size() || out[at + 1] != '\n') std::abort();
  // The session's last words end it: nothing may follow them.
  for (const char* last : {"\r\n205 closing connection - goodbye!\r\n", "\r\n441 Requested posting action aborted"}) {
    size_t at = out.find(last);
    if (at != std::string::npos && out.find("\r\n", at + 2) != out.size() - 2) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = set_up();
  (void)ready;
  if (size > 8192) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string out = fuzz_session::exchange(input, [](int server) {
    accepted_connection connection;
    connection.descriptor = server;
    connection.service = tcp_service::nntp;
    connection.peer_address = 0x7F000001;
    RunNntpSession(connection);
  });
  check_replies(out);
  return 0;
}
