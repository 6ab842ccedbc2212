// The -bd command on the command line when no daemon can be made: the
// administrator is told why and the command fails (exit status 1).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "app/commandline.h"
#include "foundation/platform.h"

namespace {

pid_t failing_fork() {
  errno = EAGAIN;
  return -1;
}

TEST(DaemonStart, AFailedForkIsReportedAndTheCommandFails) {
  pid_t (*real_fork)() = platform_fork;
  platform_fork = failing_fork;
  tovel_CommandLine line;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  tovel_result result = line.RunCommandLine({"/x/tovel", "-bd"});
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  platform_fork = real_fork;
  EXPECT_EQ(result, tovel_failure);
  EXPECT_EQ(err, std::string("Unable to start the daemon: ") + std::strerror(EAGAIN) + "\n");
  EXPECT_EQ(out, "");
}

}  // namespace
