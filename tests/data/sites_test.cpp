// The sites table's row class and the site cache: lookups by name through the
// cache with their counters, the refusals that keep the cache and the table
// in step, lookups by domain, the report, and the refresh a changed object
// asks for when it goes.
#include "data/sites.h"

#include <filesystem>

#include "data_fixture.h"

namespace {

// Each test stores sites, drives tovel_Sites objects through lookups and changes, and then
// compares the counter report, the rows or the number of refresh calls. The cache, its counters
// and the hooks RefreshAfterChange and BetweenReadAndSave belong to the class, not to an object,
// so SetUp resets the cache and installs count_refresh before each test. The refresh comes when a
// changed object is destroyed, so the inner braces in the tests decide when it is counted.
int refreshes = 0;
tovel_result count_refresh() {
  ++refreshes;
  return tovel_success;
}

class SitesTable : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    tovel_Sites::EmptyCacheForNewDatabase();
    refreshes = 0;
    tovel_Sites::RefreshAfterChange = count_refresh;
  }
  void TearDown() override {
    // A test that stops before its hook has run would otherwise leave it set for the next test's
    // first miss.
    tovel_Sites::BetweenReadAndSave = nullptr;
    DataTest::TearDown();
  }

  // Stores a site as a freshly started server finds it: in the table, not cached.
  static void stored(const std::string& name, const std::string& domain = "", const std::string& desc = "") {
    {
      tovel_Sites site;
      site.setName(name);
      site.setDomainName(domain);
      site.setDesc(desc);
      ASSERT_EQ(site.createNew(), tovel_success) << name;
    }
    tovel_Sites::EmptyCacheForNewDatabase();
  }

  static tovel_result retrieve(const std::string& name, tovel_Sites& site) {
    site.setName(name);
    return site.retrieveFromName();
  }

  // Reads by domain because that lookup bypasses the cache, so the answer is what the table holds.
  // It works only for sites stored with the domain name + ".example", in any letter case.
  static std::string desc_in_table(const std::string& name) {
    tovel_Sites site;
    site.setDomainName(name + ".example");
    return site.retrieveFromDomainName() == tovel_success ? site.getDesc() : "<none>";
  }

  static std::string stats() { return tovel_Sites::getStats(); }
};

// The speed-up is the share of cached lookups as a whole percent: 1 of 3 shows 33, 3 of 4 shows
// 75. A null speed_up leaves the line out, as the report does before the first lookup.
std::string report(int total, int cached, const char* speed_up, int size) {
  std::string text = "Site info total lookups: " + std::to_string(total) + "\n" +
                     "Site info cached lookups: " + std::to_string(cached) + "\n";
  if (speed_up != nullptr) text += std::string("Site info cache speed up: ") + speed_up + "%\n";
  return text + "Site info cache size: " + std::to_string(size) + " items\n";
}

}  // namespace

TEST_F(SitesTable, ANameIsAMissThenAHitAndAnotherCaseIsAMissRefusedAndNotCached) {
  stored("Main", "main.example", "first");
  EXPECT_EQ(stats(), report(0, 0, nullptr, 0));
  tovel_Sites site;
  EXPECT_EQ(retrieve("Main", site), tovel_success);
  EXPECT_EQ(stats(), report(1, 0, "0", 1));
  tovel_Sites again;
  EXPECT_EQ(retrieve("Main", again), tovel_success);
  EXPECT_EQ(again.getDomainName(), "main.example");
  EXPECT_EQ(stats(), report(2, 1, "50", 1));
  tovel_Sites lower;
  EXPECT_EQ(retrieve("main", lower), tovel_failure);
  EXPECT_EQ(lower.getDesc(), "");
  // The refused lookup still counts in the total, so 1 hit in 3 gives 33, and the size stays 1
  // because nothing was cached for it.
  EXPECT_EQ(stats(), report(3, 1, "33", 1));
  tovel_Sites empty;
  EXPECT_EQ(retrieve("", empty), tovel_failure);
  // An empty name fails before the counters are touched.
  EXPECT_EQ(stats(), report(3, 1, "33", 1));
}

TEST_F(SitesTable, AfterAnUpdateTheNextLookupReadsTheTableAndTheOneAfterIsAHit) {
  stored("Main", "main.example", "first");
  {
    tovel_Sites site;
    ASSERT_EQ(retrieve("Main", site), tovel_success);
    site.setDesc("second");
    ASSERT_EQ(site.updateDatabase(), tovel_success);
  }
  tovel_Sites miss, hit;
  ASSERT_EQ(retrieve("Main", miss), tovel_success);
  EXPECT_EQ(miss.getDesc(), "second");
  ASSERT_EQ(retrieve("Main", hit), tovel_success);
  EXPECT_EQ(hit.getDesc(), "second");
  // Three lookups: the one before the update misses, the next misses because the update dropped
  // the entry, and the last hits.
  EXPECT_EQ(stats(), report(3, 1, "33", 1));
}

TEST_F(SitesTable, WithoutMissesTheReportHasThreeLinesAndThreeHitsToOneMissShow75) {
  stored("Main");
  EXPECT_EQ(stats(), report(0, 0, nullptr, 0));
  for (int i = 0; i < 4; ++i) {
    tovel_Sites site;
    ASSERT_EQ(retrieve("Main", site), tovel_success);
  }
  EXPECT_EQ(stats(), report(4, 3, "75", 1));
}

TEST_F(SitesTable, TheNameAllIsRefusedExactlyWithTheWrappedText) {
  std::string out = captured_stdout([] {
    tovel_Sites site;
    site.setName("all");
    EXPECT_EQ(site.createNew(), tovel_failure);
  });
  EXPECT_EQ(out,
            "An attempt to create a site named 'all' was prevented: 'all' is not a valid \n"
            "site name.\n");
  tovel_StringList names;
  // Listing names fails on an empty table, which shows that the refused create stored nothing.
  EXPECT_EQ(tovel_Sites().fetchAllNames(names), tovel_failure);
  EXPECT_EQ(stats(), report(0, 0, nullptr, 0));
  EXPECT_EQ(refreshes, 0);
  tovel_Sites capital;
  capital.setName("All");
  EXPECT_EQ(capital.createNew(), tovel_success);
}

TEST_F(SitesTable, ANameStoredInAnyCaseIsRefused) {
  stored("Main", "", "first");
  tovel_Sites again;
  again.setName("MAIN");
  again.setDesc("second");
  EXPECT_EQ(again.createNew(), tovel_failure);
  tovel_StringList names;
  ASSERT_EQ(tovel_Sites().fetchAllNames(names), tovel_success);
  EXPECT_EQ(names, (tovel_StringList{"Main"}));
  // The check for an existing name neither counts as a lookup nor caches the row it meets.
  EXPECT_EQ(stats(), report(0, 0, nullptr, 0));
}

TEST_F(SitesTable, NamesComeInNameOrderIgnoringCase) {
  for (const char* name : {"beta", "Alpha", "gamma"}) stored(name);
  tovel_StringList names;
  ASSERT_EQ(tovel_Sites().fetchAllNames(names), tovel_success);
  EXPECT_EQ(names, (tovel_StringList{"Alpha", "beta", "gamma"}));
}

TEST_F(SitesTable, ADomainIsFoundIgnoringCaseAsAWholeValueAndNeverCached) {
  stored("Main", "Main.Example", "main site");
  tovel_Sites site;
  site.setDomainName("main.EXAMPLE");
  ASSERT_EQ(site.retrieveFromDomainName(), tovel_success);
  EXPECT_EQ(site.getName(), "Main");
  // One value ends with the stored domain and the next is a beginning of it; neither may match.
  tovel_Sites sub;
  sub.setDomainName("lists.main.example");
  EXPECT_EQ(sub.retrieveFromDomainName(), tovel_failure);
  tovel_Sites prefix;
  prefix.setDomainName("main.ex");
  EXPECT_EQ(prefix.retrieveFromDomainName(), tovel_failure);
  tovel_Sites empty;
  EXPECT_EQ(empty.retrieveFromDomainName(), tovel_failure);
  EXPECT_EQ(stats(), report(0, 0, nullptr, 0));
}

TEST_F(SitesTable, OnlyAnObjectThatChangedRowsRefreshesAndOnlyOnce) {
  stored("Main");
  // stored() changed a row through an object of its own, whose end has already raised the count.
  refreshes = 0;
  {
    tovel_Sites reader;
    ASSERT_EQ(retrieve("Main", reader), tovel_success);
    tovel_StringList names;
    reader.fetchAllNames(names);
    tovel_Sites other;
    retrieve("Absent", other);
  }
  EXPECT_EQ(refreshes, 0);
  {
    // Three changes through one object; its destructor at the closing brace makes the single call,
    // so the count is checked after the block.
    tovel_Sites site;
    site.setName("Second");
    ASSERT_EQ(site.createNew(), tovel_success);
    site.setDesc("changed");
    ASSERT_EQ(site.updateDatabase(), tovel_success);
    ASSERT_EQ(site.deleteFromName(), tovel_success);
  }
  EXPECT_EQ(refreshes, 1);
}

// An insert the storage refuses: nothing cached, no refresh, and failure.
TEST_F(SitesTable, AFailedInsertReportsFailureAndLeavesNoTrace) {
  // With its files gone the table cannot take the insert, which is how createNew is made to fail
  // here.
  for (const char* ext : {".dbf", ".cdx", ".fpt"}) std::filesystem::remove(path_of("sites") + ext);
  captured_stderr([] {
    tovel_Sites site;
    site.setName("Main");
    EXPECT_EQ(site.createNew(), tovel_failure);
  });
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(stats(), report(0, 0, nullptr, 0));
}

TEST_F(SitesTable, DeletingByAnotherCaseDropsTheEntryOfTheStoredName) {
  stored("Main");
  {
    tovel_Sites cached;
    ASSERT_EQ(retrieve("Main", cached), tovel_success);
  }
  tovel_Sites doomed;
  doomed.setName("MAIN");
  ASSERT_EQ(doomed.deleteFromName(), tovel_success);
  tovel_Sites after;
  EXPECT_EQ(retrieve("Main", after), tovel_failure);
  // Both lookups miss: the first filled the cache, and the delete by MAIN removed the entry kept
  // under Main. Had it stayed, the second lookup would have been a hit on a deleted site.
  EXPECT_EQ(stats(), report(2, 0, "0", 0));
  tovel_Sites none;
  none.setName("Main");
  EXPECT_EQ(none.deleteFromName(), tovel_failure);
}

// A lookup that missed reads the old row; an update then erases the entry and
// writes; the lookup's save of what it read must not bring the old row back.
TEST_F(SitesTable, ASaveAfterAMissIsDroppedWhenTheEntryWasErasedMeanwhile) {
  stored("Main", "main.example", "old");
  tovel_Sites::BetweenReadAndSave = [] {
    // The hook unsets itself first, because the writer's own lookup also misses and would
    // otherwise call it again without end.
    tovel_Sites::BetweenReadAndSave = nullptr;
    tovel_Sites writer;
    writer.setName("Main");
    ASSERT_EQ(writer.retrieveFromName(), tovel_success);
    writer.setDesc("new");
    ASSERT_EQ(writer.updateDatabase(), tovel_success);
  };
  tovel_Sites reader;
  ASSERT_EQ(retrieve("Main", reader), tovel_success);
  // The reader took its row before the writer ran, so it rightly holds the old text; only its save
  // into the cache is dropped.
  EXPECT_EQ(reader.getDesc(), "old");
  tovel_Sites later;
  ASSERT_EQ(retrieve("Main", later), tovel_success);
  EXPECT_EQ(later.getDesc(), "new");
}

// The cursor of an object stands on the row it last read from the table; a
// site then served by the cache is written into its own row, not that one.
TEST_F(SitesTable, AnUpdateOfASiteServedByTheCacheWritesItsOwnRow) {
  stored("Alpha", "alpha.example", "a");
  stored("Beta", "beta.example", "b");
  {
    // Puts Beta in the cache so that the later lookup through site is a hit and leaves that
    // object's cursor on Alpha's row.
    tovel_Sites warm;
    ASSERT_EQ(retrieve("Beta", warm), tovel_success);
  }
  tovel_Sites site;
  ASSERT_EQ(retrieve("Alpha", site), tovel_success);
  ASSERT_EQ(retrieve("Beta", site), tovel_success);
  site.setDesc("b2");
  ASSERT_EQ(site.updateDatabase(), tovel_success);
  // An update that wrote where the cursor stands would have put b2 into Alpha's row.
  EXPECT_EQ(desc_in_table("alpha"), "a");
  EXPECT_EQ(desc_in_table("beta"), "b2");
}

TEST_F(SitesTable, AnUpdateWithoutARowOfThatNameFails) {
  tovel_Sites site;
  site.setName("Nowhere");
  site.setDesc("x");
  EXPECT_EQ(site.updateDatabase(), tovel_failure);
  // Without a name the update fails too, and this time it also writes a notice to stderr that
  // names the source file.
  tovel_Sites unnamed;
  std::string err = captured_stderr([&] { EXPECT_EQ(unnamed.updateDatabase(), tovel_failure); });
  EXPECT_NE(err.find("Notice: sites.cpp"), std::string::npos) << err;
}

TEST_F(SitesTable, SetAllKeepsANameWhenTheMapHasNoneAndEmptiesTheRest) {
  tovel_Sites site;
  site.setName("Main");
  site.setCity("Bergen");
  site.setAll({{"Desc", "d"}});
  EXPECT_EQ(site.getName(), "Main");
  EXPECT_EQ(site.getCity(), "");
  tovel_StringMap all;
  site.getAll(all);
  // City is missing here, not present with an empty value: getAll leaves out a column that setAll
  // emptied.
  EXPECT_EQ(all, (tovel_StringMap{{"Desc", "d"}, {"Name", "Main"}}));
}
