/*
 * Exercises a descriptor set that grows past the size of a classic fd_set, and tovel_select, which
 * waits on up to three such sets. The first tests use the set alone: membership, the ascending
 * listing, the refusal of negative numbers and the bulk check with its notification. The Select
 * tests then build sets from live pipes and sockets and pass them by pointer, because the call
 * narrows them in place to the descriptors that are ready. A set therefore has to be built afresh
 * before another wait.
 */
#include "foundation/fdset.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

namespace {

TEST(DescriptorSet, SingleDescriptorAndClear) {
  tovel_fd_set set(5);
  EXPECT_TRUE(set.is_in_set(5));
  EXPECT_FALSE(set.is_in_set(4));
  EXPECT_FALSE(set.is_in_set(37));
  set.clear_set();
  EXPECT_FALSE(set.is_in_set(5));
  EXPECT_TRUE(set.descriptors().empty());
}

TEST(DescriptorSet, WordEdgesAndDescriptorsBeyondTheClassicLimit) {
  // The values sit on both sides of a 32-bit word boundary and of 1024, the usual FD_SETSIZE, so
  // an index or shift that is off by one shows up in the neighbours tested below. They are in
  // ascending order because descriptors() is compared with this list directly.
  const std::vector<int> edges = {0, 31, 32, 1023, 1024, 70000};
  tovel_fd_set set;
  set.add_descriptor_to_set(edges);
  for (int d : edges) EXPECT_TRUE(set.is_in_set(d)) << d;
  for (int d : {1, 30, 33, 63, 64, 1022, 1025, 69999}) EXPECT_FALSE(set.is_in_set(d)) << d;
  EXPECT_EQ(set.descriptors(), edges);
  EXPECT_FALSE(set.is_in_set(-1));
}

TEST(DescriptorSet, FromAListAndNegativeDescriptorRefused) {
  tovel_fd_set set(std::deque<int>{3, 9});
  testing::internal::CaptureStderr();
  set.add_descriptor_to_set(-4);
  std::string err = testing::internal::GetCapturedStderr();
  // rfind from position 0 is a prefix test: it pins the assertion text and leaves open what
  // follows the file name.
  EXPECT_EQ(err.rfind("\nAssertion: \"aDescriptor >= 0\" fdset.cpp ", 0), 0u) << err;
  EXPECT_EQ(set.descriptors(), (std::vector<int>{3, 9}));
}

TEST(DescriptorSet, CheckManyFindsEachOnceAndNotifiesTheRepeat) {
  tovel_fd_set set(std::deque<int>{3, 7});
  // 99 is there beforehand to show that the result replaces the contents of the output set instead
  // of adding to them.
  std::set<int> found = {99};
  testing::internal::CaptureStderr();
  set.check_many_is_in_set({7, 3, 7, 8}, found);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(found, (std::set<int>{3, 7}));
  // regex_match has to cover the whole output, so a second notification, or one for the absent 8,
  // would fail the test.
  std::regex one_notification(
      R"(Notification: [^\n]* - foundation/fdset\.cpp\(\d+\) fdset descriptor was checked twice in check_many_is_in_set\(\)\n)");
  EXPECT_TRUE(std::regex_match(err, one_notification)) << err;
}

// Owns both ends of a pipe. A test that closes an end early must set that field to -1, or the
// destructor would close the same number again, which may by then belong to another file.
struct pipe_pair {
  int read_end = -1, write_end = -1;
  pipe_pair() {
    int fds[2];
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and does not
    // compile in a constructor.
    EXPECT_EQ(pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~pipe_pair() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
};

TEST(Select, LeavesOnlyReadyDescriptorsInEachSet) {
  pipe_pair quiet, busy;
  ASSERT_EQ(write(busy.write_end, "x", 1), 1);
  tovel_fd_set read(std::deque<int>{quiet.read_end, busy.read_end});
  tovel_fd_set write_set(std::deque<int>{quiet.write_end});
  // The two are the busy read end, which holds a byte, and the quiet write end, since an empty
  // pipe has room for writing.
  EXPECT_EQ(tovel_select(&read, &write_set, nullptr, 1000), 2);
  EXPECT_EQ(read.descriptors(), (std::vector<int>{busy.read_end}));
  EXPECT_EQ(write_set.descriptors(), (std::vector<int>{quiet.write_end}));
}

TEST(Select, TimesOutWithEmptySetsAndReportsClosedDescriptors) {
  pipe_pair quiet;
  tovel_fd_set read(quiet.read_end);
  EXPECT_EQ(tovel_select(&read, nullptr, nullptr, 10), 0);
  EXPECT_TRUE(read.descriptors().empty());

  // A hang-up reads as readable, as select() reports it.
  close(quiet.write_end);
  quiet.write_end = -1;
  tovel_fd_set after_hangup(quiet.read_end);
  EXPECT_EQ(tovel_select(&after_hangup, nullptr, nullptr, 1000), 1);
  EXPECT_TRUE(after_hangup.is_in_set(quiet.read_end));

  // Duplicating and closing yields a number that is certainly not open, while the pipe itself
  // stays usable.
  int closed = dup(quiet.read_end);
  close(closed);
  tovel_fd_set bad(closed);
  errno = 0;
  EXPECT_EQ(tovel_select(&bad, nullptr, nullptr, 10), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(Select, UrgentDataIsTheErrorSet) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  // The port was left at zero, so the system picked a free one at bind; it is read back here for
  // the client to connect to.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  // One thread can connect before it accepts, because the kernel completes the connection from the
  // listen queue.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);

  ASSERT_EQ(send(client, "!", 1, MSG_OOB), 1);
  tovel_fd_set error(server);
  EXPECT_EQ(tovel_select(nullptr, nullptr, &error, 1000), 1);
  EXPECT_TRUE(error.is_in_set(server));
  close(server);
  close(client);
  close(listener);
}

TEST(Select, WorksForADescriptorAboveTheClassicLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const int high = 1500;
  if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
    rlimit raised = limit;
    // Descriptor numbers stay below the soft limit, so 1500 needs a limit of 1501. With a soft
    // limit of 1024 and a hard one of 4096 it is raised to 1501; with a hard one of 1200 it could
    // only reach 1200, and the test is skipped.
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, high + 1);
    if (raised.rlim_cur <= static_cast<rlim_t>(high) || setrlimit(RLIMIT_NOFILE, &raised) != 0)
      GTEST_SKIP() << "descriptor limit too low for this check";
  }
  pipe_pair p;
  // Newly opened files get the lowest free number, so dup2 is what places the read end at 1500.
  ASSERT_EQ(dup2(p.read_end, high), high);
  ASSERT_EQ(write(p.write_end, "y", 1), 1);
  tovel_fd_set read(high);
  EXPECT_EQ(tovel_select(&read, nullptr, nullptr, 1000), 1);
  EXPECT_TRUE(read.is_in_set(high));
  close(high);
  // The limit belongs to the whole process, so it is put back for the tests that follow.
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
