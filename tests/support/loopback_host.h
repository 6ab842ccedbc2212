// The machine of the test drivers: it is named "driverhost" and has the one
// address 127.0.0.1, so no lookup ever leaves the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/host.h"

inline void UseLoopbackHostLookup() {
  HostLookup = {[](std::string& name) {
                  name = "driverhost";
                  return true;
                },
                [](const std::string& name) {
                  return name == "driverhost" || name == "localhost" ? std::vector<uint32_t>{0x7F000001}
                                                                     : std::vector<uint32_t>{};
                }};
}
