// Feeds arbitrary bytes as one client's side of an SMTP session: the command
// dispatch, the envelope handlers with their address parsing, the data mode
// and the save step over a scratch database. No crash, every reply line is a
// three-digit code and a blank or hyphen ended by CR LF, and an address the
// parser accepts holds no control character and comes from the argument.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/commandline.h"
#include "data/cache.h"
#include "db/tablefields.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "net/nb_socket.h"
#include "net/smtp_address.h"
#include "net/smtp_server.h"
#include "tests/support/loopback_host.h"
#include "tests/support/scratch_database.h"
#include "xbase/xbase.h"

namespace {

int no_sync(int) { return 0; }

bool set_up() {
  Semaphores = new tovel_Semaphores;
  Tablefields = new tovel_Tablefields;
  Global = new tovel_Global;
  CommandLine = new tovel_CommandLine;
  char directory[] = "/tmp/tovel_smtp_fuzz_XXXXXX";
  if (mkdtemp(directory) == nullptr || !CreateEveryTable(directory)) std::abort();
  UseLoopbackReverseNames();
  CreateListWithSite("main");
  Cache = new tovel_Cache;
  Cache->Init();
  // Syncing every stored message would only slow the search down.
  xbase::sync_file_call = no_sync;
  tovel_SMTPServer::line_seconds = 1;
  return true;
}

void connected_pair(int& server, int& client) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = make_socket_address(0x7F000001, 0);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  client = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  server = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  // No TIME_WAIT left behind by the many short connections.
  linger off{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &off, sizeof off);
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

  int server = -1, client = -1;
  connected_pair(server, client);
  std::string out;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, size_t(n));
  });
  std::thread writer([&] {
    size_t sent = 0;
    while (sent < input.size()) {
      ssize_t n = ::send(client, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    ::shutdown(client, SHUT_WR);
  });
  RunSmtpServerSession(server, 0x7F000001);
  writer.join();
  ::shutdown(server, SHUT_RDWR);
  ::close(server);
  reader.join();
  ::close(client);
  check_replies(out);
  return 0;
}
