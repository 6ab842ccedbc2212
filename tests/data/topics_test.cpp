// The topics table's row class: the whole-row update after a retrieve, the
// title refused twice, the mismatch report beyond letter case, and the lists
// of a site's topics with and without the hidden ones.
#include "data/topics.h"

#include "data_fixture.h"

namespace {

class TopicsTable : public DataTest {
 protected:
  static void stored(const std::string& title, const std::string& site, const std::string& hidden,
                     const std::string& logo = "") {
    tovel_Topics topic;
    topic.setAll({{"Title", title}, {"SiteName", site}, {"Hidden", hidden}, {"URLLogo", logo}, {"Desc", "d"}});
    ASSERT_EQ(topic.createNew(), tovel_success) << title;
  }

  static std::string desc_of(const std::string& title) {
    tovel_Topics topic;
    topic.setTitle(title);
    return topic.retrieveFromTitle() == tovel_success ? topic.getDesc() : "<none>";
  }
};

}  // namespace

// The retrieve marks every column, so an update with no change of its own
// puts back the whole row as this object read it.
TEST_F(TopicsTable, AnUpdateAfterARetrieveWritesEveryColumn) {
  stored("Sales", "main", "F");
  tovel_Topics first;
  first.setTitle("Sales");
  ASSERT_EQ(first.retrieveFromTitle(), tovel_success);
  {
    tovel_Topics second;
    second.setTitle("Sales");
    ASSERT_EQ(second.retrieveFromTitle(), tovel_success);
    second.setDesc("changed");
    ASSERT_EQ(second.updateDatabase(), tovel_success);
  }
  EXPECT_EQ(desc_of("Sales"), "changed");
  // This object still holds the row as it read it before the other one wrote, so its update
  // replaces changed with d.
  ASSERT_EQ(first.updateDatabase(), tovel_success);
  EXPECT_EQ(desc_of("Sales"), "d");
}

TEST_F(TopicsTable, ATitleStoredInAnyCaseIsRefused) {
  stored("Sales", "main", "F");
  tovel_Topics again;
  again.setAll({{"Title", "SALES"}, {"Desc", "other"}});
  EXPECT_EQ(again.createNew(), tovel_failure);
  // The refused create must not have written other over the stored description.
  EXPECT_EQ(desc_of("Sales"), "d");
}

TEST_F(TopicsTable, AnotherLetterCaseLoadsTheRowWithoutANotification) {
  stored("Sales", "main", "F");
  tovel_Topics topic;
  topic.setTitle("sALES");
  std::string err = captured_stderr([&] { EXPECT_EQ(topic.retrieveFromTitle(), tovel_success); });
  EXPECT_EQ(err, "");
  // The retrieve replaces the title the caller set with the stored spelling.
  EXPECT_EQ(topic.getTitle(), "Sales");
  tovel_Topics absent;
  absent.setTitle("Nothing");
  EXPECT_EQ(absent.retrieveFromTitle(), tovel_failure);
}

TEST_F(TopicsTable, GetAllWritesTheTitleEvenWhenEmpty) {
  tovel_Topics topic;
  topic.setDesc("d");
  tovel_StringMap all;
  topic.getAll(all);
  // Title is the exception: other empty columns, such as SiteName here, are left out of the map.
  EXPECT_EQ(all, (tovel_StringMap{{"Desc", "d"}, {"Title", ""}}));
}

TEST_F(TopicsTable, TheListsOfASiteAndItsVisibleTopics) {
  // Stored under Main but listed for main below, so the site is compared without regard to letter
  // case. Its T keeps it out of the visible list only.
  stored("beta", "Main", "T", "b.gif");
  stored("Alpha", "main", "F", "a.gif");
  stored("gamma", "main", "F");
  stored("Other", "elsewhere", "F", "o.gif");
  tovel_Topics topics;
  topics.setSiteName("main");
  tovel_StringList titles;
  ASSERT_EQ(topics.fetchAllTitles(titles), tovel_success);
  EXPECT_EQ(titles, (tovel_StringList{"Alpha", "beta", "gamma"}));
  tovel_StringMap all, visible;
  ASSERT_EQ(topics.fetchAllTopicsAndLogo(all), tovel_success);
  // A topic without a logo keeps its key and gets an empty value.
  EXPECT_EQ(all, (tovel_StringMap{{"Alpha", "a.gif"}, {"beta", "b.gif"}, {"gamma", ""}}));
  ASSERT_EQ(topics.fetchAllTopicsAndLogoNotHidden(visible), tovel_success);
  EXPECT_EQ(visible, (tovel_StringMap{{"Alpha", "a.gif"}, {"gamma", ""}}));
}

TEST_F(TopicsTable, ListsFailWithoutASiteAndForASiteWithoutTopics) {
  stored("Alpha", "main", "F");
  // Two ways to fail: one object has no site name, the other names a site that has no topics.
  // Neither adds anything to the lists.
  tovel_Topics unnamed, empty_site;
  tovel_StringList titles;
  tovel_StringMap logos;
  EXPECT_EQ(unnamed.fetchAllTitles(titles), tovel_failure);
  EXPECT_EQ(unnamed.fetchAllTopicsAndLogoNotHidden(logos), tovel_failure);
  empty_site.setSiteName("nowhere");
  EXPECT_EQ(empty_site.fetchAllTitles(titles), tovel_failure);
  EXPECT_EQ(empty_site.fetchAllTopicsAndLogo(logos), tovel_failure);
  EXPECT_TRUE(titles.empty());
  EXPECT_TRUE(logos.empty());
}

TEST_F(TopicsTable, DeleteNeedsATitleAndAStoredRow) {
  stored("Alpha", "main", "F");
  tovel_Topics topic;
  EXPECT_EQ(topic.deleteFromTitle(), tovel_failure);
  topic.setTitle("ALPHA");
  EXPECT_EQ(topic.deleteFromTitle(), tovel_success);
  EXPECT_EQ(desc_of("Alpha"), "<none>");
  // The object still carries its title, but the row is gone, so a second delete fails.
  EXPECT_EQ(topic.deleteFromTitle(), tovel_failure);
}
