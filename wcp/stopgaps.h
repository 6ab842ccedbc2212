// Private stand-ins for foundation helpers that are not on main yet, under
// the foundation's own names; each goes once the foundation provides it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/result.h"

namespace wcp_stopgap {
int32_t seconds_since_1970();
bool SetOSConcurrency(int32_t count);
std::string GetPlatformStats();
void tvl_chdir(const std::string& directory);
}  // namespace wcp_stopgap
