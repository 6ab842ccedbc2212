// Rows through the storage interface: every column type's conversion on the
// way in (createRow, setNamedField) and out (fetchCurrentRow, fetchNamedField).
#include <regex>
#include <string>

#include "foundation/debug.h"
#include "storage_fixture.h"

namespace {

// A small table with one column of each kind.
const struct_Table_fields kSampleDefinition[] = {
    {"Key", 'C', 10, 1, 1, 0},   {"Short", 'C', 2, 0, 0, 1}, {"Num", 'N', 5, 0, 1, 1},
    {"When", 'D', 8, 0, 1, 1},   {"Flag", 'L', 1, 0, 0, 1},  {"Note", 'M', SIZE_MEMO, 0, 0, 1},
    {nullptr, 0, 0, 0, 0, 0},
};

// fields_ is the definition handed to createRow and the fetches, and table_ is the one open handle
// the helpers share. Its current row carries over, so field() after round_trip() reads the row
// just appended.
class Rows : public StorageTest {
 protected:
  // The order matters: the base makes the directory, the map must be filled before create() can
  // write the files, and the files must exist before open().
  void SetUp() override {
    StorageTest::SetUp();
    InitOneTable(kSampleDefinition, fields_);
    create(fields_, "sample");
    table_ = new tovel_Table(DatabaseTypeXBase);
    ASSERT_EQ(table_->setTableFilename(fields_, "sample", path_of("sample")), tovel_success);
    ASSERT_EQ(table_->open(false), tovel_success);
    ASSERT_EQ(table_->setTableAlias("sample"), tovel_success);
  }
  // The table is closed before the base ends the database and deletes the directory. The trace
  // flag is global, so it is cleared here even when a failed assertion ended a test early; left
  // on, it would add lines to output that later tests compare exactly.
  void TearDown() override {
    table_->close();
    delete table_;
    debug_trace_is_on = false;
    StorageTest::TearDown();
  }

  // Appends one row and reads the new current row back.
  tovel_StringMap round_trip(const tovel_StringMap& values) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper must
    // return the row.
    EXPECT_EQ(table_->createRow(fields_, values, false), tovel_success);
    tovel_Table_Reader reader(*table_);
    tovel_StringMap row;
    EXPECT_EQ(table_->fetchCurrentRow(fields_, row, reader), tovel_success);
    return row;
  }

  std::string field(const std::string& name) {
    tovel_Table_Reader reader(*table_);
    // The marker tells a fetch that reported success without writing the value from one that read
    // a blank column.
    std::string value = "untouched";
    EXPECT_EQ(table_->fetchNamedField(name, value, reader), tovel_success);
    return value;
  }

  tovel_FieldMap fields_;
  tovel_Table* table_ = nullptr;
};

}  // namespace

TEST_F(Rows, CreateRowStoresEachTypeByItsRule) {
  struct value_case {
    const char* column;
    std::string given;
    std::string read_back;
  };
  // A lone \n or \r in a memo becomes \r\n, while a pair already there is not doubled. For the
  // flag, "t" and "yes" both end as F; among these values just the exact "T" is kept as true.
  const value_case cases[] = {
      {"Key", "x", "x"},
      {"Key", "abcdefghij", "abcdefghij"},        // exactly Length
      {"Key", "abcdefghijKLMN", "abcdefghij"},    // cut to Length
      {"Key", "  lead", "  lead"},                // leading blanks stay
      {"Key", "\tab\x01", "ab"},                  // control bytes repaired
      {"Short", "xyz", "xy"},
      {"Num", " 007", "7"},
      {"Num", "-12", "-12"},
      {"Num", "99999", "99999"},
      {"Num", "abc", "0"},
      {"When", "20010105", "20010105"},
      {"When", " 2001010", "        "},          // leading blank: left blank
      {"Flag", "T", "T"},
      {"Flag", "yes", "F"},
      {"Flag", "t", "F"},
      {"Note", "one\ntwo\rthree\r\n", "one\r\ntwo\r\nthree\r\n"},
      {"Note", std::string(5000, 'm'), std::string(5000, 'm')},
  };
  for (const value_case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + "=" + c.given);
    // In a Key case both entries name the same column, so both must carry c.given: whichever one
    // the map keeps, the value is the same.
    tovel_StringMap row = round_trip({{c.column, c.given}, {"Key", c.column == std::string("Key") ? c.given : "k"}});
    EXPECT_EQ(row[c.column], c.read_back);
    // ERASED is not in the sample definition; creating the table adds it, and a new row must hold
    // F there, not a blank.
    EXPECT_EQ(field("ERASED"), "F");
  }
}

TEST_F(Rows, ColumnsNotGivenStayBlank) {
  tovel_StringMap row = round_trip({{"Key", "only"}});
  // What a blank reads as depends on the type: empty text for C and memo columns, "0" for a
  // number, eight blanks for a date and one blank for a flag. ERASED is absent because the fetch
  // follows fields_, not the file.
  EXPECT_EQ(row, (tovel_StringMap{{"Flag", " "},
                                  {"Key", "only"},
                                  {"Note", ""},
                                  {"Num", "0"},
                                  {"Short", ""},
                                  {"When", "        "}}));
  int32_t number = 0;
  EXPECT_EQ(table_->getRowNumber(number), tovel_success);
  EXPECT_EQ(number, 1);
}

TEST_F(Rows, InvalidDatesAreStoredBlankWithTheirReport) {
  struct date_case {
    std::string given;
    std::string report;
  };
  // Both values are eight characters long, the width of a date, so length alone cannot reject
  // them. They are reported on standard error without the trace being on.
  const date_case cases[] = {
      {"18991231", "Attempt to assign invalid date: '18991231'"},
      {"2001-1-5", "Attempt to assign invalid date: '2001-1-5'"},
  };
  for (const date_case& c : cases) {
    SCOPED_TRACE(c.given);
    tovel_StringMap row;
    std::string err = captured_stderr([&] { row = round_trip({{"Key", "d"}, {"When", c.given}}); });
    EXPECT_EQ(row["When"], "        ");
    EXPECT_NE(err.find("Notification: "), std::string::npos);
    EXPECT_NE(err.find(c.report + "\n"), std::string::npos) << err;
  }
  // This date has ten characters instead of eight and is reported through the trace on standard
  // output, so the flag must be on before the row is written.
  debug_trace_is_on = true;
  tovel_StringMap row;
  std::string out = captured_stdout([&] { row = round_trip({{"Key", "d"}, {"When", "2001-01-05"}}); });
  EXPECT_EQ(row["When"], "        ");
  EXPECT_EQ(out, ":: Invalid date found and corrected, date was: '2001-01-05' (cbrows.cpp N)\n");
}

TEST_F(Rows, AColumnTheFileLacksIsSkippedAndTheRowStillAdded) {
  tovel_StringMap row;
  std::string out = captured_stdout([&] {
    // The two streams are captured separately, one inside the other, so each text can be compared
    // in full: the notice on standard error, the column's name on standard output.
    std::string err = captured_stderr([&] { row = round_trip({{"Key", "k"}, {"Nope", "v"}}); });
    EXPECT_EQ(err, "\nNotice: cbrows.cpp N\n");
  });
  EXPECT_EQ(out, "Skipping unknown field: Nope\n");
  EXPECT_EQ(row["Key"], "k");
  uint32_t rows = 0;
  table_->GetTotalNumberOfRowsInTable(rows);
  EXPECT_EQ(rows, 1u);
}

TEST_F(Rows, FetchCurrentRowGivesABlankForAColumnTheFileLacks) {
  round_trip({{"Key", "k"}, {"Num", "3"}});
  // The map is widened in a copy, so the file and fields_ still agree. Extra comes back as one
  // blank whatever its Length, here 5, and Num, which sorts after it, shows that the fetch went
  // on.
  tovel_FieldMap wider = fields_;
  wider["Extra"] = One_Table_Field("Extra", 'C', 5, false, false, true);
  tovel_Table_Reader reader(*table_);
  tovel_StringMap row;
  std::string out = captured_stdout([&] { table_->fetchCurrentRow(wider, row, reader); });
  EXPECT_EQ(out, "Skipping field named: Extra because it does not exist in this table.\n");
  EXPECT_EQ(row["Extra"], " ");
  EXPECT_EQ(row["Num"], "3");
}

TEST_F(Rows, SetNamedFieldConvertsByTheStoredColumnType) {
  // The starting values are real ones, T and a valid date, so a rejected value that reads back as
  // F or blanks proves the old content was overwritten, not just left alone.
  round_trip({{"Key", "k"}, {"Flag", "T"}, {"When", "20010105"}});
  struct set_case {
    const char* column;
    std::string given;
    std::string read_back;
  };
  const set_case cases[] = {
      {"Flag", "true", "F"},
      {"Flag", "T", "T"},
      {"When", "2001010", "        "},
      {"When", "20240229", "20240229"},
      {"When", "18991231", "        "},
      {"Note", "a\nb", "a\r\nb"},
      {"Num", "00042", "42"},
      {"Short", "\x02z", "z"},
      // Stored whole up to the column's width (Length + 2), not cut to Length.
      {"Key", "abcdefghijklmno", "abcdefghijkl"},
  };
  for (const set_case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + "=" + c.given);
    // No field map is passed here, so the conversion has to come from the column type in the open
    // file.
    EXPECT_EQ(table_->setNamedField(c.column, c.given), tovel_success);
    EXPECT_EQ(field(c.column), c.read_back);
  }
}

TEST_F(Rows, SetNamedFieldOverTheWidthTracesAndSucceeds) {
  round_trip({{"Key", "k"}});
  debug_trace_is_on = true;
  std::string out =
      captured_stdout([&] { EXPECT_EQ(table_->setNamedField("Short", "abcdef"), tovel_success); });
  EXPECT_EQ(out,
            ":: Assign of Short in table: sample failed with a field of size 6 and data of: "
            "'abcdef' (cbrows.cpp N)\n");
  // Short has Length 2 and so is 4 wide in the file: of the six characters "abcd" stays. createRow
  // would have cut the same column to 2.
  EXPECT_EQ(field("Short"), "abcd");
}

TEST_F(Rows, AFailedWriteOfASecretColumnTracesTheValueMasked) {
  const struct_Table_fields definition[] = {
      {"Key", 'C', 10, 1, 1, 0},      {"Password", 'C', 2, 0, 0, 1}, {"SubPasswd", 'C', 2, 0, 0, 1},
      {"Value", 'C', 2, 0, 0, 1},     {"Other", 'C', 2, 0, 0, 1},    {nullptr, 0, 0, 0, 0, 0},
  };
  // A local map and table are used because masking goes by column name, and the sample table has
  // none of these names.
  tovel_FieldMap fields;
  InitOneTable(definition, fields);
  create(fields, "secrets");
  tovel_Table table(DatabaseTypeXBase);
  ASSERT_EQ(table.setTableFilename(fields, "secrets", path_of("secrets")), tovel_success);
  ASSERT_EQ(table.open(false), tovel_success);
  ASSERT_EQ(table.setTableAlias("secrets"), tovel_success);
  ASSERT_EQ(table.createRow(fields, {{"Key", "k"}}, false), tovel_success);
  debug_trace_is_on = true;
  // The mask is five X whatever the value's length, but the size traced beside it is the real one,
  // 10. Other is the counterexample: its value must appear unmasked, or the test would also pass
  // if everything were masked.
  const struct {
    const char* column;
    const char* traced;
  } cases[] = {{"Password", "XXXXX"}, {"SubPasswd", "XXXXX"}, {"Value", "XXXXX"}, {"Other", "Swordfish9"}};
  for (const auto& c : cases) {
    const std::string out =
        captured_stdout([&] { EXPECT_EQ(table.setNamedField(c.column, "Swordfish9"), tovel_success); });
    EXPECT_EQ(out, std::string(":: Assign of ") + c.column + " in table: secrets failed with a field of size 10 " +
                       "and data of: '" + c.traced + "' (cbrows.cpp N)\n");
  }
  table.close();
}

TEST_F(Rows, UnknownColumnsFailToReadAndWrite) {
  round_trip({{"Key", "k"}});
  tovel_Table_Reader reader(*table_);
  std::string value = "untouched";
  std::string out = captured_stdout([&] {
    std::string err = captured_stderr([&] {
      EXPECT_EQ(table_->fetchNamedField("Nope", value, reader), tovel_failure);
      EXPECT_EQ(table_->setNamedField("Nope", "x"), tovel_failure);
    });
    EXPECT_EQ(err, "\nNotice: cbrows.cpp N\n\nNotice: cbrows.cpp N\n");
  });
  EXPECT_EQ(out, "Skipping unknown field: Nope\nSkipping unknown field: Nope\n");
  // A failed fetch leaves the caller's string as it was, so the result must be checked before the
  // value is used.
  EXPECT_EQ(value, "untouched");
}

TEST_F(Rows, ChangesReachTheFileForEveryOtherHandle) {
  round_trip({{"Key", "first"}, {"Num", "1"}});
  ASSERT_EQ(table_->setNamedField("Num", "2"), tovel_success);
  // table_ stays open meanwhile, so the second handle can see the 2 only if setNamedField wrote it
  // out without waiting for a close.
  tovel_Table other(DatabaseTypeXBase);
  other.setTableFilename(fields_, "sample", path_of("sample"));
  ASSERT_EQ(other.open(false), tovel_success);
  tovel_Table_Reader reader(other);
  ASSERT_EQ(other.moveToFirstRow(reader), tovel_success);
  std::string value;
  other.fetchNamedField("Num", value, reader);
  EXPECT_EQ(value, "2");
  // Starts as true so that the false expected below must have been set by the call.
  bool deleted = true;
  EXPECT_EQ(other.IsThisRowDeleted(fields_, "Key", "", deleted), tovel_success);
  EXPECT_FALSE(deleted);
  other.close();
}
