// The .cdx file layer on its own: every walk and seek agrees with an ordered
// model through many inserts and erases (also after reopening and a compact
// rewrite), libdbd-xbase-perl's index_dump lists our tags entry for entry,
// the changes of one update reach the file whole at its end, another
// process's changes are noticed, a damaged page is reported, and the pages
// kept in memory stay within the process's budget as the files grow.
#include "xbase/cdx.h"
#include "xbase/xbase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVEL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TOVEL_TEST_ASAN 1
#endif
#ifdef TOVEL_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace {

// Bytes the process has allocated and not freed.
size_t live_heap_bytes() {
#ifdef TOVEL_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

using xbase::CdxEntry;
using xbase::CdxFile;
using xbase::CdxPosition;

std::string scratch_dir() {
  auto dir = std::filesystem::temp_directory_path() /
             ("tovel_cdx_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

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

using Model = std::set<std::pair<std::string, uint32_t>>;

std::vector<std::pair<std::string, uint32_t>> walk(CdxFile& f, int tag, bool forward) {
  std::vector<std::pair<std::string, uint32_t>> out;
  CdxPosition p;
  tovel_result r = forward ? f.first(tag, p) : f.last(tag, p);
  for (; r == tovel_success; r = forward ? f.next(p) : f.prev(p)) out.emplace_back(p.key, p.recno);
  EXPECT_FALSE(f.corrupt(tag));
  if (!forward) std::reverse(out.begin(), out.end());
  return out;
}

void expect_same(CdxFile& f, int tag, const Model& m) {
  std::vector<std::pair<std::string, uint32_t>> want(m.begin(), m.end());
  EXPECT_EQ(walk(f, tag, true), want);
  EXPECT_EQ(walk(f, tag, false), want);
}

std::string char_key(std::mt19937& rng, size_t length) {
  std::uniform_int_distribution<int> n(0, 400), dom(0, 5);
  std::string k = "M" + std::to_string(n(rng)) + "@D" + std::to_string(dom(rng)) + ".ORG";
  k.resize(length, ' ');
  return k;
}

TEST(Cdx, WalksAndSeeksAgreeWithAModelThroughChanges) {
  // a small page cache, so that pages come and go all the time
  CdxFile::set_cache_budget(64 << 10);
  std::string dir = scratch_dir();
  std::string path = dir + "/t.cdx";
  ASSERT_EQ(CdxFile::create(path), tovel_success);
  CdxFile f;
  ASSERT_EQ(f.open(path), tovel_success);
  int c = -1, n = -1, l = -1;
  ASSERT_EQ(f.add_tag("EMAIL", "UPPER(EMAIL)", 40, false, c), tovel_success);
  ASSERT_EQ(f.add_tag("SCORE", "SCORE", 8, true, n), tovel_success);
  ASSERT_EQ(f.add_tag("ERASED", "ERASED", 1, false, l), tovel_success);
  int again = 0;
  EXPECT_EQ(f.add_tag("email", "X", 4, false, again), tovel_failure);
  Model mc, mn, ml;
  std::mt19937 rng(7);
  std::vector<std::string> keyc(1), keyn(1), keyl(1);
  for (uint32_t rec = 1; rec <= 6000; ++rec) {
    keyc.push_back(char_key(rng, 40));
    keyn.push_back(CdxFile::numeric_key(double(int(rng() % 2001) - 1000) / 4));
    keyl.push_back(rng() % 3 ? "F" : "T");
    ASSERT_EQ(f.insert(c, keyc[rec], rec), tovel_success);
    ASSERT_EQ(f.insert(n, keyn[rec], rec), tovel_success);
    ASSERT_EQ(f.insert(l, keyl[rec], rec), tovel_success);
    mc.emplace(keyc[rec], rec);
    mn.emplace(keyn[rec], rec);
    ml.emplace(keyl[rec], rec);
  }
  // key changes and erases, as updates and packs bring them
  for (int i = 0; i < 4000; ++i) {
    uint32_t rec = 1 + rng() % 6000;
    if (keyc[rec].empty()) continue;
    ASSERT_EQ(f.erase(c, keyc[rec], rec), tovel_success);
    mc.erase({keyc[rec], rec});
    if (i % 2) {
      keyc[rec] = char_key(rng, 40);
      ASSERT_EQ(f.insert(c, keyc[rec], rec), tovel_success);
      mc.emplace(keyc[rec], rec);
    } else {
      keyc[rec].clear();
    }
    ASSERT_EQ(f.erase(l, keyl[rec], rec), tovel_success);
    ml.erase({keyl[rec], rec});
    keyl[rec] = keyl[rec] == "F" ? "T" : "F";
    ASSERT_EQ(f.insert(l, keyl[rec], rec), tovel_success);
    ml.emplace(keyl[rec], rec);
  }
  EXPECT_EQ(f.erase(c, std::string(40, 'Z'), 1), tovel_failure);
  EXPECT_FALSE(f.corrupt(c));
  expect_same(f, c, mc);
  expect_same(f, n, mn);
  expect_same(f, l, ml);

  // partial-key seeks land on the first entry at or after the prefix
  for (const char* prefix : {"M1", "M25@D3", "M399@D5.ORG  ", "A", "ZZZ", "M7@"}) {
    SCOPED_TRACE(prefix);
    CdxPosition p;
    bool exact = false;
    std::string pre(prefix);
    auto it = std::find_if(mc.begin(), mc.end(), [&](const auto& e) { return e.first.compare(0, pre.size(), pre) >= 0; });
    tovel_result r = f.seek(c, pre, p, exact);
    if (it == mc.end()) {
      EXPECT_EQ(r, tovel_failure);
      continue;
    }
    ASSERT_EQ(r, tovel_success);
    EXPECT_EQ(p.key, it->first);
    EXPECT_EQ(p.recno, it->second);
    EXPECT_EQ(exact, it->first.compare(0, pre.size(), pre) == 0);
  }
  // numeric seek, and duplicates in record order
  {
    std::string k = CdxFile::numeric_key(0);
    CdxPosition p;
    bool exact;
    ASSERT_EQ(f.seek(n, k, p, exact), tovel_success);
    auto it = mn.lower_bound({k, 0});
    EXPECT_EQ(p.recno, it->second);
    EXPECT_EQ(CdxFile::numeric_value(p.key), CdxFile::numeric_value(it->first));
  }

  f.close();
  CdxFile g;
  ASSERT_EQ(g.open(path), tovel_success);
  ASSERT_EQ(g.tag_count(), 3u);
  EXPECT_EQ(g.tag(0).name, "EMAIL");
  EXPECT_EQ(g.tag(0).expression, "UPPER(EMAIL)");
  EXPECT_EQ(g.tag(0).key_length, 40);
  EXPECT_EQ(g.find_tag("erased"), 2);
  expect_same(g, 0, mc);

  // a compact rewrite keeps every entry and tag
  std::vector<std::vector<CdxEntry>> all(3);
  for (const auto& e : mc) all[0].push_back({e.first, e.second});
  for (const auto& e : mn) all[1].push_back({e.first, e.second});
  for (const auto& e : ml) all[2].push_back({e.first, e.second});
  auto before = std::filesystem::file_size(path);
  ASSERT_EQ(g.rewrite(all), tovel_success);
  EXPECT_LT(std::filesystem::file_size(path), before);
  expect_same(g, 0, mc);
  expect_same(g, 1, mn);
  expect_same(g, 2, ml);
  // and the rewritten tree takes changes like any other
  ASSERT_EQ(g.insert(0, std::string(40, 'A'), 9999), tovel_success);
  mc.emplace(std::string(40, 'A'), 9999);
  expect_same(g, 0, mc);
  CdxFile::set_cache_budget(xbase::cdx_default_cache_budget);
  std::filesystem::remove_all(dir);
}

// index_dump prints each entry as its key (trailing blanks dropped) or its
// number, a blank, and the record number.
std::string as_dump(const Model& m, bool numeric) {
  std::string out;
  for (const auto& [key, rec] : m) {
    std::string k = key;
    if (numeric) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", CdxFile::numeric_value(key));
      k = buf;
    } else {
      while (!k.empty() && k.back() == ' ') k.pop_back();
    }
    out += k + " " + std::to_string(rec) + "\n";
  }
  return out;
}

TEST(Cdx, IndexDumpListsEveryTagInOurOrder) {
  std::string dir = scratch_dir();
  std::string path = dir + "/peer.cdx";
  ASSERT_EQ(CdxFile::create(path), tovel_success);
  CdxFile f;
  ASSERT_EQ(f.open(path), tovel_success);
  int c, d, n, l;
  ASSERT_EQ(f.add_tag("EMAILADDR", "UPPER(EMAILADDR)", 102, false, c), tovel_success);
  ASSERT_EQ(f.add_tag("JOINED", "DTOS(JOINED)", 8, false, d), tovel_success);
  ASSERT_EQ(f.add_tag("MEMBERID", "MEMBERID", 8, true, n), tovel_success);
  ASSERT_EQ(f.add_tag("ERASED", "ERASED", 1, false, l), tovel_success);
  Model mc, md, mn, ml;
  std::mt19937 rng(11);
  // record numbers past 2^21 make entries wider than four bytes
  for (uint32_t i = 1; i <= 3000; ++i) {
    uint32_t rec = i < 2000 ? i : 3000000 + i;
    std::string e = char_key(rng, 102);
    std::string date = i % 10 ? std::to_string(19900101 + rng() % 300000) : std::string(8, ' ');
    std::string num = CdxFile::numeric_key(int(rng() % 5000) - 100);
    std::string erased = i % 4 ? "F" : "T";
    f.insert(c, e, rec);
    f.insert(d, date, rec);
    f.insert(n, num, rec);
    f.insert(l, erased, rec);
    mc.emplace(e, rec);
    md.emplace(date, rec);
    mn.emplace(num, rec);
    ml.emplace(erased, rec);
  }
  for (int i = 0; i < 500; ++i) {
    auto it = std::next(mc.begin(), long(rng() % mc.size()));
    ASSERT_EQ(f.erase(c, it->first, it->second), tovel_success);
    mc.erase(it);
  }
  struct Dump {
    const char* tag;
    const char* type;
    const Model& model;
    bool numeric;
  };
  const Dump dumps[] = {{"EMAILADDR", "char", mc, false}, {"JOINED", "char", md, false},
                        {"MEMBERID", "num", mn, true},   {"ERASED", "char", ml, false}};
  for (const Dump& dp : dumps) {
    SCOPED_TRACE(dp.tag);
    std::string got = run(std::string("index_dump --type=") + dp.type + " " + path + " " + dp.tag + " 2>&1");
    EXPECT_EQ(got, as_dump(dp.model, dp.numeric));
  }
  // XBase::Index finds our keys with its own seeks
  std::string script = dir + "/seek.pl";
  FILE* s = fopen(script.c_str(), "w");
  ASSERT_NE(s, nullptr);
  fputs("use XBase::Index; my $i = XBase::Index->new($ARGV[0], 'tag' => $ARGV[1], 'type' => 'char');\n"
        "$i->prepare_select_eq($ARGV[2]); my ($k, $r) = $i->fetch; print \"$k $r\\n\";\n",
        s);
  fclose(s);
  for (int probe = 0; probe < 5; ++probe) {
    auto it = std::next(mc.begin(), long(rng() % mc.size()));
    std::string key = it->first;
    while (key.back() == ' ') key.pop_back();
    std::string got = run("perl " + script + " " + path + " EMAILADDR '" + key + "' 2>&1");
    EXPECT_EQ(got, key + " " + std::to_string(mc.lower_bound({it->first, 0})->second) + "\n");
  }
  std::filesystem::remove_all(dir);
}

// The pages an update changes reach the file at its end: many changes in
// one update, with a cache too small to keep what they changed, leave the
// same tree in memory and on the disk, leaves emptied and given back to the
// free list on the way and taken again.
TEST(Cdx, ChangesGatheredInOneUpdateReachTheFileWhole) {
  CdxFile::set_cache_budget(16 << 10);
  std::string dir = scratch_dir();
  std::string path = dir + "/batch.cdx";
  ASSERT_EQ(CdxFile::create(path), tovel_success);
  CdxFile f;
  ASSERT_EQ(f.open(path), tovel_success);
  int c = -1;
  ASSERT_EQ(f.add_tag("EMAIL", "UPPER(EMAIL)", 40, false, c), tovel_success);
  Model m;
  std::mt19937 rng(5);
  std::vector<std::string> keys(1);
  for (uint32_t rec = 1; rec <= 2000; ++rec) {
    keys.push_back(char_key(rng, 40));
    ASSERT_EQ(f.insert(c, keys[rec], rec), tovel_success);
    m.emplace(keys[rec], rec);
  }
  ASSERT_EQ(f.begin_update(), tovel_success);
  // a run of neighbours in key order goes whole: its leaves empty out
  auto from = std::next(m.begin(), 300);
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(f.erase(c, from->first, from->second), tovel_success);
    keys[from->second].clear();
    from = m.erase(from);
  }
  for (int i = 0; i < 3000; ++i) {
    uint32_t rec = 1 + rng() % 2000;
    if (!keys[rec].empty()) {
      ASSERT_EQ(f.erase(c, keys[rec], rec), tovel_success);
      m.erase({keys[rec], rec});
    }
    keys[rec] = char_key(rng, 40);
    ASSERT_EQ(f.insert(c, keys[rec], rec), tovel_success);
    m.emplace(keys[rec], rec);
  }
  ASSERT_EQ(f.end_update(), tovel_success);
  expect_same(f, c, m);
  EXPECT_EQ(run("index_dump --type=char " + path + " EMAIL 2>&1"), as_dump(m, false));
  CdxFile::set_cache_budget(xbase::cdx_default_cache_budget);
  std::filesystem::remove_all(dir);
}

// Keys that go at the end of their leaf, as a queue's rows bring them
// (growing numbers, one status for all, blank columns), with record numbers
// that outgrow the entry's width on the way: the tree reads the same here
// and to XBase::Index.
TEST(Cdx, EntriesAddedAtTheEndReadTheSameToAPeer) {
  std::string dir = scratch_dir();
  std::string path = dir + "/queue.cdx";
  ASSERT_EQ(CdxFile::create(path), tovel_success);
  CdxFile f;
  ASSERT_EQ(f.open(path), tovel_success);
  int id = -1, status = -1, blank = -1, number = -1;
  ASSERT_EQ(f.add_tag("ID", "ID", 10, false, id), tovel_success);
  ASSERT_EQ(f.add_tag("STATUS", "STATUS", 12, false, status), tovel_success);
  ASSERT_EQ(f.add_tag("LOCKNAME", "LOCKNAME", 30, false, blank), tovel_success);
  ASSERT_EQ(f.add_tag("SCORE", "SCORE", 8, true, number), tovel_success);
  Model mi, ms, mb, mn;
  for (uint32_t i = 1; i <= 3000; ++i) {
    const uint32_t rec = i <= 2500 ? i : 2097000 + i;  // past 2^21: wider entries
    char idkey[16];
    std::snprintf(idkey, sizeof idkey, "%10u", rec);
    const std::string num = CdxFile::numeric_key(i / 3);
    ASSERT_EQ(f.insert(id, idkey, rec), tovel_success);
    ASSERT_EQ(f.insert(status, "new", rec), tovel_success);
    ASSERT_EQ(f.insert(blank, "", rec), tovel_success);
    ASSERT_EQ(f.insert(number, num, rec), tovel_success);
    mi.emplace(idkey, rec);
    ms.emplace(std::string("new").append(9, ' '), rec);
    mb.emplace(std::string(30, ' '), rec);
    mn.emplace(num, rec);
  }
  expect_same(f, id, mi);
  expect_same(f, status, ms);
  expect_same(f, blank, mb);
  expect_same(f, number, mn);
  for (const auto& [tag, type, model, numeric] : {std::tuple{"ID", "char", &mi, false},
                                                   {"STATUS", "char", &ms, false},
                                                   {"LOCKNAME", "char", &mb, false},
                                                   {"SCORE", "num", &mn, true}}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(run(std::string("index_dump --type=") + type + " " + path + " " + tag + " 2>&1"),
              as_dump(*model, numeric));
  }
  std::filesystem::remove_all(dir);
}

TEST(Cdx, AnotherProcessesChangeIsSeen) {
  std::string dir = scratch_dir();
  std::string path = dir + "/x.cdx";
  ASSERT_EQ(CdxFile::create(path), tovel_success);
  CdxFile f;
  ASSERT_EQ(f.open(path), tovel_success);
  int t;
  ASSERT_EQ(f.add_tag("NAME", "UPPER(NAME)", 10, false, t), tovel_success);
  for (uint32_t r = 1; r <= 500; ++r) f.insert(t, "K" + std::to_string(r), r);
  CdxPosition p;
  bool exact;
  ASSERT_EQ(f.seek(t, "K250", p, exact), tovel_success);
  pid_t child = ::fork();
  if (child == 0) {
    CdxFile g;
    bool ok = g.open(path) == tovel_success && g.erase(0, "K251", 251) == tovel_success &&
              g.insert(0, "K2505", 900) == tovel_success;
    int u = -1;
    ok = ok && g.add_tag("CITY", "UPPER(CITY)", 6, false, u) == tovel_success;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // the position finds its place again and sees the other process's entries
  ASSERT_EQ(f.next(p), tovel_success);
  EXPECT_EQ(p.recno, 900u);
  ASSERT_EQ(f.next(p), tovel_success);
  EXPECT_EQ(p.recno, 252u);
  EXPECT_EQ(f.find_tag("CITY"), 1);
  std::filesystem::remove_all(dir);
}

// The writer of the test below stops before one of its writes and waits for
// the reader to let it go on.
int pause_pipe = -1, resume_pipe = -1;
uint64_t writes_in_update = 0, pause_at = 0;
int pause_before_write(int, uint64_t) {
  if (++writes_in_update == pause_at) {
    char c = char(pause_at);
    if (::write(pause_pipe, &c, 1) != 1 || ::read(resume_pipe, &c, 1) != 1) ::_exit(2);
  }
  return 0;
}

// Whether a request for a lock on the file of INODE waits: the kernel lists
// each waiting request in /proc/locks, marked "->".
bool lock_request_waits(ino_t inode) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") == std::string::npos) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      const size_t colon = word.rfind(':');
      if (colon != std::string::npos && colon + 1 < word.size() && word.find(':') != colon &&
          word.substr(colon + 1) == std::to_string(inode))
        return true;
    }
  }
  return false;
}

// A writer in another process slides two tags' windows along (each update
// erases ten entries at each tag's front and adds ten at its end), so that
// pages leave one tag for the free list and the other tag takes them within
// the same update; it stops midway through an update, before its first,
// second, ... write in turn, while a reader here walks one tag (the next
// update waits for the walk). The reader never sees the update half done: every walk gives the whole window, in
// order, of its own tag's entries only, and never takes the tag for damaged.
TEST(Cdx, AReaderInAnotherProcessNeverSeesAnUpdateHalfDone) {
  // Without the kernel's list of locks a walk that waits could not be told
  // from one still running.
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks";
  std::string dir = scratch_dir();
  std::string path = dir + "/x.cdx";
  ASSERT_EQ(CdxFile::create(path), tovel_success);
  constexpr uint32_t kWindow = 600, kStep = 10, kUpdates = 120;
  const auto key = [](char tag, uint32_t n) {
    std::string k = std::string(1, tag) + std::to_string(1000000 + n);
    k.resize(60, ' ');
    return k;
  };
  {
    CdxFile w;
    ASSERT_EQ(w.open(path), tovel_success);
    int a = -1, b = -1;
    ASSERT_EQ(w.add_tag("A", "A", 60, false, a), tovel_success);
    ASSERT_EQ(w.add_tag("B", "B", 60, false, b), tovel_success);
    for (uint32_t n = 1; n <= kWindow; ++n)
      for (int tag : {a, b}) ASSERT_EQ(w.insert(tag, key(char('A' + tag), n), n), tovel_success);
  }
  int paused[2], resume[2];
  ASSERT_EQ(::pipe(paused), 0);
  ASSERT_EQ(::pipe(resume), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(paused[0]);
    ::close(resume[1]);
    pause_pipe = paused[1];
    resume_pipe = resume[0];
    xbase::write_fault_call = pause_before_write;
    // A path of its own: the child's state, descriptor and locks are its
    // own, as another program's would be.
    CdxFile w;
    bool ok = w.open(dir + "/./x.cdx") == tovel_success;
    for (uint32_t u = 0; ok && u < kUpdates; ++u) {
      writes_in_update = 0;
      pause_at = 1 + u % 12;
      ok = w.begin_update() == tovel_success;
      for (uint32_t n = u * kStep + 1; n <= (u + 1) * kStep; ++n)
        for (int tag = 0; ok && tag < 2; ++tag)
          ok = w.erase(tag, key(char('A' + tag), n), n) == tovel_success &&
               w.insert(tag, key(char('A' + tag), kWindow + n), kWindow + n) == tovel_success;
      ok = w.end_update() == tovel_success && ok;
      // The reader walks this update's outcome before the next one begins.
      char go = 0;
      if (writes_in_update >= pause_at && ::read(resume_pipe, &go, 1) != 1) ::_exit(2);
    }
    ::_exit(ok ? 0 : 1);
  }
  ::close(paused[1]);
  ::close(resume[0]);
  // Pages come from the file rather than from what the reader read before.
  CdxFile::set_cache_budget(16 << 10);
  CdxFile r;
  ASSERT_EQ(r.open(path), tovel_success);
  struct stat file;
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  int walks = 0;
  for (char c; ::read(paused[0], &c, 1) == 1; ++walks) {
    std::string problem;
    std::atomic<bool> walked{false};
    std::thread reader([&] {
      CdxPosition p;
      uint32_t first = 0, last = 0;
      for (tovel_result got = r.first(0, p); got == tovel_success && problem.empty(); got = r.next(p)) {
        if (p.key != key('A', p.recno) || (last && p.recno != last + 1))
          problem = "after entry " + std::to_string(last) + " came " + p.key.substr(0, 8);
        if (!first) first = p.recno;
        last = p.recno;
      }
      if (problem.empty() && last + 1 - first != kWindow)
        problem = "entries " + std::to_string(first) + " to " + std::to_string(last);
      if (r.corrupt(0)) problem += ", the tag taken for damaged";
      walked = true;
    });
    // The writer goes on once the walk has ended or waits for the writer's
    // lock, which it gets once the writer has gone on to the end of its
    // update; the writer's next update waits for the walk. Each step of a
    // walk is one state of the file, the walk as a whole is not: a writer
    // let go while a walk that did not wait (a pause before the update's
    // first write) still runs would end the update in the middle of it.
    for (int look = 0; look < 60000 && !walked && !lock_request_waits(file.st_ino); ++look) ::usleep(1000);
    ASSERT_EQ(::write(resume[1], "c", 1), 1);
    reader.join();
    ASSERT_EQ(::write(resume[1], "g", 1), 1);
    EXPECT_EQ(problem, "") << "walk " << walks << ", the writer stopped before its write " << int(c);
    if (!problem.empty()) break;
  }
  ::close(paused[0]);
  ::close(resume[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(walks, 40);
  CdxFile::set_cache_budget(xbase::cdx_default_cache_budget);
  std::filesystem::remove_all(dir);
}

TEST(Cdx, ADamagedPageMarksTheTagCorrupt) {
  std::string dir = scratch_dir();
  std::string path = dir + "/bad.cdx";
  ASSERT_EQ(CdxFile::create(path), tovel_success);
  uint32_t root = 0;
  {
    CdxFile f;
    ASSERT_EQ(f.open(path), tovel_success);
    int t;
    ASSERT_EQ(f.add_tag("NAME", "UPPER(NAME)", 10, false, t), tovel_success);
    for (uint32_t r = 1; r <= 50; ++r) f.insert(t, "K" + std::to_string(r), r);
    root = f.tag(0).header + 1024;
  }
  // Damage the root leaf the way a foreign writer would: with the counters
  // of the directory and the tag bumped, so that every handle re-reads.
  uint32_t header = root - 1024;
  {
    FILE* w = fopen(path.c_str(), "r+b");
    ASSERT_NE(w, nullptr);
    fseek(w, long(root), SEEK_SET);
    std::string junk(512, '\xEE');
    fwrite(junk.data(), 1, junk.size(), w);
    for (long at : {8L, long(header) + 8}) {
      unsigned char c[4];
      fseek(w, at, SEEK_SET);
      ASSERT_EQ(fread(c, 1, 4, w), 4u);
      c[3] = static_cast<unsigned char>(c[3] + 1);
      fseek(w, at, SEEK_SET);
      fwrite(c, 1, 4, w);
    }
    fclose(w);
  }
  CdxFile g;
  ASSERT_EQ(g.open(path), tovel_success);
  CdxPosition p;
  EXPECT_EQ(g.first(0, p), tovel_failure);
  EXPECT_TRUE(g.corrupt(0));
  EXPECT_EQ(g.insert(0, "K7", 7), tovel_failure);
  std::vector<CdxEntry> fresh = {{"B", 2}, {"A", 1}};
  ASSERT_EQ(g.replace_all(0, fresh), tovel_success);
  EXPECT_FALSE(g.corrupt(0));
  ASSERT_EQ(g.first(0, p), tovel_success);
  EXPECT_EQ(p.recno, 1u);
  std::filesystem::remove_all(dir);
}

// Two files of six tags with long keys, as the archive's, grow to many
// times the budget, each giving back only its own pages: the pages kept stay
// within it, and so does the heap
// (the cache's own bookkeeping follows the pages kept, not the files'
// size or their number of tags), while every entry is still found.
TEST(Cdx, PagesKeptStayWithinTheBudgetWhileTheFilesGrow) {
  const size_t budget = 512 << 10;
  CdxFile::set_cache_budget(budget);
  std::string dir = scratch_dir();
  const int tags = 6;
  const uint32_t rows = 2500;
  const uint16_t key_length = 200;
  std::vector<CdxFile> files(2);
  std::vector<std::string> paths;
  for (size_t i = 0; i < files.size(); ++i) {
    paths.push_back(dir + "/t" + std::to_string(i) + ".cdx");
    ASSERT_EQ(CdxFile::create(paths[i]), tovel_success);
    ASSERT_EQ(files[i].open(paths[i]), tovel_success);
    for (int t = 0; t < tags; ++t) {
      int index = -1;
      ASSERT_EQ(files[i].add_tag("T" + std::to_string(t), "T", key_length, false, index), tovel_success);
    }
  }
  // Keys in no order (a subject, a sender), made again from the row.
  auto key = [&](int t, uint32_t rec) {
    uint32_t h = (rec + 1) * 2654435761u ^ uint32_t(t) * 40503u;
    std::string k = "Subject " + std::to_string(h) + " of row " + std::to_string(rec);
    k.resize(key_length, ' ');
    return k;
  };
  const size_t heap_before = live_heap_bytes();
  size_t most_kept = 0;
  for (uint32_t rec = 1; rec <= rows; ++rec)
    for (CdxFile& f : files)
      for (int t = 0; t < tags; ++t) {
        ASSERT_EQ(f.insert(t, key(t, rec), rec), tovel_success);
        most_kept = std::max(most_kept, CdxFile::cached_bytes());
      }
  const size_t heap_growth = live_heap_bytes() - heap_before;
  size_t file_bytes = 0;
  for (const std::string& path : paths) file_bytes += std::filesystem::file_size(path);
  // The decoded entries alone are 2 x 6 x 2500 x 200 bytes = 6 MB.
  EXPECT_GT(file_bytes, 2 * budget);
  // Beyond it at most the pages one insert has in hand (a path of the deep
  // trees that two keys a branch make), which a turn of the clock keeps.
  EXPECT_LE(most_kept, budget + (32 << 10));
  EXPECT_GT(CdxFile::cached_bytes(), budget / 2);
  EXPECT_LT(heap_growth, budget + (256 << 10));
  for (CdxFile& f : files)
    for (int t = 0; t < tags; ++t)
      for (uint32_t rec = 1; rec <= rows; rec += 97) {
        CdxPosition pos;
        bool exact = false;
        ASSERT_EQ(f.seek(t, key(t, rec), pos, exact), tovel_success);
        EXPECT_TRUE(exact);
        EXPECT_EQ(pos.recno, rec);
      }
  CdxFile::set_cache_budget(xbase::cdx_default_cache_budget);
  files.clear();
  std::filesystem::remove_all(dir);
}

// An idle file that holds more than the budget gives back only when it is
// next used; until then a small file in use keeps the pages it uses (its
// root here) instead of reading them again at every seek.
TEST(Cdx, AFileInUseKeepsItsPagesBesideAnIdleFileOverTheBudget) {
  CdxFile::set_cache_budget(xbase::cdx_default_cache_budget);
  std::string dir = scratch_dir();
  CdxFile big, small;
  int index = -1;
  ASSERT_EQ(CdxFile::create(dir + "/big.cdx"), tovel_success);
  ASSERT_EQ(big.open(dir + "/big.cdx"), tovel_success);
  ASSERT_EQ(big.add_tag("SUBJECT", "SUBJECT", 200, false, index), tovel_success);
  auto key = [](uint32_t n, size_t length) {
    std::string k = "Entry " + std::to_string(n * 2654435761u) + " " + std::to_string(n);
    k.resize(length, ' ');
    return k;
  };
  for (uint32_t n = 1; n <= 1000; ++n) ASSERT_EQ(big.insert(0, key(n, 200), n), tovel_success);
  const size_t held_by_big = CdxFile::cached_bytes();
  CdxFile::set_cache_budget(held_by_big / 2);
  ASSERT_EQ(CdxFile::create(dir + "/small.cdx"), tovel_success);
  ASSERT_EQ(small.open(dir + "/small.cdx"), tovel_success);
  ASSERT_EQ(small.add_tag("NAME", "NAME", 20, false, index), tovel_success);
  for (uint32_t n = 1; n <= 10; ++n) ASSERT_EQ(small.insert(0, key(n, 20), n), tovel_success);
  for (int round = 0; round < 3; ++round)
    for (uint32_t n = 1; n <= 10; ++n) {
      CdxPosition pos;
      bool exact = false;
      ASSERT_EQ(small.seek(0, key(n, 20), pos, exact), tovel_success);
      ASSERT_TRUE(exact);
      EXPECT_EQ(pos.recno, n);
    }
  EXPECT_GT(CdxFile::cached_bytes(), held_by_big);
  // The big file's next changes bring the whole under the budget: the first
  // turn of its clock finds every page used, the next lets the unused go.
  for (uint32_t n = 1001; n <= 1003; ++n) ASSERT_EQ(big.insert(0, key(n, 200), n), tovel_success);
  EXPECT_LE(CdxFile::cached_bytes(), held_by_big / 2);
  CdxFile::set_cache_budget(xbase::cdx_default_cache_budget);
  std::filesystem::remove_all(dir);
}

}  // namespace
