// Writes that fail: each change (appends, field and memo updates, index
// changes, a page split) is run with its Nth write refused, for every N the
// change makes, and with a full disk. A change whose write failed reports
// it and leaves the files exactly as before (rows, header count, file
// lengths, the memo file byte for byte, every index entry); with the
// writes let through again the same change succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/write_faults.h"
#include "tests/xbase/scratch.h"
#include "xbase/format.h"
#include "xbase/index.h"
#include "xbase/table_index.h"
#include "xbase/xbase.h"

namespace {

using xbase::Status;
using xbase::Table;

// Everything a failed change must leave as it was.
struct Snapshot {
  uint32_t count = 0;
  uint64_t dbf_size = 0;
  uint64_t fpt_size = 0;
  std::string fpt_next_free;  // the memo file's first four bytes
  std::string fpt;            // the memo file's bytes, the zeroed blocks of a moved memo among them
  std::vector<std::string> rows;     // record image and the memo's text
  std::vector<std::string> entries;  // per tag: "key recno" lines
  bool operator==(const Snapshot&) const = default;
};

std::string describe(const Snapshot& s) {
  std::string out = "count " + std::to_string(s.count) + ", dbf " + std::to_string(s.dbf_size) + " bytes, fpt " +
                    std::to_string(s.fpt_size) + " bytes, " + std::to_string(s.rows.size()) + " rows";
  for (const std::string& tag : s.entries) out += "\n" + tag;
  return out;
}

const std::vector<xbase::FieldDef> kFields = {
    {"NAME", 'C', 40, 0}, {"AGE", 'N', 5, 0}, {"BORN", 'D', 8, 0}, {"NOTE", 'M', 10, 0}};

std::string name_of(int i) { return "member number " + std::to_string(1000 + i * 7919 % 4001); }

Status append_to(Table& table, int i) {
  Status s = table.append_start();
  if (s == Status::ok) s = table.set("NAME", name_of(i));
  if (s == Status::ok) s = table.set("AGE", std::to_string(20 + i % 60));
  if (s == Status::ok) s = table.set("NOTE", "note of row " + std::to_string(i) + std::string(size_t(i % 5) * 40, 'x'));
  return s == Status::ok ? table.append() : s;
}

// The table every case starts from: ROWS rows, two tags, a memo on each.
Status make_rows(Table& table, const std::string& path, int rows) {
  Status s = table.create(path, kFields);
  if (s == Status::ok) s = xbase::create_tag(table, "NAME", "UPPER(NAME)");
  if (s == Status::ok) s = xbase::create_tag(table, "AGE", "AGE");
  for (int i = 0; i < rows && s == Status::ok; ++i) s = append_to(table, i);
  return s;
}

class WriteFailures : public ::testing::Test {
 public:
  void TearDown() override { WriteFaults::clear(); }

  std::string path() const { return dir_.file("t"); }

  // A fresh table of ROWS rows, with two tags and a memo on every row.
  void make_table(int rows) {
    table_.close();
    ASSERT_EQ(make_rows(table_, path(), rows), Status::ok);
  }

  Status append_row(int i) { return append_to(table_, i); }

  // Read back from a new handle, so that nothing this handle holds counts.
  Snapshot snapshot() {
    Snapshot s;
    Table reader;
    EXPECT_EQ(reader.open(path(), xbase::OpenMode::shared), Status::ok);
    EXPECT_EQ(reader.record_count(s.count), Status::ok);
    s.dbf_size = std::filesystem::file_size(path() + ".dbf");
    s.fpt_size = std::filesystem::file_size(path() + ".fpt");
    s.fpt = file_bytes(path() + ".fpt");
    s.fpt_next_free = s.fpt.substr(0, 4);
    for (uint32_t r = 1; r <= s.count; ++r) {
      EXPECT_EQ(reader.go(r), Status::ok);
      std::string note;
      EXPECT_EQ(reader.get("NOTE", note), Status::ok);
      s.rows.push_back(std::string(reader.record()) + "|" + note);
    }
    xbase::TableIndex* index = xbase::index_of(reader);
    EXPECT_NE(index, nullptr);
    if (index == nullptr) return s;
    for (int tag = 0; tag < index->tag_count(); ++tag) {
      std::string problem;
      EXPECT_EQ(index->check(tag, problem), Status::ok);
      EXPECT_EQ(problem, "") << "tag " << index->info(tag).name;
      std::string lines;
      xbase::CdxPosition pos;
      for (Status at = index->first(tag, pos); at == Status::ok; at = index->next(pos))
        lines += pos.key + " " + std::to_string(pos.recno) + "\n";
      s.entries.push_back(lines);
    }
    return s;
  }

  // Runs CHANGE on the table MAKE leaves, with its Nth write refused, for
  // N = 1, 2, ... until the change makes no more writes. Each refused run
  // reports io_error and leaves the files as MAKE left them; let through
  // again on the same handle, the change leaves AFTER, as it does when no
  // write is refused. Gives the number of refused runs.
  int refuse_each_write(const std::function<void()>& make, const std::function<Status()>& change,
                        const Snapshot& after, uint64_t most_writes) {
    int failures = 0;
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth) + " refused");
      EXPECT_LT(nth, most_writes);
      if (nth >= most_writes) return failures;
      make();
      const Snapshot before = snapshot();
      const std::string index_before = index_image();
      WriteFaults::fail_nth(nth, nth % 2 ? EIO : ENOSPC);
      const Status result = change();
      const bool refused = WriteFaults::refused() > 0;
      WriteFaults::clear();
      if (!refused) {
        // Past the change's last write: it ran whole.
        EXPECT_EQ(result, Status::ok);
        EXPECT_EQ(snapshot(), after);
        return failures;
      }
      ++failures;
      EXPECT_EQ(result, Status::io_error);
      const Snapshot now = snapshot();
      EXPECT_EQ(now, before) << "now:\n" << describe(now) << "\nbefore:\n" << describe(before);
      EXPECT_TRUE(index_image() == index_before) << "the index file differs from the one before the change";
      EXPECT_EQ(change(), Status::ok);
      EXPECT_EQ(snapshot(), after);
    }
  }

  // The index file's bytes but for the directory's change counter, which an
  // undone change moves on (so that readers elsewhere read its pages again);
  // its free list, page by page, is as it was.
  std::string index_image() const {
    std::string bytes = file_bytes(path() + ".cdx");
    if (bytes.size() >= 12) bytes.replace(8, 4, 4, '\0');
    return bytes;
  }

  ScratchDir dir_;
  Table table_;
};

struct Change {
  const char* name;
  int rows;  // in the table before the change
  std::function<Status(WriteFailures&, Table&)> run;
  // Run on the made table before the change, not counted as its writes.
  std::function<Status(Table&)> prepare = nullptr;
};

Status append_note(Table& table, uint32_t row, const std::string& suffix) {
  Status s = table.go(row);
  return s == Status::ok ? table.append_to_memo(table.field_index("NOTE"), suffix) : s;
}

Status set_note(Table& table, uint32_t row, const std::string& text) {
  Status s = table.go(row);
  return s == Status::ok ? table.set("NOTE", text) : s;
}

// The number of rows after which the next append splits a leaf of the NAME
// tag (the index file grows by a page).
int rows_before_a_split() {
  ScratchDir dir;
  Table table;
  const std::string path = dir.file("probe");
  if (table.create(path, kFields) != Status::ok) return -1;
  if (xbase::create_tag(table, "NAME", "UPPER(NAME)") != Status::ok) return -1;
  for (int i = 0; i < 2000; ++i) {
    const uint64_t before = std::filesystem::file_size(path + ".cdx");
    table.append_start();
    table.set("NAME", name_of(i));
    if (table.append() != Status::ok) return -1;
    if (std::filesystem::file_size(path + ".cdx") > before) return i;
  }
  return -1;
}

std::string renamed(int row) { return "renamed row " + std::to_string(row); }

// Rows of a table of kFreePageRows renamed one after the other, in record
// order, until a renaming gives a page of the NAME tag back to the index
// file's free list; then the appends after which the next append takes that
// page. With the rows renamed before (and the rows appended before) as the
// change's preparation, both changes are single writes of the kind asked.
constexpr int kFreePageRows = 300;
struct FreePageProbe {
  int renames = -1;  // the renaming that frees a page is of this row
  int appends = -1;  // appends before the one that takes it
};
FreePageProbe free_page_probe() {
  ScratchDir dir;
  Table table;
  const std::string path = dir.file("probe");
  FreePageProbe probe;
  if (make_rows(table, path, kFreePageRows) != Status::ok) return probe;
  const auto list_head = [&] { return file_bytes(path + ".cdx").substr(4, 4); };
  const std::string empty = list_head();
  for (int row = 1; row <= kFreePageRows && probe.renames < 0; ++row) {
    if (table.go(uint32_t(row)) != Status::ok || table.set("NAME", renamed(row)) != Status::ok) return probe;
    if (list_head() != empty) probe.renames = row;
  }
  const std::string listed = list_head();
  for (int i = 0; i < 2000 && probe.renames > 0; ++i) {
    if (append_to(table, kFreePageRows + i) != Status::ok) return probe;
    if (list_head() != listed) {
      probe.appends = i;
      break;
    }
  }
  return probe;
}

Status rename_rows(Table& table, int first, int last) {
  Status s = Status::ok;
  for (int row = first; row <= last && s == Status::ok; ++row) {
    s = table.go(uint32_t(row));
    if (s == Status::ok) s = table.set("NAME", renamed(row));
  }
  return s;
}

std::vector<Change> changes() {
  const int split = rows_before_a_split();
  const FreePageProbe freed = free_page_probe();
  return {
      {"append with a memo", 6, [](WriteFailures& t, Table&) { return t.append_row(6); }},
      {"append splitting an index page", split, [split](WriteFailures& t, Table&) { return t.append_row(split); }},
      {"indexed field update",
       6,
       [](WriteFailures&, Table& table) {
         Status s = table.go(3);
         return s == Status::ok ? table.set("NAME", "a new name for row three") : s;
       }},
      {"plain field update",
       6,
       [](WriteFailures&, Table& table) {
         Status s = table.go(2);
         return s == Status::ok ? table.set("BORN", "20260101") : s;
       }},
      // Its first rewrite takes a room for two of it at the end ...
      {"memo rewritten",
       6,
       [](WriteFailures&, Table& table) { return set_note(table, 5, "short"); }},
      // ... where the next one stands flush with the room's end ...
      {"memo rewritten in its room", 6,
       [](WriteFailures&, Table& table) { return set_note(table, 5, "shorter"); },
       [](Table& table) { return set_note(table, 5, "short"); }},
      // ... and the one after it at the room's start again.
      {"memo rewritten at its room's start", 6,
       [](WriteFailures&, Table& table) { return set_note(table, 5, "shortest"); },
       [](Table& table) {
         Status s = set_note(table, 5, "short");
         return s == Status::ok ? set_note(table, 5, "shorter") : s;
       }},
      // The file's last memo rewritten longer: its room grows past the end.
      {"memo rewritten longer at the end of the file", 6,
       [](WriteFailures&, Table& table) { return set_note(table, 6, std::string(2000, 'l')); }},
      {"memo grown to the end of the file",
       6,
       [](WriteFailures&, Table& table) { return set_note(table, 1, std::string(3000, 'm')); }},
      // The blocks it leaves are zeroed after its row points nowhere.
      {"memo emptied",
       6,
       [](WriteFailures&, Table& table) { return set_note(table, 4, ""); }},
      {"delete mark",
       6,
       [](WriteFailures&, Table& table) {
         Status s = table.go(4);
         return s == Status::ok ? table.set_deleted(true) : s;
       }},
      // The last memo of the file grows where it stands.
      {"memo appended at the end of the file", 6,
       [](WriteFailures&, Table& table) { return append_note(table, 6, std::string(300, 'e')); }},
      // A memo in the middle outgrows its blocks and moves, with room.
      {"memo appended and moved", 6,
       [](WriteFailures&, Table& table) { return append_note(table, 2, std::string(300, 'v')); }},
      // A memo that moved with room takes the next bytes in place.
      {"memo appended in its room", 6, [](WriteFailures&, Table& table) { return append_note(table, 2, " z"); },
       [](Table& table) {
         Status s = append_note(table, 2, std::string(300, 'v'));
         return s == Status::ok ? append_note(table, 6, "f") : s;
       }},
      // The free list in the directory's header changes with the page.
      {"key change giving an index page back", kFreePageRows,
       [freed](WriteFailures&, Table& table) {
         return freed.renames > 0 ? rename_rows(table, freed.renames, freed.renames) : Status::bad_argument;
       },
       [freed](Table& table) { return rename_rows(table, 1, freed.renames - 1); }},
      {"append taking an index page from the free list", kFreePageRows,
       [freed](WriteFailures& t, Table&) {
         return freed.appends >= 0 ? t.append_row(kFreePageRows + freed.appends) : Status::bad_argument;
       },
       [freed](Table& table) {
         Status s = rename_rows(table, 1, freed.renames);
         for (int i = 0; i < freed.appends && s == Status::ok; ++i) s = append_to(table, kFreePageRows + i);
         return s;
       }},
  };
}

}  // namespace

TEST_F(WriteFailures, EveryFailedWriteLeavesTheTableAsBefore) {
  auto& self = *this;
  for (const Change& change : changes()) {
    SCOPED_TRACE(change.name);
    ASSERT_GT(change.rows, 0);
    self.make_table(change.rows);
    if (change.prepare) ASSERT_EQ(change.prepare(table_), Status::ok);
    ASSERT_EQ(change.run(*this, table_), Status::ok);
    const Snapshot after = snapshot();
    const int failures = refuse_each_write(
        [&] {
          self.make_table(change.rows);
          if (change.prepare) ASSERT_EQ(change.prepare(table_), Status::ok);
        },
        [&] { return change.run(*this, table_); }, after, 200);
    EXPECT_GT(failures, 0);
  }
}

TEST_F(WriteFailures, AFullDiskRefusesWhatGrowsAFileAndNothingElse) {
  auto& self = *this;
  struct Expect {
    const char* change;
    bool grows;
  };
  const Expect expected[] = {
      {"append with a memo", true},       {"append splitting an index page", true},
      {"indexed field update", false},    {"plain field update", false},
      {"memo rewritten", true},           {"memo rewritten in its room", false},
      {"memo rewritten at its room's start", false},
      {"memo rewritten longer at the end of the file", true},
      {"memo grown to the end of the file", true},
      {"memo emptied", false},            {"delete mark", false},
      {"memo appended at the end of the file", true},
      {"memo appended and moved", true},
      {"memo appended in its room", false},
      {"key change giving an index page back", false},
      {"append taking an index page from the free list", true},
  };
  const std::vector<Change> all = changes();
  ASSERT_EQ(all.size(), std::size(expected));
  for (size_t i = 0; i < all.size(); ++i) {
    const Change& change = all[i];
    SCOPED_TRACE(change.name);
    ASSERT_EQ(std::string(change.name), expected[i].change);
    self.make_table(change.rows);
    if (change.prepare) ASSERT_EQ(change.prepare(table_), Status::ok);
    const Snapshot before = snapshot();
    WriteFaults::fail_file("", ENOSPC, true);
    const Status result = change.run(*this, table_);
    WriteFaults::clear();
    if (expected[i].grows) {
      EXPECT_EQ(result, Status::io_error);
      EXPECT_EQ(xbase::last_write_error(), ENOSPC);
      EXPECT_EQ(snapshot(), before);
    } else {
      EXPECT_EQ(result, Status::ok);
    }
  }
}

// What a memo file must hold for every reader: each row's memo whole below
// the header's next free block and inside the file, past the header, no two
// rows' memos on a common block. Empty when it does.
std::string memo_file_problems(const std::string& path) {
  const std::string fpt = file_bytes(path + ".fpt");
  if (fpt.size() < xbase::fpt_header_bytes) return "the memo file is shorter than its header";
  auto be32 = [&](uint64_t at) {
    return uint32_t(uint8_t(fpt[at])) << 24 | uint32_t(uint8_t(fpt[at + 1])) << 16 |
           uint32_t(uint8_t(fpt[at + 2])) << 8 | uint32_t(uint8_t(fpt[at + 3]));
  };
  const uint64_t block_size = uint64_t(uint8_t(fpt[6])) << 8 | uint8_t(fpt[7]);
  const uint64_t next_free = be32(0);
  if (block_size == 0 || next_free * block_size > fpt.size() + block_size - 1)
    return "the next free block lies past the file's end";
  Table reader;
  if (reader.open(path, xbase::OpenMode::shared) != Status::ok) return "the table does not open";
  const xbase::FieldInfo& note = reader.fields()[size_t(reader.field_index("NOTE"))];
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  std::string problems;
  for (Status at = reader.top(); at == Status::ok && !reader.eof(); at = reader.skip(1)) {
    uint32_t block = 0;
    if (xbase::parse_memo_pointer(reader.record().substr(note.offset, note.length), block) != Status::ok) {
      problems += "row " + std::to_string(reader.recno()) + ": no memo pointer\n";
      continue;
    }
    if (block == 0) continue;
    const uint64_t offset = block * block_size;
    if (offset < xbase::fpt_header_bytes || block >= next_free) {
      problems += "row " + std::to_string(reader.recno()) + ": block " + std::to_string(block) + " outside\n";
      continue;
    }
    const uint64_t end = block + (8 + uint64_t(be32(offset + 4)) + block_size - 1) / block_size;
    if (end > next_free) problems += "row " + std::to_string(reader.recno()) + ": past the next free block\n";
    spans.emplace_back(block, end);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) problems += "two memos share block " + std::to_string(spans[i].first) + "\n";
  return problems;
}

std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += digits[uint8_t(c) >> 4];
    out += digits[uint8_t(c) & 15];
  }
  return out;
}

// A kill in the middle of a memo change: the change runs in a child process
// that ends, as a kill ends it, right before its Nth write reaches the files,
// or right after the first half of that write did (the kernel cuts a write
// that spans pages at a page boundary), for each write the change makes.
// Read afresh, by us and by dbfread, the changed memo is the one it was or
// the one it became, byte for byte, never bytes of both; every other memo is
// as it was, and the memo file checks clean.
TEST_F(WriteFailures, AMemoChangeKilledAtAnyWriteLeavesItAsBeforeOrAsAfter) {
  auto set_to = [](uint32_t row, const std::string& text) {
    return [row, text](Table& table) { return set_note(table, row, text); };
  };
  auto add_to = [](uint32_t row, const std::string& suffix) {
    return [row, suffix](Table& table) { return append_note(table, row, suffix); };
  };
  auto in_turn = [](std::vector<std::function<Status(Table&)>> steps) {
    return [steps](Table& table) {
      for (const auto& step : steps)
        if (Status s = step(table); s != Status::ok) return s;
      return Status::ok;
    };
  };
  struct Cut {
    const char* name;
    uint32_t row;
    std::function<Status(Table&)> run;
    std::function<Status(Table&)> prepare = nullptr;
  };
  // Row 3 holds "note of row 2" and 80 x's, row 5 "note of row 4" and 160
  // x's, row 6 (the file's last memo) "note of row 5". A memo rewritten
  // once (150 p's) has a room of eight blocks: copies take turns at its
  // start and flush with its end.
  const Cut cuts[] = {
      {"shorter", 5, set_to(5, "short")},
      {"as long, other bytes", 5, set_to(5, std::string(173, 'y'))},
      {"as long, its bytes reordered", 5, set_to(5, std::string(160, 'x') + "note of row 4")},
      {"its start kept, the rest changed", 5, set_to(5, "note of row 4" + std::string(100, 'q'))},
      {"cut to its start", 5, set_to(5, "note of row")},
      {"longer, past its blocks, in the middle of the file", 3, set_to(3, std::string(3000, 'm'))},
      {"longer, the file's last", 6, set_to(6, std::string(2000, 'l'))},
      {"rewritten behind itself in its room", 5, set_to(5, std::string(120, 'r')), set_to(5, std::string(150, 'p'))},
      {"rewritten in front of itself in its room", 5, set_to(5, std::string(100, 's')),
       in_turn({set_to(5, std::string(150, 'p')), set_to(5, std::string(120, 'r'))})},
      {"longer, inside its room", 5, set_to(5, std::string(190, 'g')),
       in_turn({set_to(5, std::string(150, 'p')), set_to(5, std::string(100, 's'))})},
      {"longer, past its room", 5, set_to(5, std::string(400, 'w')), set_to(5, std::string(150, 'p'))},
      {"emptied", 5, set_to(5, "")},
      {"emptied in its room", 5, set_to(5, ""), set_to(5, std::string(150, 'p'))},
      {"appended to at the file's end", 6, add_to(6, std::string(300, 'e'))},
      {"appended to in its room", 5, add_to(5, " z"), set_to(5, std::string(150, 'p'))},
      {"appended to past its blocks", 3, add_to(3, std::string(300, 'a'))},
  };
  auto notes = [&] {
    std::vector<std::string> out;
    Table reader;
    EXPECT_EQ(reader.open(path(), xbase::OpenMode::shared), Status::ok);
    uint32_t count = 0;
    EXPECT_EQ(reader.record_count(count), Status::ok);
    for (uint32_t r = 1; r <= count; ++r) {
      EXPECT_EQ(reader.go(r), Status::ok);
      std::string note;
      EXPECT_EQ(reader.get("NOTE", note), Status::ok);
      out.push_back(note);
    }
    return out;
  };
  // The child's seam counts the writes; at the Nth it ends the process, or
  // refuses it (the refused write leaves its first half) and ends the
  // process at the next write or when the change returns.
  static uint64_t writes = 0, cut_at = 0;
  static bool tear = false, torn = false;
  auto killed_at = [&](uint64_t n, bool halfway, const std::function<Status(Table&)>& run) {
    const pid_t child = ::fork();
    if (child == 0) {
      writes = 0;
      cut_at = n;
      tear = halfway;
      torn = false;
      xbase::write_fault_call = [](int, uint64_t) {
        if (torn) _exit(3);
        if (++writes != cut_at) return 0;
        if (!tear) _exit(3);
        torn = true;
        return EIO;
      };
      run(table_);
      _exit(torn ? 3 : 0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 3;
  };
  // Every state a kill left, for dbfread to read in one run at the end.
  std::vector<std::string> kept;
  std::string engine_read;
  auto& self = *this;
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    auto make = [&] {
      self.make_table(6);
      if (cut.prepare) ASSERT_EQ(cut.prepare(table_), Status::ok);
    };
    make();
    const std::vector<std::string> before = notes();
    ASSERT_EQ(cut.run(table_), Status::ok);
    const std::vector<std::string> after = notes();
    ASSERT_NE(before[cut.row - 1], after[cut.row - 1]);
    for (bool halfway : {false, true})
      for (uint64_t kill = 1;; ++kill) {
        SCOPED_TRACE((halfway ? "killed halfway through write " : "killed before write ") + std::to_string(kill));
        ASSERT_LT(kill, 100u);
        make();
        const bool killed = killed_at(kill, halfway, cut.run);
        const std::vector<std::string> now = notes();
        ASSERT_EQ(now.size(), before.size());
        for (size_t r = 0; r < now.size(); ++r) {
          if (r + 1 == cut.row)
            EXPECT_TRUE(now[r] == before[r] || now[r] == after[r])
                << "row " << r + 1 << ": " << now[r].size() << " bytes: " << now[r].substr(0, 80);
          else
            EXPECT_EQ(now[r], before[r]) << "row " << r + 1;
        }
        EXPECT_EQ(memo_file_problems(path()), "");
        const std::string state = dir_.file("kept" + std::to_string(kept.size()));
        std::filesystem::create_directory(state);
        for (const char* extension : {".dbf", ".fpt"})
          std::filesystem::copy_file(path() + extension, state + "/t" + extension);
        kept.push_back(state + "/t.dbf");
        for (const std::string& note : now) engine_read += kept.back() + " " + hex_of(note) + "\n";
        if (!killed) {
          EXPECT_EQ(now[cut.row - 1], after[cut.row - 1]);  // ran whole
          break;
        }
      }
  }
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", R"(
import sys, dbfread
class MemoAsBytes(dbfread.FieldParser):
    def parseM(self, field, data):
        text = super().parseM(field, data)
        return b'' if text is None else text.encode('latin-1')
for path in sys.argv[1:]:
    for row in dbfread.DBF(path, load=True, encoding='latin-1', parserclass=MemoAsBytes).records:
        print(path, row['NOTE'].hex())
)"};
  argv.insert(argv.end(), kept.begin(), kept.end());
  const ProcessResult dbfread = RunProcess(argv, "/dev/null", 120);
  EXPECT_EQ(dbfread.status, 0) << dbfread.err;
  EXPECT_TRUE(dbfread.out == engine_read) << "dbfread reads other memos than we do";
}

TEST_F(WriteFailures, TheFailedWritesOfAThreadAreCounted) {
  auto& self = *this;
  self.make_table(3);
  const uint64_t before = xbase::write_failures();
  ASSERT_EQ(self.append_row(3), Status::ok);
  EXPECT_EQ(xbase::write_failures(), before);
  WriteFaults::fail_file(".dbf", EIO, false);
  EXPECT_EQ(self.append_row(4), Status::io_error);
  WriteFaults::clear();
  EXPECT_GT(xbase::write_failures(), before);
  EXPECT_EQ(xbase::last_write_error(), EIO);
  // Another thread's count is its own.
  uint64_t other = 1;
  std::thread([&] { other = xbase::write_failures(); }).join();
  EXPECT_EQ(other, 0u);
  // A refused sync counts as well.
  const uint64_t synced = xbase::write_failures();
  WriteFaults::fail_file(".cdx", EIO, false);
  EXPECT_EQ(xbase::sync_files(path()), Status::io_error);
  WriteFaults::clear();
  EXPECT_EQ(xbase::write_failures(), synced + 1);
}

// Rows appended in a series stand as the same rows appended one by one; a
// write refused anywhere in the series (the rows', or the index's at its
// end) takes back every row of it, and the series then goes through whole.
TEST_F(WriteFailures, ASeriesOfAppendsStandsOrGoesWhole) {
  auto& self = *this;
  // The series splits a leaf of the NAME tag on its way.
  const int first = std::max(1, rows_before_a_split() - 3);
  constexpr int kRows = 8;
  const auto series = [&]() {
    Status s = table_.begin_appends();
    if (s != Status::ok) return s;
    for (int i = first; i < first + kRows && s == Status::ok; ++i) s = self.append_row(i);
    const Status ended = table_.end_appends();
    return s == Status::ok ? ended : s;
  };
  self.make_table(first);
  for (int i = first; i < first + kRows; ++i) ASSERT_EQ(self.append_row(i), Status::ok);
  const Snapshot one_by_one = snapshot();
  self.make_table(first);
  ASSERT_EQ(series(), Status::ok);
  ASSERT_EQ(snapshot(), one_by_one);
  const int failures = refuse_each_write([&] { self.make_table(first); }, series, one_by_one, 400);
  EXPECT_GT(failures, kRows);
}

TEST_F(WriteFailures, APeerReadsTheTableAfterAFullDisk) {
  auto& self = *this;
  self.make_table(10);
  WriteFaults::fail_file("", ENOSPC, true);
  for (int i = 10; i < 13; ++i) EXPECT_EQ(self.append_row(i), Status::io_error);
  WriteFaults::clear();
  ASSERT_EQ(self.append_row(10), Status::ok);
  table_.close();
  ProcessResult r = RunProcess({"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/xbase/peers/dbfread_dump.py",
                                path() + ".dbf"},
                               "/dev/null", 60);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "count 11");
  size_t live = 0;
  for (size_t at = r.out.find("\nL\t"); at != std::string::npos; at = r.out.find("\nL\t", at + 1)) ++live;
  EXPECT_EQ(live, 11u);
  // No torn row past the count: the file ends with the last row's end mark.
  const std::string dbf = file_bytes(path() + ".dbf");
  const size_t header = uint8_t(dbf[8]) | size_t(uint8_t(dbf[9])) << 8;
  const size_t record = uint8_t(dbf[10]) | size_t(uint8_t(dbf[11])) << 8;
  EXPECT_EQ(dbf.size(), header + 11 * record + 1);
  EXPECT_EQ(dbf.back(), '\x1a');
}

// While another process has the table open for writing it may map the data
// file, and a map over bytes cut away faults: the undone row's bytes then
// stay past the end mark, the count never covers them, and the next row
// writes over them.
TEST_F(WriteFailures, AnUndoneAppendCutsNoFileAnotherProcessMayMap) {
  auto& self = *this;
  self.make_table(3);
  const Snapshot before = snapshot();
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    Table other;
    char answer = other.open(path(), xbase::OpenMode::shared) == Status::ok ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1 || ::read(done[0], &answer, 1) < 0) _exit(1);
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  // The row and its count reach the data file; the index write then fails.
  WriteFaults::fail_file(".cdx", EIO, false, true);
  EXPECT_EQ(self.append_row(3), Status::io_error);
  WriteFaults::clear();
  Snapshot now = snapshot();
  EXPECT_EQ(now.count, before.count);
  EXPECT_EQ(now.rows, before.rows);
  EXPECT_EQ(now.entries, before.entries);
  EXPECT_GT(now.dbf_size, before.dbf_size);
  const std::string dbf = file_bytes(path() + ".dbf");
  const size_t header = uint8_t(dbf[8]) | size_t(uint8_t(dbf[9])) << 8;
  const size_t record = uint8_t(dbf[10]) | size_t(uint8_t(dbf[11])) << 8;
  EXPECT_EQ(dbf[header + 3 * record], '\x1a');
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  // Alone again: an undone append cuts the file back.
  WriteFaults::fail_file(".cdx", EIO, false, true);
  EXPECT_EQ(self.append_row(3), Status::io_error);
  WriteFaults::clear();
  EXPECT_EQ(snapshot().dbf_size, header + 3 * record + 1);
  ASSERT_EQ(self.append_row(3), Status::ok);
  now = snapshot();
  EXPECT_EQ(now.count, 4u);
  EXPECT_EQ(now.dbf_size, header + 4 * record + 1);
}

// An index that cannot be brought up to date although no write failed (here
// its directory no longer reads) keeps the row's change and says so. A memo
// the change moved to new blocks stays with its row: the next memo written
// must not take those blocks, or the row would read another row's text.
TEST_F(WriteFailures, AMovedMemoStaysWithItsRowWhenTheIndexFailsWithoutAFailedWrite) {
  make_table(6);
  const std::string cdx = path() + ".cdx";
  const std::string header = file_bytes(cdx).substr(0, 16);
  const auto put_header = [&](const std::string& bytes) {
    const int fd = ::open(cdx.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    ::close(fd);
  };
  // Another change counter and no key length: the directory read again fails.
  put_header(header.substr(0, 8) + std::string(8, '\0'));
  ASSERT_EQ(table_.go(1), Status::ok);
  EXPECT_NE(table_.set("NOTE", std::string(3000, 'm')), Status::ok);
  ASSERT_EQ(table_.go(2), Status::ok);
  EXPECT_NE(table_.set("NOTE", std::string(3000, 'n')), Status::ok);
  table_.close();
  put_header(header);

  Table reader;
  ASSERT_EQ(reader.open(path(), xbase::OpenMode::shared), Status::ok);
  for (const auto& [row, text] : {std::pair{1u, std::string(3000, 'm')}, std::pair{2u, std::string(3000, 'n')}}) {
    SCOPED_TRACE(row);
    ASSERT_EQ(reader.go(row), Status::ok);
    std::string note;
    EXPECT_EQ(reader.get("NOTE", note), Status::ok);
    EXPECT_EQ(note, text);
  }
}
