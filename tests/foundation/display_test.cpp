#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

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
