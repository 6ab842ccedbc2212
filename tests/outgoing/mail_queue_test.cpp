// The outgoing queue thread: the job limit from MaxJobs, option nomail,
// pending rows taken up again, one job at a time under MaxJobs 1, a limit
// lowered below the running jobs, the idle wait cut short by the
// outgoing-mail flag, the wait for job room by a job that ends, a job that
// only waits for a silent exchanger making room for the next, and the drain
// lines at shutdown with two jobs of each kind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "data/config.h"
#include "data/lists.h"
#include "outgoing/current_jobs.h"
#include "outgoing/mail_queue.h"
#include "outgoing/send_loop.h"
#include "send_fixture.h"

namespace {

std::atomic<uint32_t> sleeps{0};
void short_sleep(uint32_t) {
  ++sleeps;
  thread_milli_sleep(5);
}

class MailQueue : public SendTest {
 protected:
  void SetUp() override {
    SendTest::SetUp();
    QueueSleep = short_sleep;
    sleeps = 0;
    leave_mail_send_loop = false;
    max_jobs_permitted = 11;
  }
  void TearDown() override {
    QueueSleep = thread_sleep;
    job_room_wait_seconds = 5;
    SendLoopMultiThreaded::give_back_after = std::chrono::milliseconds(5000);
    Global->no_mail = false;
    SendTest::TearDown();
  }

  static std::string status_of(const std::string& id) {
    tovel_OutMail row;
    row.setMessageID(id);
    EXPECT_EQ(row.retrieveFromMessageID(), tovel_success);
    return row.getStatus();
  }


  // WAIT on a thread of its own has not returned 50 ms on, and returns once
  // WAKE has run.
  static void ends_only_after(void (*wait)(), void (*wake)()) {
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
      wait();
      returned = true;
    });
    for (int round = 0; round < 50; ++round) thread_milli_sleep(1);
    EXPECT_FALSE(returned);
    wake();
    EXPECT_TRUE(eventually([&] { return returned.load(); }));
    waiter.join();
  }

  static void stop_queue(std::thread& queue) {
    tovel_Thread::ExitProgramNow = tovel_yes;
    the_double->release();
    queue.join();
  }
};

TEST_F(MailQueue, MaxJobsIsBetweenOneAndFourHundredAndAReloadWithoutTheKeyKeepsIt) {
  LoadMaxJobsSetting();
  EXPECT_EQ(max_jobs_permitted, 11u);
  struct Case {
    const char* value;
    uint32_t permitted;
  };
  for (const Case& c : {Case{"7", 8}, Case{"0", 2}, Case{"none", 2}, Case{"1000", 401}, Case{"400", 401},
                        Case{"1", 2}, Case{"25", 26}}) {
    set_config("MaxJobs", c.value);
    captured_stderr([] { LoadMaxJobsSetting(); });
    EXPECT_EQ(max_jobs_permitted, c.permitted) << c.value;
  }
  tovel_Config key;
  key.setKey("MaxJobs");
  ASSERT_EQ(key.deleteFromKey(), tovel_success);
  ASSERT_EQ(Cache->refreshConfig(), tovel_success);
  LoadMaxJobsSetting();
  EXPECT_EQ(max_jobs_permitted, 26u);
}

TEST_F(MailQueue, WithNomailNoRowIsTouchedAndSendingHasFinishedAtOnce) {
  const std::string id = queued({{"E_ToSend", "a@b.test"}, {"Status", "pending"}});
  Global->no_mail = true;
  const std::string out = captured_stdout([] { MailSend(nullptr); });
  EXPECT_EQ(status_of(id), "pending");
  EXPECT_TRUE(leave_mail_send_loop);
  EXPECT_EQ(out, "Email sending has finished.\n");
  EXPECT_TRUE(the_double->seen.empty());
}

TEST_F(MailQueue, PendingRowsOfAnEarlierRunAreSentAgainWithTheNewOnes) {
  const std::string left = queued({{"E_ToSend", "left@b.test"}, {"Status", "pending"}});
  const std::string fresh = queued({{"E_ToSend", "fresh@b.test"}});
  std::thread queue([] { captured_stdout([] { MailSend(nullptr); }); });
  EXPECT_TRUE(eventually([&] { return status_of(left) == "done" && status_of(fresh) == "done"; }));
  stop_queue(queue);
  EXPECT_EQ(std::set<std::string>(the_double->seen.begin(), the_double->seen.end()),
            (std::set<std::string>{"left@b.test", "fresh@b.test"}));
  EXPECT_TRUE(leave_mail_send_loop);
  EXPECT_EQ(OutmailCounterGet(), 0u);
  EXPECT_EQ(getMailqStats(), "");
}

TEST_F(MailQueue, MaxJobsOneRunsOneJobAtATime) {
  set_config("MaxJobs", "1");
  const std::string first = queued({{"E_ToSend", "one@b.test"}, {"Priority", "1"}});
  const std::string second = queued({{"E_ToSend", "two@b.test"}, {"Priority", "2"}});
  the_double->park = true;
  std::thread queue([] { captured_stdout([] { MailSend(nullptr); }); });
  ASSERT_TRUE(eventually([] { return the_double->handed == 1; }));
  const uint32_t before = sleeps;
  EXPECT_TRUE(eventually([&] { return sleeps > before + 20; }));
  EXPECT_EQ(the_double->handed, 1u);
  EXPECT_EQ(status_of(first), "pending");
  EXPECT_EQ(status_of(second), "new");
  EXPECT_EQ(getMailqStats(), "There are 1 currently active jobs.\nTheir outmail ids are: " + first + "\n");
  the_double->release();
  EXPECT_TRUE(eventually([&] { return status_of(second) == "done"; }));
  stop_queue(queue);
  EXPECT_EQ(the_double->seen, (std::vector<std::string>{"one@b.test", "two@b.test"}));
}

TEST_F(MailQueue, ARowSetBackToNewWhileItsJobRunsIsNotStartedTwice) {
  const std::string id = queued({{"E_ToSend", "a@b.test"}});
  the_double->park = true;
  std::thread queue([] { captured_stdout([] { MailSend(nullptr); }); });
  ASSERT_TRUE(eventually([] { return the_double->handed == 1; }));
  {
    tovel_OutMail row;
    row.setMessageID(id);
    ASSERT_EQ(row.retrieveFromMessageID(), tovel_success);
    row.setStatus("new");
    ASSERT_EQ(row.updateDatabase(), tovel_success);
  }
  const uint32_t before = sleeps;
  EXPECT_TRUE(eventually([&] { return sleeps > before + 20; }));
  EXPECT_EQ(the_double->handed, 1u);
  EXPECT_EQ(OutmailCounterGet(), 1u);
  stop_queue(queue);
  EXPECT_EQ(the_double->seen, (std::vector<std::string>{"a@b.test"}));
}

TEST_F(MailQueue, ALimitBelowTheRunningJobsWaitsInsteadOfAskingForRows) {
  const std::string id = queued({{"E_ToSend", "a@b.test"}});
  set_config("MaxJobs", "1");
  // Two jobs still running from before the limit was lowered.
  max_jobs_permitted = 3;
  OutmailCounterAdd();
  OutmailCounterAdd();
  LoadMaxJobsSetting();
  std::thread queue([] { captured_stdout([] { MailSend(nullptr); }); });
  EXPECT_TRUE(eventually([] { return sleeps > 40; }));
  EXPECT_EQ(status_of(id), "new");
  OutmailCounterSubtract();
  OutmailCounterSubtract();
  EXPECT_TRUE(eventually([&] { return status_of(id) == "done"; }));
  stop_queue(queue);
}

TEST_F(MailQueue, TheIdleWaitEndsWhenTheOutgoingMailFlagIsRaised) {
  static std::atomic<uint32_t> calls{0};
  QueueSleep = [](uint32_t) {
    if (++calls == 3) Global->setIsThereOutgoingMail(true);
  };
  calls = 0;
  WaitUntilNextOutmailCheck();
  EXPECT_EQ(calls, 3u);
  // The flag stays up until the loop lowers it before its next question.
  EXPECT_TRUE(Global->getIsThereOutgoingMail());
  QueueSleep = [](uint32_t) { ++calls; };
  calls = 0;
  Global->setIsThereOutgoingMail(false);
  WaitUntilNextOutmailCheck();
  EXPECT_EQ(calls, 120u);
}

// With the real sleep the idle wait would last two minutes; a row created
// meanwhile (the flag raised) ends it at once.
TEST_F(MailQueue, TheRealIdleWaitWakesWhenTheFlagIsRaisedDuringIt) {
  QueueSleep = thread_sleep;
  Global->setIsThereOutgoingMail(false);
  ends_only_after(WaitUntilNextOutmailCheck, [] { Global->setIsThereOutgoingMail(true); });
}

// With the real sleep a queue without room for a job waits for one to end,
// not for the rest of its round (here ten minutes): the freed slot takes
// the next row at once.
TEST_F(MailQueue, TheRealWaitForJobRoomEndsWhenAJobEnds) {
  QueueSleep = thread_sleep;
  job_room_wait_seconds = 600;
  max_jobs_permitted = 3;
  OutmailCounterAdd();
  WaitForJobRoom();  // two slots free: no wait at all
  OutmailCounterAdd();
  ends_only_after(WaitForJobRoom, OutmailCounterSubtract);
  OutmailCounterSubtract();
}

// Postings ("3") come first in the queue's order and fill the only job;
// a reply to one address goes out beside them, before the running posting's
// job ends, while a notice to two addresses and a one-address list row wait
// for the job limit like the postings.
TEST_F(MailQueue, AReplyQueuedBehindPostingsThatFillEveryJobGoesOutBeforeThePostingsJobEnds) {
  set_config("MaxJobs", "1");
  const std::string posting = queued({{"E_ToSend", "one@b.test"}, {"Priority", "3"}});
  const std::string next_posting = queued({{"E_ToSend", "two@b.test"}, {"Priority", "3"}});
  const std::string one_list_row = queued({{"E_ToSend", "solo@b.test"}, {"Priority", "7"}});
  const std::string reply = queued({{"E_ToSend", "asker@c.test"}, {"Priority", "7"}, {"Type", "command-notify"}});
  const std::string notice =
      queued({{"E_ToSend", "a@c.test\r\nb@c.test"}, {"Priority", "7"}, {"Type", "owner"}});
  // Every session but the reply's is held: the posting's job does not end.
  the_double->on_session = [](tovel_EmailMessageNB* session) {
    std::lock_guard<std::mutex> guard(the_double->lock);
    the_double->park = session->EmailAddr != "asker@c.test";
  };
  std::thread queue([] { captured_stdout([] { MailSend(nullptr); }); });
  EXPECT_TRUE(eventually([&] { return status_of(reply) == "done"; }));
  // The posting's session is held, whether its job handed it over before the
  // reply went out or after.
  EXPECT_TRUE(eventually([] {
    std::lock_guard<std::mutex> guard(the_double->lock);
    return the_double->parked.size() == 1;
  }));
  EXPECT_EQ(status_of(posting), "pending");
  for (const std::string& waiting : {next_posting, one_list_row, notice}) EXPECT_EQ(status_of(waiting), "new");
  EXPECT_EQ(OutmailCounterGet(), 1u);
  the_double->on_session = nullptr;
  the_double->release();
  EXPECT_TRUE(eventually([&] {
    for (const std::string& id : {posting, next_posting, one_list_row, notice})
      if (status_of(id) != "done") return false;
    return true;
  }));
  stop_queue(queue);
  EXPECT_EQ(std::set<std::string>(the_double->seen.begin(), the_double->seen.end()),
            (std::set<std::string>{"one@b.test", "two@b.test", "solo@b.test", "asker@c.test", "a@c.test",
                                   "b@c.test"}));
  EXPECT_EQ(OutmailCounterGet(), 0u);
}

// The only job of MaxJobs 1 holds a posting whose last recipient's
// exchanger says nothing: once none of its sessions has started or ended for
// a while, it gives its place back and the next posting goes out, while it
// still counts as a job in progress; it ends as usual once the exchanger
// answers.
TEST_F(MailQueue, AJobThatOnlyWaitsForASilentExchangerMakesRoomForTheNext) {
  set_config("MaxJobs", "1");
  SendLoopMultiThreaded::give_back_after = std::chrono::milliseconds(200);
  const std::string held = queued({{"E_ToSend", "a@b.test\nsilent@s.test"}, {"Priority", "3"}});
  const std::string next = queued({{"E_ToSend", "c@b.test"}, {"Priority", "3"}});
  the_double->on_session = [](tovel_EmailMessageNB* session) {
    std::lock_guard<std::mutex> guard(the_double->lock);
    the_double->park = session->EmailAddr == "silent@s.test";
  };
  std::thread queue([] { captured_stdout([] { MailSend(nullptr); }); });
  EXPECT_TRUE(eventually([&] { return status_of(next) == "done"; }));
  // The row is done a moment before its job has given its place back.
  EXPECT_TRUE(eventually([] { return OutmailCounterGet() == 0 && OutmailJobsInProgress() == 1; }))
      << OutmailCounterGet() << " " << OutmailJobsInProgress();
  EXPECT_EQ(status_of(held), "pending");
  EXPECT_EQ(CheckIfExistsInCurrentJobs(held), tovel_yes);
  the_double->on_session = nullptr;
  the_double->release();
  EXPECT_TRUE(eventually([&] { return status_of(held) == "done" && OutmailJobsInProgress() == 0; }));
  stop_queue(queue);
  EXPECT_EQ(the_double->seen, (std::vector<std::string>{"a@b.test", "silent@s.test", "c@b.test"}));
}

// The drain's line counts every job still running: those of the job limit,
// the one-recipient server messages beside it, and those that gave their
// place back while waiting for exchangers.
struct DrainCase {
  const char* kind;
  std::map<std::string, std::string> columns;
  uint32_t give_back_ms;
};

void PrintTo(const DrainCase& c, std::ostream* out) { *out << c.kind; }

class MailQueueDrain : public MailQueue, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(MailQueueDrain, AtShutdownTheQueueWaitsForBothJobsAndSaysSo) {
  const DrainCase& c = GetParam();
  SendLoopMultiThreaded::give_back_after = std::chrono::milliseconds(c.give_back_ms);
  auto columns = c.columns;
  columns["E_ToSend"] = "one@b.test";
  const std::string first = queued(columns);
  columns["E_ToSend"] = "two@c.test";
  const std::string second = queued(columns);
  the_double->park = true;
  std::string out;
  std::thread queue([&] { out = captured_stdout([] { MailSend(nullptr); }); });
  ASSERT_TRUE(eventually([] { return the_double->handed == 2; }));
  if (c.give_back_ms < 1000) ASSERT_TRUE(eventually([] { return OutmailCounterGet() == 0; }));
  tovel_Thread::ExitProgramNow = tovel_yes;
  const uint32_t before = sleeps;
  EXPECT_TRUE(eventually([&] { return sleeps > before + 3; }));
  the_double->release();
  queue.join();
  const std::string waiting = "Waiting for 2 outgoing messages, 2 sessions to finish processing.\n";
  const size_t first_wait = out.find(waiting);
  const size_t all_done = out.find("All pending outgoing messages were processed.\n");
  const size_t finished = out.find("Email sending has finished.\n");
  EXPECT_NE(first_wait, std::string::npos) << out;
  EXPECT_NE(out.find(waiting, first_wait + 1), std::string::npos) << out;
  EXPECT_LT(first_wait, all_done) << out;
  EXPECT_LT(all_done, finished) << out;
  EXPECT_EQ(out.substr(finished), "Email sending has finished.\n");
  EXPECT_EQ(status_of(first), "done");
  EXPECT_EQ(status_of(second), "done");
  EXPECT_EQ(OutmailJobsInProgress(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MailQueueDrain,
    ::testing::Values(DrainCase{"postings", {}, 5000},
                      DrainCase{"server_messages", {{"Priority", "7"}, {"Type", "command-notify"}}, 5000},
                      DrainCase{"gave_their_place_back", {}, 50}),
    [](const ::testing::TestParamInfo<DrainCase>& info) { return std::string(info.param.kind); });

}  // namespace
