/*
 * Runs IPv4 TCP connections over non-blocking sockets, through calls that wait in poll() rounds
 * against a time-out and nb_ calls that return at once. init() opens and binds a descriptor, a
 * connect call uses it up, and a second connect on the same object first replaces it through
 * re_init(). The line readers gather received bytes in line_buffer_ and cut one line per call, so
 * bytes behind a line wait there for the next call. errno_ keeps the error of the latest
 * operation. The socket count is shared by all objects under SocketCountLock, and counted_ lets
 * each opening enter and leave it once.
 */
#include "foundation/nb_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/host.h"
#include "foundation/platform.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"

// Set when a descriptor cannot be opened or bound. close() then accepts an object without a
// descriptor, which would otherwise trip its assertions.
bool tcp_bind_has_failed_previously = false;

namespace {

// Guarded by SocketCountLock. It counts objects with counted_ set, which includes one whose init()
// found no descriptor, until that object is closed.
int nb_socket_count_ = 0;

// poll() reports these conditions whether or not they are requested, so events_of() leaves them
// out.
constexpr short kErrorEvents = POLLERR | POLLHUP | POLLNVAL;

short events_of(nb_socket::poll_type kind) {
  switch (kind) {
    case nb_socket::poll_read: return POLLRDNORM;
    case nb_socket::poll_write: return POLLWRNORM;
    default: return POLLRDNORM | POLLWRNORM;
  }
}

// EINPROGRESS is how a non-blocking connect() says it is under way, EAGAIN how a send or receive
// says it cannot proceed yet. Neither ends a connection.
bool would_block(int error_number) { return error_number == EAGAIN || error_number == EINPROGRESS; }

bool exit_requested() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

// One poll of one descriptor for up to the given milliseconds.
tovel_result poll_descriptor(int descriptor, short events, int milliseconds, bool& readable, bool& writeable,
                             bool& error) {
  readable = writeable = error = false;
  pollfd entry{descriptor, events, 0};
  int result = ::poll(&entry, 1, milliseconds);
  // A result of 0 is a time-out and still counts as success, with all three flags false. Callers
  // must look at the flags, not just the result.
  if (result < 0) {
    TOVEL_NOTIFY("Poll() call failed!");
    return tovel_failure;
  }
  readable = (entry.revents & POLLRDNORM) != 0;
  writeable = (entry.revents & POLLWRNORM) != 0;
  error = (entry.revents & kErrorEvents) != 0;
  return tovel_success;
}

// The descriptor's pending error; false when it cannot be read.
bool pending_socket_error(int descriptor, int& error_number) {
  error_number = 0;
  socklen_t length = sizeof error_number;
  // Reading SO_ERROR also clears it, so the value is seen once and the caller must keep the
  // outcome.
  return ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error_number, &length) == 0;
}

// The system's own socket calls take the generic socket address.
const sockaddr* generic(const sockaddr_in& address) { return reinterpret_cast<const sockaddr*>(&address); }

}  // namespace

sockaddr_in make_socket_address(uint32_t address, uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_addr.s_addr = htonl(address);
  result.sin_port = htons(port);
  return result;
}

namespace {

using name_query = int (*)(int, sockaddr*, socklen_t*);

// Gives address and port in host byte order, and leaves both 0 on failure. Descriptor 0 counts as
// none, as in the rest of the class.
bool socket_name(name_query query, int descriptor, uint32_t& address, uint16_t& port) {
  sockaddr_in named{};
  socklen_t length = sizeof named;
  address = 0;
  port = 0;
  if (descriptor <= 0 || query(descriptor, reinterpret_cast<sockaddr*>(&named), &length) != 0) return false;
  address = ntohl(named.sin_addr.s_addr);
  port = ntohs(named.sin_port);
  return true;
}

}  // namespace

bool local_socket_address(int descriptor, uint32_t& address, uint16_t& port) {
  return socket_name(::getsockname, descriptor, address, port);
}

// The caller owns the returned descriptor and must close it; -1 comes with the reason in
// error_number. Unlike the sockets of open_descriptor(), the listener is left in blocking mode.
int open_tcp_listener(uint32_t address, uint16_t port, int backlog, int& error_number) {
  error_number = 0;
  int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) {
    error_number = errno;
    return -1;
  }
  int on = 1;
  sockaddr_in local = make_socket_address(address, port);
  // SO_REUSEADDR has to be set before bind() to have effect: it lets a restarted program take its
  // port while old connections linger in TIME_WAIT. The chain stops at the first failing call, so
  // errno belongs to that call.
  if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(descriptor, generic(local), sizeof local) != 0 || ::listen(descriptor, backlog) != 0) {
    // Saved before close(), which may change errno.
    error_number = errno;
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

// A failed init() cannot be returned from here. The object then exists without a descriptor, and
// its connect, read and write calls fail on their descriptor_ test.
nb_socket::nb_socket(unsigned long send_buffer_size) : send_buffer_size_(send_buffer_size) { init(); }

// Wraps a connection that already exists, so init() and its bind are skipped. The descriptor is
// made non-blocking because the read and write loops count on "would block" answers instead of
// being held in the call.
nb_socket::nb_socket(int accepted_descriptor, unsigned long send_buffer_size)
    : connected_(true), descriptor_(accepted_descriptor), send_buffer_size_(send_buffer_size) {
  if (descriptor_ > 0) PlatformSpecificNonblocking(descriptor_);
  increment_nb_socket_count();
  counted_ = true;
}

nb_socket::~nb_socket() {
  tovel_result retval = close();
  tovel_assert(retval == tovel_success);
}

// Stops at the first usable descriptor. An error from an earlier try may stay in errno_ after a
// later one succeeds; init() clears it.
void nb_socket::open_descriptor() {
  for (int tries = 0; tries < 5 && descriptor_ <= 0; ++tries) {
    // Non-blocking from the start: no flag change per socket afterwards.
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor_ < 0) errno_ = errno;
  }
}

tovel_result nb_socket::init() {
  owns_descriptor_ = true;
  // Opening a new descriptor over a held one would lose the old one, so close() must have set it
  // to 0 first.
  if (descriptor_ != 0) tovel_assertion_failed("descriptor_ == 0", __FILE__, __LINE__);
  open_descriptor();
  // Kept aside because errno_ starts clean for the new socket; the failure branch below puts it
  // back.
  int socket_error = errno_;
  errno_ = 0;
  // Text left from an earlier connection must not be read as the new peer's first line.
  line_buffer_.clear();
  cr_pending_ = connected_ = connect_attempted_ = false;
  // Counted before the descriptor is checked, so that after a failed init() close() still finds
  // something to undo and the count stays balanced.
  if (!counted_) {
    increment_nb_socket_count();
    counted_ = true;
  }
  if (descriptor_ < 0) {
    errno_ = socket_error;
    tcp_bind_has_failed_previously = true;
    DisplayMessageAboutIncreasingDescriptors();
    thread_sleep(1);
    return tovel_failure;
  }
  // A failed bind closes its descriptor, so each further attempt opens a
  // fresh one; none binds a descriptor this socket no longer holds.
  sockaddr_in local = my_socket_address();
  bool bound = false;
  for (int attempt = 0; attempt < 5 && !bound; ++attempt) {
    if (descriptor_ <= 0) open_descriptor();
    if (descriptor_ <= 0) break;
    bound = bind(local) == tovel_success;
  }
  if (!bound) {
    tcp_bind_has_failed_previously = true;
    DisplayMessage("Warning: you are very low on TCP/IP resources.\n"
                   "Performance may be very poor. Try lowering the number of mail sends.");
    errno_ = errno_ != 0 ? errno_ : errno;
    thread_sleep(1);
    return tovel_failure;
  }
  set_send_buffer_size(send_buffer_size_);
  return tovel_success;
}

// The order matters: init() expects descriptor_ to be 0, which close() sees to.
tovel_result nb_socket::re_init() {
  tovel_result retval = close();
  tovel_assert(retval == tovel_success);
  retval = init();
  tovel_assert(retval == tovel_success);
  return tovel_success;
}

tovel_result nb_socket::close() {
  // A second close (an explicit one, then the destructor's) changes nothing.
  if (!counted_) return tovel_success;
  if (!tcp_bind_has_failed_previously) tovel_assert(descriptor_ > 0);
  decrement_nb_socket_count();
  counted_ = false;
  // A descriptor given away by release() belongs to its new holder; only the bookkeeping ends
  // here.
  if (owns_descriptor_ && descriptor_ > 0) {
    bool closed = CloseSocket(descriptor_);
    if (!closed && !tcp_bind_has_failed_previously) tovel_assertion_failed("closed", __FILE__, __LINE__);
  }
  descriptor_ = 0;
  return tovel_success;
}

// Passes the descriptor to the caller, who must close it from then on, and leaves this object
// closed. Gives -1 when there is nothing to pass on.
int nb_socket::release() {
  // A connect handed over by hand_connect() still needs the descriptor, so it has to be made
  // before the release.
  tovel_assert(!connect_handed());
  if (!counted_) return -1;
  // Read before close(), which resets descriptor_ to 0.
  const int descriptor = owns_descriptor_ && descriptor_ > 0 ? descriptor_ : -1;
  owns_descriptor_ = false;
  close();
  return descriptor;
}

tovel_result nb_socket::bind(const sockaddr_in& local) {
  errno_ = 0;
  if (descriptor_ <= 0) return tovel_failure;
  if (::bind(descriptor_, generic(local), static_cast<socklen_t>(address_length_)) == 0) return tovel_success;
  // Taken before CloseSocket(), which may change errno. Setting descriptor_ to 0 afterwards makes
  // the loop in init() open a fresh one for its next attempt.
  errno_ = errno;
  CloseSocket(descriptor_);
  descriptor_ = 0;
  tcp_bind_has_failed_previously = true;
  DisplayMessage("Warning: unable to bind to a socket: you may be low on system resources.\n\n"
                 "Try lowering the number of mail sends.");
  return tovel_failure;
}

// False means a silent round or a failed poll, and callers then take one off their time-out. An
// error condition counts as an event, so the caller's next socket call can find out what it is.
bool nb_socket::wait_round(poll_type kind, int milliseconds) {
  bool readable = false, writeable = false, error = false;
  if (poll_descriptor(descriptor_, events_of(kind), milliseconds, readable, writeable, error) != tovel_success)
    return false;
  return readable || writeable || error;
}

// Counts timeout down in place, one per silent second, so the caller sees what is left: 30 passed
// and 4 silent rounds leave 26.
tovel_result nb_socket::connect(const sockaddr_in& peer, unsigned long& timeout) {
  // A socket that has tried to connect is replaced, not reused. This also resets connected_, which
  // the assertion below requires.
  if (connect_attempted_) re_init();
  tovel_assert(timeout > 0);
  tovel_assert(timeout < 3600);
  tovel_assert(connected_ == false);
  connect_attempted_ = true;
  connect_failed_ = false;
  errno_ = 0;
  peer_address_ = peer;
  if (descriptor_ <= 0) return tovel_failure;
  if (::connect(descriptor_, generic(peer), static_cast<socklen_t>(address_length_)) == 0) {
    connected_ = true;
  } else if (would_block(errno)) {
    bool failed = false;
    // The state is checked before each wait, so a connection already made costs no time. A round
    // ended by an event leaves timeout alone, and the next check decides what the event meant.
    while (timeout != 0 && !connected_ && !failed && !exit_requested()) {
      connected_ = is_connected(failed);
      if (connected_ || failed) break;
      if (!wait_round(poll_write, 1000)) --timeout;
    }
  } else {
    errno_ = errno;
  }
  return connected_ ? tovel_success : tovel_failure;
}

// The part of a connect that must be finished before the system call, whichever thread makes that
// call.
void nb_socket::prepare_connect(const sockaddr_in& peer) {
  tovel_assert(!connect_handed());
  // Has to precede the line below, since init() sets connect_attempted_ back to false.
  if (connect_attempted_) re_init();
  connect_attempted_ = true;
  peer_ip_ = ntohl(peer.sin_addr.s_addr);
  peer_address_ = peer;
  errno_ = 0;
  tovel_assert(connected_ == false);
  connect_failed_ = false;
  handed_result_ = tovel_success;
}

// Success means connected or merely under way; is_connected() tells the two apart later.
tovel_result nb_socket::start_connect() {
  if (descriptor_ <= 0) return tovel_failure;
  if (::connect(descriptor_, generic(peer_address_), static_cast<socklen_t>(address_length_)) == 0) {
    connected_ = true;
    return tovel_success;
  }
  if (would_block(errno)) return tovel_success;
  errno_ = errno;
  return tovel_failure;
}

tovel_result nb_socket::nb_connect(const sockaddr_in& peer) {
  prepare_connect(peer);
  return start_connect();
}

// Leaves the system call to whoever runs make_handed_connect(). The flag is stored last, with
// release order, so a thread that sees it through an acquire read also sees the prepared peer
// address and state.
void nb_socket::hand_connect(const sockaddr_in& peer) {
  prepare_connect(peer);
  connect_handed_.store(true, std::memory_order_release);
}

void nb_socket::make_handed_connect() {
  tovel_assert(connect_handed_.load(std::memory_order_relaxed));
  // The result is written before the flag is cleared, again with release order, so that an owner
  // who sees the flag down can read handed_result_. Until then the owner should leave the socket
  // alone.
  handed_result_ = start_connect();
  connect_handed_.store(false, std::memory_order_release);
}

// Three outcomes: true for connected, false with failed set for a connect that ended, and false
// with failed clear for one still under way.
bool nb_socket::is_connected(bool& failed) {
  failed = false;
  if (connected_) return true;
  if (descriptor_ <= 0) {
    failed = true;
    return false;
  }
  bool readable = false, writeable = false, error = false;
  if (poll_one(descriptor_, poll_read_or_write, 0, readable, writeable, error) != tovel_success) {
    TOVEL_TRACE("Poll() returned an error code");
    // A poll that fails says nothing about the connection, so failed stays false and the caller
    // can ask again.
    return connected_;
  }
  int pending = 0;
  // The pending error is asked first because a refused connect also makes the socket readable and
  // writeable; testing readiness alone would take it for a connection.
  if (!pending_socket_error(descriptor_, pending) || pending != 0) {
    failed = true;
    // With pending at 0 it was the query itself that failed, and errno holds the reason.
    errno_ = pending != 0 ? pending : errno;
  } else if (readable || writeable) {
    connected_ = true;
  }
  return connected_;
}

// Sends everything or fails; after a failure the peer may already have received part of the data.
// If 4000 of 10000 bytes are taken, the next round offers 6000 from data + 4000. Only silent
// seconds reduce timeout, not sends that make progress.
tovel_result nb_socket::write(const char* data, unsigned long total_bytes_to_write, unsigned long& timeout) {
  tovel_assert(total_bytes_to_write > 0);
  tovel_assert(timeout > 0);
  tovel_assert(timeout < 3600);
  errno_ = 0;
  unsigned long sent = 0;
  if (descriptor_ <= 0) return tovel_failure;
  while (sent < total_bytes_to_write && timeout != 0) {
    ssize_t result = socket_send(descriptor_, data + sent, total_bytes_to_write - sent);
    if (result > 0) {
      sent += static_cast<unsigned long>(result);
      continue;
    }
    if (result < 0 && would_block(errno)) {
      // A shutdown cuts the write short only when the socket takes no more; while it accepts data
      // the loop goes on.
      if (exit_requested()) break;
      if (!wait_round(poll_write, 1000)) --timeout;
      continue;
    }
    // A result of 0 sets no errno, so an older value must not be reported as its cause.
    errno_ = result < 0 ? errno : 0;
    if (result < 0) DisplaySocketErrorIfUnknown("nb_socket::write", errno_);
    break;
  }
  return sent == total_bytes_to_write ? tovel_success : tovel_failure;
}

// Success with sent at 0 means the socket is full for now, not that the data went out. The caller
// offers the rest again from data + sent.
tovel_result nb_socket::nb_write(const char* data, unsigned long length, unsigned long& sent) {
  errno_ = 0;
  sent = 0;
  if (descriptor_ <= 0) return tovel_failure;
  ssize_t result = socket_send(descriptor_, data, length);
  if (result >= 0) {
    sent = static_cast<unsigned long>(result);
    return tovel_success;
  }
  errno_ = errno;
  if (would_block(errno_)) return tovel_success;
  DisplaySocketErrorIfUnknown("nb_socket::nb_write", errno_);
  return tovel_failure;
}

// Follows the rule of nb_write(): a socket that would block gives success with sent at 0.
tovel_result nb_socket::nb_scatter_write(const std::vector<ScatterBuffer>& buffers, unsigned long first,
                                         unsigned long count, unsigned long& sent) {
  errno_ = 0;
  sent = 0;
  if (descriptor_ <= 0) return tovel_failure;
  uint32_t written = 0;
  if (socket_scatter_send(descriptor_, buffers, first, count, written)) {
    sent = written;
    return tovel_success;
  }
  errno_ = errno;
  if (would_block(errno_)) return tovel_success;
  DisplaySocketErrorIfUnknown("nb_socket::nb_scatter_write", errno_);
  return tovel_failure;
}

// Returns after the first block that arrives, adding it to text without clearing what was there.
// It reads straight from the socket, so bytes that getline() left in line_buffer_ are not
// included.
tovel_result nb_socket::recv_append(std::string& text, unsigned long& timeout) {
  tovel_assert(timeout > 0);
  tovel_assert(timeout < 3600);
  if (descriptor_ <= 0) return tovel_failure;
  while (timeout != 0) {
    errno_ = 0;
    ssize_t received = socket_recv(descriptor_, recv_block_, sizeof recv_block_);
    if (received > 0) {
      text.append(recv_block_, static_cast<size_t>(received));
      return tovel_success;
    }
    // Zero bytes mean the peer has closed its side; waiting longer would bring nothing.
    if (received == 0) {
      TOVEL_TRACE("Received zero byte read on nb_socket::recv_append");
      TOVEL_TRACE("Received 0 byte read socket error: " + Long2String(errno));
      return tovel_failure;
    }
    errno_ = errno;
    if (!would_block(errno_)) {
      DisplaySocketErrorIfUnknown("nb_socket::recv_append", errno_);
      return tovel_failure;
    }
    if (exit_requested()) return tovel_failure;
    if (!wait_round(poll_read, 100)) --timeout;
  }
  return tovel_failure;
}

// Success with found false means that more bytes are needed.
tovel_result nb_socket::cut_line(std::string& line, bool& found) {
  std::string cut;
  const size_t before = line_buffer_.size();
  auto cutter = crlf_lines_only_ ? check_for_crlf_only : check_for_crlf;
  // Say one read ended in "HELO" CR and the next brings LF "DATA" CR LF. The first call here only
  // drops the LF and finds nothing; the second cuts "DATA".
  found = cutter(line_buffer_, cut, cr_pending_);
  // Only the LF of a CR LF cut between two reads went: the lines behind it
  // are here already, and the peer may send nothing more until answered.
  if (!found && line_buffer_.size() != before) found = cutter(line_buffer_, cut, cr_pending_);
  // Without a line end the whole buffer is measured, which keeps a peer that never ends its line
  // from growing it without limit. A line of exactly kLongestLine characters still passes.
  bool too_long = found ? cut.size() > kLongestLine : line_buffer_.size() > kLongestLine;
  if (too_long) {
    // The rest of an overlong line is of no use; the session ends on it.
    line_buffer_.clear();
    found = false;
    return tovel_line_too_long;
  }
  if (found) {
    // With CR LF as the only line end, a lone CR or LF is ordinary content and may be in the line.
    if (!crlf_lines_only_) {
      tovel_assert(cut.find('\n') == std::string::npos);
      tovel_assert(cut.find('\r') == std::string::npos);
    }
    line = std::move(cut);
  }
  return tovel_success;
}

ssize_t nb_socket::receive_into_line_buffer() {
  ssize_t received = socket_recv(descriptor_, recv_block_, sizeof recv_block_);
  if (received > 0) line_buffer_.append(recv_block_, static_cast<size_t>(received));
  // Saved at once, since callers test errno_ after other calls may have changed errno.
  if (received < 0) errno_ = errno;
  return received;
}

// Looks for a line already buffered before it reads, because one read can bring several lines and
// the peer may then stay silent.
tovel_result nb_socket::getline(bool keep_waiting, std::string& line, unsigned long& timeout) {
  tovel_assert(timeout > 0);
  errno_ = 0;
  if (descriptor_ <= 0) return tovel_failure;
  try {
    while (timeout != 0) {
      bool found = false;
      if (cut_line(line, found) != tovel_success) return tovel_line_too_long;
      if (found) return tovel_success;
      ssize_t received = receive_into_line_buffer();
      if (received > 0) continue;
      if (received == 0) {
        // The peer closed in the middle of a line: the unfinished text is handed over, but with a
        // failure result.
        line = line_buffer_;
        return tovel_failure;
      }
      if (!would_block(errno_)) {
        DisplaySocketErrorIfUnknown("nb_socket::getline", errno_);
        return tovel_failure;
      }
      // Having no data yet is no error, so a later time-out does not leave EAGAIN behind.
      errno_ = 0;
      if (exit_requested() && !keep_waiting) return tovel_failure;
      // One-second rounds of silence; a round that ends with data costs nothing.
      while (timeout != 0) {
        bool readable = false, writeable = false, error = false;
        tovel_result polled = poll_one(descriptor_, poll_read, 1, readable, writeable, error);
        // Readable first: a peer that sent its last bytes and closed is read
        // to the end before its hang-up counts.
        if (polled == tovel_success && readable) break;
        --timeout;
        // Told to keep waiting (the answer to a whole message), the read
        // goes on through a shutdown until its own time-out.
        if (polled != tovel_success || error || (exit_requested() && !keep_waiting)) return tovel_failure;
      }
    }
  } catch (const std::exception&) {
    tovel_report_unknown_exception("nb_socket::getline", __FILE__, __LINE__);
  }
  return tovel_failure;
}

// Reads at most once per call. Failure with closed false means only that no full line is there
// yet; the part received stays in line_buffer_ for the next call.
tovel_result nb_socket::nb_getline(bool& closed, std::string& line) {
  closed = false;
  line.clear();
  errno_ = 0;
  if (descriptor_ <= 0) {
    closed = true;
    return tovel_failure;
  }
  bool found = false;
  if (cut_line(line, found) != tovel_success) return tovel_line_too_long;
  if (found) return tovel_success;
  ssize_t received = receive_into_line_buffer();
  if (received > 0) {
    if (cut_line(line, found) != tovel_success) return tovel_line_too_long;
    return found ? tovel_success : tovel_failure;
  }
  if (received == 0) {
    // As in getline(), the unfinished last text is passed on along with the failure.
    line = line_buffer_;
    closed = true;
    return tovel_failure;
  }
  if (would_block(errno_)) return tovel_failure;
  DisplaySocketErrorIfUnknown("nb_socket::nb_getline", errno_);
  closed = true;
  return tovel_failure;
}

// Ends a line at CR LF, a lone CR or a lone LF, and removes the line and its end from buffer.
// False can also mean that just a leftover LF was dropped, so cut_line() compares the buffer size
// to notice that.
bool nb_socket::check_for_crlf(std::string& buffer, std::string& line, bool& cr_pending) {
  size_t at = buffer.find_first_of("\r\n");
  if (at == std::string::npos) return false;
  size_t rest = 0;
  if (buffer[at] == '\r') {
    bool with_lf = at + 1 < buffer.size() && buffer[at + 1] == '\n';
    // A CR ends its line at once, even as the last byte read. The flag remembers it, so that an LF
    // opening the next read is not taken for an extra empty line.
    cr_pending = !with_lf;
    rest = at + (with_lf ? 2 : 1);
    // Telnet sends a bare carriage return as CR NUL; the NUL belongs to the line end, not to the
    // next line.
    if (rest < buffer.size() && buffer[rest] == '\0') ++rest;
  } else if (at == 0 && cr_pending) {
    // The LF of a CR LF whose CR ended the previous line in an earlier read.
    buffer.erase(0, 1);
    cr_pending = false;
    return false;
  } else {
    // An LF reached here is a line end of its own; at the very start of the buffer it gives an
    // empty line.
    cr_pending = false;
    rest = at + 1;
  }
  line.assign(buffer, 0, at);
  buffer.erase(0, rest);
  return true;
}

// Only the pair ends a line: "a" LF "b" CR LF comes out as one line with the LF inside. A CR at
// the end of a read simply stays in buffer until its LF arrives, so this function never sets
// cr_pending.
bool nb_socket::check_for_crlf_only(std::string& buffer, std::string& line, bool& cr_pending) {
  if (buffer.empty()) return false;
  // The flag can come from check_for_crlf() if the mode changed between lines. It holds for the
  // next byte only: an LF is dropped, and with anything else the search goes on.
  if (cr_pending) {
    cr_pending = false;
    if (buffer[0] == '\n') {
      buffer.erase(0, 1);
      return false;
    }
  }
  const size_t at = buffer.find("\r\n");
  if (at == std::string::npos) return false;
  line.assign(buffer, 0, at);
  buffer.erase(0, at + 2);
  return true;
}

void nb_socket::set_send_buffer_size(unsigned long) { tovel_assert(descriptor_ > 0); }

bool nb_socket::valid(int& error_number) const {
  error_number = errno;
  tovel_assert(check_char == CHECK_CHAR);
  return error_number == 0;
}

// A wait of 0 seconds asks for the present state without waiting, as is_connected() does.
tovel_result nb_socket::poll_one(int descriptor, poll_type kind, unsigned short wait_seconds, bool& readable,
                                 bool& writeable, bool& error) {
  return poll_descriptor(descriptor, events_of(kind), wait_seconds * 1000, readable, writeable, error);
}

// One descriptor can land in several sets, for instance readable and failed when the peer sent its
// last bytes and hung up. After a failed poll all three are empty.
tovel_result nb_socket::poll_many(const std::deque<int>& descriptors, poll_type kind, unsigned short wait_seconds,
                                  std::set<int>& readable, std::set<int>& writeable, std::set<int>& failed) {
  readable.clear();
  writeable.clear();
  failed.clear();
  std::vector<pollfd> entries;
  entries.reserve(descriptors.size());
  for (int descriptor : descriptors) entries.push_back(pollfd{descriptor, events_of(kind), 0});
  if (::poll(entries.data(), entries.size(), wait_seconds * 1000) < 0) {
    TOVEL_NOTIFY("Poll() call failed!");
    return tovel_failure;
  }
  for (const pollfd& entry : entries) {
    if (entry.revents & POLLRDNORM) readable.insert(entry.fd);
    if (entry.revents & POLLWRNORM) writeable.insert(entry.fd);
    if (entry.revents & kErrorEvents) failed.insert(entry.fd);
  }
  return tovel_success;
}

// Checks many connects with a single poll and records each outcome in the socket itself. A socket
// already connected and writeable counts as a change again, so the list should hold just those
// still under way.
bool nb_socket::is_connected_batch_using_select(const std::deque<nb_socket*>& sockets) {
  std::deque<int> descriptors;
  for (const nb_socket* socket : sockets) descriptors.push_back(socket->descriptor_);
  std::set<int> readable, writeable, failed;
  if (poll_many(descriptors, poll_read_or_write, 0, readable, writeable, failed) != tovel_success) return false;
  bool changed = false;
  for (nb_socket* socket : sockets) {
    int pending = 0;
    // Same order as in is_connected(): the pending error outranks readiness. The query clears that
    // error, so connect_failed_ is what keeps the outcome.
    if (!pending_socket_error(socket->descriptor_, pending) || pending != 0) {
      socket->connect_failed_ = true;
      changed = true;
    } else if (readable.count(socket->descriptor_) || writeable.count(socket->descriptor_)) {
      socket->connected_ = true;
      changed = true;
    }
  }
  return changed;
}

// Errors by which connections ordinarily end pass silently, so that everyday disconnects do not
// fill the notices; running out of socket buffers gets a warning of its own.
void nb_socket::DisplaySocketErrorIfUnknown(const std::string& context, int error_number) {
  switch (error_number) {
    case EPIPE: case ENETUNREACH: case ECONNABORTED: case ECONNRESET: case ENOTCONN:
    case ESHUTDOWN: case ETIMEDOUT: case ECONNREFUSED: case EHOSTUNREACH:
      return;  // the expected ends of a connection
    case ENOBUFS:
      DisplayMessage("Warning: the operating system has reported that you are out of socket buffers.");
      return;
    default: {
      std::string text = context + " received socket error: " + Long2String(error_number);
      TOVEL_NOTIFY(text);
      TOVEL_TRACE(text);
    }
  }
}

void nb_socket::increment_nb_socket_count() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SocketCountLock));
  ++nb_socket_count_;
  if (nb_socket_count_ > 9999) tovel_assertion_failed("nb_socket_count_ < 10000", __FILE__, __LINE__);
}

void nb_socket::decrement_nb_socket_count() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SocketCountLock));
  if (nb_socket_count_ <= 0) tovel_assertion_failed("nb_socket_count_ > 0", __FILE__, __LINE__);
  --nb_socket_count_;
}

// The number is a snapshot: other threads may open or close sockets as soon as the lock is
// released.
int nb_socket::get_nb_socket_count() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SocketCountLock));
  return nb_socket_count_;
}

std::string nb_socket::getStats() { return "Open TCP sockets: " + Long2String(get_nb_socket_count()); }
