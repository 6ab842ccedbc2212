// The server's start-up sequence. Until the service threads exist the server
// cannot run, and says so rather than pretending to have started.
#include "foundation/display.h"
#include "foundation/program_identity.h"

bool specific::Application_Start() {
  DisplayMessage("The server cannot start yet: its start-up sequence is not available.");
  return false;
}
