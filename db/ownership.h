// Who may work on the database at once. A running server owns its database
// for the whole run, and a command that rewrites, swaps or creates table
// files needs it alone: a pack beside a live server would swap away rows the
// server has acknowledged. Commands that read or write single rows go
// through the engine's row locks and may run beside the server, never
// beside a rewrite.
//
// The claim is a lock on the file "tovel.lock" in the database directory
// (two bytes of it, as open-file-description locks): the system lets it go
// when the process ends, kill -9 included, so a stale claim cannot outlive
// its process, and its descriptor is close-on-exec, so no program the server
// runs inherits it. Whoever holds the database alone writes its PID and
// command word into the file, for the message that refuses the next one.
//
// Every process that reads a table takes its claim first: a swap of table
// files that a killed pack left half done is finished under the claim,
// never beside another process's work.
#pragma once

#include <string>

#include "foundation/result.h"

enum class DatabaseUse {
  none,    // touches no table
  rows,    // single rows through the engine's locks: beside the server
  tables,  // rewrites, swaps or creates table files: alone
  server,  // the server's run: one server, with row commands beside it
};

// Takes the claim for use. A refusal prints one line that names the holder
// (with its PID when the lock file names it) and what to do, and changes
// nothing. The tables claim also takes the clean-stop mark away, durably, so
// that a run that fails or is killed leaves none; ReleaseDatabase puts it
// back. A process keeps one claim: taking another converts it.
tovel_result ClaimDatabase(DatabaseUse use, const std::string& command);

// Ends the claim of a command (the server keeps its own until it exits).
// After a tables command that succeeded, the clean-stop mark is left again
// when the command found one, or when it rebuilt every table
// (rebuilt_every_table); after one that failed, none is left, so the next
// start checks every table.
void ReleaseDatabase(bool succeeded, bool rebuilt_every_table);

// The lock file's path for the current database directory.
std::string DatabaseLockPath();
