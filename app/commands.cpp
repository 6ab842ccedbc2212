/*
 * Routes an administrative word to the configuration or database commands, and classifies a word's
 * database use before it runs.
 */
#include "app/commands.h"

#include "app/config_commands.h"
#include "app/db_commands.h"
#include "foundation/vocab.h"

bool RunAdministrativeCommand(const std::string& command, const deqString& words, const deqString& typed,
                              tovel_result& result) {
  // Stops at the first group that knows the word; result then holds its outcome.
  return RunConfigurationCommand(command, words, typed, result) || RunDatabaseCommand(command, words, result);
}

DatabaseUse DatabaseUseOf(const std::string& command, bool& rebuilds_every_table) {
  rebuilds_every_table = false;
  // Tested first, so these words get the server's claim.
  if (command == str.cline.start || command == "-bd") return DatabaseUse::server;
  if (IsConfigurationCommand(command)) return DatabaseUse::rows;
  DatabaseUse use = DatabaseUse::none;
  if (DatabaseCommandUse(command, use, rebuilds_every_table)) return use;
  return DatabaseUse::none;
}
