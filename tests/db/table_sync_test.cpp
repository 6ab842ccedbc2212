// Shared syncs of a table when the system refuses one: every caller of the
// failed batch learns it, and so does the batch that joined while it ran,
// whose rows the failed writeback may have covered (the system reports that
// error to one sync only); a batch that starts later succeeds again.
#include <atomic>
#include <cerrno>
#include <chrono>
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
  captured_stdout([&] {
    std::thread leader([&] { first = tovel_Table::SyncTableToDisk("config"); });
    while (calls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread joiner([&] {
      second_caller_waits = true;
      second = tovel_Table::SyncTableToDisk("config");
    });
    leader.join();
    joiner.join();
  });
  EXPECT_EQ(first, tovel_failure);
  EXPECT_EQ(second, tovel_failure);
  EXPECT_EQ(tovel_Table::SyncTableToDisk("config"), tovel_success);
}

}  // namespace
