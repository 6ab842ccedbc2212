// Memos: binary-safe values up to the engine's limit, where a changed memo
// goes, and what compaction and pack leave in the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/xbase/scratch.h"
#include "xbase/xbase.h"

using xbase::OpenMode;
using xbase::Status;
using xbase::Table;

namespace {

std::string binary_text(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 23);
  }
  return s;
}

uint64_t fpt_size(const ScratchDir& dir) { return std::filesystem::file_size(dir.file("t.fpt")); }

uint64_t blocks_for(size_t size) { return (8 + size + 63) / 64; }

class MemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(table.create(dir.file("t"), {{"Id", 'N', 8, 0}, {"Body", 'M', 10, 0}, {"Extra", 'M', 10, 0}}),
              Status::ok);
  }
  void append(int id, const std::string& body) {
    ASSERT_EQ(table.append_start(), Status::ok);
    ASSERT_EQ(table.set("Id", std::to_string(id)), Status::ok);
    ASSERT_EQ(table.set("Body", body), Status::ok);
    ASSERT_EQ(table.append(), Status::ok);
  }
  std::string body() {
    std::string out;
    EXPECT_EQ(table.get("Body", out), Status::ok);
    return out;
  }
  ScratchDir dir;
  Table table;
};

TEST_F(MemoTest, SizesUpToTheLimitRoundTripByteExact) {
  const size_t sizes[] = {0, 1, 63, 64, 100 * 1024, 10 * 1000 * 1000, xbase::max_memo_bytes};
  for (size_t i = 0; i < std::size(sizes); ++i) append(int(i), binary_text(sizes[i], unsigned(i)));
  ASSERT_EQ(table.close(), Status::ok);
  ASSERT_EQ(table.open(dir.file("t"), OpenMode::shared), Status::ok);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    ASSERT_EQ(table.go(uint32_t(i + 1)), Status::ok);
    std::string got = body();
    EXPECT_EQ(got.size(), sizes[i]);
    EXPECT_TRUE(got == binary_text(sizes[i], unsigned(i))) << "memo of " << sizes[i] << " bytes";
  }
  // An empty memo takes no block: the pointer stays blank.
  ASSERT_EQ(table.go(1), Status::ok);
  std::string raw(table.record());
  EXPECT_EQ(raw.substr(table.fields()[1].offset, 10), std::string(10, ' '));
}

TEST_F(MemoTest, OverTheLimitIsRefused) {
  ASSERT_EQ(table.append_start(), Status::ok);
  EXPECT_EQ(table.set("Body", std::string(xbase::max_memo_bytes + 1, 'x')), Status::bad_argument);
  append(1, "small");
  EXPECT_EQ(table.set("Body", std::string(xbase::max_memo_bytes + 1, 'x')), Status::bad_argument);
  EXPECT_EQ(body(), "small");
}

TEST_F(MemoTest, ShorterMemoStaysLongerMovesToTheEnd) {
  append(1, std::string(200, 'a'));
  append(2, std::string(10, 'b'));
  const uint64_t after_two = fpt_size(dir);
  EXPECT_EQ(after_two, 512 + 64 * (blocks_for(200) + blocks_for(10)));
  ASSERT_EQ(table.go(1), Status::ok);
  ASSERT_EQ(table.set("Body", std::string(150, 'c')), Status::ok);
  EXPECT_EQ(fpt_size(dir), after_two);
  ASSERT_EQ(table.set("Body", std::string(300, 'd')), Status::ok);
  EXPECT_EQ(fpt_size(dir), after_two + 64 * blocks_for(300));
  EXPECT_EQ(body(), std::string(300, 'd'));
  ASSERT_EQ(table.go(2), Status::ok);
  EXPECT_EQ(body(), std::string(10, 'b'));
  ASSERT_EQ(table.set("Body", ""), Status::ok);
  EXPECT_EQ(body(), "");
}

TEST_F(MemoTest, CompactionReclaimsEverythingUnreferenced) {
  for (int i = 1; i <= 50; ++i) append(i, binary_text(size_t(i) * 37, unsigned(i)));
  // Grow every other memo so that it moves, leaving holes behind.
  uint64_t live_blocks = 0;
  for (int i = 1; i <= 50; ++i) {
    ASSERT_EQ(table.go(uint32_t(i)), Status::ok);
    size_t size = size_t(i) * 37;
    if (i % 2 == 0) {
      size = size_t(i) * 37 + 500;
      ASSERT_EQ(table.set("Body", binary_text(size, unsigned(i + 100))), Status::ok);
    }
    live_blocks += blocks_for(size);
  }
  ASSERT_EQ(table.go(5), Status::ok);
  ASSERT_EQ(table.set("Extra", "second memo of one row"), Status::ok);
  live_blocks += blocks_for(22);
  EXPECT_GT(fpt_size(dir), 512 + 64 * live_blocks);
  EXPECT_EQ(table.compact_memos(), Status::locked);  // needs the table to itself
  ASSERT_EQ(table.close(), Status::ok);
  ASSERT_EQ(table.open(dir.file("t"), OpenMode::exclusive), Status::ok);
  ASSERT_EQ(table.compact_memos(), Status::ok);
  EXPECT_EQ(fpt_size(dir), 512 + 64 * live_blocks);
  for (int i = 1; i <= 50; ++i) {
    ASSERT_EQ(table.go(uint32_t(i)), Status::ok);
    std::string want = i % 2 == 0 ? binary_text(size_t(i) * 37 + 500, unsigned(i + 100))
                                  : binary_text(size_t(i) * 37, unsigned(i));
    EXPECT_TRUE(body() == want) << "row " << i;
  }
  ASSERT_EQ(table.go(5), Status::ok);
  std::string extra;
  ASSERT_EQ(table.get("Extra", extra), Status::ok);
  EXPECT_EQ(extra, "second memo of one row");
  // New memos go after the compacted ones.
  append(51, "after compaction");
  EXPECT_EQ(body(), "after compaction");
  EXPECT_EQ(fpt_size(dir), 512 + 64 * (live_blocks + blocks_for(16)));
}

TEST_F(MemoTest, PackDropsEveryOtherOfTenThousandAndCompactsMemos) {
  const int rows = 10000;
  auto memo_of = [](int i) { return i % 3 == 0 ? std::string() : "memo " + std::to_string(i) + std::string(size_t(i % 90), '+'); };
  for (int i = 1; i <= rows; ++i) append(i, memo_of(i));
  for (int i = 2; i <= rows; i += 2) {
    ASSERT_EQ(table.go(uint32_t(i)), Status::ok);
    ASSERT_EQ(table.set_deleted(true), Status::ok);
  }
  ASSERT_EQ(table.close(), Status::ok);
  ASSERT_EQ(table.open(dir.file("t"), OpenMode::exclusive), Status::ok);
  ASSERT_EQ(table.pack(), Status::ok);
  ASSERT_EQ(table.compact_memos(), Status::ok);
  uint32_t count = 0;
  ASSERT_EQ(table.record_count(count), Status::ok);
  EXPECT_EQ(count, uint32_t(rows / 2));
  uint64_t live_blocks = 0;
  uint32_t recno = 0;
  std::string id;
  for (table.top(); !table.eof(); table.skip()) {
    ++recno;
    const int original = int(recno) * 2 - 1;
    ASSERT_EQ(table.recno(), recno);
    ASSERT_FALSE(table.deleted());
    ASSERT_EQ(table.get("Id", id), Status::ok);
    ASSERT_EQ(std::stoi(id), original);
    ASSERT_EQ(body(), memo_of(original)) << "row " << recno;
    if (!memo_of(original).empty()) live_blocks += blocks_for(memo_of(original).size());
  }
  EXPECT_EQ(recno, uint32_t(rows / 2));
  EXPECT_EQ(fpt_size(dir), 512 + 64 * live_blocks);
  EXPECT_EQ(std::filesystem::file_size(dir.file("t.dbf")), 32 + 3 * 32 + 1 + uint64_t(rows / 2) * (1 + 8 + 10 + 10) + 1);
  std::ifstream dbf(dir.file("t.dbf"), std::ios::binary);
  dbf.seekg(-1, std::ios::end);
  EXPECT_EQ(dbf.get(), 0x1A);
}

TEST_F(MemoTest, PackNeedsAnExclusiveHandle) {
  append(1, "x");
  EXPECT_EQ(table.pack(), Status::locked);
}

}  // namespace
