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

// What memo stores changed, so that a change whose later step fails takes
// them back: the memo file's end before the first store (its header's next
// free block) and the bytes written over below it (a memo added to in
// place, its length, free blocks of a room, the header, the blocks a memo
// left and that were zeroed).
struct MemoUndo {
  bool end_known = false;
  uint32_t next_free = 0;
  struct Region {
    uint64_t at;
    std::string bytes;
  };
  // Bytes below the old end written over, in the order of the writes.
  std::vector<Region> overwritten;
  // The blocks a memo left by moving or emptying: its record still points
  // at them until its new pointer is written, and then they are zeroed
  // (clear_left_memos), so that no copy of the old text stays in the file.
  struct Span {
    uint64_t at;
    uint64_t size;
  };
  std::vector<Span> left;
};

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
  // The last MOST bytes of the memo at BLOCK.
  Status read_memo_end(uint32_t block, size_t most, std::string& out);
  // The memo at BLOCK where the memo file's map holds it, else copied into
  // COPY; the caller holds the memo file's pin (MappedFile::pin).
  Status view_memo(uint32_t block, std::string& copy, std::string_view& out);
  // Stores DATA as the memo at OLD_BLOCK: when DATA only adds to its bytes,
  // behind them in the blocks it owns (those it holds are not written
  // again), else elsewhere (see rewrite_memo), the memo at OLD_BLOCK left
  // as it is for the record to point away from; caller holds the update
  // lock. UNDO collects what to put back, also when the store itself fails.
  Status store_memo(std::string_view data, uint32_t old_block, uint32_t& new_block, MemoUndo& undo);
  // The memos of a new record, each stored as store_memo stores a new one
  // (an empty one: block 0), laid end to end: one write for all of them,
  // then one of the header. BLOCKS gets their first blocks, in order.
  Status store_new_memos(const std::vector<std::string_view>& memos, std::vector<uint32_t>& blocks,
                         MemoUndo& undo);
  // Adds SUFFIX to the end of the memo at OLD_BLOCK: in place, writing only
  // the new bytes and the new length, when its blocks have room; else as
  // store_memo does with the whole memo. Caller holds the update lock.
  Status append_memo(std::string_view suffix, uint32_t old_block, uint32_t& new_block, MemoUndo& undo);
  void undo_memos(const MemoUndo& undo);
  // Zeroes the blocks the stores of UNDO left (UNDO keeps what they held);
  // caller holds the update lock and the record no longer points at them.
  Status clear_left_memos(MemoUndo& undo);
  uint32_t memo_block_size() const { return memo_block_; }
  MappedFile& dbf() { return dbf_; }
  MappedFile& fpt() { return fpt_; }
  // Cuts the data or memo file back to SIZE after an undone change, unless
  // another process has the table open for writing: it may map the file,
  // and a map over bytes cut away faults. Those bytes then stay past the
  // end the header gives, and the next change writes over them.
  void cut_when_alone(MappedFile& file, uint64_t size);
  Status read_fpt_next_free(uint32_t& next);
  Status write_fpt_header(uint32_t next_free);
  // Marks every memo from FIRST_TRUSTED on as one that states its own room
  // (see memo_extent), and the file's next free block.
  Status write_memo_space(uint32_t next_free, uint32_t first_trusted, MemoUndo* undo = nullptr);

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
  // Where memo BLOCK starts; bad_file for a block inside the file's header
  // or a table without its memo file.
  Status memo_offset(uint32_t block, uint64_t& offset);
  // The damage checks of a memo of LENGTH bytes at OFFSET before READING of
  // them are read into memory.
  Status check_memo_extent(uint64_t offset, uint32_t length, size_t reading);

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

  // Memo allocation. The memo file's header says where free space begins and
  // from which block on the memos were written with a note of their room.
  struct MemoSpace {
    uint32_t next_free = 0;
    uint64_t first_trusted = 0;  // next_free + 1 when no memo's note is trusted
  };
  struct MemoExtent {
    uint32_t length = 0;  // bytes of data
    uint64_t blocks = 0;  // blocks the memo owns from its own on
    uint64_t before = 0;  // blocks of its room in front of it
  };
  Status read_memo_space(MemoSpace& space);
  Status memo_extent(uint32_t block, const MemoSpace& space, MemoExtent& extent);
  // Writes the memo whose first UNCHANGED bytes stand at OLD already and
  // whose rest is TAIL: added to in place, grown at the end of the file, or
  // moved there (OLD 0: a new memo); one whose bytes change is rewritten.
  Status place_memo(std::string_view tail, size_t unchanged, uint32_t old, const MemoExtent& was,
                    const MemoSpace& space, uint32_t& new_block, MemoUndo& undo);
  // The memo written whole on blocks the one at OLD does not stand on: at
  // the start of its room or flush with its end while the new copy takes at
  // most half of the room, else in that room grown when it is the file's
  // last, else in a room for two of it at the end. The memo at OLD is
  // untouched until the record points at NEW_BLOCK; then the blocks it stood
  // on are zeroed (UNDO's left).
  Status rewrite_memo(std::string_view tail, size_t unchanged, uint32_t old, const MemoExtent& was,
                      const MemoSpace& space, uint32_t& new_block, MemoUndo& undo);
  // The head and bytes of the memo whose first UNCHANGED bytes stand at OLD
  // and whose rest is TAIL.
  Status whole_memo(std::string_view tail, size_t unchanged, uint32_t old, std::string& bytes);
  // TAIL at OFFSET as memo_tail_bytes lays it out for a memo whose blocks end
  // at END (BEFORE of its room in front of it), then zeros up to HELD (the
  // end of what the memo held before).
  Status write_memo_tail(uint64_t offset, std::string_view tail, uint64_t end, bool fill, uint64_t blocks,
                         uint64_t before, uint32_t note_block, uint64_t held, MemoUndo& undo);
  // Writes to the memo file; with UNDO, the bytes below the memo file's end
  // before the first store are kept there first.
  Status memo_write(uint64_t offset, const char* data, size_t size, MemoUndo* undo);
  // How many of DATA's first bytes the memo at BLOCK holds already.
  Status unchanged_prefix(uint32_t block, uint32_t length, std::string_view data, size_t& same);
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
