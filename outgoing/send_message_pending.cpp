// The delivery steps of outgoing mail that are not built yet. Each says so
// and answers that nothing was sent; the delivery engine replaces these
// bodies (StartSendingFromMemory then starts OutMailSendInMemory).
#include "foundation/debug.h"
#include "outgoing/send_message.h"

namespace {

void say_not_available() { TOVEL_TRACE("Sending from memory is not available yet."); }

}  // namespace

tovel_result StartSendingFromMemory(tovel_OutMail*) {
  say_not_available();
  return tovel_failure;
}

tovel_result SendOutMailFromMemory(tovel_OutMail&, memory_send_outcome& outcome) {
  outcome = memory_send_outcome::temporary;
  say_not_available();
  return tovel_failure;
}
