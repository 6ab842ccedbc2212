// The administrator's database commands: create the database or one queue
// table, check and repair the member and archive tables, pack and upgrade in
// steps, and the storage migrations. Each prints its progress and result;
// a command whose operation failed prints "Failed!" and fails (exit status
// 1), the check commands end with "Done." and succeed whatever they found.
// Installation passwords come from the environment (TOVEL_DEFAULT_ADMIN_PASSWORD,
// TOVEL_WCP_PASSWORD); one that is missing is generated and shown once.
#pragma once

#include <string>

#include "foundation/result.h"
#include "foundation/stringlists.h"

// True when the lower-case word is a database command; result is its outcome.
bool RunDatabaseCommand(const std::string& command, const deqString& words, tovel_result& result);
