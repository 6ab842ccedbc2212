// The sets of lists: by site (topic by topic), by topic with and without the
// hidden ones, with their topics, for NNTP, the two column maps of the server
// cache, and the archive purge over a fake archive.
#include <gtest/gtest.h>

#include <vector>

#include "data/lists.h"
#include "data/sites.h"
#include "data/fakeable_calls.h"
#include "data/topics.h"
#include "data_fixture.h"
#include "foundation/dates.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"

namespace {

// Stands in for the refresh hooks of lists and sites: it does nothing and reports success.
tovel_result no_refresh() { return tovel_success; }

// Runs the enumerations over real tables, with the refresh hooks, and in the purge tests the
// archive calls, replaced by functions of this file.
class ListEnumerations : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    start_lists();
    tovel_Lists::RefreshAfterChange = no_refresh;
    tovel_Sites::RefreshAfterChange = no_refresh;
  }
  void TearDown() override {
    // The eraser and the exit flag are global and would carry over into later tests: the purge
    // tests install fakes, and one of them raises the flag.
    ArchiveEraser = saved_eraser_;
    tovel_Thread::ExitProgramNow = tovel_no;
    DataTest::TearDown();
  }

  // A failed ASSERT leaves only this helper, not the test that called it, so the title is added to
  // the message to tell which topic was refused.
  static void topic(const std::string& title, const std::string& site, const std::string& hidden = "F") {
    tovel_Topics topic;
    topic.setTitle(title);
    topic.setSiteName(site);
    topic.setHidden(hidden);
    ASSERT_EQ(topic.createNew(), tovel_success) << title;
  }

  static void list(const std::string& name, const std::string& topic, const tovel_StringMap& more = {}) {
    // Name and Topic are written over whatever the extra columns hold, while Hidden and NoNNTP get
    // "F" only if the caller gave no value. Other columns stay unset, which the tests of empty
    // settings rely on.
    tovel_StringMap columns = more;
    columns["Name"] = name;
    columns["Topic"] = topic;
    if (columns.count("Hidden") == 0) columns["Hidden"] = "F";
    if (columns.count("NoNNTP") == 0) columns["NoNNTP"] = "F";
    tovel_Lists row;
    row.setAll(columns);
    ASSERT_EQ(row.createNew(), tovel_success) << name;
  }

  // Read when the fixture object is built, before a test body can put its fakes in place.
  tovel_ArchiveEraser saved_eraser_ = ArchiveEraser;
};

// What the fake archive was asked to do.
std::vector<std::string> archive_calls;
// Called by both fakes after they have noted the call, so a test can change the state in the
// middle of a purge. It is a plain function pointer, so only lambdas without captures fit.
void (*on_archive_call)() = nullptr;

tovel_result fake_by_date(const std::string& list, const std::string& cutoff) {
  archive_calls.push_back(list + " before " + cutoff);
  if (on_archive_call != nullptr) on_archive_call();
  return tovel_success;
}
tovel_result fake_by_count(const std::string& list, uint32_t count) {
  archive_calls.push_back(list + " beyond " + std::to_string(count));
  if (on_archive_call != nullptr) on_archive_call();
  return tovel_success;
}

}  // namespace

// The lists are created out of order on purpose. The result goes by topic title first and by list
// name within a topic: a1 and a2 of "A", then b1 of "B".
TEST_F(ListEnumerations, ASiteGivesItsListsTopicByTopicInTitleOrder) {
  topic("B", "main");
  topic("A", "main");
  topic("C", "other");
  list("b1", "B");
  list("a2", "A");
  list("a1", "A");
  list("c1", "C");
  tovel_StringList names{"kept"};
  // An empty site name is refused before the caller's list is touched, so "kept" survives. An
  // unknown site also fails, but leaves the list empty.
  EXPECT_EQ(tovel_Lists().getAllSite("", names), tovel_failure);
  EXPECT_EQ(names, (tovel_StringList{"kept"}));
  ASSERT_EQ(tovel_Lists().getAllSite("main", names), tovel_success);
  EXPECT_EQ(names, (tovel_StringList{"a1", "a2", "b1"}));
  EXPECT_EQ(tovel_Lists().getAllSite("nowhere", names), tovel_failure);
  EXPECT_TRUE(names.empty());
  topic("E", "empty");
  // A site that has a topic but no lists is a success with an empty result, unlike a site that no
  // topic names.
  EXPECT_EQ(tovel_Lists().getAllSite("empty", names), tovel_success);
  EXPECT_TRUE(names.empty());
}

TEST_F(ListEnumerations, HiddenListsAppearOnlyWhenAllAreAskedFor) {
  topic("A", "main");
  list("shown", "A", {{"URLLogo", "s.png"}});
  list("secret", "A", {{"Hidden", "T"}, {"URLLogo", "h.png"}});
  tovel_Lists lists;
  // The topic is taken from the object's field, and the flag in the call says whether hidden lists
  // are included.
  lists.setTopic("A");
  tovel_StringList visible, all;
  ASSERT_EQ(lists.getAllTopic(false, visible), tovel_success);
  ASSERT_EQ(lists.getAllTopic(true, all), tovel_success);
  EXPECT_EQ(visible, (tovel_StringList{"shown"}));
  EXPECT_EQ(all, (tovel_StringList{"secret", "shown"}));
  tovel_StringMap logos;
  ASSERT_EQ(lists.getAllTopicLogo(false, logos), tovel_success);
  EXPECT_EQ(logos, (tovel_StringMap{{"shown", "s.png"}}));
  tovel_Lists untitled;
  tovel_StringList none;
  std::string err = captured_stderr([&] { EXPECT_EQ(untitled.getAllTopic(true, none), tovel_failure); });
  // Searching backwards from position 0 can match only at the start, so this checks what the
  // output begins with and lets more follow.
  EXPECT_EQ(err.rfind("\nAssertion: \"Topic.size() > 0\" lists_enumerations.cpp N\n", 0), 0u) << err;
}

TEST_F(ListEnumerations, AHiddenTopicHidesItsListsUnlessAllAreAskedFor) {
  topic("Open", "main");
  topic("Closed", "main", "T");
  list("o1", "Open");
  list("o2", "Open", {{"Hidden", "T"}});
  list("c1", "Closed");
  tovel_TopicListMap visible, all;
  ASSERT_EQ(tovel_Lists().getAllListsAndTopic(false, "main", visible), tovel_success);
  ASSERT_EQ(tovel_Lists().getAllListsAndTopic(true, "main", all), tovel_success);
  // c1 is not hidden itself; it is left out because its topic is. o2 is left out for its own flag,
  // under a visible topic.
  EXPECT_EQ(visible, (tovel_TopicListMap{{"Open", "o1"}}));
  // The map holds one entry for each list, so a title such as "Open" may occur more than once.
  EXPECT_EQ(all, (tovel_TopicListMap{{"Closed", "c1"}, {"Open", "o1"}, {"Open", "o2"}}));
  EXPECT_EQ(tovel_Lists().getAllListsAndTopic(true, "", all), tovel_failure);
}

TEST_F(ListEnumerations, NewsReadersSeeTheListsOfferedOverNntpAndThoseCreatedAfterAStamp) {
  topic("A", "main");
  list("news", "A");
  list("quiet", "A", {{"NoNNTP", "T"}});
  tovel_StringList offered;
  ASSERT_EQ(tovel_Lists().getAllListsForNNTP(offered), tovel_success);
  EXPECT_EQ(offered, (tovel_StringList{"news"}));
  tovel_StringList since;
  // Both lists were created after this stamp, so "quiet" is missing only because it is not offered
  // over NNTP.
  ASSERT_EQ(tovel_Lists().getAllListsSinceCreatedForNNTP("2000.01.01 00:00:00", since), tovel_success);
  EXPECT_EQ(since, (tovel_StringList{"news"}));
  tovel_StringList later;
  // When no list is newer than the stamp, the answer is failure and not a success with an empty
  // list.
  EXPECT_EQ(tovel_Lists().getAllListsSinceCreatedForNNTP("2999.01.01 00:00:00", later), tovel_failure);
  EXPECT_TRUE(later.empty());
}

TEST_F(ListEnumerations, TheCacheMapsLeaveOutEmptySettingsAndLimitsThatAreNotANumberAboveZero) {
  topic("A", "main");
  list("none", "A");
  list("zero", "A", {{"MaxMembers", "0"}, {"Transact", "f"}});
  list("word", "A", {{"MaxMembers", "x"}});
  list("limit", "A", {{"MaxMembers", "12"}, {"Transact", "b"}});
  // Both maps start with a stale entry, which must be gone afterwards: the calls replace the
  // content and do not add to it.
  tovel_StringMap transact{{"stale", "x"}};
  ASSERT_EQ(tovel_Lists().getAllListnameTransact(transact), tovel_success);
  EXPECT_EQ(transact, (tovel_StringMap{{"limit", "b"}, {"zero", "f"}}));
  tovel_ListLimitMap limits{{"stale", 1}};
  ASSERT_EQ(tovel_Lists().getAllMaxUsersPerList(limits), tovel_success);
  // "0" and "x" give no entry, nor does a limit never set. The list "zero" still appears in the
  // other map, so each setting is judged by itself.
  EXPECT_EQ(limits, (tovel_ListLimitMap{{"limit", 12}}));
}

// An enumeration moves the handle: the update that follows finds its own row.
TEST_F(ListEnumerations, AnUpdateAfterAnEnumerationWritesTheLoadedList) {
  topic("A", "main");
  list("alpha", "A");
  list("beta", "A");
  {
    tovel_Lists lists;
    lists.setName("alpha");
    ASSERT_EQ(lists.retrieveFromName(), tovel_success);
    tovel_StringList names;
    // This leaves the handle away from alpha while the object still holds alpha's fields. If the
    // update wrote wherever the handle stood, another row would be overwritten, which is why beta
    // is checked as well.
    ASSERT_EQ(lists.getAllLists(names), tovel_success);
    lists.setDescShort("changed");
    ASSERT_EQ(lists.updateDatabase(), tovel_success);
  }
  // Emptied so that the checks read the table and not a cached copy of the list.
  tovel_Lists::EmptyCacheForNewDatabase();
  for (const auto& [name, desc] : {std::pair{"alpha", "changed"}, std::pair{"beta", ""}}) {
    tovel_Lists lists;
    lists.setName(name);
    ASSERT_EQ(lists.retrieveFromName(), tovel_success);
    EXPECT_EQ(lists.getDescShort(), desc) << name;
  }
}

TEST_F(ListEnumerations, ThePurgeMarksByAgeAndCountSkipsListsWithoutLimitsAndWakesTheIndexer) {
  topic("A", "main");
  // The four lists cover the cases: an age limit alone, no limit at all, and two with a count
  // limit, one of which disappears during the purge. A limit of 0 counts as none, so "aged" gets
  // no call by count.
  list("aged", "A", {{"ArchivDays", "30"}, {"ArchivNum", "0"}});
  list("free", "A", {{"ArchivDays", "0"}, {"ArchivNum", "0"}});
  list("gone", "A", {{"ArchivNum", "3"}});
  list("kept", "A", {{"ArchivNum", "5"}});
  ArchiveEraser = {fake_by_date, fake_by_count};
  archive_calls.clear();
  // The first marking deletes a list whose turn is still to come.
  on_archive_call = [] {
    // The hook removes itself first, so it runs for one archive call only and the list is not
    // deleted a second time.
    on_archive_call = nullptr;
    tovel_Lists doomed;
    doomed.setName("gone");
    ASSERT_EQ(doomed.deleteFromName(), tovel_success);
  };
  Global->setIsThereNewMessage(false);
  std::string err = captured_stderr([] { EXPECT_EQ(tovel_Lists().purgeListArchivesForAllLists(), tovel_success); });
  // The cutoff is today less the 30 days of ArchivDays, and the archive receives it as eight
  // digits, year first.
  os_date cutoff = tvl_date_today();
  cutoff.add_days(-30);
  EXPECT_EQ(archive_calls, (std::vector<std::string>{"aged before " + cutoff.format("%Y%m%d"), "kept beyond 5"}));
  // The vanished list leaves one assertion message and no archive call. The purge goes on to
  // "kept" and still reports success.
  EXPECT_EQ(err, "\nAssertion: \"retval == tovel_success\" lists_enumerations.cpp N\n");
  EXPECT_TRUE(Global->getIsThereNewMessage());
}

TEST_F(ListEnumerations, ThePurgeStopsAfterTheListItWasOnAtShutdownAndWithoutListsWakesNothing) {
  Global->setIsThereNewMessage(false);
  ArchiveEraser = {fake_by_date, fake_by_count};
  archive_calls.clear();
  EXPECT_EQ(tovel_Lists().purgeListArchivesForAllLists(), tovel_success);
  // With no lists nothing is marked, so the flag that wakes the indexer stays down.
  EXPECT_FALSE(Global->getIsThereNewMessage());
  topic("A", "main");
  list("first", "A", {{"ArchivNum", "1"}, {"ArchivDays", "1"}});
  list("second", "A", {{"ArchivNum", "2"}});
  // The exit flag goes up during the first archive call, in the middle of the first list.
  on_archive_call = [] { tovel_Thread::ExitProgramNow = tovel_yes; };
  EXPECT_EQ(tovel_Lists().purgeListArchivesForAllLists(), tovel_success);
  on_archive_call = nullptr;
  // The first list has both limits, and both are still carried out: by date, then by count.
  // "second" is never reached, and the indexer is woken for what was marked.
  ASSERT_EQ(archive_calls.size(), 2u);
  EXPECT_EQ(archive_calls[1], "first beyond 1");
  EXPECT_TRUE(Global->getIsThereNewMessage());
}
