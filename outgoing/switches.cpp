/*
 * Defines the console switches, all off until an option sets them.
 */
#include "outgoing/switches.h"

std::atomic<bool> log_seconds_elapsed_with_log{false};
std::atomic<bool> display_smtp{false};
std::atomic<bool> show_send_loop{false};
