// The service threads of the running server and the SMTP engine's watcher,
// as the start-up sequence starts them.
#pragma once

// The descriptions the four service threads run under.
inline constexpr char kIncomingThreadName[] = "Incoming email processing";
inline constexpr char kReceiverThreadName[] = "TCP/IP connection receiving";
inline constexpr char kQueueThreadName[] = "Outgoing mail queue";
inline constexpr char kSchedulerThreadName[] = "Scheduled tasks manager";

#include "incoming/one_incoming.h"

// Thread functions of "Outgoing mail queue" and "Scheduled tasks manager"
// ("Incoming email processing" runs ProcessIncomingMail, incoming/one_incoming.h);
// the argument is ignored.
void* MailSend(void* ignored);
void* ScheduledTasks(void* ignored);

// The non-blocking SMTP engine's watcher, run on the main thread.
void* nb_mail_send(void* ignored);
