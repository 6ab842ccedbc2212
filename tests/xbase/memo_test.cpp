// Memos: binary-safe values up to the engine's limit, where a changed memo
// goes, how a growing memo takes room and is added to in place (also in files
// whose memos carry no note of their room), and what compaction and pack
// leave in the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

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

// The memos of a new record go to the file in one write; the file they leave
// must be the one that storing each of them in turn leaves: the same blocks,
// room notes (also where a note does not fit), padding and header.
TEST(NewRecordMemos, LieInTheFileAsStoringThemOneByOneLaysThem) {
  const std::vector<xbase::FieldDef> columns = {
      {"Id", 'N', 8, 0}, {"A", 'M', 10, 0}, {"B", 'M', 10, 0}, {"C", 'M', 10, 0}};
  const std::string a = binary_text(100, 1), c(56, 'z');  // C fills its one block: no room for a note
  ScratchDir together_dir, one_by_one_dir;
  Table together, one_by_one;
  ASSERT_EQ(together.create(together_dir.file("t"), columns), Status::ok);
  ASSERT_EQ(one_by_one.create(one_by_one_dir.file("t"), columns), Status::ok);
  for (Table* table : {&together, &one_by_one}) {
    ASSERT_EQ(table->append_start(), Status::ok);
    ASSERT_EQ(table->set("Id", "1"), Status::ok);
    ASSERT_EQ(table->set("A", binary_text(700, 2)), Status::ok);
    ASSERT_EQ(table->append(), Status::ok);
  }
  ASSERT_EQ(together.append_start(), Status::ok);
  ASSERT_EQ(together.set("Id", "2"), Status::ok);
  ASSERT_EQ(together.set("A", a), Status::ok);
  ASSERT_EQ(together.set("B", ""), Status::ok);
  ASSERT_EQ(together.set("C", c), Status::ok);
  ASSERT_EQ(together.append(), Status::ok);
  ASSERT_EQ(one_by_one.append_start(), Status::ok);
  ASSERT_EQ(one_by_one.set("Id", "2"), Status::ok);
  ASSERT_EQ(one_by_one.append(), Status::ok);
  ASSERT_EQ(one_by_one.set("A", a), Status::ok);
  ASSERT_EQ(one_by_one.set("C", c), Status::ok);
  for (Table* table : {&together, &one_by_one}) {
    ASSERT_EQ(table->go(2), Status::ok);
    std::string out;
    ASSERT_EQ(table->get("A", out), Status::ok);
    EXPECT_EQ(out, a);
    ASSERT_EQ(table->get("B", out), Status::ok);
    EXPECT_EQ(out, "");
    ASSERT_EQ(table->get("C", out), Status::ok);
    EXPECT_EQ(out, c);
    ASSERT_EQ(table->close(), Status::ok);
  }
  EXPECT_EQ(file_bytes(together_dir.file("t.fpt")), file_bytes(one_by_one_dir.file("t.fpt")));
}

// A memo whose bytes change is written beside itself, never over itself: its
// first rewrite takes a room for two of it at the end of the file, and
// rewrites that fit half of it take turns in that room, at its start and
// flush with its end, without growing the file. One that does not fit grows
// the room while it is the file's last.
TEST_F(MemoTest, RewrittenMemosTakeTurnsInARoomForTwo) {
  append(1, std::string(200, 'a'));
  append(2, std::string(10, 'b'));
  const uint64_t after_two = fpt_size(dir);
  EXPECT_EQ(after_two, 512 + 64 * (blocks_for(200) + blocks_for(10)));
  const int memo = table.field_index("Body");
  auto pointer = [&] { return std::string(table.record()).substr(table.fields()[size_t(memo)].offset, 10); };
  ASSERT_EQ(table.go(1), Status::ok);
  // 150 bytes and a note take three blocks: two of them, the power of two above.
  ASSERT_EQ(table.set("Body", std::string(150, 'c')), Status::ok);
  const uint64_t with_room = after_two + 64 * 8;
  EXPECT_EQ(fpt_size(dir), with_room);
  std::string last = pointer();
  for (size_t size : {140, 120, 150, 100, 130, 60}) {
    SCOPED_TRACE(size);
    const std::string text = binary_text(size, unsigned(size));
    ASSERT_EQ(table.set("Body", text), Status::ok);
    EXPECT_TRUE(body() == text);
    EXPECT_NE(pointer(), last);  // never over the memo as it stood
    last = pointer();
    EXPECT_EQ(fpt_size(dir), with_room);
  }
  // Longer than its room holds beside it: the file's last room grows.
  ASSERT_EQ(table.set("Body", std::string(600, 'd')), Status::ok);
  EXPECT_EQ(body(), std::string(600, 'd'));
  EXPECT_GT(fpt_size(dir), with_room);
  Table other;
  ASSERT_EQ(other.open(dir.file("t"), OpenMode::shared), Status::ok);
  ASSERT_EQ(other.go(1), Status::ok);
  std::string got;
  ASSERT_EQ(other.get("Body", got), Status::ok);
  EXPECT_EQ(got, std::string(600, 'd'));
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

// What a memo that grows by small steps leaves in the file: appended in
// place, its bytes equal those of one whole write, and the file stays within
// a small factor of the live data, whether the memo is the file's last or
// competes with a neighbour that grows too.
struct GrowthCase {
  const char* name;
  bool neighbour;   // a second row's memo grows in turn
  bool whole_sets;  // set() with the whole new value instead of appends
};

class MemoGrowth : public MemoTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(MemoGrowth, TenThousandStepsEqualOneWholeWriteInLittleSpace) {
  const GrowthCase& c = GetParam();
  append(1, "1");
  append(2, "2");
  std::string expected[2] = {"1", "2"};
  const int memo = table.field_index("Body");
  for (int i = 2; i <= 10000; ++i) {
    for (uint32_t row = 1; row <= (c.neighbour ? 2u : 1u); ++row) {
      const std::string id = " " + std::to_string(i * 2 + int(row));
      expected[row - 1] += id;
      ASSERT_EQ(table.go(row), Status::ok);
      if (c.whole_sets)
        ASSERT_EQ(table.set(memo, expected[row - 1]), Status::ok);
      else
        ASSERT_EQ(table.append_to_memo(memo, id), Status::ok);
    }
  }
  // Another handle reads what one whole write gives.
  Table other;
  ASSERT_EQ(other.open(dir.file("t"), OpenMode::shared), Status::ok);
  for (uint32_t row = 1; row <= 2; ++row) {
    ASSERT_EQ(other.go(row), Status::ok);
    std::string got;
    ASSERT_EQ(other.get("Body", got), Status::ok);
    EXPECT_TRUE(got == expected[row - 1]) << "row " << row << ": " << got.size() << " bytes";
  }
  ScratchDir whole_dir;
  Table whole;
  ASSERT_EQ(whole.create(whole_dir.file("t"), {{"Id", 'N', 8, 0}, {"Body", 'M', 10, 0}, {"Extra", 'M', 10, 0}}),
            Status::ok);
  ASSERT_EQ(whole.append_start(), Status::ok);
  ASSERT_EQ(whole.set("Body", expected[0]), Status::ok);
  ASSERT_EQ(whole.append(), Status::ok);
  std::string written;
  ASSERT_EQ(whole.get("Body", written), Status::ok);
  EXPECT_TRUE(written == expected[0]);
  const uint64_t live = expected[0].size() + expected[1].size();
  EXPECT_LE(fpt_size(dir), 3 * live) << "live data " << live;
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoGrowth,
                         ::testing::ValuesIn(std::vector<GrowthCase>{{"alone", false, false},
                                                                     {"with_a_growing_neighbour", true, false},
                                                                     {"whole_values_set", true, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A memo rewritten again and again (as a send job rewrites the list of the
// recipients it has still to send, shorter and in another order each time)
// takes turns in one room: from the rewrite that first writes its longest
// value on, the file does not grow. Until then each memo holds, besides the
// blocks of its first value, fewer than eight copies of its longest value:
// its room for two copies rounded up to a power of two (fewer than four),
// and the rooms it outgrew, each at most half of the next. That holds
// whether the memo is the file's last, stands before a memo left alone, or
// beside one rewritten in turn.
struct RewriteCase {
  const char* name;
  std::vector<std::string> (*values)(unsigned seed);  // the first is appended, the others rewrite it
};

std::vector<std::string> shrinking_list(unsigned seed) {
  std::vector<std::string> members;
  for (int i = 0; i < 150; ++i) members.push_back(std::to_string(seed * 1000 + unsigned(i)) + "@example.org");
  std::vector<std::string> values;
  for (size_t step = 0; !members.empty(); ++step) {
    std::string list;
    for (const std::string& m : members) list += m + "\n";
    values.push_back(list);
    members.erase(members.begin() + long(step * 7 % members.size()));
    if (!members.empty()) std::rotate(members.begin(), members.begin() + long(step % members.size()), members.end());
  }
  return values;
}

// One short value, two long ones, by turns: the long ones take half a room
// each (16 blocks of 32).
std::vector<std::string> lengths_by_turns(unsigned seed) {
  std::vector<std::string> values;
  for (unsigned i = 0; i < 300; ++i) values.push_back(binary_text(i % 3 == 0 ? 40 + i % 5 : 990 + i % 5, seed + i));
  return values;
}

std::vector<std::string> random_lengths(unsigned seed) {
  std::vector<std::string> values;
  uint32_t x = seed;
  for (unsigned i = 0; i < 400; ++i) {
    x = x * 1103515245u + 12345u;
    values.push_back(binary_text(1 + (x >> 8) % 3000, seed + i));
  }
  return values;
}

class MemoRewrites : public MemoTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(MemoRewrites, TakeTurnsInBoundedSpace) {
  const int memo = table.field_index("Body");
  enum Place { last, before_a_quiet_row, beside_a_rewritten_row };
  for (Place place : {last, before_a_quiet_row, beside_a_rewritten_row}) {
    SCOPED_TRACE(int(place));
    ScratchDir here;
    ASSERT_EQ(table.create(here.file("t"), {{"Id", 'N', 8, 0}, {"Body", 'M', 10, 0}, {"Extra", 'M', 10, 0}}),
              Status::ok);
    const uint32_t rows = place == last ? 1 : 2;
    const uint32_t rewritten = place == beside_a_rewritten_row ? 2 : 1;
    std::vector<std::vector<std::string>> values;
    for (uint32_t row = 1; row <= rows; ++row) {
      values.push_back(GetParam().values(row));
      append(int(row), values.back()[0]);
    }
    const uint64_t steps = values[0].size();
    // Where the file stands once each rewritten memo has written its longest value.
    uint64_t settled = 0, bound = 512;
    for (uint32_t row = 1; row <= rows; ++row) {
      const auto& v = values[row - 1];
      bound += 64 * blocks_for(v[0].size());
      if (row > rewritten) continue;
      size_t longest = 0;
      for (size_t i = 1; i < v.size(); ++i)
        if (v[i].size() > v[longest].size() || longest == 0) longest = i;
      settled = std::max<uint64_t>(settled, longest);
      uint64_t room = 1;
      while (room < 2 * ((8 + v[longest].size() + 12 + 63) / 64)) room <<= 1;
      bound += 64 * 2 * room;
    }
    uint64_t size_settled = 0;
    for (uint64_t step = 1; step < steps; ++step) {
      for (uint32_t row = 1; row <= rewritten; ++row) {
        ASSERT_EQ(table.go(row), Status::ok);
        ASSERT_EQ(table.set(memo, values[row - 1][step]), Status::ok);
        ASSERT_TRUE(body() == values[row - 1][step]) << "step " << step;
      }
      ASSERT_LE(fpt_size(here), bound) << "step " << step;
      if (step == settled) size_settled = fpt_size(here);
      if (step > settled) ASSERT_EQ(fpt_size(here), size_settled) << "step " << step;
    }
    Table other;
    ASSERT_EQ(other.open(here.file("t"), OpenMode::shared), Status::ok);
    for (uint32_t row = 1; row <= rows; ++row) {
      ASSERT_EQ(other.go(row), Status::ok);
      std::string got;
      ASSERT_EQ(other.get("Body", got), Status::ok);
      EXPECT_TRUE(got == values[row - 1][row <= rewritten ? steps - 1 : 0]) << "row " << row;
    }
    ASSERT_EQ(table.close(), Status::ok);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoRewrites,
                         ::testing::ValuesIn(std::vector<RewriteCase>{{"a_shrinking_list", shrinking_list},
                                                                      {"lengths_by_turns", lengths_by_turns},
                                                                      {"random_lengths", random_lengths}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoTest, AppendsPastTheLimitAreRefusedAndChangeNothing) {
  const int memo = table.field_index("Body");
  append(1, std::string(xbase::max_memo_bytes - 3, 'a'));
  EXPECT_EQ(table.append_to_memo(memo, "bcd"), Status::ok);
  EXPECT_EQ(table.append_to_memo(memo, "e"), Status::bad_argument);
  EXPECT_EQ(body(), std::string(xbase::max_memo_bytes - 3, 'a') + "bcd");
  // During an append the pending value is bounded the same way.
  ASSERT_EQ(table.append_start(), Status::ok);
  ASSERT_EQ(table.append_to_memo(memo, std::string(xbase::max_memo_bytes, 'x')), Status::ok);
  EXPECT_EQ(table.append_to_memo(memo, "y"), Status::bad_argument);
  EXPECT_EQ(table.append_to_memo(table.field_index("Id"), "1"), Status::bad_argument);
}

TEST_F(MemoTest, AppendsToAnEmptyMemoStartIt) {
  append(1, "");
  ASSERT_EQ(table.append_to_memo(table.field_index("Body"), "first"), Status::ok);
  ASSERT_EQ(table.append_to_memo(table.field_index("Body"), " second"), Status::ok);
  EXPECT_EQ(body(), "first second");
}

// Files whose memos carry no room note (written before the notes, or by
// another program) keep their memos: each is taken to own exactly the blocks
// its length needs, and is given room when it grows.
TEST_F(MemoTest, MemosOfAFileWithoutNotesAreNeverWrittenOver) {
  for (int i = 1; i <= 6; ++i) append(i, std::string(size_t(60 + i), char('a' + i)));
  ASSERT_EQ(table.close(), Status::ok);
  {
    // No mark in the header: as the files were before.
    std::fstream fpt(dir.file("t.fpt"), std::ios::in | std::ios::out | std::ios::binary);
    fpt.seekp(8);
    fpt.write(std::string(16, '\0').data(), 16);
  }
  ASSERT_EQ(table.open(dir.file("t"), OpenMode::shared), Status::ok);
  std::string expected[6];
  for (int i = 1; i <= 6; ++i) expected[i - 1] = std::string(size_t(60 + i), char('a' + i));
  for (int round = 0; round < 300; ++round)
    for (uint32_t row : {2u, 4u, 6u}) {
      ASSERT_EQ(table.go(row), Status::ok);
      ASSERT_EQ(table.append_to_memo(table.field_index("Body"), "+" + std::to_string(round)), Status::ok);
      expected[row - 1] += "+" + std::to_string(round);
    }
  // A shorter rewrite and growing again keep the neighbours too.
  ASSERT_EQ(table.go(3), Status::ok);
  ASSERT_EQ(table.set("Body", "short"), Status::ok);
  ASSERT_EQ(table.append_to_memo(table.field_index("Body"), std::string(200, 'S')), Status::ok);
  expected[2] = "short" + std::string(200, 'S');
  for (uint32_t row = 1; row <= 6; ++row) {
    ASSERT_EQ(table.go(row), Status::ok);
    EXPECT_EQ(body(), expected[row - 1]) << "row " << row;
  }
}

TEST_F(MemoTest, CompactionDropsTheRoomAndGrowthGoesOn) {
  const int memo = table.field_index("Body");
  append(1, "a");
  append(2, "b");
  for (int i = 0; i < 500; ++i)
    for (uint32_t row : {1u, 2u}) {
      ASSERT_EQ(table.go(row), Status::ok);
      ASSERT_EQ(table.append_to_memo(memo, " x" + std::to_string(i)), Status::ok);
    }
  std::string first, second;
  ASSERT_EQ(table.go(1), Status::ok);
  first = body();
  ASSERT_EQ(table.go(2), Status::ok);
  second = body();
  ASSERT_EQ(table.close(), Status::ok);
  ASSERT_EQ(table.open(dir.file("t"), OpenMode::exclusive), Status::ok);
  ASSERT_EQ(table.compact_memos(), Status::ok);
  EXPECT_EQ(fpt_size(dir), 512 + 64 * (blocks_for(first.size()) + blocks_for(second.size())));
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(table.go(1), Status::ok);
    ASSERT_EQ(table.append_to_memo(memo, " y"), Status::ok);
    first += " y";
  }
  ASSERT_EQ(table.go(1), Status::ok);
  EXPECT_EQ(body(), first);
  ASSERT_EQ(table.go(2), Status::ok);
  EXPECT_EQ(body(), second);
}

// Fields read in place give what get() gives: memos in the map, memos
// written past it since (by this handle or another of the same file), a
// memo changed in place, an empty memo, the other column types, and the
// record being filled.
TEST_F(MemoTest, ViewsInPlaceGiveWhatGetGives) {
  auto views_match = [&](const char* what) {
    const Table::MemoPin pin(table);
    for (int field = 0; field < 3; ++field) {
      std::string copy, stored;
      std::string_view view;
      ASSERT_EQ(table.view(field, pin, copy, view), Status::ok) << what << " field " << field;
      ASSERT_EQ(table.get(field, stored), Status::ok);
      EXPECT_TRUE(view == stored) << what << " field " << field << ": " << view.size() << " bytes, "
                                  << stored.size() << " stored";
    }
  };
  const size_t sizes[] = {0, 1, 63, 64, 100 * 1024};
  for (size_t i = 0; i < std::size(sizes); ++i) append(int(i), binary_text(sizes[i], unsigned(i)));
  for (uint32_t r = 1; r <= std::size(sizes); ++r) {
    ASSERT_EQ(table.go(r), Status::ok);
    views_match("first rows");
  }
  // Memos past the map: megabytes written since it was made.
  append(10, binary_text(3 * 1000 * 1000, 10));
  append(11, binary_text(2048, 11));
  Table other;
  ASSERT_EQ(other.open(dir.file("t"), OpenMode::shared), Status::ok);
  ASSERT_EQ(other.go(2), Status::ok);
  ASSERT_EQ(other.set("Extra", binary_text(5000, 12)), Status::ok);
  for (uint32_t r = 1; r <= std::size(sizes) + 2; ++r) {
    ASSERT_EQ(table.go(r), Status::ok);
    views_match("after growth");
  }
  ASSERT_EQ(table.go(3), Status::ok);
  ASSERT_EQ(table.set("Body", "x"), Status::ok);
  views_match("rewritten");
  // The record being filled: its memo is not in the file yet.
  ASSERT_EQ(table.append_start(), Status::ok);
  ASSERT_EQ(table.set("Body", "pending"), Status::ok);
  views_match("being filled");
  ASSERT_EQ(table.append(), Status::ok);
  views_match("filled");
}

// What a changed memo leaves in the memo file: the bytes it held and holds no
// more read as zeros, whether it got shorter (written beside itself), grew
// where it stands, moved or was emptied; every other byte is as before but the memo's
// new bytes and the file's header, so no other memo loses a byte. Row 2's
// memo holds a secret, rows 1 and 3 are its neighbours.
struct LeftBytesCase {
  const char* name;
  uint32_t row;                                  // the row changed
  std::function<Status(Table&, int)> change;     // on that row, given the memo's field
  std::function<void(Table&, int)> prepare = {};  // before the file's bytes are taken
  bool no_notes = false;  // the file's memos carry no room note (another program wrote them)
};

TEST_F(MemoTest, FreedMemoBytesAreZeroedAndNoOtherByteChanges) {
  const std::string secret = "pw=NewMemberPw-Probe-83";
  const std::string memo2 = "set priv " + secret + " " + std::string(150, 's');
  const auto set_to = [](std::string value) {
    return [value](Table& t, int field) { return t.set(field, value); };
  };
  const std::vector<LeftBytesCase> cases = {
      {"shrunk", 2, set_to("set priv pw=XXXXX")},
      // 52 bytes would leave four in one block, too few for a note.
      {"shrunk to fill a block", 2, set_to("set priv pw=XXXXX" + std::string(35, 'n'))},
      {"shrunk, no notes in the file", 2, set_to("set priv pw=XXXXX"), {}, true},
      {"shrunk to a prefix", 2, set_to("set priv ")},
      {"shrunk in the room it moved to", 2, set_to("set priv pw=XXXXX"),
       [&](Table& t, int field) { ASSERT_EQ(t.append_to_memo(field, std::string(300, 'r')), Status::ok); }},
      {"moved", 2, set_to(std::string(400, 'm'))},
      {"moved, no notes in the file", 2, set_to(std::string(400, 'm')), {}, true},
      {"appended and moved", 2, [](Table& t, int field) { return t.append_to_memo(field, std::string(300, 'a')); }},
      {"emptied", 2, set_to("")},
      {"emptied after moving", 2, set_to(""),
       [&](Table& t, int field) { ASSERT_EQ(t.append_to_memo(field, std::string(300, 'r')), Status::ok); }},
      // The file's last memo grows where it stands, over all of its old bytes.
      {"grown in place", 3, set_to(std::string(500, 'g'))},
  };
  for (const LeftBytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir here;
    Table t;
    ASSERT_EQ(t.create(here.file("t"), {{"Id", 'N', 8, 0}, {"Body", 'M', 10, 0}}), Status::ok);
    const int field = t.field_index("Body");
    std::string values[3] = {"first " + std::string(100, 'f'), memo2, "third " + secret + std::string(90, 't')};
    if (c.row == 3) values[2] = "third " + std::string(90, 't') + secret;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(t.append_start(), Status::ok);
      ASSERT_EQ(t.set("Id", std::to_string(i + 1)), Status::ok);
      ASSERT_EQ(t.set(field, values[i]), Status::ok);
      ASSERT_EQ(t.append(), Status::ok);
    }
    ASSERT_EQ(t.go(c.row), Status::ok);
    if (c.prepare) {
      c.prepare(t, field);
      ASSERT_EQ(t.get(field, values[c.row - 1]), Status::ok);
    }
    if (c.no_notes) {
      ASSERT_EQ(t.close(), Status::ok);
      std::fstream fpt(here.file("t.fpt"), std::ios::in | std::ios::out | std::ios::binary);
      fpt.seekp(8);
      fpt.write(std::string(16, '\0').data(), 16);
      fpt.close();
      ASSERT_EQ(t.open(here.file("t"), OpenMode::shared), Status::ok);
    }
    const auto block_of = [&](uint32_t row) {
      EXPECT_EQ(t.go(row), Status::ok);
      const std::string pointer(t.record().substr(t.fields()[size_t(field)].offset, 10));
      return pointer.find_first_not_of(' ') == std::string::npos ? 0ul : std::stoul(pointer);
    };
    uint64_t was_at[3];
    for (uint32_t r = 1; r <= 3; ++r) was_at[r - 1] = uint64_t(block_of(r)) * 64;
    const std::string before = file_bytes(here.file("t.fpt"));
    const std::string old_value = values[c.row - 1];
    ASSERT_EQ(t.go(c.row), Status::ok);
    ASSERT_EQ(c.change(t, field), Status::ok);
    ASSERT_EQ(t.get(field, values[c.row - 1]), Status::ok);
    const uint64_t now_at = uint64_t(block_of(c.row)) * 64;
    ASSERT_EQ(t.close(), Status::ok);
    const std::string after = file_bytes(here.file("t.fpt"));

    // What the changed memo may have owned: up to the next memo or the end.
    const uint64_t old_at = was_at[c.row - 1];
    uint64_t old_end = uint64_t(uint8_t(before[0])) << 24 | uint64_t(uint8_t(before[1])) << 16 |
                       uint64_t(uint8_t(before[2])) << 8 | uint64_t(uint8_t(before[3]));
    old_end *= 64;
    for (uint64_t at : was_at)
      if (at > old_at && at < old_end) old_end = at;
    // The new memo: its header, its bytes and its room note (twelve bytes
    // where it stands further into its room than the room's start).
    const uint64_t note_at = now_at + 8 + values[c.row - 1].size();
    const uint64_t note = note_at + 2 < after.size() && after[note_at + 2] == 'm' ? 12 : 8;
    const uint64_t new_end = now_at ? note_at + note : 0;
    ASSERT_GE(after.size(), before.size());
    for (uint64_t i = 0; i < after.size(); ++i) {
      const char was = i < before.size() ? before[i] : '\0';
      if (after[i] == was || i < 24 || (i >= now_at && i < new_end)) continue;
      ASSERT_EQ(after[i], '\0') << "byte " << i;
      ASSERT_TRUE(i >= old_at && i < old_end) << "byte " << i << " zeroed outside the memo's blocks";
    }
    // Every byte the old memo held and the new one does not is zero.
    for (uint64_t i = old_at; i < old_at + 8 + old_value.size(); ++i)
      if (i < now_at || i >= new_end) ASSERT_EQ(after[i], '\0') << "byte " << i << " still held";
    // The secret is left only where a memo still holds it.
    size_t held = 0, found = 0;
    for (const std::string& value : values) held += value.find(secret) != std::string::npos;
    for (size_t at = after.find(secret); at != std::string::npos; at = after.find(secret, at + 1)) ++found;
    EXPECT_EQ(found, held);

    Table reader;
    ASSERT_EQ(reader.open(here.file("t"), OpenMode::shared), Status::ok);
    for (uint32_t r = 1; r <= 3; ++r) {
      ASSERT_EQ(reader.go(r), Status::ok);
      std::string got;
      ASSERT_EQ(reader.get(field, got), Status::ok);
      EXPECT_EQ(got, values[r - 1]) << "row " << r;
    }
  }
}

// Compaction moves memos forward whole blocks at a time: the bytes of a
// memo that no row points at any more (its row dropped by a pack) are not
// found in the compacted file, also where a moved memo's last block ends
// over them.
TEST_F(MemoTest, CompactionLeavesNoBytesOfWhatNoRowHolds) {
  append(1, "dropped " + std::string(200, 'd'));
  append(2, "kept " + std::string(20, 'k'));
  ASSERT_EQ(table.go(1), Status::ok);
  ASSERT_EQ(table.set_deleted(true), Status::ok);
  ASSERT_EQ(table.close(), Status::ok);
  ASSERT_NE(file_bytes(dir.file("t.fpt")).find(std::string(10, 'd')), std::string::npos);
  ASSERT_EQ(table.open(dir.file("t"), OpenMode::exclusive), Status::ok);
  ASSERT_EQ(table.pack(), Status::ok);
  ASSERT_EQ(table.compact_memos(), Status::ok);
  EXPECT_EQ(body(), "kept " + std::string(20, 'k'));
  ASSERT_EQ(table.close(), Status::ok);
  const std::string after = file_bytes(dir.file("t.fpt"));
  EXPECT_EQ(after.size(), 512 + 64 * blocks_for(25));
  EXPECT_EQ(after.find(std::string(10, 'd')), std::string::npos);
}
