/*
 * Works out where the database lives, checks at start-up that its files are present, and moves
 * sets of files between directories so that an interrupted swap can be undone or finished. init
 * must run first: it gives the directories to tovel_Table and keeps one path per table for the
 * lookups and checks. A swap plans the names, syncs the new files, writes a journal in the scratch
 * directory, moves the files and appends a commit line. Failures before that line are rolled back;
 * after it the work only goes forward, and FinishInterruptedSwap makes the same choice from the
 * journal. Directory arguments must end in a slash.
 */
#include "db/filesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <initializer_list>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <system_error>

#include "db/table.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/platform.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"

tovel_File_system* File_system = nullptr;

// A name's position here is also its index in table_paths, which init fills in this order.
const std::array<const char*, kTableCount> kTableNames = {
    "config",   "ctrylang", "country",  "docs",   "doctypes", "files",    "filetype", "inmail",
    "moderate", "language", "lists",    "log",    "members",  "messages", "outmail",  "people",
    "phrases",  "respond",  "sites",    "subtopic", "topics", "words"};

namespace {

constexpr const char* kSupportAddress = "https://tovel.example/support";

// The closing lines of every start-up file text.
std::string support_advice() {
  return std::string("If you are not sure why you are receiving this message, you\n") +
         "should contact technical support at " + kSupportAddress;
}

std::string installation_causes() {
  return "This problem can be caused by:\n"
         " * Moving the Tovel executable program to a different location.\n"
         " * An improper installation.\n\n";
}

// Keeps the trailing slash, so that names can be appended directly: "/opt/tovel/tovel" gives
// "/opt/tovel/". A bare "tovel" gives an empty string, which SetProgramDirectory turns into "./".
std::string directory_part(const std::string& path) {
  size_t last_separator = path.rfind('/');
  return last_separator == std::string::npos ? "" : path.substr(0, last_separator + 1);
}

std::string symbolic_link_warning(std::string directory) {
  // Copied before the check, so that the warning shows the path as it was passed in.
  std::string shown = directory;
  if (!is_symbolic_link(directory)) return "";
  return "\n" + shown + " is a SYMBOLIC LINK, which likely caused this problem.";
}

// The names in a directory, sorted so that traces come in a fixed order.
bool list_directory(const std::string& directory, std::deque<std::string>& names, std::string& error_text) {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  // The error_code forms report through error instead of throwing. A failed increment also ends
  // the loop, so error has to be tested afterwards to tell a full listing from a broken one; names
  // may then hold part of the entries.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
    names.push_back(entries->path().filename().string());
  if (error) {
    error_text = error.message();
    return false;
  }
  std::sort(names.begin(), names.end());
  return true;
}

// Byte 28 of a row file's header holds its table flags; 0x02 says that a
// memo file belongs to it. A row file that cannot be read says nothing.
bool row_file_has_memos(const std::string& path) {
  constexpr std::streamoff kTableFlags = 28;
  constexpr char kHasMemoFile = 0x02;
  std::ifstream in(path, std::ios::binary);
  char flags = 0;
  // A failed seek or read ends the test with false, so a short or absent row file asks for no memo
  // file. Flags of 0x03 have the bit set, 0x01 does not.
  return in.seekg(kTableFlags) && in.get(flags) && (flags & kHasMemoFile) != 0;
}

// lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
// existing.
bool entry_exists(const std::string& path) {
  struct stat status{};
  return ::lstat(path.c_str(), &status) == 0;
}

// Works one level deep: remove deletes a file or an empty directory, so a subdirectory with
// contents stops it with an error. Entries deleted before the error stay deleted.
bool empty_and_remove_directory(const std::string& directory, std::string& error_text) {
  std::deque<std::string> names;
  if (!list_directory(directory, names, error_text)) return false;
  for (const std::string& name : names) {
    TOVEL_TRACE("Cleaning up, deleting old dbupgrade file: " + directory + name);
    std::error_code error;
    std::filesystem::remove(directory + name, error);
    if (error) {
      error_text = error.message();
      return false;
    }
  }
  TOVEL_TRACE("Removing directory named: " + directory);
  std::error_code error;
  std::filesystem::remove(directory, error);
  if (error) error_text = error.message();
  return !error;
}

// rename replaces a file of the same name in the target without asking, so callers that must keep
// such a file have to move it away first. It also fails when the two directories are on different
// file systems.
bool move_one_file(const std::string& source, const std::string& target, const std::string& name) {
  std::string old_path = source + name;
  std::string new_path = target + name;
  TOVEL_TRACE("Moving: " + old_path + " to " + new_path);
  if (::rename(old_path.c_str(), new_path.c_str()) != 0) {
    std::cerr << "\nCtable exception: \n" << std::strerror(errno) << symbolic_link_warning(source);
    std::string target_warning = symbolic_link_warning(target);
    std::cerr << (target_warning.empty() ? "" : target_warning + "\n") << std::endl;
    return false;
  }
  TOVEL_TRACE("Done moving: " + old_path + " to " + new_path);
  return true;
}

// The filter must already be in upper case, since only the name is converted here. It may match
// anywhere in the name: "WORD" picks both "words.dbf" and "mywords.cdx". An empty filter picks
// everything.
bool name_passes_filter(const std::string& name, const std::string& upper_filter) {
  return upper_filter.empty() || ToUpperCase(name).find(upper_filter) != std::string::npos;
}

}  // namespace

tovel_File_system::tovel_File_system() : path_separator("/") {}

tovel_result tovel_File_system::init(const std::string& program_path) {
  TOVEL_TRACE("Finding directories");
  try {
    program_directory = directory_part(program_path);
    TOVEL_TRACE("Program directory: " + InQuotes(program_directory));
  } catch (const std::system_error& error) {
    std::cerr << "init exception: \n" << error.what() << std::endl;
  } catch (...) {
    std::cerr << "Unknown exception in tovel_File_system::init" << std::endl;
  }
  // The table layer owns the directory rules of the database.
  tovel_Table::SetDirectorySeparatorString(path_separator);
  // The separator has to be set before this call, which asserts it, and the three directories
  // below are built from what this call stores.
  tovel_Table::SetProgramDirectory(program_directory);
  database_directory = tovel_Table::GetDatabaseDirectory();
  upgrade_directory = tovel_Table::GetDatabaseUpgradeDirectory();
  backup_directory = tovel_Table::GetDatabaseBackupDirectory();
  for (size_t table = 0; table < kTableCount; ++table)
    tovel_Table::ConvertTableNameToTableFileName(kTableNames[table], table_paths[table]);
  // Built from program_directory as found, not from the "./" that the table layer puts in for an
  // empty one, so a program started by its bare name gets the relative path "tovelcfg.txt".
  config_script_path = program_directory + "tovelcfg.txt";
  HasRunInit = true;
  return tovel_success;
}

// The comparison is exact: table names are held in lower case, so "Words" finds nothing and gives
// an empty string.
std::string tovel_File_system::TablePath(const std::string& table_name) const {
  for (size_t table = 0; table < kTableCount; ++table)
    if (table_name == kTableNames[table]) return table_paths[table];
  return "";
}

std::map<std::string, std::string> tovel_File_system::TableFiles() const {
  std::map<std::string, std::string> tables;
  for (size_t table = 0; table < kTableCount; ++table) tables[kTableNames[table]] = table_paths[table];
  return tables;
}

tovel_result tovel_File_system::CheckEverythingStartedOK() {
  tovel_assert(HasRunInit != tovel_no);
  std::deque<std::string> missing;
  if (tovel_Table::CheckThatTablesExistAndAreReadable(TableFiles(), missing) == tovel_success) return tovel_success;

  // When every table is missing, a moved program or a bad installation is the likely cause, and
  // creating a new database is offered. When only some are missing that offer is left out and the
  // files are listed instead.
  if (missing.size() == kTableCount) {
    DisplayMessage("Tovel was unable to open any of its database files and cannot start.\n\n" +
                   installation_causes() +
                   "If you are sure this is what you want, you can create new database files\n"
                   "by running Tovel with the command 'dbcreate' on its command line.\n\n" +
                   support_advice());
    return tovel_failure;
  }
  std::string listed;
  Collapse2String(missing, "\n", listed);
  DisplayMessage("Tovel was unable to open these database files:\n\n" + listed + "\n\n" +
                 "Tovel cannot start until this problem is corrected.\n\n" + support_advice());
  return tovel_failure;
}

tovel_result tovel_File_system::CheckTableCompanionFiles() {
  std::deque<std::string> files, missing;
  for (const auto& [name, path] : TableFiles()) {
    files.push_back(path + ".cdx");
    if (row_file_has_memos(path + ".dbf")) files.push_back(path + ".fpt");
  }
  if (CheckForExistenceAndReadibilityOfFiles(files, missing)) return tovel_success;
  std::string listed;
  Collapse2String(missing, "\n", listed);
  DisplayMessage("Tovel was unable to open these database files:\n\n" + listed + "\n");
  return tovel_failure;
}

// stat follows symbolic links, so a link to a directory counts as an existing directory. An
// ordinary file of that name makes mkdir fail. Only the last level is created, so the parent must
// exist.
bool CreateDirectoryIfNotExists(const std::string& directory) {
  TOVEL_TRACE("Attempting to create directory: " + directory);
  struct stat status{};
  if (::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    TOVEL_TRACE("Directory: " + directory + " already exists, not creating.");
    return true;
  }
  if (::mkdir(directory.c_str(), 0777) != 0) {
    TOVEL_TRACE("An error occurred creating the directory");
    std::cerr << "Tovel exception report: " << std::strerror(errno) << std::endl;
    return false;
  }
  TOVEL_TRACE("Succesfully created directory: " + directory);
  return true;
}

bool MakeDirectoryClean(const std::string& directory) {
  bool cleaned = true;
  if (entry_exists(directory)) {
    TOVEL_TRACE("Cleaning directory named: " + directory);
    std::string error_text;
    cleaned = empty_and_remove_directory(directory, error_text);
    if (!cleaned) {
      DisplayMessage("An error occurred while cleaning directory: " + directory);
      std::cerr << error_text << symbolic_link_warning(directory) << std::endl;
    }
  }
  if (cleaned) TOVEL_TRACE("Directory has been cleaned");
  // Tried even when cleaning failed, so that the directory is there if it can be. The result is
  // still false in that case, and true only when the directory is both emptied and present.
  if (!CreateDirectoryIfNotExists(directory)) {
    DisplayMessage("An error occurred while creating directory: " + directory);
    return false;
  }
  return cleaned;
}

namespace {

// The swap's journal, in its scratch directory. Its "end" line tells a whole
// journal from one that a kill cut short while it was written (no file has
// moved then); "committed" follows once every new file is in place.
const char kJournalName[] = "swap.journal";
// read_journal compares these words exactly. Changing one makes a journal left behind by an
// earlier run unreadable.
const char kJournalHeader[] = "tovel file swap";
const char kJournalEnd[] = "end";
const char kJournalCommitted[] = "committed";

#ifdef TOVEL_TEST_SEAMS
// An unset variable matches no step. Text that is not a number reads as 0, which matches none
// either, because swap_run counts from 1.
bool is_step_named_by(const char* variable, unsigned step) {
  const char* named = std::getenv(variable);
  return named != nullptr && std::strtoul(named, nullptr, 10) == step;
}
#endif

// Called after each step of a swap. With the test seams built in, a named step either kills the
// process on the spot or reports failure, so both recovery after a restart and rollback in the
// same run can be exercised.
bool keep_going([[maybe_unused]] unsigned step) {
#ifdef TOVEL_TEST_SEAMS
  if (is_step_named_by("TOVEL_SWAP_KILL_AFTER_STEP", step)) ::raise(SIGKILL);
  if (is_step_named_by("TOVEL_SWAP_FAIL_AFTER_STEP", step)) return false;
#endif
  return true;
}

// One name the swap moves: the old file is in C ("o"), the new one in A ("n").
struct swap_file {
  std::string name;
  // Both flags are set when A and C hold the same name. The old file must then leave C before the
  // new one enters, or the rename would overwrite it.
  bool old_file = false;
  bool new_file = false;
};

struct swap_plan {
  std::string from;     // A: the new files, afterwards the old ones
  std::string scratch;  // B: holds the old files between the moves, and the journal
  std::string into;     // C: the old files, afterwards the new ones
  std::vector<swap_file> files;
  // Set only by read_journal. A running swap does not update it when it appends the commit line.
  bool committed = false;

  std::string journal() const { return scratch + kJournalName; }
};

// Puts a file's data, or a directory's entries, on the disk.
bool sync_path(const std::string& path) {
  // Opening for reading is enough for fsync, and a directory cannot be opened for writing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Normalising keeps the trailing slash that later concatenation needs: with "/opt" as working
// directory, "./db/" becomes "/opt/db/". If the path cannot be resolved it is used as given.
std::string absolute_directory(const std::string& directory) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(directory, error).lexically_normal();
  return error ? directory : absolute.string();
}

// Trailing slashes come off first, or directory_part would return the directory itself.
// "/opt/tovel/tmp/" gives "/opt/tovel/", "tmp/" gives "./", and "/" stays "/".
std::string parent_directory(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  const std::string parent = directory_part(directory);
  return parent.empty() ? "./" : parent;
}

bool sync_directories(std::initializer_list<const std::string*> directories) {
  bool synced = true;
  // The sync stands before the && so that the remaining directories are still synced after one has
  // failed.
  for (const std::string* directory : directories) synced = sync_path(*directory) && synced;
  return synced;
}

// write may take only part of the text, so the loop goes on from where it stopped. An interrupted
// call is repeated; a result of 0 counts as failure, as the loop might otherwise not end.
bool write_all(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += size_t(n);
  }
  return true;
}

// Appends to the journal (made when missing) and syncs it.
bool append_to_journal(const std::string& path, const std::string& text, bool create) {
  // O_EXCL makes creation fail when a journal already exists, so a new plan is not appended to an
  // old one. Without create, a missing journal is an error.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0644);
  if (fd < 0) return false;
  const bool written = write_all(fd, text) && ::fdatasync(fd) == 0;
  ::close(fd);
  return written;
}

bool write_journal(const swap_plan& plan, off_t& size) {
  std::string text = std::string(kJournalHeader) + "\nfrom " + plan.from + "\nscratch " + plan.scratch +
                     "\ninto " + plan.into + "\n";
  // One line for each name, with its flags as two letters: "file on words.dbf" is in both
  // directories, "file o- words.dbf" only in C, "file -n words.dbf" only in A.
  for (const swap_file& file : plan.files)
    text += std::string("file ") + (file.old_file ? "o" : "-") + (file.new_file ? "n" : "-") + " " + file.name + "\n";
  text += std::string(kJournalEnd) + "\n";
  // The length without a commit line. SwapDirectoryFiles cuts the journal back to it when the
  // commit fails.
  size = off_t(text.size());
  // The scratch directory was made anew: its own entry must last too.
  return append_to_journal(plan.journal(), text, true) && sync_path(plan.scratch) &&
         sync_path(parent_directory(plan.scratch));
}

// This line is the turning point of the swap, so everything it vouches for must be synced before
// the call.
bool commit_journal(const swap_plan& plan) {
  return append_to_journal(plan.journal(), std::string(kJournalCommitted) + "\n", false);
}

enum class journal_state { none, torn, unreadable, whole };

journal_state read_journal(const std::string& path, swap_plan& plan) {
  if (!entry_exists(path)) return journal_state::none;
  std::ifstream in(path, std::ios::binary);
  if (!in) return journal_state::unreadable;
  std::string line;
  if (!std::getline(in, line) || line != kJournalHeader) return journal_state::unreadable;
  bool ended = false;
  while (std::getline(in, line)) {
    // Only the first blank separates, so paths and file names may contain blanks themselves. A
    // line without one is taken whole as the word.
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    // After the end line only a complete "committed" counts. A piece of it, such as "commi", is
    // passed over and the swap is treated as not committed.
    if (ended) {
      if (word == kJournalCommitted) plan.committed = true;
    } else if (word == "from") {
      plan.from = rest;
    } else if (word == "scratch") {
      plan.scratch = rest;
    } else if (word == "into") {
      plan.into = rest;
    } else if (word == "file" && rest.size() > 3 && rest[2] == ' ') {
      // For "on words.dbf" the letters at 0 and 1 are the flags and the name starts at 3.
      plan.files.push_back({rest.substr(3), rest[0] == 'o', rest[1] == 'n'});
    } else if (word == kJournalEnd) {
      ended = true;
    } else {
      return journal_state::unreadable;
    }
  }
  if (!ended) return journal_state::torn;
  return plan.from.empty() || plan.scratch.empty() || plan.into.empty() ? journal_state::unreadable
                                                                        : journal_state::whole;
}

bool remove_journal(const swap_plan& plan) {
  // Syncing the directory makes the removal last. Otherwise the journal could reappear after a
  // power loss, and a finished swap would be handled again.
  return ::unlink(plan.journal().c_str()) == 0 && sync_path(plan.scratch);
}

// Each name is looked at where it is now, so that a kill in the middle of
// either of these finds nothing to undo twice when it is run again.
bool put_back(const swap_plan& plan) {
  bool all_back = true;
  for (const swap_file& file : plan.files) {
    // The new file has to leave C first, because the next test skips the old file while C still
    // holds that name. If A still has the name, the new file has not moved and the one in C is the
    // old one, so it stays. With words.dbf fully swapped, C's copy goes back to A and then B's
    // copy back to C.
    if (file.new_file && entry_exists(plan.into + file.name) && !entry_exists(plan.from + file.name))
      all_back = move_one_file(plan.into, plan.from, file.name) && all_back;
    if (file.old_file && entry_exists(plan.scratch + file.name) && !entry_exists(plan.into + file.name))
      all_back = move_one_file(plan.scratch, plan.into, file.name) && all_back;
  }
  // The journal goes last, and only when every move worked and is synced. After a failure it
  // stays, so that a later run can try again.
  return all_back && sync_directories({&plan.into, &plan.from, &plan.scratch}) && remove_journal(plan);
}

// After the commit the new files are already in C, so all that remains is to take the old ones
// from B to A. Names no longer in B were moved before the interruption and are skipped.
bool finish_moves(const swap_plan& plan) {
  bool all_moved = true;
  for (const swap_file& file : plan.files)
    if (file.old_file && entry_exists(plan.scratch + file.name) && !entry_exists(plan.from + file.name))
      all_moved = move_one_file(plan.scratch, plan.from, file.name) && all_moved;
  return all_moved && sync_directories({&plan.from, &plan.scratch}) && remove_journal(plan);
}

// One matching filter is enough. An empty list picks every name, and so does a list that contains
// an empty filter.
bool name_passes_filters(const std::string& name, const std::vector<std::string>& upper_filters) {
  if (upper_filters.empty()) return true;
  for (const std::string& filter : upper_filters)
    if (name_passes_filter(name, filter)) return true;
  return false;
}

// The names of A and C that the filters pick, sorted.
bool plan_swap(swap_plan& plan, const std::vector<std::string>& filters) {
  std::vector<std::string> upper_filters;
  for (const std::string& filter : filters) upper_filters.push_back(ToUpperCase(filter));
  // Keyed by name, so that a file found in both directories becomes one entry with both flags, and
  // the order of the moves is fixed.
  std::map<std::string, swap_file> files;
  for (const auto& [directory, is_new] : {std::pair{&plan.into, false}, std::pair{&plan.from, true}}) {
    std::deque<std::string> names;
    std::string error_text;
    if (!list_directory(*directory, names, error_text)) {
      std::cerr << "\nCtable 2 exception: \n" << error_text << std::endl;
      return false;
    }
    for (const std::string& name : names) {
      TOVEL_TRACE("Considering file: " + name);
      if (!name_passes_filters(name, upper_filters)) {
        TOVEL_TRACE("did not move file: " + name);
        continue;
      }
      // The journal holds one name to a line, so a line end inside a name would make it
      // unreadable. The swap is refused before anything has moved.
      if (name.find('\n') != std::string::npos) {
        std::cerr << "\nCtable exception: \nA file name holds a line end: " << directory << std::endl;
        return false;
      }
      files[name].name = name;
      (is_new ? files[name].new_file : files[name].old_file) = true;
    }
  }
  for (auto& [name, file] : files) plan.files.push_back(file);
  return true;
}

// The new files' data is on the disk before the old ones leave C.
bool sync_new_files(const swap_plan& plan) {
  for (const swap_file& file : plan.files)
    if (file.new_file && !sync_path(plan.from + file.name)) {
      std::cerr << "\nCtable exception: \n" << std::strerror(errno) << ": " << plan.from + file.name << std::endl;
      return false;
    }
  return true;
}

// Runs the moves under one step count that goes on across all phases. With two old and two new
// files, step 1 follows the journal, 2 and 3 take the old files out, 4 and 5 bring the new ones
// in, 6 follows the commit, 7 and 8 take the old files to A, and 9 follows the journal's removal.
class swap_run {
 public:
  explicit swap_run(swap_plan& plan) : plan_(plan) {}

  // The moves of one kind, each a step; false at the first that fails.
  bool move_all(const std::string& source, const std::string& target, bool swap_file::*which) {
    TOVEL_TRACE("Moving files from " + source + " to " + target);
    // The member pointer selects which flag to go by; names without it are passed over and take no
    // step. False can also come from the step after a successful move, so a caller cannot take it
    // to mean that the last file stayed put.
    for (const swap_file& file : plan_.files)
      if (file.*which && !(move_one_file(source, target, file.name) && step())) return false;
    return true;
  }
  bool step() { return swap_step_call(++step_); }

 private:
  swap_plan& plan_;
  unsigned step_ = 0;
};

// The journal stays, so the next run of the program puts the files back.
SwapOutcome left_half_done(const swap_plan& plan) {
  DisplayMessage("Unable to put the files back into: " + plan.into + "; the next run of Tovel puts them back.");
  return SwapOutcome::left_half_done;
}

// Reports rolled_back only when the files are back and the journal is gone. Otherwise the journal
// remains as the record for the next run.
SwapOutcome roll_back(const swap_plan& plan) {
  return put_back(plan) ? SwapOutcome::rolled_back : left_half_done(plan);
}

}  // namespace

// swap_run calls this pointer without testing it, so a replacement must not be null. Returning
// false is handled as a failure at that step.
bool (*swap_step_call)(unsigned step) = keep_going;

// True only for a completed or committed swap. A caller that has to tell rolled_back from
// left_half_done needs SwapDirectoryFiles.
bool SwapDirectories(const std::string& a, const std::string& b, const std::string& c,
                     const std::string& filter) {
  return SwapDirectoryFiles(a, b, c, {filter}) == SwapOutcome::swapped;
}

SwapOutcome SwapDirectoryFiles(const std::string& a, const std::string& b, const std::string& c,
                               const std::vector<std::string>& filters) {
  // A journal left in the scratch directory would be lost with it.
  if (!FinishInterruptedSwap(b) || !MakeDirectoryClean(b)) return SwapOutcome::rolled_back;
  // The journal names the directories absolutely: the next run may start
  // from another working directory.
  swap_plan plan{absolute_directory(a), absolute_directory(b), absolute_directory(c), {}, false};
  // Nothing has moved and no journal exists yet, so there is nothing to undo on failure.
  if (!plan_swap(plan, filters) || !sync_new_files(plan)) return SwapOutcome::rolled_back;
  off_t journal_size = 0;
  // No file moves until the whole journal is on the disk. If writing fails, whatever part of it
  // was made can simply be deleted.
  if (!write_journal(plan, journal_size)) {
    std::cerr << "\nCtable exception: \n" << std::strerror(errno) << ": " << plan.journal() << std::endl;
    ::unlink(plan.journal().c_str());
    return SwapOutcome::rolled_back;
  }
  swap_run run(plan);
  if (!run.step()) return roll_back(plan);
  // The old files out of C, the new ones in, and every entry on the disk
  // before the commit says so.
  if (!run.move_all(plan.into, plan.scratch, &swap_file::old_file)) return roll_back(plan);
  DisplayToCout(".");
  // The planned old files have all left C by now, so a new file of the same name does not
  // overwrite one.
  if (!run.move_all(plan.from, plan.into, &swap_file::new_file)) return roll_back(plan);
  DisplayToCout(".");
  if (!sync_directories({&plan.into, &plan.scratch, &plan.from})) return roll_back(plan);
  if (!commit_journal(plan)) {
    // Its line, if any of it got there, is cut off again first: a recovery
    // must not finish a swap that is being put back.
    if (::truncate(plan.journal().c_str(), journal_size) != 0 || !sync_path(plan.journal()))
      return left_half_done(plan);
    return roll_back(plan);
  }
  // Committed: every new file is in C, whatever fails from here on.
  if (run.step() && run.move_all(plan.scratch, plan.from, &swap_file::old_file)) {
    DisplayToCout(".");
    if (sync_directories({&plan.from, &plan.scratch}) && remove_journal(plan)) {
      run.step();
      // The carriage return goes back over the progress dots, and the blanks cover what may be
      // left of the line.
      DisplayToCout("\rMoved upgraded files." + std::string(45, ' ') + "\n");
      return SwapOutcome::swapped;
    }
  }
  // Still counted as swapped, because C already has all the new files. The committed journal was
  // not cleared away successfully, so the next run can take up the remaining moves from it.
  DisplayMessage("\nThe old files could not all be moved to: " + a + "; the next run of Tovel moves them.");
  return SwapOutcome::swapped;
}

// Looks only for the journal's entry without reading it, so one that is torn or unreadable is
// pending too.
bool InterruptedSwapPending(const std::string& scratch_directory) {
  struct stat status {};
  return ::lstat((scratch_directory + kJournalName).c_str(), &status) == 0;
}

// Returns true when nothing is left to recover, including when there was no journal.
// SwapDirectoryFiles calls it before emptying the scratch directory, which may hold the only
// copies of the old files.
bool FinishInterruptedSwap(const std::string& scratch_directory) {
  swap_plan plan;
  const std::string journal = scratch_directory + kJournalName;
  switch (read_journal(journal, plan)) {
    case journal_state::none:
      return true;
    case journal_state::torn:
      // Cut short while it was written: no file had moved yet.
      return ::unlink(journal.c_str()) == 0 && sync_path(scratch_directory);
    case journal_state::unreadable:
      // The journal is left where it is, and the false result keeps SwapDirectoryFiles from
      // cleaning the scratch directory.
      DisplayMessage("Unable to read the journal of an interrupted move of database files: " + journal);
      return false;
    case journal_state::whole:
      break;
  }
  // The commit line alone decides the direction. If words.dbf is in C as the new file but the line
  // is absent, it goes back to A and the old one returns to C.
  if (plan.committed) {
    DisplayMessage("Finishing an interrupted move of the database files into: " + plan.into);
    if (finish_moves(plan)) return true;
  } else {
    DisplayMessage("Putting back the database files of an interrupted move into: " + plan.into);
    if (put_back(plan)) return true;
  }
  DisplayMessage("Unable to finish the interrupted move of the database files; its journal is: " + journal);
  return false;
}

// A plain move without a journal. It goes on after a failed file and does not undo the ones
// already moved, so false may mean that the files are split between the two directories.
bool MoveAllFilesFromDirectoryToDirectory(const std::string& source, const std::string& target,
                                          const std::string& filter) {
  TOVEL_TRACE("Moving files from " + source + " to " + target);
  std::deque<std::string> names;
  std::string error_text;
  if (!list_directory(source, names, error_text)) {
    std::cerr << "\nCtable 2 exception: \n" << error_text << std::endl;
    return false;
  }
  std::string upper_filter = ToUpperCase(filter);
  bool all_moved = true;
  for (const std::string& name : names) {
    TOVEL_TRACE("Considering file: " + name);
    if (!name_passes_filter(name, upper_filter)) {
      TOVEL_TRACE("did not move file: " + name);
      continue;
    }
    if (!move_one_file(source, target, name)) all_moved = false;
  }
  return all_moved;
}

bool CheckForExistenceAndReadibilityOfFiles(const std::deque<std::string>& files,
                                            std::deque<std::string>& missing) {
  for (const std::string& path : files) {
    std::error_code error;
    bool exists = std::filesystem::exists(path, error);
    // A lookup that fails, for example in a directory that may not be searched, is reported and
    // counted as missing.
    if (error) {
      std::cerr << "Tovel caught file system exception: \n" << error.message() << std::endl;
      TOVEL_TRACE("Exception occurred during find file: '" + path + "'");
      missing.push_back(path);
    } else if (!exists) {
      TOVEL_TRACE("Failed to find file: '" + path + "'");
      missing.push_back(path);
    }
  }
  // Paths are only added to missing, so the caller must pass it in empty or the result is false.
  return missing.empty();
}

void tvl_chdir(const std::string& directory) {
  // The outcome is not reported: callers go on from wherever they are.
  [[maybe_unused]] int ignored = ::chdir(directory.c_str());
}
