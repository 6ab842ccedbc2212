// The log table's row class: numbers spent by refused creates, the range
// delete's bounds, the number range's cap, the one-line texts of a range
// (also for a Created an update emptied) and the column queries.
#include "data/log.h"

#include <cstdio>

#include "data_fixture.h"
#include "db/id.h"
#include "foundation/dates.h"
#include "foundation/vocab.h"

namespace {

// Runs the log row class against a real table that is made anew for each test, with numbering
// restarted, so expected LogIDs can be written as literals. Tests fill the table through entries,
// reshape single rows through update, then check the class's queries and deletes by the numbers
// that come back. Output lists are often filled beforehand, which tells a query that appends from
// one that replaces.
class LogTable : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    create_table("log");
    // Without this, numbers could run on from an earlier test and the literal LogIDs expected
    // below would not match.
    tovel_ID::resetIDs();
  }

  // Adds entries through createNew; returns the last LogID.
  static std::string entries(int n, const std::string& title = "t", const std::string& user = "") {
    // Stays empty when n is 0; otherwise it ends as the number createNew gave the last row.
    std::string id;
    for (int i = 0; i < n; ++i) {
      tovel_Log row;
      row.setTitle(title);
      row.setUserName(user);
      EXPECT_EQ(row.createNew(), tovel_success);
      id = row.getLogID();
    }
    return id;
  }

  // Loads the row by number, then replaces its columns. A column missing from the map is emptied,
  // not kept, so callers repeat whatever must survive. A failed ASSERT leaves only this helper,
  // and the calling test goes on.
  static void update(const std::string& id, const tovel_StringMap& columns) {
    tovel_Log row;
    row.setLogID(id);
    ASSERT_EQ(row.retrieveFromLogID(), tovel_success) << id;
    row.setAll(columns);
    ASSERT_EQ(row.updateDatabase(), tovel_success) << id;
  }

  // The query's result is not checked, so an empty table simply gives an empty list, as the last
  // range delete case expects.
  static tovel_StringList all_ids() {
    tovel_Log row;
    tovel_StringList ids;
    row.getAllLogIDs(ids);
    return ids;
  }
};

}  // namespace

TEST_F(LogTable, ARefusedCreateSpendsItsNumber) {
  tovel_Log untitled;
  // Both values set here are overwritten by createNew: 40 becomes 1 and the 1999 date becomes
  // today's, even though the create then fails for want of a title.
  untitled.setLogID("40");
  untitled.setCreated("19990101");
  EXPECT_EQ(untitled.createNew(), tovel_failure);
  EXPECT_EQ(untitled.getLogID(), "1");
  EXPECT_EQ(untitled.getCreated(), DateStamp());
  // Number 1 went to the refused row, so the first stored entry gets 2 and the table has no row 1.
  EXPECT_EQ(entries(1), "2");
  EXPECT_EQ(all_ids(), (tovel_StringList{"2"}));
}

// The cases share one table of 12 entries and depend on their order, each starting from what the
// one before left. Bounds are read by their leading digits: "002" to "4x" means 2 to 4 and removes
// three rows, while "x" and "" both count as 0. A span of exactly 1000000 is walked (12 to 1000012
// removes row 12), but 1000001 (2 to 1000003) deletes nothing.
TEST_F(LogTable, RangeDeletesWalkOnlyBoundsInOrderAndAtMostAMillionApart) {
  const struct {
    const char* from;
    const char* to;
    unsigned long count;
    tovel_StringList left;
  } cases[] = {
      {"10", "5", 0, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
      {"2", "1000003", 0, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
      {"x", "", 0, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
      {"12", "1000012", 1, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
      {"002", "4x", 3, {"1", "5", "6", "7", "8", "9", "10", "11"}},
      {"3", "6", 2, {"1", "7", "8", "9", "10", "11"}},
      {"0", "1000000", 6, {}},
  };
  entries(12);
  for (const auto& c : cases) {
    tovel_Log row;
    // Starts at a value no case expects, so a call that left the count unset would show.
    unsigned long count = 99;
    std::string err;
    // A range that is not walked still reports success, so only the count and the remaining rows
    // tell the cases apart.
    err = captured_stderr([&] { EXPECT_EQ(row.deleteFromLogRange(c.from, c.to, count), tovel_success); });
    EXPECT_EQ(count, c.count) << c.from << ".." << c.to;
    tovel_StringList left;
    captured_stderr([&] { left = all_ids(); });
    EXPECT_EQ(left, c.left) << c.from << ".." << c.to;
  }
}

TEST_F(LogTable, MinAndMaxAreZeroForAnEmptyTable) {
  tovel_Log row;
  std::string min = "x", max = "y";
  captured_stderr([&] { EXPECT_EQ(row.getMinMaxLogID(min, max), tovel_success); });
  EXPECT_EQ(min + " " + max, "0 0");
  entries(3);
  tovel_Log first;
  first.setLogID("1");
  // Deleting the lowest entry must raise the minimum from 1 to 2, so the result follows the rows
  // present and not the numbers handed out.
  ASSERT_EQ(first.deleteFromLogID(), tovel_success);
  ASSERT_EQ(row.getMinMaxLogID(min, max), tovel_success);
  EXPECT_EQ(min + " " + max, "2 3");
}

TEST_F(LogTable, ARangeTextPutsMonthDayYearAndKeepsAShortenedDateInBounds) {
  entries(4, "Welcome");
  update("1", {{"Created", "20010105"}, {"Title", "Welcome"}});
  // Leaving Created out empties it, so the text for entry 2 keeps the slashes with nothing between
  // them: "//: No date".
  update("2", {{"Title", "No date"}});
  tovel_Log row;
  row.setLogID("3");
  ASSERT_EQ(row.deleteFromLogID(), tovel_success);
  const std::string today = DateStamp();
  // Rebuilds the expected prefix from a YYYYMMDD stamp as month, day and two-digit year: 20010105
  // would give "01/05/01: ".
  const std::string shown_today = today.substr(4, 2) + "/" + today.substr(6, 2) + "/" + today.substr(2, 2) + ": ";
  tovel_StringMap texts{{"stale", "x"}};
  ASSERT_EQ(row.getAllLogIDForRangeText("1", "9", texts), tovel_success);
  EXPECT_EQ(texts, (tovel_StringMap{{"1", "01/05/01: Welcome"}, {"2", "//: No date"}, {"4", shown_today + "Welcome"}}));
  texts = {{"stale", "x"}};
  // Reversed bounds succeed here with an emptied map, whereas getAllLogIDForRange fails on them.
  captured_stderr([&] { EXPECT_EQ(row.getAllLogIDForRangeText("9", "1", texts), tovel_success); });
  EXPECT_TRUE(texts.empty());
}

TEST_F(LogTable, ANumberRangeGivesAtMostTheLowestHundredThousand) {
  // Planted past the class into a log file indexed on LogID alone, the one
  // index the range query reads: keeping the other tags up to date would
  // make this test cost a minute.
  tovel_FieldMap fields = Tablefields->log;
  // Sort is left on for LogID alone, so the table created below gets just that index.
  for (auto& [name, field] : fields) field.Sort = name == str.log.LogID;
  // The files made by SetUp must go first, since they were built with the full set of indexes.
  std::remove((path_of("log") + ".dbf").c_str());
  std::remove((path_of("log") + ".cdx").c_str());
  std::remove((path_of("log") + ".fpt").c_str());
  create(fields, "log");
  tovel_Table table(DatabaseTypeXBase);
  table.setTableFilename(fields, "log", path_of("log"));
  ASSERT_EQ(table.open(false), tovel_success);
  // Plants one row more than the cap, 100001 in all, so the query has exactly one entry to leave
  // out.
  for (uint32_t id = 1; id <= tovel_Log::kMaxRangeEntries + 1; ++id)
    ASSERT_EQ(table.createRow(fields, {{"LogID", std::to_string(id)}, {"Title", "t"}}, false), tovel_success);
  table.close();
  tovel_Log row;
  tovel_StringList ids{"stale"};
  ASSERT_EQ(row.getAllLogIDForRange("0", "200000", ids), tovel_success);
  ASSERT_EQ(ids.size(), tovel_Log::kMaxRangeEntries);
  EXPECT_EQ(ids.front(), "1");
  EXPECT_EQ(ids.back(), "100000");
  // The cap limits how many entries are returned, not how high their numbers go, so 100001 is
  // reachable through a narrower range. The order is numeric: as text, 100000 would come before
  // 99999.
  ASSERT_EQ(row.getAllLogIDForRange("99999", "100001", ids), tovel_success);
  EXPECT_EQ(ids, (tovel_StringList{"99999", "100000", "100001"}));
  ids = {"stale"};
  EXPECT_EQ(row.getAllLogIDForRange("5", "3", ids), tovel_failure);
  EXPECT_TRUE(ids.empty());
}

TEST_F(LogTable, ColumnQueriesAppendAndAnEmptySiteOrListSelectsNothing) {
  entries(2, "a", "ann");
  entries(1, "b", "bob");
  entries(1, "c", "ann");
  // Title and UserName are repeated because update empties what the map omits; without them entry
  // 2 would drop out of the search for ann below.
  update("2", {{"Title", "a"}, {"UserName", "ann"}, {"Site", "main"}, {"List", "sales"}, {"Created", "20240229"}});
  tovel_Log row;
  tovel_StringList ids{"kept"};
  // No site or list has been set on this row, so both queries fail and leave the caller's list
  // untouched.
  EXPECT_EQ(row.getAllFromSite(ids), tovel_failure);
  EXPECT_EQ(row.getAllFromList(ids), tovel_failure);
  EXPECT_EQ(ids, (tovel_StringList{"kept"}));
  // The upper-case name finds rows stored for ann, and the matches are added after the element
  // already in the list.
  row.setUserName("ANN");
  ASSERT_EQ(row.getAllFromUserName(ids), tovel_success);
  EXPECT_EQ(ids, (tovel_StringList{"kept", "1", "2", "4"}));
  row.setSite("main");
  ids.clear();
  ASSERT_EQ(row.getAllFromSite(ids), tovel_success);
  EXPECT_EQ(ids, (tovel_StringList{"2"}));
  row.setCreated("20240229");
  ids.clear();
  ASSERT_EQ(row.getAllFromCreated(ids), tovel_success);
  EXPECT_EQ(ids, (tovel_StringList{"2"}));
  // Unlike the column queries, the date range replaces the list: it still holds "2" from the
  // previous call, yet the result has a single "2".
  ASSERT_EQ(row.getAllLogIDForDateRange("20240101", "20241231", ids), tovel_success);
  EXPECT_EQ(ids, (tovel_StringList{"2"}));
  ASSERT_EQ(row.getAllLogTitleForDateRange("20240101", DateStamp(), ids), tovel_success);
  // Three entries dated today plus the one from 20240229 make four; the title "a" occurs twice and
  // is counted twice.
  EXPECT_EQ(ids.size(), 4u);
  // Reversed dates fail and also empty the list, which held four titles before the call.
  EXPECT_EQ(row.getAllLogIDForDateRange("20241231", "20240101", ids), tovel_failure);
  EXPECT_TRUE(ids.empty());
}
