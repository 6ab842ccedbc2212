// The room an index takes: a table of the workloads the server runs all day
// (appends, key changes, deletions, the indexer's flag) keeps its .cdx within
// twice what a fresh build of the same rows takes, with every tag read back
// by the outside table checker (dbfread for the rows, index_dump for the
// tags) and by our own repair, which finds nothing to mend, and every row by
// dbf_dump. Pages that leave
// a tree go to the file's free list and are taken again before the file
// grows, by any tag; trees of long keys stay shallow; the check of a start
// after a crash gives back the pages no tree uses and never trusts a free
// list that names a page in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/xbase/scratch.h"
#include "xbase/cdx.h"
#include "xbase/index.h"
#include "xbase/table_index.h"
#include "xbase/xbase.h"

namespace {

using xbase::CdxEntry;
using xbase::CdxFile;
using xbase::CdxPosition;
using xbase::Status;
using xbase::Table;

uint32_t le32_at(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
         uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// The pages on the file's free list (the directory header's, at byte 4),
// followed in the file as a reader of the format follows them.
std::vector<uint32_t> free_pages(const std::string& cdx) {
  const std::string bytes = file_bytes(cdx);
  std::vector<uint32_t> pages;
  for (uint32_t at = le32_at(bytes, 4); at != 0xFFFFFFFFu && at != 0 && pages.size() < bytes.size() / 512;
       at = le32_at(bytes, at))
    pages.push_back(at);
  return pages;
}

// ---- the server's workloads on an archive-like table ----------------------

// The archive's indexed columns as the server makes them (two blanks more
// than the column for text), first line and headers among them: keys of up
// to 240 bytes, two to a branch page.
const std::vector<xbase::FieldDef> kArchive = {
    {"MESSAGEID", 'N', 16, 0}, {"STATUS", 'C', 22, 0},     {"LIST", 'C', 62, 0},
    {"HDRFROM", 'C', 202, 0},  {"HDRSUBJECT", 'C', 202, 0}, {"FIRSTLINE", 'C', 240, 0},
    {"CREATED", 'D', 8, 0},    {"INDEXED", 'L', 1, 0},     {"BODY", 'M', 10, 0},
    {"ERASED", 'L', 1, 0}};
const char* const kArchiveTags[][2] = {
    {"MESSAGEID", "MESSAGEID"},   {"STATUS", "UPPER(STATUS)"},       {"LIST", "UPPER(LIST)"},
    {"HDRFROM", "UPPER(HDRFROM)"}, {"HDRSUBJECT", "UPPER(HDRSUBJECT)"}, {"FIRSTLINE", "UPPER(FIRSTLINE)"},
    {"CREATED", "DTOS(CREATED)"}, {"INDEXED", "INDEXED"},             {"ERASED", "ERASED"}};

class Archive {
 public:
  explicit Archive(const std::string& path) : rng_(11) {
    EXPECT_EQ(table_.create(path, kArchive), Status::ok);
    for (const auto& [name, expression] : kArchiveTags) EXPECT_EQ(xbase::create_tag(table_, name, expression), Status::ok);
  }
  Table& table() { return table_; }
  uint32_t rows() const { return rows_; }

  std::string words() {
    static const char* const kWords[] = {"meeting", "Re:", "the", "list", "news", "question", "about",
                                         "weekly", "update", "hello", "help", "release", "notes", "on"};
    std::string s;
    for (int i = 0, n = 3 + int(rng_() % 6); i < n; ++i) s += std::string(i ? " " : "") + kWords[rng_() % 14];
    return s;
  }

  void append() {
    ++rows_;
    ASSERT_EQ(table_.append_start(), Status::ok);
    set("MESSAGEID", std::to_string(rows_));
    set("STATUS", "archived");
    set("LIST", "list" + std::to_string(rng_() % 7));
    set("HDRFROM", "Member " + std::to_string(rng_() % 300) + " <m" + std::to_string(rng_() % 300) + "@example.org>");
    set("HDRSUBJECT", words() + " " + std::to_string(rows_));
    set("FIRSTLINE", std::to_string(rows_) + " " + words());
    set("CREATED", "2026" + std::string(rows_ % 12 < 9 ? "0" : "") + std::to_string(rows_ % 12 + 1) + "15");
    set("INDEXED", "F");
    set("BODY", "body of posting " + std::to_string(rows_));
    set("ERASED", "F");
    ASSERT_EQ(table_.append(), Status::ok);
  }

  void change(uint32_t row, const char* column, const std::string& value) {
    ASSERT_EQ(table_.go(row), Status::ok);
    set(column, value);
  }

  // A deletion as the storage layer makes it: ERASED set, the row marked.
  void erase(uint32_t row) {
    change(row, "ERASED", "T");
    ASSERT_EQ(table_.set_deleted(true), Status::ok);
  }

  uint32_t random_row() { return 1 + uint32_t(rng_() % rows_); }

 private:
  void set(const char* column, const std::string& value) { ASSERT_EQ(table_.set(column, value), Status::ok); }

  Table table_;
  std::mt19937 rng_;
  uint32_t rows_ = 0;
};

// The .cdx a fresh build of the table's rows gives (the table copied aside
// and reindexed).
uint64_t packed_size(const std::string& path, const std::string& aside) {
  std::filesystem::create_directories(aside);
  for (const char* ext : {".dbf", ".fpt", ".cdx"})
    std::filesystem::copy_file(path + ext, aside + "/t" + ext, std::filesystem::copy_options::overwrite_existing);
  Table copy;
  EXPECT_EQ(copy.open(aside + "/t", xbase::OpenMode::exclusive), Status::ok);
  EXPECT_EQ(xbase::reindex(copy), Status::ok);
  EXPECT_EQ(copy.close(), Status::ok);
  return std::filesystem::file_size(aside + "/t.cdx");
}

struct Workload {
  const char* name;
  std::function<void(Archive&)> run;
};

constexpr uint32_t kRows = 2000;

const Workload kWorkloads[] = {
    {"appends", [](Archive& a) {
       for (uint32_t i = 0; i < kRows; ++i) a.append();
     }},
    // Subjects and first lines rewritten, each row twice, in no order.
    {"key changes of long indexed columns", [](Archive& a) {
       for (uint32_t i = 0; i < kRows; ++i) a.append();
       for (uint32_t i = 0; i < 2 * kRows; ++i) {
         const uint32_t row = a.random_row();
         a.change(row, i % 2 ? "HDRSUBJECT" : "FIRSTLINE", a.words() + " " + std::to_string(i));
       }
     }},
    // Postings archived while older ones leave: most of the rows deleted,
    // oldest first with some at random.
    {"deletions", [](Archive& a) {
       for (uint32_t i = 0; i < kRows; ++i) {
         a.append();
         if (i % 4 == 3) a.erase(a.random_row());
         if (i >= kRows / 4) a.erase(i + 1 - kRows / 4);
       }
     }},
    // The indexer flips Indexed behind the postings, ten at a time, and the
    // status moves on after it.
    {"the indexer's flag behind the postings", [](Archive& a) {
       for (uint32_t i = 0; i < kRows; ++i) {
         a.append();
         if (a.rows() % 10 == 0)
           for (uint32_t row = a.rows() - 9; row <= a.rows(); ++row) {
             a.change(row, "INDEXED", "T");
             a.change(row, "STATUS", "indexed");
           }
       }
     }},
};

class IndexSpace : public ::testing::TestWithParam<size_t> {};

TEST_P(IndexSpace, TheIndexStaysWithinTwiceItsPackedSizeAndEveryReaderReadsIt) {
  const Workload& workload = kWorkloads[GetParam()];
  SCOPED_TRACE(workload.name);
  ScratchDir dir;
  const std::string path = dir.file("t");
  {
    Archive archive(path);
    workload.run(archive);
    ASSERT_EQ(archive.table().close(), Status::ok);
  }
  const uint64_t live = std::filesystem::file_size(path + ".cdx");
  const size_t listed = free_pages(path + ".cdx").size();
  const uint64_t packed = packed_size(path, dir.file("packed"));
  EXPECT_LE(live, 2 * packed) << "live " << live << " bytes, packed " << packed;

  ProcessResult checked =
      RunProcess({"/usr/bin/python3", TOVEL_SOURCE_DIR "/tests/e2e/tables.py", dir.path()}, "/dev/null", 240);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;

  // libdbd-xbase-perl's dbf_dump lists every live row.
  ProcessResult dumped = RunProcess({"/usr/bin/dbf_dump", "--nomemo", "--fields", "MESSAGEID", path + ".dbf"});
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  Table table;
  ASSERT_EQ(table.open(path, xbase::OpenMode::exclusive), Status::ok);
  size_t live_rows = 0;
  for (Status at = table.top(); at == Status::ok && !table.eof(); at = table.skip()) live_rows += !table.deleted();
  EXPECT_EQ(size_t(std::count(dumped.out.begin(), dumped.out.end(), '\n')), live_rows);
  std::vector<xbase::TagRepair> repaired;
  EXPECT_EQ(xbase::repair_index(table, repaired), Status::ok);
  for (const xbase::TagRepair& r : repaired) ADD_FAILURE() << r.tag << ": " << r.problem;
  // Nothing left behind for the repair either: every page outside the
  // trees was on the free list already.
  const uint64_t cut = (live - std::filesystem::file_size(path + ".cdx")) / 512;
  EXPECT_EQ(free_pages(path + ".cdx").size() + cut, listed);
}

INSTANTIATE_TEST_SUITE_P(Workloads, IndexSpace, ::testing::Range<size_t>(0, std::size(kWorkloads)),
                         [](const auto& info) {
                           std::string name;
                           for (const char* c = kWorkloads[info.param].name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// ---- the file's free list --------------------------------------------------

using Model = std::set<std::pair<std::string, uint32_t>>;

std::vector<std::pair<std::string, uint32_t>> walk(CdxFile& f, int tag) {
  std::vector<std::pair<std::string, uint32_t>> out;
  CdxPosition p;
  for (tovel_result r = f.first(tag, p); r == tovel_success; r = f.next(p)) out.emplace_back(p.key, p.recno);
  EXPECT_FALSE(f.corrupt(tag));
  return out;
}

std::string key_of(uint32_t n, size_t length) {
  std::string k = "KEY " + std::to_string(100000 + n);
  k.resize(length, ' ');
  return k;
}

// A new index file, open.
class IndexFreeList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CdxFile::create(path), tovel_success);
    ASSERT_EQ(f.open(path), tovel_success);
  }
  ScratchDir dir;
  const std::string path = dir.file("t.cdx");
  CdxFile f;
};

TEST_F(IndexFreeList, PagesOneTagEmptiesAreTakenByAnotherBeforeTheFileGrows) {
  int a = -1, b = -1;
  ASSERT_EQ(f.add_tag("A", "A", 60, false, a), tovel_success);
  ASSERT_EQ(f.add_tag("B", "B", 60, false, b), tovel_success);
  Model ma, mb;
  for (uint32_t n = 1; n <= 3000; ++n) {
    ASSERT_EQ(f.insert(a, key_of(n, 60), n), tovel_success);
    ma.emplace(key_of(n, 60), n);
  }
  EXPECT_TRUE(free_pages(path).empty());
  // Most of A's entries go: its emptied and joined pages are listed.
  for (uint32_t n = 1; n <= 2700; ++n) {
    ASSERT_EQ(f.erase(a, key_of(n, 60), n), tovel_success);
    ma.erase({key_of(n, 60), n});
  }
  const std::vector<uint32_t> listed = free_pages(path);
  ASSERT_GT(listed.size(), 10u);
  const uint64_t size = std::filesystem::file_size(path);
  // B grows into them: the file does not, until the list is used up.
  uint32_t n = 0;
  while (!free_pages(path).empty()) {
    ++n;
    ASSERT_EQ(f.insert(b, key_of(n, 60), n), tovel_success);
    mb.emplace(key_of(n, 60), n);
    ASSERT_EQ(std::filesystem::file_size(path), size) << "entry " << n;
  }
  for (uint32_t more = n + 1; more <= n + 200; ++more) {
    ASSERT_EQ(f.insert(b, key_of(more, 60), more), tovel_success);
    mb.emplace(key_of(more, 60), more);
  }
  EXPECT_GT(std::filesystem::file_size(path), size);
  EXPECT_EQ(walk(f, a), std::vector(ma.begin(), ma.end()));
  EXPECT_EQ(walk(f, b), std::vector(mb.begin(), mb.end()));
  // Another handle, reading the file afresh, agrees.
  f.close();
  CdxFile g;
  ASSERT_EQ(g.open(path), tovel_success);
  EXPECT_EQ(walk(g, a), std::vector(ma.begin(), ma.end()));
  EXPECT_EQ(walk(g, b), std::vector(mb.begin(), mb.end()));
}

// Keys of 240 bytes (two to a branch page) inserted, changed and mostly
// erased in no order: every walk agrees with the model, the tree stays
// within twice a fresh build's pages, and the pages it gives up are reused.
TEST_F(IndexFreeList, TreesOfLongKeysStayShallowThroughChurn) {
  int t = -1;
  ASSERT_EQ(f.add_tag("LONG", "UPPER(LONG)", 240, false, t), tovel_success);
  std::mt19937 rng(3);
  const auto random_key = [&] {
    std::string k = std::to_string(rng()) + " a first line of some length " + std::to_string(rng() % 97);
    k.resize(240, ' ');
    return k;
  };
  Model m;
  std::vector<std::string> keys(1);
  for (uint32_t rec = 1; rec <= 3000; ++rec) {
    keys.push_back(random_key());
    ASSERT_EQ(f.insert(t, keys[rec], rec), tovel_success);
    m.emplace(keys[rec], rec);
  }
  for (int i = 0; i < 6000; ++i) {
    const uint32_t rec = 1 + rng() % 3000;
    if (keys[rec].empty()) continue;
    ASSERT_EQ(f.erase(t, keys[rec], rec), tovel_success);
    m.erase({keys[rec], rec});
    keys[rec] = i < 4000 ? random_key() : std::string();
    if (keys[rec].empty()) continue;
    ASSERT_EQ(f.insert(t, keys[rec], rec), tovel_success);
    m.emplace(keys[rec], rec);
  }
  EXPECT_EQ(walk(f, t), std::vector(m.begin(), m.end()));
  const uint64_t live = std::filesystem::file_size(path) - 512 * free_pages(path).size();
  std::vector<std::vector<CdxEntry>> all(1);
  for (const auto& [key, rec] : m) all[0].push_back({key, rec});
  const std::string copy = dir.file("copy.cdx");
  std::filesystem::copy_file(path, copy);
  CdxFile packed;
  ASSERT_EQ(packed.open(copy), tovel_success);
  ASSERT_EQ(packed.rewrite(all), tovel_success);
  EXPECT_LE(live, 2 * std::filesystem::file_size(copy));
  // Every seek finds its entry.
  for (const auto& [key, rec] : m) {
    CdxPosition p;
    bool exact = false;
    ASSERT_EQ(f.seek(t, key, p, exact), tovel_success);
    ASSERT_TRUE(exact);
  }
}

// ---- a start after a crash -------------------------------------------------

class IndexReclaim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(table_.create(path_, sample_fields()), Status::ok);
    ASSERT_EQ(xbase::create_tag(table_, "NAME", "UPPER(NAME)"), Status::ok);
    ASSERT_EQ(xbase::create_tag(table_, "AGE", "AGE"), Status::ok);
    for (int i = 0; i < 1500; ++i) append(i);
  }

  void append(int i) {
    ASSERT_EQ(table_.append_start(), Status::ok);
    ASSERT_EQ(table_.set("Name", "name " + std::to_string(i * 7919 % 10007)), Status::ok);
    ASSERT_EQ(table_.set("Age", std::to_string(i % 90)), Status::ok);
    ASSERT_EQ(table_.append(), Status::ok);
  }

  // The repair a start makes, on a handle of its own.
  std::vector<xbase::TagRepair> repair() {
    Table t;
    EXPECT_EQ(t.open(path_, xbase::OpenMode::exclusive), Status::ok);
    std::vector<xbase::TagRepair> repaired;
    EXPECT_EQ(xbase::repair_index(t, repaired), Status::ok);
    return repaired;
  }

  void expect_every_tag_agrees() {
    table_.close();
    std::vector<xbase::TagRepair> found = repair();
    for (const xbase::TagRepair& r : found) ADD_FAILURE() << r.tag << ": " << r.problem;
    ProcessResult checked =
        RunProcess({"/usr/bin/python3", TOVEL_SOURCE_DIR "/tests/e2e/tables.py", dir_.path()}, "/dev/null", 120);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  }

  ScratchDir dir_;
  std::string path_ = dir_.file("t");
  std::string cdx_ = path_ + ".cdx";
  Table table_;
};

// A tag rebuilt from its rows leaves its old pages where they were; the
// start's repair gives them back, and the next pages come from them.
TEST_F(IndexReclaim, TheRepairGivesBackWhatARebuiltTreeLeftBehind) {
  xbase::TableIndex* index = xbase::index_of(table_);
  ASSERT_NE(index, nullptr);
  const uint64_t before = std::filesystem::file_size(cdx_);
  ASSERT_EQ(index->rebuild(0), Status::ok);
  ASSERT_EQ(index->rebuild(1), Status::ok);
  const uint64_t grown = std::filesystem::file_size(cdx_);
  ASSERT_GT(grown, before);
  table_.close();
  EXPECT_TRUE(repair().empty());
  const uint64_t given_back = 512 * free_pages(cdx_).size() + (grown - std::filesystem::file_size(cdx_));
  EXPECT_GE(given_back, grown - before);
  // Rows added now take listed pages before the file grows.
  ASSERT_EQ(table_.open(path_, xbase::OpenMode::shared), Status::ok);
  const uint64_t after_repair = std::filesystem::file_size(cdx_);
  for (int i = 1500; i < 1700; ++i) append(i);
  EXPECT_EQ(std::filesystem::file_size(cdx_), after_repair);
  expect_every_tag_agrees();
}

// A crash between a split's page and the header's list (the list then names
// the page the split took): no change takes that page again, and the
// repair makes the list anew. The page named is one whose first bytes look
// like the offset of a next free page.
TEST_F(IndexReclaim, AFreeListNamingAPageInUseIsNeverFollowed) {
  // Three levels of the NAME tag.
  for (int i = 1500; i < 6000; ++i) append(i);
  table_.close();
  const std::string bytes = file_bytes(cdx_);
  // A branch page of the NAME tag below its root: its first four bytes (a
  // zero kind and its entry count) read as a page offset.
  Table probe;
  ASSERT_EQ(probe.open(path_, xbase::OpenMode::shared), Status::ok);
  const xbase::CdxTagInfo tag = xbase::list_tags(probe)[0];
  probe.close();
  const uint32_t root = le32_at(bytes, tag.header);
  ASSERT_EQ(bytes[root] & 2, 0) << "the root is a leaf";
  const size_t child_at = root + 12 + tag.key_length + 4;
  const uint32_t branch = uint32_t(uint8_t(bytes[child_at])) << 24 | uint32_t(uint8_t(bytes[child_at + 1])) << 16 |
                          uint32_t(uint8_t(bytes[child_at + 2])) << 8 | uint32_t(uint8_t(bytes[child_at + 3]));
  ASSERT_EQ(bytes[branch], 0) << "the root's first child is a leaf";
  ASSERT_EQ(le32_at(bytes, branch) % 512, 0u);
  {
    FILE* w = std::fopen(cdx_.c_str(), "r+b");
    ASSERT_NE(w, nullptr);
    const unsigned char head[4] = {uint8_t(branch), uint8_t(branch >> 8), uint8_t(branch >> 16),
                                   uint8_t(branch >> 24)};
    std::fseek(w, 4, SEEK_SET);
    std::fwrite(head, 1, 4, w);
    // As a new process finds the file: the counter moved since this one read it.
    unsigned char counter[4];
    std::fseek(w, 8, SEEK_SET);
    ASSERT_EQ(std::fread(counter, 1, 4, w), 4u);
    counter[3] = uint8_t(counter[3] + 2);
    std::fseek(w, 8, SEEK_SET);
    std::fwrite(counter, 1, 4, w);
    std::fclose(w);
  }
  ASSERT_EQ(table_.open(path_, xbase::OpenMode::shared), Status::ok);
  for (int i = 6000; i < 7000; ++i) append(i);
  ASSERT_EQ(table_.go(7), Status::ok);
  ASSERT_EQ(table_.set("Name", "a name of its own"), Status::ok);
  table_.close();
  EXPECT_TRUE(repair().empty());
  ASSERT_EQ(table_.open(path_, xbase::OpenMode::shared), Status::ok);
  expect_every_tag_agrees();
}

}  // namespace
