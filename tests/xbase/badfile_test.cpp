// Damaged files give error results: each case spoils one thing in a good
// table and says where the engine must notice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/xbase/scratch.h"
#include "xbase/xbase.h"

using xbase::OpenMode;
using xbase::Status;
using xbase::Table;

namespace {

// Overwrites bytes in place and keeps those after them. O_RDWR without O_CREAT makes a missing
// file fail here rather than appear as a new one.
void patch(const std::string& path, uint64_t offset, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
  ::close(fd);
}

void cut(const std::string& path, uint64_t size) { std::filesystem::resize_file(path, size); }

// Low byte first, for the counts and lengths in the table header: 60000 is 0xEA60 and gives the
// bytes 60 EA. be32 is the reverse order, for the length in front of a memo.
std::string le16(unsigned v) { return {char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// Layout of the good table: header 32 + 2 * 32 + 1 = 97, records 1 + 10 + 10.
constexpr uint32_t header_len = 97;

struct Case {
  const char* what;
  std::function<void(const ScratchDir&)> spoil;
  bool open_fails;  // else the first row's memo read fails
};

class BadFileTest : public ::testing::TestWithParam<Case> {};

TEST_P(BadFileTest, GivesAnErrorNotACrash) {
  ScratchDir dir;
  {
    // The inner block destroys the table before the files are spoiled, so the damage meets
    // finished files and no open handle.
    Table t;
    ASSERT_EQ(t.create(dir.file("t"), {{"Name", 'C', 10, 0}, {"Body", 'M', 10, 0}}), Status::ok);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(t.append_start(), Status::ok);
      ASSERT_EQ(t.set("Name", "row"), Status::ok);
      ASSERT_EQ(t.set("Body", std::string(100, 'm')), Status::ok);
      ASSERT_EQ(t.append(), Status::ok);
    }
  }
  GetParam().spoil(dir);
  for (OpenMode mode : {OpenMode::shared, OpenMode::read_only}) {
    Table t;
    Status s = t.open(dir.file("t"), mode);
    if (GetParam().open_fails) {
      EXPECT_NE(s, Status::ok);
      EXPECT_FALSE(t.is_open());
      continue;
    }
    ASSERT_EQ(s, Status::ok);
    std::string out;
    // A fresh open stands on the first row, so its damaged memo is read without a go.
    EXPECT_EQ(t.get("Body", out), Status::bad_file);
    EXPECT_TRUE(out.empty());
    // The rest of the row is still readable, and the next row too.
    EXPECT_EQ(t.get("Name", out), Status::ok);
    ASSERT_EQ(t.go(2), Status::ok);
    EXPECT_EQ(t.get("Body", out), Status::ok);
    EXPECT_EQ(out, std::string(100, 'm'));
  }
}

// The first group is refused at open, the second when the memo is read. In the table header the
// record count is at offset 4, the header length at 8 and the record length at 10. The first row's
// memo pointer is ten characters of text at 97 + 1 + 10 = 108. The first memo starts at 512 in the
// memo file: its length is at 516 and its text begins at 520.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadFileTest,
    ::testing::Values(
        Case{"empty file", [](const ScratchDir& d) { cut(d.file("t.dbf"), 0); }, true},
        Case{"truncated header", [](const ScratchDir& d) { cut(d.file("t.dbf"), 20); }, true},
        Case{"header cut inside descriptors", [](const ScratchDir& d) { cut(d.file("t.dbf"), 60); }, true},
        Case{"header length beyond file", [](const ScratchDir& d) { patch(d.file("t.dbf"), 8, le16(60000)); }, true},
        Case{"header length too small", [](const ScratchDir& d) { patch(d.file("t.dbf"), 8, le16(10)); }, true},
        Case{"record count beyond file size",
             [](const ScratchDir& d) { patch(d.file("t.dbf"), 4, le32(4)); }, true},
        Case{"huge record count", [](const ScratchDir& d) { patch(d.file("t.dbf"), 4, le32(0xFFFFFFFF)); }, true},
        Case{"descriptor overruns header",
             [](const ScratchDir& d) {
               patch(d.file("t.dbf"), 8, le16(80));  // ends inside the second descriptor
             },
             true},
        Case{"no descriptors", [](const ScratchDir& d) { patch(d.file("t.dbf"), 32, "\x0D"); }, true},
        Case{"fields wider than the record", [](const ScratchDir& d) { patch(d.file("t.dbf"), 10, le16(5)); }, true},
        Case{"zero-width field", [](const ScratchDir& d) { patch(d.file("t.dbf"), 32 + 16, std::string(1, '\0')); },
             true},
        Case{"memo file missing", [](const ScratchDir& d) { std::filesystem::remove(d.file("t.fpt")); }, true},
        Case{"memo file cut inside its header", [](const ScratchDir& d) { cut(d.file("t.fpt"), 5); }, true},
        Case{"memo block size zero", [](const ScratchDir& d) { patch(d.file("t.fpt"), 6, std::string(2, '\0')); },
             true},
        Case{"memo pointer beyond the memo file",
             [](const ScratchDir& d) { patch(d.file("t.dbf"), header_len + 11, "    999999"); }, false},
        Case{"memo pointer at the largest block",
             [](const ScratchDir& d) { patch(d.file("t.dbf"), header_len + 11, "4294967295"); }, false},
        Case{"memo pointer into the memo header",
             [](const ScratchDir& d) { patch(d.file("t.dbf"), header_len + 11, "         1"); }, false},
        Case{"memo pointer not a number",
             [](const ScratchDir& d) { patch(d.file("t.dbf"), header_len + 11, "   12x4   "); }, false},
        Case{"memo length beyond its file",
             [](const ScratchDir& d) { patch(d.file("t.fpt"), 512 + 4, be32(200000)); }, false},
        Case{"memo length at the largest value",
             [](const ScratchDir& d) { patch(d.file("t.fpt"), 512 + 4, be32(0xFFFFFFFF)); }, false},
        Case{"memo length over the memo limit in a sparse file that holds it",
             [](const ScratchDir& d) {
               // The file is stretched to 4 GiB so that the stated length fits inside it; then the
               // size limit is the remaining ground for refusal. The added range is a hole and
               // needs little disk space where sparse files are supported.
               patch(d.file("t.fpt"), 512 + 4, be32(xbase::max_memo_bytes + 1));
               std::filesystem::resize_file(d.file("t.fpt"), uint64_t(1) << 32);
             },
             false},
        Case{"memo length just past the end",
             [](const ScratchDir& d) {
               // Each 100-byte memo with its 8-byte head takes up 128 bytes, so the cut leaves the
               // three memos and ends the file at 896. The first text starts at 520, and 520 + 377
               // = 897 is one byte too far. The other two memos stay whole, as the test still
               // reads the second row's.
               cut(d.file("t.fpt"), 512 + 3 * 128);
               patch(d.file("t.fpt"), 512 + 4, be32(3 * 128 - 8 + 1));
             },
             false}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // GoogleTest accepts letters, digits and underscores in a test name, so the spaces and
      // hyphens of the description become underscores.
      std::string name = info.param.what;
      for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// A read-only handle holds no lock, so another process may pack the table
// under it (shared handles keep packs away).
TEST(BadFile, RecordsCutOffUnderAReaderReadAsTheEnd) {
  ScratchDir dir;
  Table t;
  ASSERT_EQ(t.create(dir.file("t"), {{"Name", 'C', 10, 0}}), Status::ok);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(t.append_start(), Status::ok);
    ASSERT_EQ(t.append(), Status::ok);
  }
  ASSERT_EQ(t.close(), Status::ok);
  ASSERT_EQ(t.open(dir.file("t"), OpenMode::read_only), Status::ok);
  // The count still says 3 but the third record is gone: damage, not eof.
  cut(dir.file("t.dbf"), 32 + 32 + 1 + 2 * 11 + 5);
  // The file now has 92 bytes: a header of 65, two records of 11 and 5 bytes of the third, which
  // would end at 98.
  EXPECT_EQ(t.go(3), Status::bad_file);
  EXPECT_EQ(t.go(2), Status::ok);
  // A count that shrinks with the file (another process packed) is the end.
  patch(dir.file("t.dbf"), 4, le32(2));
  // The handle stands on row 2 and the count on disk is now 2: skip has to take the new count into
  // account, and moving past the last row is success with eof set.
  EXPECT_EQ(t.skip(1), Status::ok);
  EXPECT_TRUE(t.eof());
}

TEST(BadFile, DamagedMemoFileStopsCompactionBeforeAnyChange) {
  ScratchDir dir;
  Table t;
  ASSERT_EQ(t.create(dir.file("t"), {{"Body", 'M', 10, 0}}), Status::ok);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(t.append_start(), Status::ok);
    ASSERT_EQ(t.set("Body", std::string(100, char('a' + i))), Status::ok);
    ASSERT_EQ(t.append(), Status::ok);
  }
  ASSERT_EQ(t.close(), Status::ok);
  // Free space before the memos so compaction would move them, and a third
  // pointer that leads nowhere.
  ASSERT_EQ(t.open(dir.file("t"), OpenMode::exclusive), Status::ok);
  ASSERT_EQ(t.go(1), Status::ok);
  ASSERT_EQ(t.set("Body", std::string(500, 'z')), Status::ok);
  const uint32_t one_field_header = 32 + 32 + 1, one_memo_record = 11;
  // Aims at the memo pointer of the third record: 65 + 2 * 11 + 1 = 88, just past that record's
  // first byte.
  patch(dir.file("t.dbf"), one_field_header + 2 * one_memo_record + 1, "   9999999");
  const auto fpt_before = std::filesystem::file_size(dir.file("t.fpt"));
  // The bad pointer belongs to the last row, so a compaction that checked rows while moving them
  // could have changed earlier memos first. The unchanged size and the readable 500 bytes below
  // show that it stops before that.
  EXPECT_EQ(t.compact_memos(), Status::bad_file);
  EXPECT_EQ(std::filesystem::file_size(dir.file("t.fpt")), fpt_before);
  ASSERT_EQ(t.go(1), Status::ok);
  std::string out;
  ASSERT_EQ(t.get("Body", out), Status::ok);
  EXPECT_EQ(out, std::string(500, 'z'));
}

}  // namespace
