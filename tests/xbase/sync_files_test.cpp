// The syncs of a table's files: every sync reaches the file the path names
// now (also after the file was replaced), the kept descriptors follow a
// replaced or removed file, and a child made by fork() syncs by itself
// while its parent's helpers are busy or gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/xbase/scratch.h"
#include "xbase/xbase.h"

namespace {

using xbase::Status;

struct synced_file {
  dev_t device;
  ino_t inode;
  int descriptor;
};

std::mutex seen_mutex;
std::vector<synced_file> seen;

int recording_sync(int descriptor) {
  struct stat about{};
  ::fstat(descriptor, &about);
  std::lock_guard<std::mutex> guard(seen_mutex);
  seen.push_back({about.st_dev, about.st_ino, descriptor});
  return 0;
}

void write_file(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

ino_t inode_of(const std::string& path) {
  struct stat about{};
  return ::stat(path.c_str(), &about) == 0 ? about.st_ino : 0;
}

class SyncFiles : public testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    xbase::sync_file_call = recording_sync;
    for (const char* extension : {".dbf", ".fpt", ".cdx"}) write_file(base(extension), "rows");
  }
  void TearDown() override { xbase::sync_file_call = ::fdatasync; }

  std::string base(const std::string& extension) const { return dir_.file("t" + extension); }

  // The inodes synced by one call, by inode (the order is the helpers').
  std::map<ino_t, int> sync_once() {
    seen.clear();
    EXPECT_EQ(xbase::sync_files(base(".dbf")), Status::ok);
    std::map<ino_t, int> inodes;
    for (const synced_file& file : seen) inodes[file.inode] = file.descriptor;
    return inodes;
  }

  ScratchDir dir_;
};

TEST_F(SyncFiles, EachCallSyncsTheFilesThePathNamesNowAndKeepsThemOpen) {
  std::map<ino_t, int> first = sync_once();
  ASSERT_EQ(first.size(), 3u);
  for (const char* extension : {".dbf", ".fpt", ".cdx"}) EXPECT_EQ(first.count(inode_of(base(extension))), 1u);
  // Unchanged files: the same descriptors serve the next batch.
  EXPECT_EQ(sync_once(), first);

  // Replaced as a pack does it (a new file renamed over the old one): the
  // new inode is synced, never the old one through its kept descriptor.
  const ino_t old_table = inode_of(base(".dbf"));
  write_file(base(".new"), "packed");
  ASSERT_EQ(::rename(base(".new").c_str(), base(".dbf").c_str()), 0);
  std::map<ino_t, int> after = sync_once();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after.count(inode_of(base(".dbf"))), 1u);
  EXPECT_EQ(after.count(old_table), 0u);
}

TEST_F(SyncFiles, AMemoOrIndexMayBeMissingTheTableMayNot) {
  EXPECT_EQ(sync_once().size(), 3u);
  ASSERT_EQ(::unlink(base(".fpt").c_str()), 0);
  ASSERT_EQ(::unlink(base(".cdx").c_str()), 0);
  EXPECT_EQ(sync_once().size(), 1u);
  // Made again: synced again.
  write_file(base(".cdx"), "index");
  EXPECT_EQ(sync_once().size(), 2u);
  ASSERT_EQ(::unlink(base(".dbf").c_str()), 0);
  EXPECT_EQ(xbase::sync_files(base(".dbf")), Status::not_found);
}

TEST_F(SyncFiles, ManyTablesAtOnceAreEachSyncedWhole) {
  constexpr int kTables = 12;
  for (int t = 0; t < kTables; ++t)
    for (const char* extension : {".dbf", ".fpt", ".cdx"}) write_file(dir_.file("m" + std::to_string(t) + extension), "x");
  seen.clear();
  constexpr int kRounds = 20;
  std::vector<std::thread> callers;
  std::vector<int> synced(kTables, 0);
  for (int t = 0; t < kTables; ++t)
    callers.emplace_back([&, t] {
      const std::string path = dir_.file("m" + std::to_string(t) + ".dbf");
      for (int round = 0; round < kRounds; ++round)
        if (xbase::sync_files(path) == Status::ok) ++synced[t];
    });
  for (std::thread& caller : callers) caller.join();
  for (int t = 0; t < kTables; ++t) EXPECT_EQ(synced[t], kRounds) << "table " << t;
  EXPECT_EQ(seen.size(), static_cast<size_t>(kTables * kRounds * 3));
}

// A sync that blocks until the test lets it go: the parent's helpers are
// then busy (or, in the child, do not exist) when the child syncs.
std::atomic<bool> release_parent{false};
int parked_sync(int descriptor) {
  while (!release_parent.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ::fdatasync(descriptor);
}

TEST_F(SyncFiles, AForkedChildSyncsByItself) {
  xbase::sync_file_call = ::fdatasync;
  ASSERT_EQ(xbase::sync_files(base(".dbf")), Status::ok);  // the helpers exist now
  release_parent = false;
  xbase::sync_file_call = parked_sync;
  std::thread busy([&] { EXPECT_EQ(xbase::sync_files(base(".dbf")), Status::ok); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    xbase::sync_file_call = ::fdatasync;
    ::alarm(20);  // a child left waiting for its parent's helpers ends here
    _exit(xbase::sync_files(base(".dbf")) == Status::ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  release_parent = true;
  busy.join();
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
