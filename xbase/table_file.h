// The state one process keeps per open table: its .dbf and .fpt files, the
// layout read at open, and the locks. Every handle of the same
// file (same device and inode) shares one TableFile, so the process holds
// one open file description per file and its OFD locks describe the whole
// process. Offset-based access (the map or pread/pwrite) makes sharing safe.
// After its last handle closes a TableFile stays open, idle and unlocked, with
// its attached index, so that opening it again costs a few system calls; the
// next handle takes it only when the files are unchanged since.
#pragma once

#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xbase/format.h"
#include "xbase/mapped_file.h"
#include "xbase/xbase.h"

namespace xbase {

class TableFile : public std::enable_shared_from_this<TableFile> {
 public:
  ~TableFile();

  // Opens (or joins) the files of BASE for a handle in MODE.
  static Status acquire(const std::string& base, OpenMode mode, std::shared_ptr<TableFile>& out);
  // Creates the files of BASE and joins them as a shared handle.
  static Status create(const std::string& base, const DbfLayout& layout, std::shared_ptr<TableFile>& out);
  // A handle of MODE leaves; after the last one the files stay open, idle
  // and unlocked, until a handle wants them again or they are evicted.
  void release(OpenMode mode);

  const std::string& base() const { return base_; }
  const DbfLayout& layout() const { return layout_; }
  bool writable() const { return writable_; }
  uint64_t record_offset(uint32_t recno) const {
    return uint64_t(layout_.header_len) + uint64_t(recno - 1) * layout_.record_len;
  }

  // Record count as the header on disk says now.
  Status read_count(uint32_t& count);
  // Stores a new count and today's date in the header.
  Status write_count(uint32_t count);
  Status read_record(uint32_t recno, char* into);
  Status write_dbf(uint64_t offset, const char* data, size_t size);

  // Memo file. block 0 means no memo.
  Status read_memo(uint32_t block, std::string& out);
  // Stores DATA over the memo at OLD_BLOCK when it fits there, else at the
  // end; caller holds the update lock.
  Status store_memo(std::string_view data, uint32_t old_block, uint32_t& new_block);
  uint32_t memo_block_size() const { return memo_block_; }
  MappedFile& dbf() { return dbf_; }
  MappedFile& fpt() { return fpt_; }
  Status read_fpt_next_free(uint32_t& next);
  Status write_fpt_header(uint32_t next_free);

  // The update lock: serialises writers of this table across threads and
  // processes (appends, header and memo file changes, observer calls).
  void lock_update();
  void unlock_update();

  std::atomic<uint32_t> known_count{0};  // count last seen; only grows between packs
  std::atomic<uint64_t> generation{0};   // bumped on every change of an existing record
  // Distinct for every file object the process makes (a file read afresh
  // after another process changed it is a new one).
  const uint64_t serial = next_serial();
  std::shared_ptr<TableObserver> observer;  // read and replaced under the update lock
  std::atomic<bool> observed{false};        // whether observer is set, read without the lock

 private:
  // What a path's file looked like when the table went idle: any change
  // (another process recreated, packed or wrote it) means its cached
  // layout and index are read afresh.
  struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    time_t mtime_sec = 0;
    long mtime_nsec = 0;
    time_t ctime_sec = 0;
    long ctime_nsec = 0;
    bool operator==(const FileStamp&) const = default;
  };

  TableFile() = default;
  static uint64_t next_serial();
  bool idle() const { return shared_ + exclusive_ + read_only_ == 0; }
  // Under the registry mutex. An idle file whose files changed since is
  // dropped from the registry (false); otherwise it leaves the idle list.
  bool usable_again();
  // Under the registry mutex: drops the file from the registry.
  void forget();
  std::vector<FileStamp> stamp_files() const;
  Status load_layout();
  Status join(OpenMode mode);  // under the registry mutex
  uint32_t& count_for(OpenMode mode);
  void register_self();
  Status open_memo_file(int flags);
  Status apply_access_lock();

  std::string base_;
  DbfLayout layout_;
  MappedFile dbf_;
  MappedFile fpt_;
  bool writable_ = false;
  uint32_t memo_block_ = default_memo_block;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  // Handle counts by mode (under the registry mutex) and the access lock
  // type they need: shared handles hold a read lock, exclusive a write lock.
  uint32_t shared_ = 0;
  uint32_t exclusive_ = 0;
  uint32_t read_only_ = 0;
  short access_lock_ = F_UNLCK;
  std::vector<FileStamp> idle_stamp_;
  std::mutex update_mutex_;
};

// RAII for the update lock.
class UpdateLock {
 public:
  explicit UpdateLock(TableFile& file) : file_(file) { file_.lock_update(); }
  ~UpdateLock() { file_.unlock_update(); }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

 private:
  TableFile& file_;
};

// Whole reads and writes at an offset, retried over short transfers and EINTR.
// read_at reports the bytes it got in GOT (less than SIZE only at end of file).
Status read_at(int fd, char* data, size_t size, uint64_t offset, size_t& got);
Status write_at(int fd, const char* data, size_t size, uint64_t offset);

}  // namespace xbase
