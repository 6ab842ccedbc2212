// nb_udp_socket: the datagram socket of one DNS query. Every socket opens its
// own non-blocking descriptor, bound to a source port drawn from the protected
// generator (1024-65535; a port in use gets another draw, and after a few the
// system picks), and closes it when it goes. A shared descriptor would keep its
// port from query to query, so one observed query would tell a forger where to
// aim the next reply; the pile of reusable descriptors therefore keeps its
// lock, limit and texts but is never given a descriptor, and "UDP recycles"
// stays empty. recv waits in rounds of 100 ms, each a poll of at most one
// round, takes a datagram on arrival, reports its sender, and gives up once the
// process exit flag is set. A silent round costs one round, or as many as the
// one clock shows passed during it, so the budget is time on that clock and a
// test that moves the clock ends the wait without waiting it out. One socket
// is used by one thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/result.h"

class nb_udp_socket {
 public:
  static constexpr size_t kReceiveBlock = 1000;
  static constexpr size_t MAX_UDP_PILE_SIZE = 20;

  nb_udp_socket();
  ~nb_udp_socket();
  nb_udp_socket(const nb_udp_socket&) = delete;
  nb_udp_socket& operator=(const nb_udp_socket&) = delete;

  tovel_result bind(const sockaddr_in& local);
  // One datagram holding the whole buffer; success only when every byte went.
  tovel_result write(const sockaddr_in& to, const std::string& buffer);
  // One datagram (its first 1000 bytes) and its sender; timeout in rounds of
  // 100 ms (1 to 3599), the rest left in it.
  tovel_result recv(std::string& out, unsigned long& timeout, sockaddr_in& sender);

  int descriptor() const { return descriptor_; }
  int get_errno() const { return errno_; }

  static void EmptyUdpSocketPile();
  // Sockets holding a descriptor now.
  static unsigned get_nb_udp_socket_count();
  static std::string getStats();

 private:
  void open_and_bind();

  int descriptor_ = 0;
  int errno_ = 0;
  char block_[kReceiveBlock] = {};
  bool counted_ = false;
};
