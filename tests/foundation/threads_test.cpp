/*
 * Runs real threads through tovel_Thread and checks the running count, the log of descriptions,
 * the error reports and the final wait. A job usually parks on a gate that the test opens, so the
 * test decides when it ends, while count_reaches polls until the change shows in the count. The
 * count, the log, Semaphores and the replaceable function pointers are shared by the whole
 * process, so the fixture demands a count of zero around each test and puts the pointers back. The
 * priority tests change only a worker thread or a forked child, which leaves the test's own thread
 * as it was.
 */
#include "foundation/threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/debug.h"
#include "foundation/semaphores.h"

namespace {

// A gate that jobs wait on until the test opens it.
struct gate {
  std::mutex mutex;
  std::condition_variable cv;
  // Stays true once set, so a job that reaches wait() after release() passes straight through
  // instead of missing the notification.
  bool open = false;
  void release() {
    std::lock_guard<std::mutex> guard(mutex);
    open = true;
    // Called with the mutex still held, so a waiter cannot return from wait(), and perhaps destroy
    // the gate, while notify_all is still using cv.
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> guard(mutex);
    // The predicate covers both a spurious wakeup and a gate that was opened before the wait
    // began.
    cv.wait(guard, [this] { return open; });
  }
};

void* wait_on_gate(void* argument) {
  static_cast<gate*>(argument)->wait();
  return nullptr;
}

void* return_at_once(void*) { return nullptr; }

// Bounded wait for the running-thread count to reach a value.
bool count_reaches(uint32_t wanted) {
  // At most 5000 polls with 2 ms between them, so a count that never arrives gives false after
  // about 10 seconds instead of hanging the test.
  for (int i = 0; i < 5000; ++i) {
    if (tovel_Thread::getThreadLaunchNumber() == wanted) return true;
    thread_milli_sleep(2);
  }
  return false;
}

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(count_reaches(0));
    Semaphores = new tovel_Semaphores;
  }
  void TearDown() override {
    // Lets the last job be counted out before Semaphores is deleted. EXPECT rather than ASSERT,
    // because the resets below must run even when this check fails.
    EXPECT_TRUE(count_reaches(0));
    tovel_Thread::create_platform_thread = pthread_create;
    tovel_Thread::wait_sleep = thread_sleep;
    SetShouldDisplayDebugMessages(false);
    delete Semaphores;
    Semaphores = nullptr;
  }
};

TEST_F(ThreadsTest, EmptyLogGivesTotalLineAloneAndStatsFrameIt) {
  EXPECT_EQ(tovel_Thread::DisplayThreadLog(), "Total: 0\n");
  EXPECT_EQ(tovel_Thread::getStats(), "Currently running threads:\nTotal: 0\n===\n");
  EXPECT_EQ(tovel_Profile_Object::display_profile_all(), "");
}

TEST_F(ThreadsTest, JobThatReturnsAtOnceLeavesCountAndLogAsBefore) {
  tovel_Thread thread(return_at_once, nullptr, "Purge the DNS cache");
  EXPECT_EQ(thread.started(), tovel_success);
  // The count is raised before the thread is created, so a zero seen after the constructor means
  // the job has ended, not that it has yet to begin. The log is then read without polling, which
  // requires it to be lowered before the count.
  ASSERT_TRUE(count_reaches(0));
  EXPECT_EQ(tovel_Thread::DisplayThreadLog(), "Total: 0\n");
}

TEST_F(ThreadsTest, SameDescriptionCountsUpAndDownInByteOrder) {
  gate first, second, other;
  tovel_Thread a(wait_on_gate, &first, "Send one outgoing email job");
  tovel_Thread b(wait_on_gate, &second, "Send one outgoing email job");
  tovel_Thread c(wait_on_gate, &other, "DNS resolver");
  ASSERT_TRUE(count_reaches(3));
  // The count is raised before creation, the log when the job starts.
  for (int i = 0; i < 5000 && tovel_Thread::DisplayThreadLog().find("Total: 3") == std::string::npos; ++i)
    thread_milli_sleep(2);
  // The two email jobs share one line, and "DNS resolver" comes first although it was started
  // last, because 'D' sorts before 'S'.
  EXPECT_EQ(tovel_Thread::DisplayThreadLog(),
            "DNS resolver = 1\nSend one outgoing email job = 2\nTotal: 3\n");
  first.release();
  ASSERT_TRUE(count_reaches(2));
  EXPECT_EQ(tovel_Thread::DisplayThreadLog(),
            "DNS resolver = 1\nSend one outgoing email job = 1\nTotal: 2\n");
  second.release();
  ASSERT_TRUE(count_reaches(1));
  // The email description went from 2 to 1 to 0, and at 0 its line is gone rather than shown as "=
  // 0".
  EXPECT_EQ(tovel_Thread::getStats(), "Currently running threads:\nDNS resolver = 1\nTotal: 1\n===\n");
  other.release();
  ASSERT_TRUE(count_reaches(0));
  EXPECT_EQ(tovel_Thread::DisplayThreadLog(), "Total: 0\n");
}

// Takes the place of pthread_create and, like it, returns the error number without setting errno,
// so the reason in the report has to come from the return value.
int refuse_creation(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST_F(ThreadsTest, ThreadThatCannotStartLeavesCountAndReportsFailure) {
  tovel_Thread::create_platform_thread = refuse_creation;
  testing::internal::CaptureStderr();
  tovel_Thread thread(return_at_once, nullptr, "Mail send loop");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(thread.started(), tovel_failure);
  // Read without polling: no thread exists to lower the count later, so the constructor must have
  // taken its own increment back before returning.
  EXPECT_EQ(tovel_Thread::getThreadLaunchNumber(), 0u);
  EXPECT_EQ(tovel_Thread::DisplayThreadLog(), "Total: 0\n");
  const std::string heading = "tovel_Thread::tovel_Thread exception: " + std::string(strerror(EAGAIN)) + "\n";
  ASSERT_EQ(err.substr(0, heading.size()), heading);
  // The middle of the notification varies, so only its start, its end and the source file name are
  // compared.
  std::string notification = err.substr(heading.size());
  EXPECT_EQ(notification.rfind("Notification: ", 0), 0u) << notification;
  const std::string tail =
      ") Warning: unable to start a new thread. This is usually caused by system load being higher "
      "than your computer can handle.  Check that you have plenty of memory. Lower the number of "
      "simultaneous sends, or other load-creating tasks.\n";
  // Must stop the test on a short text, since the unsigned subtraction below would wrap and substr
  // would throw.
  ASSERT_GE(notification.size(), tail.size());
  EXPECT_EQ(notification.substr(notification.size() - tail.size()), tail);
  EXPECT_NE(notification.find(" - foundation/threads.cpp("), std::string::npos) << notification;
}

void* throw_runtime_error(void*) { throw std::runtime_error("job failed"); }
void* throw_system_error(void*) {
  throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur), "kit");
}

// An exception that escaped a thread's start function would end the whole process, so each job
// here also shows that it is caught inside the thread.
TEST_F(ThreadsTest, JobThatThrowsIsReportedAndStillLowersTheCount) {
  struct exception_case {
    tovel_thread_job job;
    std::string report_start;
  };
  // The wording of what() depends on the standard library, so the expected text is taken from an
  // equal exception instead of being written out.
  const std::system_error kit_error(std::make_error_code(std::errc::resource_deadlock_would_occur), "kit");
  const exception_case cases[] = {
      {throw_runtime_error, "Tovel unknown exception in '\"tovel_Thread::TovelThreadQuickRun\"'\nthreads.cpp "},
      {throw_system_error, "OS_Toolkit exception caught in '\"tovel_Thread::TovelThreadQuickRun\"'\n" +
                               std::string(kit_error.what()) + "\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    tovel_Thread thread(c.job, nullptr, "Process one incoming message");
    // Comes before the capture is read, since the report is written by the job's thread. The
    // report must therefore be complete by the time the count drops.
    ASSERT_TRUE(count_reaches(0));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(c.report_start, 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(tovel_Thread::DisplayThreadLog(), "Total: 0\n");
  }
}

TEST_F(ThreadsTest, DecrementBelowZeroWritesAssertionAndStaysAtZero) {
  testing::internal::CaptureStderr();
  tovel_Thread::DecrementThreadLaunchNumber();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("\nAssertion: \"total_threads_launched > 0\" threads.cpp ", 0), 0u) << err;
  EXPECT_EQ(tovel_Thread::getThreadLaunchNumber(), 0u);
  tovel_Thread::IncrementThreadLaunchNumber();
  EXPECT_EQ(tovel_Thread::getThreadLaunchNumber(), 1u);
  // Brings the count back to zero, which TearDown waits for.
  tovel_Thread::DecrementThreadLaunchNumber();
}

// The notice goes to standard error and the trace to standard output, so both are captured at
// once. Debug messages are switched on for the trace, and TearDown switches them off.
TEST_F(ThreadsTest, CountingDownAnAbsentDescriptionWritesNoticeAndTrace) {
  SetShouldDisplayDebugMessages(true);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  tovel_Thread::LogFunctionExit("Send digests");
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err.rfind("\nNotice: maphelpers.cpp ", 0), 0u) << err;
  EXPECT_EQ(out.rfind(":: Warning, could not find key Send digests to decrement (maphelpers.cpp ", 0), 0u) << out;
  EXPECT_EQ(tovel_Thread::DisplayThreadLog(), "Total: 0\n");
}

TEST_F(ThreadsTest, NewThreadsLeaveShutdownSignalsToTheSignalThread) {
  struct mask_seen {
    gate done;
    bool term = false, intr = false, hup = false;
  } seen;
  tovel_Thread thread(
      [](void* argument) -> void* {
        auto* s = static_cast<mask_seen*>(argument);
        sigset_t mask;
        // With a null new set the call changes nothing and only reads the current mask.
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        s->term = sigismember(&mask, SIGTERM);
        s->intr = sigismember(&mask, SIGINT);
        s->hup = sigismember(&mask, SIGHUP);
        // Released after the three flags are written; the gate's mutex makes them visible to the
        // test once its wait returns.
        s->done.release();
        return nullptr;
      },
      &seen, "Scheduled tasks manager");
  seen.done.wait();
  EXPECT_TRUE(seen.term && seen.intr && seen.hup);
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_FALSE(sigismember(&mine, SIGTERM)) << "the creator's mask is restored";
}

TEST_F(ThreadsTest, WaitForAllThreadsWithNoneRunningReturnsSilently) {
  testing::internal::CaptureStdout();
  tovel_Thread::WaitForAllThreadsToExit();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The final wait's sleeps, recorded; the blocked job is let go at one of them.
std::vector<uint32_t> sleeps;
gate* endless = nullptr;
size_t release_at = 0;
// Records the requested time without sleeping, so the test runs at full speed. On call number
// release_at it ends the blocked job.
void recording_sleep(uint32_t seconds) {
  sleeps.push_back(seconds);
  if (sleeps.size() == release_at) {
    endless->release();
    // Waits for the job to be counted out before returning; otherwise the final wait could still
    // see one thread and start another round.
    count_reaches(0);
  }
}

TEST_F(ThreadsTest, FinalWaitCountsSixTimesThenListsTasksEveryFiveSeconds) {
  gate job;
  endless = &job;
  sleeps.clear();
  release_at = 10;  // six 1 s sleeps, then two rounds of 4 s + 1 s
  tovel_Thread::wait_sleep = recording_sleep;
  tovel_Thread thread(wait_on_gate, &job, "Outgoing mail queue");
  // The final wait prints the log, so the job must have entered itself there before the wait
  // starts.
  for (int i = 0; i < 5000 && tovel_Thread::DisplayThreadLog() != "Outgoing mail queue = 1\nTotal: 1\n"; ++i)
    thread_milli_sleep(2);
  testing::internal::CaptureStdout();
  tovel_Thread::WaitForAllThreadsToExit();
  std::string out = testing::internal::GetCapturedStdout();
  std::string expected;
  for (int i = 0; i < 6; ++i) expected += "Waiting for 1 worker threads to exit.\n";
  for (int i = 0; i < 2; ++i)
    expected += "Waiting for the following tasks to finish: \nOutgoing mail queue = 1\nTotal: 1\n\n";
  EXPECT_EQ(out, expected);
  // The gate opens inside the tenth sleep, the 1 s half of the second round, so a third list of
  // tasks is never printed.
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{1, 1, 1, 1, 1, 1, 4, 1, 4, 1}));
}

pid_t thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// On Linux a nice value belongs to a single thread, so the thread id is what getpriority is asked
// about. The levels run on a worker because an ordinary user could not lower the nice value again
// afterwards. Level 5 is refused and leaves the 19 set by level 4.
TEST(ThreadPriority, LevelsMapToNiceValuesOfTheCallingThreadOnly) {
  const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(thread_id()));
  std::thread worker([] {
    const struct {
      uint32_t level;
      int nice;
    } lowering[] = {{3, 10}, {4, 19}};
    for (const auto& c : lowering) {
      EXPECT_EQ(set_thread_priority(c.level), tovel_success);
      EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(thread_id())), c.nice);
    }
    EXPECT_EQ(set_thread_priority(5), tovel_failure);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(thread_id())), 19);
  });
  worker.join();
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(thread_id())), before);
}

TEST(ThreadPriority, RefusedRaiseFailsWithoutChangingAnything) {
  // In a child without the right to raise priorities (an ordinary user).
  // The root of a user namespace made for an ordinary user has no other user
  // to become (EINVAL), and no right to raise priorities either.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each failing step leaves with its own status, which is all the parent can see of the child.
    // _exit skips the exit handlers and buffered output inherited from the test program.
    if (getuid() == 0 && setuid(65534) != 0 && errno != EINVAL) _exit(3);
    struct rlimit no_raise = {0, 0};
    setrlimit(RLIMIT_NICE, &no_raise);
    // Moves to nice 10 first, so that the refused request for level 0 has a distinct value to
    // leave unchanged.
    if (set_thread_priority(3) != tovel_success) _exit(4);
    if (set_thread_priority(0) != tovel_failure) _exit(5);
    if (getpriority(PRIO_PROCESS, static_cast<id_t>(thread_id())) != 10) _exit(6);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child exited by itself and was not ended by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ThreadSleep, MilliSleepWaitsAtLeastItsTime) {
  auto start = std::chrono::steady_clock::now();
  thread_milli_sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  thread_sleep(0);
}

}  // namespace
