// The administrative command words of the command line: the
// configuration-setting commands and the database, upgrade and migration
// commands, each answered by its own file.
#pragma once

#include <string>

#include "app/commandline.h"

// True when the word is an administrative command; result is its outcome.
bool RunAdministrativeCommand(const std::string& command, const deqString& words,
                              const deqString& typed, tovel_result& result);
