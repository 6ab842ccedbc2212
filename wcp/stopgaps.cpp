#include "wcp/stopgaps.h"

#include <sys/resource.h>

#include <ctime>

namespace wcp_stopgap {

int32_t seconds_since_1970() { return static_cast<int32_t>(std::time(nullptr)); }

bool SetOSConcurrency(int32_t) { return true; }

std::string GetPlatformStats() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  return "Available file descriptors: " + std::to_string(limit.rlim_cur) + "\n";
}

}  // namespace wcp_stopgap
