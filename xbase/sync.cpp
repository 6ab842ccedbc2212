#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "xbase/xbase.h"

namespace xbase {

int (*sync_file_call)(int) = ::fdatasync;

namespace {

std::string without_extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path.substr(0, dot);
  return path;
}

// A missing file is fine only where the table may lack it (memo, index).
Status sync_one(const std::string& path, bool required) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT && !required ? Status::ok : (errno == ENOENT ? Status::not_found : Status::io_error);
  int result = sync_file_call(fd);
  ::close(fd);
  return result == 0 ? Status::ok : Status::io_error;
}

}  // namespace

Status sync_files(const std::string& path) {
  const std::string base = without_extension(path);
  Status status = sync_one(base + ".dbf", true);
  if (status != Status::ok) return status;
  status = sync_one(base + ".fpt", false);
  if (status != Status::ok) return status;
  return sync_one(base + ".cdx", false);
}

}  // namespace xbase
