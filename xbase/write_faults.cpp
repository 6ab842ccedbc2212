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

}  // namespace xbase
