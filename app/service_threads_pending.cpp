// The scheduler's thread entry, and the non-blocking send loop, which the
// delivery engine replaces; the incoming-mail thread lives in incoming/ and
// the outgoing queue in outgoing/.
#include "app/service_threads.h"

#include "sched/scheduler.h"

void* ScheduledTasks(void* ignored) { return tovel_Scheduler::ScheduledTasks(ignored); }

void* nb_mail_send(void*) { return nullptr; }
