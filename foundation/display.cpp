#include "foundation/display.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "foundation/program_identity.h"
#include "foundation/textlayout.h"

namespace {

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

void DisplayStatusMessage(const std::string& text) {
  DisplayToCout(kStatusLineBlank);
  DisplayToCout(text);
  DisplayToCout("\r");
}

void DisplayWordWrappedMessage(const std::string& text, unsigned width) {
  DisplayToCout(SimpleWordWrap(text, width));
}

void DisplayProgressIndicator() { DisplayToCout("."); }

void WaitForCarriageReturn() {
  if (specific::getDaemonMode()) return;
  std::cin.get();
}

tovel_result WriteStringToFile(bool append, const std::string& file_name, std::string text) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::FileWriteLock));
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(file_name.c_str(), flags, 0664);
  if (fd < 0) return tovel_failure;
  bool written = write_all(fd, text.data(), text.size());
  // A failed close can mean the data never reached the disk (NFS, quota).
  bool closed = ::close(fd) == 0;
  return written && closed ? tovel_success : tovel_failure;
}

// The parameter's name is the one the assertion line shows.
tovel_result ReadFileInToString(const std::string& FileName, std::string& contents) {
  tovel_assert(FileName.size() > 0);
  contents.clear();
  std::FILE* file = std::fopen(FileName.c_str(), "rb");
  if (!file) return tovel_failure;
  char chunk[50000];
  for (;;) {
    size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (got == 0) break;
    contents.append(chunk, got);
  }
  if (std::fclose(file) != 0) TOVEL_TRACE("fclose failed");
  return tovel_success;
}
