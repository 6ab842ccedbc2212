#include "xbase/table_file.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace xbase {

namespace {

// Lock bytes past any row (see dbf_size_limit): one for the access mode of
// the handles, one for updates.
constexpr off_t access_lock_byte = 0x7FFFFFF0;
constexpr off_t update_lock_byte = 0x7FFFFFF1;

std::mutex registry_mutex;
std::map<std::pair<dev_t, ino_t>, std::shared_ptr<TableFile>>& registry() {
  static auto* files = new std::map<std::pair<dev_t, ino_t>, std::shared_ptr<TableFile>>;
  return *files;
}

int set_lock(int fd, int command, short type, off_t byte) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  int rc;
  do rc = fcntl(fd, command, &fl);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// A 32-bit number at OFFSET, big-endian in memo files, little in tables.
Status read_word(int fd, uint64_t offset, bool big_endian, uint32_t& value) {
  char bytes[4];
  size_t got;
  if (read_at(fd, bytes, 4, offset, got) != Status::ok) return Status::io_error;
  if (got < 4) return Status::bad_file;
  value = big_endian ? get_be32(bytes) : get_le32(bytes);
  return Status::ok;
}

Status status_from_errno(int error) {
  if (error == ENOENT || error == ENOTDIR) return Status::not_found;
  if (error == EACCES || error == EROFS || error == EPERM) return Status::read_only;
  return Status::io_error;
}

}  // namespace

Status read_at(int fd, char* data, size_t size, uint64_t offset, size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = pread(fd, data + got, size - got, off_t(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::io_error;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return Status::ok;
}

Status write_at(int fd, const char* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::io_error;
    }
    done += size_t(n);
  }
  return Status::ok;
}

TableFile::~TableFile() {
  if (fpt_fd_ >= 0) ::close(fpt_fd_);
  if (dbf_fd_ >= 0) ::close(dbf_fd_);
}

Status TableFile::apply_access_lock() {
  short want = exclusive_ ? F_WRLCK : shared_ ? F_RDLCK : F_UNLCK;
  if (want == access_lock_) return Status::ok;
  if (set_lock(dbf_fd_, F_OFD_SETLK, want, access_lock_byte) != 0)
    return errno == EAGAIN || errno == EACCES ? Status::locked : Status::io_error;
  access_lock_ = want;
  return Status::ok;
}

void TableFile::lock_update() {
  update_mutex_.lock();
  set_lock(dbf_fd_, F_OFD_SETLKW, F_WRLCK, update_lock_byte);
}

void TableFile::unlock_update() {
  set_lock(dbf_fd_, F_OFD_SETLK, F_UNLCK, update_lock_byte);
  update_mutex_.unlock();
}

Status TableFile::open_memo_file(int flags) {
  std::string path = base_ + ".fpt";
  fpt_fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fpt_fd_ < 0) return status_from_errno(errno);
  return Status::ok;
}

Status TableFile::load_layout() {
  struct stat st;
  if (fstat(dbf_fd_, &st) != 0) return Status::io_error;
  std::string head(dbf_prefix_bytes, '\0');
  size_t got;
  if (read_at(dbf_fd_, head.data(), head.size(), 0, got) != Status::ok) return Status::io_error;
  if (got < dbf_prefix_bytes) return Status::bad_file;
  uint32_t header_len = get_le16(&head[8]);
  if (header_len > dbf_prefix_bytes) {
    head.resize(header_len);
    if (read_at(dbf_fd_, head.data(), head.size(), 0, got) != Status::ok) return Status::io_error;
    if (got < header_len) return Status::bad_file;
  }
  Status s = parse_dbf_header(head, uint64_t(st.st_size), layout_);
  if (s != Status::ok) return s;
  known_count.store(get_le32(&head[4]));
  if (!layout_.has_memo) return Status::ok;
  s = open_memo_file(writable_ ? O_RDWR : O_RDONLY);
  if (s != Status::ok) return s == Status::not_found ? Status::bad_file : s;
  char fpt[8];
  if (read_at(fpt_fd_, fpt, sizeof fpt, 0, got) != Status::ok) return Status::io_error;
  if (got < sizeof fpt) return Status::bad_file;
  memo_block_ = uint32_t(uint8_t(fpt[6])) << 8 | uint8_t(fpt[7]);
  if (memo_block_ == 0) return Status::bad_file;
  return Status::ok;
}

Status TableFile::acquire(const std::string& base, OpenMode mode, std::shared_ptr<TableFile>& out) {
  std::string path = base + ".dbf";
  bool writable = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && mode == OpenMode::read_only && (errno == EACCES || errno == EROFS)) {
    writable = false;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return status_from_errno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return Status::io_error;
  }
  std::lock_guard<std::mutex> guard(registry_mutex);
  auto key = std::make_pair(st.st_dev, st.st_ino);
  auto found = registry().find(key);
  std::shared_ptr<TableFile> file;
  if (found != registry().end()) {
    ::close(fd);
    file = found->second;
    if (mode != OpenMode::read_only && !file->writable_) return Status::read_only;
    if (mode == OpenMode::shared && file->exclusive_) return Status::locked;
    if (mode == OpenMode::exclusive && (file->shared_ || file->exclusive_)) return Status::locked;
  } else {
    file.reset(new TableFile);
    file->base_ = base;
    file->dbf_fd_ = fd;
    file->writable_ = writable;
    file->dev_ = st.st_dev;
    file->ino_ = st.st_ino;
  }
  uint32_t& count = mode == OpenMode::shared ? file->shared_ : mode == OpenMode::exclusive ? file->exclusive_ : file->read_only_;
  ++count;
  Status s = file->apply_access_lock();
  if (s == Status::ok && found == registry().end()) s = file->load_layout();
  if (s != Status::ok) {
    --count;
    file->apply_access_lock();
    return s;
  }
  if (found == registry().end()) registry()[key] = file;
  out = std::move(file);
  return Status::ok;
}

Status TableFile::create(const std::string& base, const DbfLayout& layout, std::shared_ptr<TableFile>& out) {
  std::string path = base + ".dbf";
  std::lock_guard<std::mutex> guard(registry_mutex);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return status_from_errno(errno);
  std::shared_ptr<TableFile> file(new TableFile);
  file->base_ = base;
  file->dbf_fd_ = fd;
  file->writable_ = true;
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::io_error;
  file->dev_ = st.st_dev;
  file->ino_ = st.st_ino;
  auto key = std::make_pair(st.st_dev, st.st_ino);
  if (registry().count(key)) return Status::locked;
  // Held as a writer until the new header is complete, so that no other
  // process opens the table half written.
  file->exclusive_ = 1;
  Status s = file->apply_access_lock();
  if (s != Status::ok) return s;
  std::string header = build_dbf_header(layout);
  header += end_of_file_mark;
  if (ftruncate(fd, 0) != 0) return Status::io_error;
  s = write_at(fd, header.data(), header.size(), 0);
  if (s != Status::ok) return s;
  std::string cdx = base + ".cdx";
  if (::unlink(cdx.c_str()) != 0 && errno != ENOENT) return status_from_errno(errno);
  std::string fpt = base + ".fpt";
  if (layout.has_memo) {
    s = file->open_memo_file(O_RDWR | O_CREAT | O_TRUNC);
    if (s != Status::ok) return s;
    std::string h = build_fpt_header(fpt_header_bytes / default_memo_block, default_memo_block);
    s = write_at(file->fpt_fd_, h.data(), h.size(), 0);
    if (s != Status::ok) return s;
  } else if (::unlink(fpt.c_str()) != 0 && errno != ENOENT) {
    return status_from_errno(errno);
  }
  file->layout_ = layout;
  file->memo_block_ = default_memo_block;
  file->exclusive_ = 0;
  file->shared_ = 1;
  s = file->apply_access_lock();
  if (s != Status::ok) return s;
  registry()[key] = file;
  out = std::move(file);
  return Status::ok;
}

void TableFile::release(OpenMode mode) {
  std::lock_guard<std::mutex> guard(registry_mutex);
  uint32_t& count = mode == OpenMode::shared ? shared_ : mode == OpenMode::exclusive ? exclusive_ : read_only_;
  if (count) --count;
  apply_access_lock();
  if (shared_ + exclusive_ + read_only_ == 0) registry().erase(std::make_pair(dev_, ino_));
}

Status TableFile::read_count(uint32_t& count) {
  Status s = read_word(dbf_fd_, 4, false, count);
  if (s == Status::ok) known_count.store(count, std::memory_order_relaxed);
  return s;
}

Status TableFile::read_record(uint32_t recno, char* into) {
  size_t got;
  if (read_at(dbf_fd_, into, layout_.record_len, record_offset(recno), got) != Status::ok) return Status::io_error;
  return got == layout_.record_len ? Status::ok : Status::bad_file;
}

Status TableFile::write_dbf(uint64_t offset, const char* data, size_t size) {
  if (!writable_) return Status::read_only;
  return write_at(dbf_fd_, data, size, offset);
}

Status TableFile::read_fpt_next_free(uint32_t& next) { return read_word(fpt_fd_, 0, true, next); }

Status TableFile::write_fpt_header(uint32_t next_free) {
  char bytes[4];
  put_be32(bytes, next_free);
  return write_at(fpt_fd_, bytes, 4, 0);
}

Status TableFile::read_memo(uint32_t block, std::string& out) {
  out.clear();
  if (block == 0) return Status::ok;
  if (fpt_fd_ < 0) return Status::bad_file;
  uint64_t offset = uint64_t(block) * memo_block_;
  if (offset < fpt_header_bytes) return Status::bad_file;
  char head[8];
  size_t got;
  if (read_at(fpt_fd_, head, sizeof head, offset, got) != Status::ok) return Status::io_error;
  if (got < sizeof head) return Status::bad_file;
  uint32_t length = get_be32(head + 4);
  // Check a large length against the file before allocating for it.
  if (length > 65536) {
    struct stat st;
    if (fstat(fpt_fd_, &st) != 0) return Status::io_error;
    if (offset + 8 + length > uint64_t(st.st_size)) return Status::bad_file;
  }
  out.resize(length);
  if (read_at(fpt_fd_, out.data(), length, offset + 8, got) != Status::ok) return Status::io_error;
  if (got < length) {
    out.clear();
    return Status::bad_file;
  }
  return Status::ok;
}

Status TableFile::store_memo(std::string_view data, uint32_t old_block, uint32_t& new_block) {
  if (fpt_fd_ < 0) return Status::bad_file;
  if (!writable_) return Status::read_only;
  new_block = 0;
  if (data.empty()) return Status::ok;
  if (data.size() > max_memo_bytes) return Status::bad_argument;
  const uint64_t need = 8 + uint64_t(data.size());
  const uint64_t blocks = (need + memo_block_ - 1) / memo_block_;
  char head[8];
  put_be32(head, memo_text_type);
  put_be32(head + 4, uint32_t(data.size()));
  uint32_t target = 0;
  size_t got;
  if (old_block) {
    char old[8];
    uint64_t offset = uint64_t(old_block) * memo_block_;
    if (offset >= fpt_header_bytes && read_at(fpt_fd_, old, sizeof old, offset, got) == Status::ok &&
        got == sizeof old) {
      uint64_t old_blocks = (8 + uint64_t(get_be32(old + 4)) + memo_block_ - 1) / memo_block_;
      if (blocks <= old_blocks) target = old_block;
    }
  }
  uint32_t next_free = 0;
  if (!target) {
    Status s = read_fpt_next_free(next_free);
    if (s != Status::ok) return s;
    if (uint64_t(next_free) * memo_block_ < fpt_header_bytes) return Status::bad_file;
    if (uint64_t(next_free) + blocks > 0xFFFFFFFFu / memo_block_) return Status::bad_argument;
    target = next_free;
  }
  // Pad the end of the memo to its block boundary, so the file always ends
  // where the header's next free block says.
  static const char zeros[4096] = {};
  size_t pad = size_t(blocks * memo_block_ - need);
  if (pad > sizeof zeros) pad = 0;  // a foreign file's huge block size stays unpadded
  struct iovec parts[3] = {{head, sizeof head}, {const_cast<char*>(data.data()), data.size()},
                           {const_cast<char*>(zeros), target == next_free ? pad : 0}};
  uint64_t offset = uint64_t(target) * memo_block_;
  size_t total = sizeof head + data.size() + parts[2].iov_len;
  ssize_t n = pwritev(fpt_fd_, parts, 3, off_t(offset));
  if (n < 0 || size_t(n) != total) {
    // Interrupted or short: write the whole memo again in one piece.
    std::string all(head, sizeof head);
    all.append(data);
    all.append(parts[2].iov_len, '\0');
    Status s = write_at(fpt_fd_, all.data(), all.size(), offset);
    if (s != Status::ok) return s;
  }
  if (target == next_free) {
    Status s = write_fpt_header(uint32_t(next_free + blocks));
    if (s != Status::ok) return s;
  }
  new_block = target;
  return Status::ok;
}

}  // namespace xbase
