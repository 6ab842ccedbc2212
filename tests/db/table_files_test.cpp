// The table files made from the schema, as other FoxPro readers see them.
#include <string>
#include <vector>

#include "db/cbtable.h"
#include "foundation/conversions.h"
#include "storage_fixture.h"
#include "tests/support/process.h"
#include "xbase/index.h"
#include "xbase/xbase.h"

namespace {


// The columns the files must have: the map's order, C widths of Length + 2,
// memos as 10-character block numbers, then ERASED.
std::string expected_columns(const tovel_FieldMap& fields) {
  std::string text;
  // For example, a C column of Length 10 is expected as 12 wide, while a memo is 10 wide whatever
  // its Length says. Other types keep their Length.
  for (const auto& [name, field] : fields) {
    uint32_t width = field.Length;
    if (field.DataType == DATATYPE_CHAR) width += 2;
    if (field.DataType == DATATYPE_MEMO) width = 10;
    text += ToUpperCase(name) + " " + field.DataType + " " + ULong2String(width) + "\n";
  }
  return text + "ERASED L 1\n";
}

// The tags the index must hold: one per sorted column in column order, named
// after it, then ERASED.
std::string expected_tags(const tovel_FieldMap& fields) {
  // The expression comes from MakeIndexFunction, so this checks that the file agrees with that
  // function, not that the function's result is right.
  std::string text;
  for (const auto& [name, field] : fields)
    if (field.Sort)
      text += ToUpperCase(name) + " " + tovel_CodeBase_Table::MakeIndexFunction(name, field.DataType) + "\n";
  return text + "ERASED ERASED\n";
}

std::string tags_in_file(const std::string& path) {
  xbase::Table table;
  // The failure is returned as text, so the comparison in the calling test fails and shows the
  // reason.
  if (table.open(path, xbase::OpenMode::read_only) != xbase::Status::ok) return "cannot open";
  std::string text;
  for (const xbase::CdxTagInfo& tag : xbase::list_tags(table))
    text += tag.name + " " + tag.expression + "\n";
  return text;
}

std::string script(const char* name) { return std::string(TOVEL_SOURCE_DIR) + "/tests/db/" + name; }

}  // namespace

using TableFiles = StorageTest;

TEST_F(TableFiles, AllTablesHaveTheirColumnsInNameOrderWithErasedLast) {
  // Each entry names a member of Tablefields by pointer, so a table added to that list is covered
  // here without a change.
  for (const named_field_map& table : kTableFieldMaps) {
    SCOPED_TRACE(table.name);
    const tovel_FieldMap& fields = Tablefields->*(table.map);
    create(fields, table.name);
    ProcessResult dump =
        RunProcess({"/usr/bin/python3", script("dbf_columns.py"), path_of(table.name) + ".dbf"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, expected_columns(fields) + "rows 0\n");
    EXPECT_EQ(tags_in_file(path_of(table.name)), expected_tags(fields));
  }
  // The list of open tables is shared by the process, so this also catches a handle that create()
  // might have left open in one of the rounds.
  EXPECT_EQ(tovel_CodeBase_Table::DisplayOpenTables(), "All tables are closed.\n");
}

TEST_F(TableFiles, TheFileNameIsTheSettingWithItsLastPartLoweredAndTheAliasAsGiven) {
  tovel_CodeBase_Table table;
  std::string alias = "<unset>", file = "<unset>";
  // Nothing is opened, so the path need not exist. Only the last part is lowered: "DocTypes"
  // becomes "doctypes" while "/Data/DB" keeps its case.
  EXPECT_EQ(table.setTableFilename(Tablefields->doctypes, "doctypes", "/Data/DB/DocTypes"), tovel_success);
  EXPECT_EQ(table.getTableAlias(alias), tovel_success);
  EXPECT_EQ(table.getTableFilename(file), tovel_success);
  EXPECT_EQ(alias, "/Data/DB/DocTypes");
  EXPECT_EQ(file, "/Data/DB/doctypes");
  EXPECT_EQ(table.setTableAlias("pack"), tovel_success);
  table.getTableAlias(alias);
  table.getTableFilename(file);
  // Changing the alias must leave the file name alone; the two start from the same setting but are
  // kept apart.
  EXPECT_EQ(alias, "pack");
  EXPECT_EQ(file, "/Data/DB/doctypes");
}

TEST_F(TableFiles, CreatingOverAnExistingTableReplacesIt) {
  const tovel_FieldMap& fields = Tablefields->config;
  create(fields, "config");
  {
    // The block ends this handle's life before the table is created again. Its count of 1 proves
    // there was a row to lose, without which the "rows 0" at the end would show nothing.
    tovel_Table table(DatabaseTypeXBase);
    table.setTableFilename(fields, "config", path_of("config"));
    ASSERT_EQ(table.open(false), tovel_success);
    ASSERT_EQ(table.createRow(fields, {{"Key", "a"}, {"Value", "b"}}, false), tovel_success);
    uint32_t rows = 0;
    table.GetTotalNumberOfRowsInTable(rows);
    EXPECT_EQ(rows, 1u);
    table.close();
  }
  create(fields, "config");
  ProcessResult dump =
      RunProcess({"/usr/bin/python3", script("dbf_columns.py"), path_of("config") + ".dbf"});
  EXPECT_EQ(dump.out, expected_columns(fields) + "rows 0\n") << dump.err;
}

TEST_F(TableFiles, PackingRemovesExactlyTheMarkedRows) {
  const tovel_FieldMap& fields = Tablefields->doctypes;
  create(fields, "doctypes");
  tovel_Table table(DatabaseTypeXBase);
  table.setTableFilename(fields, "doctypes", path_of("doctypes"));
  ASSERT_EQ(table.open(false), tovel_success);
  for (const char* type : {"a", "b", "c", "d", "e"})
    ASSERT_EQ(table.createRow(fields, {{"DocType", type}, {"Desc", std::string(type) + "!"}},
                              false),
              tovel_success);
  table.close();
  // Mark rows 2 and 4 the way deletions do.
  {
    tovel_CodeBase_Table marker;
    marker.setTableFilename(fields, "doctypes", path_of("doctypes"));
    ASSERT_EQ(marker.open(false), tovel_success);
    tovel_CBTools_Reader reader;
    ASSERT_EQ(marker.moveToFirstRow(reader), tovel_success);
    // The loop stops at 4 because it moves on after each row: the move from row 4 reaches row 5,
    // but a further one would run off the end and fail the assertion.
    for (int row = 1; row <= 4; ++row) {
      if (row % 2 == 0) {
        EXPECT_EQ(marker.deleteRow(), tovel_success);
      }
      ASSERT_EQ(marker.moveNext(reader), tovel_success);
    }
    marker.close();
  }
  ASSERT_EQ(table.open(false), tovel_success);
  uint32_t rows = 0;
  table.GetTotalNumberOfRowsInTable(rows);
  // A mark alone does not lower the count: all five rows are still there until the pack removes
  // two of them.
  EXPECT_EQ(rows, 5u);
  // The handle is closed before packTable, which opens the table on its own, and has to be opened
  // again afterwards to read the result.
  table.close();
  ASSERT_EQ(table.packTable(), tovel_success);
  ASSERT_EQ(table.open(false), tovel_success);
  table.GetTotalNumberOfRowsInTable(rows);
  EXPECT_EQ(rows, 3u);
  tovel_Table_Reader reader(table);
  std::vector<std::string> kept;
  // Any result other than success ends the walk, including the move past the last row. The order
  // of kept shows that the pack preserves the order of the remaining rows.
  for (tovel_result more = table.moveToFirstRow(reader); more == tovel_success;
       more = table.moveNext(reader)) {
    std::string value;
    table.fetchNamedField("DocType", value, reader);
    kept.push_back(value);
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"a", "c", "e"}));
  table.close();
}

TEST_F(TableFiles, PackingATableThatCannotBeOpenedFails) {
  tovel_Table table(DatabaseTypeXBase);
  // The definition is a real one; it is the path that has no files behind it, so the pack fails at
  // opening.
  table.setTableFilename(Tablefields->doctypes, "doctypes", path_of("nothere"));
  std::string err = captured_stderr([&] { EXPECT_EQ(table.packTable(), tovel_failure); });
  EXPECT_NE(err.find("Notice: cbtable.cpp N"), std::string::npos);
}

TEST_F(TableFiles, IndexDumpReadsEveryTagOfTheWidestTables) {
  for (const char* name : {"members", "messages", "config"}) {
    SCOPED_TRACE(name);
    const tovel_FieldMap& fields = name == std::string("members")    ? Tablefields->members
                                   : name == std::string("messages") ? Tablefields->messages
                                                                     : Tablefields->config;
    create(fields, name);
    tovel_Table table(DatabaseTypeXBase);
    table.setTableFilename(fields, name, path_of(name));
    ASSERT_EQ(table.open(false), tovel_success);
    const char* key = name == std::string("config") ? "Key" : name == std::string("members") ? "MemberID" : "MessageID";
    // The rows go in against their key order, 2 before 1 and Beta before alpha. An index that
    // merely listed records in the order they were added would therefore be noticed.
    ASSERT_EQ(table.createRow(fields, {{key, "2"}, {"List", "Beta"}}, false),
              tovel_success);
    ASSERT_EQ(table.createRow(fields, {{key, "1"}, {"List", "alpha"}}, false), tovel_success);
    table.close();
    for (const auto& [column, field] : fields) {
      if (!field.Sort) continue;
      SCOPED_TRACE(column);
      // The dump tool has to be told how to read the keys, since numeric keys are not stored as
      // text.
      const char* type = field.DataType == DATATYPE_NUMERIC ? "num" : "char";
      ProcessResult dump = RunProcess({"/usr/bin/index_dump", std::string("--type=") + type,
                                       path_of(name) + ".cdx", ToUpperCase(column)});
      EXPECT_EQ(dump.status, 0) << dump.err;
      // Both rows, in key order; equal (blank) keys in record order.
      size_t lines = 0;
      // The comparison adds 1 for each newline, so this counts the dumped entries, one per row.
      for (char c : dump.out) lines += c == '\n';
      EXPECT_EQ(lines, 2u) << dump.out;
    }
    ProcessResult erased = RunProcess({"/usr/bin/index_dump", "--type=char", path_of(name) + ".cdx", "ERASED"});
    EXPECT_EQ(erased.out, "F 1\nF 2\n");
  }
  ProcessResult lists = RunProcess({"/usr/bin/index_dump", "--type=char", path_of("members") + ".cdx", "LIST"});
  // Each line is a key and its record number: alpha was added second, hence "ALPHA 2" first. The
  // upper-casing matters for the order, because in plain byte order "Beta" would come before
  // "alpha".
  EXPECT_EQ(lists.out, "ALPHA 2\nBETA 1\n");
  ProcessResult ids = RunProcess({"/usr/bin/index_dump", "--type=num", path_of("members") + ".cdx", "MEMBERID"});
  // MemberID 1 belongs to the second record and 2 to the first, so the numbers appear crossed.
  EXPECT_EQ(ids.out, "1 2\n2 1\n");
}
