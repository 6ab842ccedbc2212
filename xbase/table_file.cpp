#include "xbase/table_file.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>
#include <utility>

#include "xbase/write_faults.h"

namespace xbase {

namespace {

// Lock bytes past any row (see dbf_size_limit): one for the access mode of
// the handles, one for updates.
constexpr off_t access_lock_byte = 0x7FFFFFF0;
constexpr off_t update_lock_byte = 0x7FFFFFF1;

// The open files of the process, by identity and by the path they were
// opened under (which spares a repeated open its system calls).
// Files no handle uses any more stay open here (idle, without the access
// lock), so that the next handle reuses their descriptors, layout and
// attached index instead of reading them all again; a bounded number, the
// longest idle closed first.
struct Registry {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<TableFile>> by_id;
  std::map<std::string, std::shared_ptr<TableFile>> by_path;
  std::vector<std::shared_ptr<TableFile>> idle;  // oldest first
};

constexpr size_t max_idle_files = 32;

Registry* make_registry();

// A child made by fork() starts with a registry of its own: sharing the
// parent's open file descriptions would share its locks too, and the two
// processes would no longer exclude each other. The parent's entries are
// left alone (the parent still uses them).
void fresh_registry_after_fork();

Registry*& current_registry() {
  static Registry* files = make_registry();
  return files;
}

Registry* make_registry() {
  static std::once_flag hooked;
  std::call_once(hooked, [] { pthread_atfork(nullptr, nullptr, fresh_registry_after_fork); });
  return new Registry;
}

void fresh_registry_after_fork() { current_registry() = new Registry; }

Registry& registry() { return *current_registry(); }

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
  if (write_refused(fd, offset + size)) {
    // A refused write still leaves its first half, as a full disk may: the
    // callers' undo has to cope with a torn write, not only with none.
    const int error = errno;
    if (size > 1 && pwrite(fd, data, size / 2, off_t(offset)) < 0) {
    }
    errno = error;
    return Status::io_error;
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      count_write_failure(errno);
      return Status::io_error;
    }
    done += size_t(n);
  }
  return Status::ok;
}

TableFile::~TableFile() = default;

uint64_t TableFile::next_serial() {
  static std::atomic<uint64_t> serials{1};
  return serials.fetch_add(1, std::memory_order_relaxed);
}

Status TableFile::apply_access_lock() {
  short want = exclusive_ ? F_WRLCK : shared_ ? F_RDLCK : F_UNLCK;
  if (want != access_lock_) {
    if (set_lock(dbf_.fd(), F_OFD_SETLK, want, access_lock_byte) != 0)
      return errno == EAGAIN || errno == EACCES ? Status::locked : Status::io_error;
    access_lock_ = want;
  }
  // An idle file keeps its maps: nothing touches them while no handle
  // exists, and a file changed while idle is dropped before its next use.
  if (idle()) return Status::ok;
  dbf_.set_mappable(want != F_UNLCK);
  fpt_.set_mappable(want != F_UNLCK);
  return Status::ok;
}

void TableFile::lock_update() {
  update_mutex_.lock();
  set_lock(dbf_.fd(), F_OFD_SETLKW, F_WRLCK, update_lock_byte);
}

void TableFile::unlock_update() {
  set_lock(dbf_.fd(), F_OFD_SETLK, F_UNLCK, update_lock_byte);
  update_mutex_.unlock();
}

Status TableFile::open_memo_file(int flags) {
  std::string path = base_ + ".fpt";
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return status_from_errno(errno);
  fpt_.attach(fd, writable_);
  fpt_.set_mappable(access_lock_ != F_UNLCK);
  return Status::ok;
}

Status TableFile::load_layout() {
  std::string head(dbf_prefix_bytes, '\0');
  size_t got;
  if (dbf_.read(0, head.data(), head.size(), got) != Status::ok) return Status::io_error;
  if (got < dbf_prefix_bytes) return Status::bad_file;
  uint32_t header_len = get_le16(&head[8]);
  if (header_len > dbf_prefix_bytes) {
    head.resize(header_len);
    if (dbf_.read(0, head.data(), head.size(), got) != Status::ok) return Status::io_error;
    if (got < header_len) return Status::bad_file;
  }
  // The size after the header: appends write their record before the count,
  // so a count read first never exceeds the size read after it.
  uint64_t file_size = 0;
  if (dbf_.size(file_size) != Status::ok) return Status::io_error;
  Status s = parse_dbf_header(head, file_size, layout_);
  if (s != Status::ok) return s;
  known_count.store(get_le32(&head[4]));
  if (!layout_.has_memo) return Status::ok;
  s = open_memo_file(writable_ ? O_RDWR : O_RDONLY);
  if (s != Status::ok) return s == Status::not_found ? Status::bad_file : s;
  char fpt[8];
  if (fpt_.read(0, fpt, sizeof fpt, got) != Status::ok) return Status::io_error;
  if (got < sizeof fpt) return Status::bad_file;
  memo_block_ = uint32_t(uint8_t(fpt[6])) << 8 | uint8_t(fpt[7]);
  if (memo_block_ == 0) return Status::bad_file;
  return Status::ok;
}

Status TableFile::join(OpenMode mode) {
  if (mode != OpenMode::read_only && !writable_) return Status::read_only;
  if (mode == OpenMode::shared && exclusive_) return Status::locked;
  if (mode == OpenMode::exclusive && (shared_ || exclusive_)) return Status::locked;
  uint32_t& count = count_for(mode);
  ++count;
  Status s = apply_access_lock();
  if (s != Status::ok) --count;
  return s;
}

uint32_t& TableFile::count_for(OpenMode mode) {
  return mode == OpenMode::shared ? shared_ : mode == OpenMode::exclusive ? exclusive_ : read_only_;
}

Status TableFile::acquire(const std::string& base, OpenMode mode, std::shared_ptr<TableFile>& out) {
  {
    std::lock_guard<std::mutex> guard(registry().mutex);
    auto known = registry().by_path.find(base);
    if (known != registry().by_path.end() && known->second->usable_again()) {
      std::shared_ptr<TableFile> file = known->second;
      Status s = file->join(mode);
      if (s == Status::ok) out = std::move(file);
      return s;
    }
  }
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
  std::lock_guard<std::mutex> guard(registry().mutex);
  auto key = std::make_pair(st.st_dev, st.st_ino);
  auto found = registry().by_id.find(key);
  if (found != registry().by_id.end() && found->second->usable_again()) {
    // The same file under another path.
    ::close(fd);
    std::shared_ptr<TableFile> file = found->second;
    Status s = file->join(mode);
    if (s == Status::ok) out = std::move(file);
    return s;
  }
  std::shared_ptr<TableFile> file(new TableFile);
  file->base_ = base;
  file->dbf_.attach(fd, writable);
  file->writable_ = writable;
  file->dev_ = st.st_dev;
  file->ino_ = st.st_ino;
  Status s = file->join(mode);
  // The layout is read under the access lock, so never from a table that
  // another process is still creating.
  if (s == Status::ok) s = file->load_layout();
  if (s != Status::ok) return s;
  file->register_self();
  out = std::move(file);
  return Status::ok;
}

void TableFile::register_self() {
  registry().by_id[std::make_pair(dev_, ino_)] = shared_from_this();
  registry().by_path[base_] = shared_from_this();
}

Status TableFile::create(const std::string& base, const DbfLayout& layout, std::shared_ptr<TableFile>& out) {
  std::string path = base + ".dbf";
  std::lock_guard<std::mutex> guard(registry().mutex);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return status_from_errno(errno);
  std::shared_ptr<TableFile> file(new TableFile);
  file->base_ = base;
  file->dbf_.attach(fd, true);
  file->writable_ = true;
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::io_error;
  file->dev_ = st.st_dev;
  file->ino_ = st.st_ino;
  auto known = registry().by_id.find(std::make_pair(st.st_dev, st.st_ino));
  if (known != registry().by_id.end()) {
    if (!known->second->idle()) return Status::locked;
    known->second->forget();
  }
  // Held as a writer until the new header is complete, so that no other
  // process opens the table half written.
  file->exclusive_ = 1;
  Status s = file->apply_access_lock();
  if (s != Status::ok) return s;
  std::string header = build_dbf_header(layout);
  header += end_of_file_mark;
  s = file->dbf_.truncate(0);
  if (s == Status::ok) s = file->dbf_.write(0, header.data(), header.size());
  if (s != Status::ok) return s;
  std::string cdx = base + ".cdx";
  if (::unlink(cdx.c_str()) != 0 && errno != ENOENT) return status_from_errno(errno);
  std::string fpt = base + ".fpt";
  if (layout.has_memo) {
    s = file->open_memo_file(O_RDWR | O_CREAT);
    if (s == Status::ok) s = file->fpt_.truncate(0);
    const uint32_t first = fpt_header_bytes / default_memo_block;
    std::string h = build_fpt_header(first, default_memo_block);
    if (s == Status::ok) s = file->fpt_.write(0, h.data(), h.size());
    file->memo_block_ = default_memo_block;
    if (s == Status::ok) s = file->write_memo_space(first, first);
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
  file->register_self();
  out = std::move(file);
  return Status::ok;
}

void TableFile::release(OpenMode mode) {
  std::lock_guard<std::mutex> guard(registry().mutex);
  uint32_t& count = count_for(mode);
  if (count) --count;
  if (!idle()) {
    apply_access_lock();
    return;
  }
  // Taken while the access lock still keeps other processes from
  // recreating or packing the table, so that any such change after it
  // shows in the files' identity, size or time.
  if (access_lock_ == F_UNLCK) {
    forget();
    return;
  }
  idle_stamp_ = stamp_files();
  apply_access_lock();
  auto& idle_files = registry().idle;
  idle_files.push_back(shared_from_this());
  if (idle_files.size() > max_idle_files) idle_files.front()->forget();
}

std::vector<TableFile::FileStamp> TableFile::stamp_files() const {
  std::vector<FileStamp> stamps;
  for (const char* extension : {".dbf", ".fpt", ".cdx"}) {
    struct stat st;
    FileStamp stamp;
    if (::stat((base_ + extension).c_str(), &st) == 0) {
      stamp.exists = true;
      stamp.dev = st.st_dev;
      stamp.ino = st.st_ino;
      stamp.size = st.st_size;
      stamp.mtime_sec = st.st_mtim.tv_sec;
      stamp.mtime_nsec = st.st_mtim.tv_nsec;
      stamp.ctime_sec = st.st_ctim.tv_sec;
      stamp.ctime_nsec = st.st_ctim.tv_nsec;
    }
    stamps.push_back(stamp);
  }
  return stamps;
}

bool TableFile::usable_again() {
  if (!idle()) return true;
  if (stamp_files() != idle_stamp_) {
    forget();
    return false;
  }
  auto& idle_files = registry().idle;
  idle_files.erase(std::remove(idle_files.begin(), idle_files.end(), shared_from_this()), idle_files.end());
  return true;
}

void TableFile::forget() {
  std::shared_ptr<TableFile> self = shared_from_this();  // kept alive until the end
  auto by_id = registry().by_id.find(std::make_pair(dev_, ino_));
  if (by_id != registry().by_id.end() && by_id->second == self) registry().by_id.erase(by_id);
  auto named = registry().by_path.find(base_);
  if (named != registry().by_path.end() && named->second == self) registry().by_path.erase(named);
  auto& idle_files = registry().idle;
  idle_files.erase(std::remove(idle_files.begin(), idle_files.end(), self), idle_files.end());
}

Status TableFile::read_count(uint32_t& count) {
  Status s = dbf_.read_u32(4, false, count);
  if (s == Status::ok) known_count.store(count, std::memory_order_relaxed);
  return s;
}

Status TableFile::write_count(uint32_t count) {
  // The date (bytes 1 to 3) and the count (4 to 7) in one write.
  char header[7];
  today_bytes(header);
  put_le32(header + 3, count);
  Status s = dbf_.write(1, header, sizeof header);
  if (s == Status::ok) known_count.store(count, std::memory_order_relaxed);
  return s;
}

Status TableFile::read_record(uint32_t recno, char* into) {
  size_t got;
  if (dbf_.read(record_offset(recno), into, layout_.record_len, got) != Status::ok) return Status::io_error;
  return got == layout_.record_len ? Status::ok : Status::bad_file;
}

Status TableFile::write_dbf(uint64_t offset, const char* data, size_t size) {
  if (!writable_) return Status::read_only;
  return dbf_.write(offset, data, size);
}

Status TableFile::read_fpt_next_free(uint32_t& next) { return fpt_.read_u32(0, true, next); }

Status TableFile::write_fpt_header(uint32_t next_free) { return fpt_.write_u32(0, true, next_free); }

Status TableFile::read_memo(uint32_t block, std::string& out) {
  return read_memo_end(block, std::string::npos, out);
}

Status TableFile::memo_offset(uint32_t block, uint64_t& offset) {
  if (!fpt_.is_open()) return Status::bad_file;
  offset = uint64_t(block) * memo_block_;
  return offset < fpt_header_bytes ? Status::bad_file : Status::ok;
}

Status TableFile::check_memo_extent(uint64_t offset, uint32_t length, size_t reading) {
  // No memo we write is longer than the limit; a longer length is damage, and
  // a sparse file written at a huge block number could otherwise pass the
  // size check below and make us allocate gigabytes.
  if (length > max_memo_bytes) return Status::bad_file;
  // Check a large read against the file before allocating for it.
  if (reading > 65536) {
    uint64_t size = 0;
    if (fpt_.size(size) != Status::ok) return Status::io_error;
    if (offset + 8 + length > size) return Status::bad_file;
  }
  return Status::ok;
}

Status TableFile::read_memo_end(uint32_t block, size_t most, std::string& out) {
  out.clear();
  if (block == 0) return Status::ok;
  uint64_t offset = 0;
  if (Status placed = memo_offset(block, offset); placed != Status::ok) return placed;
  char head[8];
  size_t got;
  if (fpt_.read(offset, head, sizeof head, got) != Status::ok) return Status::io_error;
  if (got < sizeof head) return Status::bad_file;
  const uint32_t length = get_be32(head + 4);
  const size_t n = std::min<size_t>(length, most);
  if (Status fits = check_memo_extent(offset, length, n); fits != Status::ok) return fits;
  out.resize(n);
  if (fpt_.read(offset + 8 + (length - n), out.data(), n, got) != Status::ok) return Status::io_error;
  if (got < n) {
    out.clear();
    return Status::bad_file;
  }
  return Status::ok;
}

Status TableFile::view_memo(uint32_t block, std::string& copy, std::string_view& out) {
  out = {};
  if (block == 0) return Status::ok;
  uint64_t offset = 0;
  if (Status placed = memo_offset(block, offset); placed != Status::ok) return placed;
  char head[8];
  size_t got = sizeof head;
  if (const char* in_place = fpt_.view(offset, sizeof head))
    std::memcpy(head, in_place, sizeof head);
  else if (fpt_.read_unmapped(offset, head, sizeof head, got) != Status::ok)
    return Status::io_error;
  if (got < sizeof head) return Status::bad_file;
  const uint32_t length = get_be32(head + 4);
  if (const char* bytes = length <= max_memo_bytes ? fpt_.view(offset + 8, length) : nullptr) {
    out = std::string_view(bytes, length);
    return Status::ok;
  }
  if (Status fits = check_memo_extent(offset, length, length); fits != Status::ok) return fits;
  copy.resize(length);
  if (fpt_.read_unmapped(offset + 8, copy.data(), length, got) != Status::ok) return Status::io_error;
  if (got < length) {
    copy.clear();
    return Status::bad_file;
  }
  out = copy;
  return Status::ok;
}

void TableFile::cut_when_alone(MappedFile& file, uint64_t size) {
  uint64_t now = 0;
  if (file.size(now) != Status::ok || now <= size) return;
  // The access lock taken as a writer's for a moment succeeds only when no
  // other process holds it; this process's own handles share its
  // descriptor and see the cut.
  std::lock_guard<std::mutex> guard(registry().mutex);
  if (access_lock_ == F_UNLCK) return;
  if (access_lock_ == F_RDLCK && set_lock(dbf_.fd(), F_OFD_SETLK, F_WRLCK, access_lock_byte) != 0) return;
  file.truncate(size);
  if (access_lock_ == F_RDLCK) set_lock(dbf_.fd(), F_OFD_SETLK, F_RDLCK, access_lock_byte);
}

void TableFile::undo_memos(const MemoUndo& undo) {
  for (auto region = undo.overwritten.rbegin(); region != undo.overwritten.rend(); ++region)
    fpt_.write(region->at, region->bytes.data(), region->bytes.size());
  if (!undo.end_known) return;
  uint32_t next_free = 0;
  if (read_fpt_next_free(next_free) != Status::ok || next_free != undo.next_free) write_fpt_header(undo.next_free);
  // The memo file ends at its next free block; what lies past it is free.
  cut_when_alone(fpt_, uint64_t(undo.next_free) * memo_block_);
}

Status TableFile::clear_left_memos(MemoUndo& undo) {
  // Bounded pieces: a memo's blocks may reach megabytes.
  constexpr uint64_t piece = 1 << 20;
  std::string zeros;
  std::vector<MemoUndo::Span> left;
  left.swap(undo.left);
  for (const MemoUndo::Span& span : left)
    for (uint64_t done = 0; done < span.size; done += piece) {
      const size_t size = size_t(std::min(piece, span.size - done));
      zeros.resize(std::max(zeros.size(), size), '\0');
      Status s = memo_write(span.at + done, zeros.data(), size, &undo);
      if (s != Status::ok) return s;
    }
  return Status::ok;
}

namespace {

// The memo file's header after its block size: a mark, the first block from
// which on every memo was written by this engine with a note of its room,
// and a copy of the next free block as this engine left it. Another writer
// that adds memos moves the next free block but not the copy, and so
// withdraws the trust in the notes until the header is marked again. Other
// readers take nothing from these bytes.
constexpr uint64_t space_mark_offset = 8;
constexpr char space_mark[8] = {'R', 'O', 'O', 'M', 'N', 'O', 'T', 'E'};
constexpr size_t space_header_bytes = 24;

// The room note stands right after a memo's data, inside its blocks, where
// readers never look (they read the length the memo states): three fixed
// bytes, none of them zero, a check byte and the blocks from the memo's own
// to the end of its room. A memo that a rewrite put further into its room
// than the room's first block ("m" for 'n') adds the blocks of the room in
// front of it, so that the room stays whole for the next rewrite. Where the
// note does not fit after the data the rest of the block is zeros, which
// never read as a note, and neither does the next memo's header.
constexpr size_t note_bytes = 8;
constexpr size_t inner_note_bytes = 12;

size_t note_size(uint64_t before) { return before ? inner_note_bytes : note_bytes; }

char note_check(uint32_t block, uint64_t blocks, uint64_t before) {
  uint32_t x = (block ^ uint32_t(blocks) * 2654435761u ^ uint32_t(before) * 40503u) ^ 0x5Au;
  return char(x ^ x >> 8 ^ x >> 16 ^ x >> 24);
}

void make_note(char* out, uint32_t block, uint64_t blocks, uint64_t before) {
  out[0] = char(0xFE);
  out[1] = 'r';
  out[2] = before ? 'm' : 'n';
  out[3] = note_check(block, blocks, before);
  put_be32(out + 4, uint32_t(blocks));
  if (before) put_be32(out + 8, uint32_t(before));
}

// GOT bytes of a note at IN.
bool read_note(const char* in, size_t got, uint32_t block, uint64_t& blocks, uint64_t& before) {
  if (got < note_bytes || uint8_t(in[0]) != 0xFE || in[1] != 'r' || (in[2] != 'n' && in[2] != 'm')) return false;
  if (in[2] == 'm' && got < inner_note_bytes) return false;
  blocks = get_be32(in + 4);
  before = in[2] == 'm' ? get_be32(in + 8) : 0;
  if (in[2] == 'm' && before == 0) return false;
  return in[3] == note_check(block, blocks, before);
}

uint64_t blocks_for(uint64_t bytes, uint32_t block_size) { return (bytes + block_size - 1) / block_size; }

// NEED blocks rounded up to a power of two, never past MOST (nor below
// NEED). Rooms that double keep the moves of a memo that grows by small
// steps to a few, and what it leaves behind below what it holds.
uint64_t rounded_room(uint64_t need, uint64_t most) {
  uint64_t room = 1;
  while (room < need) room <<= 1;
  return std::min(room, std::max(need, most));
}

// The blocks given to a memo that outgrew its own: room for what it needs
// with a note of NOTE bytes, never more than the largest memo needs.
uint64_t room_for(uint64_t length, uint32_t block_size, size_t note = note_bytes) {
  return rounded_room(blocks_for(8 + length + note, block_size),
                      blocks_for(8 + uint64_t(max_memo_bytes) + note, block_size));
}

}  // namespace

Status TableFile::write_memo_space(uint32_t next_free, uint32_t first_trusted, MemoUndo* undo) {
  // One write from the next free block to the mark, the bytes between as
  // they are. The next free block comes first: a write cut short leaves
  // the mark's copy differing, and then no note is trusted, which only
  // costs room.
  char head[space_header_bytes];
  size_t got = 0;
  Status s = fpt_.read(0, head, sizeof head, got);
  if (s != Status::ok) return s;
  if (got < sizeof head) return Status::bad_file;
  put_be32(head, next_free);
  char* mark = head + space_mark_offset;
  std::memcpy(mark, space_mark, sizeof space_mark);
  put_be32(mark + 8, first_trusted);
  put_be32(mark + 12, next_free);
  return memo_write(0, head, sizeof head, undo);
}

Status TableFile::memo_write(uint64_t offset, const char* data, size_t size, MemoUndo* undo) {
  if (undo != nullptr && undo->end_known) {
    const uint64_t end = uint64_t(undo->next_free) * memo_block_;
    if (offset < end) {
      MemoUndo::Region region{offset, std::string(size_t(std::min<uint64_t>(size, end - offset)), '\0')};
      size_t got = 0;
      Status s = fpt_.read(offset, region.bytes.data(), region.bytes.size(), got);
      if (s != Status::ok) return s;
      // Another writer may not have padded its last block: what lies past
      // the file's end was never there to put back.
      region.bytes.resize(got);
      if (got > 0) undo->overwritten.push_back(std::move(region));
    }
  }
  return fpt_.write(offset, data, size);
}

Status TableFile::read_memo_space(MemoSpace& space) {
  char head[space_header_bytes];
  size_t got;
  Status s = fpt_.read(0, head, sizeof head, got);
  if (s != Status::ok) return s;
  if (got < sizeof head) return Status::bad_file;
  space.next_free = get_be32(head);
  if (uint64_t(space.next_free) * memo_block_ < fpt_header_bytes) return Status::bad_file;
  space.first_trusted = uint64_t(space.next_free) + 1;
  const uint32_t first = uint32_t(blocks_for(fpt_header_bytes, memo_block_));
  const uint32_t trusted = get_be32(head + 16), copy = get_be32(head + 20);
  if (std::memcmp(head + space_mark_offset, space_mark, sizeof space_mark) == 0 && copy == space.next_free &&
      trusted >= first && trusted <= space.next_free)
    space.first_trusted = trusted;
  return Status::ok;
}

Status TableFile::memo_extent(uint32_t block, const MemoSpace& space, MemoExtent& extent) {
  const uint64_t offset = uint64_t(block) * memo_block_;
  if (offset < fpt_header_bytes || block >= space.next_free) return Status::bad_file;
  char head[8];
  size_t got;
  if (fpt_.read(offset, head, sizeof head, got) != Status::ok) return Status::io_error;
  if (got < sizeof head) return Status::bad_file;
  extent.length = get_be32(head + 4);
  if (extent.length > max_memo_bytes) return Status::bad_file;
  extent.blocks = blocks_for(8 + uint64_t(extent.length), memo_block_);
  if (uint64_t(block) + extent.blocks > space.next_free) return Status::bad_file;
  if (block < space.first_trusted) return Status::ok;
  char note[inner_note_bytes];
  uint64_t room = 0, before = 0;
  // The room in front of the memo was written by this engine too.
  if (fpt_.read(offset + 8 + extent.length, note, sizeof note, got) == Status::ok &&
      read_note(note, got, block, room, before) &&
      room >= blocks_for(8 + uint64_t(extent.length) + note_size(before), memo_block_) &&
      uint64_t(block) + room <= space.next_free && before <= block - space.first_trusted) {
    extent.blocks = room;
    extent.before = before;
  }
  return Status::ok;
}

Status TableFile::unchanged_prefix(uint32_t block, uint32_t length, std::string_view data, size_t& same) {
  same = 0;
  const size_t n = std::min<size_t>(length, data.size());
  const uint64_t offset = uint64_t(block) * memo_block_ + 8;
  char chunk[4096];
  while (same < n) {
    const size_t want = std::min(sizeof chunk, n - same);
    size_t got;
    Status s = fpt_.read(offset + same, chunk, want, got);
    if (s != Status::ok) return s;
    if (got < want) return Status::bad_file;
    size_t i = 0;
    while (i < want && chunk[i] == data[same + i]) ++i;
    same += i;
    if (i < want) break;
  }
  return Status::ok;
}

namespace {

// TAIL; then, for a memo at NOTE_BLOCK (0: none) with BLOCKS to the end of
// its room and BEFORE in front of it, its room note, or zeros up to SPAN
// bytes where the note does not fit; with FILL, zeros on to SPAN, so that
// the file holds every block it hands out.
std::string memo_tail_bytes(std::string_view tail, uint64_t span, bool fill, uint64_t blocks, uint64_t before,
                            uint32_t note_block) {
  std::string bytes(tail);
  if (note_block) {
    const size_t size = note_size(before);
    if (bytes.size() + size <= span) {
      char note[inner_note_bytes];
      make_note(note, note_block, blocks, before);
      bytes.append(note, size);
    } else {
      bytes.resize(size_t(span), '\0');
    }
  }
  if (fill && bytes.size() < span) bytes.resize(size_t(span), '\0');
  return bytes;
}

// The type and length words that open a text memo.
std::string memo_head(uint64_t length) {
  std::string bytes(8, '\0');
  put_be32(&bytes[0], memo_text_type);
  put_be32(&bytes[4], uint32_t(length));
  return bytes;
}

}  // namespace

Status TableFile::write_memo_tail(uint64_t offset, std::string_view tail, uint64_t end, bool fill, uint64_t blocks,
                                  uint64_t before, uint32_t note_block, uint64_t held, MemoUndo& undo) {
  std::string bytes = memo_tail_bytes(tail, end - offset, fill, blocks, before, note_block);
  if (held > offset + bytes.size()) bytes.resize(size_t(held - offset), '\0');
  if (bytes.empty()) return Status::ok;
  return memo_write(offset, bytes.data(), bytes.size(), &undo);
}

Status TableFile::whole_memo(std::string_view tail, size_t unchanged, uint32_t old, std::string& bytes) {
  bytes = memo_head(unchanged + tail.size());
  if (unchanged) {
    std::string before;
    Status s = read_memo(old, before);
    if (s != Status::ok) return s;
    if (before.size() < unchanged) return Status::bad_file;
    bytes.append(before, 0, unchanged);
  }
  bytes.append(tail);
  return Status::ok;
}

Status TableFile::place_memo(std::string_view tail, size_t unchanged, uint32_t old, const MemoExtent& was,
                             const MemoSpace& space, uint32_t& new_block, MemoUndo& undo) {
  // While the record points at a memo only bytes past its end are written,
  // its length after them: a kill between any two writes leaves it as it
  // was. A change of bytes it holds is written whole where it does not
  // stand, and the record's new pointer is the one write that makes it.
  if (old && unchanged < was.length) return rewrite_memo(tail, unchanged, old, was, space, new_block, undo);
  char length_bytes[4];
  put_be32(length_bytes, uint32_t(unchanged + tail.size()));
  const uint32_t bs = memo_block_;
  const uint64_t length = unchanged + tail.size();
  const uint64_t need = blocks_for(8 + length, bs);
  const uint64_t base = uint64_t(old) * bs;
  const uint64_t addressable = 0xFFFFFFFFu / bs;
  Status s;
  if (old && need <= was.blocks) {
    // In its own blocks: the new bytes and the note, then the length. What
    // it held past its old end, should the new bytes not cover it, is zeroed
    // in the same write (to the end of its old note, inside its own blocks).
    const uint32_t note_block = old >= space.first_trusted ? old : 0;
    const uint64_t held =
        std::min(base + 8 + was.length + (note_block ? note_size(was.before) : 0), base + was.blocks * bs);
    s = write_memo_tail(base + 8 + unchanged, tail, base + was.blocks * bs, false, was.blocks, was.before, note_block,
                        held, undo);
    if (s == Status::ok && length != was.length) s = memo_write(base + 4, length_bytes, sizeof length_bytes, &undo);
    if (s == Status::ok) new_block = old;
    return s;
  }
  if (old && old + was.blocks == space.next_free) {
    // The last memo of the file grows where it stands; the header takes its
    // new end before the memo its new length.
    const uint64_t room = room_for(length, bs, note_size(was.before));
    if (old + room > addressable) return Status::bad_argument;
    s = write_memo_tail(base + 8 + unchanged, tail, base + room * bs, true, room, was.before, old, 0, undo);
    if (s == Status::ok)
      s = write_memo_space(uint32_t(old + room), uint32_t(std::min<uint64_t>(space.first_trusted, old)), &undo);
    if (s == Status::ok && length != was.length) s = memo_write(base + 4, length_bytes, sizeof length_bytes, &undo);
    if (s == Status::ok) new_block = old;
    return s;
  }
  // At the end: a new memo in the blocks it needs, a grown one with room.
  const uint64_t blocks = old ? room_for(length, bs) : need;
  const uint32_t target = space.next_free;
  if (uint64_t(target) + blocks > addressable) return Status::bad_argument;
  std::string bytes;
  s = whole_memo(tail, unchanged, old, bytes);
  if (s != Status::ok) return s;
  const uint64_t at = uint64_t(target) * bs;
  s = write_memo_tail(at, bytes, at + blocks * bs, true, blocks, 0, target, 0, undo);
  if (s == Status::ok)
    s = write_memo_space(uint32_t(target + blocks), uint32_t(std::min<uint64_t>(space.first_trusted, target)), &undo);
  if (s != Status::ok) return s;
  new_block = target;
  // The room it leaves is zeroed once the record points at the new blocks.
  if (old) undo.left.push_back({(uint64_t(old) - was.before) * bs, (was.before + was.blocks) * bs});
  return s;
}

Status TableFile::rewrite_memo(std::string_view tail, size_t unchanged, uint32_t old, const MemoExtent& was,
                               const MemoSpace& space, uint32_t& new_block, MemoUndo& undo) {
  const uint32_t bs = memo_block_;
  const uint64_t length = unchanged + tail.size();
  const uint64_t addressable = 0xFFFFFFFFu / bs;
  std::string bytes;
  Status s = whole_memo(tail, unchanged, old, bytes);
  if (s != Status::ok) return s;
  // The memo's room and the blocks it stands on, its note among them; the
  // blocks the new copy takes at the room's start and at its end.
  const uint64_t room_start = uint64_t(old) - was.before, room_end = uint64_t(old) + was.blocks;
  const uint64_t stands = std::min(was.blocks, blocks_for(8 + uint64_t(was.length) + note_size(was.before), bs));
  const uint64_t front = blocks_for(8 + length + note_bytes, bs);
  const uint64_t back = blocks_for(8 + length + inner_note_bytes, bs);
  const uint64_t most = 2 * blocks_for(8 + uint64_t(max_memo_bytes) + inner_note_bytes, bs);
  // A copy takes at most half of its room, at the room's start or flush with
  // its end, so that the next copy always finds the other side free: a memo
  // rewritten again and again stays in its room while it fits half of it.
  const bool fits = 2 * back <= room_end - room_start;
  uint64_t start = room_start, end = room_end, target = 0;
  bool grows = false;
  if (fits && room_start + front <= old) {
    target = start;
  } else if (fits && old + stands + back <= room_end) {
    target = end - back;
  } else if (room_end == space.next_free) {
    // The file's last room grows to hold two of the new copy and to leave
    // the memo as it stands in front of it.
    end = start + rounded_room(std::max(2 * back, old + stands - start + back), most);
    target = end - back;
    grows = true;
  } else {
    // A room of its own at the end, the copy at its start.
    start = target = space.next_free;
    end = start + rounded_room(2 * back, most);
    grows = true;
  }
  if (end > addressable) return Status::bad_argument;
  // A grown room is written from the file's old end on, so that the file
  // holds every block it hands out.
  const uint64_t from = grows ? std::min(target, std::max(room_end, start)) : target;
  if (target > from) bytes.insert(0, size_t((target - from) * bs), '\0');
  s = write_memo_tail(from * bs, bytes, end * bs, grows, end - target, target - start, uint32_t(target), 0, undo);
  if (s == Status::ok && grows)
    s = write_memo_space(uint32_t(end), uint32_t(std::min<uint64_t>(space.first_trusted, start)), &undo);
  if (s != Status::ok) return s;
  new_block = uint32_t(target);
  // Once the record points at the new blocks the old ones are zeroed: those
  // the memo stood on in the room it keeps, or the whole room it left.
  if (start == room_start)
    undo.left.push_back({uint64_t(old) * bs, stands * bs});
  else
    undo.left.push_back({room_start * bs, (room_end - room_start) * bs});
  return s;
}

namespace {

// The memo file's end before the first store of a change: what an undo cuts
// back to, and below which the bytes written over are kept.
void remember_end(MemoUndo& undo, uint32_t next_free) {
  if (undo.end_known) return;
  undo.next_free = next_free;
  undo.end_known = true;
}

}  // namespace

Status TableFile::store_memo(std::string_view data, uint32_t old_block, uint32_t& new_block, MemoUndo& undo) {
  if (!fpt_.is_open()) return Status::bad_file;
  if (!writable_) return Status::read_only;
  new_block = 0;
  if (data.empty() && old_block == 0) return Status::ok;
  if (data.size() > max_memo_bytes) return Status::bad_argument;
  MemoSpace space;
  Status s = read_memo_space(space);
  if (s != Status::ok) return s;
  remember_end(undo, space.next_free);
  MemoExtent was;
  size_t same = 0;
  // A damaged old memo is left where it is, never written over.
  if (old_block &&
      (memo_extent(old_block, space, was) != Status::ok || unchanged_prefix(old_block, was.length, data, same) != Status::ok)) {
    old_block = 0;
    same = 0;
  }
  if (data.empty()) {
    // An emptied memo takes no block; the ones it held are zeroed once the
    // record no longer points at them.
    if (old_block)
      undo.left.push_back({(uint64_t(old_block) - was.before) * memo_block_, (was.before + was.blocks) * memo_block_});
    return Status::ok;
  }
  return place_memo(data.substr(same), same, old_block, was, space, new_block, undo);
}

Status TableFile::store_new_memos(const std::vector<std::string_view>& memos, std::vector<uint32_t>& blocks,
                                  MemoUndo& undo) {
  blocks.assign(memos.size(), 0);
  if (memos.empty()) return Status::ok;
  if (!fpt_.is_open()) return Status::bad_file;
  if (!writable_) return Status::read_only;
  bool any = false;
  for (std::string_view data : memos) {
    if (data.size() > max_memo_bytes) return Status::bad_argument;
    any = any || !data.empty();
  }
  if (!any) return Status::ok;
  MemoSpace space;
  Status s = read_memo_space(space);
  if (s != Status::ok) return s;
  remember_end(undo, space.next_free);
  // Each memo as store_memo lays out a new one, the next where it ends.
  const uint32_t bs = memo_block_;
  const uint64_t addressable = 0xFFFFFFFFu / bs;
  uint64_t next = space.next_free;
  std::string bytes;
  for (size_t i = 0; i < memos.size(); ++i) {
    if (memos[i].empty()) continue;
    const uint64_t need = blocks_for(8 + memos[i].size(), bs);
    if (next + need > addressable) return Status::bad_argument;
    std::string memo = memo_head(memos[i].size());
    memo.append(memos[i]);
    bytes += memo_tail_bytes(memo, need * bs, true, need, 0, uint32_t(next));
    blocks[i] = uint32_t(next);
    next += need;
  }
  const uint64_t at = uint64_t(space.next_free) * bs;
  s = memo_write(at, bytes.data(), bytes.size(), &undo);
  if (s == Status::ok)
    s = write_memo_space(uint32_t(next), uint32_t(std::min<uint64_t>(space.first_trusted, space.next_free)), &undo);
  return s;
}

Status TableFile::append_memo(std::string_view suffix, uint32_t old_block, uint32_t& new_block, MemoUndo& undo) {
  if (!fpt_.is_open()) return Status::bad_file;
  if (!writable_) return Status::read_only;
  if (!old_block) return store_memo(suffix, 0, new_block, undo);
  MemoSpace space;
  Status s = read_memo_space(space);
  if (s != Status::ok) return s;
  remember_end(undo, space.next_free);
  MemoExtent was;
  s = memo_extent(old_block, space, was);
  if (s != Status::ok) return s;
  if (uint64_t(was.length) + suffix.size() > max_memo_bytes) return Status::bad_argument;
  new_block = old_block;
  if (suffix.empty()) return Status::ok;
  return place_memo(suffix, was.length, old_block, was, space, new_block, undo);
}

}  // namespace xbase
