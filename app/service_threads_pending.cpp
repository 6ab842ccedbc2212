// The service threads whose subsystems are not built yet. The issue that
// builds the scheduler replaces its body; the incoming-mail thread lives in
// incoming/ and the outgoing queue in outgoing/.
#include "app/service_threads.h"

#include <string>

#include "foundation/display.h"
#include "foundation/threads.h"

namespace {

// Short rounds, so that a shutdown never waits long for an idle thread.
constexpr uint32_t kExitPollMilliseconds = 100;

void* idle_until_exit(const char* description) {
  DisplayMessage(std::string(description) + " is not available yet: this thread is idle.");
  while (tovel_Thread::ExitProgramNow.load() != tovel_yes) thread_milli_sleep(kExitPollMilliseconds);
  return nullptr;
}

}  // namespace

void* ScheduledTasks(void*) { return idle_until_exit(kSchedulerThreadName); }

void* nb_mail_send(void*) { return nullptr; }
