// The non-blocking socket: lines cut from chunks as they arrive (bare CR, the
// LF dropped at the next cut, NUL after CR, the line cap), connects that are
// refused or time out, reopening on a second connect, the count, and the
// error reports.
#include "foundation/nb_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <string>
#include <vector>

#include "tests/net/net_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Each chunk is written and drained by itself, so the chunks fix where the reads are cut.
struct ChunkCase {
  const char* name;
  std::vector<std::string> chunks;
  Lines lines;       // the lines handed out while the stream is open
  std::string rest;  // what end of stream leaves
  bool crlf_only = false;  // the socket reads CR LF lines only
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its strings, some
// of which are 64 KB long.
void PrintTo(const ChunkCase& c, std::ostream* out) { *out << c.name; }

// The explicit length keeps a NUL inside the text; a string built from the pointer alone would end
// there.
std::string bytes(const char* text, size_t length) { return std::string(text, length); }

// In "A\r\r\n" the first CR ends "A"; the second is no LF, so it starts a line end of its own and
// gives an empty line. A NUL is skipped after CR LF or a bare CR but kept after a bare LF. In CR
// LF mode "B\r\r\n" gives "B\r", as only the last two bytes are the end.
const ChunkCase kChunkCases[] = {
    {"CrLfThenLf", {"A\r\nB\n"}, {"A", "B"}, ""},
    {"BareCrThenLfInNextRead", {"A\r", "\nB\r\n"}, {"A", "B"}, ""},
    {"CrLfAlone", {"\r\n"}, {""}, ""},
    {"CrCrLf", {"A\r\r\n"}, {"A", ""}, ""},
    {"NulAfterCrLfSkipped", {bytes("A\r\n\0B\r\n", 7)}, {"A", "B"}, ""},
    {"NulAfterLfKept", {bytes("A\n\0B\n", 5)}, {"A", bytes("\0B", 2)}, ""},
    {"NulAfterBareCrSkipped", {bytes("A\r\0B\n", 5)}, {"A", "B"}, ""},
    {"UnterminatedRest", {"HELO x"}, {}, "HELO x"},
    {"CrLfSplitAcrossReads", {"A\r", "\n", "B\r", "\nC"}, {"A", "B"}, "C"},
    {"LongLineInThreeReads",
     {std::string(4000, 'x'), std::string(4000, 'y'), std::string(2000, 'z') + "\r\n"},
     {std::string(4000, 'x') + std::string(4000, 'y') + std::string(2000, 'z')},
     ""},
    {"LineAtTheCap", {std::string(65536, 'a') + "\r\nnext\n"}, {std::string(65536, 'a'), "next"}, ""},
    // Reading CR LF lines only: bare ends and NULs stay in the line.
    {"CrLfOnlyKeepsBareEnds", {"A\nB\rC\r\n"}, {"A\nB\rC"}, "", true},
    {"CrLfOnlyDotAfterBareLfIsNoLine", {"x\n.\n", "y\r\n.\r\n"}, {"x\n.\ny", "."}, "", true},
    {"CrLfOnlySplitAcrossReads", {"A\r", "\nB\r", "\r\n"}, {"A", "B\r"}, "", true},
    {"CrLfOnlyNulKept", {bytes("A\r\n\0B\r\n", 7)}, {"A", bytes("\0B", 2)}, "", true},
    {"CrLfOnlyUnterminatedRest", {"A\nB\r"}, {}, "A\nB\r", true},
};

// NetTest already is a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ChunkedLines : public NetTest, public testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkedLines, GiveTheirLines) {
  const ChunkCase& c = GetParam();
  // The pair is declared before the reader and so outlives it; it also closes both descriptors, as
  // a wrapping nb_socket leaves its own open.
  SocketPair pair;
  nb_socket reader(pair.ours, 1000);
  reader.set_crlf_lines_only(c.crlf_only);
  Lines lines;
  for (const std::string& chunk : c.chunks) {
    pair.send(chunk);
    // Draining after each chunk keeps the next one from joining it in a single read, which would
    // hide the split cases.
    drain_lines(reader, lines);
  }
  EXPECT_EQ(lines, c.lines);
  pair.close_theirs();
  bool closed = false;
  std::string rest;
  // At end of stream the call does not succeed, yet it sets closed and hands out the unterminated
  // bytes.
  EXPECT_NE(reader.nb_getline(closed, rest), tovel_success);
  EXPECT_TRUE(closed);
  EXPECT_EQ(rest, c.rest);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Chunks, ChunkedLines, testing::ValuesIn(kChunkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A line ended by a bare CR before the switch to CR LF lines (the DATA
// command): its LF, first in a later read, is still dropped.
TEST(CheckForCrlfOnly, AnLfCompletingTheCrOfTheLineBeforeIsDropped) {
  std::string buffer = "DATA\r";
  std::string line;
  bool pending = false;
  // The CR is the buffer's last byte, so the line is cut at once and the flag remembers that an LF
  // may still follow.
  ASSERT_TRUE(nb_socket::check_for_crlf(buffer, line, pending));
  ASSERT_TRUE(pending);
  buffer += "\nA\nB\r\n";
  // This call only drops the LF and clears the flag. It returns false although "A\nB\r\n" is
  // complete in the buffer; the next call cuts it.
  EXPECT_FALSE(nb_socket::check_for_crlf_only(buffer, line, pending));
  EXPECT_FALSE(pending);
  ASSERT_TRUE(nb_socket::check_for_crlf_only(buffer, line, pending));
  EXPECT_EQ(line, "A\nB");
  EXPECT_EQ(buffer, "");
  // Another first byte clears the flag and stays.
  buffer = "\rX\r\n";
  pending = true;
  ASSERT_TRUE(nb_socket::check_for_crlf_only(buffer, line, pending));
  EXPECT_EQ(line, "\rX");
  EXPECT_FALSE(pending);
}

TEST(CheckForCrlf, AnLfAfterABareCrIsDroppedAndTheNextCutFindsTheLine) {
  std::string buffer = "A\r";
  std::string line;
  bool pending = false;
  ASSERT_TRUE(nb_socket::check_for_crlf(buffer, line, pending));
  EXPECT_EQ(line, "A");
  EXPECT_TRUE(pending);
  buffer += "\nB\r\n";
  line = "kept";
  // False does not always mean that more bytes are needed: here the LF was dropped and a whole
  // line is waiting, so a caller has to try again before it waits. The line argument stays
  // untouched.
  EXPECT_FALSE(nb_socket::check_for_crlf(buffer, line, pending));
  EXPECT_EQ(line, "kept");
  EXPECT_EQ(buffer, "B\r\n");
  EXPECT_FALSE(pending);
  ASSERT_TRUE(nb_socket::check_for_crlf(buffer, line, pending));
  EXPECT_EQ(line, "B");
  EXPECT_FALSE(nb_socket::check_for_crlf(buffer, line, pending));
}

// A client whose CR LF is cut between two segments, and who then waits for
// the answer: the lines behind that LF are already here, so neither read may
// wait for more (an SMTP session that did sat out its whole time-out on a
// message it had in full).
TEST_F(NetTest, TheLfOfACrLfCutBetweenTwoReadsHoldsNoLineBack) {
  SocketPair pair;
  nb_socket reader(pair.ours, 1000);
  pair.send("A\r");
  std::string line;
  unsigned long timeout = 3;
  ASSERT_EQ(reader.getline(false, line, timeout), tovel_success);
  EXPECT_EQ(line, "A");
  // The LF completes the CR before, "B" is a full line, and ".\r" stays behind for the next read.
  pair.send("\nB\r\n.\r");
  timeout = 3;
  ASSERT_EQ(reader.getline(false, line, timeout), tovel_success);
  EXPECT_EQ(line, "B");
  // Each round of waiting takes one from timeout, so an unchanged 3 shows that the line came from
  // bytes already there.
  EXPECT_EQ(timeout, 3u) << "no round of waiting";
  pair.send("\nC\r\n");
  bool readable = false, writeable = false, error = false;
  // Wait until the last bytes can be read, as nb_getline itself does not wait.
  nb_socket::poll_one(reader.descriptor(), nb_socket::poll_read, 1, readable, writeable, error);
  bool closed = false;
  ASSERT_EQ(reader.nb_getline(closed, line), tovel_success);
  EXPECT_EQ(line, ".");
  ASSERT_EQ(reader.nb_getline(closed, line), tovel_success) << "C is in the buffer already";
  EXPECT_EQ(line, "C");
}

TEST_F(NetTest, GetlineHandsOutALineOfExactlyTheCapAndRefusesOneByteMore) {
  for (size_t length : {size_t{65536}, size_t{65537}}) {
    SocketPair pair;
    nb_socket reader(pair.ours, 1000);
    // The peer's write blocks, so it runs in a thread of its own while getline reads; otherwise a
    // full socket buffer could stop both.
    std::thread writer([&] { pair.send(std::string(length, 'q') + "\r\n"); });
    std::string line = "before";
    unsigned long timeout = 10;
    tovel_result result = reader.getline(false, line, timeout);
    writer.join();
    // The cap counts the line without its terminator: 65536 bytes and a CR LF pass, 65537 do not.
    if (length == 65536) {
      EXPECT_EQ(result, tovel_success);
      EXPECT_EQ(line.size(), length);
    } else {
      EXPECT_EQ(result, tovel_line_too_long);
      EXPECT_EQ(line, "before");
      EXPECT_GT(timeout, 0u) << "an overlong line is not a time-out";
    }
  }
}

TEST_F(NetTest, NbGetlineRefusesAnOverlongLineWithoutTerminator) {
  SocketPair pair;
  nb_socket reader(pair.ours, 1000);
  // Nothing reads during this blocking write; it relies on the larger send buffer that SocketPair
  // asks for.
  pair.send(std::string(70000, 'q'));
  tovel_result result = tovel_failure;
  bool closed = false;
  std::string line;
  // One call need not take in all the bytes, so calls are repeated until the cap is passed, with
  // 40 as the bound against an endless loop.
  for (int calls = 0; calls < 40 && result != tovel_line_too_long; ++calls) result = reader.nb_getline(closed, line);
  EXPECT_EQ(result, tovel_line_too_long);
  EXPECT_FALSE(closed);
}

TEST_F(NetTest, GetlineAtEndOfStreamGivesTheUnterminatedRest) {
  SocketPair pair;
  nb_socket reader(pair.ours, 1000);
  pair.send("HELO x");
  pair.close_theirs();
  std::string line;
  unsigned long timeout = 5;
  // The result is a failure, but the line is filled with the rest; with a silent peer it keeps its
  // old text.
  EXPECT_EQ(reader.getline(false, line, timeout), tovel_failure);
  EXPECT_EQ(line, "HELO x");
}

TEST_F(NetTest, GetlineOnASilentPeerUsesUpItsRounds) {
  SocketPair pair;
  nb_socket reader(pair.ours, 1000);
  std::string line = "kept";
  unsigned long timeout = 2;
  EXPECT_EQ(reader.getline(false, line, timeout), tovel_failure);
  // timeout is both input and output: the two rounds are used up and 0 is left, which marks a
  // time-out.
  EXPECT_EQ(timeout, 0u);
  EXPECT_EQ(line, "kept");
}

TEST_F(NetTest, ARefusedConnectFailsAtOnceWithoutAMessage) {
  ClosedPort closed;
  const uint16_t port = closed.port;
  std::string err = captured_stderr_of([&] {
    nb_socket client(1000);
    unsigned long timeout = 5;
    EXPECT_EQ(client.connect(make_socket_address(INADDR_LOOPBACK, port), timeout), tovel_failure);
    EXPECT_EQ(client.get_errno(), ECONNREFUSED);
    // A refusal uses up no round, so all 5 are left; this tells it from a time-out, which leaves
    // 0.
    EXPECT_EQ(timeout, 5u);
  });
  // ECONNREFUSED is one of the errors the report table passes over in silence.
  EXPECT_EQ(err, "");
}

TEST_F(NetTest, AConnectToAFullBacklogTimesOutWithNothingLeft) {
  FullListener full;
  nb_socket client(1000);
  unsigned long timeout = 2;
  // FullListener never accepts and its queue is filled, so the handshake stays pending until both
  // rounds are spent.
  EXPECT_EQ(client.connect(make_socket_address(INADDR_LOOPBACK, full.port), timeout), tovel_failure);
  EXPECT_EQ(timeout, 0u);
  EXPECT_FALSE(client.connected_);
}

TEST_F(NetTest, ASecondConnectReopensTheSocketAndKeepsTheCount) {
  Listener listener;
  int before = nb_socket::get_nb_socket_count();
  nb_socket client(1000);
  unsigned long timeout = 5;
  ASSERT_EQ(client.connect(make_socket_address(INADDR_LOOPBACK, listener.port), timeout), tovel_success);
  int first = client.descriptor();
  // The flag is cleared by hand, so that the second connect starts from an object that is not
  // connected.
  client.connected_ = false;
  timeout = 5;
  ASSERT_EQ(client.connect(make_socket_address(INADDR_LOOPBACK, listener.port), timeout), tovel_success);
  EXPECT_GT(client.descriptor(), 0);
  // The count is of objects, not of descriptors: reopening must not add to it.
  EXPECT_EQ(nb_socket::get_nb_socket_count(), before + 1);
  // The old descriptor must be closed. Its number may be in use again, as the system gives out the
  // lowest free one, so an equal number passes too.
  EXPECT_EQ(::fcntl(first, F_GETFD) == -1 || first == client.descriptor(), true);
}

// No program the server runs inherits a listener or a connection.
TEST_F(NetTest, ListenersAndClientSocketsAreCloseOnExec) {
  int error_number = 0;
  const int listener = open_tcp_listener(INADDR_LOOPBACK, 0, SOMAXCONN, error_number);
  ASSERT_GE(listener, 0) << error_number;
  EXPECT_EQ(::fcntl(listener, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  uint32_t address = 0;
  uint16_t port = 0;
  // The listener was opened on port 0, so the port the system chose has to be read back before the
  // connect.
  ASSERT_TRUE(local_socket_address(listener, address, port));
  nb_socket client(1000);
  EXPECT_EQ(::fcntl(client.descriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  unsigned long timeout = 5;
  ASSERT_EQ(client.connect(make_socket_address(INADDR_LOOPBACK, port), timeout), tovel_success);
  EXPECT_EQ(::fcntl(client.descriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ::close(listener);
}

// Every step of the send loop relies on a socket that never blocks: a new one
// and one reopened by a second connect are non-blocking before any connect.
TEST_F(NetTest, ClientSocketsAreNonBlockingFromTheStartAndWhenReopened) {
  Listener listener;
  nb_socket client(1000);
  EXPECT_EQ(::fcntl(client.descriptor(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  unsigned long timeout = 5;
  ASSERT_EQ(client.connect(make_socket_address(INADDR_LOOPBACK, listener.port), timeout), tovel_success);
  // re_init drops the connected socket for a new one, whose flags are then checked before any
  // connect.
  ASSERT_EQ(client.re_init(), tovel_success);
  EXPECT_EQ(::fcntl(client.descriptor(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  char byte = 0;
  timeout = 5;
  // The new socket has to be connected first, or recv would fail for want of a connection and not
  // with EAGAIN.
  ASSERT_EQ(client.connect(make_socket_address(INADDR_LOOPBACK, listener.port), timeout), tovel_success);
  // Nothing was sent: the read comes back at once instead of waiting.
  EXPECT_EQ(::recv(client.descriptor(), &byte, 1, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST_F(NetTest, AWrappedSocketLeavesItsDescriptorOpenAndCloseThenDestructionUncountsOnce) {
  SocketPair pair;
  int before = nb_socket::get_nb_socket_count();
  {
    nb_socket wrapped(pair.ours, 1000);
    EXPECT_TRUE(wrapped.connected_);
    EXPECT_EQ(nb_socket::get_nb_socket_count(), before + 1);
    // close takes the socket off the count; the destructor at the end of the block must not do so
    // again, which the same check after the block shows.
    EXPECT_EQ(wrapped.close(), tovel_success);
    EXPECT_EQ(nb_socket::get_nb_socket_count(), before);
  }
  EXPECT_EQ(nb_socket::get_nb_socket_count(), before);
  // The descriptor still belongs to the pair, whose destructor closes it.
  EXPECT_NE(::fcntl(pair.ours, F_GETFD), -1);
}

TEST_F(NetTest, TheTenThousandthSocketWritesItsAssertionAndIsCounted) {
  int before = nb_socket::get_nb_socket_count();
  // The counter is raised directly, without opening sockets. 9999 still meets the condition "<
  // 10000", so nothing may be written up to here.
  std::string err = captured_stderr_of([&] {
    while (nb_socket::get_nb_socket_count() < 9999) nb_socket::increment_nb_socket_count();
  });
  EXPECT_EQ(err, "");
  err = captured_stderr_of([] { nb_socket::increment_nb_socket_count(); });
  EXPECT_NE(err.find("Assertion: \"nb_socket_count_ < 10000\""), std::string::npos) << err;
  // The assertion only reports: the program goes on and the socket is counted.
  EXPECT_EQ(nb_socket::get_nb_socket_count(), 10000);
  while (nb_socket::get_nb_socket_count() > before) nb_socket::decrement_nb_socket_count();
  // The count is static and shared by the tests of this process, so it is first brought back to
  // where it began.
  EXPECT_EQ(nb_socket::getStats(), "Open TCP sockets: " + std::to_string(before));
}

// An empty string means that the stream must stay empty, not that its text is ignored.
struct ErrorReport {
  int error_number;
  const char* on_stdout;
  const char* on_stderr;
};

TEST_F(NetTest, SocketErrorsAreReportedByTheirTable) {
  const ErrorReport kReports[] = {
      {ECONNRESET, "", ""},
      {EPIPE, "", ""},
      {ECONNREFUSED, "", ""},
      {ENOBUFS, "Warning: the operating system has reported that you are out of socket buffers.", ""},
      {EBADF, "", "nb_socket::getline received socket error: 9"},
  };
  for (const ErrorReport& report : kReports) {
    std::string out;
    std::string err = captured_stderr_of([&] {
      // The two captures can be nested because GoogleTest keeps one for each stream.
      out = captured_stdout_of([&] { nb_socket::DisplaySocketErrorIfUnknown("nb_socket::getline", report.error_number); });
    });
    // Finding an empty string always succeeds, so the second half does the work for silent errors:
    // output must be empty exactly when none is expected.
    EXPECT_EQ(out.find(report.on_stdout) != std::string::npos && (out.empty() == (*report.on_stdout == 0)), true)
        << report.error_number << ": " << out;
    EXPECT_EQ(err.find(report.on_stderr) != std::string::npos && (err.empty() == (*report.on_stderr == 0)), true)
        << report.error_number << ": " << err;
  }
}

}  // namespace
