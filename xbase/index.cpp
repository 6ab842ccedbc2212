// Tag maintenance, rebuilds and a handle's ordered view of its table.
#include "xbase/index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "xbase/table_index.h"

namespace xbase {

namespace {

// Folds every failure into not_found, so navigate can use it only for the second run of a step,
// after a damaged tag has already been dealt with.
Status from_result(tovel_result r) { return r == tovel_success ? Status::ok : Status::not_found; }

// The bit in the table's flags that announces a .cdx beside the .dbf: create_tag sets it, and
// attach_index ignores an index file when it is clear.
constexpr uint8_t structural_index_flag = 0x01;

}  // namespace

std::vector<ExprColumn> expr_columns(const std::vector<FieldInfo>& fields) {
  std::vector<ExprColumn> out;
  for (const FieldInfo& f : fields) out.push_back({f.name, f.type, f.offset, f.length});
  return out;
}

// Gives the key bytes before they are fitted to a tag. The text comes back at its own length, and
// key_of_value then cuts or pads it.
std::string value_key(const ExprValue& v) {
  switch (v.type) {
    case ExprType::number: return CdxFile::numeric_key(v.number);
    case ExprType::logical: return std::string(1, v.logical ? 'T' : 'F');
    default: return v.text;
  }
}

TableIndex::~TableIndex() = default;

Status TableIndex::open(const std::string& base, const std::vector<FieldInfo>& fields,
                        std::shared_ptr<TableIndex>& out) {
  // The columns and the path must be set before sync(), which compiles the tag expressions against
  // columns_. The caller's pointer is assigned only at the end, so a failed open leaves it as it
  // was.
  std::shared_ptr<TableIndex> t(new TableIndex);
  t->columns_ = expr_columns(fields);
  t->dbf_path_ = base + ".dbf";
  if (t->cdx_.open(base + ".cdx") != tovel_success) return Status::bad_file;
  Status s = t->sync();
  if (s != Status::ok) return s;
  out = std::move(t);
  return Status::ok;
}

// Compiles the expressions of tags this handle has not seen yet (another
// handle or process may have added some).
Status TableIndex::sync() {
  // An update undone after a failed write may take back a tag it added.
  if (keys_.size() > cdx_.tag_count()) keys_.erase(keys_.begin() + long(cdx_.tag_count()), keys_.end());
  // keys_ runs parallel to the tags of the .cdx, entry i belonging to tag i, so only the tail is
  // missing and compiling starts at keys_.size().
  while (keys_.size() < cdx_.tag_count()) {
    Key k;
    std::string error;
    const CdxTagInfo& info = cdx_.tag(keys_.size());
    // A tag whose expression does not compile, or that has a filter, still gets its place in keys_
    // so that later tag numbers stay aligned. It is marked unusable, and the maintenance loops
    // pass over it.
    k.usable = k.expr.compile(info.expression, columns_, error) == tovel_success && info.filter.empty();
    if (k.usable) {
      k.canonical = k.expr.canonical();
      // keys_.size() is still the number of the tag being compiled here, because the push_back
      // comes after.
      cdx_.set_numeric(int(keys_.size()), k.expr.type() == ExprType::number);
    }
    keys_.push_back(std::move(k));
  }
  return Status::ok;
}

int TableIndex::find_tag(std::string_view name) const { return cdx_.find_tag(name); }

std::string TableIndex::key_of_value(int tag, const ExprValue& v) const {
  std::string key = value_key(v);
  // Every stored key has exactly the tag's length, so keys can be compared byte for byte. With a
  // length of 5, "AB" becomes "AB" and three blanks, and "SMITHSON" becomes "SMITH". Numeric keys
  // are filled with zero bytes instead of blanks.
  key.resize(info(tag).key_length, v.type == ExprType::number ? '\0' : ' ');
  return key;
}

std::string TableIndex::key_for(int tag, std::string_view record) const {
  ExprValue v;
  keys_[size_t(tag)].expr.evaluate(record, v);
  return key_of_value(tag, v);
}

// Keys of every row for every tag (or one), read straight from the data
// file in large slices.
Status TableIndex::read_rows(std::vector<std::vector<CdxEntry>>& per_tag, int only_tag) {
  // The outer vector has a slot for each known tag even when only one is asked for. Callers can
  // therefore index it by tag number, and the slots not asked for stay empty.
  per_tag.assign(keys_.size(), {});
  int fd = ::open(dbf_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::io_error;
  unsigned char h[12];
  if (::pread(fd, h, sizeof h, 0) != ssize_t(sizeof h)) {
    ::close(fd);
    return Status::bad_file;
  }
  // The row count sits in header bytes 4 to 7, the header length in 8 and 9 and the record length
  // in 10 and 11, all little-endian. They are read afresh from the file, not taken from a table
  // handle.
  uint32_t count = uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
  uint32_t header_len = uint32_t(h[8]) | uint32_t(h[9]) << 8;
  uint32_t record_len = uint32_t(h[10]) | uint32_t(h[11]) << 8;
  // A zero length would divide by zero in the slice computation below.
  if (record_len == 0) {
    ::close(fd);
    return Status::bad_file;
  }
  // Slices hold about 1 MiB of whole rows, and at least one row however long it is. With 100-byte
  // records that is 1048576 / 100 = 10485 rows.
  const uint32_t per_slice = std::max<uint32_t>(1, (1u << 20) / record_len);
  std::string slice;
  Status result = Status::ok;
  for (uint32_t first = 1; first <= count && result == Status::ok; first += per_slice) {
    // Record numbers start at 1, so the last slice covers count - first + 1 rows. With 25000 rows
    // in slices of 10485, the third starts at 20971 and holds 4030.
    uint32_t n = std::min(per_slice, count - first + 1);
    slice.resize(size_t(n) * record_len);
    ssize_t got = ::pread(fd, slice.data(), slice.size(), off_t(header_len) + off_t(first - 1) * record_len);
    if (got < 0) {
      result = Status::io_error;
      break;
    }
    // The header may count more rows than the file holds. Only rows read in full give keys, and a
    // slice without one whole row ends the scan with what was gathered so far.
    n = std::min<uint32_t>(n, uint32_t(got) / record_len);
    if (n == 0) break;
    for (uint32_t i = 0; i < n; ++i) {
      std::string_view rec(slice.data() + size_t(i) * record_len, record_len);
      // The deletion mark is not looked at here, so a row marked deleted gets an entry like any
      // other.
      for (int t = 0; t < tag_count(); ++t)
        if (usable(t) && (only_tag < 0 || t == only_tag)) per_tag[size_t(t)].push_back({key_for(t, rec), first + i});
    }
  }
  ::close(fd);
  return result;
}

Status TableIndex::rebuild(int tag) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  if (!usable(tag)) return Status::bad_argument;
  std::vector<std::vector<CdxEntry>> per_tag;
  Status s = read_rows(per_tag, tag);
  if (s != Status::ok) return s;
  // The entries are passed on in record order, as read_rows produced them, not in key order.
  return cdx_.replace_all(tag, per_tag[size_t(tag)]) == tovel_success ? Status::ok : Status::io_error;
}

// The status tells whether the check could run, and problem tells what it found: ok with an empty
// problem means the tag agrees with the rows. Nothing is changed here; repair_index decides on the
// rebuild.
Status TableIndex::check(int tag, std::string& problem) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  problem.clear();
  if (!usable(tag)) return Status::bad_argument;
  std::vector<std::vector<CdxEntry>> per_tag;
  Status s = read_rows(per_tag, tag);
  if (s != Status::ok) return s;
  // read_rows gives record N at N - 1
  const std::vector<CdxEntry>& rows = per_tag[size_t(tag)];
  // One mark per record catches a duplicate that hides a gap. With three rows and entries for
  // records 1, 2 and 2 the total is right, but the second entry for record 2 is reported.
  std::vector<bool> seen(rows.size(), false);
  size_t entries = 0;
  std::string first_wrong;
  CdxPosition pos;
  for (tovel_result r = cdx_.first(tag, pos); r == tovel_success; r = cdx_.next(pos)) {
    ++entries;
    // After the first wrong entry the walk goes on only to count, since the total is needed for
    // the comparison below.
    if (!first_wrong.empty()) continue;
    const std::string record = "record " + std::to_string(pos.recno);
    if (pos.recno == 0 || pos.recno > rows.size()) {
      first_wrong = "an entry for " + record + " of " + std::to_string(rows.size());
      continue;
    }
    if (seen[pos.recno - 1]) first_wrong = "two entries for " + record;
    else if (pos.key != rows[pos.recno - 1].key) first_wrong = "the entry for " + record + " is not the key its row gives";
    seen[pos.recno - 1] = true;
  }
  // The order matters: a damaged page ends the walk early, which would make the count wrong too,
  // so damage is reported first. A wrong count comes before a single wrong entry.
  if (cdx_.corrupt(tag))
    problem = "a page of the tag does not read";
  else if (entries != rows.size())
    problem = std::to_string(entries) + " index entries for " + std::to_string(rows.size()) + " records";
  else
    problem = first_wrong;
  return Status::ok;
}

Status TableIndex::reclaim() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  const uint64_t failures = write_failures();
  uint32_t pages = 0;
  const bool done = cdx_.reclaim(pages) == tovel_success;
  // A reclaim that did not finish counts as an error only if a write failed during it. If the
  // failure count has not moved, the result is ok even though the free list may not have been
  // remade.
  return done || write_failures() == failures ? Status::ok : Status::io_error;
}

// The table calls its observer under its own update lock; the index file is
// locked all the same, because a reader that finds a tag damaged rebuilds it
// without the table's lock.
Status TableIndex::on_append(uint32_t recno, std::string_view record) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  if (cdx_.begin_update() != tovel_success) return Status::io_error;
  // Tags added through another handle or process need their expressions compiled before the loop
  // can compute keys for them.
  sync();
  Status result = Status::ok;
  const uint64_t failures = write_failures();
  for (int t = 0; t < tag_count() && write_failures() == failures; ++t) {
    if (!usable(t)) continue;
    if (cdx_.insert(t, key_for(t, record), recno) == tovel_success) continue;
    // A failed write dooms the whole update (end_update undoes it, and the
    // table then its row); a damaged tag is rebuilt, and since the row is in
    // the data file already the rebuild includes it.
    if (write_failures() != failures || rebuild(t) != Status::ok) result = Status::io_error;
  }
  if (cdx_.end_update() != tovel_success) result = Status::io_error;
  return result;
}

Status TableIndex::begin_appends() {
  // The mutex stays locked after a successful return, until end_appends. The two calls must be
  // paired on the same thread; as the mutex is recursive, on_append can lock it again in between.
  // On failure it is released here, and end_appends must not be called.
  mutex_.lock();
  if (cdx_.begin_update() != tovel_success) {
    mutex_.unlock();
    return Status::io_error;
  }
  return Status::ok;
}

Status TableIndex::end_appends() {
  // The update is closed before the mutex is released, and the mutex is released even when closing
  // fails.
  const Status s = cdx_.end_update() == tovel_success ? Status::ok : Status::io_error;
  mutex_.unlock();
  return s;
}

Status TableIndex::on_change(uint32_t recno, std::string_view before, std::string_view after) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  if (cdx_.begin_update() != tovel_success) return Status::io_error;
  sync();
  Status result = Status::ok;
  const uint64_t failures = write_failures();
  for (int t = 0; t < tag_count() && write_failures() == failures; ++t) {
    if (!usable(t)) continue;
    std::string old_key = key_for(t, before), new_key = key_for(t, after);
    // Keys are compared after fitting, so a change beyond the key length costs no index write:
    // with a length of 5, "ABCDEF" and "ABCDEG" both give "ABCDE".
    if (old_key == new_key) continue;
    // A missing old entry means the tag went out of step: never trust it.
    bool ok = cdx_.erase(t, old_key, recno) == tovel_success && cdx_.insert(t, new_key, recno) == tovel_success;
    if (!ok && (write_failures() != failures || rebuild(t) != Status::ok)) result = Status::io_error;
  }
  if (cdx_.end_update() != tovel_success) result = Status::io_error;
  return result;
}

Status TableIndex::on_pack() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  if (cdx_.begin_update() != tovel_success) return Status::io_error;
  sync();
  std::vector<std::vector<CdxEntry>> per_tag;
  Status s = read_rows(per_tag, -1);
  if (s == Status::ok && cdx_.rewrite(per_tag) != tovel_success) s = Status::io_error;
  // end_update runs even after a failure, to match begin_update, but its own failure does not
  // replace an earlier error.
  if (cdx_.end_update() != tovel_success && s == Status::ok) s = Status::io_error;
  return s;
}

Status TableIndex::add_tag(std::string_view name, std::string_view expression) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  Expr e;
  std::string error;
  // A date result is refused even though it compiles; an expression must turn it into text first,
  // as DTOS does.
  if (e.compile(expression, columns_, error) != tovel_success || e.type() == ExprType::date)
    return Status::bad_argument;
  uint16_t length = 0;
  switch (e.type()) {
    case ExprType::number: length = 8; break;
    case ExprType::logical: length = 1; break;
    // Text longer than the limit is indexed by its leading part only, so rows that differ after
    // cdx_max_key_length bytes share a key. An expression with no text length is refused below.
    default: length = uint16_t(std::min<uint32_t>(e.text_length(), cdx_max_key_length));
  }
  if (length == 0) return Status::bad_argument;
  if (cdx_.begin_update() != tovel_success) return Status::io_error;
  sync();
  int tag = -1;
  Status s = cdx_.add_tag(name, std::string(expression), length, e.type() == ExprType::number, tag) == tovel_success
                 ? Status::ok
                 : Status::bad_argument;
  if (s == Status::ok) {
    // rebuild accepts only usable tags, and the new tag becomes one when sync() compiles its
    // expression, so this call must come first.
    sync();
    s = rebuild(tag);
  }
  if (cdx_.end_update() != tovel_success && s == Status::ok) s = Status::io_error;
  return s;
}

// Runs one navigation step; a step that fails on a damaged tag rebuilds the
// tag from the table and runs once more.
template <typename F>
Status TableIndex::navigate(int tag, F&& step) {
  if (!usable(tag)) return Status::not_found;
  if (step() == tovel_success) return Status::ok;
  // Failure without damage is the ordinary outcome at either end of the tag and leads to no
  // rebuild. Only a corrupt tag goes on, and the step is then repeated once, not in a loop.
  if (!cdx_.corrupt(tag)) return Status::not_found;
  if (rebuild(tag) != Status::ok) return Status::bad_file;
  return from_result(step());
}

Status TableIndex::first(int tag, CdxPosition& pos) {
  return navigate(tag, [&] { return cdx_.first(tag, pos); });
}
Status TableIndex::last(int tag, CdxPosition& pos) {
  return navigate(tag, [&] { return cdx_.last(tag, pos); });
}
Status TableIndex::seek(int tag, std::string_view key, CdxPosition& pos, bool& exact) {
  return navigate(tag, [&] { return cdx_.seek(tag, key, pos, exact); });
}
// A step that meets a damaged page keeps its position; after the rebuild it
// finds its place again by key.
Status TableIndex::next(CdxPosition& pos) {
  return navigate(pos.tag, [&] { return cdx_.next(pos); });
}
Status TableIndex::prev(CdxPosition& pos) {
  return navigate(pos.tag, [&] { return cdx_.prev(pos); });
}

// ---- attaching ------------------------------------------------------------

TableIndex* index_of(Table& table) { return dynamic_cast<TableIndex*>(table.observer()); }

Status attach_index(Table& table) {
  if (!table.is_open()) return Status::not_open;
  if (index_of(table)) return Status::ok;
  std::string cdx = table.base_path() + ".cdx";
  // A table without an index is no error, so ok does not mean that an index is attached. Callers
  // that need one must test index_of afterwards.
  if (!(table.table_flags() & structural_index_flag) || !std::filesystem::exists(cdx)) return Status::ok;
  std::shared_ptr<TableIndex> index;
  Status s = TableIndex::open(table.base_path(), table.fields(), index);
  if (s != Status::ok) return s;
  return table.set_observer(index);
}

Status create_tag(Table& table, std::string_view name, std::string_view expression) {
  if (!table.is_open()) return Status::not_open;
  if (!index_of(table)) {
    std::string cdx = table.base_path() + ".cdx";
    // The file is made before the flag is set, so a failure in between leaves a .cdx that
    // attach_index ignores, not a flag that promises a missing file. An existing .cdx is kept and
    // used.
    if (!std::filesystem::exists(cdx) && CdxFile::create(cdx) != tovel_success) return Status::io_error;
    Status s = table.set_table_flags(uint8_t(table.table_flags() | structural_index_flag));
    if (s != Status::ok) return s;
    s = attach_index(table);
    if (s != Status::ok) return s;
    if (!index_of(table)) return Status::bad_file;
  }
  return index_of(table)->add_tag(name, expression);
}

Status detach_index(Table& table) {
  if (!table.is_open()) return Status::not_open;
  return table.set_observer(nullptr);
}

Status reindex(Table& table) {
  Status s = attach_index(table);
  if (s != Status::ok) return s;
  TableIndex* index = index_of(table);
  // Uses the same path as a pack: the rows are read once for all tags together, and then the index
  // is rewritten.
  return index ? index->on_pack() : Status::ok;
}

Status repair_index(Table& table, std::vector<TagRepair>& repaired) {
  repaired.clear();
  Status s = attach_index(table);
  if (s != Status::ok) return s;
  TableIndex* index = index_of(table);
  if (!index) return Status::ok;
  // Held across the whole repair so that no other thread changes the index between a tag's check
  // and its rebuild. check, rebuild and reclaim lock it again, which the recursive mutex allows.
  std::lock_guard<std::recursive_mutex> g(index->mutex());
  Status result = Status::ok;
  for (int tag = 0; tag < index->tag_count(); ++tag) {
    if (!index->usable(tag)) continue;
    std::string problem;
    s = index->check(tag, problem);
    if (s == Status::ok && !problem.empty()) {
      s = index->rebuild(tag);
      if (s == Status::ok) repaired.push_back({index->info(tag).name, problem});
    }
    // A tag that cannot be checked or rebuilt does not stop the others. The last such failure is
    // returned, ahead of the result of reclaim.
    if (s != Status::ok) result = s;
  }
  // A crash may leave pages that no tree uses (a tree rebuilt above, a
  // split whose page never reached its branch) or a free list that names
  // a page a tree took: the list is made anew from the trees.
  s = index->reclaim();
  return result == Status::ok ? s : result;
}

std::vector<CdxTagInfo> list_tags(Table& table) {
  std::vector<CdxTagInfo> out;
  TableIndex* index = index_of(table);
  // This does not attach an index, so a table whose index is not attached gives an empty list.
  if (!index) return out;
  std::lock_guard<std::recursive_mutex> g(index->mutex());
  for (int t = 0; t < index->tag_count(); ++t) out.push_back(index->info(t));
  return out;
}

std::string seek_key(const TableIndex& index, int tag, std::string_view text) {
  ExprValue v;
  v.type = index.key_type(tag);
  switch (v.type) {
    case ExprType::number:
      // Numbers and logicals go through key_of_value to get the full stored form; a partial key
      // makes sense only for text.
      v.number = parse_number(text);
      return index.key_of_value(tag, v);
    case ExprType::logical:
      v.logical = !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
      return index.key_of_value(tag, v);
    default:
      // a partial key: only as long as given, never longer than the tag's
      return std::string(text.substr(0, index.info(tag).key_length));
  }
}

// ---- Order ------------------------------------------------------------------

Order::Order(Table& table) : table_(table) {}

TableIndex* Order::index() { return index_of(table_); }

std::string Order::selected_name() const {
  TableIndex* i = index_of(table_);
  // The upper bound matters because a tag can be taken back when the update that added it is
  // undone.
  return (i && tag_ >= 0 && tag_ < i->tag_count()) ? i->info(tag_).name : std::string();
}

Status Order::select(std::string_view tag) {
  // The old position belongs to the old tag, so it is dropped even if the selection fails.
  pos_.clear();
  if (tag.empty()) {
    tag_ = -1;
    return Status::ok;
  }
  // A name that names no tag leaves record order selected, never the tag
  // of an earlier call: the same request then gives the same rows whatever
  // ran before it.
  tag_ = -1;
  TableIndex* i = index();
  if (!i) return Status::not_found;
  std::lock_guard<std::recursive_mutex> g(i->mutex());
  int t = i->find_tag(tag);
  if (!i->usable(t)) return Status::not_found;
  tag_ = t;
  return Status::ok;
}

Status Order::park() {
  // Running off the end is a state and not an error: the position is cleared, the table is sent to
  // record 0, and ok is returned with eof() set.
  pos_.clear();
  eof_ = true;
  table_.go(0);
  return Status::ok;
}

// Moves the table onto the position's record.
Status Order::land(Status s) {
  // Any failed step parks the order, so after top, bottom or seek callers must look at eof(), not
  // only at the status.
  if (s != Status::ok) return park();
  Status g = table_.go(pos_.recno);
  if (g != Status::ok) return park();
  eof_ = bof_ = false;
  return Status::ok;
}

Status Order::top() {
  TableIndex* i = index();
  if (tag_ < 0 || !i) {
    Status s = table_.top();
    eof_ = table_.eof();
    // In record order only an empty table is at its end after top(), and then both ends are
    // reported at once.
    bof_ = eof_;
    return s;
  }
  std::lock_guard<std::recursive_mutex> g(i->mutex());
  bof_ = false;
  return land(i->first(tag_, pos_));
}

Status Order::bottom() {
  TableIndex* i = index();
  if (tag_ < 0 || !i) {
    Status s = table_.bottom();
    eof_ = table_.eof();
    bof_ = eof_;
    return s;
  }
  std::lock_guard<std::recursive_mutex> g(i->mutex());
  bof_ = false;
  return land(i->last(tag_, pos_));
}

Status Order::skip(int32_t n) {
  TableIndex* i = index();
  if (tag_ < 0 || !i) {
    Status s = table_.skip(n);
    eof_ = table_.eof();
    bof_ = table_.bof();
    return s;
  }
  std::lock_guard<std::recursive_mutex> g(i->mutex());
  // Without a position, a forward skip stays at the end. A backward skip treats the end as the
  // place after the last entry, so bottom() uses up one step: skip(-3) goes to the last entry and
  // then back two more.
  if (!pos_.valid()) {
    if (n >= 0) return park();
    Status s = bottom();
    if (s != Status::ok || eof_) return s;
    ++n;
  }
  for (; n > 0; --n)
    if (i->next(pos_) != Status::ok) return park();
  for (; n < 0; ++n) {
    // The position is saved before each step back so that running past the start can stay on the
    // first entry. From the third entry, skip(-5) makes two steps, fails on the third and lands on
    // the first.
    CdxPosition here = pos_;
    if (i->prev(pos_) != Status::ok) {
      pos_ = here;
      Status s = land(Status::ok);
      // Set after land(), which clears both end marks.
      bof_ = true;
      return s;
    }
  }
  return land(Status::ok);
}

Status Order::seek(std::string_view key, bool& found) {
  found = false;
  TableIndex* i = index();
  if (tag_ < 0 || !i) return Status::not_found;
  std::lock_guard<std::recursive_mutex> g(i->mutex());
  bool exact = false;
  // Without an exact match the table still moves to the next higher entry, and found stays false.
  // Only when there is no such entry does the order end at eof.
  Status s = land(i->seek(tag_, seek_key(*i, tag_, key), pos_, exact));
  found = !eof_ && exact;
  return s;
}

Status Order::seek_next(std::string_view key, bool& found) {
  found = false;
  TableIndex* i = index();
  if (tag_ < 0 || !i || !pos_.valid()) return Status::not_found;
  std::lock_guard<std::recursive_mutex> g(i->mutex());
  std::string want = seek_key(*i, tag_, key);
  Status s = land(i->next(pos_));
  // Only as many bytes as the wanted key has are compared, so "AB" matches a stored "ABC" with its
  // padding. When the run of matches ends, the order already stands on the first entry after it,
  // with found false.
  found = !eof_ && pos_.key.compare(0, want.size(), want) == 0;
  return s;
}

}  // namespace xbase
