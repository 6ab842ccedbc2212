// The storage interface's own behaviour: table objects and their count,
// storage types and readers, the argument checks with their exact lines, the
// open-table bookkeeping, and engine start and stop.
#include <regex>
#include <string>

#include "db/cbtable.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "storage_fixture.h"

namespace {

// Id is the one column here with an index, so the tests can reach both sides of the index checks.
// The entry with a null name ends the array; new columns go before it.
const struct_Table_fields kNumbered[] = {
    {"Id", 'N', 10, 1, 1, 0}, {"Flag", 'L', 1, 0, 0, 1}, {"Text", 'M', SIZE_MEMO, 0, 0, 1},
    {nullptr, 0, 0, 0, 0, 0},
};

class Facade : public StorageTest {
 protected:
  // The trace flag is a global that several tests switch on. It is put back here and not in the
  // bodies, because a failed ASSERT leaves a body early and a flag left on would add trace lines
  // to the output later tests compare.
  void TearDown() override {
    debug_trace_is_on = false;
    StorageTest::TearDown();
  }
};

// The expected text has N in place of a line number, so moving code inside the named source does
// not change what is compared.
std::string notice(const char* file) { return std::string("\nNotice: ") + file + " N\n"; }
// The condition is compared as the literal text of the asserted expression: renaming a parameter
// such as KeyFieldName in the storage code changes the expected string too.
std::string assertion(const std::string& condition, const char* file) {
  return "\nAssertion: \"" + condition + "\" " + file + " N\n";
}

}  // namespace

TEST_F(Facade, TableObjectsAreCountedAndGetTheConfiguredType) {
  const uint32_t before = tovel_Table::GetTableCount();
  {
    tovel_Table defaulted(DatabaseTypeDefault);
    tovel_Table xbase(DatabaseTypeXBase);
    // type() answers the concrete storage the default stands for, not DatabaseTypeDefault itself.
    EXPECT_EQ(defaulted.type(), DatabaseTypeXBase);
    EXPECT_EQ(xbase.type(), 'c');
    EXPECT_EQ(tovel_Table::GetTableCount(), before + 2);
  }
  EXPECT_EQ(tovel_Table::GetTableCount(), before);
}

TEST_F(Facade, AStorageWithoutBackendAnswersFailureWithANotice) {
  std::string err = captured_stderr([&] {
    tovel_Table sql(DatabaseTypeSQL);
    EXPECT_EQ(sql.type(), DatabaseTypeSQL);
    tovel_Table_Reader reader(sql);
    EXPECT_EQ(reader.ReaderType, DatabaseTypeSQL);
    EXPECT_EQ(sql.moveNext(reader), tovel_failure);
    EXPECT_EQ(sql.open(false), tovel_failure);
  });
  // The count fits one notice for each of four steps: making the table, making its reader,
  // moveNext and open.
  EXPECT_EQ(err, notice("table.cpp") + notice("table.cpp") + notice("table.cpp") +
                     notice("table.cpp"));
}

TEST_F(Facade, AReaderOfAnXBaseTableCarriesItsTypeAndNothingElse) {
  tovel_Table table(DatabaseTypeXBase);
  std::string err = captured_stderr([&] {
    tovel_Table_Reader reader(table);
    EXPECT_EQ(reader.ReaderType, 'c');
    // The reader holds no position of its own here: the current row belongs to the table object,
    // as TwoReadersOfOneTableObjectShareItsCurrentRow shows.
    EXPECT_EQ(reader.aReader, nullptr);
  });
  EXPECT_EQ(err, "");
}

TEST_F(Facade, ABackendDeletedThroughItsInterfaceIsUncounted) {
  const int32_t before = OpenCodeBaseObjects;
  tovel_Parent_Table* backend = new tovel_CodeBase_Table();
  EXPECT_EQ(OpenCodeBaseObjects, before + 1);
  // Deleted through the parent type, so the count goes down only if that type's destructor is
  // virtual and the derived one runs.
  delete backend;
  EXPECT_EQ(OpenCodeBaseObjects, before);
}

TEST_F(Facade, SchemaChecks) {
  tovel_FieldMap fields;
  InitOneTable(kNumbered, fields);
  captured_stderr([&] {
    EXPECT_TRUE(tovel_Table::FieldIsKnownDatatype(fields, "Text"));
    EXPECT_FALSE(tovel_Table::FieldIsKnownDatatype(fields, "Nope"));
    EXPECT_EQ(tovel_Table::FetchDatatype(fields, ""), ' ');
    EXPECT_TRUE(tovel_Table::FieldIsIndexed(fields, "Id"));
    EXPECT_FALSE(tovel_Table::FieldIsIndexed(fields, "Flag"));
    EXPECT_FALSE(tovel_Table::FieldIsIndexed(fields, ""));
  });
  // Both edges from each side: 1 and 3000000 are still reasonable, 0 and 3000001 are not.
  const std::pair<uint32_t, bool> maxima[] = {{0, false}, {1, true}, {3000000, true}, {3000001, false}};
  for (const auto& [n, reasonable] : maxima) EXPECT_EQ(tovel_Table::MaxToReturnIsReasonable(n), reasonable) << n;
}

TEST_F(Facade, BadArgumentsWriteTheirLinesAndTheCallStillRuns) {
  tovel_FieldMap fields;
  InitOneTable(kNumbered, fields);
  create(fields, "numbered");
  tovel_Table table(DatabaseTypeXBase);
  table.setTableFilename(fields, "numbered", path_of("numbered"));
  ASSERT_EQ(table.open(false), tovel_success);
  ASSERT_EQ(table.createRow(fields, {{"Id", "4"}, {"Flag", "T"}}, false), tovel_success);
  // Switched on after the set-up, so open and createRow leave no trace lines in the compared
  // output.
  debug_trace_is_on = true;
  std::string value = "untouched";
  std::string err;
  // The nested captures split one run into trace lines on stdout and notices and assertions on
  // stderr; err is filled inside the outer lambda and read after both have ended.
  std::string out = captured_stdout([&] {
    err = captured_stderr([&] {
      // A column without an index: the facade's check, then the backend's.
      EXPECT_EQ(table.findLargestOrSmallest(fields, "Flag", value, true), tovel_failure);
    });
  });
  // The facade's notice and assertion come first and do not stop the call, so the backend checks
  // the same column again before its search fails. The order of the lines is part of the
  // comparison.
  EXPECT_EQ(err, notice("table.cpp") + assertion("FieldIsIndexed(TableFields, KeyFieldName)", "table.cpp") +
                     assertion("TableFields[KeyFieldName].Sort == true", "cbscan.cpp") +
                     assertion("(TableFields[KeyFieldName].DataType == DATATYPE_NUMERIC) || "
                               "(TableFields[KeyFieldName].DataType == DATATYPE_DATE)",
                               "cbscan.cpp") +
                     assertion("TableFields[KeyFieldName].Sort == true", "cbscan.cpp") +
                     assertion("cb_retval == r4success", "cbscan.h") + notice("cbscan.h"));
  // The lower bound of the search follows the column's type: .F. for the logical Flag, 0 for the
  // number Id further down.
  EXPECT_EQ(out, ":: Field not sorted in schema: 'Flag' (table.cpp N)\n"
                 ":: Find largest for one key: \"Flag\" (table.cpp N)\n"
                 "::   Search: \"Flag>.F. .AND. ERASED=.F.\" (cbscan.h N)\n"
                 "Skipping bad relation in tovel_CodeBase_Table::findLargestOrSmallest\n");
  // The failed search has emptied the output; "untouched" does not survive it.
  EXPECT_EQ(value, "");
  out = captured_stdout([&] {
    err = captured_stderr([&] {
      EXPECT_EQ(table.findLargestOrSmallest(fields, "Id", value, true), tovel_success);
    });
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(value, "4");
  EXPECT_EQ(out, ":: Find largest for one key: \"Id\" (table.cpp N)\n"
                 "::   Search: \"Id>0 .AND. ERASED=.F.\" (cbscan.h N)\n");
  table.close();
}

TEST_F(Facade, SingleAnswerQueriesTraceTheirFirstConditionAndCheckTheirOperators) {
  tovel_FieldMap fields;
  InitOneTable(kNumbered, fields);
  create(fields, "numbered");
  tovel_Table table(DatabaseTypeXBase);
  table.setTableFilename(fields, "numbered", path_of("numbered"));
  ASSERT_EQ(table.open(false), tovel_success);
  ASSERT_EQ(table.createRow(fields, {{"Id", "4"}, {"Flag", "T"}}, false), tovel_success);
  debug_trace_is_on = true;
  std::string first, last, err;
  std::string out = captured_stdout([&] {
    err = captured_stderr([&] {
      EXPECT_EQ(table.determineStartEndWithOneKey(fields, "Id", "4", "Id", "Id", first, last),
                tovel_success);
      // "=" is not among the words the three-condition form names.
      EXPECT_EQ(table.findFirstWithThreeKey(fields, "Id", ">", "0", "Id", "=", "4", "Id", "<>",
                                            "7", "Id", "Id", first),
                tovel_success);
    });
  });
  // One assertion, for the second operator alone: ">" and "<>" pass the check, and the query with
  // "=" still runs and succeeds.
  EXPECT_EQ(err, assertion("(Comparitor2 == \">\") || (Comparitor2 == \"==\") || "
                           "(Comparitor2 == \">=\") || (Comparitor2 == \"<\") || "
                           "(Comparitor2 == \"<=\") || (Comparitor2 == \"<>\")",
                           "cbrange.cpp"));
  // The "Fetch one" line names just the first condition, even for three keys, while the Search
  // line has them all plus the ERASED term the backend adds.
  EXPECT_EQ(out, ":: Fetch one using one key: \"Id\"=\"4\" SORTED BY \"Id\" (cbrange.cpp N)\n"
                 "::   Search: \"Id=4 .AND. ERASED=.F.\" (cbscan.h N)\n"
                 ":: Fetch one using one key: \"Id\">\"0\" SORTED BY \"Id\" (cbrange.cpp N)\n"
                 "::   Search: \"Id>0 .AND. Id=4 .AND. Id<>7 .AND. ERASED=.F.\" (cbscan.h N)\n");
  // The second query has overwritten first with the stored text, right-aligned in the width of 10.
  // The value in last still comes from determineStartEndWithOneKey, which answers it trimmed.
  EXPECT_EQ(first, "         4");
  EXPECT_EQ(last, "4");
  table.close();
}

TEST_F(Facade, ABlankKeyValueIsNotifiedAndStillSearched) {
  tovel_FieldMap fields;
  InitOneTable(kNumbered, fields);
  tovel_Table table(DatabaseTypeXBase);
  tovel_Table_Reader reader(table);
  std::string err = captured_stderr([&] { table.findOneByValue(fields, "Id", "", reader); });
  // This kind of message has a changing part before the file name and a line number after it; both
  // are replaced by fixed letters before comparing.
  err = std::regex_replace(err, std::regex("Notification: .* - db/table.cpp\\([0-9]+\\) "),
                           "Notification: D - db/table.cpp(N) ");
  // Just the first line is compared, as the search that follows may write more. With no newline at
  // all, npos + 1 wraps to 0 and the compared text is empty, so the check fails instead of
  // throwing.
  EXPECT_EQ(err.substr(0, err.find('\n') + 1),
            "Notification: D - db/table.cpp(N) Assertion failed, received blank key field value "
            "from key name: Id\n");
}

TEST_F(Facade, TraceTextsOfTheFacade) {
  tovel_FieldMap fields;
  InitOneTable(kNumbered, fields);
  tovel_Table table(DatabaseTypeXBase);
  tovel_Table_Reader reader(table);
  debug_trace_is_on = true;
  std::string out = captured_stdout([&] {
    captured_stderr([&] {
      table.findOneByTwoKeys(fields, "Id", "1", "Id", "2", reader);
      table.findOneByValueForUpdate(fields, "Id", "7");
      tovel_StringMap pairs;
      table.fetchAllNamedByOneKeyPaired(fields, "Id", "1", "Flag", "Text", pairs);
      tovel_StringList some;
      table.fetchSomeWithOneKey(fields, 5, "Id", ">=", "3", "Id", "Text", some);
      table.fetchSomeWithTwoKey(fields, 9, "Id", ">", "1", "Id", "<", "8", "Id", "Text", some);
      table.fetchSomeWithThreeKey(fields, 4, "Id", ">", "1", "Id", "<", "8", "Id", "<>", "5", "Id",
                                  "Text", some);
      std::string first;
      table.findFirstWithOneKey(fields, "Id", "<=", "6", "Id", "Text", first);
    });
  });
  // The facade's own lines; the backend's follow them.
  std::string facade_lines;
  // Backend lines such as "::   Search:" begin with ":: " as well, so the file mark decides.
  // Searching from the line's start and asking for a place before its end ties the mark to this
  // line: one in a later line lies beyond end, and npos is larger still.
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    if (out.compare(at, 3, ":: ") == 0 && out.find("(table.cpp N)", at) < end)
      facade_lines += out.substr(at, end + 1 - at);
  out = facade_lines;
  EXPECT_EQ(out,
            ":: Fetch one using two keys: \"Id\"=\"1\" AND \"Id\"=\"2\" (table.cpp N)\n"
            ":: Find one by value, key: 'Id' and value: '7' (table.cpp N)\n"
            ":: Fetch all using one key: \"Id\"=\"1\" and returning a pair of \"Flag\" and "
            "\"Text\" (table.cpp N)\n"
            ":: Fetch some (max of 5) using one key: \"Id\">=\"3\" SORTED BY \"Id\" (table.cpp N)\n"
            ":: Fetch some (max of 9) using two keys: \"Id\">\"1\" AND \"Id\"<\"8\" SORTED BY "
            "\"Id\" (table.cpp N)\n"
            ":: Fetch some (max of 4) using three keys: \"Id\">\"1\" AND \"Id\"<\"8\" AND "
            "\"Id\"<>\"5\" SORTED BY \"Id\" (table.cpp N)\n"
            ":: Fetch first using one key: \"Id\"<=\"6\" SORTED BY \"Id\" (table.cpp N)\n");
}

TEST_F(Facade, OpenTablesAreCountedPerFile) {
  create(Tablefields->members, "members");
  create(Tablefields->lists, "lists");
  EXPECT_EQ(tovel_Table::DisplayOpenTables(), "All tables are closed.\n");
  tovel_Table members1(DatabaseTypeXBase), members2(DatabaseTypeXBase), lists(DatabaseTypeXBase);
  members1.setTableFilename(Tablefields->members, "members", path_of("members"));
  members2.setTableFilename(Tablefields->members, "members", path_of("members"));
  lists.setTableFilename(Tablefields->lists, "lists", path_of("lists"));
  ASSERT_EQ(members1.open(false), tovel_success);
  ASSERT_EQ(members2.open(false), tovel_success);
  ASSERT_EQ(lists.open(false), tovel_success);
  // Two objects on one file add up under its path, and the lines come in path order: lists stands
  // first though members was opened first.
  EXPECT_EQ(tovel_Table::DisplayOpenTables(),
            path_of("lists") + "=1\n" + path_of("members") + "=2\n");
  EXPECT_EQ(members1.close(), tovel_success);
  EXPECT_EQ(tovel_Table::DisplayOpenTables(),
            path_of("lists") + "=1\n" + path_of("members") + "=1\n");
  members2.close();
  lists.close();
  EXPECT_EQ(tovel_Table::DisplayOpenTables(), "All tables are closed.\n");
  // This object was closed above; a second close prints a line with the path.
  std::string out = captured_stdout([&] { members1.close(); });
  EXPECT_EQ(out, "Closing unopened table: " + path_of("members") + "\n");
}

TEST_F(Facade, TwoReadersOfOneTableObjectShareItsCurrentRow) {
  tovel_FieldMap fields;
  InitOneTable(kNumbered, fields);
  create(fields, "numbered");
  tovel_Table table(DatabaseTypeXBase);
  table.setTableFilename(fields, "numbered", path_of("numbered"));
  ASSERT_EQ(table.open(false), tovel_success);
  table.createRow(fields, {{"Id", "1"}}, false);
  table.createRow(fields, {{"Id", "2"}}, false);
  tovel_Table_Reader one(table), two(table);
  ASSERT_EQ(table.moveToFirstRow(one), tovel_success);
  ASSERT_EQ(table.moveNext(one), tovel_success);
  tovel_StringMap row;
  // The reader named two has never been moved, yet it sees row 2, where the other one was taken.
  // The moveNext after it fails because row 2 is the last.
  table.fetchCurrentRow(fields, row, two);
  EXPECT_EQ(row["Id"], "2");
  EXPECT_EQ(table.moveNext(two), tovel_failure);
  table.close();
}

TEST_F(Facade, AnyStorageButXBaseIsRefusedAtStart) {
  for (DatabaseType type : {DatabaseTypeSQL, DatabaseTypeDefault}) {
    DefaultDatabaseType = DatabaseTypeSQL;
    std::string out;
    std::string err = captured_stderr([&] {
      out = captured_stdout([&] { EXPECT_EQ(tovel_Table::init_database(type), tovel_failure); });
    });
    EXPECT_EQ(out, "This version of Tovel is not enabled for SQL\n");
    EXPECT_EQ(err, notice("database.cpp"));
  }
  // The default is a global; left at SQL it would give tables built with DatabaseTypeDefault in
  // later tests another type.
  DefaultDatabaseType = DatabaseTypeXBase;
}

TEST_F(Facade, StoppingWithTablesOpenIsReportedAndTheEngineStartsAgain) {
  create(Tablefields->config, "config");
  tovel_Table table(DatabaseTypeXBase);
  table.setTableFilename(Tablefields->config, "config", path_of("config"));
  ASSERT_EQ(table.open(false), tovel_success);
  // An open table does not hold up the stop: it is reported on stderr, the call still succeeds and
  // Database becomes null.
  std::string err = captured_stderr([&] { EXPECT_EQ(tovel_Table::exit_database(DatabaseTypeXBase), tovel_success); });
  EXPECT_NE(err.find("Open tables remaining at closing time!"), std::string::npos) << err;
  EXPECT_EQ(Database, nullptr);
  // Started again because the engine is shared: the close below and the tests that follow would
  // otherwise meet a null Database.
  EXPECT_EQ(tovel_Table::init_database(DatabaseTypeXBase), tovel_success);
  EXPECT_NE(Database, nullptr);
  table.close();
}

TEST(DatabaseDirectories, DerivedFromTheProgramDirectory) {
  // SetProgramDirectory asserts that ApplicationDirectory is empty, so a value from an earlier
  // test has to go first.
  ApplicationDirectory.clear();
  tovel_Table::SetDirectorySeparatorString("/");
  tovel_Table::SetProgramDirectory("");
  EXPECT_EQ(ApplicationDirectory, "./");
  EXPECT_EQ(CodeBaseDatabaseDirectory, "./db/");
  EXPECT_EQ(CodeBaseDatabaseUpgradeDirectory, "./dbup/");
  EXPECT_EQ(tovel_Table::GetDatabaseBackupDirectory(), "./dbbackup/");
  std::string err = captured_stderr([] { tovel_Table::SetProgramDirectory("/opt/x/"); });
  EXPECT_EQ(err, assertion("ApplicationDirectory.size() == 0", "database.cpp"));
  std::string path;
  tovel_Table::ConvertTableNameToTableFileName("Members", path);
  // The second SetProgramDirectory took effect despite its assertion, since the path starts with
  // /opt/x/. The table name is turned to lower case and gets no extension.
  EXPECT_EQ(path, "/opt/x/db/members");
  ApplicationDirectory.clear();
}

TEST(DatabaseDirectories, MissingRowFilesAreListed) {
  // A writable array, because mkdtemp replaces the XXXXXX in place.
  char pattern[] = "/tmp/tovel_check_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // One byte is no valid table, yet config passes below: the check is about existence and reading,
  // not contents.
  ASSERT_EQ(WriteStringToFile(false, dir + "/config.dbf", "x"), tovel_success);
  tovel_StringList missing;
  EXPECT_EQ(tovel_Table::CheckThatTablesExistAndAreReadable(
                {{"config", dir + "/config"}, {"lists", dir + "/lists"}}, missing),
            tovel_failure);
  EXPECT_EQ(missing, tovel_StringList{dir + "/lists.dbf"});
  missing.clear();
  EXPECT_EQ(tovel_Table::CheckThatTablesExistAndAreReadable({{"config", dir + "/config"}}, missing),
            tovel_success);
  EXPECT_TRUE(missing.empty());
  std::filesystem::remove_all(dir);
}
