// The clean-stop mark and the index check of a server start that finds
// none. A kill between a row's write and its index entries leaves a row that
// no ordered read finds (an inmail row that is never claimed, a member no
// lookup sees); the start puts every such tag right before anything reads it.
// A kill between a new row's write and its count leaves a row that this
// engine never counts but readers that read to the end mark take for live
// (an inmail row "new" forever, as they see it): the start cuts it off.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "db/cbtable.h"
#include "db/table.h"
#include "foundation/display.h"
#include "xbase/index.h"
#include "xbase/xbase.h"

namespace {

// A small file of its own in the database directory: no table name holds it.
const char kCleanStopMark[] = "stopped_cleanly";

// Set once a server run has taken the mark away: its shutdown leaves it again.
bool clean_stop_owed = false;

std::string mark_path() { return CodeBaseDatabaseDirectory + kCleanStopMark; }

std::string error_text() { return std::strerror(errno); }

// Puts the directory's entries (a file made or removed) on the disk.
bool sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Every write of the database's file system reaches the disk before the
// mark says the tables are whole: a power cut after a clean stop must not
// leave a mark over rows still in memory.
bool write_mark() {
  const std::string directory = CodeBaseDatabaseDirectory;
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool flushed = ::syncfs(dir) == 0;
  ::close(dir);
  if (!flushed) return false;
  const int fd = ::open(mark_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  static const char kText[] = "The server stopped cleanly; its next start removes this file.\n";
  const bool written = ::write(fd, kText, sizeof kText - 1) == ssize_t(sizeof kText - 1) && ::fsync(fd) == 0;
  ::close(fd);
  return written && sync_directory(directory);
}

// Exclusive: a row that another process appends between its write and its
// entries must not pass for damage (its entries would then be made twice).
void check_table(const std::string& name, const std::string& path) {
  xbase::Table table;
  if (table.open(lower_case_file_name(path), xbase::OpenMode::exclusive) != xbase::Status::ok) {
    DisplayMessage("Unable to check the indexes of table: " + path);
    return;
  }
  bool dropped = false;
  if (table.drop_uncounted_tail(dropped) != xbase::Status::ok)
    DisplayMessage("Unable to cut the unfinished row past the last record of table: " + path);
  else if (dropped)
    DisplayMessage("Table repaired: table " + name + ": an unfinished row past its last record was cut off");
  std::vector<xbase::TagRepair> repaired;
  const xbase::Status checked = xbase::repair_index(table, repaired);
  for (const xbase::TagRepair& repair : repaired)
    DisplayMessage("Index repaired: table " + name + ", tag " + repair.tag + ": " + repair.problem);
  if (checked != xbase::Status::ok) DisplayMessage("Unable to repair the indexes of table: " + path);
  table.close();
}

}  // namespace

tovel_result tovel_CodeBase_Table::TakeCleanStopMark(bool& found) {
  semaphore_lock guard(database_lock());
  found = false;
  if (::unlink(mark_path().c_str()) == 0) {
    found = true;
    // Durably gone before the run writes anything: a kill from here on must
    // find no mark at the next start.
    if (sync_directory(CodeBaseDatabaseDirectory)) return tovel_success;
    DisplayMessage("Unable to sync the directory " + CodeBaseDatabaseDirectory + ": " + error_text());
    return tovel_failure;
  }
  if (errno == ENOENT) return tovel_success;
  DisplayMessage("Unable to remove " + mark_path() + ": " + error_text());
  return tovel_failure;
}

tovel_result tovel_CodeBase_Table::BeginServerRun(const std::map<S, S>& Tables) {
  semaphore_lock guard(database_lock());
  bool found = false;
  if (TakeCleanStopMark(found) != tovel_success) return tovel_failure;
  if (!found) {
    DisplayMessage("The last run did not stop cleanly: checking every table against its indexes.");
    for (const auto& [name, path] : Tables) check_table(name, path);
  }
  clean_stop_owed = true;
  return tovel_success;
}

tovel_result tovel_CodeBase_Table::MarkCleanStop() {
  semaphore_lock guard(database_lock());
  if (write_mark()) return tovel_success;
  DisplayMessage("Unable to write " + mark_path() + ": " + error_text());
  return tovel_failure;
}

// A run that ends with a table still open may not have written all of it:
// no mark, and the next start checks.
void tovel_CodeBase_Table::LeaveCleanStopMark() {
  if (!clean_stop_owed) return;
  clean_stop_owed = false;
  if (OpenTables.empty()) MarkCleanStop();
}
