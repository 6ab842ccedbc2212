// Feeds arbitrary program texts to the WCP interpreter, table built-ins not
// bound: every text must run to its end or its error without a crash, a hang
// or a leak. Output is kept in memory; the cookies are cleared after each run
// so that they do not pile up across inputs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/commandline.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "foundation/program_identity.h"
#include "wcp/interpreter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Semaphores = new tovel_Semaphores;
  Global = new tovel_Global;
  CommandLine = new tovel_CommandLine;
  // debugprint writes to the console; daemon mode keeps the run quiet.
  specific::setDaemonMode(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  RunWcpWithFreshVariables(text);
  RunWcpWithFreshVariables("&CookieClear(\"*\")");
  return 0;
}
