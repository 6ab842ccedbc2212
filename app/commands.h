// The administrative command words of the command line (database, upgrade
// and configuration-setting commands). Words whose commands are not built yet
// are recognised and answer plainly that they are not available, with a
// failure result, never a silent success.
#pragma once

#include <string>

#include "app/commandline.h"

// True when the word is an administrative command; result is its outcome.
bool RunAdministrativeCommand(const std::string& command, const deqString& words,
                              const deqString& typed, tovel_result& result);

// Prints that the command is not available yet; tovel_failure.
tovel_result CommandNotAvailable(const std::string& command);
