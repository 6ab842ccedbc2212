#include "app/commands.h"

#include "app/config_commands.h"
#include "app/db_commands.h"

bool RunAdministrativeCommand(const std::string& command, const deqString& words, const deqString& typed,
                              tovel_result& result) {
  return RunConfigurationCommand(command, words, typed, result) || RunDatabaseCommand(command, words, result);
}
