// Failed table writes on demand, through the engine's write seam: the Nth
// write from now fails once, or every write to the files whose path ends in
// a suffix fails (or only the first, once), only those that grow a file (as
// a full disk refuses) or all of them, with the errno given; or, counting
// only the writes to one table's files, the Nth of them fails (once, or with
// every later one, as a disk that fills up at that write). clear() lets
// every write through again.
// Thread-safe: the server's threads all pass the seam.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "xbase/xbase.h"

class WriteFaults {
 public:
  static void fail_nth(uint64_t n, int error) {
    std::lock_guard<std::mutex> guard(plan().mutex);
    plan().writes = 0;
    plan().table.clear();
    plan().nth = n;
    plan().from = 0;
    plan().once = true;
    plan().suffix.clear();
    plan().error = error;
    plan().refused = 0;
    xbase::write_fault_call = decide;
  }

  static void fail_file(const std::string& suffix, int error, bool growing_only, bool once = false) {
    std::lock_guard<std::mutex> guard(plan().mutex);
    plan().once = once;
    plan().writes = 0;
    plan().table.clear();
    plan().nth = 0;
    plan().from = 0;
    plan().suffix = suffix;
    plan().growing_only = growing_only;
    plan().error = error;
    plan().refused = 0;
    xbase::write_fault_call = decide;
  }

  // Counts the writes to the files of `table` (its .dbf, .fpt and .cdx; with
  // growing_only those that grow a file) made by threads other than the
  // caller's, the server's own: the nth of them fails, and with from_then_on
  // every later one too. writes() counts them.
  static void fail_nth_of_table(const std::string& table, uint64_t n, int error, bool growing_only,
                                bool from_then_on) {
    std::lock_guard<std::mutex> guard(plan().mutex);
    plan().writes = 0;
    plan().table.clear();
    plan().nth = n;
    plan().from = 0;
    plan().once = !from_then_on;
    plan().suffix.clear();
    plan().table = table;
    plan().setter = std::this_thread::get_id();
    plan().growing_only = growing_only;
    plan().error = error;
    plan().refused = 0;
    xbase::write_fault_call = decide;
  }

  // A kill after the first writes: from the nth write from now on none goes
  // through. With also_nth, that earlier write alone fails as well.
  static void cut_from(uint64_t n, int error, uint64_t also_nth = 0) {
    std::lock_guard<std::mutex> guard(plan().mutex);
    plan().writes = 0;
    plan().table.clear();
    plan().nth = also_nth;
    plan().from = n;
    plan().once = false;
    plan().suffix.clear();
    plan().error = error;
    plan().refused = 0;
    xbase::write_fault_call = decide;
  }

  static void clear() {
    std::lock_guard<std::mutex> guard(plan().mutex);
    xbase::write_fault_call = nullptr;
    plan().nth = 0;
    plan().from = 0;
    plan().suffix.clear();
    plan().table.clear();
  }

  // Writes that passed the seam, and those it refused, since the plan was set.
  static uint64_t writes() {
    std::lock_guard<std::mutex> guard(plan().mutex);
    return plan().writes;
  }
  static uint64_t refused() {
    std::lock_guard<std::mutex> guard(plan().mutex);
    return plan().refused;
  }

 private:
  struct Plan {
    std::mutex mutex;
    uint64_t writes = 0;
    uint64_t nth = 0;
    uint64_t from = 0;  // every write from this one on is refused
    std::string suffix;
    std::string table;  // fail_nth_of_table's table
    std::thread::id setter;  // and the thread whose writes it leaves alone
    bool growing_only = false;
    bool once = false;
    int error = 0;
    uint64_t refused = 0;
  };

  static Plan& plan() {
    static Plan p;
    return p;
  }

  static std::string path_of(int descriptor) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
  }

  static bool grows(int descriptor, uint64_t end) {
    struct stat st;
    return ::fstat(descriptor, &st) == 0 && end > uint64_t(st.st_size);
  }

  static bool of_table(const std::string& path, const std::string& table) {
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    for (const char* extension : {".dbf", ".fpt", ".cdx"})
      if (name == table + extension) return true;
    return false;
  }

  static int decide(int descriptor, uint64_t end) {
    std::lock_guard<std::mutex> guard(plan().mutex);
    if (!plan().table.empty()) {
      if (std::this_thread::get_id() == plan().setter || !of_table(path_of(descriptor), plan().table) ||
          (plan().growing_only && !grows(descriptor, end)))
        return 0;
      const uint64_t number = ++plan().writes;
      if (number < plan().nth || (plan().once && number > plan().nth)) return 0;
      ++plan().refused;
      return plan().error;
    }
    const uint64_t number = ++plan().writes;
    bool refuse = false;
    if (plan().from != 0) {
      refuse = number >= plan().from || number == plan().nth;
    } else if (plan().nth != 0) {
      refuse = number == plan().nth;
    } else {
      const std::string path = path_of(descriptor);
      const std::string& suffix = plan().suffix;
      refuse = path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
      if (refuse && plan().growing_only) refuse = grows(descriptor, end);
    }
    if (!refuse || (plan().once && plan().refused > 0)) return 0;
    ++plan().refused;
    return plan().error;
  }
};
