// The one-byte result of almost every operation of the system.
// Callers test for tovel_success (1); anything else is a failure.
#pragma once

#include <cstdint>

using tovel_result = unsigned char;

inline constexpr tovel_result tovel_success = 1;
inline constexpr tovel_result tovel_yes = 1;
inline constexpr tovel_result tovel_failure = 0;
inline constexpr tovel_result tovel_no = 0;
