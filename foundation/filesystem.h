// Where the server finds its files. Everything lies under the program
// directory, the directory part of the path the program was started by
// (empty when it had none, so the current directory): the table files in db/,
// upgrades in dbup/, backups in dbbackup/, the configuration script beside the
// program. CheckEverythingStartedOK refuses a start when a table's row file is
// missing, telling the administrator what to do. The directory helpers take
// directories that end with "/"; a move that fails reports failure.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "foundation/result.h"

// The 22 tables, in the order of the table definitions; their files are named
// after them.
inline constexpr size_t kTableCount = 22;
extern const std::array<const char*, kTableCount> kTableNames;

class tovel_File_system {
 public:
  tovel_File_system();

  tovel_result init(const std::string& program_path);
  tovel_result CheckEverythingStartedOK();

  // The file path of a table without extension; empty for an unknown name.
  std::string TablePath(const std::string& table_name) const;
  // Every table: name -> file path without extension.
  std::map<std::string, std::string> TableFiles() const;

  std::string program_directory;
  std::string database_directory;
  std::string upgrade_directory;
  std::string backup_directory;
  std::string path_separator;
  // Parallel to kTableNames.
  std::array<std::string, kTableCount> table_paths;
  std::string config_script_path;
  bool HasRunInit = false;
};

extern tovel_File_system* File_system;

bool CreateDirectoryIfNotExists(const std::string& directory);
// Leaves an existing, empty directory; false when it could not.
bool MakeDirectoryClean(const std::string& directory);
// Exchanges the files of A and C whose names hold the filter, with B as an
// emptied scratch directory; stops at the first move that fails.
bool SwapDirectories(const std::string& a, const std::string& b, const std::string& c,
                     const std::string& filter);
// Moves every file whose upper-cased name holds the upper-cased filter (every
// file when the filter is empty); false when any of them could not be moved.
bool MoveAllFilesFromDirectoryToDirectory(const std::string& source, const std::string& target,
                                          const std::string& filter);
// Appends every path that does not exist to missing; true when missing is
// empty afterwards.
bool CheckForExistenceAndReadibilityOfFiles(const std::deque<std::string>& files,
                                            std::deque<std::string>& missing);
void tvl_chdir(const std::string& directory);
