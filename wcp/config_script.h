// The configuration script tovelcfg.txt: a WCP program run once at start-up,
// before the table engine starts, with $dir_program and $dir_db preset. Only
// its scalars are read back: the storage product ($sql_type, "FOXPRO" for the
// xBase files, exact and case-sensitive), the SQL settings, the debug file and
// the pool size. No script at all means the xBase files. A script that fails
// to run or names an unknown product makes the load report failure; the xBase
// files are chosen then too. tovel_Global::LoadCFGFile runs it over the
// directories of File_system; RunConfigScript is the same over given paths.
#pragma once

#include <string>

#include "db/backend.h"
#include "foundation/global.h"
#include "foundation/result.h"

struct config_script_paths {
  std::string program_directory;   // with its trailing separator
  std::string database_directory;  // with its trailing separator
  std::string script_path;
};

// Runs the script and stores its settings in global; storage becomes the
// xBase files or, for an SQL product, the SQL storage (which the table engine
// then refuses). The current directory becomes the program directory.
tovel_result RunConfigScript(const config_script_paths& paths, tovel_Global& global, DatabaseType& storage);
