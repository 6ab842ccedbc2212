#include "wcp/stopgaps.h"

#include <sys/resource.h>
#include <unistd.h>

#include <ctime>

namespace wcp_stopgap {

int32_t seconds_since_1970() { return static_cast<int32_t>(std::time(nullptr)); }

bool SetOSConcurrency(int32_t) { return true; }

std::string GetPlatformStats() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  return "Available file descriptors: " + std::to_string(limit.rlim_cur) + "\n";
}

void tvl_chdir(const std::string& directory) {
  // The outcome is not reported: the caller goes on from wherever it is.
  [[maybe_unused]] int ignored = ::chdir(directory.c_str());
}

}  // namespace wcp_stopgap
