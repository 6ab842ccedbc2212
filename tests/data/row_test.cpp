// The row-object pattern on a shape of three topic columns: what an update
// may write and when it must refuse, what create reports, and the unique
// create under concurrency.
#include "data/row.h"

#include <atomic>
#include <thread>
#include <vector>

#include "../db/storage_fixture.h"
#include "db/id.h"
#include "db/filesystem.h"
#include "foundation/vocab.h"

namespace {

// The order of the columns here fixes the numbers that assign, value and changed take, so kTitle,
// kDesc and kSite must follow it. The closing 0 is the index of the key column, Title, by which
// insert_unique looks for an existing row.
const tovel_RowShape kTopicShape{
    "topics", &tovel_Tablefields::topics, {&str.topics.Title, &str.topics.Desc, &str.topics.SiteName}, 0};
constexpr size_t kTitle = 0, kDesc = 1, kSite = 2;

class RowPattern : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    create(Tablefields->topics, "topics");
    File_system = nullptr;
  }

  // The stored Desc of the live topic with that title; "<none>" without one.
  std::string stored_desc(const std::string& title) {
    // A separate row object does the lookup, so the handle of the row under test does not move.
    tovel_Row reader(kTopicShape);
    tovel_StringMap row;
    if (reader.find_row(str.topics.Title, title, row) != tovel_success) return "<none>";
    return row[str.topics.Desc];
  }

  void store(const std::string& title, const std::string& desc) {
    tovel_Row row(kTopicShape);
    row.assign(kTitle, title);
    row.assign(kDesc, desc);
    tovel_StringMap values;
    row.get_all(values);
    ASSERT_EQ(row.insert(values), tovel_success);
  }
};

}  // namespace

TEST_F(RowPattern, GetAllLeavesOutEmptyColumnsAndSetAllMarksEveryColumn) {
  tovel_Row row(kTopicShape);
  // The false stores the value without marking the column changed; get_all still returns it, since
  // it filters on emptiness and not on the mark.
  row.assign(kTitle, "t", false);
  row.assign(kSite, "s");
  tovel_StringMap out;
  row.get_all(out);
  EXPECT_EQ(out, (tovel_StringMap{{"SiteName", "s"}, {"Title", "t"}}));
  EXPECT_FALSE(row.changed(kTitle));
  row.set_all({{"Title", "u"}});
  // set_all replaces the whole row: SiteName, absent from the map, loses its s and counts as
  // changed like the rest.
  EXPECT_EQ(row.value(kSite), "");
  for (size_t column : {kTitle, kDesc, kSite}) EXPECT_TRUE(row.changed(column)) << column;
}

TEST_F(RowPattern, AnUpdateWritesOnlyTheColumnsChangedSinceTheRetrieve) {
  store("one", "first");
  tovel_Row row(kTopicShape);
  tovel_StringMap found;
  ASSERT_EQ(row.find_row(str.topics.Title, "one", found), tovel_success);
  // Title takes its stored value unmarked, so SiteName is the one column marked by hand; Desc was
  // left alone and must still read first.
  row.assign(kTitle, "one", false);
  row.assign(kSite, "site");
  ASSERT_EQ(row.write_changed(), tovel_success);
  EXPECT_EQ(stored_desc("one"), "first");
  EXPECT_TRUE(row.row_changed());
}

// Without a successful retrieve or create since, an update would write into
// whatever row the handle stands on: it is refused and writes nothing.
TEST_F(RowPattern, AnUpdateAfterAFailedRetrieveADeleteOrAClearWritesNothing) {
  store("one", "first");
  store("two", "second");
  enum class since { never, failed_retrieve, deleted, cleared };
  // Each round starts with a new object. The last three first load one successfully, so the failed
  // find, the delete of another row or the clear has to withdraw that permission again.
  for (since step : {since::never, since::failed_retrieve, since::deleted, since::cleared}) {
    tovel_Row row(kTopicShape);
    tovel_StringMap found;
    if (step != since::never) {
      ASSERT_EQ(row.find_row(str.topics.Title, "one", found), tovel_success);
    }
    if (step == since::failed_retrieve) {
      captured_stderr([&] { EXPECT_EQ(row.find_row(str.topics.Title, "absent", found), tovel_failure); });
    }
    if (step == since::deleted) {
      store("gone", "x");
      ASSERT_EQ(row.delete_by(str.topics.Title, "gone"), tovel_success);
    }
    if (step == since::cleared) row.clear();
    row.assign(kTitle, "one");
    row.assign(kDesc, "overwritten");
    EXPECT_EQ(row.write_changed(true), tovel_failure) << static_cast<int>(step);
    // Both rows are checked because the handle could stand on either when the write is tried.
    EXPECT_EQ(stored_desc("one"), "first");
    EXPECT_EQ(stored_desc("two"), "second");
  }
}

TEST_F(RowPattern, ARowMadeByThisObjectCanBeUpdatedAtOnce) {
  tovel_Row row(kTopicShape);
  row.assign(kTitle, "new");
  tovel_StringMap values;
  row.get_all(values);
  // A successful insert leaves the object on its new row with the mark of Title cleared, so the
  // update needs no find_row before it.
  ASSERT_EQ(row.insert(values), tovel_success);
  EXPECT_FALSE(row.changed(kTitle));
  row.assign(kDesc, "later");
  ASSERT_EQ(row.write_changed(), tovel_success);
  EXPECT_EQ(stored_desc("new"), "later");
}

TEST_F(RowPattern, ARefusedInsertReportsFailure) {
  // A table whose files were never made refuses every append (its failed
  // open at construction is a broken check of its own).
  static const tovel_RowShape kMissing{"phrases", &tovel_Tablefields::phrases, {&str.phrases.PhraseID}, 0};
  tovel_result result = tovel_success;
  std::string err = captured_stderr([&] {
    tovel_Row broken(kMissing);
    broken.assign(0, "1");
    result = broken.insert({{"PhraseID", "1"}});
    EXPECT_FALSE(broken.on_row());
    EXPECT_FALSE(broken.row_changed());
  });
  EXPECT_EQ(result, tovel_failure);
  EXPECT_NE(err.find("Assertion: \"retval == tovel_success\" row.cpp N"), std::string::npos) << err;
}

TEST_F(RowPattern, ARefusedInsertOfARowOpenedPerInsertLeavesNoTableOpen) {
  static const tovel_RowShape kMissing{"phrases", &tovel_Tablefields::phrases, {&str.phrases.PhraseID}, 0};
  tovel_result result = tovel_success;
  std::string err = captured_stderr([&] {
    tovel_Row broken(kMissing, false, row_opening::per_insert);
    broken.assign(0, "1");
    result = broken.insert({{"PhraseID", "1"}});
    EXPECT_FALSE(broken.on_row());
    EXPECT_FALSE(broken.row_changed());
    // Checked while broken is still alive: insert itself must have closed the table it opened, not
    // the destructor.
    EXPECT_EQ(tovel_Table::DisplayOpenTables(), "All tables are closed.\n");
  });
  EXPECT_EQ(result, tovel_failure);
  // The caller learns the refusal from the result and the console from the
  // table's write-failure line: the row adds no assertion of its own.
  EXPECT_EQ(err.find("row.cpp"), std::string::npos) << err;
}

TEST_F(RowPattern, SeedersGoOnAfterAFailedRowAndReportItAtTheEnd) {
  bool all_ok = true;
  std::string err = captured_stderr([&] {
    TOVEL_SEEDED(tovel_success, all_ok);
    // The failure in the middle must not stop the third row, and the third success must not turn
    // all_ok back to true. One assertion line comes out, naming the file where the macro stands.
    TOVEL_SEEDED(tovel_failure, all_ok);
    TOVEL_SEEDED(tovel_success, all_ok);
  });
  EXPECT_FALSE(all_ok);
  EXPECT_EQ(err, "\nAssertion: \"retval == tovel_success\" row_test.cpp N\n");
}

TEST_F(RowPattern, TwoThreadsCreatingOneKeyMakeOneRow) {
  constexpr int kThreads = 8;
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it; the rest by reference, which
    // holds since the threads are joined before those variables go. Each thread has its own
    // tovel_Row, so they contend for the table and not for an object.
    threads.emplace_back([&, i] {
      tovel_Row row(kTopicShape);
      row.assign(kTitle, "same");
      row.assign(kDesc, std::to_string(i));
      tovel_StringMap values;
      row.get_all(values);
      if (row.insert_unique(values) == tovel_success) ++created;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Of 8 calls one reports success and 7 report failure. The row count is read from the table as
  // well, since a loser could have reported failure after writing.
  EXPECT_EQ(created.load(), 1);
  tovel_Table table(DatabaseTypeXBase);
  table.setTableFilename(Tablefields->topics, "topics", path_of("topics"));
  ASSERT_EQ(table.open(false), tovel_success);
  uint32_t rows = 0;
  ASSERT_EQ(table.GetTotalNumberOfRowsInTable(rows), tovel_success);
  EXPECT_EQ(rows, 1u);
  table.close();
}

TEST_F(RowPattern, AUniqueCreateFindsTheKeyInAnyLetterCase) {
  store("Mixed", "first");
  tovel_Row row(kTopicShape);
  row.assign(kTitle, "MIXED");
  EXPECT_EQ(row.insert_unique({{"Title", "MIXED"}}), tovel_failure);
  EXPECT_EQ(stored_desc("Mixed"), "first");
}

// What the list, member, archive and queue classes add to the pattern.
namespace {

// The 0 makes LogID the key and the 2 makes Title create-only: insert writes it, write_changed
// leaves it out.
const tovel_RowShape kLogShape{"log", &tovel_Tablefields::log, {&str.log.LogID, &str.log.Source, &str.log.Title}, 0,
                               2};

}  // namespace

TEST_F(RowPattern, ATableMadeByItsShapeTakesRowsWithNumbersFromItsCounter) {
  ASSERT_EQ(tovel_Row::create_table(kLogShape), tovel_success);
  tovel_ID::resetIDs();
  for (const char* expected : {"1", "2"}) {
    tovel_Row row(kLogShape);
    row.draw_number_key();
    EXPECT_EQ(row.key(), expected);
    EXPECT_TRUE(row.changed(0));
    tovel_StringMap values;
    row.get_all(values);
    ASSERT_EQ(row.insert(values), tovel_success);
  }
  // resetIDs must not start the numbers over: with rows 1 and 2 stored, the next key is 3, not 1.
  tovel_ID::resetIDs();
  tovel_Row next(kLogShape);
  next.draw_number_key();
  EXPECT_EQ(next.key(), "3");
}

TEST_F(RowPattern, AnEmptyKeyWritesTheAssertionWithTheKeyColumnsName) {
  ASSERT_EQ(tovel_Row::create_table(kLogShape), tovel_success);
  tovel_Row row(kLogShape);
  // given starts opposite to the expected answer, so the macro must have set it; in the second
  // half it goes from false to true.
  bool given = true;
  std::string err = captured_stderr([&] { given = TOVEL_KEY_GIVEN(row); });
  EXPECT_FALSE(given);
  EXPECT_EQ(err, "\nAssertion: \"LogID.size() > 0\" row_test.cpp N\n");
  row.assign(0, "5");
  err = captured_stderr([&] { given = TOVEL_KEY_GIVEN(row); });
  EXPECT_TRUE(given);
  EXPECT_EQ(err, "");
}

// The create-only column goes into the new row and is never rewritten.
TEST_F(RowPattern, AnUpdateNeverWritesTheCreateOnlyColumn) {
  ASSERT_EQ(tovel_Row::create_table(kLogShape), tovel_success);
  {
    tovel_Row row(kLogShape);
    row.assign(0, "1");
    row.assign(2, "created");
    ASSERT_EQ(row.insert({{"LogID", "1"}, {"Title", "created"}}), tovel_success);
    row.assign(1, "src");
    // Title is assigned a new value here, yet write_changed succeeds and skips it: Source becomes
    // src, Title stays created.
    row.assign(2, "changed");
    ASSERT_EQ(row.write_changed(true), tovel_success);
  }
  tovel_Row reader(kLogShape);
  tovel_StringMap stored;
  ASSERT_EQ(reader.find_row(str.log.LogID, "1", stored), tovel_success);
  EXPECT_EQ(stored[str.log.Title], "created");
  EXPECT_EQ(stored[str.log.Source], "src");
}

// A query over many rows moves the handle: the update that follows is refused
// instead of writing into the row the scan stopped on.
TEST_F(RowPattern, AScanOrAReopenLeavesTheLoadedRow) {
  store("one", "first");
  store("two", "second");
  for (bool reopen : {false, true}) {
    tovel_Row row(kTopicShape);
    tovel_StringMap found;
    ASSERT_EQ(row.find_row(str.topics.Title, "one", found), tovel_success);
    if (reopen) {
      // Closing and opening again both succeed, yet the object no longer stands on a row, although
      // it found one a moment before.
      EXPECT_EQ(row.close(), tovel_success);
      EXPECT_EQ(row.open(false), tovel_success);
    } else {
      tovel_StringList titles;
      ASSERT_EQ(row.scan().fetchAllOfOneColumn(row.fields(), str.topics.Title, titles), tovel_success);
    }
    EXPECT_FALSE(row.on_row());
    // Desc is marked, so the refusal comes from the lost row and not from having nothing to write.
    row.assign(kDesc, "overwritten");
    EXPECT_EQ(row.write_changed(), tovel_failure);
  }
  EXPECT_EQ(stored_desc("one"), "first");
  EXPECT_EQ(stored_desc("two"), "second");
}
