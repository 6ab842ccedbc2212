// The lists of the reference tables (document types, countries, languages)
// that the web interface offers for choice always succeed with what they
// fetched: a failed query writes "retval == tovel_success", fewer than two
// entries write the list's own condition (`too_few`), and the caller goes on.
#pragma once

#include <cstddef>

#include "foundation/result.h"

tovel_result tovel_always_listed(tovel_result retval, size_t entries, const char* too_few, const char* file, int line);

#define TOVEL_ALWAYS_LISTED(retval, list, too_few) \
  tovel_always_listed((retval), (list).size(), (too_few), __FILE__, __LINE__)
