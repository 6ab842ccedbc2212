// The process entry: the arguments become one word list (program name
// first), the process is brought up, the command line runs, and the process
// is taken down. The exit status is 0 after a command that succeeded and 1
// after one that failed or when the process could not be brought up.
#include <cstdlib>
#include <iostream>

#include "app/commandline.h"
#include "app/commands.h"
#include "app/init.h"
#include "app/upcalls.h"
#include "foundation/allocator.h"
#include "foundation/containers.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"

namespace {

bool good_exit = false;

void exited() {
  if (!good_exit) std::cerr << "Program exited suddenly" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  // The server (and only it: the other commands end soon) runs without the
  // threads' caches of freed blocks, which its long-lived loops would fill.
  bool rebuilds_every_table = false;
  if (argc >= 2 && DatabaseUseOf(ToLowerCase(argv[1]), rebuilds_every_table) == DatabaseUse::server)
    RestartWithoutThreadCaches(argv);
  InstallUpcalls();
  std::atexit(exited);
  deqString words;
  ConvertCArray2deqString(argc, argv, words);
  auto* TovelInit = new tovel_Init();
  tovel_assert(TovelInit != 0);
  if (!TovelInit->init(argv[0])) {
    std::cerr << "Server failed to initialize, and is unable to run." << std::endl;
    return 1;
  }
  tovel_result result = CommandLine->RunCommandLine(words);
  good_exit = true;
  TOVEL_TRACE("Server exiting normally.");
  delete TovelInit;
  return result == tovel_success ? 0 : 1;
}
