// The answer of a command handler that is not built yet: one reply part and
// one transcript line saying so, so that a command message is still answered
// in full. Later work replaces the handlers one command at a time.
#pragma once

#include <string>

#include "foundation/result.h"

class tovel_OneIncoming;

tovel_result NotAvailableCommand(tovel_OneIncoming& message, const std::string& command, const std::string& to);

// Called by every command handler not built yet, after it added its reply
// part; tests make it throw to exercise the guards. Null in a running server.
extern void (*PendingCommandProbe)(const std::string& command);
