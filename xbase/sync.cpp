#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "xbase/write_faults.h"
#include "xbase/xbase.h"

namespace xbase {

int (*sync_file_call)(int) = ::fdatasync;

namespace {

// Descriptors kept for syncs; past this many the oldest is let go.
constexpr size_t kFilesKept = 96;
// Helper threads that sync a batch's memo and index beside its caller;
// a caller that finds them all busy syncs its own files itself.
constexpr int kHelpers = 4;

std::string without_extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path.substr(0, dot);
  return path;
}

Status missing(bool required, int error) {
  if (error == ENOENT) return required ? Status::not_found : Status::ok;
  return Status::io_error;
}

// ERROR receives the errno of a failed sync, so that the caller's thread
// counts it (this may run on a helper thread).
Status sync_descriptor(int fd, int& error) {
  int result = write_refusal(fd, 0) ? -1 : sync_file_call(fd);
  if (result != 0) error = errno ? errno : EIO;
  return result == 0 ? Status::ok : Status::io_error;
}

// The file opened for this one sync and closed again: how a process that
// is not the one the helpers belong to syncs.
Status sync_once(const std::string& path, bool required, int& error) {
  error = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return missing(required, errno);
  Status status = sync_descriptor(fd, error);
  ::close(fd);
  return status;
}

// One file kept open for its syncs, with the identity it had when opened:
// while the descriptor is held the inode cannot be reused, so a path that
// names another device and inode now names a new file (a pack swaps one in).
struct open_file {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t used = 0;
  ~open_file() {
    if (fd >= 0) ::close(fd);
  }
};

struct sync_job {
  std::string path;
  bool required = false;
  Status status = Status::ok;
  int error = 0;
  bool done = false;
};

// The helpers and kept descriptors of one process. A child made by fork()
// has none of its parent's threads and may find this state's lock taken by
// one of them, so it never touches it (see sync_files).
struct sync_state {
  const pid_t owner = ::getpid();
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable finished;
  std::deque<sync_job*> waiting;
  int helpers = 0;
  int idle = 0;  // waiting for a job, or started and not yet waiting
  uint64_t uses = 0;
  std::map<std::string, std::shared_ptr<open_file>> files;

  std::shared_ptr<open_file> kept(const std::string& path, const struct stat& now) {
    std::lock_guard<std::mutex> guard(mutex);
    auto found = files.find(path);
    if (found == files.end()) return nullptr;
    if (found->second->device != now.st_dev || found->second->inode != now.st_ino) {
      files.erase(found);
      return nullptr;
    }
    found->second->used = ++uses;
    return found->second;
  }

  void keep(const std::string& path, const std::shared_ptr<open_file>& file) {
    std::lock_guard<std::mutex> guard(mutex);
    file->used = ++uses;
    files[path] = file;
    if (files.size() <= kFilesKept) return;
    auto oldest = files.begin();
    for (auto it = files.begin(); it != files.end(); ++it)
      if (it->second->used < oldest->second->used) oldest = it;
    files.erase(oldest);  // a sync still using it holds its own reference
  }

  void forget(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex);
    files.erase(path);
  }

  // Syncs the file through a kept descriptor, opening it when it has none
  // yet or the path names another file now.
  Status sync(const std::string& path, bool required, int& error) {
    error = 0;
    struct stat now{};
    if (::stat(path.c_str(), &now) != 0) {
      const int reason = errno;
      forget(path);
      return missing(required, reason);
    }
    std::shared_ptr<open_file> file = kept(path, now);
    if (!file) {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return missing(required, errno);
      file = std::make_shared<open_file>();
      file->fd = fd;
      struct stat opened{};
      if (::fstat(fd, &opened) == 0) {
        file->device = opened.st_dev;
        file->inode = opened.st_ino;
        keep(path, file);
      }
    }
    return sync_descriptor(file->fd, error);
  }

  void run(sync_job& job) { job.status = sync(job.path, job.required, job.error); }

  static void* helper(void* argument) {
    auto* state = static_cast<sync_state*>(argument);
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
      state->work.wait(lock, [&] { return !state->waiting.empty(); });
      --state->idle;
      sync_job* job = state->waiting.front();
      state->waiting.pop_front();
      lock.unlock();
      state->run(*job);
      lock.lock();
      job->done = true;
      ++state->idle;
      state->finished.notify_all();
    }
  }

  // Under the lock: one more helper when every one is busy. The helpers
  // live as long as the process; they take no signal, so that every signal
  // still reaches the thread that waits for it.
  void add_helpers_if_needed() {
    if (idle >= static_cast<int>(waiting.size()) || helpers >= kHelpers) return;
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    while (idle < static_cast<int>(waiting.size()) && helpers < kHelpers) {
      pthread_t thread;
      if (pthread_create(&thread, &attributes, helper, this) != 0) break;
      ++helpers;
      ++idle;
    }
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  // The jobs are given to the helpers while the caller syncs FIRST; a job
  // no helper has taken by then the caller syncs itself.
  void sync_beside(sync_job& first, const std::array<sync_job*, 2>& others) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      for (sync_job* job : others) waiting.push_back(job);
      add_helpers_if_needed();
    }
    work.notify_all();
    run(first);
    for (sync_job* job : others) {
      bool mine = false;
      {
        std::lock_guard<std::mutex> guard(mutex);
        for (auto it = waiting.begin(); it != waiting.end(); ++it)
          if (*it == job) {
            waiting.erase(it);
            mine = true;
            break;
          }
      }
      if (mine) {
        run(*job);
        job->done = true;
      }
    }
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return others[0]->done && others[1]->done; });
  }
};

std::atomic<sync_state*> process_state{nullptr};

// The state of this process, or null in a child made by fork() from a
// process that had one.
sync_state* state_of_this_process() {
  sync_state* state = process_state.load(std::memory_order_acquire);
  if (state == nullptr) {
    auto* made = new sync_state;
    if (process_state.compare_exchange_strong(state, made, std::memory_order_acq_rel)) return made;
    delete made;  // another thread made it first; STATE holds that one
  }
  return state->owner == ::getpid() ? state : nullptr;
}

}  // namespace

Status sync_files(const std::string& path) {
  const std::string base = without_extension(path);
  sync_job table{base + ".dbf", true}, memo{base + ".fpt", false}, index{base + ".cdx", false};
  if (sync_state* state = state_of_this_process()) {
    // The three syncs run at once: the file system can then commit them in
    // one journal transaction instead of three in a row.
    state->sync_beside(table, {&memo, &index});
  } else {
    for (sync_job* job : {&table, &memo, &index}) job->status = sync_once(job->path, job->required, job->error);
  }
  for (int error : {table.error, memo.error, index.error})
    if (error != 0) count_write_failure(error);
  if (table.status != Status::ok) return table.status;
  return memo.status != Status::ok ? memo.status : index.status;
}

}  // namespace xbase
