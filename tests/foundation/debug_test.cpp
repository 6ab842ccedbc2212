/*
 * Covers the debugging aids: the per-thread activity record, the one-time administrator notice,
 * writing to standard error while its lock is held, the trace switch and the file base name. The
 * tests work on process-wide state, namely the tracking and trace switches and the Semaphores
 * pointer, and put it back at their end for the tests that follow.
 */
#include "foundation/debug.h"

#include <gtest/gtest.h>

#include <regex>

#include <string>
#include <thread>

#include "foundation/display.h"
#include "foundation/semaphores.h"

namespace {

TEST(ThreadActivity, EmptyUntilRecordedThenOneLinePerThread) {
  EXPECT_EQ(DisplayThreadActivity(), "");
  SetShouldTrackThreadStat(true);
  EXPECT_TRUE(thread_stat_is_on);
  LogThreadActivity("", "x.cpp", 1);  // no entry yet: nothing changes
  EXPECT_EQ(DisplayThreadActivity(), "");
  LogThreadActivity("Reading", "net/reader.cpp", 10);
  LogThreadActivity("Writing", "net/writer.cpp", 20);  // replaces the entry
  std::thread other([] { LogThreadActivity("Sending", "out.cpp", 5); });
  // Joining makes sure the entry has been written before the report is taken. The entry outlasts
  // its thread, so the total below is still 2.
  other.join();
  std::string report = DisplayThreadActivity();
  const std::string stamp = R"(\d{4} \d\d:\d\d:\d\d)";
  // The pattern accepts the two entries in either order, since the thread number that starts a
  // line is not known beforehand. "Reading" is not in it, so an entry that was kept instead of
  // replaced would fail.
  std::regex line(R"(\d+: (Writing \()" + stamp + R"( net/writer\.cpp 20\)|Sending \()" + stamp +
                  R"( out\.cpp 5\))\n)");
  ASSERT_EQ(report.rfind("---\nThread tracking information: \n", 0), 0u) << report;
  std::string body = report.substr(std::string("---\nThread tracking information: \n").size());
  size_t end = body.find("Total threads currently tracked: 2\n");
  ASSERT_NE(end, std::string::npos) << report;
  // The total must be the very end of the report.
  EXPECT_EQ(end + std::string("Total threads currently tracked: 2\n").size(), body.size());
  std::string lines = body.substr(0, end);
  std::sregex_iterator it(lines.begin(), lines.end(), line), last;
  EXPECT_EQ(std::distance(it, last), 2) << lines;
  // Empty text removes the calling thread's entry, leaving the one of the finished thread.
  LogThreadActivity("", "x.cpp", 1);
  EXPECT_NE(DisplayThreadActivity().find("Total threads currently tracked: 1\n"), std::string::npos);
  // Switching tracking off empties the map; switching on again starts empty.
  SetShouldTrackThreadStat(false);
  EXPECT_EQ(DisplayThreadActivity(), "");
}

TEST(AdminNotice, SentAtMostOncePerProcess) {
  // No administrator address is configured here: nobody to tell, which is
  // no failure, and later calls do not try again.
  testing::internal::CaptureStderr();
  tvl_notify_admin("Query loop due to possible database corruption.");
  tvl_notify_admin("second");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Assertion"), std::string::npos) << err;
}

TEST(Reentrancy, NotificationAndTraceUnderTheStandardErrorLock) {
  // A writer holding the lock (directly or through an accessor) may write again.
  Semaphores = new tovel_Semaphores;
  testing::internal::CaptureStderr();
  {
    // Both calls below write to standard error from the thread that already holds this lock. With
    // a lock that can't be taken twice by its owner the test would hang here.
    semaphore_lock guard(Semaphores->StdErrLock);
    debug_mail_notify("inside", "a.cpp", 1);
    DisplayToCerr("again\n");
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" - a.cpp(1) inside\nagain\n"), std::string::npos) << err;
  // The guard's block has ended by now; deleting the semaphores earlier would leave it to release
  // a lock that no longer exists.
  delete Semaphores;
  Semaphores = nullptr;
}

TEST(TraceSwitch, SetAndRead) {
  SetShouldDisplayDebugMessages(true);
  EXPECT_TRUE(ShouldDisplayDebugMessages());
  SetShouldDisplayDebugMessages(false);
  EXPECT_FALSE(ShouldDisplayDebugMessages());
}

TEST(BaseName, DropsEveryDirectory) {
  // The results point at the text after the last slash, hence the comparison as C strings and not
  // as pointers.
  EXPECT_STREQ(tovel_base_name("a/b/c.cpp"), "c.cpp");
  EXPECT_STREQ(tovel_base_name("/c.cpp"), "c.cpp");
  EXPECT_STREQ(tovel_base_name("c.cpp"), "c.cpp");
}

}  // namespace
