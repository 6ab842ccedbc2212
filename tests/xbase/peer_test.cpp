// Round trips with other FoxPro readers and writers: tables we write are read
// by python3-dbfread and pgdbf, tables python3-dbf writes are read by us (and
// by the command-line driver), and rows we add to them are read back by
// python3-dbf.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sstream>

#include "tests/support/process.h"
#include "tests/xbase/scratch.h"
#include "xbase/xbase.h"

using xbase::OpenMode;
using xbase::Status;
using xbase::Table;

namespace {

// These paths are whole prefixes: peers ends in a slash, so a script name is simply appended to
// it. The two directory macros must expand to string literals, because they are joined to the text
// beside them at compile time.
const std::string python = "/usr/bin/python3";
const std::string peers = TOVEL_SOURCE_DIR "/tests/xbase/peers/";
const std::string driver = TOVEL_BINARY_DIR "/tests/xbase/xbase_driver";

// EVP_Digest hashes the whole buffer in one call and sets size, which is 32 for SHA-256. Each byte
// then gives two digits, high half first, so the result is 64 lowercase characters.
std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Repeatable text: 60 letters, then a newline, over and over until size is reached. The seed only
// shifts where the alphabet starts, so memos with different seeds differ from their first byte.
// With seed 'c' (99) the first letter is 'a' + 99 % 26, that is 'v'.
std::string text_memo(size_t size, char seed) {
  std::string s;
  s.reserve(size);
  for (size_t i = 0; s.size() < size; ++i) s += (i % 61 == 60) ? '\n' : char('a' + (i + size_t(seed)) % 26);
  return s;
}

std::string binary_memo(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 7;
  // The first 256 bytes count from 0 to 255, so a memo of 256 bytes or more holds each byte value
  // at least once. After that comes the top byte of a generator whose 32-bit arithmetic wraps,
  // which gives the same bytes on each run.
  for (size_t i = 0; i < size; ++i) s[i] = i < 256 ? char(i) : char((x = x * 1103515245u + 12345u) >> 24);
  return s;
}

// One row as the tests hand it to Table::set and later expect it back. An empty string stands for
// a blank field, born is YYYYMMDD, and ok is "T", "F" or empty.
struct Row {
  std::string name, age, born, ok, note;
  bool deleted;
};

// C, N, D, L and M columns; deleted rows; memos of 0, 1 bytes, 100 KB, 10 MB.
std::vector<Row> sample_rows() {
  // The last row's memo holds a carriage return, a newline, a tab and a backslash, the four
  // characters that pgdbf_escape has to translate.
  return {
      {"alice", "42", "20010105", "T", "", false},
      {"bob", "-7", "", "F", "x", true},
      {"carol", "0", "19991231", "", text_memo(100 * 1024, 'c'), false},
      {"dave", "12345", "20260228", "T", text_memo(10 * 1000 * 1000, 'd'), false},
      {"erin", "", "", "", text_memo(100 * 1024, 'e'), true},
      {"frank", "99", "20000229", "F", "line one\r\nline two\ttabbed \\ back", false},
  };
}

// Callers pass a path without an extension and afterwards read t.dbf and t.fpt. A failed ASSERT
// returns from this function only, so the calling test still runs on and compares whatever was
// written.
void write_table(const std::string& path, const std::vector<Row>& rows) {
  Table t;
  ASSERT_EQ(t.create(path, {{"Name", 'C', 20, 0}, {"Age", 'N', 6, 0}, {"Born", 'D', 8, 0}, {"Ok", 'L', 1, 0},
                            {"Note", 'M', 10, 0}}),
            Status::ok);
  for (const auto& r : rows) {
    ASSERT_EQ(t.append_start(), Status::ok);
    // Writing std::pair on the first entry fixes the element type for the braced ones after it.
    // The pairs hold pointers to the strings, so building the list does not copy a 10 MB memo.
    for (auto [name, value] : {std::pair{"Name", &r.name}, {"Age", &r.age}, {"Born", &r.born}, {"Ok", &r.ok},
                               {"Note", &r.note}}) {
      ASSERT_EQ(t.set(name, *value), Status::ok);
    }
    ASSERT_EQ(t.append(), Status::ok);
    // The mark is set after append(), when the new row is the current one.
    if (r.deleted) {
      ASSERT_EQ(t.set_deleted(true), Status::ok);
    }
  }
  // The table is closed, and the result checked, before another process is started to read the
  // files.
  ASSERT_EQ(t.close(), Status::ok);
}

// The line dbfread_dump.py should print for one row. Blank age, date, logical and memo show as
// None, and a memo is shown as its size and hash, which keeps a 10 MB value out of the output. The
// row for bob becomes D, NAME='bob', AGE=-7, BORN=None, OK=False and NOTE=#1: followed by the hash
// of "x", with tabs between them.
std::string dbfread_line(const Row& r) {
  auto opt = [](const std::string& v, const std::string& shown) { return v.empty() ? std::string("None") : shown; };
  std::string born = r.born.empty() ? "None" : r.born.substr(0, 4) + "-" + r.born.substr(4, 2) + "-" + r.born.substr(6);
  std::string ok = r.ok.empty() ? "None" : r.ok == "T" ? "True" : "False";
  return std::string(r.deleted ? "D" : "L") + "\tNAME='" + r.name + "'\tAGE=" + opt(r.age, r.age) + "\tBORN=" + born +
         "\tOK=" + ok + "\tNOTE=" + opt(r.note, "#" + std::to_string(r.note.size()) + ":" + sha256_hex(r.note));
}

// The count covers live and deleted rows together, but the rows come in two passes, live ones
// first. For sample_rows that is "count 6", then alice, carol, dave and frank, then bob and erin.
std::string expected_dbfread(const std::vector<Row>& rows) {
  std::string out = "count " + std::to_string(rows.size()) + "\n";
  for (bool deleted : {false, true})
    for (const auto& r : rows)
      if (r.deleted == deleted) out += dbfread_line(r) + "\n";
  return out;
}

// A nonzero exit is recorded with EXPECT, so the output still goes back to the caller and its own
// comparison runs too. The failure message prints argv[0] and argv[1], so argv needs at least two
// entries.
ProcessResult run_peer(const std::vector<std::string>& argv) {
  ProcessResult result = RunProcess(argv, "/dev/null", 120);
  EXPECT_EQ(result.status, 0) << argv[0] << " " << argv[1] << ": " << result.err;
  return result;
}

TEST(Peers, DbfreadReadsOurRowsDeletedFlagsAndMemos) {
  ScratchDir dir;
  auto rows = sample_rows();
  write_table(dir.file("t"), rows);
  auto result = run_peer({python, peers + "dbfread_dump.py", dir.file("t.dbf")});
  EXPECT_EQ(result.out, expected_dbfread(rows));
}

TEST(Peers, DbfreadReadsBinaryMemosByteExact) {
  ScratchDir dir;
  // The one-byte memo holding just a zero must come back as "#1:" and a hash. It is not the same
  // as an empty memo, which dbfread_line expects as None.
  std::vector<Row> rows = {{"bin", "1", "", "", binary_memo(256), false},
                           {"big", "2", "", "", binary_memo(100 * 1024), false},
                           {"nul", "3", "", "", std::string(1, '\0'), false}};
  write_table(dir.file("t"), rows);
  auto result = run_peer({python, peers + "dbfread_dump.py", dir.file("t.dbf")});
  EXPECT_EQ(result.out, expected_dbfread(rows));
}

// pgdbf's COPY text: C trimmed, dates as YYYY-MM-DD, logicals t/f (blank as f), memos
// with backslash escapes; deleted rows left out.
std::string pgdbf_escape(const std::string& s) {
  // One pass over the input, so a backslash added for an escape is never escaped again: a newline
  // becomes backslash and n, while a backslash already in the text becomes two.
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

TEST(Peers, PgdbfParsesOurHeaderRowsAndMemos) {
  ScratchDir dir;
  auto rows = sample_rows();
  write_table(dir.file("t"), rows);
  auto result = run_peer({"/usr/bin/pgdbf", "-m", dir.file("t.fpt"), dir.file("t.dbf")});
  // The table takes its name from the file t.dbf, and the column names are expected in lower case.
  // The search looks for the statement anywhere in the output, so text around it does not matter.
  EXPECT_NE(result.out.find("CREATE TABLE t (name VARCHAR(20), age NUMERIC(6), born DATE, ok BOOLEAN, note TEXT);"),
            std::string::npos)
      << result.out.substr(0, 400);
  std::string expected;
  for (const auto& r : rows) {
    if (r.deleted) continue;
    // In COPY text \N stands for a null, which is how a blank date is expected. Other dates gain
    // their dashes here: 20010105 turns into 2001-01-05.
    std::string born = r.born.empty() ? "\\N" : r.born.substr(0, 4) + "-" + r.born.substr(4, 2) + "-" + r.born.substr(6);
    std::string ok = r.ok == "T" ? "t" : "f";  // a blank logical reads as false
    expected += r.name + "\t" + r.age + "\t" + born + "\t" + ok + "\t" + pgdbf_escape(r.note) + "\n";
  }
  size_t start = result.out.find("FROM STDIN\n");
  // The data ends at a line holding backslash and dot. The first match is the right one because
  // pgdbf_escape's doubling and the sample memos leave no such sequence inside the rows.
  size_t end = result.out.find("\\.\n");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // Skips the 11 characters of "FROM STDIN" and its newline, so that copied starts at the first
  // row.
  start += 11;
  std::string copied = result.out.substr(start, end - start);
  EXPECT_EQ(copied.size(), expected.size());
  // Compared as a bool so that a mismatch does not print two strings of over 10 MB; the size check
  // above and the first 300 characters give the hint instead.
  EXPECT_TRUE(copied == expected) << copied.substr(0, 300);
}

// What the driver's dump prints for the table that dbf_fixture.py makes: record number, deletion
// mark, then each field without its padding. Line breaks in memos appear as escapes, and a logical
// that was never set appears as '?'.
const std::string fixture_dump =
    "1\t \tNAME=alice\tAGE=42\tBORN=20010105\tOK=T\tNOTE=two\\r\\nlines\n"
    "2\t*\tNAME=bob\tAGE=7\tBORN=\tOK=F\tNOTE=\n"
    "3\t \tNAME=carol\tAGE=0\tBORN=19991231\tOK=?\tNOTE=" + std::string(100000, 'x') + "\n"
    "4\t \tNAME=dave\tAGE=-15\tBORN=20260228\tOK=T\tNOTE=y\n";

TEST(Peers, WeReadTablesWrittenByPythonDbf) {
  ScratchDir dir;
  run_peer({python, peers + "dbf_fixture.py", "make", dir.file("fix.dbf")});
  Table t;
  ASSERT_EQ(t.open(dir.file("fix.dbf"), OpenMode::shared), Status::ok);
  uint32_t count = 0;
  ASSERT_EQ(t.record_count(count), Status::ok);
  EXPECT_EQ(count, 4u);
  // These are the values as get() returns them, with padding: numbers right-aligned to the field's
  // width of 5, a blank date as eight spaces. Only the name is trimmed before it is compared.
  // Memos come back at their exact length.
  struct Expect {
    const char* name;
    const char* age;
    const char* born;
    const char* ok;
    std::string note;
    bool deleted;
  } expected[] = {{"alice", "   42", "20010105", "T", "two\r\nlines", false},
                  {"bob", "    7", "        ", "F", "", true},
                  {"carol", "    0", "19991231", "?", std::string(100000, 'x'), false},
                  {"dave", "  -15", "20260228", "T", "y", false}};
  std::string value;
  for (uint32_t r = 1; r <= 4; ++r) {
    const auto& e = expected[r - 1];
    ASSERT_EQ(t.go(r), Status::ok);
    ASSERT_EQ(t.get("name", value), Status::ok);
    EXPECT_EQ(trim_right(value), e.name);
    ASSERT_EQ(t.get("age", value), Status::ok);
    EXPECT_EQ(value, e.age);
    ASSERT_EQ(t.get("born", value), Status::ok);
    EXPECT_EQ(value, e.born);
    ASSERT_EQ(t.get("ok", value), Status::ok);
    EXPECT_EQ(value, e.ok);
    ASSERT_EQ(t.get("note", value), Status::ok);
    EXPECT_TRUE(value == e.note) << "row " << r;
    EXPECT_EQ(t.deleted(), e.deleted);
  }
  t.close();
  // The same file goes through the driver as well, which checks its trimmed and escaped output
  // against the rows just read through the library.
  EXPECT_EQ(run_peer({driver, "dump", dir.file("fix.dbf")}).out, fixture_dump);
}

TEST(Peers, PythonDbfReadsRowsWeAddToItsTable) {
  ScratchDir dir;
  run_peer({python, peers + "dbf_fixture.py", "make", dir.file("fix.dbf")});
  {
    // The inner scope ends this handle before the Python reader starts.
    Table t;
    ASSERT_EQ(t.open(dir.file("fix"), OpenMode::shared), Status::ok);
    ASSERT_EQ(t.append_start(), Status::ok);
    ASSERT_EQ(t.set("name", "ours"), Status::ok);
    ASSERT_EQ(t.set("age", "123"), Status::ok);
    ASSERT_EQ(t.set("born", "20261216"), Status::ok);
    ASSERT_EQ(t.set("ok", "F"), Status::ok);
    ASSERT_EQ(t.set("note", "our memo\r\nin their file"), Status::ok);
    ASSERT_EQ(t.append(), Status::ok);
    // A changed memo that no longer fits moves to the end of their memo file.
    ASSERT_EQ(t.go(4), Status::ok);
    // Setting a field without append_start() changes the current row in place, here dave's, whose
    // memo was just "y".
    ASSERT_EQ(t.set("note", std::string(300, 'z')), Status::ok);
  }
  auto result = run_peer({python, peers + "dbf_fixture.py", "read", dir.file("fix.dbf")});
  // The script prints a memo's full length but only its first 20 characters. Our memo is 8 + 2 +
  // 13 = 23 bytes long, so its text is cut after "in their f".
  EXPECT_EQ(result.out,
            " \tname=alice\tage=42\tborn=2001-01-05\tok=True\tnote=10:'two\\r\\nlines'\n"
            "*\tname=bob\tage=7\tborn=None\tok=False\tnote=0:''\n"
            " \tname=carol\tage=0\tborn=1999-12-31\tok=None\tnote=100000:'xxxxxxxxxxxxxxxxxxxx'\n"
            " \tname=dave\tage=-15\tborn=2026-02-28\tok=True\tnote=300:'zzzzzzzzzzzzzzzzzzzz'\n"
            " \tname=ours\tage=123\tborn=2026-12-16\tok=False\tnote=23:'our memo\\r\\nin their f'\n");
}

// Memos grown by many appends (each moving a few times, with room left
// behind it and zeroed), one shrunk (the blocks it left zeroed), one
// replaced by a longer value and one emptied (the blocks both left zeroed),
// two rewritten again and again, shorter and reordered, taking turns in
// their rooms (one ends at its room's start, one flush with its end), read
// as one whole write of the same values would: through dbfread byte for
// byte, pgdbf, python3-dbf and DBD::XBase's dbf_dump.
TEST(Peers, GrownMemosReadAsWrittenWhole) {
  ScratchDir dir;
  std::vector<Row> rows = {{"common", "1", "", "", "1", false},
                           {"rare", "2", "", "", "2", false},
                           {"shrunk", "3", "", "", text_memo(3000, 's'), false},
                           {"middle", "4", "", "", "4", false},
                           {"moved", "5", "", "", text_memo(200, 'm'), false},
                           {"emptied", "6", "", "", text_memo(500, 'e'), false},
                           {"turns", "7", "", "", "", false},
                           {"turned", "8", "", "", "", false}};
  // Each word starts with a space, the first one included; the reordering further down relies on
  // that to find where words begin.
  for (int i = 0; i < 200; ++i) {
    rows[6].note += " turn" + std::to_string(i) + "@example.org";
    rows[7].note += " turned" + std::to_string(i) + "@example.org";
  }
  write_table(dir.file("t"), rows);
  {
    Table t;
    ASSERT_EQ(t.open(dir.file("t"), OpenMode::shared), Status::ok);
    const int note = t.field_index("Note");
    for (int i = 5; i < 3000; ++i) {
      // Spreads the appends unevenly so that the memos grow in between one another: 5 goes to row
      // 1, 6 to row 4 and 7 to row 2. A multiple of both, such as 21, goes to row 2 because 7 is
      // tested first.
      const uint32_t row = i % 7 == 0 ? 2 : i % 3 == 0 ? 4 : 1;
      const std::string id = " " + std::to_string(i);
      ASSERT_EQ(t.go(row), Status::ok);
      ASSERT_EQ(t.append_to_memo(note, id), Status::ok);
      // The rows in memory receive each change made to the table, so at the end they are the
      // expected values for all four readers.
      rows[row - 1].note += id;
      // The two turning rows: the first word of their memo dropped, the
      // next one put last (each word after a space); one row once more than the other.
      for (uint32_t turning : {7u, 8u}) {
        std::string& value = rows[turning - 1].note;
        // There are 30 multiples of 97 below 3000. Row 7 is rewritten at each of them and row 8 at
        // all but the first, so 30 and 29 times.
        if (i % 97 != 0 || (turning == 8 && i == 97)) continue;
        // With the value " a b c d", second is the space before b and third the space before c,
        // and the result is " c d b". Each rewrite loses one word, so of the 200 at least 170
        // remain and both searches find a space.
        const size_t second = value.find(' ', 1), third = value.find(' ', second + 1);
        value = value.substr(third) + value.substr(second, third - second);
        ASSERT_EQ(t.go(turning), Status::ok);
        ASSERT_EQ(t.set(note, value), Status::ok);
      }
    }
    // The last changes take a memo from 3000 bytes down to 10, one from 200 up to 2006, and one
    // from 500 to none.
    rows[2].note = "left short";
    ASSERT_EQ(t.go(3), Status::ok);
    ASSERT_EQ(t.set(note, rows[2].note), Status::ok);
    rows[4].note = std::string(2000, 'M') + " moved";
    ASSERT_EQ(t.go(5), Status::ok);
    ASSERT_EQ(t.set(note, rows[4].note), Status::ok);
    rows[5].note = "";
    ASSERT_EQ(t.go(6), Status::ok);
    ASSERT_EQ(t.set(note, rows[5].note), Status::ok);
  }
  EXPECT_EQ(run_peer({python, peers + "dbfread_dump.py", dir.file("t.dbf")}).out, expected_dbfread(rows));
  std::string copied = run_peer({"/usr/bin/pgdbf", "-m", dir.file("t.fpt"), dir.file("t.dbf")}).out;
  // The note is the last column, so a tab before it and a newline after it pin down the whole
  // value. By now no note contains a character that pgdbf would escape.
  for (const auto& r : rows) EXPECT_NE(copied.find("\t" + r.note + "\n"), std::string::npos) << r.name;
  std::string dbf_lines;
  for (const auto& r : rows) {
    const std::string start = r.note.substr(0, 20);
    dbf_lines += " \tname=" + r.name + "\tage=" + r.age + "\tborn=None\tok=None\tnote=" +
                 std::to_string(r.note.size()) + ":'" + start + "'\n";
  }
  EXPECT_EQ(run_peer({python, peers + "dbf_fixture.py", "read", dir.file("t.dbf")}).out, dbf_lines);
  std::string dumped = run_peer({"/usr/bin/dbf_dump", "--fs", "|", dir.file("t.dbf")}).out;
  for (const auto& r : rows) EXPECT_NE(dumped.find("|" + r.note + "\n"), std::string::npos) << r.name;
}

// A table python3-dbf made (memos without room notes) takes our growing
// memos, python3-dbf adds a row between our writes, and every memo survives
// for both of us.
TEST(Peers, TheirTableTakesGrowingMemosAndTheirLaterRows) {
  ScratchDir dir;
  run_peer({python, peers + "dbf_fixture.py", "make", dir.file("fix.dbf")});
  // Starts with the memos the fixture gives rows 1 and 4, and follows each append from there.
  std::string grown[2] = {"two\r\nlines", "y"};
  // Opens a handle of its own on each call and drops it on return, so none of ours is open while
  // the script adds its row. The second call counts from z0 again; each call adds 1890 bytes to
  // both memos, which takes "y" to 3781.
  auto grow = [&](int steps) {
    Table t;
    ASSERT_EQ(t.open(dir.file("fix"), OpenMode::shared), Status::ok);
    for (int i = 0; i < steps; ++i)
      for (uint32_t k = 0; k < 2; ++k) {
        ASSERT_EQ(t.go(k == 0 ? 1 : 4), Status::ok);
        ASSERT_EQ(t.append_to_memo(t.field_index("note"), " z" + std::to_string(i)), Status::ok);
        grown[k] += " z" + std::to_string(i);
      }
  };
  grow(400);
  run_peer({python, peers + "dbf_fixture.py", "add", dir.file("fix.dbf")});
  grow(400);
  Table t;
  ASSERT_EQ(t.open(dir.file("fix"), OpenMode::shared), Status::ok);
  // Rows 2 and 3 were never touched and must still hold the fixture's memos. Row 5 is the one the
  // script added between the two calls.
  const std::string expected[] = {grown[0], "", std::string(100000, 'x'), grown[1], std::string(500, 'w')};
  for (uint32_t r = 1; r <= 5; ++r) {
    std::string value;
    ASSERT_EQ(t.go(r), Status::ok);
    ASSERT_EQ(t.get("note", value), Status::ok);
    EXPECT_TRUE(value == expected[r - 1]) << "row " << r << ": " << value.substr(0, 40);
  }
  std::string read = run_peer({python, peers + "dbf_fixture.py", "read", dir.file("fix.dbf")}).out;
  EXPECT_NE(read.find("note=" + std::to_string(grown[1].size()) + ":'y z0 z1 z2 z3 z4 z5 '"), std::string::npos)
      << read;
  EXPECT_NE(read.find("name=theirs\tage=5\tborn=None\tok=True\tnote=500:'wwwwwwwwwwwwwwwwwwww'"),
            std::string::npos)
      << read;
}

TEST(Peers, DriverWritesWhatDbfreadReads) {
  ScratchDir dir;
  const std::string path = dir.file("d.dbf");
  run_peer({driver, "create", path, "NAME:C:12", "QTY:N:8", "WHEN:D:8", "FLAG:L:1", "TEXT:M:10"});
  // The argument carries a backslash and an n, which the driver stores as one newline: the hash
  // below is taken over the 10 bytes of "first", newline, "memo".
  run_peer({driver, "append", path, "NAME=one", "QTY=5", "WHEN=20240101", "FLAG=T", "TEXT=first\\nmemo"});
  run_peer({driver, "append", path, "NAME=two", "QTY=6"});
  run_peer({driver, "append", path, "NAME=three", "TEXT=third"});
  // Deleting only marks the record, so the dump still lists it, with '*'. After the pack it is
  // gone, and dbfread counts 2 rows.
  run_peer({driver, "delete", path, "2"});
  EXPECT_EQ(run_peer({driver, "dump", path}).out,
            "1\t \tNAME=one\tQTY=5\tWHEN=20240101\tFLAG=T\tTEXT=first\\nmemo\n"
            "2\t*\tNAME=two\tQTY=6\tWHEN=\tFLAG=\tTEXT=\n"
            "3\t \tNAME=three\tQTY=\tWHEN=\tFLAG=\tTEXT=third\n");
  run_peer({driver, "pack", path});
  EXPECT_EQ(run_peer({python, peers + "dbfread_dump.py", path}).out,
            "count 2\n"
            "L\tNAME='one'\tQTY=5\tWHEN=2024-01-01\tFLAG=True\tTEXT=#10:" + sha256_hex("first\nmemo") + "\n"
            "L\tNAME='three'\tQTY=None\tWHEN=None\tFLAG=None\tTEXT=#5:" + sha256_hex("third") + "\n");
  // Bad uses fail with a message and status 1 or 2, never a crash.
  auto bad = RunProcess({driver, "append", path, "NOPE=1"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("field NOPE: not found"), std::string::npos);
  EXPECT_EQ(RunProcess({driver, "dump", dir.file("missing.dbf")}).status, 1);
  // An unknown command gives status 2, while a known command that fails, as with a wrong field or
  // a missing file, gives 1.
  EXPECT_EQ(RunProcess({driver, "frobnicate", path}).status, 2);
}

}  // namespace
