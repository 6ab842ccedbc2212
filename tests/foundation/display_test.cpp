/*
 * Tests writing a string to a file and reading a whole file back, including the cases that must
 * fail. Results are judged by the returned code, by the text read back and by the message on
 * standard output or standard error. A failed read must also empty the caller's string, so those
 * strings start as "old". Files are made in a scratch directory that belongs to this process,
 * apart from device and missing paths used to provoke failures.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "foundation/display.h"
#include "tests/support/temp_dir.h"

namespace {

// The files of this process, apart from those of any other run.
std::filesystem::path temp_file(const char* name) {
  // Static, so the directory is made at the first call and shared by later ones; a local object
  // would give each call a different directory.
  static const TempDir scratch;
  return scratch.path() / name;
}

}  // namespace

TEST(WholeFile, WriteThenReadRoundTrip) {
  auto path = temp_file("roundtrip.txt");
  // The length 6 keeps the text whole past its zero byte. Together with the CR and LF it shows
  // that nothing is translated or cut on the way.
  std::string text("a\0b\r\nc", 6);
  ASSERT_EQ(WriteStringToFile(false, path, text), tovel_success);
  std::string back;
  ASSERT_EQ(ReadFileInToString(path, back), tovel_success);
  EXPECT_EQ(back, text);
  std::filesystem::remove(path);
}

TEST(WholeFile, MissingFileFailsWithEmptyContents) {
  std::string back = "old";
  EXPECT_EQ(ReadFileInToString("/nonexistent/dir/file", back), tovel_failure);
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(WriteStringToFile(false, "/nonexistent/dir/file", "x"), tovel_failure);
}

namespace {

std::string read_back(const std::filesystem::path& path) {
  std::string back;
  EXPECT_EQ(ReadFileInToString(path, back), tovel_success);
  return back;
}

}  // namespace

TEST(WholeFile, TruncateOrAppendAndEmptyText) {
  auto path = temp_file("modes.txt");
  std::filesystem::remove(path);
  const struct {
    bool append;
    const char* text;
    const char* after;
  } steps[] = {
      {false, "first", "first"}, {true, "+more", "first+more"}, {false, "x", "x"}, {false, "", ""},
  };
  // The steps build on one file and their order matters: "+more" needs the "first" before it, and
  // "x" shows that the longer text is cut off and not just overwritten at its start.
  for (const auto& step : steps) {
    ASSERT_EQ(WriteStringToFile(step.append, path, step.text), tovel_success);
    EXPECT_EQ(read_back(path), step.after);
  }
  // Writing empty text leaves an empty file and does not remove it.
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove(path);
}

TEST(WholeFile, NewFileIsCreated0664UnderTheMask) {
  auto path = temp_file("perm.txt");
  for (mode_t mask : {mode_t{0}, mode_t{022}}) {
    // The mode is applied when a file is created, so the one from the round before has to go
    // first.
    std::filesystem::remove(path);
    mode_t old = umask(mask);
    ASSERT_EQ(WriteStringToFile(false, path, "p"), tovel_success);
    umask(old);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // With mask 022 this is 0664 without the write bit of the group, 0644; with mask 0 it is the
    // full 0664.
    EXPECT_EQ(info.st_mode & 0777, 0664 & ~mask);
  }
  std::filesystem::remove(path);
}

TEST(WholeFile, FailedWriteIsReportedAsFailure) {
  // /dev/full opens but refuses every byte written to it.
  EXPECT_EQ(WriteStringToFile(false, "/dev/full", "lost"), tovel_failure);
  // With nothing to write there is no byte for the device to refuse, so this succeeds.
  EXPECT_EQ(WriteStringToFile(false, "/dev/full", ""), tovel_success);
  EXPECT_EQ(WriteStringToFile(false, std::filesystem::temp_directory_path(), "dir"), tovel_failure);
}

TEST(WholeFile, ReadsFilesLargerThanOneChunkAndEmptyFiles) {
  auto path = temp_file("large.bin");
  std::string text;
  // Multiplying by the odd number 7 runs through all 256 byte values, zero included, before the
  // pattern repeats.
  for (int i = 0; i < 130001; ++i) text += static_cast<char>(i * 7);
  ASSERT_EQ(WriteStringToFile(false, path, text), tovel_success);
  std::string back = "old";
  ASSERT_EQ(ReadFileInToString(path, back), tovel_success);
  EXPECT_EQ(back, text);
  ASSERT_EQ(WriteStringToFile(false, path, ""), tovel_success);
  EXPECT_EQ(read_back(path), "");
  std::filesystem::remove(path);
}

TEST(WholeFile, EmptyNameWritesAssertionAndFails) {
  testing::internal::CaptureStderr();
  std::string back = "old";
  EXPECT_EQ(ReadFileInToString("", back), tovel_failure);
  std::string err = testing::internal::GetCapturedStderr();
  // rfind from position 0 can match at the start alone, so this checks a prefix; what follows the
  // file name is left open.
  EXPECT_EQ(err.rfind("\nAssertion: \"FileName.size() > 0\" display.cpp ", 0), 0u) << err;
  EXPECT_TRUE(back.empty());
}

TEST(WholeFile, OnlyRegularFilesAreReadAndAtOnce) {
  auto fifo = temp_file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto zero = temp_file("zero");
  std::filesystem::create_symlink("/dev/zero", zero);
  // temp_file("") names the scratch directory itself, so a directory is tried along with the FIFO
  // and the link to a device.
  for (const std::filesystem::path& path : {fifo, zero, temp_file("")}) {
    SCOPED_TRACE(path.string());
    std::string back = "old";
    // Neither a FIFO nobody writes nor an endless device may hold this up.
    testing::internal::CaptureStdout();
    tovel_result result = ReadFileInToString(path, back);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, tovel_failure);
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(out, "Not reading " + path.string() + ": it is not a regular file.\n");
  }
}

TEST(WholeFile, FilesUpToTheBoundAreReadAndLargerOnesRefused) {
  auto path = temp_file("sparse.bin");
  const struct {
    uint64_t size;
    // The bound itself is still read; one byte more is refused.
    tovel_result result;
  } cases[] = {{kLargestFileRead, tovel_success}, {kLargestFileRead + 1, tovel_failure}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(WriteStringToFile(false, path, ""), tovel_success);
    // truncate extends the empty file to the wanted size without writing its bytes; the added part
    // reads as zeros.
    ASSERT_EQ(::truncate(path.c_str(), off_t(c.size)), 0);
    std::string back = "old";
    testing::internal::CaptureStdout();
    tovel_result result = ReadFileInToString(path, back);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    // A refused file must leave the string empty, not holding the part that would have fitted.
    EXPECT_EQ(back.size(), c.result == tovel_success ? c.size : 0u);
    EXPECT_EQ(out, c.result == tovel_success ? ""
                                             : "Not reading " + path.string() +
                                                   ": it is larger than 16777216 bytes.\n");
  }
  std::filesystem::remove(path);
}
