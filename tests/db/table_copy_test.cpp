// The table copy of the pack and upgrade: rows of an old table (written
// straight through the engine, so that it may hold what the server never
// writes) into a fresh table in the upgrade directory, repaired; the rows it
// leaves out; the index rebuilt; and a copy that cannot write its rows fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/db/storage_fixture.h"
#include "xbase/index.h"
#include "xbase/xbase.h"

namespace {

// deleted sets the engine's own deletion mark on the row. It is separate from the ERASED column,
// which a test sets through values like any other column.
struct stored_row {
  std::vector<std::pair<std::string, std::string>> values;
  bool deleted = false;
};

// Leading blanks are kept on purpose: a number is stored right-aligned, so 42 in a column 6 wide
// must still read as four blanks and "42".
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after the last hit, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Both tables are named t and differ just by directory. The old one is written and the new one
// read through the engine itself, so the server's own conversions can neither alter the input nor
// hide a wrong result.
class TableCopy : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The upgrade directory lies below root_, so the base's TearDown removes it along with the
    // rest.
    CodeBaseDatabaseUpgradeDirectory = root_ + "/dbup/";
    DirectorySeparatorString = "/";
    std::filesystem::create_directories(CodeBaseDatabaseUpgradeDirectory);
    // The new definition: OLDCOL is gone, NEWCOL is new.
    for (const One_Table_Field& field : {One_Table_Field("NAME", 'C', 18, true, true, false),
                                         One_Table_Field("JOINED", 'D', 8, false, false, true),
                                         One_Table_Field("ACTIVE", 'L', 1, false, false, true),
                                         One_Table_Field("COUNT", 'N', 6, false, false, true),
                                         One_Table_Field("NOTES", 'M', 10, false, false, true),
                                         One_Table_Field("STATUS", 'C', 8, false, false, true),
                                         One_Table_Field("NEWCOL", 'C', 3, false, false, true)})
      fields_[field.Name] = field;
  }

  // The old table in the database directory, as an older program left it.
  void write_old_table(const std::vector<stored_row>& rows) {
    // The C columns are two wider than the definition's Length, as in the files the server
    // creates: NAME is 18 + 2 = 20 and STATUS 8 + 2 = 10.
    xbase::Table table;
    ASSERT_EQ(table.create(path_of("t"), {{"NAME", 'C', 20, 0},
                                          {"JOINED", 'D', 8, 0},
                                          {"ACTIVE", 'L', 1, 0},
                                          {"COUNT", 'N', 6, 0},
                                          {"NOTES", 'M', 10, 0},
                                          {"STATUS", 'C', 10, 0},
                                          {"OLDCOL", 'C', 5, 0},
                                          {"ERASED", 'L', 1, 0}}),
              xbase::Status::ok);
    for (const stored_row& row : rows) {
      // The values go into a row that append_start begins and append writes. The deletion mark
      // comes after that, because it applies to the current row, which must exist by then.
      ASSERT_EQ(table.append_start(), xbase::Status::ok);
      for (const auto& [name, value] : row.values) ASSERT_EQ(table.set(name, value), xbase::Status::ok) << name;
      ASSERT_EQ(table.append(), xbase::Status::ok);
      if (row.deleted) ASSERT_EQ(table.set_deleted(true), xbase::Status::ok);
    }
    table.close();
  }

  tovel_result copy(bool fast, std::string* console = nullptr) {
    tovel_Table table(DatabaseTypeXBase);
    // Creating the destination replaces one left by an earlier call, so a test may copy repeatedly
    // without rows adding up. It happens before the capture starts, so console holds just what the
    // copy prints.
    EXPECT_EQ(table.createTable(fields_, "t", CodeBaseDatabaseUpgradeDirectory + "t", false), tovel_success);
    tovel_result result = tovel_failure;
    testing::internal::CaptureStdout();
    result = table.copyAllDataForTableFromDbToDbupgrade(fields_, "t", "t", "t", fast, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    if (console) *console = out;
    return result;
  }

  // Column -> value (blanks trimmed) of every row of the new table.
  std::vector<std::map<std::string, std::string>> new_rows() {
    std::vector<std::map<std::string, std::string>> rows;
    xbase::Table table;
    EXPECT_EQ(table.open(CodeBaseDatabaseUpgradeDirectory + "t", xbase::OpenMode::read_only), xbase::Status::ok);
    // Both conditions are needed: the status stops the walk on an error, eof() at the end of the
    // table. An empty table gives an empty list.
    for (xbase::Status at = table.top(); at == xbase::Status::ok && !table.eof(); at = table.skip(1)) {
      std::map<std::string, std::string> row;
      for (size_t i = 0; i < table.fields().size(); ++i) {
        std::string value;
        table.get(int(i), value);
        row[table.fields()[i].name] = trimmed(value);
      }
      rows.push_back(row);
    }
    return rows;
  }

  tovel_FieldMap fields_;
};

struct repair_case {
  const char* column;
  std::string stored;
  std::string copied;
  std::string line;  // the console line the repair prints, or empty
};

TEST_F(TableCopy, ValuesAreRepairedByTheirColumnType) {
  const std::vector<repair_case> cases = {
      {"NAME", " a\tb  ", " a-b", ""},
      // The dash of a control character before the blank padding stays.
      {"NAME", "\x01plain\x02", "plain-", ""},
      {"JOINED", "18991231", "", "Invalid date found and corrected at row 3, date was: '18991231'\n"},
      {"JOINED", "        ", "", ""},
      {"JOINED", "20000101", "20000101", ""},
      {"ACTIVE", "?", "F", ""},
      {"ACTIVE", " ", "F", ""},
      {"ACTIVE", "T", "T", ""},
      {"COUNT", "0042", "    42", ""},
      {"NOTES", "one\ntwo\rthree", "one\r\ntwo\r\nthree", ""},
  };
  std::vector<stored_row> rows;
  // Case i becomes row i + 1, which is why the bad date at index 2 is expected as "row 3". OLDCOL
  // is filled in each row so that its single console line below means once per copy, not once per
  // row.
  for (const repair_case& c : cases) rows.push_back({{{c.column, c.stored}, {"OLDCOL", "gone"}}});
  write_old_table(rows);

  std::string console;
  ASSERT_EQ(copy(false, &console), tovel_success);
  std::vector<std::map<std::string, std::string>> copied = new_rows();
  ASSERT_EQ(copied.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(copied[i][cases[i].column], cases[i].copied) << cases[i].column << " row " << i + 1;
    EXPECT_EQ(copied[i]["NEWCOL"], "");
    if (!cases[i].line.empty()) EXPECT_EQ(count_of(console, cases[i].line), 1u) << console;
  }
  // The all-blank date is emptied without a message, so the total stays at one.
  EXPECT_EQ(count_of(console, "Invalid date found"), 1u) << console;
  // A dropped column is named once per copy, however many rows held it.
  EXPECT_EQ(count_of(console, "\rSkipping field 'OLDCOL' since it is not in the 't' destination table.\n"), 1u)
      << console;
}

TEST_F(TableCopy, DeletedErasedAndFinishedQueueRowsAreLeftOut) {
  write_old_table({{{{"NAME", "live"}, {"STATUS", "new"}}},
                   {{{"NAME", "marked"}, {"STATUS", "new"}}, true},
                   {{{"NAME", "erased"}, {"STATUS", "new"}, {"ERASED", "T"}}},
                   {{{"NAME", "finished"}, {"STATUS", "done"}}},
                   {{{"NAME", "retrying"}, {"STATUS", "retry"}}}});
  // The fast copy additionally leaves out the row whose STATUS is "done"; "retry" is still pending
  // work and is kept. The marked and the erased row are missing in both modes.
  struct { bool fast; std::vector<std::string> names; } cases[] = {
      {false, {"live", "finished", "retrying"}},
      {true, {"live", "retrying"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(copy(c.fast), tovel_success);
    std::vector<std::string> names;
    for (auto& row : new_rows()) names.push_back(row["NAME"]);
    EXPECT_EQ(names, c.names) << "fast " << c.fast;
  }
}

TEST_F(TableCopy, TheNewIndexKnowsEveryCopiedRow) {
  std::vector<stored_row> rows;
  for (int i = 0; i < 50; ++i) rows.push_back({{{"NAME", "name" + std::to_string(i)}}});
  write_old_table(rows);
  ASSERT_EQ(copy(false), tovel_success);

  xbase::Table table;
  ASSERT_EQ(table.open(CodeBaseDatabaseUpgradeDirectory + "t", xbase::OpenMode::shared), xbase::Status::ok);
  xbase::Order order(table);
  ASSERT_EQ(order.select("NAME"), xbase::Status::ok);
  // The names were stored in lower case but are sought in upper case, since the index key is the
  // upper-cased column. The three are the first, one from the middle and the last row copied.
  for (const char* name : {"NAME0", "NAME27", "NAME49"}) {
    bool found = false;
    ASSERT_EQ(order.seek(name, found), xbase::Status::ok);
    EXPECT_TRUE(found) << name;
  }
}

TEST_F(TableCopy, ProgressIsShownOncePerWholePercent) {
  // With 250 rows a percent spans 2.5 rows, so printing per row would give 250 lines. Whole
  // percents from 0 to 100 allow at most 101.
  std::vector<stored_row> rows(250, stored_row{{{"NAME", "x"}}});
  write_old_table(rows);
  std::string console;
  ASSERT_EQ(copy(false, &console), tovel_success);
  const size_t lines = count_of(console, ") Completed: ");
  EXPECT_LE(lines, 101u);
  EXPECT_GE(lines, 100u);
  EXPECT_NE(console.find("\r(t) Completed: 100% (250/250)"), std::string::npos) << console;
  EXPECT_EQ(console.find("minutes remaining"), std::string::npos);
}

TEST_F(TableCopy, AMissingSourceFailsQuietly) {
  std::string console;
  // No old table was written, so the copy has a destination but nothing to read; it must fail
  // without printing anything.
  EXPECT_EQ(copy(false, &console), tovel_failure);
  EXPECT_EQ(console, "");
}

// The files may not grow past a limit: appends then fail, and so does the
// copy, so that the partial table is never taken for the whole one.
TEST_F(TableCopy, ARowThatCannotBeWrittenFailsTheCopy) {
  // The memo texts alone come to 400 * 2000 = 800,000 bytes, far above the limit of 200 * 1024 =
  // 204,800 set below, so the copy is sure to hit it partway.
  std::vector<stored_row> rows(400, stored_row{{{"NAME", "row"}, {"NOTES", std::string(2000, 'm')}}});
  write_old_table(rows);
  // Created here instead of through copy(), so that the limit can be set between making the
  // destination and filling it.
  tovel_Table table(DatabaseTypeXBase);
  ASSERT_EQ(table.createTable(fields_, "t", CodeBaseDatabaseUpgradeDirectory + "t", false), tovel_success);

  struct sigaction ignore {}, previous {};
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
  // error that the copy can see.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Just the soft limit is lowered; the hard one stays, so the old value can be restored without
  // special rights.
  small.rlim_cur = 200 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStdout();
  tovel_result result = table.copyAllDataForTableFromDbToDbupgrade(fields_, "t", "t", "t", false, nullptr);
  std::string console = testing::internal::GetCapturedStdout();
  // The limit holds for the whole process, so it is lifted before the checks, which may write a
  // report, and before later tests create files. The signal handler is put back after it.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(result, tovel_failure);
  EXPECT_NE(console.find("Unable to copy row "), std::string::npos) << console.substr(0, 2000);
}

}  // namespace
