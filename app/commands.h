// The administrative command words of the command line: the
// configuration-setting commands and the database, upgrade and migration
// commands, each answered by its own file.
#pragma once

#include <string>

#include "app/commandline.h"
#include "db/ownership.h"

// True when the word is an administrative command; result is its outcome.
bool RunAdministrativeCommand(const std::string& command, const deqString& words,
                              const deqString& typed, tovel_result& result);

// How the command word uses the database: the server's start and -bd run
// it, the configuration commands and the checks read or write rows beside
// it, the other database commands need it alone; every other word touches
// no table. rebuilds_every_table: see DatabaseCommandUse.
DatabaseUse DatabaseUseOf(const std::string& command, bool& rebuilds_every_table);
