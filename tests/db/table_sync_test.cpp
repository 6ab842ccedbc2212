// Shared syncs of a table when the system refuses one: every caller of the
// failed batch learns it, and so does the batch that joined while it ran,
// whose rows the failed writeback may have covered (the system reports that
// error to one sync only), each counting it as a failed write of its own
// thread; a batch that starts later succeeds again.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "storage_fixture.h"
#include "xbase/xbase.h"

namespace {

std::atomic<int> calls{0};
std::atomic<bool> second_caller_waits{false};

// The first sync of the table's data file waits until the second caller
// is inside SyncTableToDisk, then fails.
int first_sync_fails(int descriptor) {
  if (calls++ > 0) return ::fdatasync(descriptor);
  for (int round = 0; round < 5000 && !second_caller_waits.load(); ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The second caller has only to take the table's sync lock and join.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  errno = EIO;
  return -1;
}

class TableSync : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    create(Tablefields->config, "config");
  }
  void TearDown() override {
    xbase::sync_file_call = ::fdatasync;
    StorageTest::TearDown();
  }
};

TEST_F(TableSync, AFailedSyncFailsItsBatchAndTheBatchThatJoinedWhileItRan) {
  calls = 0;
  second_caller_waits = false;
  xbase::sync_file_call = first_sync_fails;
  tovel_result first = tovel_success, second = tovel_success;
  // Each caller counts the failed sync as a failed write of its own thread,
  // with its errno, whoever ran it: a caller that judges its work by its
  // thread's count must not take the lost sync for a success.
  uint64_t first_failures = 0, second_failures = 0;
  int first_error = 0, second_error = 0;
  auto sync_counted = [](tovel_result& result, uint64_t& failures, int& error) {
    const uint64_t before = tovel_Table::WriteFailuresOfThisThread();
    result = tovel_Table::SyncTableToDisk("config");
    failures = tovel_Table::WriteFailuresOfThisThread() - before;
    error = xbase::last_write_error();
  };
  captured_stdout([&] {
    std::thread leader([&] { sync_counted(first, first_failures, first_error); });
    while (calls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread joiner([&] {
      second_caller_waits = true;
      sync_counted(second, second_failures, second_error);
    });
    leader.join();
    joiner.join();
  });
  EXPECT_EQ(first, tovel_failure);
  EXPECT_EQ(second, tovel_failure);
  EXPECT_EQ(first_failures, 1u);
  EXPECT_EQ(second_failures, 1u);
  EXPECT_EQ(first_error, EIO);
  EXPECT_EQ(second_error, EIO);
  const uint64_t before = tovel_Table::WriteFailuresOfThisThread();
  EXPECT_EQ(tovel_Table::SyncTableToDisk("config"), tovel_success);
  EXPECT_EQ(tovel_Table::WriteFailuresOfThisThread(), before);
}

}  // namespace
