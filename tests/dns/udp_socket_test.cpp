// The datagram socket of DNS queries: its own descriptor on a drawn source
// port, the 1000-byte receive block with the sender reported, the round
// budget, the exit flag, and the pile that is never given a descriptor.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dns/udp_socket.h"
#include "foundation/threads.h"
#include "foundation/nb_socket.h"
#include "tests/support/moving_clock.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

uint16_t port_of(int descriptor) {
  uint32_t address = 0;
  uint16_t port = 0;
  EXPECT_TRUE(local_socket_address(descriptor, address, port));
  return port;
}

// A plain datagram socket on loopback, port 0, for the other end.
struct Peer {
  Peer() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = make_socket_address(kLoopback, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    port = port_of(fd);
  }
  ~Peer() { ::close(fd); }
  void send_to(uint16_t to_port, const std::string& bytes) {
    sockaddr_in a = make_socket_address(kLoopback, to_port);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  int fd = -1;
  uint16_t port = 0;
};

TEST(UdpSocket, EachSocketOwnsADescriptorOnADrawnPort) {
  std::set<int> descriptors;
  std::set<uint16_t> ports;
  {
    std::vector<std::unique_ptr<nb_udp_socket>> sockets;
    for (int i = 0; i < 30; ++i) {
      sockets.push_back(std::make_unique<nb_udp_socket>());
      ASSERT_GT(sockets.back()->descriptor(), 0);
      // No program the server runs inherits a query socket.
      EXPECT_EQ(::fcntl(sockets.back()->descriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      descriptors.insert(sockets.back()->descriptor());
      const uint16_t port = port_of(sockets.back()->descriptor());
      EXPECT_GE(port, 1024);
      ports.insert(port);
    }
    EXPECT_EQ(nb_udp_socket::get_nb_udp_socket_count(), 30u);
  }
  EXPECT_EQ(descriptors.size(), 30u);
  EXPECT_GE(ports.size(), 25u);
  EXPECT_EQ(nb_udp_socket::get_nb_udp_socket_count(), 0u);
  // Nothing was pooled: the next socket opens a fresh descriptor on another port.
  nb_udp_socket again;
  EXPECT_GT(again.descriptor(), 0);
  EXPECT_EQ(nb_udp_socket::getStats(), "");
  nb_udp_socket::EmptyUdpSocketPile();
  EXPECT_EQ(nb_udp_socket::getStats(), "");
}

TEST(UdpSocket, WriteAndReceiveWithTheSender) {
  nb_udp_socket socket;
  Peer peer;
  ASSERT_EQ(socket.write(make_socket_address(kLoopback, peer.port), "query"), tovel_success);
  char buffer[64];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ASSERT_EQ(::recvfrom(peer.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length), 5);
  EXPECT_EQ(ntohs(from.sin_port), port_of(socket.descriptor()));

  peer.send_to(port_of(socket.descriptor()), std::string(1200, 'x'));
  std::string out;
  unsigned long rounds = 50;
  sockaddr_in sender{};
  ASSERT_EQ(socket.recv(out, rounds, sender), tovel_success);
  EXPECT_EQ(out, std::string(1000, 'x'));
  EXPECT_EQ(ntohl(sender.sin_addr.s_addr), kLoopback);
  EXPECT_EQ(ntohs(sender.sin_port), peer.port);
  EXPECT_GT(rounds, 0u);
}

TEST(UdpSocket, SilenceUsesTheWholeBudget) {
  nb_udp_socket socket;
  std::string out = "stale";
  unsigned long rounds = 5;
  sockaddr_in sender{};
  EXPECT_EQ(socket.recv(out, rounds, sender), tovel_failure);
  EXPECT_EQ(rounds, 0u);
  EXPECT_EQ(out, "");
}

// The budget is time on the one clock: moved forward, a 30-second wait runs
// out without the 30 seconds.
TEST(UdpSocket, AMovedClockRunsTheBudgetOut) {
  nb_udp_socket socket;
  std::string out = "stale";
  unsigned long rounds = 300;
  sockaddr_in sender{};
  tovel_result result = tovel_success;
  const auto waited = run_while_clock_moves([&] { result = socket.recv(out, rounds, sender); });
  EXPECT_EQ(result, tovel_failure);
  EXPECT_EQ(rounds, 0u);
  EXPECT_EQ(out, "");
  EXPECT_GE(waited, std::chrono::seconds(30));
}

TEST(UdpSocket, ExitFlagEndsTheWait) {
  nb_udp_socket socket;
  tovel_Thread::ExitProgramNow = tovel_yes;
  std::string out;
  unsigned long rounds = 3000;
  sockaddr_in sender{};
  EXPECT_EQ(socket.recv(out, rounds, sender), tovel_failure);
  tovel_Thread::ExitProgramNow = tovel_no;
  EXPECT_EQ(rounds, 3000u);
}

}  // namespace
