// Makes the database a server start finds in its program directory, without
// the database commands: every table created empty in PROGRAM_DIRECTORY/db
// and each setting stored in the config table (WCPPasswd hashed on the way).
//
//   database_maker PROGRAM_DIRECTORY [Key=Value ...]
//
// Exit status 0 when everything was stored, 2 otherwise.
#include <string>

#include "app/commandline.h"
#include "data/cache.h"
#include "data/config.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "tests/support/scratch_database.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Semaphores = new tovel_Semaphores;
  Tablefields = new tovel_Tablefields;
  Global = new tovel_Global;
  CommandLine = new tovel_CommandLine;
  if (!CreateEveryTable(std::string(argv[1]) + "/db")) return 2;
  Cache = new tovel_Cache;
  bool stored = true;
  for (int i = 2; i < argc; ++i) {
    const std::string setting = argv[i];
    const size_t equals = setting.find('=');
    if (equals == std::string::npos) return 2;
    stored = tovel_Config().QuickSet(setting.substr(0, equals), setting.substr(equals + 1)) == tovel_success && stored;
  }
  tovel_Table::exit_database(DatabaseTypeDefault);
  return stored ? 0 : 2;
}
