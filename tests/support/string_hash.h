// The string hash of the container library the mail-loop counters once keyed
// on: h = length; h = h * 613 + c for each byte (signed); |h| mod 1073741827,
// all in 32-bit two's complement. Kept only to show, in tests and benchmarks,
// why the counters key on the exact texts instead: its collisions are easy to
// find.
#pragma once

#include <cstdint>
#include <string>

inline uint32_t ContainerLibraryStringHash(const std::string& text) {
  uint32_t h = static_cast<uint32_t>(text.size());
  for (char c : text) h = h * 613u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  int32_t value = static_cast<int32_t>(h);
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  return static_cast<uint32_t>(magnitude % 1073741827);
}
