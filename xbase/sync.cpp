#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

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
  // The three syncs run at once: the file system can then commit them in
  // one journal transaction instead of three in a row.
  Status memo = Status::ok, index = Status::ok;
  std::thread memo_sync([&] { memo = sync_one(base + ".fpt", false); });
  std::thread index_sync([&] { index = sync_one(base + ".cdx", false); });
  Status table = sync_one(base + ".dbf", true);
  memo_sync.join();
  index_sync.join();
  if (table != Status::ok) return table;
  return memo != Status::ok ? memo : index;
}

}  // namespace xbase
