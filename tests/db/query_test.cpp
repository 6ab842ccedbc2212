// The queries of the storage interface over a small table with known rows:
// marked rows never come back, character keys compare without regard to
// case and trailing blanks, outputs are cleared or appended as promised, and
// no value can change what a condition selects.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "db/cbtable.h"
#include "xbase/cdx.h"
#include "storage_fixture.h"

namespace {

// The lengths decide texts expected further down: Id answers in a width of 10, and a character
// column of length 20 comes back 22 wide. The entry with a null name ends the array.
const struct_Table_fields kPeople[] = {
    {"Id", 'N', 10, 1, 1, 0},     {"Name", 'C', 20, 0, 1, 1}, {"List", 'C', 20, 0, 1, 1},
    {"Kind", 'C', 10, 0, 1, 1},   {"Joined", 'D', 8, 0, 1, 1}, {"Admin", 'L', 1, 0, 1, 1},
    {"Note", 'M', SIZE_MEMO, 0, 0, 1}, {nullptr, 0, 0, 0, 0, 0},
};

// The values are text whatever the column's type, because createRow takes strings. The deleted
// member is no column: it tells SetUp to mark the row once it is stored.
struct person {
  const char* id;
  const char* name;
  const char* list;
  const char* kind;
  const char* joined;
  const char* admin;
  bool deleted;
};

// Rows in record order; "Fred" is stored twice, once marked deleted.
const person kRows[] = {
    {"1", "cherry", "news", "mail", "20240103", "F", false},
    {"2", "Fred", "news", "digest", "20240101", "T", true},
    {"3", "apple", "news", "mail", "20240102", "F", false},
    {"4", "FRED", "talk", "mail", "20240104", "F", false},
    {"5", "Banana", "news", "digest", "20240105", "T", false},
    {"6", "o'brien \"ob\"", "talk", "mail", "20240106", "F", false},
};

// Each test gets a fresh table with the six rows of kRows, of which five are unmarked. Expected
// counts and orders are worked out from those rows, so a change to one of them reaches into nearly
// all of the tests.
class Queries : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    InitOneTable(kPeople, fields_);
    create(fields_, "people2");
    table_ = new tovel_Table(DatabaseTypeXBase);
    table_->setTableFilename(fields_, "people2", path_of("people2"));
    ASSERT_EQ(table_->open(false), tovel_success);
    for (const person& p : kRows) {
      ASSERT_EQ(table_->createRow(fields_,
                                  {{"Id", p.id}, {"Name", p.name}, {"List", p.list}, {"Kind", p.kind},
                                   {"Joined", p.joined}, {"Admin", p.admin}},
                                  false),
                tovel_success);
      // Has to follow the createRow at once, while the new row is still the current one, because
      // the helper asks the table object for its row number.
      if (p.deleted) mark_current_deleted();
    }
  }
  // The table is closed and deleted before the base class clears up what it was opened on.
  void TearDown() override {
    table_->close();
    delete table_;
    StorageTest::TearDown();
  }

  // Reads the record number of the current row from table_ and walks a second table object to the
  // same row: for row 2 that is moveToFirstRow and one moveNext. The step count fits only while
  // the walk meets each earlier row in record order. That holds here, since Ids rise with the
  // record numbers and no row before the marked one is marked itself. The current row of table_ is
  // not moved.
  void mark_current_deleted() {
    int32_t row = 0;
    table_->getRowNumber(row);
    tovel_CodeBase_Table marker;
    marker.setTableFilename(fields_, "people2", path_of("people2"));
    ASSERT_EQ(marker.open(false), tovel_success);
    tovel_CBTools_Reader reader;
    ASSERT_EQ(marker.moveToFirstRow(reader), tovel_success);
    for (int32_t at = 1; at < row; ++at) marker.moveNext(reader);
    ASSERT_EQ(marker.deleteRow(), tovel_success);
    marker.close();
  }

  // A new reader is enough, because the position belongs to the table object: the value comes from
  // the row that the last find or move on table_ reached.
  std::string current(const char* column) {
    tovel_Table_Reader reader(*table_);
    std::string value;
    table_->fetchNamedField(column, value, reader);
    return value;
  }

  tovel_FieldMap fields_;
  tovel_Table* table_ = nullptr;
};

}  // namespace

TEST_F(Queries, FindOneByValueSeeksWithoutRegardToCaseAndSkipsMarkedRows) {
  struct find_case {
    const char* column;
    std::string value;
    tovel_result result;
    const char* id;
  };
  const find_case cases[] = {
      {"Name", "fred", tovel_success, "4"},   // the marked Fred is passed over
      {"Name", "APPLE", tovel_success, "3"},
      {"Name", "app", tovel_failure, ""},     // a prefix is not the value
      {"Name", "apple ", tovel_success, "3"},  // trailing blanks do not count
      {"Id", "5", tovel_success, "5"},
      {"Id", "2", tovel_failure, ""},         // only the marked row has it
      {"Name", "o'brien \"ob\"", tovel_success, "6"},
  };
  for (const find_case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + "=" + c.value);
    tovel_Table_Reader reader(*table_);
    EXPECT_EQ(table_->findOneByValue(fields_, c.column, c.value, reader), c.result);
    // After a failed find the current row is not checked, so nothing is promised about it here.
    if (c.result == tovel_success) {
      EXPECT_EQ(current("Id"), c.id);
    }
  }
}

TEST_F(Queries, FindsByConditionTakeTheFirstUnmarkedMatch) {
  tovel_Table_Reader reader(*table_);
  // Rows 2 and 5 have both values, but 2 is marked, so the answer is 5. The key is given in
  // capitals to show that conditions ignore case as the seeks do.
  EXPECT_EQ(table_->findOneByTwoKeys(fields_, "List", "NEWS", "Kind", "digest", reader), tovel_success);
  EXPECT_EQ(current("Id"), "5");
  EXPECT_EQ(table_->findOneByThreeKeys(fields_, "List", "talk", "Kind", "mail", "Admin", "F", reader),
            tovel_success);
  EXPECT_EQ(current("Id"), "4");
  // Fred is on the news list only in the marked row; the unmarked FRED of row 4 is on talk.
  EXPECT_EQ(table_->findOneByTwoKeys(fields_, "List", "news", "Name", "fred", reader), tovel_failure);
  EXPECT_EQ(table_->findOneByValueNot(fields_, "List", "news", reader), tovel_success);
  EXPECT_EQ(current("Id"), "4");
  // In news, rows 1 and 5 joined after 20240102, and the first of them is taken. Row 3 joined on
  // that very day and falls out because the comparison is strict.
  EXPECT_EQ(table_->findOneComparisonWithOneConstraint(fields_, "List", "news", "Joined", ">", "20240102", reader),
            tovel_success);
  EXPECT_EQ(current("Id"), "1");
}

// Three character keys with tags are answered by a seek on the first key's
// tag; what it finds is what the condition of the three keys finds.
TEST_F(Queries, FindOneByThreeCharacterKeysMatchesAsTheConditionDoes) {
  struct three_case {
    std::string name, list, kind;
    tovel_result result;
    const char* id;
  };
  const three_case cases[] = {
      {"fred", "talk", "mail", tovel_success, "4"},
      {"Fred", "NEWS", "digest", tovel_failure, ""},   // only the marked row has them
      {"fred", "news", "mail", tovel_failure, ""},     // the first key's rows, none with the others
      {"apple ", "news ", "MAIL", tovel_success, "3"},  // trailing blanks and case do not count
      {"app", "news", "mail", tovel_failure, ""},      // a prefix is not the value
      {"apple", "new", "mail", tovel_failure, ""},     // nor in a later key
      {"banana", "news", "digest", tovel_success, "5"},
      {"o'brien \"ob\"", "talk", "mail", tovel_success, "6"},
      {"pear", "news", "mail", tovel_failure, ""},     // no row of the first key at all
      {"cherry" + std::string(30, 'x'), "news", "mail", tovel_failure, ""},
  };
  for (const three_case& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.list + "/" + c.kind);
    tovel_Table_Reader reader(*table_);
    EXPECT_EQ(table_->findOneByThreeKeys(fields_, "Name", c.name, "List", c.list, "Kind", c.kind, reader),
              c.result);
    if (c.result == tovel_success) {
      EXPECT_EQ(current("Id"), c.id);
    }
  }
  // A value stored cut to its column is found by the longer value, as a
  // condition cuts it the same way.
  tovel_Table_Reader reader(*table_);
  // The 25 letters are cut to the 22 the column stores. The 22 capitals searched for next are that
  // same text once case is ignored.
  ASSERT_EQ(table_->createRow(fields_, {{"Id", "7"}, {"Name", std::string(25, 'k')}, {"List", "news"}, {"Kind", "mail"}},
                              false),
            tovel_success);
  EXPECT_EQ(table_->findOneByThreeKeys(fields_, "Name", std::string(22, 'K'), "List", "news", "Kind", "mail", reader),
            tovel_success);
  EXPECT_EQ(current("Id"), "7");
  // The seek leaves the order the table object walks in as it was: after a
  // seek on Id, a walk from the first row still goes in Id order, not in the
  // order of the first key's tag.
  EXPECT_EQ(table_->findOneByValue(fields_, "Id", "4", reader), tovel_success);
  EXPECT_EQ(table_->findOneByThreeKeys(fields_, "Name", "banana", "List", "news", "Kind", "digest", reader),
            tovel_success);
  // If the seek on Name had left its order behind, this walk would start at apple, Id 3. It starts
  // at Id 1 and goes on to 3, because row 2 is marked.
  ASSERT_EQ(table_->moveToFirstRow(reader), tovel_success);
  EXPECT_EQ(current("Id"), "1");
  ASSERT_EQ(table_->moveNext(reader), tovel_success);
  EXPECT_EQ(current("Id"), "3");
}

TEST_F(Queries, QuotingFindsValuesWithBothQuoteKindsAndNothingCanBreakOut) {
  tovel_Table_Reader reader(*table_);
  EXPECT_EQ(table_->findOneByTwoKeys(fields_, "List", "talk", "Name", "o'brien \"ob\"", reader),
            tovel_success);
  EXPECT_EQ(current("Id"), "6");
  uint32_t count = 99;
  // Each value tries to end the quoted literal early or is a bare quote or empty. Were one to get
  // out, the added .OR. .T. would match every row, and the find and the count below would both
  // answer something.
  const std::string attacks[] = {"x' .OR. .T. .OR. 'x", "\"+\"", "x\" .OR. .T. .OR. \"x", "'", ""};
  for (const std::string& attack : attacks) {
    SCOPED_TRACE(attack);
    EXPECT_EQ(table_->findOneByTwoKeys(fields_, "List", "news", "Name", attack, reader), tovel_failure);
    table_->countAllNamedByOneKey(fields_, "Name", attack, count);
    // The count is written as 0 even though the query finds nothing; the 99 it started with does
    // not stay.
    EXPECT_EQ(count, 0u);
  }
  // Values of the wrong form are refused outright.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(table_->countAllNamedByOneKey(fields_, "Id", "1 .OR. .T.", count), tovel_failure);
  EXPECT_EQ(table_->countAllNamedByOneKey(fields_, "Joined", "2024' .OR. .T. .OR. '", count), tovel_failure);
  // Here the operator carries the extra condition, so operators are checked as well as values.
  EXPECT_EQ(table_->countAllNamedByTwoKeyWithComparitor(fields_, "List", "news", "Id", ">0 .OR. Id", "0", count),
            tovel_failure);
  testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  // Refused conditions and conditions without a match both answer tovel_failure. The printed line
  // is what shows that the condition was refused.
  EXPECT_NE(out.find("Skipping bad relation in tovel_CodeBase_Table::countAllNamedByOneKey"), std::string::npos);
}

TEST_F(Queries, SortedFetchesAppendInTheSortColumnsOrder) {
  tovel_StringList names = {"first"};
  EXPECT_EQ(table_->fetchAllNamedByOneKeySorted(fields_, "List", "news", "Name", "Name", names), tovel_success);
  // The order ignores case: by character codes "Banana" would come before "apple", as capitals
  // have the lower codes. The list is added to, so "first" stays in front.
  EXPECT_EQ(names, (tovel_StringList{"first", "apple", "Banana", "cherry"}));
  EXPECT_EQ(table_->fetchAllNamedByOneKeySorted(fields_, "List", "talk", "Id", "Id", names), tovel_success);
  EXPECT_EQ(names, (tovel_StringList{"first", "apple", "Banana", "cherry", "4", "6"}));
  tovel_StringList none = {"kept"};
  EXPECT_EQ(table_->fetchAllNamedByOneKeySorted(fields_, "List", "nolist", "Id", "Id", none), tovel_failure);
  // A query without a match fails and leaves the caller's list as it was.
  EXPECT_EQ(none, tovel_StringList{"kept"});
  tovel_StringList two;
  EXPECT_EQ(table_->fetchAllNamedByTwoKeySorted(fields_, "List", "news", "Kind", "mail", "Joined", "Id", two),
            tovel_success);
  // Ordered by Joined and not by the Id that is returned: apple joined on 20240102, cherry a day
  // later, hence 3 before 1.
  EXPECT_EQ(two, (tovel_StringList{"3", "1"}));
}

TEST_F(Queries, ColumnsAndPairs) {
  tovel_StringList ids = {"old"};
  EXPECT_EQ(table_->fetchAllOfOneColumn(fields_, "Joined", ids), tovel_success);
  // Unlike the sorted fetches above, this one clears the list first. The date of the marked row,
  // 20240101, is missing.
  EXPECT_EQ(ids, (tovel_StringList{"20240102", "20240103", "20240104", "20240105", "20240106"}));
  tovel_StringMap pairs = {{"zzz", "kept?"}};
  EXPECT_EQ(table_->fetchAllKeyValuePairs(fields_, "Kind", "Id", pairs), tovel_success);
  // Cleared first; of equal keys the last in the key's order wins.
  EXPECT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs["digest"], "5");
  tovel_StringMap paired = {{"keep", "me"}};
  // This pair fetch does not clear its map, so "keep" stays. Rows 1 and 3 are both mail; the later
  // one replaces the earlier, which leaves 3.
  EXPECT_EQ(table_->fetchAllNamedByOneKeyPaired(fields_, "List", "news", "Kind", "Id", paired), tovel_success);
  EXPECT_EQ(paired, (tovel_StringMap{{"digest", "5"}, {"keep", "me"}, {"mail", "3"}}));
}

TEST_F(Queries, Counts) {
  uint32_t count = 7;
  // An empty key name means no condition, so all unmarked rows are counted: five of the six.
  EXPECT_EQ(table_->countAllNamedByOneKey(fields_, "", "", count), tovel_success);
  EXPECT_EQ(count, 5u);
  // A count of zero is reported as a failure, but the count itself is still set to 0.
  EXPECT_EQ(table_->countAllNamedByOneKey(fields_, "List", "nolist", count), tovel_failure);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(table_->countAllNamedByTwoKey(fields_, "List", "news", "Kind", "mail", count), tovel_success);
  EXPECT_EQ(count, 2u);
  // Of the news rows only apple lies below BANANA. Banana is equal when case is ignored, and
  // cherry lies above.
  EXPECT_EQ(table_->countAllNamedByTwoKeyWithComparitor(fields_, "List", "news", "Name", "<", "BANANA", count),
            tovel_success);
  EXPECT_EQ(count, 1u);
  tovel_CountMap groups = {{"other", 9}};
  // The map is cleared first, so "other" goes. The digest group has 1 and not 2 because the marked
  // Fred is not counted.
  EXPECT_EQ(table_->countAllNamedByOneKeyGroupedByOneField(fields_, "List", "news", "Kind", groups), tovel_success);
  EXPECT_EQ(groups, (tovel_CountMap{{"digest", 1}, {"mail", 2}}));
}

TEST_F(Queries, Deletes) {
  // Each call deletes a single row. News and mail fit rows 1 and 3, so two calls succeed and the
  // third finds nothing left.
  EXPECT_EQ(table_->deleteOneByTwoKeys(fields_, "List", "news", "Kind", "mail"), tovel_success);
  EXPECT_EQ(table_->deleteOneByTwoKeys(fields_, "List", "news", "Kind", "mail"), tovel_success);
  EXPECT_EQ(table_->deleteOneByTwoKeys(fields_, "List", "news", "Kind", "mail"), tovel_failure);
  uint32_t count = 5;
  EXPECT_EQ(table_->deleteAllNamedByOneKey(fields_, "List", "nolist", count), tovel_failure);
  EXPECT_EQ(count, 0u);
  // The rows on talk are 4 and 6. With 1 and 3 already gone, Banana in row 5 is the one unmarked
  // row left for the count that follows.
  EXPECT_EQ(table_->deleteAllNamedByOneKey(fields_, "List", "talk", count), tovel_success);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(table_->countAllNamedByOneKey(fields_, "", "", count), tovel_success);
  EXPECT_EQ(count, 1u);
  // "nobody" matches no row, yet the call succeeds, because one of the values did: the count of 1
  // is Banana.
  EXPECT_EQ(table_->deleteBulkNamedByOneKeyManyValues(fields_, "Name", {"banana", "nobody"}, false, count),
            tovel_success);
  EXPECT_EQ(count, 1u);
  tovel_Table_Reader reader(*table_);
  // With every row marked there is no first row to move to, although the rows were never removed
  // from the file by a pack.
  EXPECT_EQ(table_->moveToFirstRow(reader), tovel_failure);
}

TEST_F(Queries, DeleteRowOneByValueComparesTheCurrentRowExactly) {
  tovel_Table_Reader reader(*table_);
  ASSERT_EQ(table_->findOneByValue(fields_, "Name", "apple", reader), tovel_success);
  // "APPLE" deletes the current row, which holds "apple": the find after it fails. So this
  // comparison ignores case too.
  EXPECT_EQ(table_->deleteRowOneByValue("Name", "APPLE"), tovel_success);
  bool deleted = false;
  EXPECT_EQ(table_->findOneByValue(fields_, "Name", "apple", reader), tovel_failure);
  ASSERT_EQ(table_->findOneByValue(fields_, "Name", "cherry", reader), tovel_success);
  // With empty key names the question is about the current row, the one the find just reached.
  table_->IsThisRowDeleted(fields_, "", "", deleted);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(table_->deleteRowOneByValue("Name", "cherry"), tovel_success);
  // The current row stays on the row just deleted, which is why asking again now answers true.
  table_->IsThisRowDeleted(fields_, "", "", deleted);
  EXPECT_TRUE(deleted);
}

TEST_F(Queries, ScansGiveUpTheLockOnEvery302ndRow) {
  struct relock_case {
    uint32_t rows;
    uint32_t relocks;
  };
  // The lock is given up once per 302 matching rows: 301 give none, 302 give one, 604 give two.
  // The six rows of kRows are not on this list and do not shift the numbers.
  const relock_case cases[] = {{301, 0}, {302, 1}, {604, 2}};
  uint32_t stored = 0;
  for (const relock_case& c : cases) {
    SCOPED_TRACE(c.rows);
    // The count of stored rows runs on through the cases, so each one adds just what is missing:
    // 301, then 1, then 302. The Ids start at 100, clear of those in kRows.
    for (; stored < c.rows; ++stored)
      table_->createRow(fields_, {{"Id", std::to_string(100 + stored)}, {"List", "big"}}, false);
    tovel_StringList ids;
    // The counter runs on from scan to scan, so the difference is what belongs to this one.
    const uint32_t before = ScanRelockCount;
    EXPECT_EQ(table_->fetchAllNamedByOneKeySorted(fields_, "List", "big", "Id", "Id", ids), tovel_success);
    EXPECT_EQ(ids.size(), c.rows);
    EXPECT_EQ(ScanRelockCount - before, c.relocks);
  }
}

TEST_F(Queries, RangesAndNeighbours) {
  std::string first = "f", last = "l";
  // The range is ordered by Joined while the answers are names. Apple joined first and Banana
  // last, so cherry lies between them although it would be last by name.
  EXPECT_EQ(table_->determineStartEndWithOneKey(fields_, "List", "news", "Joined", "Name", first, last),
            tovel_success);
  EXPECT_EQ(first, "apple");
  EXPECT_EQ(last, "Banana");
  uint32_t count = 9;
  EXPECT_EQ(table_->determineCountStartEndWithOneKey(fields_, "List", "news", "Id", "Id", first, last, count),
            tovel_success);
  EXPECT_EQ(first, "1");
  EXPECT_EQ(last, "5");
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(table_->determineCountStartEndWithOneKey(fields_, "List", "nolist", "Id", "Id", first, last, count),
            tovel_failure);
  EXPECT_EQ(count, 0u);
  // On failure the count is set to 0, but first keeps the answer of the call before; callers have
  // to look at the result and not at the text.
  EXPECT_EQ(first, "1");
  std::string found;
  // The row after the first at or above the value.
  EXPECT_EQ(table_->findNextWithOneKey(fields_, "List", "news", "Id", "1", found), tovel_success);
  EXPECT_EQ(found, "3");
  // The first row at or above 4 is 5, and the answer would be the row after that. There is none,
  // so the call fails although 5 itself is larger than 4.
  EXPECT_EQ(table_->findNextWithOneKey(fields_, "List", "news", "Id", "4", found), tovel_failure);
  // Going back from 5 in the news list gives 3: row 4 is on another list. From 1 there is nothing
  // before, and the next call fails.
  EXPECT_EQ(table_->findPreviousWithOneKey(fields_, "List", "news", "Id", "5", found, "Id"), tovel_success);
  EXPECT_EQ(found, "3");
  EXPECT_EQ(table_->findPreviousWithOneKey(fields_, "List", "news", "Id", "1", found, "Id"), tovel_failure);
  // The last argument picks the end: true asks for the largest value, false for the smallest.
  EXPECT_EQ(table_->findLargestOrSmallest(fields_, "Joined", found, true), tovel_success);
  EXPECT_EQ(found, "20240106");
  EXPECT_EQ(table_->findLargestOrSmallest(fields_, "Id", found, false), tovel_success);
  EXPECT_EQ(found, "1");
}

TEST_F(Queries, PagesAndComparisons) {
  tovel_StringList some = {"x"};
  // Rows 3, 4, 5 and 6 have an Id above 1; the maximum of 2 stops after apple and FRED. The
  // maximum counts rows added, not the "x" already in the list.
  EXPECT_EQ(table_->fetchSomeWithOneKey(fields_, 2, "Id", ">", "1", "Id", "Name", some), tovel_success);
  EXPECT_EQ(some, (tovel_StringList{"x", "apple", "FRED"}));
  tovel_StringList values = {"old"};
  EXPECT_EQ(table_->fetchAllOneComparisonWithOneConstraint(fields_, "List", "news", "Joined", ">=", "20240103",
                                                           "Id", values),
            tovel_success);
  // This fetch replaces the list, unlike the page fetch above that adds to it. Of the news rows,
  // apple joined a day too early.
  EXPECT_EQ(values, (tovel_StringList{"1", "5"}));
  EXPECT_EQ(table_->fetchAllTwoComparisonWithNoConstraint(fields_, "Id", ">", "1", "Id", "<", "5", "Id", values),
            tovel_success);
  EXPECT_EQ(values, (tovel_StringList{"3", "4"}));
  // Each pair is one range of Ids: 1 to 1 and 5 to 9. Row 3 is on the list but in neither range,
  // so 1 and 5 come back.
  EXPECT_EQ(table_->fetchAllTwoComparisonWithOneConstraintMultiple(
                fields_, "List", "news", "Id", ">=", "Id", "<=", {{"1", "1"}, {"5", "9"}}, "Id", values),
            tovel_success);
  EXPECT_EQ(values, (tovel_StringList{"1", "5"}));
  // Without any range no row can match, which is answered as a failure like other empty results.
  EXPECT_EQ(table_->fetchAllTwoComparisonWithOneConstraintMultiple(fields_, "List", "news", "Id", ">=", "Id",
                                                                   "<=", {}, "Id", values),
            tovel_failure);
}

// A visit of a range gives the rows the range fetch gives, in its order,
// with the named columns of each row; marked rows and other keys stay out.
TEST_F(Queries, ColumnVisitsOfARangeGiveTheRangeFetchsRowsAndColumns) {
  struct visit_case {
    const char* key;
    const char* from;
    const char* to;
    std::vector<std::string> rows;  // "Id Name Joined" per row
  };
  const visit_case cases[] = {
      {"news", "1", "9", {"1 cherry 20240103", "3 apple 20240102", "5 Banana 20240105"}},
      {"news", "2", "3", {"3 apple 20240102"}},
      {"news", "4", "2", {}},
      {"talk", "1", "9", {"4 FRED 20240104", "6 o'brien \"ob\" 20240106"}},
      {"nolist", "1", "9", {}},
      {"NEWS", "5", "5", {"5 Banana 20240105"}},  // the key compares without regard to case
  };
  // Following the range's index instead of the key's gives the same rows
  // (here the numbers rise with the record order, so in the same order).
  for (const bool follow_range : {false, true})
  for (const visit_case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.from + "-" + c.to + (follow_range ? " along the range" : ""));
    std::vector<std::string> rows;
    const tovel_result visited = table_->visitColumnsInRangeWithOneConstraint(
        fields_, "List", c.key, "Id", c.from, c.to, {"Id", "Name", "Joined"},
        [&](const tovel_RowColumns& row) {
          // A failed ASSERT leaves just this callback, not the test. The columns arrive in the
          // order they were asked for and are copied into one string per row.
          ASSERT_EQ(row.size(), 3u);
          rows.push_back(std::string(row[0]) + " " + std::string(row[1]) + " " + std::string(row[2]));
        },
        follow_range);
    // As every query of the storage: no matching row is a failure.
    EXPECT_EQ(visited, c.rows.empty() ? tovel_failure : tovel_success);
    EXPECT_EQ(rows, c.rows);
    tovel_StringList ids;
    // The same bounds run through the fetch as a second opinion on which rows belong and in what
    // order. Its result is not checked, as the sizes compared next cover the empty cases.
    table_->fetchAllTwoComparisonWithOneConstraint(fields_, "List", c.key, "Id", ">=", c.from, "Id", "<=", c.to,
                                                   "Id", ids);
    ASSERT_EQ(ids.size(), rows.size());
    // The blank after the number makes the whole Id count: "1" would otherwise also fit a row that
    // begins with 10.
    for (size_t at = 0; at < ids.size(); ++at) EXPECT_TRUE(rows[at].starts_with(ids[at] + " "));
  }
}

TEST_F(Queries, FirstRowFindsGiveTheStoredTextOfTheFirstRowInSortOrder) {
  struct first_case {
    const char* label;
    // The length of this list selects the method below: 3 texts run the one-key find, 6 the
    // two-key find and 9 the three-key find.
    std::vector<std::string> terms;  // name, operator, value, per condition
    const char* sort;
    const char* column;
    tovel_result result;
    std::string value;
  };
  const first_case cases[] = {
      // A character column comes back padded to its stored width (Length 20
      // is stored 22 wide).
      {"one key in Name order", {"List", "=", "news"}, "Name", "Name", tovel_success,
       "apple                 "},
      {"one key in Id order", {"List", "=", "news"}, "Id", "Name", tovel_success,
       "cherry                "},
      // A number comes back right-aligned in its width of 10.
      {"number padded", {"Name", "=", "banana"}, "Id", "Id", tovel_success, "         5"},
      // The marked Fred comes first in Joined order and is passed over.
      {"marked row passed over", {"Kind", "=", "digest"}, "Joined", "Id", tovel_success,
       "         5"},
      {"none matching", {"List", "=", "nolist"}, "Id", "Name", tovel_failure, "kept"},
      {"two keys", {"List", "=", "news", "Id", ">", "1"}, "Joined", "Name", tovel_success,
       "apple                 "},
      {"two keys, the marked row passed over", {"List", "=", "news", "Kind", "=", "digest"}, "Id", "Id",
       tovel_success, "         5"},
      {"two keys, none", {"List", "=", "talk", "Admin", "=", "T"}, "Id", "Name", tovel_failure,
       "kept"},
      {"three keys", {"List", "=", "talk", "Kind", "=", "mail", "Id", "<>", "4"}, "Id", "Name",
       tovel_success, "o'brien \"ob\"          "},
      {"three keys, a date as stored", {"List", "=", "news", "Kind", "=", "mail", "Id", ">=", "1"},
       "Joined", "Joined", tovel_success, "20240102"},
      {"three keys, only a marked row", {"List", "=", "news", "Name", "=", "fred", "Id", "=", "2"},
       "Id", "Id", tovel_failure, "kept"},
  };
  for (const first_case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string>& t = c.terms;
    // A fresh marker for each case: the failing ones expect it back, which shows that a find
    // without a match leaves the output alone.
    std::string value = "kept";
    tovel_result result = tovel_failure;
    if (t.size() == 3)
      result = table_->findFirstWithOneKey(fields_, t[0], t[1], t[2], c.sort, c.column, value);
    else if (t.size() == 6)
      result = table_->findFirstWithTwoKey(fields_, t[0], t[1], t[2], t[3], t[4], t[5], c.sort,
                                           c.column, value);
    else
      result = table_->findFirstWithThreeKey(fields_, t[0], t[1], t[2], t[3], t[4], t[5], t[6],
                                             t[7], t[8], c.sort, c.column, value);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(Queries, FirstRowFindsWithoutAnIndexNamedTakeRecordOrderWhateverRanBefore) {
  // List news in record order: Id 1 cherry, 3 apple, 5 Banana; in Name order
  // apple comes first.
  struct order_case {
    const char* sort;
    const char* id;
  };
  // Name order gives 3, record order gives 1. An empty or unknown sort directly after a Name sort
  // would answer 3 if the order of the call before were still in force. Name stands a second time
  // so that "Nope" gets the same trial as "".
  const order_case orders[] = {{"Name", "         3"}, {"", "         1"}, {"Name", "         3"},
                               {"Nope", "         1"}, {"Id", "         1"}};
  enum form { one, two, three };
  for (form f : {one, two, three}) {
    for (const order_case& c : orders) {
      SCOPED_TRACE(std::to_string(int(f) + 1) + " keys, sort \"" + c.sort + "\"");
      std::string value = "kept";
      tovel_result result = tovel_failure;
      // Dropped unread, since naming a column that does not exist may write messages; the answers
      // are what is compared.
      testing::internal::CaptureStderr();
      if (f == one)
        result = table_->findFirstWithOneKey(fields_, "List", "=", "news", c.sort, "Id", value);
      else if (f == two)
        result = table_->findFirstWithTwoKey(fields_, "List", "=", "news", "Id", ">", "0", c.sort,
                                             "Id", value);
      else
        result = table_->findFirstWithThreeKey(fields_, "List", "=", "news", "Id", ">", "0",
                                               "Kind", "<>", "none", c.sort, "Id", value);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(result, tovel_success);
      EXPECT_EQ(value, c.id);
    }
  }
}

TEST_F(Queries, NumberValuesMayCarryBlanksAroundTheDigitsAndNothingElse) {
  struct number_case {
    const char* value;
    bool a_number;   // false: the condition is refused and never runs
    // A refused condition and a condition without rows both fail, so the result alone cannot tell
    // them apart; a_number is checked through the printed line instead.
    uint32_t count;  // rows counted; 0 also fails, as a count of no rows does
  };
  const number_case cases[] = {
      {"5", true, 1},      {" 5", true, 1},    {"5 ", true, 1},    {"  +5  ", true, 1},
      {"005", true, 1},    {"-0", true, 0},    {"2 ", true, 0},    // only the marked row holds 2
      {"", true, 0},       {"   ", true, 0},   // blank reads as 0
      {"5 5", false, 0},   {"5x", false, 0},   {"-", false, 0},    {"+ 5", false, 0},
      {"+-5", false, 0},   {"1.5", false, 0},  {"\t5", false, 0},  {"5\n", false, 0},
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.value + "\"");
    uint32_t count = 99;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tovel_result result = table_->countAllNamedByOneKey(fields_, "Id", c.value, count);
    testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Skipping bad relation") == std::string::npos, c.a_number) << out;
    EXPECT_EQ(result, c.count > 0 ? tovel_success : tovel_failure);
    // After a refusal the count is left unchecked; it is compared just for conditions that ran.
    if (c.a_number) {
      EXPECT_EQ(count, c.count);
    }
  }
}

TEST_F(Queries, CountedRangeEndsAtTheLastRowWhenTheLoopGuardStopsTheWalk) {
  // A second List entry for row 3 makes the walk in Id order meet row 3
  // twice in a row, as a damaged index would.
  {
    // The index is changed behind the table object's back through the file itself, and closed
    // again before the query runs.
    xbase::CdxFile index;
    ASSERT_EQ(index.open(path_of("people2") + ".cdx"), tovel_success);
    const int tag = index.find_tag("List");
    ASSERT_GE(tag, 0);
    // Record 3 already has its own entry under this key, so the tag now lists it twice.
    ASSERT_EQ(index.insert(tag, "NEWS", 3), tovel_success);
    index.close();
  }
  std::string first = "f", last = "l";
  uint32_t count = 0;
  std::string err = captured_stderr([&] {
    EXPECT_EQ(table_->determineCountStartEndWithOneKey(fields_, "List", "news", "Id", "Id", first,
                                                       last, count),
              tovel_success);
  });
  EXPECT_NE(err.find("Query loop due to possible database corruption.  Please shut down, run dbupgrade "
                     "and/or dbmemberidfix. [determineCountStartEndWithOneKey]"),
            std::string::npos);
  EXPECT_EQ(count, 2u);  // rows 1 and 3; the guard ended the walk before 5
  EXPECT_EQ(first, "1");
  // The end of the range does not come from the counted walk: last is 5 although the walk stopped
  // after 3. Under a damaged index the count can therefore be lower than the range suggests.
  EXPECT_EQ(last, "5");
}

TEST_F(Queries, FirstRowFindRefusesAValueBuiltToBreakOutOfTheLiteral) {
  std::string value = "kept";
  // If the quotes ended the literal, .T. would match and the first row would be answered.
  EXPECT_EQ(table_->findFirstWithOneKey(fields_, "Name", "=", "x' .OR. .T. .OR. 'x", "Id", "Id", value),
            tovel_failure);
  EXPECT_EQ(value, "kept");
}

TEST_F(Queries, ThreeKeyPagesAppendUpToTheMaximumInSortOrder) {
  struct page_case {
    uint32_t max;
    const char* third_op;
    const char* third_value;
    const char* sort;
    tovel_result result;
    tovel_StringList values;
  };
  // List news and Kind mail or digest (the marked Fred never) and Id above 0.
  const page_case cases[] = {
      {5, ">", "0", "Name", tovel_success, {"x", "apple", "Banana", "cherry"}},
      {5, ">", "0", "Joined", tovel_success, {"x", "apple", "cherry", "Banana"}},
      {2, ">", "0", "Id", tovel_success, {"x", "cherry", "apple"}},
      {5, ">", "5", "Id", tovel_failure, {"x"}},
      {5, "=", "2", "Id", tovel_failure, {"x"}},  // only the marked row
  };
  for (const page_case& c : cases) {
    SCOPED_TRACE(std::string(c.sort) + " max " + std::to_string(c.max) + " Id" + c.third_op +
                 c.third_value);
    tovel_StringList values = {"x"};
    // The second condition holds for every unmarked row, so it is there to fill the form; the list
    // and the Id condition decide. With a maximum of 2 in Id order, cherry and apple come back and
    // Banana is cut off.
    EXPECT_EQ(table_->fetchSomeWithThreeKey(fields_, c.max, "List", "=", "news", "Kind", "<>",
                                            "none", "Id", c.third_op, c.third_value, c.sort,
                                            "Name", values),
              c.result);
    EXPECT_EQ(values, c.values);
  }
}

TEST_F(Queries, RelativePageWindows) {
  struct window_case {
    // The offset counts from the first row, or from the last when from_end is set. In three rows
    // the offsets 0 to 2 exist. An offset beyond them gives the rows at the far end, read
    // backwards: start 3 from the front gives 5, 3, and start 5 from the end gives 1, 3.
    uint32_t start;
    uint32_t count;
    bool from_end;
    tovel_StringList ids;
    bool reached_end;
  };
  // The rows of list news in Id order: 1, 3, 5.
  const window_case cases[] = {
      {0, 2, false, {"1", "3"}, false}, {1, 5, false, {"3", "5"}, true},
      {3, 2, false, {"5", "3"}, true},  {0, 2, true, {"5", "3"}, false},
      {2, 2, true, {"1"}, true},        {5, 2, true, {"1", "3"}, true},
  };
  for (const window_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + (c.from_end ? " from the end" : " from the start"));
    tovel_StringList ids = {"stale"}, names = {"kept"}, e2, e3;
    // Set to the opposite of what is expected, so a call that never writes the flag is caught.
    bool reached = !c.reached_end;
    EXPECT_EQ(table_->fetchSomeAroundRelative(fields_, "List", "=", "news", "", "=", "", "Id", c.start,
                                              c.count, c.from_end, ids, reached, names, e2, e3, "Name", "",
                                              "", "Id"),
              tovel_success);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(reached, c.reached_end);
    // The list of Ids is replaced and "stale" goes, but the extra column is added behind "kept",
    // hence one more entry than rows.
    EXPECT_EQ(names.size(), c.ids.size() + 1);
  }
}

TEST_F(Queries, AnotherThreadsLookupGetsThroughDuringALongScan) {
  // Enough rows for about twenty lock gaps: a loaded machine may not wake the
  // waiting thread inside the first few, but the test must not hang on that.
  constexpr int kRows = 6000;
  for (int i = 0; i < kRows; ++i)
    table_->createRow(fields_, {{"Id", std::to_string(10000 + i)}, {"List", "huge"}}, false);
  std::atomic<bool> scan_done{false};
  std::atomic<bool> lookup_inside_scan{false};
  // Read before the thread starts, so it cannot miss a lock gap of the scan below.
  const uint32_t before = ScanRelockCount;
  std::thread other([&] {
    // The thread needs a table object of its own, because the current row is kept in the object
    // and sharing table_ would move the scan's position.
    tovel_Table mine(DatabaseTypeXBase);
    mine.setTableFilename(fields_, "people2", path_of("people2"));
    ASSERT_EQ(mine.open(false), tovel_success);
    while (ScanRelockCount == before && !scan_done) std::this_thread::yield();
    tovel_Table_Reader reader(mine);
    // The flag is looked at after the lookup has succeeded, so a lookup that merely started during
    // the scan and finished after it does not count.
    if (mine.findOneByValue(fields_, "Name", "apple", reader) == tovel_success && !scan_done)
      lookup_inside_scan = true;
    mine.close();
  });
  tovel_StringList ids;
  EXPECT_EQ(table_->fetchAllNamedByOneKeySorted(fields_, "List", "huge", "Id", "Id", ids), tovel_success);
  // Also frees the other thread if the scan never gave up the lock: its waiting loop ends, the
  // join returns and the last check fails instead of the test hanging.
  scan_done = true;
  other.join();
  EXPECT_EQ(ids.size(), size_t(kRows));
  EXPECT_TRUE(lookup_inside_scan);
}
