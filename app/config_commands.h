// The configuration-setting commands of the command line: each one writes a
// single config row through tovel_Config::QuickSet and says on the console
// whether it was stored. A missing or malformed value (a port outside 1 to
// 65535, a count that is not all digits), a DNS server that does not accept
// a TCP connection on port 53, or a forwarding host that does not accept one
// on its port prints the command's message, stores nothing and fails. The
// WCP password is stored hashed and never shown.
#pragma once

#include <string>

#include "foundation/result.h"
#include "foundation/stringlists.h"

// True when command is a configuration-setting word; result is then its
// outcome. words is the lower-case word list, typed the same words as typed
// (program name first, then the command word).
bool RunConfigurationCommand(const std::string& command, const deqString& words, const deqString& typed,
                             tovel_result& result);
// True when the lower-case word is a configuration-setting command. Each
// writes one row through the engine's row locks, so it may run beside the
// server.
bool IsConfigurationCommand(const std::string& command);
