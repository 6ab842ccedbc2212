// Private to xbase/: the one gate of every write to a table's files. A write
// path asks write_refused() before it touches the file and reports a failure
// (refused or real) with count_write_failure(), so that the calling thread's
// count of failed writes covers both.
#pragma once

#include <cerrno>
#include <cstdint>

#include "xbase/xbase.h"

namespace xbase {

void count_write_failure(int error);

// The errno the seam refuses this write with (also left in errno), or 0
// when the write may go ahead; not counted.
inline int write_refusal(int fd, uint64_t end) {
  int (*call)(int, uint64_t) = write_fault_call;
  if (call == nullptr) return 0;
  const int error = call(fd, end);
  if (error != 0) errno = error;
  return error;
}

// The same, counted for the calling thread.
inline int write_refused(int fd, uint64_t end) {
  const int error = write_refusal(fd, end);
  if (error != 0) count_write_failure(error);
  return error;
}

}  // namespace xbase
