// What the receiver drivers of the network tests share: a machine named
// "driverhost" whose one address is 127.0.0.1 (set as HostLookup), and the
// commands they read from standard input without blocking.
#pragma once

#include <poll.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/host.h"

inline bool driver_host_name(std::string& name) {
  name = "driverhost";
  return true;
}

inline std::vector<uint32_t> driver_host_addresses(const std::string& name) {
  if (name == "driverhost" || name == "localhost") return {0x7F000001};
  return {};
}

inline void use_driver_host() { HostLookup = {driver_host_name, driver_host_addresses}; }

// A line of standard input, or "stop" at its end; "" while none is ready.
inline std::string next_driver_command() {
  pollfd input{0, POLLIN, 0};
  if (::poll(&input, 1, 100) <= 0) return "";
  std::string line;
  if (!std::getline(std::cin, line)) return "stop";
  return line;
}
