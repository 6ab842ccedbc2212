// Rows of one table: creation, values of every column type, navigation, the
// deleted flag, several handles, access modes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "tests/xbase/scratch.h"
#include "xbase/xbase.h"

using xbase::OpenMode;
using xbase::Status;
using xbase::Table;

namespace {

// Returns void because the ASSERT macros need it. A failed assertion leaves only this helper, and
// the calling test goes on.
void append_row(Table& t, const std::vector<std::pair<std::string, std::string>>& values) {
  ASSERT_EQ(t.append_start(), Status::ok);
  for (const auto& [name, value] : values) ASSERT_EQ(t.set(name, value), Status::ok) << name;
  ASSERT_EQ(t.append(), Status::ok);
}

// Uses EXPECT because a function that returns a value cannot use ASSERT; after a failed read the
// caller still gets out.
std::string field(Table& t, const std::string& name) {
  std::string out;
  EXPECT_EQ(t.get(name, out), Status::ok) << name;
  return out;
}

// Each test starts with an empty, open table of the five sample columns. dir is declared before
// table, so the handle goes before the directory is removed.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(table.create(dir.file("people"), sample_fields()), Status::ok); }
  ScratchDir dir;
  Table table;
};

TEST_F(TableTest, CreateGivesEmptyTableWithFixedWidths) {
  // Starts at 99 so that the zero below must have been written by the call.
  uint32_t count = 99;
  ASSERT_EQ(table.record_count(count), Status::ok);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(table.eof());
  EXPECT_TRUE(table.bof());
  ASSERT_EQ(table.fields().size(), 5u);
  // Names come back in capitals. Offsets start at 1 because byte 0 of a record is its deleted
  // flag, and each adds the length before it: 1+20=21, 21+5=26, 26+8=34, 34+1=35.
  struct Expect {
    const char* name;
    char type;
    uint32_t offset, length;
  } expected[] = {{"NAME", 'C', 1, 20}, {"AGE", 'N', 21, 5}, {"BORN", 'D', 26, 8}, {"OK", 'L', 34, 1}, {"NOTE", 'M', 35, 10}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(table.fields()[i].name, expected[i].name);
    EXPECT_EQ(table.fields()[i].type, expected[i].type);
    EXPECT_EQ(table.fields()[i].offset, expected[i].offset);
    EXPECT_EQ(table.fields()[i].length, expected[i].length);
  }
  // The lookup ignores case and counts from 0; an unknown name gives -1.
  EXPECT_EQ(table.field_index("note"), 4);
  EXPECT_EQ(table.field_index("missing"), -1);
  EXPECT_EQ(table.table_flags(), 0x02);
  struct stat st;
  ASSERT_EQ(stat(dir.file("people.dbf").c_str(), &st), 0);
  // 32+160+1+1 = 194 bytes.
  EXPECT_EQ(st.st_size, 32 + 5 * 32 + 1 + 1);  // header, descriptors, 0x0D, 0x1A
  ASSERT_EQ(stat(dir.file("people.fpt").c_str(), &st), 0);
  // With no memo stored yet, the memo file is its header block alone.
  EXPECT_EQ(st.st_size, 512);
}

TEST_F(TableTest, BadDefinitionsAreRefused) {
  Table t;
  // In turn: no columns, an empty name, a name of 11 characters, a blank in the name, an unknown
  // type, lengths 0 and 255, four decimals in a width of 5, which leaves no digit before the
  // point, and two names that differ only in case.
  struct Case {
    std::vector<xbase::FieldDef> defs;
  } cases[] = {
      {{}},
      {{{"", 'C', 5, 0}}},
      {{{"ELEVENCHARS", 'C', 5, 0}}},
      {{{"A B", 'C', 5, 0}}},
      {{{"X", 'Q', 5, 0}}},
      {{{"X", 'C', 0, 0}}},
      {{{"X", 'C', 255, 0}}},
      {{{"X", 'N', 5, 4}}},
      {{{"X", 'C', 5, 0}, {"x", 'N', 5, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(t.create(dir.file("bad"), c.defs), Status::bad_argument);
}

TEST_F(TableTest, ValuesOfEveryTypeRoundTrip) {
  append_row(table, {{"Name", "alice"}, {"Age", "42"}, {"Born", "20010105"}, {"Ok", "T"}, {"Note", "line1\r\nline2"}});
  EXPECT_EQ(table.recno(), 1u);
  EXPECT_FALSE(table.eof());
  // Text is padded on the right to its column and numbers on the left, while a memo comes back at
  // its own length with its line break intact.
  EXPECT_EQ(field(table, "Name"), "alice" + std::string(15, ' '));
  EXPECT_EQ(field(table, "Age"), "   42");
  EXPECT_EQ(field(table, "Born"), "20010105");
  EXPECT_EQ(field(table, "Ok"), "T");
  EXPECT_EQ(field(table, "Note"), "line1\r\nline2");
  // The same values after reopening: they came from the files.
  ASSERT_EQ(table.close(), Status::ok);
  // The path may carry the .dbf extension or leave it out; other tests open the same table as
  // "people".
  ASSERT_EQ(table.open(dir.file("people.dbf"), OpenMode::shared), Status::ok);
  EXPECT_EQ(trim_right(field(table, "Name")), "alice");
  EXPECT_EQ(field(table, "Note"), "line1\r\nline2");
}

// The end mark follows the last record and the header carries today's date.
TEST_F(TableTest, AppendKeepsEndMarkAndStampsDate) {
  for (int i = 0; i < 3; ++i) append_row(table, {{"Name", "r"}});
  // The file is read while the table is still open, so append() must have handed its bytes to the
  // system by then.
  std::string bytes;
  {
    std::ifstream in(dir.file("people.dbf"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // 193 bytes of header and 45 for each record, so three rows and the end mark make 193+135+1 =
  // 329.
  const size_t header = 32 + 5 * 32 + 1, record = 1 + 20 + 5 + 8 + 1 + 10;
  ASSERT_EQ(bytes.size(), header + 3 * record + 1);
  EXPECT_EQ(bytes.back(), '\x1A');
  // The record count starts at byte 4 with its lowest byte, so three rows show up as 3 there.
  EXPECT_EQ(uint8_t(bytes[4]), 3);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, and so does the header byte: 2024 is stored as 124. tm_mon counts
  // from 0, hence the +1 for the month.
  EXPECT_EQ(uint8_t(bytes[1]), local.tm_year);
  EXPECT_EQ(uint8_t(bytes[2]), local.tm_mon + 1);
  EXPECT_EQ(uint8_t(bytes[3]), local.tm_mday);
}

TEST_F(TableTest, UnsetColumnsAreBlank) {
  // Only Name is set; the other columns must hold blanks of their full width, and the memo must
  // read as empty.
  append_row(table, {{"Name", "x"}});
  EXPECT_EQ(field(table, "Age"), "     ");
  EXPECT_EQ(field(table, "Born"), "        ");
  EXPECT_EQ(field(table, "Ok"), " ");
  EXPECT_EQ(field(table, "Note"), "");
  EXPECT_FALSE(table.deleted());
}

TEST_F(TableTest, AssignCutsToTheColumnAndSaysSo) {
  append_row(table, {{"Name", "x"}});
  // Too long a text or date loses its tail and reports truncated. A number is never cut, since
  // that would change its value: "-12345" needs six places, so the five are filled with asterisks.
  // " 7 " loses its blanks and is aligned to the right.
  struct Case {
    const char* field;
    std::string value;
    Status status;
    std::string stored;
  } cases[] = {
      {"Name", std::string(20, 'a'), Status::ok, std::string(20, 'a')},
      {"Name", std::string(25, 'b'), Status::truncated, std::string(20, 'b')},
      {"Name", "", Status::ok, std::string(20, ' ')},
      {"Age", " 7 ", Status::ok, "    7"},
      {"Age", "-12345", Status::truncated, "*****"},
      {"Born", "2001010599", Status::truncated, "20010105"},
      {"Ok", "F", Status::ok, "F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.set(c.field, c.value), c.status) << c.field << " " << c.value;
    EXPECT_EQ(field(table, c.field), c.stored) << c.field;
    // Reading again after a refresh shows that the row keeps the cut value, beyond what set() left
    // in the handle.
    ASSERT_EQ(table.refresh(), Status::ok);
    EXPECT_EQ(field(table, c.field), c.stored) << c.field << " after refresh";
  }
  EXPECT_EQ(table.set("Nope", "x"), Status::not_found);
}

TEST_F(TableTest, NavigationWalksRecordOrderWithEofAndBof) {
  for (int i = 1; i <= 3; ++i) append_row(table, {{"Name", "r" + std::to_string(i)}});
  ASSERT_EQ(table.top(), Status::ok);
  EXPECT_EQ(table.recno(), 1u);
  EXPECT_FALSE(table.bof());
  // Stepping back from the first row returns ok, sets bof and stays on row 1, unlike a Relation,
  // which answers not_found.
  ASSERT_EQ(table.skip(-1), Status::ok);
  EXPECT_TRUE(table.bof());
  EXPECT_EQ(table.recno(), 1u);
  EXPECT_EQ(trim_right(field(table, "Name")), "r1");
  // Counts from row 1, where the step above stayed, so two steps reach row 3.
  ASSERT_EQ(table.skip(2), Status::ok);
  EXPECT_EQ(table.recno(), 3u);
  ASSERT_EQ(table.skip(1), Status::ok);
  EXPECT_TRUE(table.eof());
  // Past the end the record number is the row count plus one, here 4. No row stands there, so
  // get() finds nothing, and one step back is the last row again.
  EXPECT_EQ(table.recno(), 4u);
  std::string out;
  EXPECT_EQ(table.get("Name", out), Status::not_found);
  ASSERT_EQ(table.skip(-1), Status::ok);
  EXPECT_EQ(table.recno(), 3u);
  EXPECT_FALSE(table.eof());
  ASSERT_EQ(table.bottom(), Status::ok);
  EXPECT_EQ(table.recno(), 3u);
  ASSERT_EQ(table.go(2), Status::ok);
  EXPECT_EQ(trim_right(field(table, "Name")), "r2");
  // Rows are numbered from 1 to 3, so 0 and 4 both miss; after the second miss the handle stands
  // at eof.
  EXPECT_EQ(table.go(0), Status::not_found);
  EXPECT_EQ(table.go(4), Status::not_found);
  EXPECT_TRUE(table.eof());
}

TEST_F(TableTest, DeletedRowsStayVisible) {
  for (int i = 1; i <= 3; ++i) append_row(table, {{"Name", "r" + std::to_string(i)}});
  ASSERT_EQ(table.go(2), Status::ok);
  ASSERT_EQ(table.set_deleted(true), Status::ok);
  EXPECT_TRUE(table.deleted());
  int seen = 0, deleted = 0;
  // The walk visits marked rows as well, so a caller that wants only live rows has to test
  // deleted() itself.
  for (table.top(); !table.eof(); table.skip()) {
    ++seen;
    deleted += table.deleted();
  }
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(deleted, 1);
  // The loop ended at eof, so the row has to be selected again before its mark can be cleared.
  ASSERT_EQ(table.go(2), Status::ok);
  ASSERT_EQ(table.set_deleted(false), Status::ok);
  ASSERT_EQ(table.refresh(), Status::ok);
  EXPECT_FALSE(table.deleted());
}

TEST_F(TableTest, TwoHandlesSeeEachOthersChangesAtOnce) {
  Table other;
  ASSERT_EQ(other.open(dir.file("people"), OpenMode::shared), Status::ok);
  append_row(table, {{"Name", "first"}, {"Note", "memo one"}});
  ASSERT_EQ(other.go(1), Status::ok);
  EXPECT_EQ(trim_right(field(other, "Name")), "first");
  EXPECT_EQ(field(other, "Note"), "memo one");
  // A change by one handle reaches the other without a move or refresh.
  ASSERT_EQ(table.set("Name", "changed"), Status::ok);
  // Longer than the first memo, so the new text cannot simply reuse its place, and the other
  // handle has to find it through the changed row.
  ASSERT_EQ(table.set("Note", "a longer memo that needs a new block, longer than sixty-four bytes"), Status::ok);
  EXPECT_EQ(trim_right(field(other, "Name")), "changed");
  EXPECT_EQ(field(other, "Note"), "a longer memo that needs a new block, longer than sixty-four bytes");
  ASSERT_EQ(other.set_deleted(true), Status::ok);
  EXPECT_TRUE(table.deleted());
  append_row(other, {{"Name", "second"}});
  uint32_t count = 0;
  ASSERT_EQ(table.record_count(count), Status::ok);
  EXPECT_EQ(count, 2u);
  // table still stands on row 1, so this step reaches the row that the other handle appended.
  ASSERT_EQ(table.skip(1), Status::ok);
  EXPECT_EQ(trim_right(field(table, "Name")), "second");
}

TEST_F(TableTest, ExclusiveOpenLetsOthersReadOnly) {
  append_row(table, {{"Name", "x"}});
  Table excl;
  // The fixture's own handle is still open, and that alone is enough to refuse exclusive use.
  EXPECT_EQ(excl.open(dir.file("people"), OpenMode::exclusive), Status::locked);
  ASSERT_EQ(table.close(), Status::ok);
  ASSERT_EQ(excl.open(dir.file("people"), OpenMode::exclusive), Status::ok);
  Table other;
  EXPECT_EQ(other.open(dir.file("people"), OpenMode::shared), Status::locked);
  EXPECT_EQ(other.open(dir.file("people"), OpenMode::exclusive), Status::locked);
  // A reader is let in beside the exclusive holder, but its handle refuses both a changed value
  // and the start of a new row.
  ASSERT_EQ(other.open(dir.file("people"), OpenMode::read_only), Status::ok);
  EXPECT_EQ(trim_right(field(other, "Name")), "x");
  EXPECT_EQ(other.set("Name", "y"), Status::read_only);
  EXPECT_EQ(other.append_start(), Status::read_only);
  Table again;
  // create() would replace the files, so it is refused like an open while another handle holds
  // them exclusively.
  EXPECT_EQ(again.create(dir.file("people"), sample_fields()), Status::locked);
  ASSERT_EQ(excl.close(), Status::ok);
  // The read-only handle is still open here and does not stand in the way of a shared open.
  ASSERT_EQ(again.open(dir.file("people"), OpenMode::shared), Status::ok);
}

TEST_F(TableTest, CreateReplacesExistingFiles) {
  append_row(table, {{"Name", "old"}, {"Note", "old memo"}});
  ASSERT_EQ(table.close(), Status::ok);
  // The handle is used again after close(), this time with one column and no memo.
  ASSERT_EQ(table.create(dir.file("people"), {{"Id", 'N', 10, 0}}), Status::ok);
  uint32_t count = 1;
  ASSERT_EQ(table.record_count(count), Status::ok);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(table.fields().size(), 1u);
  // No memo column remains, so the old memo file must be gone and the table flags drop to 0.
  EXPECT_FALSE(std::filesystem::exists(dir.file("people.fpt")));
  EXPECT_EQ(table.table_flags(), 0);
}

TEST_F(TableTest, MissingTableIsNotFound) {
  Table t;
  EXPECT_EQ(t.open(dir.file("absent"), OpenMode::shared), Status::not_found);
  EXPECT_FALSE(t.is_open());
  // A failed open leaves the handle closed, and a move on it reports not_open instead of an empty
  // table.
  EXPECT_EQ(t.top(), Status::not_open);
}

TEST_F(TableTest, AbandonedAppendWritesNothing) {
  append_row(table, {{"Name", "kept"}});
  ASSERT_EQ(table.append_start(), Status::ok);
  ASSERT_EQ(table.set("Name", "dropped"), Status::ok);
  // Moving away before append() drops the row that was begun, so the count stays 1 and the first
  // row keeps its name.
  ASSERT_EQ(table.top(), Status::ok);
  uint32_t count = 0;
  ASSERT_EQ(table.record_count(count), Status::ok);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(trim_right(field(table, "Name")), "kept");
}

}  // namespace
