// The phrases table's row class: which phrases apply to a posting, to an
// auto-responder and to the server's own addresses, in which order, and the
// id drawn before a create is checked.
#include "data/phrases.h"

#include <unistd.h>

#include "data/config.h"
#include "data_fixture.h"
#include "db/id.h"

namespace {

class PhrasesTable : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    // Ids start at 1 in each test. ARefusedCreateHasUsedUpAnId compares them as literal numbers
    // and would otherwise depend on the tests run before it.
    tovel_ID::resetIDs();
  }

  // Stores a phrase through createNew; returns its id.
  static std::string phrase(const std::string& context, const std::string& site) {
    tovel_Phrases row;
    row.setAll({{"Phrase", "p"}, {"Context", context}, {"DocTitle", "reject"}, {"AppliesTo", "body"}, {"Site", site}});
    // EXPECT_EQ is needed because ASSERT_EQ cannot be used in a function that returns a value.
    // After a failed create the id is still returned, and the test goes on.
    EXPECT_EQ(row.createNew(), tovel_success) << context;
    return row.getPhraseID();
  }

  // Stores a phrase row with the given id, bypassing the counter, so that
  // record order and id order differ.
  void stored_with_id(const std::string& id, const std::string& context, const std::string& site) {
    tovel_Table table(DatabaseTypeXBase);
    table.setTableFilename(Tablefields->phrases, "phrases", path_of("phrases"));
    ASSERT_EQ(table.open(false), tovel_success);
    tovel_StringMap row{{"PhraseID", id}, {"Phrase", "p"}, {"Context", context}, {"DocTitle", "reject"},
                        {"AppliesTo", "body"}, {"Site", site}};
    // The row goes to the table as it is given, with its own PhraseID, and none of the checks or
    // id draws of createNew take place.
    ASSERT_EQ(table.createRow(Tablefields->phrases, row, false), tovel_success);
    table.close();
  }

  // The list is passed through untouched, so a test can fill it beforehand and see whether the
  // call replaces, empties or keeps the content.
  static tovel_result applicable(const std::string& list, const std::string& site, tovel_StringList& ids) {
    tovel_Phrases phrases;
    phrases.setContext(list);
    phrases.setSite(site);
    return phrases.fetchApplicablePhraseIDs(ids);
  }
};

}  // namespace

// The phrases get the ids 1 to 5. The posting to sales at main gets 1, 2 and 4: a phrase for the
// list itself applies although its site is other, but "all lists" counts only for its own site,
// which rules out 3.
TEST_F(PhrasesTable, APostingGetsItsListsThenItsSitesThenEverySitesPhrases) {
  const std::string own = phrase("sales", "other");
  const std::string site_wide = phrase("all lists", "main");
  phrase("all lists", "other");
  const std::string server_wide = phrase("all sites", "other");
  phrase("support", "main");
  tovel_StringList ids{"stale"};
  ASSERT_EQ(applicable("sales", "main", ids), tovel_success);
  EXPECT_EQ(ids, (tovel_StringList{own, site_wide, server_wide}));
}

// The records lie in the order 3, 10, 9, 2, 1. The list's pass gives 9 and 10, the site's pass
// gives 2, and the pass for all sites gives 1 and 3. Ids are compared as numbers, since as text
// "10" would come before "9". Contexts and sites match regardless of case.
TEST_F(PhrasesTable, ThePassesComeInOrderAndEachPassInIdOrder) {
  stored_with_id("3", "all sites", "x");
  stored_with_id("10", "sales", "x");
  stored_with_id("9", "sales", "y");
  stored_with_id("2", "All Lists", "MAIN");
  stored_with_id("1", "all sites", "y");
  tovel_StringList ids;
  ASSERT_EQ(applicable("SALES", "main", ids), tovel_success);
  EXPECT_EQ(ids, (tovel_StringList{"9", "10", "2", "1", "3"}));
}

// A pass that finds nothing does not end the lookup: here the first two are empty and the call
// still succeeds.
TEST_F(PhrasesTable, OnlyAServerWidePhraseStillApplies) {
  phrase("support", "main");
  const std::string server_wide = phrase("all sites", "other");
  tovel_StringList ids;
  ASSERT_EQ(applicable("sales", "main", ids), tovel_success);
  EXPECT_EQ(ids, (tovel_StringList{server_wide}));
}

TEST_F(PhrasesTable, NoPhraseEmptiesTheListAndFails) {
  phrase("support", "main");
  tovel_StringList ids{"stale"};
  EXPECT_EQ(applicable("sales", "main", ids), tovel_failure);
  EXPECT_TRUE(ids.empty());
}

TEST_F(PhrasesTable, WithoutAListOrASiteTheCallIsRefusedAndTheListKept) {
  // This phrase would apply to any posting, so the failures below come from the missing site or
  // list and not from an empty result.
  phrase("all sites", "main");
  tovel_StringList ids{"kept"};
  EXPECT_EQ(applicable("sales", "", ids), tovel_failure);
  EXPECT_EQ(applicable("", "main", ids), tovel_failure);
  EXPECT_EQ(ids, (tovel_StringList{"kept"}));
}

// The context must match as a whole: "responder: 1" is not taken for responder 12. A responder
// without phrases gets a failure and an emptied list, even though the list held an id from the
// call before.
TEST_F(PhrasesTable, AResponderScopeNeedsTheBlankAfterTheColon) {
  const std::string with_blank = phrase("responder: 12", "main");
  phrase("responder:12", "main");
  phrase("responder: 1", "main");
  tovel_StringList ids{"stale"};
  ASSERT_EQ(tovel_Phrases().fetchResponderPhraseIDs("12", ids), tovel_success);
  EXPECT_EQ(ids, (tovel_StringList{with_blank}));
  EXPECT_EQ(tovel_Phrases().fetchResponderPhraseIDs("7", ids), tovel_failure);
  EXPECT_TRUE(ids.empty());
}

TEST_F(PhrasesTable, TheServersOwnPhrasesUseTheDefaultEmailName) {
  const std::string own = phrase("tovel@", "main");
  phrase("lists@", "main");
  tovel_StringList ids;
  ASSERT_EQ(tovel_Phrases().fetchTovelPhraseIDs(ids), tovel_success);
  EXPECT_EQ(ids, (tovel_StringList{own}));
}

// The e-mail name is read once per process: a fresh process reads "lists".
TEST_F(PhrasesTable, WithTheEmailNameListsTheServersOwnPhrasesFollowIt) {
  // In this style the child process starts the test program anew and runs this test from its
  // beginning, so the e-mail name has not been read yet. A plain fork would inherit a name already
  // read by the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The name is set before anything else in the child, ahead of the first read. The child can
  // report only through its exit status, so both conditions are folded into 0 or 1, and _exit
  // leaves without running destructors or exit handlers.
  EXPECT_EXIT(
      {
        tovel_Config().QuickSet("rebrandemail", "lists");
        phrase("tovel@", "main");
        const std::string own = phrase("lists@", "main");
        tovel_StringList ids;
        const bool found = tovel_Phrases().fetchTovelPhraseIDs(ids) == tovel_success;
        _exit(found && ids == tovel_StringList{own} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PhrasesTable, ARefusedCreateHasUsedUpAnId) {
  tovel_Phrases incomplete;
  // AppliesTo is the one element missing compared with the phrase helper, and that is enough for a
  // refusal. The object still holds the drawn id 1, the next create gets 2, and the listing shows
  // that nothing was stored under 1.
  incomplete.setAll({{"Phrase", "p"}, {"Context", "sales"}, {"DocTitle", "reject"}, {"Site", "main"}});
  EXPECT_EQ(incomplete.createNew(), tovel_failure);
  EXPECT_EQ(incomplete.getPhraseID(), "1");
  EXPECT_EQ(phrase("sales", "main"), "2");
  tovel_StringList ids;
  tovel_Phrases lister;
  lister.setSite("main");
  ASSERT_EQ(lister.fetchAllPhraseIDs(ids), tovel_success);
  EXPECT_EQ(ids, (tovel_StringList{"2"}));
}

TEST_F(PhrasesTable, ARetrieveLoadsTheRowAndAnUpdateWritesWhatChanged) {
  const std::string id = phrase("sales", "main");
  tovel_Phrases row;
  row.setPhraseID(id);
  ASSERT_EQ(row.retrieveFromPhraseID(), tovel_success);
  EXPECT_EQ(row.getContext(), "sales");
  row.setNotify("owner@example.org");
  ASSERT_EQ(row.updateDatabase(), tovel_success);
  // A second object reads the row back, so the values come from the table and not from the object
  // that wrote them. Phrase, which was not touched, must have survived the update.
  tovel_Phrases again;
  again.setPhraseID(id);
  ASSERT_EQ(again.retrieveFromPhraseID(), tovel_success);
  EXPECT_EQ(again.getNotify(), "owner@example.org");
  EXPECT_EQ(again.getPhrase(), "p");
  tovel_Phrases absent;
  absent.setPhraseID("99");
  EXPECT_EQ(absent.retrieveFromPhraseID(), tovel_failure);
}
