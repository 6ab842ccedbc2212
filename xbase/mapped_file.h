// One open file read and written at offsets: read through a shared memory
// map of it when that is safe, else with pread; written with pwrite (a
// 4-byte number through the map, in one piece). The map is the kernel's page
// cache itself, so it buffers nothing: other handles and processes see every
// write at once, and this process sees theirs.
// The map is used only while the process holds the table's access lock
// (set_mappable), because then no other process may shrink the file; bytes
// are touched through it only below the largest size seen, so a read or
// write never reaches past the end of the file. Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>

#include "xbase/xbase.h"

namespace xbase {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  void attach(int fd, bool writable);  // takes ownership of fd
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  bool writable() const { return writable_; }
  void set_mappable(bool mappable);

  // Reads SIZE bytes at OFFSET; GOT is less than SIZE only at end of file.
  Status read(uint64_t offset, char* into, size_t size, size_t& got);
  Status write(uint64_t offset, const char* data, size_t size);
  // A 4-byte little- or big-endian number, stored in one piece when mapped
  // so that a reader never sees half of it.
  Status read_u32(uint64_t offset, bool big_endian, uint32_t& value);
  Status write_u32(uint64_t offset, bool big_endian, uint32_t value);
  Status truncate(uint64_t size);
  // Gives [OFFSET, OFFSET + SIZE) its disk blocks, growing the file to its
  // end when shorter: a full disk then fails here, as an error, and never
  // later as a signal from a store into the map over a block it lacks.
  Status reserve(uint64_t offset, uint64_t size);
  Status size(uint64_t& out);

  // Reading in place. While a thread holds a pin (shared with other readers)
  // the map is neither moved nor dropped, so the bytes view() gives stay
  // where they are until unpin(). pin() first maps what this process wrote
  // past the map. A pinned thread reads what the map does not cover with
  // read_unmapped() and makes no other call on the file: one that remaps
  // would wait for its own pin.
  void pin();
  void unpin() { mutex_.unlock_shared(); }
  // The SIZE bytes at OFFSET where the map holds them; null when it does not.
  const char* view(uint64_t offset, size_t size) const { return map_covers(offset + size) ? map_ + offset : nullptr; }
  // Reads SIZE bytes at OFFSET from the file itself, never through the map.
  Status read_unmapped(uint64_t offset, char* into, size_t size, size_t& got);

 private:
  bool map_covers(uint64_t end) const { return map_ && end <= map_len_ && end <= size_seen_.load(); }
  bool remap_for(uint64_t end);  // under the unique lock
  void unmap();
  void saw_size(uint64_t size);

  int fd_ = -1;
  bool writable_ = false;
  std::shared_mutex mutex_;  // shared: touching the map; unique: (re)mapping
  char* map_ = nullptr;
  size_t map_len_ = 0;
  std::atomic<uint64_t> size_seen_{0};
  std::atomic<bool> mappable_{false};
};

}  // namespace xbase
