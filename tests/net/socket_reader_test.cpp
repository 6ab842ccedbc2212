// Tracked sockets at shutdown: with none tracked the release only pauses,
// and readers that hold no socket change nothing.
#include "foundation/socket_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/shutdown_hooks.h"

namespace {

std::vector<uint32_t> pauses;
void record_pause(uint32_t seconds) { pauses.push_back(seconds); }

TEST(TrackedSockets, ReleaseWithNoneTrackedPausesOnceAndSaysNothing) {
  tovel_SocketReader::pause = record_pause;
  pauses.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(UnblockSocketGetLine(nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(pauses, std::vector<uint32_t>{2});
  EXPECT_EQ(tovel_SocketReader::GetCountSocketToTrack(), 0u);
}

TEST(TrackedSockets, ReadersWithoutASocketAndUnlistedRemovalsChangeNothing) {
  { tovel_SocketReader reader; }
  tovel_SocketReader::RemoveSocketToTrack(42);
  EXPECT_EQ(tovel_SocketReader::GetCountSocketToTrack(), 0u);
}

}  // namespace
