/*
 * Turns a fetch's outcome into success, first writing up to two assertion lines under the caller's
 * file and line.
 */
#include "data/listing.h"

#include "foundation/debug.h"

tovel_result tovel_always_listed(tovel_result retval, size_t entries, const char* too_few, const char* file,
                                 int line) {
  if (retval != tovel_success) tovel_assertion_failed("retval == tovel_success", file, line);
  if (entries < 2) tovel_assertion_failed(too_few, file, line);
  return tovel_success;
}
