/*
 * Opens, binds, uses and closes the UDP socket of a query. The constructor obtains a descriptor,
 * normally through open_and_bind, then write sends a datagram and recv polls for one until its
 * budget of rounds is spent. A descriptor_ of 0 or less means no socket: the constructor reports
 * no error to its caller, but write and recv then return failure. The pile and its hit counters
 * are guarded by one lock and the count of open sockets by another, and the two are not held
 * together.
 */
#include "dns/udp_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "foundation/clock.h"
#include "foundation/debug.h"
#include "foundation/host.h"
#include "foundation/platform.h"
#include "foundation/platform_socket.h"
#include "foundation/random.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"

namespace {

constexpr socklen_t sockaddr_size = 16;
constexpr int kSocketTries = 5;
constexpr int kBindTries = 5;
constexpr uint32_t kLowestPort = 1024;
constexpr std::chrono::milliseconds kRound{100};

std::vector<int> UdpSocketPile;
uint32_t number_of_udp_pile_hits = 0;
uint32_t number_of_udp_pile_misses = 0;
unsigned open_udp_sockets = 0;

os_critical_section& pile_lock() { return bank_lock(&tovel_Semaphores::UdpSocketPileLock); }
os_critical_section& count_lock() { return bank_lock(&tovel_Semaphores::SocketCountLock); }

// The rounds a silent poll cost: one, or as many whole rounds as the clock
// shows passed (a poll that overran, or a test that moved the clock), never
// more than are left.
unsigned long rounds_waited(tovel_Clock::elapsed_point before, unsigned long left) {
  // The division keeps whole rounds: 250 ms gives 2, while 30 ms gives 0 and is raised to 1, so a
  // silent wait always makes progress. The cap at left keeps the caller's unsigned subtraction
  // from wrapping round.
  const auto passed = static_cast<unsigned long>((tovel_Clock::elapsed() - before) / kRound);
  return std::min(std::max(passed, 1ul), left);
}

bool exit_requested() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

uint16_t random_source_port() {
  tovel_RandomNumber random;
  // A draw from 0 to 64511 lands on ports 1024 to 65535, which fits the 16-bit result.
  return static_cast<uint16_t>(kLowestPort + static_cast<uint32_t>(random.get_number_max(65536 - kLowestPort)));
}

}  // namespace

nb_udp_socket::nb_udp_socket() {
  {
    // Nothing is ever put on the pile (see the header), so every socket
    // counts a miss and opens its own descriptor.
    semaphore_lock guard(pile_lock());
    if (!UdpSocketPile.empty()) {
      descriptor_ = UdpSocketPile.back();
      UdpSocketPile.pop_back();
      ++number_of_udp_pile_hits;
    } else {
      ++number_of_udp_pile_misses;
    }
  }
  // The pile lock is already released here, because open_and_bind may sleep between its tries and
  // would hold up other threads creating sockets.
  if (descriptor_ <= 0) open_and_bind();
  if (descriptor_ > 0) {
    semaphore_lock guard(count_lock());
    ++open_udp_sockets;
    counted_ = true;
  }
}

void nb_udp_socket::open_and_bind() {
  bool bound = false;
  for (int attempt = 0; attempt < kBindTries && !bound; ++attempt) {
    // A failed bind has closed the descriptor and set it to 0, so the next attempt opens a new
    // socket here. The condition also stops this loop at the first descriptor it gets.
    for (int i = 0; i < kSocketTries && descriptor_ <= 0; ++i) {
      descriptor_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (descriptor_ == -1) {
        DisplayMessageAboutIncreasingDescriptors();
        thread_sleep(1);
      }
    }
    // Every socket call of this attempt failed, so there is nothing to bind and further attempts
    // are given up.
    if (descriptor_ <= 0) break;
    sockaddr_in local = my_socket_address();
    // The last attempt leaves the port to the system rather than fail.
    local.sin_port = attempt + 1 < kBindTries ? htons(random_source_port()) : 0;
    bound = bind(local) == tovel_success;
  }
  if (bound) {
    PlatformSpecificNonblocking(descriptor_);
    return;
  }
  TOVEL_NOTIFY("Unable to UDP bind to a network socket, you may be very low on TCP/IP resources");
  thread_sleep(1);
}

nb_udp_socket::~nb_udp_socket() {
  if (descriptor_ <= 0) return;
  if (::close(descriptor_) != 0) TOVEL_NOTIFY("UDP socket close function failed (SDF234DF)");
  descriptor_ = 0;
  if (counted_) {
    semaphore_lock guard(count_lock());
    --open_udp_sockets;
  }
}

tovel_result nb_udp_socket::bind(const sockaddr_in& local) {
  errno_ = 0;
  if (descriptor_ <= 0) return tovel_failure;
  if (::bind(descriptor_, reinterpret_cast<const sockaddr*>(&local), sockaddr_size) == 0) return tovel_success;
  // Saved before the close below, which may overwrite errno.
  errno_ = errno;
  ::close(descriptor_);
  // Tells open_and_bind to open a fresh socket, and keeps the destructor from closing a number the
  // system may since have given to another file.
  descriptor_ = 0;
  thread_sleep(0);
  return tovel_failure;
}

tovel_result nb_udp_socket::write(const sockaddr_in& to, const std::string& buffer) {
  tovel_assert(buffer.size() > 0);
  if (descriptor_ <= 0) return tovel_failure;
  const ssize_t sent =
      ::sendto(descriptor_, buffer.data(), buffer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sockaddr_size);
  return sent >= 0 && static_cast<size_t>(sent) == buffer.size() ? tovel_success : tovel_failure;
}

tovel_result nb_udp_socket::recv(std::string& out, unsigned long& timeout, sockaddr_in& sender) {
  out.clear();
  tovel_assert(timeout > 0);
  tovel_assert(timeout < 3600);
  if (descriptor_ <= 0) return tovel_failure;
  for (;;) {
    // Tested at the top of each round, so a spent budget or a shutdown ends the wait before the
    // socket is read again.
    if (timeout == 0 || exit_requested()) return tovel_failure;
    errno_ = 0;
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    // The sender goes into a local first, so the caller's sockaddr_in changes only when a datagram
    // is returned.
    const ssize_t n = ::recvfrom(descriptor_, block_, sizeof block_, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n > 0) {
      out.assign(block_, static_cast<size_t>(n));
      sender = from;
      return tovel_success;
    }
    if (n == 0) {
      TOVEL_TRACE("Received zero byte read on nb_udp_socket::recv");
      TOVEL_TRACE("Received 0 byte read socket error: " + std::to_string(errno));
      return tovel_failure;
    }
    errno_ = errno;
    // EAGAIN means that nothing has arrived yet and leads on to the poll; another error ends the
    // wait at once, with the rest of the budget left in timeout.
    if (errno_ != EAGAIN) {
      TOVEL_TRACE("nb_udp_socket::recv received socket error: " + std::to_string(errno_));
      return tovel_failure;
    }
    if (exit_requested()) return tovel_failure;
    // A round that brings a datagram is not charged: it is read at once.
    const tovel_Clock::elapsed_point before = tovel_Clock::elapsed();
    // A datagram that arrived after the recvfrom above is still queued, so poll returns at once
    // instead of missing it.
    pollfd one{descriptor_, POLLIN, 0};
    if (::poll(&one, 1, static_cast<int>(kRound.count())) <= 0) timeout -= rounds_waited(before, timeout);
  }
}

void nb_udp_socket::EmptyUdpSocketPile() {
  semaphore_lock guard(pile_lock());
  for (int descriptor : UdpSocketPile)
    if (::close(descriptor) != 0) TOVEL_NOTIFY("UDP socket close function failed (SDF23GTF)");
  UdpSocketPile.clear();
}

unsigned nb_udp_socket::get_nb_udp_socket_count() {
  semaphore_lock guard(count_lock());
  return open_udp_sockets;
}

std::string nb_udp_socket::getStats() {
  semaphore_lock guard(pile_lock());
  // Without a hit there is nothing to report, and past this line total is at least 1, so the
  // division is defined.
  if (number_of_udp_pile_hits == 0) return "";
  // Widened to 64 bits so that neither the sum nor the multiplication by 100 overflows. One hit
  // and three misses read "1/4 (25%)".
  const uint64_t total = uint64_t{number_of_udp_pile_hits} + number_of_udp_pile_misses;
  return "\nUDP recycles: " + std::to_string(number_of_udp_pile_hits) + "/" + std::to_string(total) + " (" +
         std::to_string(uint64_t{number_of_udp_pile_hits} * 100 / total) + "%)";
}
