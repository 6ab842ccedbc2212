#include <gtest/gtest.h>

#include "data/cache.h"
#include "data/outmail.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/program_identity.h"
#include "foundation/threads.h"
#include "outgoing/server_messages.h"
#include "sched_fixture.h"
#include "tests/support/moving_clock.h"

namespace {

// The limit passed in each LogThroughput call, in call order. Like global_clears it outlives a
// test, so SetUp empties it.
std::vector<uint32_t> throughput_limits;
uint32_t global_clears = 0;

class HousekeepingTest : public SchedTest {
 protected:
  void SetUp() override {
    SchedTest::SetUp();
    throughput_limits.clear();
    global_clears = 0;
    SchedulerLinks.LogThroughput = [](uint32_t most) {
      throughput_limits.push_back(most);
      return tovel_success;
    };
    SchedulerLinks.GetThroughputGlobal = [] { return std::string("20010107 01:00:00: 3s 1f 12k\n"); };
    SchedulerLinks.ClearThroughputGlobal = [] { ++global_clears; };
  }
};

TEST_F(HousekeepingTest, ThroughputLinesKeepLogMaxLines) {
  tovel_Scheduler::RunThroughput(nullptr);
  set_config("LogMax", "5");
  tovel_Scheduler::RunThroughput(nullptr);
  // Without a LogMax setting the limit is 1000; the setting is read anew at each run, so the
  // second call gets 5.
  EXPECT_EQ(throughput_limits, (std::vector<uint32_t>{1000, 5}));
}

TEST_F(HousekeepingTest, AStartWritesAThroughputLineAtOnceAndShutdownEmptiesTheTable) {
  // The first idle sleep asks the program to end, so go() returns instead of looping on.
  tovel_Scheduler::IdleSleep = [](uint32_t) { tovel_Thread::ExitProgramNow.store(tovel_yes); };
  sched_test::now = at(2001, 1, 6, 0, 0, 30);
  tovel_Scheduler scheduler;
  EXPECT_EQ(scheduler.go(), tovel_success);
  // The flag is shared by the whole process; left at yes, it would end the next scheduler too.
  tovel_Thread::ExitProgramNow.store(tovel_no);
  EXPECT_EQ(sched_test::started, std::vector<std::string>{"Log throughput"});
  EXPECT_TRUE(scheduler.tasks().empty());
}

TEST_F(HousekeepingTest, RetryWakesTheQueueAndTheDailyCacheIsEmptied) {
  Global->setIsThereOutgoingMail(false);
  tovel_Scheduler::RunRetryOutmail(nullptr);
  EXPECT_TRUE(Global->getIsThereOutgoingMail());

  Cache->AddToErrorMailReceivedToday("err@example.com");
  tovel_Scheduler::ClearDailyCache(nullptr);
  // Adding reports true for an address not yet held, so a second true shows that the clearing took
  // place.
  EXPECT_TRUE(Cache->AddToErrorMailReceivedToday("err@example.com")) << "the address was forgotten";
}

TEST_F(HousekeepingTest, AFailedDnsPurgeWritesAnAssertionLine) {
  SchedulerLinks.PurgeDnsCache = [] { return tovel_failure; };
  const std::string err = captured_stderr([] { tovel_Scheduler::RunPurgeDnsCache(nullptr); });
  // The line quotes the failed condition as source text, so rewording that condition in the
  // scheduler breaks this match.
  EXPECT_NE(err.find("DnsCache->PurgeDnsCache() == tovel_success"), std::string::npos) << err;
}

TEST_F(HousekeepingTest, DeletingOldQueueRowsLeavesDoneRowsInPlace) {
  tovel_OutMail row;
  row.setType("reply");
  row.setFrom("a@example.com");
  row.setHdrAll("Subject: s");
  row.setTo("b@example.com");
  ASSERT_EQ(row.createNew(), tovel_success);
  tovel_StringList before, after;
  tovel_OutMail().getAllIDs(before);
  tovel_Scheduler::RunDeleteInAndOutMail(nullptr);
  tovel_OutMail().getAllIDs(after);
  EXPECT_EQ(after, before);
  // Without the count, two empty lists would also compare equal.
  EXPECT_EQ(after.size(), 1u);
}

void make_list(const std::string& name, const tovel_StringMap& columns) {
  tovel_Lists list;
  tovel_StringMap fields = columns;
  // Set last, so the name argument wins over a "Name" entry in columns.
  fields["Name"] = name;
  list.setAll(fields);
  ASSERT_EQ(list.createNew(), tovel_success);
}

// The host's name comes from a reverse lookup that no server answers; its
// silent tries run out on the moving clock. The name is kept for the process,
// so the catalogue built next reads it at once.
std::string server_block() {
  std::string host;
  run_while_clock_moves([&] { host = tovel_Host::my_host_name(); });
  // The Url and AdminEmail lines are fixed text, so a test must set both to these values before it
  // builds the catalogue.
  return "version: " + specific::ProgramVersion() + "\nip: " + tovel_Host::my_ip_address() +
         "\nhost: " + host + "\nUrl: http://lists.example.org/\nAdminEmail: admin@example.org\n\n";
}

TEST_F(HousekeepingTest, TheCatalogueListsEveryListAndTheWeeksThroughput) {
  start_lists();
  set_config("Url", "http://lists.example.org/");
  set_config("AdminEmail", "admin@example.org");
  make_list("news", {{"Topic", "General"}, {"DescShort", "News of the day"}, {"Keywords", "news daily"},
                     {"NoNNTP", "F"}, {"VisibGlobl", "F"}, {"Visitors", "T"}});
  make_list("quiet", {{"Topic", "Other"}, {"NoNNTP", "T"}, {"NoArchive", "T"}, {"NoSearch", "T"}});
  const std::string domain = DetermineFromTovelAddress("news", "");
  const std::string server = server_block();
  // Some lines state the reverse of their column: Visitors "T" gives "Visitors: no", and NoArchive
  // "T" gives "Archives: no". The second list has no description or keywords, so those lines are
  // left out, as is the newsgroup address once NoNNTP is "T".
  EXPECT_EQ(tovel_Scheduler::BuildCatalogueBody(),
            server +
                "[start]\n\n"
                "Name: news\nServer: " + domain + "\nTopic: General\nShort-description: News of the day\n"
                "Keywords: news daily\nVisitors: no\nGlobal: yes\nArchives: yes\nArchive-searching: yes\n"
                "Newsgroup: yes\nNewsgroup-URL: news://" + domain + "/news\n---\n"
                "Name: quiet\nServer: " + domain + "\nTopic: Other\nVisitors: yes\nGlobal: yes\nArchives: no\n"
                "Archive-searching: no\nNewsgroup: no\n---\n"
                "\n[end]\n"
                "\n[mtrk start]\n20010107 01:00:00: 3s 1f 12k\n\n[mtrk end]\n");
  // Building the text also empties the throughput record, exactly once.
  EXPECT_EQ(global_clears, 1u);
}

TEST_F(HousekeepingTest, TheCatalogueOfNoListsAndItsSwitch) {
  start_lists();
  set_config("Url", "http://lists.example.org/");
  set_config("AdminEmail", "admin@example.org");
  const std::string server = server_block();
  EXPECT_EQ(tovel_Scheduler::BuildCatalogueBody(),
            server + "[start]\n\n\n[end]\n\n[mtrk start]\n20010107 01:00:00: 3s 1f 12k\n\n[mtrk end]\n");
  // The build above has already counted one clearing, so the count starts afresh for the switch.
  global_clears = 0;
  set_config("autoemail", "no");
  tovel_Scheduler::RunSendGlobal(nullptr);
  EXPECT_EQ(global_clears, 0u);
  // Anything but "no" exactly sends; without an address the text is emptied all the same.
  for (const char* value : {"No", "false"}) {
    set_config("autoemail", value);
    tovel_Scheduler::RunSendGlobal(nullptr);
  }
  EXPECT_EQ(global_clears, 2u);
}

}  // namespace
