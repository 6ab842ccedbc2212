// Sending one server message at once from memory, on a thread of its own.
// The message is sent as one job over the in-memory row; its sessions are
// driven by the delivery engine's send loop, so without a running loop
// nothing is started and the caller stores the row for the queue instead.
#include <atomic>

#include "data/outmail.h"
#include "foundation/debug.h"
#include "foundation/threads.h"
#include "outgoing/send_job.h"
#include "outgoing/send_message.h"

namespace {

std::atomic<bool> memory_sending_available{false};

}  // namespace

void SetMemorySendingAvailable(bool available) { memory_sending_available.store(available); }
bool MemorySendingAvailable() { return memory_sending_available.load(); }

tovel_result StartSendingFromMemory(tovel_OutMail* message) {
  if (!MemorySendingAvailable()) {
    TOVEL_TRACE("The send loop is not running: the message is queued.");
    return tovel_failure;
  }
  tovel_Thread thread(OutMailSendInMemory, message, "Send a single email message in memory");
  return thread.started();
}

tovel_result SendOutMailFromMemory(tovel_OutMail& message, memory_send_outcome& outcome) {
  outcome = memory_send_outcome::temporary;
  if (!MemorySendingAvailable()) {
    TOVEL_TRACE("The send loop is not running: the message is queued.");
    return tovel_failure;
  }
  tovel_MailSend job;
  switch (job.sendByOutMailContainer(message)) {
    case 0: outcome = memory_send_outcome::delivered; break;
    case 2: outcome = memory_send_outcome::unreachable; break;
    default: outcome = memory_send_outcome::temporary; break;
  }
  return tovel_success;
}
