// The start of a server run after one that did not stop cleanly: every tag
// that a kill left out of step with its rows (a row without its entries, a
// key changed behind its index, a row the header no longer counts) is
// rebuilt and named on the console in one line, and a row written past the
// count is cut off (a reader that reads to the end mark would take it for a
// live one); the clean-stop mark that a run's shutdown leaves spares the next
// start the check.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/db/storage_fixture.h"
#include "xbase/index.h"
#include "xbase/xbase.h"

namespace {

const std::vector<std::string> kNames = {"ALPHA", "BRAVO", "CHARLIE"};
const std::string kCheckLine = "The last run did not stop cleanly: checking every table against its indexes.\n";

class Recovery : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    tovel_FieldMap fields;
    for (const One_Table_Field& field : {One_Table_Field("NAME", 'C', 18, true, true, false),
                                         One_Table_Field("COUNT", 'N', 6, false, true, false),
                                         One_Table_Field("NOTE", 'C', 8, false, false, false)})
      fields[field.Name] = field;
    create(fields, "t");
    xbase::Table table;
    ASSERT_EQ(table.open(path_of("t"), xbase::OpenMode::shared), xbase::Status::ok);
    for (size_t i = 0; i < kNames.size(); ++i) append(table, kNames[i], i + 1);
  }

  static void append(xbase::Table& table, const std::string& name, size_t count) {
    ASSERT_EQ(table.append_start(), xbase::Status::ok);
    ASSERT_EQ(table.set("NAME", name), xbase::Status::ok);
    ASSERT_EQ(table.set("COUNT", std::to_string(count)), xbase::Status::ok);
    ASSERT_EQ(table.append(), xbase::Status::ok);
  }

  std::string mark() const { return CodeBaseDatabaseDirectory + "stopped_cleanly"; }

  std::string begin_run() {
    testing::internal::CaptureStdout();
    EXPECT_EQ(tovel_Table::BeginServerRun({{"t", path_of("t")}}), tovel_success);
    return testing::internal::GetCapturedStdout();
  }

  // What a check of the table finds now, repairing it.
  std::vector<xbase::TagRepair> repairs() {
    xbase::Table table;
    EXPECT_EQ(table.open(path_of("t"), xbase::OpenMode::shared), xbase::Status::ok);
    std::vector<xbase::TagRepair> repaired;
    EXPECT_EQ(xbase::repair_index(table, repaired), xbase::Status::ok);
    return repaired;
  }

  // Whether the NAME tag leads to the row of that name.
  bool found_by_name(const std::string& name) {
    xbase::Table table;
    EXPECT_EQ(table.open(path_of("t"), xbase::OpenMode::shared), xbase::Status::ok);
    xbase::Order order(table);
    EXPECT_EQ(order.select("NAME"), xbase::Status::ok);
    bool found = false;
    order.seek(name, found);
    return found;
  }
};

// A row appended while the index was detached: a kill between the row's
// write and its entries leaves the same.
void row_without_entries(Recovery&, const std::string& path) {
  xbase::Table table;
  ASSERT_EQ(table.open(path, xbase::OpenMode::exclusive), xbase::Status::ok);
  ASSERT_EQ(xbase::detach_index(table), xbase::Status::ok);
  ASSERT_EQ(table.append_start(), xbase::Status::ok);
  ASSERT_EQ(table.set("NAME", "DELTA"), xbase::Status::ok);
  ASSERT_EQ(table.set("COUNT", "4"), xbase::Status::ok);
  ASSERT_EQ(table.append(), xbase::Status::ok);
}

uint32_t little_endian(const unsigned char* at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

std::string file_bytes(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, size_t(got));
  ::close(fd);
  return bytes;
}

void patch(const std::string& path, off_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
  ::close(fd);
}

// Record 2's NAME rewritten in the file, its index entry left as it was.
void key_changed_behind_index(Recovery&, const std::string& path) {
  off_t at = 0;
  {
    xbase::Table table;
    ASSERT_EQ(table.open(path, xbase::OpenMode::read_only), xbase::Status::ok);
    unsigned char header[12];
    const int fd = ::open((path + ".dbf").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pread(fd, header, sizeof header, 0), ssize_t(sizeof header));
    ::close(fd);
    const uint32_t header_length = little_endian(header + 8, 2), record_length = little_endian(header + 10, 2);
    at = off_t(header_length + record_length + table.fields()[size_t(table.field_index("NAME"))].offset);
  }
  patch(path + ".dbf", at, "ZULU");
}

// The header counts one row less than the index holds.
void row_no_longer_counted(Recovery&, const std::string& path) {
  patch(path + ".dbf", 4, std::string("\x02\x00\x00\x00", 4));
}

struct dbf_shape {
  uint32_t count, header_length, record_length;
};

dbf_shape shape_of(const std::string& path) {
  unsigned char header[12] = {};
  const int fd = ::open((path + ".dbf").c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, header, sizeof header, 0), ssize_t(sizeof header));
  ::close(fd);
  return {little_endian(header + 4, 4), little_endian(header + 8, 2), little_endian(header + 10, 2)};
}

// A kill between a new row's write and the count's: the record and the end
// mark after it stand past the last counted record, BYTES of them.
void row_written_past_the_count(const std::string& path, size_t bytes) {
  const dbf_shape shape = shape_of(path);
  std::string record(shape.record_length, 'E');
  record[0] = ' ';
  record += '\x1a';
  patch(path + ".dbf", off_t(shape.header_length + uint64_t(shape.count) * shape.record_length),
        record.substr(0, bytes));
}

void whole_row_past_the_count(Recovery&, const std::string& path) {
  row_written_past_the_count(path, std::string::npos);
}

void half_row_past_the_count(Recovery&, const std::string& path) {
  row_written_past_the_count(path, shape_of(path).record_length / 2);
}

struct damage_case {
  const char* what;
  void (*damage)(Recovery&, const std::string&);
  std::vector<std::string> lines;  // after the check's first line
};

const damage_case kDamages[] = {
    {"a row without its index entries", row_without_entries,
     {"Index repaired: table t, tag COUNT: 3 index entries for 4 records",
      "Index repaired: table t, tag NAME: 3 index entries for 4 records",
      "Index repaired: table t, tag ERASED: 3 index entries for 4 records"}},
    {"a key changed behind its index", key_changed_behind_index,
     {"Index repaired: table t, tag NAME: the entry for record 2 is not the key its row gives"}},
    {"a row written whole past the count", whole_row_past_the_count,
     {"Table repaired: table t: an unfinished row past its last record was cut off"}},
    {"half a row written past the count", half_row_past_the_count,
     {"Table repaired: table t: an unfinished row past its last record was cut off"}},
    {"a row the header no longer counts", row_no_longer_counted,
     {"Table repaired: table t: an unfinished row past its last record was cut off",
      "Index repaired: table t, tag COUNT: 3 index entries for 2 records",
      "Index repaired: table t, tag NAME: 3 index entries for 2 records",
      "Index repaired: table t, tag ERASED: 3 index entries for 2 records"}},
};

class RecoveryAfterDamage : public Recovery, public testing::WithParamInterface<damage_case> {};

TEST_P(RecoveryAfterDamage, WithoutTheMarkEveryTagOutOfStepIsRebuiltAndNamedInOneLine) {
  GetParam().damage(*this, path_of("t"));
  std::string expected = kCheckLine;
  for (const std::string& line : GetParam().lines) expected += line + "\n";
  EXPECT_EQ(begin_run(), expected);
  EXPECT_TRUE(repairs().empty());
}

INSTANTIATE_TEST_SUITE_P(Damages, RecoveryAfterDamage, testing::ValuesIn(kDamages));

TEST_F(Recovery, TheRepairedTagFindsTheRowThatHadNoEntry) {
  row_without_entries(*this, path_of("t"));
  EXPECT_FALSE(found_by_name("DELTA"));
  begin_run();
  EXPECT_TRUE(found_by_name("DELTA"));
  for (const std::string& name : kNames) EXPECT_TRUE(found_by_name(name)) << name;
}

TEST_F(Recovery, AnUndamagedTableIsCheckedAndLeftAlone) {
  const std::string before = file_bytes(path_of("t") + ".dbf");
  EXPECT_EQ(begin_run(), kCheckLine);
  EXPECT_EQ(file_bytes(path_of("t") + ".dbf"), before);
}

TEST_F(Recovery, ARowPastTheCountIsCutAndTheFileEndsWithItsMarkAfterTheCountedRows) {
  const std::string before = file_bytes(path_of("t") + ".dbf");
  whole_row_past_the_count(*this, path_of("t"));
  ASSERT_GT(file_bytes(path_of("t") + ".dbf").size(), before.size());
  begin_run();
  EXPECT_EQ(file_bytes(path_of("t") + ".dbf"), before);
  for (const std::string& name : kNames) EXPECT_TRUE(found_by_name(name)) << name;
}

TEST_F(Recovery, TheMarkSparesTheCheckAndIsGoneOnceTheRunBegins) {
  row_without_entries(*this, path_of("t"));
  ASSERT_EQ(tovel_Table::MarkCleanStop(), tovel_success);
  ASSERT_TRUE(std::filesystem::exists(mark()));
  EXPECT_EQ(begin_run(), "");
  EXPECT_FALSE(std::filesystem::exists(mark()));
  // nothing was checked: the damage is still there
  EXPECT_EQ(repairs().size(), 3u);
}

TEST_F(Recovery, TheShutdownOfARunLeavesTheMarkAndNothingElseDoes) {
  // an administrative command: the engine stops, no mark
  ASSERT_EQ(tovel_Table::exit_database(DatabaseTypeDefault), tovel_success);
  EXPECT_FALSE(std::filesystem::exists(mark()));
  ASSERT_EQ(tovel_Table::init_database(DatabaseTypeDefault), tovel_success);
  // a server run
  begin_run();
  ASSERT_EQ(tovel_Table::exit_database(DatabaseTypeDefault), tovel_success);
  EXPECT_TRUE(std::filesystem::exists(mark()));
  ASSERT_EQ(tovel_Table::init_database(DatabaseTypeDefault), tovel_success);
  // the next run takes it away and owes it again; a table still open at the
  // shutdown leaves none
  EXPECT_EQ(begin_run(), "");
  OpenTables["t"] = 1;
  ASSERT_EQ(tovel_Table::exit_database(DatabaseTypeDefault), tovel_success);
  OpenTables.clear();
  EXPECT_FALSE(std::filesystem::exists(mark()));
  ASSERT_EQ(tovel_Table::init_database(DatabaseTypeDefault), tovel_success);
}

}  // namespace
