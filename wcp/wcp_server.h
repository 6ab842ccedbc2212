// The WCP command-protocol server: host check, login, console words and the
// program buffer of each TCP session. Until the session server exists,
// initWcp and exitWcp only prepare and release what the interpreter needs.
#pragma once

#include <atomic>

class tvl_WcpServer {
 public:
  // Echo command-protocol input and output on the console (option wcptrace).
  static std::atomic<bool> ENABLE_WCP_CONSOLE_TRACE;

  static bool initWcp();
  static void exitWcp();
};
