// Several writers at once: threads with their own handles, a second process
// in lock step with this one, and a process killed in the middle of appends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/xbase/scratch.h"
#include "xbase/xbase.h"

using xbase::OpenMode;
using xbase::Status;
using xbase::Table;

namespace {

// The layout the append_row and row_is helpers expect. Tables created with other columns, such as
// the wide one below, cannot use them.
const std::vector<xbase::FieldDef> fields = {{"Who", 'C', 10, 0}, {"Seq", 'N', 10, 0}, {"Body", 'M', 10, 0}};

// The text names its own row and is then filled to a varying length, so a memo that is cut short
// or belongs to another row does not compare equal. For "k" and 27 it is "k 27" followed by 27
// times 'b'; at 200 the filler is empty.
std::string body_of(const std::string& who, long seq) {
  return who + " " + std::to_string(seq) + std::string(size_t(seq % 200), char('a' + seq % 26));
}

// Runs the steps in the order an append needs and stops at the first that fails, returning its
// status. After ok the new row is the current one, so callers can ask t.recno() for its number.
Status append_row(Table& t, const std::string& who, long seq) {
  Status s = t.append_start();
  if (s == Status::ok) s = t.set("Who", who);
  if (s == Status::ok) s = t.set("Seq", std::to_string(seq));
  if (s == Status::ok) s = t.set("Body", body_of(who, seq));
  if (s == Status::ok) s = t.append();
  return s;
}

// The row at RECNO holds WHO's row SEQ, memo included.
::testing::AssertionResult row_is(Table& t, uint32_t recno, const std::string& who, long seq) {
  // Moves the handle, which stays on this row afterwards.
  if (t.go(recno) != Status::ok) return ::testing::AssertionFailure() << "no row " << recno;
  std::string w, n, body;
  t.get("Who", w);
  t.get("Seq", n);
  if (t.get("Body", body) != Status::ok) return ::testing::AssertionFailure() << "memo of " << recno;
  // Who comes back padded with blanks and is trimmed first, while std::stol skips the blanks in
  // front of the number by itself.
  if (trim_right(w) != who || std::stol(n) != seq || body != body_of(who, seq))
    return ::testing::AssertionFailure() << "row " << recno << " holds " << w << " " << n;
  return ::testing::AssertionSuccess();
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe; the next call
// finds it there. It blocks until a full line has come, and returns false at the end of the pipe
// or on an error, dropping an unfinished line.
bool read_line(int fd, long& value) {
  std::string text;
  char c;
  while (read(fd, &c, 1) == 1) {
    if (c == '\n') {
      value = std::stol(text);
      return true;
    }
    text += c;
  }
  return false;
}

void write_line(int fd, long value) {
  std::string text = std::to_string(value) + "\n";
  (void)!write(fd, text.data(), text.size());
}

TEST(Concurrency, ThreadsAppendingThroughTheirOwnHandlesLoseNothing) {
  ScratchDir dir;
  {
    Table t;
    ASSERT_EQ(t.create(dir.file("t"), fields), Status::ok);
  }
  const int threads = 4, rows = 250;
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int w = 0; w < threads; ++w)
    workers.emplace_back([&, w] {
      // Each thread opens its own handle. Failures are counted in an atomic and checked on the
      // main thread once all workers have joined.
      Table t;
      if (t.open(dir.file("t"), OpenMode::shared) != Status::ok) ++failures;
      for (int i = 0; i < rows; ++i)
        if (append_row(t, "t" + std::to_string(w), i) != Status::ok) ++failures;
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  Table t;
  ASSERT_EQ(t.open(dir.file("t"), OpenMode::read_only), Status::ok);
  uint32_t count = 0;
  ASSERT_EQ(t.record_count(count), Status::ok);
  ASSERT_EQ(count, uint32_t(threads * rows));
  // next[w] is the sequence number due from writer w. Rows of different writers may alternate in
  // any way, but each writer's must run 0, 1, 2 and so on, so together with the count of 1000 a
  // lost or doubled row shows up.
  std::vector<int> next(threads, 0);
  std::string w, n;
  for (uint32_t r = 1; r <= count; ++r) {
    ASSERT_EQ(t.go(r), Status::ok);
    t.get("Who", w);
    // The digit after the 't' is the writer's index: "t2" gives 2.
    int writer = std::stoi(trim_right(w).substr(1));
    ASSERT_TRUE(row_is(t, r, trim_right(w), next[size_t(writer)]));
    ++next[size_t(writer)];  // each writer's rows keep their order
  }
}

// Readers on other threads while the files grow past their maps several
// times: every row a reader finds is whole.
TEST(Concurrency, ReadersWhileTheFilesGrowSeeWholeRows) {
  ScratchDir dir;
  // A record is 261 bytes with its deletion mark, so 12000 rows make the table file about 3 MB.
  const std::vector<xbase::FieldDef> wide = {{"Seq", 'N', 10, 0}, {"Text", 'C', 240, 0}, {"Body", 'M', 10, 0}};
  Table writer;
  ASSERT_EQ(writer.create(dir.file("t"), wide), Status::ok);
  // Fills the column completely, so it compares without trimming, and the letter changes from row
  // to row, which exposes text taken from a neighbour.
  auto text_of = [](long seq) { return std::string(240, char('A' + seq % 26)); };
  const long rows = 12000;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto reader = [&](OpenMode mode) {
    Table t;
    std::string seq, text, body;
    uint32_t seed = 12345;
    while (!done.load()) {
      if (t.open(dir.file("t"), mode) != Status::ok) {
        ++failures;
        return;
      }
      for (int i = 0; i < 200; ++i) {
        uint32_t count = 0;
        if (t.record_count(count) != Status::ok) ++failures;
        // The writer may not have added a row yet, and the remainder below cannot be taken with a
        // count of zero.
        if (count == 0) continue;
        seed = seed * 1103515245u + 12345u;
        // Picks a row from 1 to count. The shift drops the generator's low bits, which repeat in
        // short cycles.
        uint32_t r = 1 + (seed >> 8) % count;
        if (t.go(r) != Status::ok || t.get("Seq", seq) != Status::ok || t.get("Text", text) != Status::ok ||
            t.get("Body", body) != Status::ok) {
          ++failures;
          continue;
        }
        long n = std::stol(seq);
        // The writer numbers its rows from 1 in record order, so row r must hold sequence number
        // r, and the text and memo that follow from it.
        if (n != long(r) || text != text_of(n) || body != body_of("w", n)) ++failures;
      }
      t.close();  // read-only handles come and go, the writer's map stays
    }
  };
  std::thread shared_reader(reader, OpenMode::shared), read_only_reader(reader, OpenMode::read_only);
  for (long i = 1; i <= rows; ++i) {
    ASSERT_EQ(writer.append_start(), Status::ok);
    ASSERT_EQ(writer.set("Seq", std::to_string(i)), Status::ok);
    ASSERT_EQ(writer.set("Text", text_of(i)), Status::ok);
    ASSERT_EQ(writer.set("Body", body_of("w", i)), Status::ok);
    ASSERT_EQ(writer.append(), Status::ok);
  }
  // Set only after the last append, so the readers keep going while the files grow. The counter is
  // read after both have joined.
  done = true;
  shared_reader.join();
  read_only_reader.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(Concurrency, TwoProcessesSeeEachOthersRowsAtOnce) {
  ScratchDir dir;
  Table mine;
  ASSERT_EQ(mine.create(dir.file("t"), fields), Status::ok);
  // One pipe for each direction. Each side sends the number of the row it has just appended and
  // waits for the other's, so the rows alternate: round i is child row 2i + 1, then parent row 2i
  // + 2.
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  const int rounds = 40;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other process: appends a row, then checks the row the parent
    // appended in answer, rows and memos as soon as each append returned.
    Table t;
    int ok = t.open(dir.file("t"), OpenMode::shared) == Status::ok;
    for (long i = 0; ok && i < rounds; ++i) {
      ok = append_row(t, "child", i) == Status::ok;
      // Sent only after the append has returned, so the parent looks for the row at once. A
      // failure is sent as -1, which ends the parent's loop at its check for a positive number.
      write_line(to_parent[1], ok ? long(t.recno()) : -1);
      long recno;
      ok = ok && read_line(to_child[0], recno) && recno > 0 && row_is(t, uint32_t(recno), "parent", i);
    }
    // Record numbers start at 1, so 0 cannot be taken for a row and marks a good end.
    write_line(to_parent[1], ok ? 0 : -1);
    // _exit runs no destructors, so the child's copies of mine and dir are not torn down while the
    // parent still uses them.
    _exit(ok ? 0 : 1);
  }
  for (long i = 0; i < rounds; ++i) {
    long recno;
    ASSERT_TRUE(read_line(to_parent[0], recno));
    ASSERT_GT(recno, 0);
    ASSERT_TRUE(row_is(mine, uint32_t(recno), "child", i));
    ASSERT_EQ(append_row(mine, "parent", i), Status::ok);
    write_line(to_child[1], long(mine.recno()));
  }
  long done;
  ASSERT_TRUE(read_line(to_parent[0], done));
  EXPECT_EQ(done, 0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  uint32_t count = 0;
  ASSERT_EQ(mine.record_count(count), Status::ok);
  EXPECT_EQ(count, uint32_t(2 * rounds));
}

// The parent's handle is open across fork(), so the child must not inherit
// it: its appends must lock against the parent's, not share its locks.
TEST(Concurrency, TwoProcessesAppendingAtOnceLoseNothing) {
  ScratchDir dir;
  Table mine;
  ASSERT_EQ(mine.create(dir.file("t"), fields), Status::ok);
  const long rows = 300;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Table t;
    Status s = t.open(dir.file("t"), OpenMode::shared);
    bool ok = s == Status::ok;
    // The status is stored inside the condition so that the message below can name the failure
    // that ended the loop.
    for (long i = 0; ok && i < rows; ++i) ok = (s = append_row(t, "child", i)) == Status::ok;
    if (!ok) fprintf(stderr, "child: %s\n", xbase::status_text(s));
    _exit(ok ? 0 : 1);
  }
  for (long i = 0; i < rows; ++i) ASSERT_EQ(append_row(mine, "parent", i), Status::ok);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  uint32_t count = 0;
  ASSERT_EQ(mine.record_count(count), Status::ok);
  ASSERT_EQ(count, uint32_t(2 * rows));
  // Index 0 counts the parent's rows and 1 the child's. There is no hand-over between the two
  // here, so only the order within each process is fixed.
  long next[2] = {0, 0};
  std::string who;
  for (uint32_t r = 1; r <= count; ++r) {
    ASSERT_EQ(mine.go(r), Status::ok);
    mine.get("Who", who);
    int k = trim_right(who) == "child";
    ASSERT_TRUE(row_is(mine, r, k ? "child" : "parent", next[k]));
    ++next[k];
  }
}

TEST(Concurrency, KillDuringAppendsKeepsEveryReturnedRow) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    ScratchDir dir;
    {
      Table t;
      ASSERT_EQ(t.create(dir.file("t"), fields), Status::ok);
    }
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Table t;
      if (t.open(dir.file("t"), OpenMode::shared) != Status::ok) _exit(1);
      // Appends without end; only the kill or a failed append stops it. A number is sent after its
      // append has returned, so each one the parent reads stands for a finished row.
      for (long i = 0;; ++i) {
        if (append_row(t, "k", i) != Status::ok) _exit(1);
        write_line(acks[1], i);
      }
    }
    ::close(acks[1]);
    // The parent's write end is already closed, so once the child is dead the draining loop below
    // reaches the end of the pipe and does not block. The kill comes after the acknowledgement of
    // row 200, 350 or 500.
    long acknowledged = -1, seq;
    const long wanted = 200 + attempt * 150;
    while (acknowledged < wanted && read_line(acks[0], seq)) acknowledged = seq;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    while (read_line(acks[0], seq)) acknowledged = seq;  // rows acknowledged before the kill landed
    ::close(acks[0]);
    // An exit by _exit(1) would mean an append had failed before the kill, and the rest would then
    // prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own";
    Table t;
    ASSERT_EQ(t.open(dir.file("t"), OpenMode::shared), Status::ok);
    uint32_t count = 0;
    ASSERT_EQ(t.record_count(count), Status::ok);
    // Sequence numbers start at 0, so acknowledging 200 means at least 201 rows. There may be
    // more, since the kill can land between an append and its acknowledgement.
    ASSERT_GE(long(count), acknowledged + 1);
    for (uint32_t r = 1; r <= count; ++r) ASSERT_TRUE(row_is(t, r, "k", long(r) - 1));
    // And the table takes new rows after the torn one.
    ASSERT_EQ(append_row(t, "k", long(count)), Status::ok);
    ASSERT_TRUE(row_is(t, count + 1, "k", long(count)));
  }
}

TEST(Concurrency, ExclusiveInAnotherProcessRefusesWritersNotReaders) {
  ScratchDir dir;
  {
    Table t;
    ASSERT_EQ(t.create(dir.file("t"), fields), Status::ok);
    ASSERT_EQ(append_row(t, "x", 1), Status::ok);
  }
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Table t;
    bool ok = t.open(dir.file("t"), OpenMode::exclusive) == Status::ok;
    write_line(ready[1], ok ? 1 : -1);
    long go;
    // Holds the table open until the parent has made its attempts and writes to the pipe.
    read_line(release[0], go);
    // _exit skips the destructor of t, so it is the end of the process that gives up the lock, not
    // a close().
    _exit(ok ? 0 : 1);
  }
  long ok;
  ASSERT_TRUE(read_line(ready[0], ok));
  ASSERT_EQ(ok, 1);
  Table t;
  // The child reported success before this point, so its exclusive hold is already in place when
  // these opens are tried.
  EXPECT_EQ(t.open(dir.file("t"), OpenMode::shared), Status::locked);
  EXPECT_EQ(t.open(dir.file("t"), OpenMode::exclusive), Status::locked);
  ASSERT_EQ(t.open(dir.file("t"), OpenMode::read_only), Status::ok);
  EXPECT_TRUE(row_is(t, 1, "x", 1));
  EXPECT_EQ(t.close(), Status::ok);
  write_line(release[1], 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The lock went with the process.
  EXPECT_EQ(t.open(dir.file("t"), OpenMode::shared), Status::ok);
}

}  // namespace
