// The administrator's database commands: create the database or one queue
// table, check and repair the member and archive tables, pack and upgrade in
// steps, and the storage migrations. Each prints its progress and result;
// a command whose operation failed prints "Failed!" and fails (exit status
// 1), the check commands end with "Done." and succeed whatever they found.
// Installation passwords come from the environment (TOVEL_DEFAULT_ADMIN_PASSWORD,
// TOVEL_WCP_PASSWORD); one that is missing is generated and shown once.
#pragma once

#include <string>

#include "db/ownership.h"
#include "foundation/result.h"
#include "foundation/stringlists.h"

// True when the lower-case word is a database command; result is its outcome.
bool RunDatabaseCommand(const std::string& command, const deqString& words, tovel_result& result);
// True when the lower-case word is a database command (the upgrade
// driver's words included); use is then how it uses the database, and
// rebuilds_every_table whether its success leaves every table made or
// rebuilt whole. The checks read rows beside a running server; every other
// database command rewrites, swaps or creates table files and needs the
// database alone.
bool DatabaseCommandUse(const std::string& command, DatabaseUse& use, bool& rebuilds_every_table);
