#include "db/ownership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "db/filesystem.h"
#include "db/table.h"
#include "foundation/display.h"

namespace {

const char kLockFileName[] = "tovel.lock";

// Byte 0: held alone by the server and by every tables command, so that no
// two of them run at once; its holder writes the file's text. Byte 1: shared
// by the server and the row commands, alone by a tables command.
constexpr off_t kOwnerByte = 0;
constexpr off_t kRowsByte = 1;

struct claim_state {
  int fd = -1;
  std::string path;
  DatabaseUse use = DatabaseUse::none;
  bool mark_found = false;
};

claim_state claim;

bool set_lock(int fd, short type, off_t byte) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The system lets a dead process's locks go a moment after its end, not
// always before its parent has seen it end: a claim refused while the lock
// file names a process that no longer runs is tried again for this long.
constexpr auto kDeadHolderGrace = std::chrono::seconds(2);
constexpr auto kDeadHolderPoll = std::chrono::milliseconds(20);

bool directory_exists(const std::string& directory) {
  struct stat status {};
  return ::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The holder's "PID command" line, as it wrote it; empty when none is there.
std::string holder_text() {
  const int fd = ::open(DatabaseLockPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[128] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  std::string line(text, got > 0 ? static_cast<size_t>(got) : 0);
  const size_t end = line.find('\n');
  return end == std::string::npos ? "" : line.substr(0, end);
}

bool is_server_word(const std::string& word) { return word == "start" || word == "-bd"; }

// Whether the lock file names a process that has ended (or names none the
// system knows); a zombie has closed its files.
bool holder_ended() {
  const std::string holder = holder_text();
  const pid_t pid = static_cast<pid_t>(std::strtol(holder.c_str(), nullptr, 10));
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// One byte's lock; refused while a holder that has ended still shows, it
// is tried again for a moment.
bool take_lock(int fd, short type, off_t byte) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadHolderGrace;
  while (!set_lock(fd, type, byte)) {
    if (errno != EAGAIN && errno != EACCES) return false;
    if (std::chrono::steady_clock::now() >= deadline || !holder_ended()) return false;
    std::this_thread::sleep_for(kDeadHolderPoll);
  }
  return true;
}

// One line for every refusal: who holds the database and what to do.
tovel_result refuse(const std::string& command, bool owner_taken) {
  const std::string holder = holder_text();
  const size_t blank = holder.find(' ');
  const std::string pid = blank == std::string::npos ? "" : holder.substr(0, blank);
  const std::string word = blank == std::string::npos ? "" : holder.substr(blank + 1);
  const std::string with_pid = pid.empty() ? "" : " (PID " + pid + ")";
  std::string line;
  if (!owner_taken)
    line = "Another tovel command is working on this database: 'tovel " + command +
           "' needs it alone; try again when that command has finished.";
  else if (word.empty() || is_server_word(word))
    line = is_server_word(command)
               ? "The server is already running on this database" + with_pid + ": a second one cannot start."
               : "The server is running on this database" + with_pid + ": stop it before running 'tovel " +
                     command + "'.";
  else
    line = "'tovel " + word + "'" + with_pid + " is working on this database alone: try again when it has finished.";
  DisplayEvenAsDaemon(line);
  return tovel_failure;
}

void write_holder(const std::string& command) {
  const std::string text = std::to_string(::getpid()) + " " + command + "\n";
  if (::ftruncate(claim.fd, 0) != 0) return;
  [[maybe_unused]] const ssize_t written = ::pwrite(claim.fd, text.data(), text.size(), 0);
}

// A swap of table files left half done by a killed pack is finished before
// anything reads a table, with the database held alone for that moment.
tovel_result finish_interrupted_swap(const std::string& command) {
  const std::string& scratch = File_system->backup_directory;
  if (!InterruptedSwapPending(scratch)) return tovel_success;
  const bool alone = claim.use == DatabaseUse::tables;
  if (!alone && !set_lock(claim.fd, F_WRLCK, kRowsByte)) return refuse(command, false);
  const bool finished = FinishInterruptedSwap(scratch);
  if (!alone) set_lock(claim.fd, F_RDLCK, kRowsByte);
  if (finished) return tovel_success;
  DisplayMessage("File system initialization failed. Please contact tech support.");
  return tovel_failure;
}

void close_claim() {
  if (claim.fd >= 0) ::close(claim.fd);
  claim = claim_state{};
}

}  // namespace

std::string DatabaseLockPath() { return File_system->database_directory + kLockFileName; }

tovel_result ClaimDatabase(DatabaseUse use, const std::string& command) {
  // Without a file system there is no database directory to hold.
  if (use == DatabaseUse::none || File_system == nullptr) return tovel_success;
  const std::string& directory = File_system->database_directory;
  // A command that makes the database makes its directory; without one
  // there is nothing to protect, and the command's own checks say so.
  if (!directory_exists(directory)) {
    if (use != DatabaseUse::tables) return tovel_success;
    if (tovel_Table::CreateDatabaseDirectory(DatabaseTypeDefault) != tovel_success) return tovel_failure;
  }
  const std::string path = DatabaseLockPath();
  if (claim.fd >= 0 && claim.path != path) close_claim();
  if (claim.fd < 0) {
    claim.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (claim.fd < 0) {
      DisplayMessage("Unable to open " + path + ": " + std::strerror(errno));
      return tovel_failure;
    }
    claim.path = path;
  }
  const bool alone = use != DatabaseUse::rows;
  if (alone && !take_lock(claim.fd, F_WRLCK, kOwnerByte)) return refuse(command, true);
  const short rows_lock = use == DatabaseUse::tables ? F_WRLCK : F_RDLCK;
  if (!take_lock(claim.fd, rows_lock, kRowsByte)) {
    if (alone && claim.use == DatabaseUse::none) set_lock(claim.fd, F_UNLCK, kOwnerByte);
    return refuse(command, use == DatabaseUse::rows);
  }
  claim.use = use;
  if (alone) write_holder(command);
  if (finish_interrupted_swap(command) != tovel_success) return tovel_failure;
  if (use == DatabaseUse::tables && tovel_Table::TakeCleanStopMark(claim.mark_found) != tovel_success)
    return tovel_failure;
  return tovel_success;
}

void ReleaseDatabase(bool succeeded, bool rebuilt_every_table) {
  if (claim.use == DatabaseUse::none || claim.use == DatabaseUse::server) return;
  if (claim.use == DatabaseUse::tables && succeeded && (claim.mark_found || rebuilt_every_table))
    tovel_Table::MarkCleanStop();
  close_claim();
}
