#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "xbase/write_faults.h"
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
// ERROR receives the errno of a failed sync, so that the caller's thread
// counts it (this may run on a helper thread).
Status sync_one(const std::string& path, bool required, int& error) {
  error = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT && !required ? Status::ok : (errno == ENOENT ? Status::not_found : Status::io_error);
  int result = write_refusal(fd, 0) ? -1 : sync_file_call(fd);
  if (result != 0) error = errno ? errno : EIO;
  ::close(fd);
  return result == 0 ? Status::ok : Status::io_error;
}

}  // namespace

Status sync_files(const std::string& path) {
  const std::string base = without_extension(path);
  // The three syncs run at once: the file system can then commit them in
  // one journal transaction instead of three in a row.
  Status memo = Status::ok, index = Status::ok;
  int memo_error = 0, index_error = 0, table_error = 0;
  std::thread memo_sync([&] { memo = sync_one(base + ".fpt", false, memo_error); });
  std::thread index_sync([&] { index = sync_one(base + ".cdx", false, index_error); });
  Status table = sync_one(base + ".dbf", true, table_error);
  memo_sync.join();
  index_sync.join();
  for (int error : {table_error, memo_error, index_error})
    if (error != 0) count_write_failure(error);
  if (table != Status::ok) return table;
  return memo != Status::ok ? memo : index;
}

}  // namespace xbase
