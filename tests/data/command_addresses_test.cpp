// The server cache's list-to-site map and command-address map: which local
// part belongs to whom after a rebuild (first claim wins, with its warning),
// the priorities of the lookup, NoAddress, the letter-case rules, and the
// rebuilds that changed list and site objects start when they go.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "data/config.h"
#include "data/lists.h"
#include "data/respond.h"
#include "data/sites.h"
#include "data/topics.h"
#include "data_fixture.h"
#include "foundation/debug.h"
#include "foundation/vocab.h"

namespace {

class CommandAddresses : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    start_lists();
  }
  void TearDown() override {
    debug_trace_is_on = false;
    DataTest::TearDown();
  }

  // Each created list rebuilds the maps when its object goes.
  static void list(const std::string& name, const std::string& topic = "T") {
    tovel_Lists row;
    row.setName(name);
    row.setTopic(topic);
    ASSERT_EQ(row.createNew(), tovel_success) << name;
  }


  // The rebuild's trace.
  static std::string rebuilt() {
    debug_trace_is_on = true;
    std::string out = captured_stdout([] { EXPECT_EQ(Cache->refreshListDependencies(), tovel_success); });
    debug_trace_is_on = false;
    return out;
  }

  static void no_address(const std::string& lines) {
    ASSERT_EQ(tovel_Config().QuickSet(str.config.NoAddress, lines), tovel_success);
    ASSERT_EQ(Cache->refreshConfig(), tovel_success);
  }
};

struct lookup_case {
  const char* address;
  const char* expected;  // list|type|priority, "!" first for a failed lookup
};

}  // namespace

TEST_F(CommandAddresses, EveryKindOfAddressHasItsTypeAndPriority) {
  site_with_topics("Main", {"T"});
  for (const char* name : {"main", "help", "sales", "sub-sales"}) list(name);
  const lookup_case cases[] = {
      {"main", "main|list|1"},
      {"main@lists.example", "main|list|1"},
      {"  Main@Lists.Example ", "main|list|1"},
      {"@main", "main|list|1"},
      {"main-join", "main|subscribe|5"},
      {"unsubscribe-main", "main|unsubscribe|5"},
      {"main-mime", "main|set mimedigest|5"},
      {"nomail-main", "main|set nomail|5"},
      {"main-hello", "main|get hello|5"},
      {"main-stats", "main|stats|5"},
      {"main-request", "main|request|6"},
      {"owner-main", "main|owner|8"},
      {"main-admin", "main|error|9"},
      {"help", "help|list|1"},                  // the list takes the server's help address
      {"sub-sales", "sales|subscribe|5"},       // sales comes first in byte order
      {"sub-sales-owner", "sub-sales|owner|8"}, // the lost list keeps its command forms
      {"info", "|info|5"},
      {"postmaster@anywhere", "|error|9"},
      {"tovel-admin", "|error|9"},
      {"tovel-confirm", "|confirm|5"},
      {"unsubscribe-confirm", "|unsubscribe-confirm|3"},
      {"tovel", "|listserv|6"},
      {"tovel-3", "|listserv|3"},
      {"listserv", "|listserv|6"},
      {"majordomo@example.org", "|listserv|6"},
      {"tovel-0", "!||5"},
      {"nobody@example.org", "!||5"},
      {"", "!||5"},
  };
  for (const lookup_case& c : cases) EXPECT_EQ(classify(c.address), c.expected) << c.address;
}

TEST_F(CommandAddresses, ADroppedClaimIsTracedWithItsOwnWarning) {
  site_with_topics("Main", {"T"});
  for (const char* name : {"help", "sales", "sub-sales"}) list(name);
  const std::string out = rebuilt();
  for (const char* warning : {
           ":: Warning: list address: 'sub-sales address has been overridden. (cache_lists.cpp N)",
           ":: Note: 'help' Command@ address has been overridden (cache_lists.cpp N)",
           // With the e-mail name "tovel" steps 8 and 11 claim these a second time.
           ":: Note: 'tovel-admin' Command@ address has been overridden (cache_lists.cpp N)",
           ":: Note: 'tovel-confirm' Command@ address has been overridden (cache_lists.cpp N)",
           ":: Brand email address: 'tovel' (cache_lists.cpp N)"})
    EXPECT_NE(out.find(warning), std::string::npos) << warning << "\n" << out;
  EXPECT_EQ(out.find("Command-Listname@"), std::string::npos) << out;
}

TEST_F(CommandAddresses, NoAddressRemovesWhoeverHoldsALocalPartButOnlyWholeLines) {
  site_with_topics("Main", {"T"});
  list("main");
  no_address("Postmaster\r\n help\nmain\n\n");
  ASSERT_EQ(Cache->refreshCommandAddresses(), tovel_success);
  EXPECT_EQ(classify("postmaster@example.org"), "!||5");
  EXPECT_EQ(classify("help"), "|help|5");
  EXPECT_EQ(classify("main"), "!||5");
  EXPECT_EQ(classify("main-subscribe"), "main|subscribe|5");
  EXPECT_EQ(Cache->isValidListName("main"), tovel_success);
}

TEST_F(CommandAddresses, ListNamesAreValidInAnyCaseButTheSiteLookupTakesThemAsGiven) {
  site_with_topics("Main", {"T"});
  list("MyList");
  std::string site = "x";
  EXPECT_EQ(Cache->isValidListName(""), tovel_failure);
  EXPECT_EQ(Cache->isValidListName("MyList"), tovel_success);
  EXPECT_EQ(Cache->ListSiteLookup("MyList", site), tovel_failure);
  EXPECT_EQ(site, "");
  EXPECT_EQ(Cache->ListSiteLookup("mylist", site), tovel_success);
  EXPECT_EQ(site, "Main");
  EXPECT_EQ(Cache->isValidListName("other"), tovel_failure);
}

// A list whose topic has no site is neither a list name nor an address; a
// change of the site reaches both maps when the site object goes.
TEST_F(CommandAddresses, ListsBelongToSitesThroughTheirTopicAndFollowAChangedSite) {
  site_with_topics("Main", {"T"});
  {
    tovel_Topics orphan;
    orphan.setTitle("Orphan");
    ASSERT_EQ(orphan.createNew(), tovel_success);
  }
  list("kept");
  list("stray", "Orphan");
  EXPECT_EQ(classify("kept"), "kept|list|1");
  EXPECT_EQ(classify("stray"), "!||5");
  EXPECT_EQ(Cache->isValidListName("stray"), tovel_failure);
  {
    tovel_Sites site;
    site.setName("Main");
    ASSERT_EQ(site.deleteFromName(), tovel_success);
  }
  EXPECT_EQ(Cache->isValidListName("kept"), tovel_failure);
  EXPECT_EQ(classify("kept"), "!||5");
  EXPECT_EQ(classify("help"), "|help|5");
}

TEST_F(CommandAddresses, ADeletedListLosesItsAddressesAndAReadOnlyObjectRebuildsNothing) {
  site_with_topics("Main", {"T"});
  list("main");
  EXPECT_EQ(classify("main-sub"), "main|subscribe|5");
  {
    // A list written behind the cache's back is seen only at the next rebuild.
    static const tovel_RowShape kShape{"lists", &tovel_Tablefields::lists, {&str.lists.Name, &str.lists.Topic}, 0};
    tovel_Row raw(kShape);
    ASSERT_EQ(raw.insert({{"Name", "quiet"}, {"Topic", "T"}}), tovel_success);
  }
  {
    tovel_Lists reader;
    reader.setName("main");
    ASSERT_EQ(reader.retrieveFromName(), tovel_success);
  }
  EXPECT_EQ(classify("quiet"), "!||5");
  {
    tovel_Lists doomed;
    doomed.setName("main");
    ASSERT_EQ(doomed.deleteFromName(), tovel_success);
  }
  EXPECT_EQ(classify("main-sub"), "!||5");
  EXPECT_EQ(classify("quiet"), "quiet|list|1");
}

// Lookups wait for a rebuild and never see half a map.
TEST_F(CommandAddresses, LookupsDuringRebuildsAlwaysFindTheList) {
  site_with_topics("Main", {"T"});
  list("main");
  std::atomic<bool> done{false};
  std::thread rebuilder([&] {
    for (int i = 0; i < 50; ++i) Cache->refreshListDependencies();
    done = true;
  });
  int missing = 0;
  while (!done.load())
    if (classify("main-unsubscribe") != "main|unsubscribe|5") ++missing;
  rebuilder.join();
  EXPECT_EQ(missing, 0);
}

// A responder's address answers mail once the object that created it is gone,
// and no longer once the object that deleted it is gone.
TEST_F(CommandAddresses, AResponderIsACommandAddressWhileItsRowLives) {
  std::string id;
  {
    tovel_Respond responder;
    responder.setEmailAddr("Autoreply");
    responder.setDocTitle("INFO");
    responder.setSite("main");
    ASSERT_EQ(responder.createNew(), tovel_success);
    id = responder.getRespondID();
    EXPECT_EQ(classify("autoreply"), "!||5");
  }
  EXPECT_EQ(classify("autoreply").substr(0, 20), "autoreply|responder|");
  {
    tovel_Respond responder;
    responder.setRespondID(id);
    ASSERT_EQ(responder.deleteFromRespondID(), tovel_success);
  }
  EXPECT_EQ(classify("autoreply"), "!||5");
}
