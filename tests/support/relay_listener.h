// A TCP listener on a loopback address, port 0, that stands for a relay host:
// the kernel completes the test connection a relay list's reload makes, and
// nothing ever speaks. The queue is as long as the system allows, since no
// connection is taken off it: a test may reload many times. rule is its line
// for the configuration key Relay.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

struct RelayListener {
  explicit RelayListener(const char* address) {
    descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    EXPECT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << address;
    EXPECT_EQ(::listen(descriptor, SOMAXCONN), 0);
    socklen_t length = sizeof local;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
    rule = std::string(address) + " " + std::to_string(port);
  }
  ~RelayListener() { close(); }
  RelayListener(const RelayListener&) = delete;
  RelayListener& operator=(const RelayListener&) = delete;
  void close() {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
  }
  int descriptor = -1;
  uint16_t port = 0;
  std::string rule;
};
