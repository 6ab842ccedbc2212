/*
 * Holds the foundation's upcall table and stops the program on an uninstalled call.
 */
#include "foundation/upcalls.h"

#include <cstdlib>
#include <iostream>

tovel_FoundationUpcalls FoundationUpcalls;

void tovel_upcall_missing(const char* name) {
  std::cerr << "\nAssertion: \"" << name << " is installed\": called before the start-up installed it" << std::endl;
  std::abort();
}
