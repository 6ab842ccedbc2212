// Cases that hold port 25, 53 or 80 of loopback addresses (mail exchangers,
// DNS test servers, a web server) need the network namespace of their own
// that scripts/in-netns gives every CTest case. Where it could make none (no
// root, no user namespaces) it says so in TOVEL_SHARED_NETWORK, and these
// cases skip: there the ports are privileged, and the machine's, shared with
// any other run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

inline bool InSharedNetwork() { return std::getenv("TOVEL_SHARED_NETWORK") != nullptr; }

#define TOVEL_SKIP_IN_SHARED_NETWORK()                                                                  \
  if (InSharedNetwork())                                                                                \
  GTEST_SKIP() << "needs port 25, 53 or 80 in a network namespace of its own: run as root or where user " \
                  "namespaces are allowed (scripts/in-netns)"
