// Makes the database a server start finds in its program directory, without
// the database commands: every table created empty in PROGRAM_DIRECTORY/db
// and each setting stored in the config table (WCPPasswd hashed on the way),
// marked as cleanly stopped like a database that dbcreate made.
//
//   database_maker PROGRAM_DIRECTORY [Key=Value ...]
//
// Exit status 0 when everything was stored, 2 otherwise.
#include <string>

#include "db/table.h"
#include "tests/support/scratch_database.h"

int main(int argc, char** argv) {
  if (argc < 2 || !CreateProgramDatabase(argv[1])) return 2;
  bool stored = true;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]).find('=') == std::string::npos) return 2;
    stored = StoreSetting(argv[i]) && stored;
  }
  tovel_Table::exit_database(DatabaseTypeDefault);
  if (tovel_Table::MarkCleanStop() != tovel_success) return 2;
  return stored ? 0 : 2;
}
