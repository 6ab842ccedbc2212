// What the member commands (set, query, unhold, lists, which, send) share:
// one reply part from the server's own address, the canonical command word
// of a word, and an option word fit for the debug trace (a password value
// written as "XXXXX"). No state, no lock; the cache lookup takes its own.
#pragma once

#include <string>

#include "foundation/result.h"

class tovel_OneIncoming;

// Adds one reply part (label, subject, text) answering the address; a failed
// append writes its assertion line. Always success.
tovel_result AddMemberCommandReply(tovel_OneIncoming& message, const std::string& label, const std::string& to,
                                   const std::string& subject, const std::string& text);

// The command word the server cache gives for the word; false when the
// table does not know it.
bool CanonicalCommandWord(const std::string& word, std::string& command);

// The word as the trace may show it: "pw=" and "oldpw=" keep their prefix
// and lose their value.
std::string OptionWordForTrace(const std::string& word);
