#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

#include "foundation/display.h"

TEST(WholeFile, WriteThenReadRoundTrip) {
  auto path = std::filesystem::temp_directory_path() / "tovel_display_test.txt";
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

std::filesystem::path temp_file(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string("tovel_display_") + name);
}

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
  for (const auto& step : steps) {
    ASSERT_EQ(WriteStringToFile(step.append, path, step.text), tovel_success);
    EXPECT_EQ(read_back(path), step.after);
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove(path);
}

TEST(WholeFile, NewFileIsCreated0664UnderTheMask) {
  auto path = temp_file("perm.txt");
  for (mode_t mask : {mode_t{0}, mode_t{022}}) {
    std::filesystem::remove(path);
    mode_t old = umask(mask);
    ASSERT_EQ(WriteStringToFile(false, path, "p"), tovel_success);
    umask(old);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0664 & ~mask);
  }
  std::filesystem::remove(path);
}

TEST(WholeFile, FailedWriteIsReportedAsFailure) {
  // /dev/full opens but refuses every byte written to it.
  EXPECT_EQ(WriteStringToFile(false, "/dev/full", "lost"), tovel_failure);
  EXPECT_EQ(WriteStringToFile(false, "/dev/full", ""), tovel_success);
  EXPECT_EQ(WriteStringToFile(false, std::filesystem::temp_directory_path(), "dir"), tovel_failure);
}

TEST(WholeFile, ReadsFilesLargerThanOneChunkAndEmptyFiles) {
  auto path = temp_file("large.bin");
  std::string text;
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
  EXPECT_EQ(err.rfind("\nAssertion: \"FileName.size() > 0\" display.cpp ", 0), 0u) << err;
  EXPECT_TRUE(back.empty());
}
