#include "xbase/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "xbase/format.h"
#include "xbase/table_file.h"
#include "xbase/write_faults.h"

namespace xbase {

namespace {

constexpr uint64_t map_step = 1 << 20;

uint32_t from_order(uint32_t raw, bool big_endian) {
  char bytes[4];
  std::memcpy(bytes, &raw, 4);
  return big_endian ? get_be32(bytes) : get_le32(bytes);
}

uint32_t to_order(uint32_t value, bool big_endian) {
  char bytes[4];
  if (big_endian)
    put_be32(bytes, value);
  else
    put_le32(bytes, value);
  uint32_t raw;
  std::memcpy(&raw, bytes, 4);
  return raw;
}

}  // namespace

MappedFile::~MappedFile() {
  unmap();
  if (fd_ >= 0) ::close(fd_);
}

void MappedFile::attach(int fd, bool writable) {
  fd_ = fd;
  writable_ = writable;
}

void MappedFile::unmap() {
  if (map_) munmap(map_, map_len_);
  map_ = nullptr;
  map_len_ = 0;
}

void MappedFile::set_mappable(bool mappable) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  mappable_.store(mappable);
  if (!mappable) unmap();
}

void MappedFile::saw_size(uint64_t size) {
  uint64_t seen = size_seen_.load();
  while (seen < size && !size_seen_.compare_exchange_weak(seen, size)) {
  }
}

bool MappedFile::remap_for(uint64_t end) {
  if (!mappable_.load() || fd_ < 0) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  saw_size(uint64_t(st.st_size));
  if (end > uint64_t(st.st_size)) return false;
  if (map_ && end <= map_len_) return true;
  // Room to grow into: pages past the end of the file are never touched.
  uint64_t want = (uint64_t(st.st_size) + uint64_t(st.st_size) / 2 + map_step) / map_step * map_step;
  if (want > SIZE_MAX / 2) return false;
  void* p;
  if (map_)
    p = mremap(map_, map_len_, size_t(want), MREMAP_MAYMOVE);
  else
    p = mmap(nullptr, size_t(want), PROT_READ | (writable_ ? PROT_WRITE : 0), MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) {
    unmap();  // the address space is short (32-bit): positioned I/O serves
    mappable_.store(false);
    return false;
  }
  map_ = static_cast<char*>(p);
  map_len_ = size_t(want);
  return true;
}

Status MappedFile::read(uint64_t offset, char* into, size_t size, size_t& got) {
  const uint64_t end = offset + size;
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (map_covers(end)) {
      std::memcpy(into, map_ + offset, size);
      got = size;
      return Status::ok;
    }
  }
  if (mappable_.load()) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (remap_for(end)) {
      std::memcpy(into, map_ + offset, size);
      got = size;
      return Status::ok;
    }
  }
  return read_at(fd_, into, size, offset, got);
}

void MappedFile::pin() {
  mutex_.lock_shared();
  const uint64_t seen = size_seen_.load();
  if (!mappable_.load() || seen == 0 || map_covers(seen)) return;
  mutex_.unlock_shared();
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    remap_for(size_seen_.load());
  }
  mutex_.lock_shared();
}

Status MappedFile::read_unmapped(uint64_t offset, char* into, size_t size, size_t& got) {
  return read_at(fd_, into, size, offset, got);
}

Status MappedFile::write(uint64_t offset, const char* data, size_t size) {
  if (!writable_) return Status::read_only;
  // Never through the map: every sync write-protects the map's pages, and
  // the first store into such a page after it takes a fault that costs far
  // more than the positioned write (the header pages are stored into on
  // every append). Reads through the map see these writes at once.
  Status s = write_at(fd_, data, size, offset);
  if (s == Status::ok) saw_size(offset + size);
  return s;
}

Status MappedFile::read_u32(uint64_t offset, bool big_endian, uint32_t& value) {
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (offset % 4 == 0 && map_covers(offset + 4)) {
      value = from_order(__atomic_load_n(reinterpret_cast<uint32_t*>(map_ + offset), __ATOMIC_ACQUIRE), big_endian);
      return Status::ok;
    }
  }
  char bytes[4];
  size_t got;
  Status s = read(offset, bytes, 4, got);
  if (s != Status::ok) return s;
  if (got < 4) return Status::bad_file;
  value = big_endian ? get_be32(bytes) : get_le32(bytes);
  return Status::ok;
}

Status MappedFile::write_u32(uint64_t offset, bool big_endian, uint32_t value) {
  if (!writable_) return Status::read_only;
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (offset % 4 == 0 && map_covers(offset + 4)) {
      if (write_refused(fd_, offset + 4)) return Status::io_error;
      __atomic_store_n(reinterpret_cast<uint32_t*>(map_ + offset), to_order(value, big_endian), __ATOMIC_RELEASE);
      return Status::ok;
    }
  }
  char bytes[4];
  if (big_endian)
    put_be32(bytes, value);
  else
    put_le32(bytes, value);
  return write(offset, bytes, 4);
}

Status MappedFile::truncate(uint64_t size) {
  if (!writable_) return Status::read_only;
  std::unique_lock<std::shared_mutex> lock(mutex_);
  if (write_refused(fd_, size)) return Status::io_error;
  if (ftruncate(fd_, off_t(size)) != 0) {
    count_write_failure(errno);
    return Status::io_error;
  }
  // A cut may leave the largest size seen behind; the map must never reach
  // past the end again, and a longer file is read afresh from its fstat.
  size_seen_.store(size);
  return Status::ok;
}

Status MappedFile::reserve(uint64_t offset, uint64_t size) {
  if (!writable_) return Status::read_only;
  if (size == 0) return Status::ok;
  if (write_refused(fd_, offset + size)) return Status::io_error;
  // posix_fallocate reports its error as its result, not in errno.
  const int error = posix_fallocate(fd_, off_t(offset), off_t(size));
  if (error != 0) {
    count_write_failure(error);
    errno = error;
    return Status::io_error;
  }
  saw_size(offset + size);
  return Status::ok;
}

Status MappedFile::size(uint64_t& out) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return Status::io_error;
  out = uint64_t(st.st_size);
  saw_size(out);
  return Status::ok;
}

}  // namespace xbase
