// The outgoing mail queue thread: claims the due outmail rows ("new" by
// Priority, else due "retry"), marks each "pending" and runs one send job per
// row on its own thread, at most MaxJobs at once (the queue starts a job only
// while two of its max_jobs_permitted slots are free; a job that ends makes
// room at once, and so does one that only waits for mail exchangers that do
// not answer or have no room: it goes on outside the limit). Server messages
// to one recipient (replies, notices, confirmations: "new", Priority above
// 3, not a list posting) also run beside that limit, up to 10 at once, so
// that a stream of postings filling every job never holds them back. An empty queue is looked at again after
// 120 s at the latest, at once when the outgoing-mail flag is raised. At
// shutdown it waits for its jobs and for every SMTP session, then tells the
// send loop's watcher to stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/result.h"

class tovel_MailSend;

// Set once, last, by the queue thread; the send loop's watcher runs until then.
extern std::atomic<bool> leave_mail_send_loop;
// The job limit + 1.
extern std::atomic<uint32_t> max_jobs_permitted;

void* MailSend(void* ignored);
tovel_result DoMailSend();
// MaxJobs (the limit in force as default, 10 at first): 0 becomes 1, above 400 is 400.
tovel_result LoadMaxJobsSetting();
uint32_t AvailableOutMailThreads();
void OutmailCounterAdd();
void OutmailCounterSubtract();
uint32_t OutmailCounterGet();
// Every send job still running: those of the job limit, the server messages
// beside it, and those that gave their place back to wait for exchangers.
uint32_t OutmailJobsInProgress();
tovel_result unPendifyOutmail();
// Until two job slots are free, the shutdown is seen, or job_room_wait_seconds
// have passed; each job that ends wakes it.
void WaitForJobRoom();
extern std::atomic<uint32_t> job_room_wait_seconds;  // 5; tests lengthen it
// Up to 120 idle rounds, ended early by the outgoing-mail flag (which the
// queue loop lowers before it asks for rows) or by the shutdown.
void WaitUntilNextOutmailCheck();
void* SendOneOutmail(void* job);
// counted: the job is one of the job limit's, else a server message beside
// it; its end gives back that place, or its waiting job's count when the job
// gave the place back earlier.
tovel_result DoSendOneOutmail(tovel_MailSend* job, bool counted = true);

// How the queue sleeps, in seconds; tests put a short sleep here. While it
// is the default, the idle wait's one-second rounds end early when the
// outgoing-mail flag is raised, and the wait for job room when a job ends.
extern void (*QueueSleep)(uint32_t seconds);
