// The lists table's row class and the list-settings cache: the lower-case
// name, the creation stamp, what an update writes after a table read or a
// cache hit, the refusals that keep table and cache in step, the counters and
// report, the one refresh of a changed object, and the cache under a writer
// on another thread.
#include "data/lists.h"

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "data_fixture.h"
#include "foundation/debug.h"
#include "foundation/vocab.h"

namespace {

int refreshes = 0;
tovel_result count_refresh() {
  ++refreshes;
  return tovel_success;
}

class ListsTable : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    start_lists();
    refreshes = 0;
    tovel_Lists::RefreshAfterChange = count_refresh;
  }
  void TearDown() override {
    tovel_Lists::BetweenReadAndSave = nullptr;
    debug_trace_is_on = false;
    DataTest::TearDown();
  }

  // Stores a list as a freshly started server finds it: in the table, not cached.
  static void stored(const std::string& name, const std::string& topic, const std::string& desc = "") {
    {
      tovel_Lists list;
      list.setName(name);
      list.setTopic(topic);
      list.setDescShort(desc);
      ASSERT_EQ(list.createNew(), tovel_success) << name;
    }
    tovel_Lists::EmptyCacheForNewDatabase();
    refreshes = 0;
  }

  static tovel_result retrieve(const std::string& name, tovel_Lists& list) {
    list.setName(name);
    return list.retrieveFromName();
  }

  // The list's row as the table holds it, read past the cache.
  static tovel_StringMap in_table(const std::string& name) {
    tovel_Row reader(kShape());
    tovel_StringMap row;
    if (reader.find_row(str.lists.Name, name, row) != tovel_success) return {{"<none>", ""}};
    return row;
  }

  static const tovel_RowShape& kShape() {
    static const tovel_RowShape shape{"lists", &tovel_Tablefields::lists, {&str.lists.Name}, 0};
    return shape;
  }

  static std::string stats() { return tovel_Lists::getStats(); }
};

std::string report(int total, int cached, const char* speed_up, int size) {
  std::string text = "List info total lookups: " + std::to_string(total) + "\n" +
                     "List info cached lookups: " + std::to_string(cached) + "\n";
  if (speed_up != nullptr) text += std::string("List info cache speed up: ") + speed_up + "%\n";
  return text + "List info cache size: " + std::to_string(size) + " items\n";
}

}  // namespace

TEST_F(ListsTable, NamesAreStoredLowerCasedInAsciiOnly) {
  tovel_Lists list;
  list.setName("Sales-News");
  EXPECT_EQ(list.getName(), "sales-news");
  list.setName("\xC3\x84RGER");  // the bytes of a non-ASCII capital stay
  EXPECT_EQ(list.getName(), "\xC3\x84rger");
  tovel_Lists from_map;
  from_map.setAll({{"Name", "Sales-News"}});
  EXPECT_EQ(from_map.getName(), "sales-news");
}

TEST_F(ListsTable, SetAllKeepsANameWhenTheMapHasNoneAndEmptiesEveryOtherColumn) {
  tovel_Lists list;
  list.setName("main");
  list.setSecurity("closed");
  list.setAll({{"Topic", "t"}, {"DispName", "ignored"}});
  EXPECT_EQ(list.getName(), "main");
  EXPECT_EQ(list.getSecurity(), "");
  tovel_StringMap all;
  list.getAll(all);
  EXPECT_EQ(all, (tovel_StringMap{{"Name", "main"}, {"Topic", "t"}}));
}

TEST_F(ListsTable, ACreateWithoutTopicFailsWritesNothingAndTracesTheColumnsWithoutThePassword) {
  debug_trace_is_on = true;
  std::string out = captured_stdout([] {
    tovel_Lists list;
    list.setName("main");
    list.setSubPasswd("secret");
    EXPECT_EQ(list.createNew(), tovel_failure);
  });
  debug_trace_is_on = false;
  EXPECT_NE(out.find(":: listcreate verify failed: no topic (lists.cpp N)"), std::string::npos) << out;
  EXPECT_NE(out.find("\"SubPasswd\"=\"XXXXX\""), std::string::npos) << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_EQ(in_table("main").count("<none>"), 1u);
  EXPECT_EQ(refreshes, 0);
  tovel_Lists unnamed;
  unnamed.setTopic("t");
  EXPECT_EQ(unnamed.createNew(), tovel_failure);
}

TEST_F(ListsTable, TheCreationStampIsLocalTimeAndNoUpdateRewritesIt) {
  stored("main", "t");
  const std::string stamp = in_table("main")[str.lists.CreatStamp];
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d)"))) << stamp;
  tovel_Lists list;
  ASSERT_EQ(retrieve("main", list), tovel_success);
  list.setCreatStamp("1999.01.01 00:00:00");
  list.setDescShort("d");
  ASSERT_EQ(list.updateDatabase(), tovel_success);
  EXPECT_EQ(in_table("main")[str.lists.CreatStamp], stamp);
  EXPECT_EQ(in_table("main")[str.lists.DescShort], "d");
}

// Two rows of one name would break the cache and the address map.
TEST_F(ListsTable, ACreateOfAStoredNameInAnyCaseFailsAndWritesNothing) {
  stored("main", "t", "first");
  tovel_Lists again;
  again.setName("MAIN");
  again.setTopic("t");
  again.setDescShort("second");
  EXPECT_EQ(again.createNew(), tovel_failure);
  tovel_StringList names;
  ASSERT_EQ(tovel_Lists().getAllLists(names), tovel_success);
  EXPECT_EQ(names, (tovel_StringList{"main"}));
  EXPECT_EQ(in_table("main")[str.lists.DescShort], "first");
  EXPECT_EQ(stats(), report(0, 0, nullptr, 0));
}

TEST_F(ListsTable, AMissThenAHitAnUpdateMissesAgainAndADeleteLeavesNothing) {
  stored("main", "t", "first");
  EXPECT_EQ(stats(), report(0, 0, nullptr, 0));
  tovel_Lists empty;
  EXPECT_EQ(retrieve("", empty), tovel_failure);
  EXPECT_EQ(stats(), report(0, 0, nullptr, 0));
  {
    tovel_Lists list;
    ASSERT_EQ(retrieve("main", list), tovel_success);
    EXPECT_EQ(stats(), report(1, 0, "0", 1));
  }
  {
    tovel_Lists list;
    ASSERT_EQ(retrieve("Main", list), tovel_success);
    EXPECT_EQ(list.getDescShort(), "first");
    EXPECT_EQ(stats(), report(2, 1, "50", 1));
    list.setDescShort("second");
    ASSERT_EQ(list.updateDatabase(), tovel_success);
    EXPECT_EQ(stats(), report(2, 1, "50", 0));
  }
  {
    tovel_Lists list;
    ASSERT_EQ(retrieve("main", list), tovel_success);
    EXPECT_EQ(list.getDescShort(), "second");
    EXPECT_EQ(stats(), report(3, 1, "33", 1));
    ASSERT_EQ(list.deleteFromName(), tovel_success);
    EXPECT_EQ(stats(), report(3, 1, "33", 0));
  }
  tovel_Lists gone;
  EXPECT_EQ(retrieve("main", gone), tovel_failure);
  EXPECT_EQ(gone.deleteFromName(), tovel_failure);
  EXPECT_EQ(stats(), report(4, 1, "25", 0));
}

// After a table read the update writes the one column set; after a cache hit
// every column was loaded as set, so the update rewrites all of them.
TEST_F(ListsTable, AnUpdateWritesOneColumnAfterATableReadAndEveryColumnAfterACacheHit) {
  stored("main", "t", "desc");
  for (bool from_cache : {false, true}) {
    tovel_Lists::EmptyCacheForNewDatabase();
    tovel_Lists list;
    if (from_cache) {
      tovel_Lists warm;
      ASSERT_EQ(retrieve("main", warm), tovel_success);
    }
    ASSERT_EQ(retrieve("main", list), tovel_success);
    {
      // Another writer changes the short description meanwhile.
      tovel_Lists other;
      ASSERT_EQ(retrieve("main", other), tovel_success);
      other.setDescShort("other");
      ASSERT_EQ(other.updateDatabase(), tovel_success);
    }
    list.setSecurity("closed");
    ASSERT_EQ(list.updateDatabase(), tovel_success);
    EXPECT_EQ(in_table("main")[str.lists.DescShort], from_cache ? "desc" : "other");
    EXPECT_EQ(in_table("main")[str.lists.Security], "closed");
    // Put the description back for the next round.
    tovel_Lists reset;
    ASSERT_EQ(retrieve("main", reset), tovel_success);
    reset.setDescShort("desc");
    ASSERT_EQ(reset.updateDatabase(), tovel_success);
  }
}

TEST_F(ListsTable, AListServedByTheCacheIsWrittenIntoItsOwnRow) {
  stored("alpha", "t", "a");
  stored("beta", "t", "b");
  {
    tovel_Lists warm;
    ASSERT_EQ(retrieve("beta", warm), tovel_success);
  }
  tovel_Lists list;
  ASSERT_EQ(retrieve("alpha", list), tovel_success);
  ASSERT_EQ(retrieve("beta", list), tovel_success);
  list.setDescShort("b2");
  ASSERT_EQ(list.updateDatabase(), tovel_success);
  EXPECT_EQ(in_table("alpha")[str.lists.DescShort], "a");
  EXPECT_EQ(in_table("beta")[str.lists.DescShort], "b2");
}

// The object still holds the previous list's columns after a failed
// retrieve: an update would copy them onto whatever row it finds.
TEST_F(ListsTable, AnUpdateAfterAFailedRetrieveWritesNothing) {
  stored("alpha", "t", "a");
  tovel_Lists list;
  ASSERT_EQ(retrieve("alpha", list), tovel_success);
  EXPECT_EQ(retrieve("beta", list), tovel_failure);
  EXPECT_EQ(list.getDescShort(), "a");
  stored("beta", "t", "b");
  EXPECT_EQ(list.updateDatabase(), tovel_failure);
  EXPECT_EQ(in_table("beta")[str.lists.DescShort], "b");
  tovel_Lists unnamed;
  std::string err = captured_stderr([&] { EXPECT_EQ(unnamed.updateDatabase(), tovel_failure); });
  EXPECT_NE(err.find("Notice: lists.cpp"), std::string::npos) << err;
}

TEST_F(ListsTable, ARenameDropsTheCacheEntryOfTheOldName) {
  stored("old", "t", "d");
  {
    tovel_Lists warm;
    ASSERT_EQ(retrieve("old", warm), tovel_success);
  }
  {
    tovel_Lists list;
    ASSERT_EQ(retrieve("old", list), tovel_success);
    list.setName("new");
    ASSERT_EQ(list.updateDatabase(), tovel_success);
  }
  EXPECT_EQ(refreshes, 1);
  tovel_Lists old;
  EXPECT_EQ(retrieve("old", old), tovel_failure);
  tovel_Lists renamed;
  ASSERT_EQ(retrieve("new", renamed), tovel_success);
  EXPECT_EQ(renamed.getDescShort(), "d");
}

TEST_F(ListsTable, ARenameOntoAnotherLiveListsNameFailsAndWritesNothing) {
  stored("first", "t", "one");
  stored("second", "t", "two");
  // Loaded from the table and from the cache, renamed in either case.
  for (bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "after a cache hit" : "after a table read");
    if (warm) {
      tovel_Lists load;
      ASSERT_EQ(retrieve("first", load), tovel_success);
    }
    tovel_Lists list;
    ASSERT_EQ(retrieve("first", list), tovel_success);
    list.setName("SECOND");
    list.setDescShort("changed");
    EXPECT_EQ(list.updateDatabase(), tovel_failure);
    tovel_StringList names;
    ASSERT_EQ(tovel_Lists().getAllLists(names), tovel_success);
    EXPECT_EQ(names, (tovel_StringList{"first", "second"}));
    EXPECT_EQ(in_table("first")[str.lists.DescShort], "one");
    EXPECT_EQ(in_table("second")[str.lists.DescShort], "two");
  }
  // Once the other list is gone the name is free.
  {
    tovel_Lists gone;
    gone.setName("second");
    ASSERT_EQ(gone.deleteFromName(), tovel_success);
  }
  tovel_Lists list;
  ASSERT_EQ(retrieve("first", list), tovel_success);
  list.setName("second");
  EXPECT_EQ(list.updateDatabase(), tovel_success);
  EXPECT_EQ(in_table("second")[str.lists.DescShort], "one");
  EXPECT_EQ(in_table("first"), (tovel_StringMap{{"<none>", ""}}));
}

TEST_F(ListsTable, OnlyAnObjectThatChangedRowsRefreshesAndOnlyOnce) {
  stored("main", "t");
  {
    tovel_Lists reader;
    ASSERT_EQ(retrieve("main", reader), tovel_success);
    tovel_StringList names;
    reader.getAllLists(names);
    retrieve("absent", reader);
  }
  EXPECT_EQ(refreshes, 0);
  {
    tovel_Lists list;
    list.setName("second");
    list.setTopic("t");
    ASSERT_EQ(list.createNew(), tovel_success);
    list.setDescShort("changed");
    ASSERT_EQ(list.updateDatabase(), tovel_success);
    ASSERT_EQ(list.deleteFromName(), tovel_success);
  }
  EXPECT_EQ(refreshes, 1);
}

TEST_F(ListsTable, AnInsertTheStorageRefusesFailsCachesNothingAndRefreshesNothing) {
  for (const char* ext : {".dbf", ".cdx", ".fpt"}) std::filesystem::remove(path_of("lists") + ext);
  captured_stderr([] {
    tovel_Lists list;
    list.setName("main");
    list.setTopic("t");
    EXPECT_EQ(list.createNew(), tovel_failure);
  });
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(stats(), report(0, 0, nullptr, 0));
}

// A lookup that missed reads the old row; an update then erases the entry and
// writes; the lookup's save of what it read must not bring the old row back.
TEST_F(ListsTable, ASaveAfterAMissIsDroppedWhenAWriteCameBetween) {
  stored("main", "t", "old");
  tovel_Lists::BetweenReadAndSave = [] {
    tovel_Lists::BetweenReadAndSave = nullptr;
    tovel_Lists writer;
    writer.setName("main");
    ASSERT_EQ(writer.retrieveFromName(), tovel_success);
    writer.setDescShort("new");
    ASSERT_EQ(writer.updateDatabase(), tovel_success);
  };
  tovel_Lists reader;
  ASSERT_EQ(retrieve("main", reader), tovel_success);
  EXPECT_EQ(reader.getDescShort(), "old");
  tovel_Lists later;
  ASSERT_EQ(retrieve("main", later), tovel_success);
  EXPECT_EQ(later.getDescShort(), "new");
}

// One thread writes rising values; a retrieve begun after update k returned
// never sees a value below k, whether it came from the table or the cache.
TEST_F(ListsTable, ARetrieveNeverSeesLessThanTheLastCompletedUpdate) {
  stored("main", "t", "0");
  constexpr int kUpdates = 1000;
  std::atomic<int> completed{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int k = 1; k <= kUpdates; ++k) {
      tovel_Lists list;
      list.setName("main");
      if (list.retrieveFromName() != tovel_success) continue;
      list.setMaxMembers(std::to_string(k));
      if (list.updateDatabase() == tovel_success) completed.store(k);
    }
    done = true;
  });
  int stale = 0, reads = 0;
  while (!done.load()) {
    const int before = completed.load();
    tovel_Lists list;
    if (retrieve("main", list) != tovel_success) continue;
    ++reads;
    if (std::stoi("0" + list.getMaxMembers()) < before) ++stale;
  }
  writer.join();
  EXPECT_EQ(completed.load(), kUpdates);
  EXPECT_EQ(stale, 0) << "of " << reads << " reads";
  refreshes = 0;
}
