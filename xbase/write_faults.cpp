/*
 * Keeps a per-thread tally of failed writes with the latest errno, and moves the part added since
 * a mark from one thread's tally to another's.
 */
#include "xbase/write_faults.h"

namespace xbase {

int (*write_fault_call)(int, uint64_t) = nullptr;

namespace {

thread_local uint64_t failed_writes = 0;
thread_local int last_error = 0;

}  // namespace

void count_write_failure(int error) {
  ++failed_writes;
  last_error = error;
}

uint64_t write_failures() { return failed_writes; }

int last_write_error() { return last_error; }

WriteFailures write_failure_mark() { return {failed_writes, last_error}; }

WriteFailures take_write_failures(const WriteFailures& mark) {
  // Mark at 2, count now 5: 3 are taken; a mark from another thread could wrap this unsigned
  // subtraction.
  WriteFailures taken{failed_writes - mark.count, last_error};
  failed_writes = mark.count;
  last_error = mark.error;
  // With nothing new, last_error is still the errno from before the mark.
  if (taken.count == 0) taken.error = 0;
  return taken;
}

void add_write_failures(const WriteFailures& failures) {
  // Returning early keeps an empty batch's zero error from erasing this thread's last errno.
  if (failures.count == 0) return;
  failed_writes += failures.count;
  last_error = failures.error;
}

}  // namespace xbase
