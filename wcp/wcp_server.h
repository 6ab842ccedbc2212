// The WCP command-protocol server: host check, login, console words and the
// program buffer of each TCP session. Until the session server exists,
// initWcp and exitWcp only prepare and release what the interpreter needs.
#pragma once

#include <atomic>

#include "foundation/result.h"

class tvl_WcpServer {
 public:
  // Echo command-protocol input and output on the console (option wcptrace).
  static std::atomic<bool> ENABLE_WCP_CONSOLE_TRACE;

  static bool initWcp();
  static void exitWcp();
  // Rebuilds the set of hosts allowed to open a session from this machine's
  // addresses, the lines of WCPHosts and 127.0.0.1. The session server is not
  // built yet: there is no host set, and this answers tovel_failure.
  static tovel_result ConfigSetAllowedWCPHosts();
};
