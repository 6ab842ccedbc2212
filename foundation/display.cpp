#include "foundation/display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "foundation/program_identity.h"
#include "foundation/textlayout.h"
#include "foundation/threads.h"

namespace {

// How long a wait for the operator sleeps before it looks at the exit flag.
constexpr int kExitPollMilliseconds = 100;

const std::string kStatusLineBlank = "\r" + std::string(79, ' ') + "\r";

// Writes every byte or reports failure; retries short writes and EINTR.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

void DisplayToCout(const std::string& text) {
  if (!specific::getDaemonMode()) {
    std::cout << text;
    std::cout.flush();
  }
  if (specific::LogToStdErr()) DisplayToCerr(text);
}

void DisplayToCerr(const std::string& text) {
  if (specific::getDaemonMode()) return;
  semaphore_lock guard(bank_lock(&tovel_Semaphores::StdErrLock));
  std::cerr << text;
  std::cerr.flush();
}

void DisplayMessage(const std::string& text) { DisplayToCout(text + "\n"); }

void DisplayEvenAsDaemon(const std::string& line) {
  if (specific::getDaemonMode())
    std::cerr << line << std::endl;
  else
    DisplayMessage(line);
}

void DisplayStatusMessage(const std::string& text) {
  DisplayToCout(kStatusLineBlank);
  DisplayToCout(text);
  DisplayToCout("\r");
}

void DisplayWordWrappedMessage(const std::string& text, unsigned width) {
  DisplayToCout(SimpleWordWrap(text, width));
}

void DisplayProgressIndicator() { DisplayToCout("."); }

// One byte straight from the descriptor, so that no stream buffer keeps typed
// text from the waits that follow; between rounds the wait looks at the exit
// flag, so that a shutdown signal ends it. Only an operator at a terminal can
// press Enter: without one (a service manager, a script, a test harness) the
// wait would last for ever, so it is not made.
void WaitForCarriageReturn() {
  if (specific::getDaemonMode() || ::isatty(STDIN_FILENO) != 1) return;
  while (tovel_Thread::ExitProgramNow.load() != tovel_yes) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&input, 1, kExitPollMilliseconds);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return;
    char byte = 0;
    ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return;  // a byte, the end of input, or an input that cannot be read
  }
}

void PressEnterToContinue() {
  DisplayMessage("\nPress Enter to continue ...");
  WaitForCarriageReturn();
}

namespace {

tovel_result write_file(int flags, const std::string& file_name, const std::string& text) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::FileWriteLock));
  int fd = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0664);
  if (fd < 0) return tovel_failure;
  bool written = write_all(fd, text.data(), text.size());
  // A failed close can mean the data never reached the disk (NFS, quota).
  bool closed = ::close(fd) == 0;
  return written && closed ? tovel_success : tovel_failure;
}

}  // namespace

tovel_result WriteStringToFile(bool append, const std::string& file_name, std::string text) {
  return write_file(append ? O_APPEND : O_TRUNC, file_name, text);
}

tovel_result WriteStringToFileNoLink(const std::string& file_name, const std::string& text) {
  return write_file(O_TRUNC | O_NOFOLLOW, file_name, text);
}

// The parameter's name is the one the assertion line shows.
tovel_result ReadFileInToString(const std::string& FileName, std::string& contents) {
  tovel_assert(FileName.size() > 0);
  contents.clear();
  // Not blocking: a FIFO nobody writes must not hold the open up.
  int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return tovel_failure;
  struct stat about{};
  if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
    DisplayMessage("Not reading " + FileName + ": it is not a regular file.");
    ::close(fd);
    return tovel_failure;
  }
  char chunk[50000];
  bool too_large = uint64_t(about.st_size) > kLargestFileRead;
  while (!too_large) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    contents.append(chunk, size_t(got));
    too_large = contents.size() > kLargestFileRead;
  }
  if (::close(fd) != 0) TOVEL_TRACE("fclose failed");
  if (too_large) {
    contents.clear();
    DisplayMessage("Not reading " + FileName + ": it is larger than " +
                   std::to_string(kLargestFileRead) + " bytes.");
    return tovel_failure;
  }
  return tovel_success;
}
