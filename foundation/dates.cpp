#include "foundation/dates.h"

#include <ctime>

namespace {
std::string local_stamp(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  size_t size = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, size);
}
}  // namespace

std::string DateTimeString() { return local_stamp("%m/%d/%y %T"); }
std::string DateNoYearTimeStamp() { return local_stamp("%m%d %H:%M:%S"); }
