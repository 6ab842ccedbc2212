// Loopback helpers of the network tests: socket pairs with one end wrapped,
// listeners on port 0, a listener whose backlog is full, a free port, and the
// captured console of a piece of work.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/nb_socket.h"

class NetTest : public testing::Test {};

// ours is wrapped by the test; theirs is the blocking peer.
struct SocketPair {
  SocketPair() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ours = ends[0];
    theirs = ends[1];
    int size = 1 << 20;
    ::setsockopt(theirs, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  ~SocketPair() {
    if (ours >= 0) ::close(ours);
    close_theirs();
  }
  void send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::write(theirs, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  void close_theirs() {
    if (theirs >= 0) ::close(theirs);
    theirs = -1;
  }
  int ours = -1;
  int theirs = -1;
};

// Every line nb_getline can hand out now: it stops after two failures in a
// row with nothing left to receive (one may be an LF dropped after a bare CR).
inline void drain_lines(nb_socket& reader, std::vector<std::string>& lines) {
  int failures = 0;
  while (failures < 2) {
    bool readable = false, writeable = false, error = false;
    nb_socket::poll_one(reader.descriptor(), nb_socket::poll_read, 0, readable, writeable, error);
    if (readable) failures = 0;
    bool closed = false;
    std::string line;
    tovel_result result = reader.nb_getline(closed, line);
    EXPECT_NE(result, tovel_line_too_long);
    if (result == tovel_success) {
      lines.push_back(line);
      failures = 0;
    } else {
      ++failures;
    }
  }
}

inline uint16_t bound_port(int descriptor) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

// A listener on 127.0.0.1, port 0.
struct Listener {
  explicit Listener(int backlog = 5) {
    int error = 0;
    descriptor = open_tcp_listener(INADDR_LOOPBACK, 0, backlog, error);
    EXPECT_GT(descriptor, 0) << error;
    port = bound_port(descriptor);
  }
  ~Listener() {
    if (descriptor > 0) ::close(descriptor);
  }
  int descriptor = -1;
  uint16_t port = 0;
};

// A port on 127.0.0.1 that nothing listens on for as long as this lives:
// bound but never listening, so a connect to it is refused, and held, so
// that no other test (run beside this one) can take it and answer. A port
// taken and given back could be anyone's a moment later.
struct ClosedPort {
  ClosedPort() {
    descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = make_socket_address(INADDR_LOOPBACK, 0);
    EXPECT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    port = bound_port(descriptor);
  }
  ~ClosedPort() {
    if (descriptor >= 0) ::close(descriptor);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int descriptor = -1;
  uint16_t port = 0;
};

// A listener that never accepts, with its queue filled, so that one more
// connect stays pending.
struct FullListener : Listener {
  FullListener() : Listener(0) {
    for (int i = 0; i < 8; ++i) {
      int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in peer = make_socket_address(INADDR_LOOPBACK, port);
      ::connect(filler, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
      fillers.push_back(filler);
    }
    // Let the handshakes that fit complete before the test connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~FullListener() {
    for (int filler : fillers) ::close(filler);
  }
  std::vector<int> fillers;
};

template <class Work>
std::string captured_stderr_of(Work work) {
  testing::internal::CaptureStderr();
  work();
  return testing::internal::GetCapturedStderr();
}

template <class Work>
std::string captured_stdout_of(Work work) {
  testing::internal::CaptureStdout();
  work();
  return testing::internal::GetCapturedStdout();
}
