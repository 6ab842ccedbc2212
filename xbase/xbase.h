// xbase: FoxPro 2.x tables (.dbf rows, .fpt memos). Calls return a Status and
// never throw; a damaged or foreign file gives bad_file, never a crash.
// Nothing is buffered: a change is in the files (the page cache, which shared
// and exclusive handles map) when its call returns. Handles of one file in a
// process share its descriptors and see each other's changes at once; another
// process's change shows at the next positioning or refresh(). OFD locks keep
// processes apart: shared handles all write; exclusive lets others only read.
// Only this engine may shrink an open table's files. A handle belongs to one
// thread at a time; record numbers start at 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xbase {

enum class Status : uint8_t {
  ok,
  not_found,     // no such record, field or file
  bad_file,      // the files are damaged or not in a format we read
  io_error,      // the system refused a read or write
  locked,        // another handle or process holds the table against this use
  read_only,     // the handle may not write
  bad_argument,  // a definition or value the format cannot hold
  truncated,     // the value was longer than the column: the column holds its start
  not_open,
};
const char* status_text(Status status);

// Largest memo the engine stores.
inline constexpr uint32_t max_memo_bytes = 16000000;

// A column to create. D is always 8 wide and M 10; C, N and L take length
// (1..254); decimals only for N. Names: 1..10 letters, digits or '_'.
struct FieldDef {
  std::string name;
  char type = 'C';  // C, N, D, L, M
  uint32_t length = 0;
  uint32_t decimals = 0;
};

// A column of an open table. offset counts from the record's deleted flag.
struct FieldInfo {
  std::string name;  // as stored: upper case
  char type = 'C';
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t decimals = 0;
};

enum class OpenMode : uint8_t { shared, exclusive, read_only };

// Index maintenance plugs in here: one observer per open file, shared by all
// handles of the file in this process. The table calls it after the change
// is in the file, while it holds the table's update lock (in-process mutex
// and cross-process lock), so calls for one table never overlap. Records are
// whole images, deleted flag first. A hook must not write through a Table.
class TableObserver {
 public:
  virtual ~TableObserver() = default;
  virtual Status on_append(uint32_t recno, std::string_view record) = 0;
  virtual Status on_change(uint32_t recno, std::string_view before, std::string_view after) = 0;
  // After pack(): records were dropped and renumbered.
  virtual Status on_pack() = 0;
  // Around a series of appends (Table::begin_appends): the changes of its
  // on_append calls may wait for end_appends and be written together there.
  // A failed end_appends has taken back all of them.
  virtual Status begin_appends() { return Status::ok; }
  virtual Status end_appends() { return Status::ok; }
};

// Forces the files of the table at PATH (.dbf, and .fpt and .cdx when they
// exist) to the disk with fdatasync, the three at once. It uses descriptors
// of its own, kept open from call to call (a path that names another file
// now is opened again), and takes no table lock, so it may run while other
// threads use the table: whatever any handle wrote before the call is on the
// disk when it returns ok.
Status sync_files(const std::string& path);
// The system call sync_files makes per file; tests record the calls here.
extern int (*sync_file_call)(int descriptor);

// Refused writes. Every write the engine makes to a table's files (data,
// memo and index writes, extending or cutting a file, the syncs of
// sync_files) asks this seam first, with the file's descriptor and the end
// offset the write reaches (the new size for a cut, 0 for a sync); a
// non-zero answer is the errno the write fails with, as if the system had
// refused it. Null (the default) costs one load per write. Tests set it.
extern int (*write_fault_call)(int descriptor, uint64_t end);

// Writes that failed on the calling thread (refused by the seam or by the
// system), counted since the thread started: a caller compares the count
// before and after a series of storage calls to learn whether any of them
// lost a write, whatever each call reported.
uint64_t write_failures();
// The errno of the calling thread's last failed write; 0 when none failed.
int last_write_error();

// A thread that writes for others hands them the failures of that work: it
// notes its count before the work, takes back what the work added (its own
// count and last errno return to the mark) and the other thread adds it to
// its own count.
struct WriteFailures {
  uint64_t count = 0;
  int error = 0;
};
WriteFailures write_failure_mark();
WriteFailures take_write_failures(const WriteFailures& mark);
void add_write_failures(const WriteFailures& failures);

class TableFile;  // the shared per-file state (private)
class MappedFile;
struct MemoUndo;

class Table {
 public:
  Table();
  ~Table();  // closes
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // PATH may name the .dbf or leave the extension off; .fpt and .cdx sit
  // beside it. create() replaces existing files (an index file is removed)
  // and leaves this handle open shared on the new, empty table. It fails
  // with locked while any handle anywhere has the table open.
  Status create(const std::string& path, const std::vector<FieldDef>& fields);
  Status open(const std::string& path, OpenMode mode);
  Status close();
  bool is_open() const;
  OpenMode mode() const;
  // Changes are already in the files; flush stamps the header's update date.
  Status flush();

  // Structure.
  const std::vector<FieldInfo>& fields() const;
  int field_index(std::string_view name) const;  // case-insensitive; -1 if absent
  const std::string& base_path() const;          // path without extension
  uint8_t table_flags() const;                   // header byte 28 (0x01 index, 0x02 memo)
  Status set_table_flags(uint8_t flags);

  // Position. eof: past the last record (recno() is count + 1); bof: a skip
  // went before the first (recno() stays 1). Deleted rows are never hidden.
  Status record_count(uint32_t& count);  // read from the file: sees other processes
  // Changes whenever this process changes the table (an append, a field, a
  // deletion mark, a pack) or reads it afresh: equal stamps mean equal rows,
  // as far as this process's own changes go.
  struct ChangeStamp {
    uint64_t file = 0, generation = 0;
    uint32_t count = 0;
    bool operator==(const ChangeStamp&) const = default;
  };
  Status change_stamp(ChangeStamp& stamp);
  uint32_t recno() const;
  bool eof() const;
  bool bof() const;
  Status go(uint32_t recno);  // not_found and eof when out of range
  Status top();
  Status bottom();
  Status skip(int32_t n = 1);
  Status refresh();  // re-read the current record from disk

  // Fields of the current record as text: C, N, D, L as stored (blank
  // padded, D as CCYYMMDD), M the memo's bytes. set() blank-fills and
  // copies from the left (N is right-aligned); on a record it writes through
  // at once; during append_start() it fills the new record.
  Status get(int field, std::string& out);
  Status get(std::string_view name, std::string& out);
  // The last MOST bytes of memo field FIELD (all of a shorter one), read
  // without the rest; other types as get().
  Status get_end(int field, size_t most, std::string& out);
  Status set(int field, std::string_view value);
  Status set(std::string_view name, std::string_view value);
  // Adds VALUE to the end of memo field FIELD (bad_argument for other
  // types, or when the memo would pass the limit): in place when the memo's
  // blocks have room, writing only the new bytes and its new length.
  Status append_to_memo(int field, std::string_view value);
  std::string_view record();  // raw image of the current record

  // Reading fields without copying them, for a reader that only looks. A
  // pin keeps the memo file's map where it is while it lives: hold one for
  // one record's look, and make no other call on the table's handles
  // meanwhile (a memo read past the map would wait for the pin).
  class MemoPin {
   public:
    explicit MemoPin(Table& table);
    ~MemoPin();
    MemoPin(const MemoPin&) = delete;
    MemoPin& operator=(const MemoPin&) = delete;

   private:
    MappedFile* file_ = nullptr;
  };
  // FIELD of the current record as get() gives it, as a view: C, N, D and L
  // of the record (valid until the handle moves), a memo of the memo file's
  // map while PIN lives, or of COPY where the map does not hold it.
  Status view(int field, const MemoPin& pin, std::string& copy, std::string_view& out);

  bool deleted();
  Status set_deleted(bool deleted);

  // append_start() begins a blank record, set() fills it, append() writes
  // it at the end and makes it current; any positioning call abandons it.
  Status append_start();
  Status append();
  // Appends between these two share one update of the table: its update
  // lock is held throughout and the index is written once, at the end. When
  // any write of the series failed (or the index's final write fails),
  // end_appends takes back every row the series appended and fails.
  Status begin_appends();
  Status end_appends();

  // Exclusive handles only. pack() drops deleted records and renumbers;
  // compact_memos() rewrites the memo file without unreferenced space.
  Status pack();
  Status compact_memos();
  // Cuts what lies past the counted records (a row that a kill stopped
  // between its write and the count's) and ends the file with its end mark;
  // DROPPED tells whether there was anything to cut. This engine never
  // reads past the count, but a reader that reads to the end mark would
  // take such a row for a live one.
  Status drop_uncounted_tail(bool& dropped);

  // The file's index observer (null when none); shared by all its handles.
  Status set_observer(std::shared_ptr<TableObserver> observer);
  TableObserver* observer() const;

 private:
  Status load(uint32_t recno);
  Status go_end(bool last);
  Status reload_if_stale();
  void park_at_eof(uint32_t count);
  Status write_record_bytes(uint32_t offset, std::string_view bytes);
  // stands (when given) says whether the record holds the new bytes after it:
  // a failed index upkeep without a failed write keeps the change.
  Status write_locked(uint32_t offset, std::string_view bytes, const std::string& before, bool* stands = nullptr);
  // Puts SIZE bytes at OFFSET of the current record back as BEFORE has them
  // (the index left to the caller).
  void restore_record(uint32_t offset, size_t size, const std::string& before);
  Status field_for_write(int field, const FieldInfo*& info);
  // Stores VALUE as the memo of FIELD, or with ADD at the end of it.
  Status write_memo(int field, std::string_view value, bool add);
  void undo_append(uint32_t count, const MemoUndo& memos);
  Status end_file_after(uint32_t count);
  void note_own_write();

  std::shared_ptr<TableFile> file_;
  OpenMode mode_ = OpenMode::shared;
  std::string buffer_;       // the current record
  uint64_t generation_ = 0;  // the file's write generation buffer_ was read at
  uint32_t recno_ = 0;
  bool eof_ = true;
  bool bof_ = true;
  bool appending_ = false;
  bool wrote_ = false;
  std::vector<std::pair<int, std::string>> pending_memos_;
  // A series of appends (begin_appends): the count before it, the failures
  // before it, and each appended row's memo undo, in order.
  bool in_series_ = false;
  uint32_t series_count_ = 0;
  uint64_t series_failures_ = 0;
  std::vector<MemoUndo> series_memos_;
};

}  // namespace xbase
