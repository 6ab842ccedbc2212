// The claim loop with its worker starts recorded instead of run: rows left
// "working" come first, then "new" rows in batches of 10 by Priority; never
// more than 10 workers at once, the eleventh only after one has ended; a row
// whose message is in progress is not started twice; a row that lost a write
// starts again after its pause; the shutdown waits for
// the workers and says so; with incoming processing off no row moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "app/commandline.h"
#include "app/service_threads.h"
#include "foundation/clock.h"
#include "foundation/threads.h"
#include "incoming/one_incoming.h"
#include "incoming_fixture.h"

namespace {

struct worker_start {
  std::string id;
  uint32_t sessions;    // worker sessions counted when it started
  size_t rows_new;      // rows still "new" when it started
};

std::mutex starts_lock;
std::vector<worker_start> starts;

size_t rows_with_status(const std::string& status) {
  tovel_InMail reader;
  reader.setStatus(status);
  tovel_StringList ids;
  reader.getAllWithStatus(ids);
  return ids.size();
}

tovel_result record_start(std::string* id) {
  worker_start start{*id, Global->GetIMSessionNumber(), rows_with_status("new")};
  delete id;
  std::lock_guard<std::mutex> guard(starts_lock);
  starts.push_back(start);
  return tovel_success;
}

size_t started() {
  std::lock_guard<std::mutex> guard(starts_lock);
  return starts.size();
}

// Polls in short rounds, at most about 10 s, until the condition holds.
template <typename Condition>
bool eventually(Condition condition) {
  for (int round = 0; round < 10000; ++round) {
    if (condition()) return true;
    thread_milli_sleep(1);
  }
  return condition();
}

class ClaimLoop : public IncomingTest {
 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    saved_waits_ = IncomingLoopWaits;
    IncomingLoopWaits = {0, 1, 5, 1, 1, 1};
    saved_start_ = StartIncomingWorker;
    StartIncomingWorker = record_start;
    starts.clear();
    while (Global->GetIMSessionNumber() > 0) Global->SubtractIMSessionNumber();
  }
  void TearDown() override {
    stop();
    StartIncomingWorker = saved_start_;
    IncomingLoopWaits = saved_waits_;
    tovel_Thread::ExitProgramNow = tovel_no;
    IncomingTest::TearDown();
  }

  void run() { loop_ = std::thread([] { DoProcessIncomingMail(); }); }

  // Shutdown with every recorded worker ended.
  void stop() {
    if (!loop_.joinable()) return;
    tovel_Thread::ExitProgramNow = tovel_yes;
    while (Global->GetIMSessionNumber() > 0) Global->SubtractIMSessionNumber();
    loop_.join();
  }

  incoming_loop_waits saved_waits_;
  tovel_result (*saved_start_)(std::string*) = nullptr;
  std::thread loop_;
};

TEST_F(ClaimLoop, WorkingRowsFirstThenBatchesOfTenInPriorityOrderNeverElevenAtOnce) {
  // Priorities out of order; equal priorities keep their arrival order.
  std::vector<std::pair<int, std::string>> fresh;
  for (int i = 0; i < 25; ++i) {
    const int priority = 1 + (i * 7) % 9;
    fresh.emplace_back(priority, queued({{"To", "x@y.example"}, {"Priority", std::to_string(priority)}}));
  }
  const std::string late_working = queued({{"To", "x@y.example"}, {"Priority", "9"}, {"Status", "working"}});
  const std::string early_working = queued({{"To", "x@y.example"}, {"Priority", "2"}, {"Status", "working"}});
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> expected = {early_working, late_working};
  for (const auto& [priority, id] : fresh) expected.push_back(id);

  run();
  ASSERT_TRUE(eventually([] { return started() >= 10; }));
  // Ten run; the eleventh waits for one of them to end.
  for (int round = 0; round < 200; ++round) thread_milli_sleep(1);
  ASSERT_EQ(started(), 10u);
  Global->SubtractIMSessionNumber();
  ASSERT_TRUE(eventually([] { return started() >= 11; }));
  for (size_t ended = 11; ended <= expected.size(); ++ended) {
    if (ended < expected.size()) Global->SubtractIMSessionNumber();
    ASSERT_TRUE(eventually([ended] { return started() >= std::min(ended + 1, size_t{27}); }));
  }
  stop();

  ASSERT_EQ(starts.size(), expected.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(starts[i].id, expected[i]) << i;
    EXPECT_LE(starts[i].sessions, 10u) << i;
    // The working rows with all 25 still new, then claims of 10, 10 and 5.
    const size_t rows_new = i < 2 ? 25 : i < 12 ? 15 : i < 22 ? 5 : 0;
    EXPECT_EQ(starts[i].rows_new, rows_new) << i;
  }
  EXPECT_EQ(rows_with_status("working"), 27u);
}

// The idle loop sleeps in steps far longer than this test may take: a new
// row must cut the step short, not wait for the next flag test.
TEST_F(ClaimLoop, ANewRowEndsTheIdleStepAtOnce) {
  IncomingLoopWaits.idle_step = 600000;
  run();
  // Let the loop find the queue empty and fall asleep.
  for (int round = 0; round < 50; ++round) thread_milli_sleep(1);
  ASSERT_EQ(started(), 0u);
  const std::string id = queued({{"To", "x@y.example"}});
  ASSERT_TRUE(eventually([] { return started() >= 1; }));
  {
    std::lock_guard<std::mutex> guard(starts_lock);
    EXPECT_EQ(starts[0].id, id);
  }
  // The loop sleeps again; the flag wakes it to see the exit.
  tovel_Thread::ExitProgramNow = tovel_yes;
  Global->setIsThereNewMail(true);
}

TEST_F(ClaimLoop, ARowWhoseMessageIsInProgressIsNotStartedTwice) {
  const std::string busy = queued({{"To", "x@y.example"}, {"Status", "working"}});
  const std::string other = queued({{"To", "x@y.example"}, {"Status", "working"}});
  tovel_OneIncoming::AddIdToCurrentlyBeingProcessed(busy, "a worker has it");
  run();
  ASSERT_TRUE(eventually([] { return started() >= 1; }));
  for (int round = 0; round < 100; ++round) thread_milli_sleep(1);
  stop();
  tovel_OneIncoming::RemoveIdFromCurrentlyBeingProcessed(busy);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].id, other);
}

TEST_F(ClaimLoop, ShutdownWaitsForRunningWorkersAndSaysHowMany) {
  for (int i = 0; i < 3; ++i) queued({{"To", "x@y.example"}});
  testing::internal::CaptureStdout();
  run();
  ASSERT_TRUE(eventually([] { return started() >= 3; }));
  tovel_Thread::ExitProgramNow = tovel_yes;
  for (int round = 0; round < 50; ++round) thread_milli_sleep(1);
  EXPECT_TRUE(loop_.joinable());
  for (int i = 0; i < 3; ++i) Global->SubtractIMSessionNumber();
  loop_.join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Waiting for 3 incoming messages to finish processing."), std::string::npos) << out;
}

TEST_F(ClaimLoop, WorkersProcessTheirRowsToDone) {
  StartIncomingWorker = saved_start_;
  const std::string first = queued({{"To", "nobody@lists.example"}, {"HdrFromSpc", "a@b.org"}});
  const std::string second = queued({{"To", "nobody@lists.example"}, {"HdrFromSpc", "c@d.org"}});
  run();
  ASSERT_TRUE(eventually([] { return rows_with_status("done") == 2; }));
  ASSERT_TRUE(eventually([] { return Global->GetIMSessionNumber() == 0; }));
  stop();
  EXPECT_EQ(sent_messages.size(), 2u);
}

TEST_F(ClaimLoop, ARowThatLostAWriteStartsAgainOnlyAfterItsPause) {
  const std::string id = queued({{"To", "x@y.example"}, {"Status", "working"}});
  run();
  ASSERT_TRUE(eventually([] { return started() == 1; }));
  tovel_OneIncoming::RetryLater(id);
  // Many rounds of the loop pass; the row waits for the clock.
  thread_milli_sleep(50);
  EXPECT_EQ(started(), 1u);
  tovel_Clock::advance(std::chrono::milliseconds(IncomingLoopWaits.retry_pause));
  EXPECT_TRUE(eventually([] { return started() == 2; }));
  stop();
  tovel_Clock::reset();
  std::lock_guard<std::mutex> guard(starts_lock);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].id, id);
  EXPECT_EQ(starts[1].id, id);
}

TEST_F(ClaimLoop, WithIncomingProcessingOffNoRowMoves) {
  const std::string id = queued({{"To", "x@y.example"}});
  CommandLine->runIncoming = 0;
  testing::internal::CaptureStdout();
  ProcessIncomingMail(nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  CommandLine->runIncoming = 1;
  EXPECT_NE(out.find("Incoming mail processing is turned off."), std::string::npos) << out;
  EXPECT_EQ(stored(id).at("Status"), "new");
  EXPECT_TRUE(starts.empty());
}

}  // namespace
