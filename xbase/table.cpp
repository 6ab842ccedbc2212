#include <algorithm>
#include <cstring>
#include <optional>
#include <strings.h>
#include <unistd.h>

#include "xbase/index.h"
#include "xbase/table_file.h"
#include "xbase/write_faults.h"
#include "xbase/xbase.h"

namespace xbase {

namespace {

struct StatusText {
  Status status;
  const char* text;
};
constexpr StatusText status_texts[] = {
    {Status::ok, "ok"},
    {Status::not_found, "not found"},
    {Status::bad_file, "damaged or foreign table file"},
    {Status::io_error, "input/output error"},
    {Status::locked, "table locked by another handle or process"},
    {Status::read_only, "table is read-only for this handle"},
    {Status::bad_argument, "bad argument"},
    {Status::truncated, "value cut to the column's width"},
    {Status::not_open, "table not open"},
};

std::string base_of(const std::string& path) {
  if (path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".dbf") == 0)
    return path.substr(0, path.size() - 4);
  return path;
}

const std::vector<FieldInfo> no_fields;
const std::string no_path;

// The stored bytes of VALUE in a column of type C, N, D or L.
Status encode_value(const FieldInfo& f, std::string_view value, std::string& stored) {
  stored.assign(f.length, ' ');
  if (f.type == 'N') {
    size_t first = value.find_first_not_of(' ');
    size_t last = value.find_last_not_of(' ');
    value = first == std::string_view::npos ? std::string_view() : value.substr(first, last - first + 1);
    if (value.size() > f.length) {
      // FoxPro's own mark for a number its column cannot hold.
      stored.assign(f.length, '*');
      return Status::truncated;
    }
    if (!value.empty()) std::memcpy(&stored[f.length - value.size()], value.data(), value.size());
    return Status::ok;
  }
  size_t n = std::min<size_t>(value.size(), f.length);
  if (n) std::memcpy(stored.data(), value.data(), n);
  return value.size() > f.length ? Status::truncated : Status::ok;
}

}  // namespace

const char* status_text(Status status) {
  for (const auto& t : status_texts)
    if (t.status == status) return t.text;
  return "unknown status";
}

Table::Table() = default;

Table::~Table() { close(); }

bool Table::is_open() const { return file_ != nullptr; }
OpenMode Table::mode() const { return mode_; }
uint32_t Table::recno() const { return recno_; }
bool Table::eof() const { return eof_; }
bool Table::bof() const { return bof_; }

const std::vector<FieldInfo>& Table::fields() const { return file_ ? file_->layout().fields : no_fields; }
const std::string& Table::base_path() const { return file_ ? file_->base() : no_path; }

int Table::field_index(std::string_view name) const {
  const auto& fs = fields();
  for (size_t i = 0; i < fs.size(); ++i)
    if (fs[i].name.size() == name.size() && strncasecmp(fs[i].name.data(), name.data(), name.size()) == 0)
      return int(i);
  return -1;
}

Status Table::create(const std::string& path, const std::vector<FieldDef>& defs) {
  close();
  DbfLayout layout;
  Status s = layout_from_defs(defs, layout);
  if (s != Status::ok) return s;
  s = TableFile::create(base_of(path), layout, file_);
  if (s != Status::ok) return s;
  mode_ = OpenMode::shared;
  park_at_eof(0);
  bof_ = true;
  return Status::ok;
}

Status Table::open(const std::string& path, OpenMode mode) {
  close();
  Status s = TableFile::acquire(base_of(path), mode, file_);
  if (s != Status::ok) return s;
  mode_ = mode;
  // The index layer attaches its observer here when the table has a .cdx;
  // a .cdx that cannot be opened leaves the table usable in record order.
  attach_index(*this);
  s = top();
  if (s != Status::ok) close();
  return s;
}

Status Table::close() {
  if (!file_) return Status::not_open;
  // A series left open ends here, so that its lock and index writes do too.
  Status s = in_series_ ? end_appends() : Status::ok;
  const Status flushed = flush();
  if (s == Status::ok) s = flushed;
  file_->release(mode_);
  file_.reset();
  buffer_.clear();
  pending_memos_.clear();
  appending_ = false;
  recno_ = 0;
  eof_ = bof_ = true;
  return s;
}

Status Table::flush() {
  if (!file_) return Status::not_open;
  if (!wrote_) return Status::ok;
  wrote_ = false;
  char date[3];
  today_bytes(date);
  UpdateLock lock(*file_);  // appends write the same bytes
  return file_->write_dbf(1, date, sizeof date);
}

uint8_t Table::table_flags() const {
  if (!file_) return 0;
  char flags = 0;
  size_t got;
  if (file_->dbf().read(28, &flags, 1, got) != Status::ok || got != 1) return 0;
  return uint8_t(flags);
}

Status Table::set_table_flags(uint8_t flags) {
  if (!file_) return Status::not_open;
  if (mode_ == OpenMode::read_only) return Status::read_only;
  char byte = char(flags);
  return file_->write_dbf(28, &byte, 1);
}

// Position

void Table::park_at_eof(uint32_t count) {
  appending_ = false;
  pending_memos_.clear();
  recno_ = count + 1;
  eof_ = true;
  bof_ = count == 0;
  buffer_.assign(file_ ? file_->layout().record_len : 0, ' ');
}

Status Table::load(uint32_t recno) {
  appending_ = false;
  pending_memos_.clear();
  buffer_.resize(file_->layout().record_len);
  uint64_t generation = file_->generation.load(std::memory_order_acquire);
  Status s = file_->read_record(recno, buffer_.data());
  if (s == Status::bad_file) {
    // The file is shorter than the record: either the table shrank under us
    // (a pack by another process) or the file is damaged.
    uint32_t count = 0;
    if (file_->read_count(count) == Status::ok && recno > count) {
      park_at_eof(count);
      return Status::not_found;
    }
  }
  if (s != Status::ok) {
    park_at_eof(file_->known_count.load());
    return s;
  }
  recno_ = recno;
  eof_ = bof_ = false;
  generation_ = generation;
  return Status::ok;
}

Status Table::reload_if_stale() {
  if (appending_ || eof_) return Status::ok;
  if (file_->generation.load(std::memory_order_acquire) == generation_) return Status::ok;
  bool bof = bof_;
  Status s = load(recno_);
  bof_ = bof && s == Status::ok;
  return s;
}

Status Table::record_count(uint32_t& count) {
  count = 0;
  if (!file_) return Status::not_open;
  return file_->read_count(count);
}

Status Table::change_stamp(ChangeStamp& stamp) {
  stamp = {};
  if (!file_) return Status::not_open;
  stamp.file = file_->serial;
  stamp.generation = file_->generation.load(std::memory_order_acquire);
  return file_->read_count(stamp.count);
}

Status Table::go(uint32_t recno) {
  if (!file_) return Status::not_open;
  uint32_t count = file_->known_count.load(std::memory_order_relaxed);
  if (recno == 0 || recno > count) {
    Status s = file_->read_count(count);
    if (s != Status::ok) return s;
    if (recno == 0 || recno > count) {
      park_at_eof(count);
      return Status::not_found;
    }
  }
  return load(recno);
}

Status Table::top() { return go_end(false); }
Status Table::bottom() { return go_end(true); }

Status Table::go_end(bool last) {
  if (!file_) return Status::not_open;
  uint32_t count = 0;
  Status s = file_->read_count(count);
  if (s != Status::ok) return s;
  if (count == 0) {
    park_at_eof(0);
    return Status::ok;
  }
  return load(last ? count : 1);
}

Status Table::skip(int32_t n) {
  if (!file_) return Status::not_open;
  uint32_t count = file_->known_count.load(std::memory_order_relaxed);
  int64_t target = int64_t(recno_) + n;
  if (eof_ || appending_ || int64_t(count) < target) {
    Status s = file_->read_count(count);
    if (s != Status::ok) return s;
    if (eof_ || appending_) {
      if (n >= 0) {
        park_at_eof(count);
        return Status::ok;
      }
      target = int64_t(count) + 1 + n;
    }
  }
  if (target < 1) {
    if (count == 0) {
      park_at_eof(0);
      return Status::ok;
    }
    Status s = load(1);
    bof_ = true;
    return s;
  }
  if (target > int64_t(count)) {
    park_at_eof(count);
    return Status::ok;
  }
  // not_found: the table shrank under us, which leaves us at its end.
  Status s = load(uint32_t(target));
  return s == Status::not_found ? Status::ok : s;
}

Status Table::refresh() {
  if (!file_) return Status::not_open;
  if (appending_ || eof_) return Status::ok;
  return load(recno_);
}

// Fields

Status Table::get(std::string_view name, std::string& out) { return get(field_index(name), out); }
Status Table::set(std::string_view name, std::string_view value) { return set(field_index(name), value); }

Status Table::get(int field, std::string& out) { return get_end(field, std::string::npos, out); }

Status Table::get_end(int field, size_t most, std::string& out) {
  out.clear();
  if (!file_) return Status::not_open;
  const auto& fs = file_->layout().fields;
  if (field < 0 || size_t(field) >= fs.size()) return Status::not_found;
  const FieldInfo& f = fs[size_t(field)];
  if (appending_ && f.type == 'M') {
    for (const auto& [index, value] : pending_memos_)
      if (index == field) out = value.substr(value.size() - std::min(value.size(), most));
    return Status::ok;
  }
  if (eof_ && !appending_) return Status::not_found;
  Status s = reload_if_stale();
  if (s != Status::ok) return s;
  if (f.type != 'M') {
    out.assign(buffer_, f.offset, f.length);
    return Status::ok;
  }
  uint32_t block = 0;
  s = parse_memo_pointer(std::string_view(buffer_).substr(f.offset, f.length), block);
  if (s != Status::ok) return s;
  return file_->read_memo_end(block, most, out);
}

Table::MemoPin::MemoPin(Table& table) {
  if (table.file_ && table.file_->fpt().is_open()) file_ = &table.file_->fpt();
  if (file_) file_->pin();
}

Table::MemoPin::~MemoPin() {
  if (file_) file_->unpin();
}

Status Table::view(int field, const MemoPin&, std::string& copy, std::string_view& out) {
  out = {};
  if (!file_) return Status::not_open;
  const auto& fs = file_->layout().fields;
  if (field < 0 || size_t(field) >= fs.size()) return Status::not_found;
  const FieldInfo& f = fs[size_t(field)];
  // A record being filled holds its memos apart from the file.
  if (appending_) {
    Status s = get(field, copy);
    out = copy;
    return s;
  }
  if (eof_) return Status::not_found;
  Status s = reload_if_stale();
  if (s != Status::ok) return s;
  if (f.type != 'M') {
    out = std::string_view(buffer_).substr(f.offset, f.length);
    return Status::ok;
  }
  uint32_t block = 0;
  s = parse_memo_pointer(std::string_view(buffer_).substr(f.offset, f.length), block);
  if (s != Status::ok) return s;
  return file_->view_memo(block, copy, out);
}

std::string_view Table::record() {
  if (!file_ || (eof_ && !appending_)) return {};
  reload_if_stale();
  return buffer_;
}

bool Table::deleted() {
  if (!file_ || (eof_ && !appending_)) return false;
  reload_if_stale();
  return !buffer_.empty() && buffer_[0] == '*';
}

Status Table::field_for_write(int field, const FieldInfo*& info) {
  if (!file_) return Status::not_open;
  const auto& fs = file_->layout().fields;
  if (field < 0 || size_t(field) >= fs.size()) return Status::not_found;
  if (mode_ == OpenMode::read_only) return Status::read_only;
  if (eof_ && !appending_) return Status::not_found;
  info = &fs[size_t(field)];
  return Status::ok;
}

Status Table::set(int field, std::string_view value) {
  const FieldInfo* info = nullptr;
  Status checked = field_for_write(field, info);
  if (checked != Status::ok) return checked;
  const FieldInfo& f = *info;
  if (f.type == 'M') {
    if (value.size() > max_memo_bytes) return Status::bad_argument;
    if (!appending_) return write_memo(field, value, false);
    for (auto& [index, pending] : pending_memos_)
      if (index == field) {
        pending.assign(value);
        return Status::ok;
      }
    pending_memos_.emplace_back(field, std::string(value));
    return Status::ok;
  }
  std::string stored;
  Status fit = encode_value(f, value, stored);
  if (appending_) {
    buffer_.replace(f.offset, f.length, stored);
    return fit;
  }
  Status s = write_record_bytes(f.offset, stored);
  return s == Status::ok ? fit : s;
}

Status Table::set_deleted(bool deleted) {
  if (!file_) return Status::not_open;
  if (mode_ == OpenMode::read_only) return Status::read_only;
  if (appending_) {
    buffer_[0] = deleted ? '*' : ' ';
    return Status::ok;
  }
  if (eof_) return Status::not_found;
  return write_record_bytes(0, deleted ? "*" : " ");
}

// Writes BYTES at OFFSET of the current record. With an observer the record
// is re-read under the update lock, so that the observer sees the true
// before-image even when another handle changed the row meanwhile.
Status Table::write_record_bytes(uint32_t offset, std::string_view bytes) {
  wrote_ = true;
  if (!file_->observed.load(std::memory_order_acquire)) {
    const uint64_t at = file_->record_offset(recno_) + offset;
    Status s = file_->write_dbf(at, bytes.data(), bytes.size());
    if (s != Status::ok) {
      // A torn write is mended from the record as this handle read it.
      file_->write_dbf(at, buffer_.data() + offset, bytes.size());
      return s;
    }
    buffer_.replace(offset, bytes.size(), bytes);
    note_own_write();
    return Status::ok;
  }
  UpdateLock lock(*file_);
  std::string before(file_->layout().record_len, ' ');
  Status s = file_->read_record(recno_, before.data());
  if (s != Status::ok) return s;
  return write_locked(offset, bytes, before);
}

// Counts a change of an existing record; the handle's own buffer stays
// current unless another handle wrote since it was read.
void Table::note_own_write() {
  if (file_->generation.fetch_add(1, std::memory_order_acq_rel) == generation_) ++generation_;
}

// A change whose data or index write fails is taken back whole: the record
// gets its before-image again (the index undid its own part), so a failed
// change leaves the row and its index entries as they were.
Status Table::write_locked(uint32_t offset, std::string_view bytes, const std::string& before, bool* stands) {
  if (stands) *stands = false;
  const uint64_t failures = write_failures();
  const uint64_t at = file_->record_offset(recno_) + offset;
  Status s = file_->write_dbf(at, bytes.data(), bytes.size());
  if (s != Status::ok) {
    file_->write_dbf(at, before.data() + offset, bytes.size());
    return s;
  }
  if (stands) *stands = true;
  std::string after = before;
  after.replace(offset, bytes.size(), bytes);
  buffer_ = after;
  generation_ = file_->generation.load(std::memory_order_acquire);
  note_own_write();
  if (!file_->observer) return Status::ok;
  s = file_->observer->on_change(recno_, before, after);
  if (s != Status::ok && write_failures() != failures) {
    restore_record(offset, bytes.size(), before);
    if (stands) *stands = false;
  }
  return s;
}

void Table::restore_record(uint32_t offset, size_t size, const std::string& before) {
  file_->write_dbf(file_->record_offset(recno_) + offset, before.data() + offset, size);
  buffer_ = before;
  note_own_write();
}

Status Table::write_memo(int field, std::string_view value, bool add) {
  wrote_ = true;
  const FieldInfo& f = file_->layout().fields[size_t(field)];
  UpdateLock lock(*file_);
  std::string before(file_->layout().record_len, ' ');
  Status s = file_->read_record(recno_, before.data());
  if (s != Status::ok) return s;
  uint32_t old_block = 0;
  if (parse_memo_pointer(std::string_view(before).substr(f.offset, f.length), old_block) != Status::ok) {
    if (add) return Status::bad_file;  // nothing to add to
    old_block = 0;  // a damaged pointer is replaced, never followed
  }
  uint32_t block = 0;
  MemoUndo undo;
  s = add ? file_->append_memo(value, old_block, block, undo) : file_->store_memo(value, old_block, block, undo);
  if (s == Status::ok && block == old_block && block != 0) {
    // Changed in place: the record is as it was, no key moves; other
    // handles still learn that the row changed.
    note_own_write();
    return Status::ok;
  }
  if (s == Status::ok) {
    std::string pointer(f.length, ' ');
    format_memo_pointer(block, pointer.data(), f.length);
    bool stands = false;
    s = write_locked(f.offset, pointer, before, &stands);
    // The record points at the new blocks: they stay, or the next memo
    // written would take them and the row would read another row's text.
    // Only now are the old ones zeroed: a crash before leaves the row its
    // old text. Zeros refused take the whole change back.
    if (stands) {
      const Status cleared = file_->clear_left_memos(undo);
      if (cleared == Status::ok) return s;
      std::string after = buffer_;
      restore_record(f.offset, f.length, before);
      if (file_->observer) file_->observer->on_change(recno_, after, before);
      s = cleared;
    }
  }
  if (s != Status::ok) file_->undo_memos(undo);
  return s;
}

Status Table::append_to_memo(int field, std::string_view value) {
  const FieldInfo* f = nullptr;
  Status s = field_for_write(field, f);
  if (s != Status::ok) return s;
  if (f->type != 'M') return Status::bad_argument;
  if (value.size() > max_memo_bytes) return Status::bad_argument;
  if (!appending_) return write_memo(field, value, true);
  for (auto& [index, pending] : pending_memos_)
    if (index == field) {
      if (pending.size() + value.size() > max_memo_bytes) return Status::bad_argument;
      pending.append(value);
      return Status::ok;
    }
  pending_memos_.emplace_back(field, std::string(value));
  return Status::ok;
}

Status Table::append_start() {
  if (!file_) return Status::not_open;
  if (mode_ == OpenMode::read_only) return Status::read_only;
  buffer_.assign(file_->layout().record_len, ' ');
  pending_memos_.clear();
  appending_ = true;
  eof_ = bof_ = false;
  return Status::ok;
}

Status Table::append() {
  if (!file_) return Status::not_open;
  if (!appending_) return Status::bad_argument;
  wrote_ = true;
  // A series holds the update lock from its beginning to its end.
  std::optional<UpdateLock> lock;
  if (!in_series_) lock.emplace(*file_);
  const uint64_t failures = write_failures();
  uint32_t count = 0;
  Status s = file_->read_count(count);
  if (s != Status::ok) return s;
  const uint32_t recno = count + 1;
  const uint64_t offset = file_->record_offset(recno);
  if (recno == 0 || offset + buffer_.size() + 1 > dbf_size_limit) return Status::bad_argument;
  MemoUndo memos;
  std::vector<std::string_view> texts;
  for (const auto& pending : pending_memos_) texts.push_back(pending.second);
  std::vector<uint32_t> blocks;
  s = file_->store_new_memos(texts, blocks, memos);
  if (s != Status::ok) {
    file_->undo_memos(memos);
    return s;
  }
  for (size_t i = 0; i < pending_memos_.size(); ++i) {
    const FieldInfo& f = file_->layout().fields[size_t(pending_memos_[i].first)];
    format_memo_pointer(blocks[i], &buffer_[f.offset], f.length);
  }
  // The record and its end mark go first and the count after them, so an
  // append cut short by a crash leaves the table as it was before it.
  std::string bytes = buffer_;
  bytes += end_of_file_mark;
  s = file_->write_dbf(offset, bytes.data(), bytes.size());
  if (s == Status::ok) s = file_->write_count(recno);
  // The count went with today's date: the header owes a close nothing.
  if (s == Status::ok) wrote_ = false;
  if (s == Status::ok && file_->observer) {
    s = file_->observer->on_append(recno, buffer_);
    // Only a failed write takes the row back (the index undid its part);
    // a damaged tag that could not be rebuilt leaves the row in place.
    if (s != Status::ok && write_failures() == failures) {
      appending_ = false;
      pending_memos_.clear();
      recno_ = recno;
      eof_ = bof_ = false;
      generation_ = file_->generation.load(std::memory_order_acquire);
      return s;
    }
  }
  if (s != Status::ok) {
    undo_append(count, memos);
    return s;
  }
  if (in_series_) series_memos_.push_back(std::move(memos));
  appending_ = false;
  pending_memos_.clear();
  recno_ = recno;
  eof_ = bof_ = false;
  generation_ = file_->generation.load(std::memory_order_acquire);
  return Status::ok;
}

Status Table::begin_appends() {
  if (!file_) return Status::not_open;
  if (mode_ == OpenMode::read_only) return Status::read_only;
  if (in_series_) return Status::bad_argument;
  file_->lock_update();
  Status s = file_->read_count(series_count_);
  if (s == Status::ok && file_->observer) s = file_->observer->begin_appends();
  if (s != Status::ok) {
    file_->unlock_update();
    return s;
  }
  series_failures_ = write_failures();
  series_memos_.clear();
  in_series_ = true;
  return Status::ok;
}

Status Table::end_appends() {
  if (!in_series_) return Status::bad_argument;
  in_series_ = false;
  Status s = file_->observer ? file_->observer->end_appends() : Status::ok;
  // A write lost anywhere in the series may have been in the index, whose
  // update is undone as a whole: the rows go with it, newest first.
  if (s == Status::ok && write_failures() != series_failures_) s = Status::io_error;
  uint32_t count = 0;
  if (s != Status::ok && file_->read_count(count) == Status::ok && count != series_count_) {
    undo_append(series_count_, MemoUndo{});
    for (auto memos = series_memos_.rbegin(); memos != series_memos_.rend(); ++memos) file_->undo_memos(*memos);
    park_at_eof(series_count_);
  }
  series_memos_.clear();
  file_->unlock_update();
  return s;
}

// Takes back an append whose write failed: the header count, the end mark
// and the file's length as before it (see cut_when_alone), and the memos it
// stored cut off. The count goes first, so that no reader takes the row for
// one meanwhile. The new record stays in the handle's buffer, so a caller
// may append it again.
void Table::undo_append(uint32_t count, const MemoUndo& memos) {
  uint32_t now = 0;
  if (file_->read_count(now) != Status::ok || now != count) file_->write_count(count);
  // Bytes an earlier undo had to leave past the end mark go as well.
  end_file_after(count);
  file_->undo_memos(memos);
}

// The end mark right after record COUNT, and the file cut there when no
// other process has it open.
Status Table::end_file_after(uint32_t count) {
  const uint64_t offset = file_->record_offset(count + 1);
  char end = end_of_file_mark;
  Status s = file_->write_dbf(offset, &end, 1);
  file_->cut_when_alone(file_->dbf(), offset + 1);
  return s;
}

// Whole-table rewrites (exclusive handles only)

Status Table::drop_uncounted_tail(bool& dropped) {
  dropped = false;
  if (!file_) return Status::not_open;
  if (mode_ != OpenMode::exclusive) return Status::locked;
  UpdateLock lock(*file_);
  uint32_t count = 0;
  Status s = file_->read_count(count);
  if (s != Status::ok) return s;
  const uint64_t end_offset = file_->record_offset(count + 1);
  uint64_t size = 0;
  s = file_->dbf().size(size);
  if (s != Status::ok) return s;
  char end = 0;
  size_t got = 0;
  if (size == end_offset + 1 && file_->dbf().read(end_offset, &end, 1, got) == Status::ok && got == 1 &&
      end == end_of_file_mark)
    return Status::ok;
  // A file that ends at its last record lacks only the mark, which other
  // writers may leave off: that is no damage, but it gets the mark too.
  dropped = size > end_offset;
  return end_file_after(count);
}

Status Table::pack() {
  if (!file_) return Status::not_open;
  if (mode_ != OpenMode::exclusive) return Status::locked;
  wrote_ = true;
  {
    UpdateLock lock(*file_);
    uint32_t count = 0;
    Status s = file_->read_count(count);
    if (s != Status::ok) return s;
    const uint32_t len = file_->layout().record_len;
    const uint32_t batch = std::max<uint32_t>(1, (1u << 20) / len);
    std::string in(size_t(batch) * len, ' ');
    std::string out;
    out.reserve(in.size());
    uint32_t kept = 0;
    // Rows only move towards the front, and a batch is read whole before
    // any of it is written back, so the rewrite works in place.
    for (uint32_t first = 1; first <= count; first += batch) {
      uint32_t n = std::min(batch, count - first + 1);
      size_t got;
      s = file_->dbf().read(file_->record_offset(first), in.data(), size_t(n) * len, got);
      if (s != Status::ok) return s;
      if (got < size_t(n) * len) return Status::bad_file;
      out.clear();
      for (uint32_t i = 0; i < n; ++i)
        if (in[size_t(i) * len] != '*') out.append(in, size_t(i) * len, len);
      s = file_->write_dbf(file_->record_offset(kept + 1), out.data(), out.size());
      if (s != Status::ok) return s;
      kept += uint32_t(out.size() / len);
    }
    char end = end_of_file_mark;
    uint64_t end_offset = file_->record_offset(kept + 1);
    s = file_->write_dbf(end_offset, &end, 1);
    if (s != Status::ok) return s;
    s = file_->write_count(kept);
    if (s == Status::ok) s = file_->dbf().truncate(end_offset + 1);
    if (s != Status::ok) return s;
    file_->generation.fetch_add(1);
    if (file_->observer) {
      s = file_->observer->on_pack();
      if (s != Status::ok) return s;
    }
  }
  return top();
}

namespace {

struct MemoRef {
  uint32_t block;
  uint32_t recno;
  uint32_t field;
};

}  // namespace

Status Table::compact_memos() {
  if (!file_) return Status::not_open;
  if (mode_ != OpenMode::exclusive) return Status::locked;
  if (!file_->layout().has_memo) return Status::ok;
  wrote_ = true;
  UpdateLock lock(*file_);
  const auto& fs = file_->layout().fields;
  std::vector<MemoRef> refs;
  uint32_t count = 0;
  Status s = file_->read_count(count);
  if (s != Status::ok) return s;
  std::string record(file_->layout().record_len, ' ');
  for (uint32_t r = 1; r <= count; ++r) {
    s = file_->read_record(r, record.data());
    if (s != Status::ok) return s;
    for (uint32_t i = 0; i < fs.size(); ++i) {
      if (fs[i].type != 'M') continue;
      uint32_t block = 0;
      s = parse_memo_pointer(std::string_view(record).substr(fs[i].offset, fs[i].length), block);
      if (s != Status::ok) return s;
      if (block) refs.push_back({block, r, i});
    }
  }
  std::sort(refs.begin(), refs.end(),
            [](const MemoRef& a, const MemoRef& b) { return a.block < b.block; });
  // Every memo is read before anything moves, by length only, so that a
  // damaged one stops the compaction before it changes the files.
  const uint32_t bs = file_->memo_block_size();
  std::vector<uint32_t> lengths(refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    if (i && refs[i].block == refs[i - 1].block) {
      lengths[i] = lengths[i - 1];
      continue;
    }
    std::string memo;
    s = file_->read_memo(refs[i].block, memo);
    if (s != Status::ok) return s;
    lengths[i] = uint32_t(memo.size());
  }
  // Memos move only towards the front, in block order, so each lands on
  // space that is free or already copied; each pointer is rewritten right
  // after its memo moved.
  uint32_t next = (fpt_header_bytes + bs - 1) / bs;
  uint32_t moved_from = 0, moved_to = 0;
  std::string memo, block_text;
  for (size_t i = 0; i < refs.size(); ++i) {
    const MemoRef& ref = refs[i];
    uint32_t target;
    if (i && ref.block == moved_from) {
      target = moved_to;
    } else {
      target = next;
      next += uint32_t((8 + uint64_t(lengths[i]) + bs - 1) / bs);
      if (target != ref.block) {
        s = file_->read_memo(ref.block, memo);
        if (s != Status::ok) return s;
        std::string bytes(8, '\0');
        put_be32(&bytes[0], memo_text_type);
        put_be32(&bytes[4], uint32_t(memo.size()));
        bytes += memo;
        // Zeros to the end of its last block: what lay there before is
        // free, and may be a copy of text the file no longer holds.
        bytes.resize(size_t(next - target) * bs, '\0');
        s = file_->fpt().write(uint64_t(target) * bs, bytes.data(), bytes.size());
        if (s != Status::ok) return s;
      }
      moved_from = ref.block;
      moved_to = target;
    }
    if (target != ref.block) {
      const FieldInfo& f = fs[ref.field];
      block_text.assign(f.length, ' ');
      format_memo_pointer(target, block_text.data(), f.length);
      s = file_->write_dbf(file_->record_offset(ref.recno) + f.offset, block_text.data(), block_text.size());
      if (s != Status::ok) return s;
    }
  }
  // The moved memos keep no room: none of their notes is trusted any more.
  s = file_->write_memo_space(next, next);
  if (s != Status::ok) return s;
  s = file_->fpt().truncate(uint64_t(next) * bs);
  if (s != Status::ok) return s;
  file_->generation.fetch_add(1);
  return Status::ok;
}

Status Table::set_observer(std::shared_ptr<TableObserver> observer) {
  if (!file_) return Status::not_open;
  UpdateLock lock(*file_);
  file_->observed.store(observer != nullptr, std::memory_order_release);
  file_->observer = std::move(observer);
  return Status::ok;
}

TableObserver* Table::observer() const { return file_ ? file_->observer.get() : nullptr; }

}  // namespace xbase
