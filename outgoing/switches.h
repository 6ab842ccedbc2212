// Console switches of the outgoing-mail engine, set by command-line options
// before any thread runs and read without a lock afterwards.
#pragma once

#include <atomic>

// SMTP transaction lines carry an elapsed time (option timesmtp).
extern std::atomic<bool> log_seconds_elapsed_with_log;
// Every SMTP line sent and received is shown on the console (displaysmtp).
extern std::atomic<bool> display_smtp;
// The non-blocking send loop shows its progress (showsendloop).
extern std::atomic<bool> show_send_loop;
