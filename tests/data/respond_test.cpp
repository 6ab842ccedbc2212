// The respond table's row class: the responders of an address in id order,
// the selections by site, and the refresh of the command addresses that a
// changed object asks for when it goes.
#include "data/respond.h"

#include "data_fixture.h"
#include "db/id.h"

namespace {

// At namespace scope because the hook is a plain function without captures; SetUp zeroes it, so a
// test's expected counts start from 0.
int refreshes = 0;
tovel_result count_refresh() {
  ++refreshes;
  return tovel_success;
}

class RespondTable : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    tovel_ID::resetIDs();
    refreshes = 0;
    tovel_Respond::RefreshAfterChange = count_refresh;
  }

  // Creates a responder and returns the id it drew. The row object dies on return and its refresh
  // runs then, so a call has added 1 to the count by the time the caller goes on. EXPECT is used
  // because ASSERT needs a void function.
  static std::string responder(const std::string& address, const std::string& site, const std::string& list = "") {
    tovel_Respond row;
    row.setAll({{"EmailAddr", address}, {"DocTitle", "Welcome"}, {"Site", site}, {"List", list}});
    EXPECT_EQ(row.createNew(), tovel_success) << address;
    return row.getRespondID();
  }

  // A row with the given id, bypassing the counter, so that record order and id order differ.
  void stored_with_id(const std::string& id, const std::string& address) {
    tovel_Table table(DatabaseTypeXBase);
    table.setTableFilename(Tablefields->respond, "respond", path_of("respond"));
    ASSERT_EQ(table.open(false), tovel_success);
    tovel_StringMap row{{"RespondID", id}, {"EmailAddr", address}, {"DocTitle", "Welcome"}};
    ASSERT_EQ(table.createRow(Tablefields->respond, row, false), tovel_success);
    table.close();
  }
};

}  // namespace

TEST_F(RespondTable, TheRespondersOfAnAddressComeInIdOrderWhateverItsCase) {
  stored_with_id("7", "info");
  stored_with_id("4", "INFO");
  stored_with_id("5", "help");
  tovel_Respond lookup;
  lookup.setEmailAddr("Info");
  tovel_StringList ids;
  ASSERT_EQ(lookup.getAllFromEmailAddr(ids), tovel_success);
  // The rows were stored as 7, then 4, under two spellings, and looked up by a third: both match
  // and come back as 4, 7. Row 5 belongs to help and stays out.
  EXPECT_EQ(ids, (tovel_StringList{"4", "7"}));
  tovel_Respond none;
  EXPECT_EQ(none.getAllFromEmailAddr(ids), tovel_failure);
  none.setEmailAddr("sales");
  EXPECT_EQ(none.getAllFromEmailAddr(ids), tovel_failure);
}

TEST_F(RespondTable, TheListSelectionTakesTheSiteAndIgnoresTheListColumn) {
  const std::string main_info = responder("info", "main", "sales");
  const std::string main_help = responder("help", "MAIN");
  responder("info", "other");
  tovel_Respond by_list;
  tovel_StringMap found;
  EXPECT_EQ(by_list.getAllIDTextByList(found), tovel_failure);
  by_list.setSite("main");
  ASSERT_EQ(by_list.getAllIDTextByList(found), tovel_success);
  // main_info carries the list sales and still comes; main_help was stored under MAIN, so the site
  // matches in either case; the row of other stays out. Without a site the same call failed above.
  EXPECT_EQ(found, (tovel_StringMap{{main_info, "info"}, {main_help, "help"}}));
  tovel_StringMap every;
  ASSERT_EQ(tovel_Respond().fetchAllRespond(every), tovel_success);
  EXPECT_EQ(every.size(), 3u);
}

TEST_F(RespondTable, AnEmptyTableListsNothingAndFails) {
  tovel_StringMap every;
  tovel_StringList ids;
  EXPECT_EQ(tovel_Respond().fetchAllRespond(every), tovel_failure);
  EXPECT_EQ(tovel_Respond().fetchAllRespondIDs(ids), tovel_failure);
}

TEST_F(RespondTable, OnlyAnObjectThatChangedRowsRefreshesAndOnlyOnce) {
  const std::string id = responder("info", "main");
  EXPECT_EQ(refreshes, 1);
  {
    // The inner braces matter: a refresh is due when an object goes, so the count is read after
    // the closing brace. Reading a row, listing ids and deleting the absent id 99 leave it at 1.
    tovel_Respond reader;
    reader.setRespondID(id);
    ASSERT_EQ(reader.retrieveFromRespondID(), tovel_success);
    tovel_StringList ids;
    reader.fetchAllRespondIDs(ids);
    tovel_Respond missing;
    missing.setRespondID("99");
    missing.deleteFromRespondID();
  }
  EXPECT_EQ(refreshes, 1);
  {
    // Three changes by one object, a create, an update and a delete, add a single refresh: 1 from
    // responder plus 1 makes 2.
    tovel_Respond row;
    row.setAll({{"EmailAddr", "help"}, {"DocTitle", "Help"}});
    ASSERT_EQ(row.createNew(), tovel_success);
    row.setNotify("owner@example.org");
    ASSERT_EQ(row.updateDatabase(), tovel_success);
    ASSERT_EQ(row.deleteFromRespondID(), tovel_success);
  }
  EXPECT_EQ(refreshes, 2);
}

TEST_F(RespondTable, ACreateWithoutADocumentFailsUsesAnIdAndRefreshesNothing) {
  {
    tovel_Respond row;
    // The given id 40 is replaced by 1 from the counter even though the create fails for want of a
    // DocTitle, and that number is spent: the next responder gets 2.
    row.setAll({{"EmailAddr", "info"}, {"RespondID", "40"}});
    EXPECT_EQ(row.createNew(), tovel_failure);
    EXPECT_EQ(row.getRespondID(), "1");
  }
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(responder("info", "main"), "2");
}

TEST_F(RespondTable, AnUpdateWithoutAStoredRowWritesNothing) {
  tovel_Respond row;
  row.setRespondID("3");
  std::string err = captured_stderr([&] { EXPECT_EQ(row.retrieveFromRespondID(), tovel_failure); });
  row.setDocTitle("x");
  EXPECT_EQ(row.updateDatabase(), tovel_failure);
  tovel_Respond empty;
  err = captured_stderr([&] { EXPECT_EQ(empty.retrieveFromRespondID(), tovel_failure); });
  EXPECT_NE(err.find("Assertion: \"RespondID.size() > 0\""), std::string::npos) << err;
  EXPECT_EQ(refreshes, 0);
}
