// The scheduler's thread entry and the watcher of the non-blocking send loop;
// the incoming-mail thread lives in incoming/ and the outgoing queue in
// outgoing/.
#include "app/service_threads.h"

#include "outgoing/smtp_session.h"
#include "sched/scheduler.h"

void* ScheduledTasks(void* ignored) { return tovel_Scheduler::ScheduledTasks(ignored); }

void* nb_mail_send(void* ignored) { return tovel_EmailMessageNB::nb_mail_send(ignored); }
