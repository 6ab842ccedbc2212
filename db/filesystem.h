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
#include <vector>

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
  // The files beside the row files that a table cannot open without: its
  // index, and its memo file when the row file says it has memo columns.
  // Names the missing ones on the console; true when none is missing.
  tovel_result CheckTableCompanionFiles();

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
// emptied scratch directory; true when C holds the files that were in A.
bool SwapDirectories(const std::string& a, const std::string& b, const std::string& c,
                     const std::string& filter);

// How a swap ended. It is all or nothing: C holds either every matching file
// it had or every one of A, also after a kill at any step. Before its first
// move the swap writes a journal of the moves into B and syncs it; the moves
// are committed in the journal once every file of A is in C. A failure or
// kill before that puts the files back, one after it finishes the moves.
enum class SwapOutcome {
  swapped,         // C holds the files of A, A the old ones of C
  rolled_back,     // a step failed; every file is back where it was
  left_half_done,  // a step failed and so did putting them back: the journal stays
};
// SwapDirectories with a file name matching when it holds any of the filters
// (an empty list or an empty filter: every file), all in one journal.
SwapOutcome SwapDirectoryFiles(const std::string& a, const std::string& b, const std::string& c,
                               const std::vector<std::string>& filters);
// Finishes the swap whose journal lies in the scratch directory, if any:
// forward when it was committed, back otherwise, then removes the journal.
// True when there was none or it is finished; every process runs it before
// it reads a table, holding the database alone (db/ownership.h).
bool FinishInterruptedSwap(const std::string& scratch_directory);
// Whether the scratch directory holds the journal of a swap not finished.
bool InterruptedSwapPending(const std::string& scratch_directory);
// Called after each step of a swap with its number, from 1: the journal
// written, each move, the commit, the journal removed. A false answer fails
// the swap at that point, as a failed step would. Tests set it; in the test
// build the default also stops the process with SIGKILL after the step that
// TOVEL_SWAP_KILL_AFTER_STEP names, and fails the step that
// TOVEL_SWAP_FAIL_AFTER_STEP names.
extern bool (*swap_step_call)(unsigned step);
// Moves every file whose upper-cased name holds the upper-cased filter (every
// file when the filter is empty); false when any of them could not be moved.
bool MoveAllFilesFromDirectoryToDirectory(const std::string& source, const std::string& target,
                                          const std::string& filter);
// Appends every path that does not exist to missing; true when missing is
// empty afterwards.
bool CheckForExistenceAndReadibilityOfFiles(const std::deque<std::string>& files,
                                            std::deque<std::string>& missing);
void tvl_chdir(const std::string& directory);
