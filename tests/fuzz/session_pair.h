// The session targets' common ground: a scratch database with the process
// objects a server session needs, and one client's side of a session fed over
// a loopback TCP connection: the input is written in full (then the write
// side is shut), the server's session runs on the calling thread, and
// everything it answered comes back.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/nb_socket.h"
#include "tests/support/loopback_host.h"
#include "tests/support/scratch_database.h"
#include "xbase/xbase.h"

namespace fuzz_session {

inline int no_sync(int) { return 0; }

// Every table, empty, in a fresh directory under /tmp named from the prefix
// (removed when the run ends without a finding); the cache object is made,
// not filled. Loopback addresses have their reverse names, so no session
// asks a DNS server.
inline void scratch_server(const std::string& prefix) {
  static std::string directory = "/tmp/" + prefix + "_XXXXXX";
  if (mkdtemp(directory.data()) == nullptr || !CreateProgramDatabase(directory)) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  });
  UseLoopbackReverseNames();
  // Syncing every stored message would only slow the search down.
  xbase::sync_file_call = no_sync;
}

inline void connected_pair(int& server, int& client) {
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

// session(descriptor) runs the server side; the descriptor is closed here
// afterwards, as the connection receiver's worker does.
template <typename Session>
std::string exchange(const std::string& input, Session session) {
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
  session(server);
  writer.join();
  ::shutdown(server, SHUT_RDWR);
  ::close(server);
  reader.join();
  ::close(client);
  return out;
}

}  // namespace fuzz_session
