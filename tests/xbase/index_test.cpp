// Tags kept with their table: a randomized run of appends, key changes and
// deletes against an in-memory model (every ordered walk and seek agrees,
// also after reopening and after pack), libdbd-xbase-perl's index_dump
// listing each tag as we navigate it, damaged tags rebuilt from the rows, and
// changes by another process seen by an open handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/xbase/scratch.h"
#include "xbase/cdx.h"
#include "xbase/index.h"
#include "xbase/xbase.h"

namespace {

using xbase::CdxFile;
using xbase::Order;
using xbase::Status;
using xbase::Table;

// One record as the test expects to find it, held as text. `erased` mirrors the ERASED column and
// `deleted` the table's own delete mark. A row with either still has its key in every tag until
// pack() drops it.
struct Row {
  std::string name, joined, score;
  bool erased = false;
  bool deleted = false;
};

// The position of a case in tag_cases is the tag number that key_of, walk and verify take, so
// reordering the array means changing the switch in key_of as well.
struct TagCase {
  const char* tag;
  const char* expression;
  const char* dump_type;
};
const TagCase tag_cases[] = {{"NAME", "UPPER(NAME)", "char"},
                             {"JOINED", "DTOS(JOINED)", "char"},
                             {"SCORE", "SCORE", "num"},
                             {"ERASED", "ERASED", "char"}};

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The key each tag holds for a row, as the engine must compute it.
std::string key_of(const Row& r, int tag) {
  switch (tag) {
    case 0: {
      // The key is as wide as the column: "ann12" becomes "ANN12" and 15 blanks.
      std::string k = upper(r.name);
      k.resize(20, ' ');
      return k;
    }
    // An empty date is eight blanks, which sort ahead of digits, so rows without a date come
    // first.
    case 1: return r.joined.empty() ? std::string(8, ' ') : r.joined;
    // The model sorts these bytes as a plain string, so a walk agrees with it only if
    // numeric_key's byte order is the order of the numbers, negative ones included.
    case 2: return CdxFile::numeric_key(std::strtod(r.score.c_str(), nullptr));
    default: return r.erased ? "T" : "F";
  }
}

using Entries = std::vector<std::pair<std::string, uint32_t>>;

// Slot 0 of `rows` stands for no record and is skipped. Sorting the pairs puts equal keys in
// record order, the order expected of the index too. Deleted rows are listed like the others.
Entries model_entries(const std::vector<Row>& rows, int tag) {
  Entries e;
  for (size_t i = 1; i < rows.size(); ++i) e.emplace_back(key_of(rows[i], tag), uint32_t(i));
  std::sort(e.begin(), e.end());
  return e;
}

// The command goes through the shell and only its standard output comes back, so callers that want
// error text in the comparison add 2>&1 themselves. The exit status is not passed on.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

int index_dump_line_count(const std::string& base) {
  std::string out = run("index_dump --type=char " + base + ".cdx NAME 2>&1");
  return int(std::count(out.begin(), out.end(), '\n'));
}

// Renders entries in the line format index_dump prints: key, one blank, record number. Numeric
// keys are turned back into numbers first, so 12.50 is expected as "12.5".
std::string as_dump(const Entries& e, bool numeric) {
  std::string out;
  for (const auto& [key, rec] : e) {
    std::string k = key;
    if (numeric) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", CdxFile::numeric_value(key));
      k = buf;
    } else {
      // For a key of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
      // whole key is erased and the line starts with the separating blank.
      k.erase(k.find_last_not_of(' ') + 1);
    }
    out += k + " " + std::to_string(rec) + "\n";
  }
  return out;
}

// Keeps a table and its model in step: append, change and pack alter table_ and rows_ alike, and
// the verify methods compare the two. A test that writes by another route has to update rows_
// itself.
class Indexed : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("members");
    ASSERT_EQ(table_.create(path_, {{"NAME", 'C', 20, 0}, {"JOINED", 'D', 8, 0}, {"SCORE", 'N', 8, 2},
                                    {"ERASED", 'L', 1, 0}}),
              Status::ok);
    for (const TagCase& t : tag_cases) ASSERT_EQ(xbase::create_tag(table_, t.tag, t.expression), Status::ok);
    // The empty slot 0 makes rows_[n] record n, as record numbers start at 1.
    rows_.resize(1);
  }

  Row random_row() {
    Row r;
    static const char* first[] = {"ann", "Bob", "carl", "Dora", "eve", "Finn", "o'hara", "zoe"};
    // Eight stems with 300 numbers give 2400 names, so a run of thousands of operations meets
    // duplicate keys.
    r.name = std::string(first[rng_() % 8]) + std::to_string(rng_() % 300);
    // About one date in nine is empty. The others are eight digits but not always a calendar day:
    // 19900101 + 5000 is 19905101, with month 51. Only their order as text matters here.
    r.joined = rng_() % 9 ? std::to_string(19900101 + rng_() % 350000) : "";
    char buf[32];
    // Scores run from -500.00 to 1499.99, which fits the 8,2 column. The cast to int comes before
    // the subtraction because the generator's type is unsigned and would wrap instead of going
    // negative.
    std::snprintf(buf, sizeof buf, "%.2f", double(int(rng_() % 200000) - 50000) / 100);
    r.score = buf;
    return r;
  }

  void write_row(const Row& r) {
    ASSERT_EQ(table_.set("NAME", r.name), Status::ok);
    ASSERT_EQ(table_.set("JOINED", r.joined), Status::ok);
    ASSERT_EQ(table_.set("SCORE", r.score), Status::ok);
    ASSERT_EQ(table_.set("ERASED", r.erased ? "T" : "F"), Status::ok);
  }

  void append() {
    Row r = random_row();
    ASSERT_EQ(table_.append_start(), Status::ok);
    write_row(r);
    ASSERT_EQ(table_.append(), Status::ok);
    // The new record's number is the size rows_ had before this line, so the model must grow
    // exactly once for each appended record.
    rows_.push_back(r);
  }

  // `rec` must be from 1 to rows_.size() - 1. Unlike an append, a set on a row reached with go
  // needs no closing call: the tag follows at once, as TwoHandlesSeeEachOthersKeysAtOnce checks.
  void change(uint32_t rec) {
    ASSERT_EQ(table_.go(rec), Status::ok);
    Row& r = rows_[rec];
    Row fresh = random_row();
    switch (rng_() % 4) {
      case 0: r.name = fresh.name; ASSERT_EQ(table_.set("NAME", r.name), Status::ok); break;
      case 1: r.joined = fresh.joined; ASSERT_EQ(table_.set("JOINED", r.joined), Status::ok); break;
      case 2: r.score = fresh.score; ASSERT_EQ(table_.set("SCORE", r.score), Status::ok); break;
      default:  // delete the way the storage layer does: both marks
        // The model keeps the row: its ERASED key moves from "F" to "T" and its other keys stay
        // where they are.
        r.erased = r.deleted = true;
        ASSERT_EQ(table_.set("ERASED", "T"), Status::ok);
        ASSERT_EQ(table_.set_deleted(true), Status::ok);
    }
  }

  // Collects a whole tag in ascending order. The key is worked out from the fields of the row the
  // order stands on, not read from the index, so an entry pointing at the wrong record shows up as
  // a difference.
  Entries walk(Table& t, int tag, bool forward) {
    Order order(t);
    EXPECT_EQ(order.select(tag_cases[tag].tag), Status::ok);
    Entries out;
    Status s = forward ? order.top() : order.bottom();
    // as the table's own skip, a step before the first row stays on it with bof
    while (s == Status::ok && !order.eof() && !order.bof()) {
      out.emplace_back(key_of(current(t), tag), t.recno());
      s = order.skip(forward ? 1 : -1);
    }
    // Going backwards, equal keys come in descending record order too, so reversing the list gives
    // exactly the model's order.
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }

  Row current(Table& t) {
    Row r;
    std::string v;
    t.get("NAME", v);
    r.name = trim_right(v);
    t.get("JOINED", v);
    r.joined = trim_right(v);
    // SCORE is left untrimmed because key_of reads it with strtod, which skips leading blanks. The
    // `deleted` mark is not filled in, as no key depends on it.
    t.get("SCORE", r.score);
    t.get("ERASED", v);
    r.erased = v == "T";
    return r;
  }

  // Every tag walks as the model says, both ways; partial-key seeks and
  // seek_next land where the model's first entry at or after the key is.
  void verify(Table& t) {
    for (int tag = 0; tag < 4; ++tag) {
      SCOPED_TRACE(tag_cases[tag].tag);
      Entries want = model_entries(rows_, tag);
      ASSERT_EQ(walk(t, tag, true), want);
      ASSERT_EQ(walk(t, tag, false), want);
    }
    Order order(t);
    ASSERT_EQ(order.select("NAME"), Status::ok);
    Entries names = model_entries(rows_, 0);
    for (int probe = 0; probe < 40 && !names.empty(); ++probe) {
      std::string key = names[rng_() % names.size()].first.substr(0, 1 + rng_() % 8);
      // Every fifth probe takes three letters of a fresh name instead of a prefix of an existing
      // key, so it may have no match when the table is small.
      if (probe % 5 == 0) key = upper(random_row().name).substr(0, 3);
      SCOPED_TRACE(key);
      // Only the first key.size() bytes are compared: for "BO", "ANN7" is smaller and passed over,
      // while "BOB12" compares equal and is the entry wanted.
      auto it = std::find_if(names.begin(), names.end(), [&](const auto& e) { return e.first.compare(0, key.size(), key) >= 0; });
      bool found = false;
      order.seek(key, found);
      if (it == names.end()) {
        // When every key is smaller than the probe, the seek has to leave the order at end of
        // file, and there is no record to compare.
        EXPECT_TRUE(order.eof());
        continue;
      }
      ASSERT_FALSE(order.eof());
      EXPECT_EQ(t.recno(), it->second);
      size_t expected = 0;
      for (auto e = it; e != names.end() && e->first.compare(0, key.size(), key) == 0; ++e) ++expected;
      EXPECT_EQ(found, expected > 0);
      size_t seen = 0;
      // The seek itself stands on the first match, so it counts as one; each seek_next adds
      // another until `found` turns false.
      for (; found; order.seek_next(key, found)) ++seen;
      EXPECT_EQ(seen, expected);
    }
    ASSERT_EQ(order.select("SCORE"), Status::ok);
    Entries scores = model_entries(rows_, 2);
    for (int probe = 0; probe < 10 && !scores.empty(); ++probe) {
      const auto& pick = scores[rng_() % scores.size()];
      char text[32];
      // A numeric tag is sought by text, and the two trailing blanks must not disturb the
      // conversion.
      std::snprintf(text, sizeof text, "%.2f  ", CdxFile::numeric_value(pick.first));
      bool found = false;
      order.seek(text, found);
      EXPECT_TRUE(found);
      // Record number 0 is below every real one, so lower_bound gives the first of the rows
      // sharing this score, which is where the seek must land.
      auto first = std::lower_bound(scores.begin(), scores.end(), std::make_pair(pick.first, 0u));
      EXPECT_EQ(t.recno(), first->second);
    }
  }

  // index_dump reads the .cdx from disk while table_ may still be open, so this also checks that
  // changes have reached the file. Its error text is captured and would show as a difference.
  void verify_with_peer() {
    for (int tag = 0; tag < 4; ++tag) {
      SCOPED_TRACE(tag_cases[tag].tag);
      std::string got = run(std::string("index_dump --type=") + tag_cases[tag].dump_type + " " + path_ + ".cdx " +
                            tag_cases[tag].tag + " 2>&1");
      EXPECT_EQ(got, as_dump(model_entries(rows_, tag), tag == 2));
    }
  }

  // table_ is closed first so that the table can be opened exclusively, and is reopened shared for
  // the tests that go on.
  void pack() {
    ASSERT_EQ(table_.close(), Status::ok);
    Table exclusive;
    ASSERT_EQ(exclusive.open(path_, xbase::OpenMode::exclusive), Status::ok);
    ASSERT_EQ(exclusive.pack(), Status::ok);
    ASSERT_EQ(exclusive.close(), Status::ok);
    std::vector<Row> kept(1);
    // Packing closes the gaps and keeps the order: with record 2 of 3 deleted, old record 3
    // becomes record 2. Copying the kept rows in sequence renumbers the model the same way.
    for (size_t i = 1; i < rows_.size(); ++i)
      if (!rows_[i].deleted) kept.push_back(rows_[i]);
    rows_ = kept;
    ASSERT_EQ(table_.open(path_, xbase::OpenMode::shared), Status::ok);
  }

  ScratchDir dir_;
  std::string path_;
  Table table_;
  std::vector<Row> rows_;
  // The fixed seed makes each run draw the same sequence, so a failure can be repeated.
  std::mt19937 rng_{20260416};
};

TEST_F(Indexed, RandomChangesAgreeWithTheModel) {
  for (int op = 1; op <= 4000; ++op) {
    // The table first grows to 49 records; after that about four operations in ten append and the
    // rest pick a row to change, passing over deleted ones.
    if (rows_.size() < 50 || rng_() % 10 < 4) {
      append();
    } else {
      uint32_t rec = 1 + uint32_t(rng_() % (rows_.size() - 1));
      if (!rows_[rec].deleted) change(rec);
    }
    // A failed ASSERT inside a helper returns only from that helper, so the test has to stop here
    // itself before the model and the table drift apart.
    if (HasFatalFailure()) return;
    if (op % 1000 == 0) verify(table_);
    if (HasFatalFailure()) return;
  }
  // another handle of the same file, opened fresh
  {
    Table other;
    ASSERT_EQ(other.open(path_, xbase::OpenMode::read_only), Status::ok);
    verify(other);
  }
  ASSERT_EQ(table_.close(), Status::ok);
  ASSERT_EQ(table_.open(path_, xbase::OpenMode::shared), Status::ok);
  verify(table_);
  verify_with_peer();
  pack();
  verify(table_);
  verify_with_peer();
  // and the packed index takes changes like before
  for (int op = 0; op < 300; ++op) {
    // Here rows deleted earlier in the loop may be changed again, so keys of deleted rows must
    // follow their columns too.
    if (op % 2) append(); else change(1 + uint32_t(rng_() % (rows_.size() - 1)));
    if (HasFatalFailure()) return;
  }
  verify(table_);
  verify_with_peer();
}

TEST_F(Indexed, TagsListAndSurviveReopening) {
  for (int i = 0; i < 20; ++i) append();
  std::vector<xbase::CdxTagInfo> tags = xbase::list_tags(table_);
  ASSERT_EQ(tags.size(), 4u);
  EXPECT_EQ(tags[0].name, "NAME");
  EXPECT_EQ(tags[0].expression, "UPPER(NAME)");
  // Key lengths follow the expression's type: the column's width for text, 8 bytes for a number, 1
  // for a logical.
  EXPECT_EQ(tags[0].key_length, 20);
  EXPECT_EQ(tags[2].key_length, 8);
  EXPECT_EQ(tags[3].key_length, 1);
  EXPECT_EQ(table_.table_flags() & 0x01, 0x01);
  // Three refusals: a tag name already in use, a column the table lacks, and the date column bare,
  // which is indexed above through DTOS. The verify at the end shows they left the four tags
  // intact.
  EXPECT_EQ(xbase::create_tag(table_, "NAME", "UPPER(NAME)"), Status::bad_argument);
  EXPECT_EQ(xbase::create_tag(table_, "BAD", "UPPER(NOSUCH)"), Status::bad_argument);
  EXPECT_EQ(xbase::create_tag(table_, "WHEN", "JOINED"), Status::bad_argument);
  Order order(table_);
  EXPECT_EQ(order.select("nosuch"), Status::not_found);
  // Tag names are matched without regard to case, and selected_name gives the stored spelling.
  EXPECT_EQ(order.select("name"), Status::ok);
  EXPECT_EQ(order.selected_name(), "NAME");
  // An unknown name never leaves the earlier tag in force: record order.
  EXPECT_EQ(order.select("nosuch"), Status::not_found);
  EXPECT_EQ(order.selected(), -1);
  ASSERT_EQ(table_.close(), Status::ok);
  ASSERT_EQ(table_.open(path_, xbase::OpenMode::shared), Status::ok);
  verify(table_);
}

// A tag whose pages are damaged is rebuilt from the rows, never trusted.
TEST_F(Indexed, ADamagedTagIsRebuiltFromTheRows) {
  for (int i = 0; i < 400; ++i) append();
  // The offset of the tag's header is fetched while the table is open, since the file is edited
  // directly once it is closed.
  uint32_t header = xbase::list_tags(table_)[0].header;
  ASSERT_EQ(table_.close(), Status::ok);
  {
    // the tag's root and its counters, as another process would leave them
    FILE* w = fopen((path_ + ".cdx").c_str(), "r+b");
    ASSERT_NE(w, nullptr);
    unsigned char h[4];
    fseek(w, long(header), SEEK_SET);
    ASSERT_EQ(fread(h, 1, 4, w), 4u);
    // The header starts with the root page's offset, lowest byte first.
    long root = long(h[0] | h[1] << 8 | h[2] << 16 | uint32_t(h[3]) << 24);
    std::string junk(512, '\x5A');
    fseek(w, root, SEEK_SET);
    fwrite(junk.data(), 1, junk.size(), w);
    // Both counters, at byte 8 of the file and byte 8 of the tag's header, are moved, so that
    // pages this process remembers no longer count as current and the damaged root is really read.
    for (long at : {8L, long(header) + 8}) {
      fseek(w, at, SEEK_SET);
      ASSERT_EQ(fread(h, 1, 4, w), 4u);
      h[3] = static_cast<unsigned char>(h[3] + 1);
      // C requires a repositioning between a read and a write on one stream; here it also goes
      // back to overwrite the four bytes just read.
      fseek(w, at, SEEK_SET);
      fwrite(h, 1, 4, w);
    }
    fclose(w);
  }
  ASSERT_EQ(table_.open(path_, xbase::OpenMode::shared), Status::ok);
  verify(table_);
  // An append after the rebuild shows that the new tree takes entries, and index_dump then reads
  // the mended tag from the file.
  append();
  verify(table_);
  verify_with_peer();
}

// Another process appends and changes rows while this one walks a tag.
TEST_F(Indexed, ChangesOfAnotherProcessAreSeen) {
  for (int i = 0; i < 50; ++i) append();
  Order order(table_);
  ASSERT_EQ(order.select("NAME"), Status::ok);
  ASSERT_EQ(order.top(), Status::ok);
  ASSERT_EQ(order.skip(5), Status::ok);
  std::string driver = std::string(TOVEL_BINARY_DIR) + "/tests/xbase/xbase_driver";
  std::string out = run(driver + " append " + path_ + " NAME=zzzz-late JOINED=20260101 SCORE=1 ERASED=F 2>&1");
  ASSERT_EQ(out, "");
  out = run(driver + " append " + path_ + " NAME=a-early JOINED=20260101 SCORE=2 ERASED=F 2>&1");
  ASSERT_EQ(out, "");
  for (const char* name : {"zzzz-late", "a-early"}) {
    Row r;
    // The driver's rows are records 51 and 52 and are added to the model in that order, with
    // scores as the column stores them: "1" reads back as "1.00".
    r.name = name;
    r.joined = "20260101";
    r.score = name[0] == 'z' ? "1.00" : "2.00";
    rows_.push_back(r);
  }
  // the walk goes on from where it was and meets the later row once
  std::vector<uint32_t> seen;
  for (Status s = order.skip(1); s == Status::ok && !order.eof(); s = order.skip(1)) seen.push_back(table_.recno());
  // "ZZZZ-LATE" sorts after every "ZOE" name, so record 51 ends the walk. "A-EARLY" sorts before
  // "ANN", since '-' is below 'N', so record 52 lies behind the walk and must not appear.
  EXPECT_EQ(seen.back(), 51u);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 52u), 0);
  bool found = false;
  ASSERT_EQ(order.seek("A-EARLY", found), Status::ok);
  EXPECT_TRUE(found);
  EXPECT_EQ(table_.recno(), 52u);
  verify(table_);
}

// Two handles of one table share its tags: a key one handle changes or
// appends is where the other's seek and walk look for it at once, with no
// reopening in between.
TEST_F(Indexed, TwoHandlesSeeEachOthersKeysAtOnce) {
  for (int i = 0; i < 30; ++i) append();
  Table other;
  ASSERT_EQ(other.open(path_, xbase::OpenMode::shared), Status::ok);
  Order mine(table_), theirs(other);
  ASSERT_EQ(mine.select("NAME"), Status::ok);
  ASSERT_EQ(theirs.select("NAME"), Status::ok);
  bool found = false;
  ASSERT_EQ(table_.go(7), Status::ok);
  rows_[7].name = "Quentin-moved";
  ASSERT_EQ(table_.set("NAME", rows_[7].name), Status::ok);
  ASSERT_EQ(theirs.seek("QUENTIN-MOVED", found), Status::ok);
  EXPECT_TRUE(found);
  EXPECT_EQ(other.recno(), 7u);
  // JOINED and SCORE are never set on this row. The model's empty strings match that: a blank date
  // key, and the key of 0, which strtod gives for empty text.
  ASSERT_EQ(other.append_start(), Status::ok);
  Row r;
  r.name = "aaron-first";
  ASSERT_EQ(other.set("NAME", r.name), Status::ok);
  ASSERT_EQ(other.set("ERASED", "F"), Status::ok);
  ASSERT_EQ(other.append(), Status::ok);
  rows_.push_back(r);
  ASSERT_EQ(mine.top(), Status::ok);
  // "AARON-FIRST" sorts before every "ANN" name, so the first handle's top must be record 31,
  // appended through the other one.
  EXPECT_EQ(table_.recno(), 31u);
  verify(table_);
  verify(other);
}

// A table whose handles all closed is reopened from what the process kept,
// unless its files changed meanwhile: rows another process added, or the
// table made anew, are what the next handle sees.
TEST_F(Indexed, AReopenAfterAnotherProcessChangedTheFilesSeesTheChange) {
  for (int i = 0; i < 20; ++i) append();
  ASSERT_EQ(table_.close(), Status::ok);
  std::string driver = std::string(TOVEL_BINARY_DIR) + "/tests/xbase/xbase_driver";
  ASSERT_EQ(run(driver + " append " + path_ + " NAME=late-comer JOINED=20260101 SCORE=3 ERASED=F 2>&1"), "");
  Row r;
  r.name = "late-comer";
  r.joined = "20260101";
  r.score = "3.00";
  rows_.push_back(r);
  ASSERT_EQ(table_.open(path_, xbase::OpenMode::shared), Status::ok);
  verify(table_);
  ASSERT_EQ(table_.close(), Status::ok);
  // made anew by another process, with another layout and no index
  ASSERT_EQ(run(driver + " create " + path_ + " OTHER:C:5 2>&1"), "");
  ASSERT_EQ(table_.open(path_, xbase::OpenMode::shared), Status::ok);
  ASSERT_EQ(table_.fields().size(), 1u);
  EXPECT_EQ(table_.fields()[0].name, "OTHER");
  EXPECT_TRUE(xbase::list_tags(table_).empty());
  // Starts at 1 so that the 0 expected below can only come from record_count.
  uint32_t count = 1;
  ASSERT_EQ(table_.record_count(count), Status::ok);
  EXPECT_EQ(count, 0u);
}

}  // namespace

namespace {

// The command-line driver: index, seek and query as another process, and
// XBase::Index seeking the keys of a tag the table made.
TEST(IndexDriver, IndexesSeeksAndQueries) {
  ScratchDir dir;
  std::string path = dir.file("people");
  std::string driver = std::string(TOVEL_BINARY_DIR) + "/tests/xbase/xbase_driver";
  ASSERT_EQ(run(driver + " create " + path + " NAME:C:12 AGE:N:4 ERASED:L:1 2>&1"), "");
  for (const char* row : {"NAME=bob AGE=40 ERASED=F", "NAME=Alice AGE=7 ERASED=F", "NAME=BOBBY AGE=12 ERASED=T",
                          "NAME=bob AGE=-3 ERASED=F", "NAME=carol AGE=40 ERASED=F"})
    ASSERT_EQ(run(driver + " append " + path + " " + row + " 2>&1"), "");
  ASSERT_EQ(run(driver + " index " + path + " NAME 'UPPER(NAME)' 2>&1"), "");
  ASSERT_EQ(run(driver + " index " + path + " AGE AGE 2>&1"), "");
  ASSERT_EQ(run(driver + " index " + path + " ERASED ERASED 2>&1"), "");
  EXPECT_NE(run(driver + " index " + path + " BAD 'UPPER(NOSUCH)' 2>&1"), "");
  auto line = [](int rec, const char* name, const char* age, const char* erased) {
    return std::to_string(rec) + "\t \tNAME=" + name + "\tAGE=" + age + "\tERASED=" + erased + "\n";
  };
  // The seek matches by prefix and lists in key order, then record order: the two "BOB" rows, 1
  // and 4, come before "BOBBY", although that is record 3.
  EXPECT_EQ(run(driver + " seek " + path + " NAME BOB"),
            line(1, "bob", "40", "F") + line(4, "bob", "-3", "F") + line(3, "BOBBY", "12", "T"));
  // Trailing blanks count: "BOB  " matches the blank-padded key of "BOB" but not "BOBBY", whose
  // fourth letter is no blank.
  EXPECT_EQ(run(driver + " seek " + path + " NAME 'BOB  '"), line(1, "bob", "40", "F") + line(4, "bob", "-3", "F"));
  EXPECT_EQ(run(driver + " seek " + path + " AGE 40"), line(1, "bob", "40", "F") + line(5, "carol", "40", "F"));
  EXPECT_EQ(run(driver + " seek " + path + " AGE 41"), "");
  // The last argument sets the order of the result, so age -3 comes before 40, the reverse of
  // record order.
  EXPECT_EQ(run(driver + " query " + path + " \"UPPER(NAME)='BOB  ' .AND. ERASED=.F.\" AGE"),
            line(4, "bob", "-3", "F") + line(1, "bob", "40", "F"));
  EXPECT_EQ(run(driver + " query " + path + " 'AGE>=12 .AND. ERASED<>.T.' 'UPPER(NAME)'"),
            line(1, "bob", "40", "F") + line(5, "carol", "40", "F"));
  EXPECT_NE(run(driver + " query " + path + " 'UPPER(NAME)=' 2>&1"), "");
  EXPECT_EQ(index_dump_line_count(path), 5);
  // XBase::Index finds our keys with its own seek
  std::string script = dir.file("seek.pl");
  FILE* s = fopen(script.c_str(), "w");
  ASSERT_NE(s, nullptr);
  // The script fetches once and prints that key and record, so a search for BOB must give record
  // 1, the first of its two entries.
  fputs("use XBase::Index; my $i = XBase::Index->new($ARGV[0], 'tag' => $ARGV[1], 'type' => 'char');\n"
        "$i->prepare_select_eq($ARGV[2]); my ($k, $r) = $i->fetch; print \"$k $r\\n\";\n",
        s);
  fclose(s);
  EXPECT_EQ(run("perl " + script + " " + path + ".cdx NAME CAROL 2>&1"), "CAROL 5\n");
  EXPECT_EQ(run("perl " + script + " " + path + ".cdx NAME BOB 2>&1"), "BOB 1\n");
}

}  // namespace
