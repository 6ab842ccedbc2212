// The answer of the backend operations whose subsystem is not built yet.
#include <iostream>

#include "db/cbtable.h"

tovel_result storage_not_available_yet(const char* operation) {
  std::cerr << "Storage operation not available yet: " << operation << std::endl;
  return tovel_failure;
}
