// The fast pack's swap of the two mail queues, stopped at each of its steps:
// by a failure, after which the pack reports failure with every table back
// as it was (or, once committed, success with every table new), and by a kill
// of the process, after which the next process's recovery leaves both queues
// old or both new. Either way the tables open, agree with their indexes, and
// no other table's files are touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/all_tables.h"
#include "db/table.h"
#include "db/filesystem.h"
#include "foundation/global.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_database.h"
#include "tests/support/temp_dir.h"
#include "xbase/index.h"
#include "xbase/xbase.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kQueues = {"inmail", "outmail"};
// Rows appended to each queue; the pack drops the finished ones.
const std::vector<std::string> kStatuses = {"done", "new", "done", "retry"};
constexpr uint32_t kRowsBefore = 4, kRowsAfter = 2;
// The journal; 3 files of each queue out of db/, 3 in; the commit.
constexpr unsigned kCommitStep = 1 + 6 + 6 + 1;
// The old files to dbup/ and the journal's removal.
constexpr unsigned kLastStep = kCommitStep + 6 + 1;

unsigned g_stop_step = 0;
bool fail_at_stop_step(unsigned step) { return step != g_stop_step; }
bool kill_at_stop_step(unsigned step) {
  if (step == g_stop_step) ::raise(SIGKILL);
  return true;
}

// Every file of a directory by name, with its inode.
std::map<std::string, ino_t> inodes(const std::string& directory) {
  std::map<std::string, ino_t> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) == 0) files[entry.path().filename().string()] = status.st_ino;
  }
  return files;
}

bool is_queue_file(const std::string& name) {
  for (const std::string& queue : kQueues)
    if (name.rfind(queue + ".", 0) == 0) return true;
  return false;
}

class PackSwap : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    program_ = new TempDir();
    File_system = new tovel_File_system();
    File_system->init(program_->slashed() + "tovel");
    ASSERT_TRUE(CreateProgramDatabase(program_->path().string()));
    Global->database_type = tovel_Global::FOXPRO;
    for (const std::string& queue : kQueues) {
      xbase::Table table;
      ASSERT_EQ(table.open(File_system->TablePath(queue), xbase::OpenMode::shared), xbase::Status::ok);
      for (const std::string& status : kStatuses) {
        ASSERT_EQ(table.append_start(), xbase::Status::ok);
        ASSERT_EQ(table.set("STATUS", status), xbase::Status::ok);
        ASSERT_EQ(table.set("ERASED", "F"), xbase::Status::ok);
        ASSERT_EQ(table.append(), xbase::Status::ok);
      }
    }
    fs::copy(db(), pristine(), fs::copy_options::recursive);
  }

  void SetUp() override { restore(); }

  static std::string db() { return File_system->database_directory; }
  static std::string pristine() { return program_->slashed() + "pristine/"; }

  // The database as it was made, and no work directories.
  void restore() {
    for (const std::string& directory : {db(), File_system->upgrade_directory, File_system->backup_directory})
      fs::remove_all(directory);
    fs::copy(pristine(), db(), fs::copy_options::recursive);
    before_ = inodes(db());
  }

  bool finish() {
    testing::internal::CaptureStdout();
    bool finished = FinishInterruptedSwap(File_system->backup_directory);
    testing::internal::GetCapturedStdout();
    return finished;
  }

  tovel_result fast_pack() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tovel_result packed = tovel_AllTables().PackFastTables();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return packed;
  }

  // Both queues new or both old as wanted, each whole and in step with its
  // index; every other table's files the very ones it had.
  void expect_tables(bool new_queues) {
    const std::map<std::string, ino_t> now = inodes(db());
    for (const auto& [name, inode] : before_) {
      if (!is_queue_file(name)) {
        EXPECT_EQ(now.count(name) ? now.at(name) : 0, inode) << name;
        continue;
      }
      ASSERT_TRUE(now.count(name)) << name << " is missing";
      if (new_queues)
        EXPECT_NE(now.at(name), inode) << name << " is still the old file";
      else
        EXPECT_EQ(now.at(name), inode) << name << " is not the old file";
    }
    EXPECT_EQ(now.size(), before_.size());
    for (const std::string& queue : kQueues) {
      xbase::Table table;
      ASSERT_EQ(table.open(File_system->TablePath(queue), xbase::OpenMode::exclusive), xbase::Status::ok) << queue;
      uint32_t rows = 0;
      EXPECT_EQ(table.record_count(rows), xbase::Status::ok);
      EXPECT_EQ(rows, new_queues ? kRowsAfter : kRowsBefore) << queue;
      std::vector<xbase::TagRepair> repaired;
      EXPECT_EQ(xbase::repair_index(table, repaired), xbase::Status::ok) << queue;
      for (const xbase::TagRepair& repair : repaired) ADD_FAILURE() << queue << " " << repair.tag << ": " << repair.problem;
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(File_system->backup_directory, error))
      ADD_FAILURE() << "left in dbbackup: " << entry.path();
  }

  static TempDir* program_;
  std::map<std::string, ino_t> before_;
};

TempDir* PackSwap::program_ = nullptr;

TEST_F(PackSwap, AFailureAtAnyStepOfTheSwapLeavesBothQueuesOldOrBothNew) {
  const auto saved = swap_step_call;
  for (unsigned step = 1; step <= kLastStep; ++step) {
    SCOPED_TRACE("failed after step " + std::to_string(step));
    restore();
    swap_step_call = fail_at_stop_step;
    g_stop_step = step;
    const tovel_result packed = fast_pack();
    swap_step_call = saved;
    EXPECT_EQ(packed, step < kCommitStep ? tovel_failure : tovel_success);
    EXPECT_TRUE(finish());
    expect_tables(step >= kCommitStep);
  }
}

TEST_F(PackSwap, AKillAtAnyStepOfTheSwapIsFinishedOrPutBackByTheNextProcess) {
  for (unsigned step = 1; step <= kLastStep; ++step) {
    SCOPED_TRACE("killed after step " + std::to_string(step));
    restore();
    const int status = RunInQuietChild([step] {
      swap_step_call = kill_at_stop_step;
      g_stop_step = step;
      tovel_AllTables().PackFastTables();
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_TRUE(finish());
    expect_tables(step >= kCommitStep);
  }
}

TEST_F(PackSwap, AnUnfailedPackSwapsInBothQueuesAndKeepsTheOldFilesInDbup) {
  EXPECT_EQ(fast_pack(), tovel_success);
  expect_tables(true);
  for (const auto& [name, inode] : before_)
    if (is_queue_file(name)) EXPECT_EQ(inodes(File_system->upgrade_directory)[name], inode) << name;
}

}  // namespace
