/*
 * Derives the program's directories and table paths from the path it was started by, checks at
 * start-up that the tables are there, and creates, empties and swaps directories. init has to run
 * before the path lookups and the start-up check, since it fills the members they read.
 * SwapDirectories builds on the other helpers: it empties its scratch directory with
 * MakeDirectoryClean and then moves files in three rounds. The create, clean and move helpers
 * return false after writing the reason to standard error.
 */
#include "foundation/filesystem.h"

#include <sys/stat.h>
#include <unistd.h>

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

// Entry i names the table whose path is entry i of table_paths. A new table needs kTableCount
// raised as well; a count larger than the list would leave null pointers at its end.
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

// Keeps the final slash so that file names can be appended directly: "/opt/tovel/tovel" gives
// "/opt/tovel/", and a bare "tovel" gives an empty string.
std::string directory_part(const std::string& path) {
  size_t last_separator = path.rfind('/');
  return last_separator == std::string::npos ? "" : path.substr(0, last_separator + 1);
}

// Gives a line to append to an error text, or an empty string when the directory is no link, so
// callers can append the result without a test.
std::string symbolic_link_warning(std::string directory) {
  std::string shown = directory;
  if (!is_symbolic_link(directory)) return "";
  return "\n" + shown + " is a SYMBOLIC LINK, which likely caused this problem.";
}

// The names in a directory, sorted so that traces come in a fixed order.
bool list_directory(const std::string& directory, std::deque<std::string>& names, std::string& error_text) {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  // An error ends the loop just as the last entry does, because the iterator reports it through
  // error instead of throwing. The test after the loop tells the two apart; names read before the
  // error stay in the list.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
    names.push_back(entries->path().filename().string());
  if (error) {
    error_text = error.message();
    return false;
  }
  std::sort(names.begin(), names.end());
  return true;
}

// lstat looks at a link itself and not at its target, except that a path ending in "/" is followed
// through the link. Any failure counts as absent, and MakeDirectoryClean then goes straight to
// creating.
bool entry_exists(const std::string& path) {
  struct stat status{};
  return ::lstat(path.c_str(), &status) == 0;
}

// Works one level deep: remove() takes files and empty directories, so a subdirectory with content
// makes it fail. It stops at the first failure with error_text set, leaving the remaining entries
// in place. The directory must end with "/", because names are appended to it as they are.
bool empty_and_remove_directory(const std::string& directory, std::string& error_text) {
  std::deque<std::string> names;
  if (!list_directory(directory, names, error_text)) return false;
  for (const std::string& name : names) {
    TOVEL_TRACE("Cleaning up, deleting old dbupgrade file: " + directory + name);
    std::error_code error;
    std::filesystem::remove(directory + name, error);
    // An entry that vanished since the listing is no error: remove() then returns false and leaves
    // error clear.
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

bool move_one_file(const std::string& source, const std::string& target, const std::string& name) {
  std::string old_path = source + name;
  std::string new_path = target + name;
  TOVEL_TRACE("Moving: " + old_path + " to " + new_path);
  // rename() replaces a file of the same name in the target without asking, and it fails when
  // source and target lie on different file systems.
  if (::rename(old_path.c_str(), new_path.c_str()) != 0) {
    std::cerr << "\nCtable exception: \n" << std::strerror(errno) << symbolic_link_warning(source);
    std::string target_warning = symbolic_link_warning(target);
    std::cerr << (target_warning.empty() ? "" : target_warning + "\n") << std::endl;
    return false;
  }
  TOVEL_TRACE("Done moving: " + old_path + " to " + new_path);
  return true;
}

// The caller upper-cases the filter once for the whole listing. It may match anywhere in the name:
// "LOG" passes both "log.dat" and "catalog.dat".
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
  tovel_Table::SetProgramDirectory(program_directory);
  // Asked for only after the separator and the program directory have been handed over above; keep
  // that order.
  database_directory = tovel_Table::GetDatabaseDirectory();
  upgrade_directory = tovel_Table::GetDatabaseUpgradeDirectory();
  backup_directory = tovel_Table::GetDatabaseBackupDirectory();
  for (size_t table = 0; table < kTableCount; ++table)
    tovel_Table::ConvertTableNameToTableFileName(kTableNames[table], table_paths[table]);
  config_script_path = program_directory + "tovelcfg.txt";
  // Set last, so that the assertion in CheckEverythingStartedOK holds only once the paths are
  // filled in.
  HasRunInit = true;
  return tovel_success;
}

std::string tovel_File_system::TablePath(const std::string& table_name) const {
  for (size_t table = 0; table < kTableCount; ++table)
    if (table_name == kTableNames[table]) return table_paths[table];
  return "";
}

// The map is ordered by name, not in the order of kTableNames.
std::map<std::string, std::string> tovel_File_system::TableFiles() const {
  std::map<std::string, std::string> tables;
  for (size_t table = 0; table < kTableCount; ++table) tables[kTableNames[table]] = table_paths[table];
  return tables;
}

tovel_result tovel_File_system::CheckEverythingStartedOK() {
  tovel_assert(HasRunInit != tovel_no);
  std::deque<std::string> missing;
  if (tovel_Table::CheckThatTablesExistAndAreReadable(TableFiles(), missing) == tovel_success) return tovel_success;

  // With all 22 tables missing, the message points to a moved program or a bad installation and
  // offers 'dbcreate'. With 1 to 21 missing, the files are listed by name instead.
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

bool CreateDirectoryIfNotExists(const std::string& directory) {
  TOVEL_TRACE("Attempting to create directory: " + directory);
  struct stat status{};
  // stat() follows links, so a link to a directory counts as one. A plain file of this name falls
  // through to mkdir(), which fails because the name is taken.
  if (::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    TOVEL_TRACE("Directory: " + directory + " already exists, not creating.");
    return true;
  }
  // Creates the last path component only, so the parent must exist; the process umask reduces the
  // mode 0777.
  if (::mkdir(directory.c_str(), 0777) != 0) {
    TOVEL_TRACE("An error occurred creating the directory");
    std::cerr << "Tovel exception report: " << std::strerror(errno) << std::endl;
    return false;
  }
  TOVEL_TRACE("Succesfully created directory: " + directory);
  return true;
}

// Empties a directory by removing it and creating it again. When the cleaning fails, creation is
// still attempted, so the directory may well exist afterwards, but the result stays false.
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
  if (!CreateDirectoryIfNotExists(directory)) {
    DisplayMessage("An error occurred while creating directory: " + directory);
    return false;
  }
  return cleaned;
}

bool SwapDirectories(const std::string& a, const std::string& b, const std::string& c,
                     const std::string& filter) {
  // B has to start empty: a file left in it whose name passes the filter would travel on to C in
  // the third round.
  if (!MakeDirectoryClean(b)) return false;
  // If A holds x and C holds y, x goes to B, y goes to A, and x goes from B to C. Nothing is moved
  // back after a failure: when the second round fails, files already moved from A stay in B.
  const std::pair<const std::string*, const std::string*> moves[] = {{&a, &b}, {&c, &a}, {&b, &c}};
  for (const auto& [from, to] : moves) {
    if (!MoveAllFilesFromDirectoryToDirectory(*from, *to, filter)) return false;
    DisplayToCout(".");
  }
  // The carriage return and the 45 blanks write over the progress dots.
  DisplayToCout("\rMoved upgraded files." + std::string(45, ' ') + "\n");
  return true;
}

bool MoveAllFilesFromDirectoryToDirectory(const std::string& source, const std::string& target,
                                          const std::string& filter) {
  TOVEL_TRACE("Moving files from " + source + " to " + target);
  // The whole listing is taken before the first move, so the moves cannot disturb the reading of
  // the directory.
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
    // A failed move does not end the loop; the remaining files are still tried and the result
    // turns false.
    if (!move_one_file(source, target, name)) all_moved = false;
  }
  return all_moved;
}

bool CheckForExistenceAndReadibilityOfFiles(const std::deque<std::string>& files,
                                            std::deque<std::string>& missing) {
  for (const std::string& path : files) {
    std::error_code error;
    bool exists = std::filesystem::exists(path, error);
    // A file that is simply absent sets no error. This branch is for lookups that failed, for
    // instance for lack of permission, and they count as missing too.
    if (error) {
      std::cerr << "Tovel caught file system exception: \n" << error.message() << std::endl;
      TOVEL_TRACE("Exception occurred during find file: '" + path + "'");
      missing.push_back(path);
    } else if (!exists) {
      TOVEL_TRACE("Failed to find file: '" + path + "'");
      missing.push_back(path);
    }
  }
  return missing.empty();
}

// The current directory belongs to the whole process, so this affects every thread and every
// relative path, such as config_script_path when the program was started without a directory.
void tvl_chdir(const std::string& directory) {
  // The outcome is not reported: callers go on from wherever they are.
  [[maybe_unused]] int ignored = ::chdir(directory.c_str());
}
