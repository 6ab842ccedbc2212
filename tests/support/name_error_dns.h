// A DNS server inside the test process that answers every query on UDP port
// 53 of its address with a name error, so that reverse lookups of tests that
// are not about DNS end at once and quietly. Stateless, so the port is shared
// (SO_REUSEPORT) with the same server of a test running alongside.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

class NameErrorDns {
 public:
  explicit NameErrorDns(const std::string& address) {
    descriptor_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(53);
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    listening_ = ::bind(descriptor_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    thread_ = std::thread([this] { serve(); });
  }
  ~NameErrorDns() {
    stop_ = true;
    thread_.join();
    ::close(descriptor_);
  }
  NameErrorDns(const NameErrorDns&) = delete;
  NameErrorDns& operator=(const NameErrorDns&) = delete;
  bool listening() const { return listening_; }

 private:
  void serve() {
    while (!stop_ && listening_) {
      pollfd one{descriptor_, POLLIN, 0};
      if (::poll(&one, 1, 50) <= 0) continue;
      unsigned char packet[512];
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const ssize_t n = ::recvfrom(descriptor_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&peer), &length);
      if (n < 12) continue;
      packet[2] = static_cast<unsigned char>(packet[2] | 0x80);  // a response
      packet[3] = static_cast<unsigned char>((packet[3] & 0xF0) | 3);  // name error
      for (int i = 6; i < 12; ++i) packet[i] = 0;  // no records
      ::sendto(descriptor_, packet, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&peer), length);
    }
  }

  int descriptor_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
