#include "net/connection_receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/clock.h"
#include "foundation/run_switches.h"
#include "dns/udp_socket.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/host.h"
#include "foundation/platform.h"
#include "foundation/program_identity.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "foundation/upcalls.h"
#include "foundation/vocab.h"
#include "foundation/nb_socket.h"
#include "net/nntp_server.h"
#include "net/upcalls.h"
#include "net/smtp_server.h"
#include "data/brand.h"

std::atomic<uint32_t> Tcp_Connection_Receiver::port_smtp{0};
std::atomic<uint32_t> Tcp_Connection_Receiver::port_nntp{0};
std::atomic<uint32_t> Tcp_Connection_Receiver::port_wcp{0};
std::atomic<int64_t> listen_retry_ms{kListenRetry.count()};
std::atomic<int64_t> session_thread_idle_ms{kSessionThreadIdle.count()};

namespace {

using member = os_critical_section tovel_Semaphores::*;

int32_t TCPSessionNumber = 0;
int32_t SMTPSessionNumber = 0;
int32_t NNTPSessionNumber = 0;
int32_t WCPSessionNumber = 0;
uint32_t tcp_recv_socket_count_ = 0;

constexpr int kListenQueue = SOMAXCONN;
// Connections taken from one listener per wake-up: a burst (every session a
// group sync answered, reconnecting at once) is taken in one pass, and one
// busy port still cannot keep the others waiting for long.
constexpr int kAcceptsPerWake = 256;
// Between two attempts at the listeners that could not be opened yet.
constexpr auto kListenRetryPause = std::chrono::milliseconds(100);
constexpr uint32_t kDrainSeconds = 5;
constexpr uint32_t kManyConnections = 1000;
constexpr size_t kLingerBytes = 256 * 1024;
constexpr const char* kCoexistenceGuide = "https://tovel.example/coexistence";
// Threads whose session ended wait for another connection of their service,
// at most this many at once, looking at the exit flag between rounds: as many
// as the SMTP sessions admitted at once, and some for the other services. A
// group sync answers a batch of sessions together and their clients come
// back together; with fewer kept, the threads of one such burst ended and new
// ones were made for the next, hundreds a second at 200 sessions.
constexpr size_t kParkedThreadsKept = tovel_SMTPServer::MAX_SMTP_INCOMING_SESSIONS + 56;
constexpr auto kParkedRound = std::chrono::milliseconds(250);

std::mutex listeners_mutex;
std::vector<tcp_listener> running_listeners;
// Opened by the start before the service threads, taken by the receiver.
bool listeners_prepared = false;
std::vector<tcp_listener> prepared_listeners;

int32_t change_count(member lock, int32_t& counter, int32_t by) {
  semaphore_lock guard(bank_lock(lock));
  counter += by;
  return counter;
}

struct session_count {
  member lock;
  int32_t* counter;
};

session_count count_of(tcp_service service) {
  switch (service) {
    case tcp_service::nntp: return {&tovel_Semaphores::NntpSessionCountLock, &NNTPSessionNumber};
    case tcp_service::smtp: return {&tovel_Semaphores::SmtpSessionCountLock, &SMTPSessionNumber};
    default: return {&tovel_Semaphores::WcpSessionCountLock, &WCPSessionNumber};
  }
}

int32_t change_count(tcp_service service, int32_t by) {
  session_count count = count_of(service);
  return change_count(count.lock, *count.counter, by);
}

// The running sessions of each service per client address. An address
// leaves the table with its last session, so the table holds only the
// clients connected now, however many have come and gone.
std::map<std::pair<tcp_service, uint32_t>, int32_t> client_sessions;

int32_t change_client_count(tcp_service service, uint32_t address, int32_t by) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::ClientSessionCountLock));
  const auto key = std::pair(service, address);
  if (by == 0) {
    auto entry = client_sessions.find(key);
    return entry == client_sessions.end() ? 0 : entry->second;
  }
  const int32_t count = client_sessions[key] += by;
  if (count <= 0) {
    tovel_assert(count == 0);
    client_sessions.erase(key);
  }
  return count;
}

std::string counted_line(const char* label, int64_t value) {
  return std::string(label) + std::to_string(value) + "\n";
}

const char* service_name(tcp_service service) {
  switch (service) {
    case tcp_service::nntp: return "NNTP";
    case tcp_service::smtp: return "SMTP";
    default: return "WCP";
  }
}

const char* thread_name(tcp_service service) {
  switch (service) {
    case tcp_service::smtp: return "Respond to an incoming SMTP TCP/IP connection";
    case tcp_service::nntp: return "Respond to an incoming NNTP TCP/IP connection";
    default: return "Respond to an incoming WCP TCP/IP connection";
  }
}

// The hint shown after a listener of the service could not be made.
std::string listen_hint(tcp_service service) {
  switch (service) {
    case tcp_service::nntp:
      return "This is most likely caused by another NNTP server running on this\nmachine.\n\n"
             "The easiest way to resolve the port conflict is to run the command:\n\n   tovel nntpport 120\n\n"
             "to move the Tovel NNTP server from port 119 (the default) to port 120.\n";
    case tcp_service::smtp:
      return std::string("This is most likely caused by another SMTP server running on this\nmachine.\n\n"
                         "If you do not need the other SMTP server on this machine, then the\n"
                         "easiest way to resolve this problem is to disable to other SMTP\n"
                         "server on this machine.  If you do need the other SMTP server on this\n"
                         "machine, then please read the Tovel/mail server coexistence\ninstructions here:\n") +
             kCoexistenceGuide + "\n\n";
    default:
      return "";
  }
}

struct service_port {
  tcp_service service;
  uint32_t port;
};

// The servers that run, in the order NNTP, SMTP, WCP.
std::vector<tcp_service> running_services() {
  std::vector<tcp_service> services;
  bool nntp_off = RunSwitches != nullptr && !RunSwitches->runNntpServer;
  if (!nntp_off && !String2Bool(specific::getConfigValue(str.config.NoNNTP, "F")))
    services.push_back(tcp_service::nntp);
  if (RunSwitches == nullptr || RunSwitches->runSmtpServer) services.push_back(tcp_service::smtp);
  if (RunSwitches == nullptr || RunSwitches->runWcpServer) services.push_back(tcp_service::wcp);
  return services;
}

uint32_t port_of(tcp_service service) {
  switch (service) {
    case tcp_service::nntp: return Tcp_Connection_Receiver::port_nntp;
    case tcp_service::smtp: return Tcp_Connection_Receiver::port_smtp;
    default: return Tcp_Connection_Receiver::port_wcp;
  }
}

// One listener the receiver needs, and what stood in its way.
struct wanted_listener {
  uint32_t address = 0;
  tcp_service service = tcp_service::wcp;
  std::string description;
  int error_number = 0;
  bool unknown_error = false;
};

bool try_listener(wanted_listener& wanted, std::vector<tcp_listener>& listeners) {
  try {
    int descriptor = open_tcp_listener(wanted.address, static_cast<uint16_t>(port_of(wanted.service)), kListenQueue,
                                       wanted.error_number);
    if (descriptor < 0) return false;
    uint32_t bound_address = 0;
    uint16_t bound_port = 0;
    local_socket_address(descriptor, bound_address, bound_port);
    // Not blocking, so that the accept loop can take every waiting connection
    // and stop when none is left. Where the flag cannot be set the listener
    // still serves, one connection per wake-up.
    const int flags = ::fcntl(descriptor, F_GETFL);
    const bool nonblocking = flags >= 0 && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
    listeners.push_back(tcp_listener{wanted.address, bound_port, wanted.service, descriptor, nonblocking});
    return true;
  } catch (const std::exception&) {
    wanted.unknown_error = true;
    return false;
  }
}

void report_listen_failures(const std::vector<wanted_listener>& failed) {
  for (const wanted_listener& wanted : failed) {
    if (wanted.unknown_error) {
      DisplayMessage("Unknown error: not able to listen to: " + wanted.description);
      continue;
    }
    DisplayToCerr(std::string(std::strerror(wanted.error_number)) + "\n");
    DisplayMessage("Error: unable to listen to: " + wanted.description);
    std::string hint = listen_hint(wanted.service);
    if (!hint.empty()) DisplayMessage(hint);
  }
  for (const wanted_listener& wanted : failed)
    DisplayEvenAsDaemon(Brand::getName() + " cannot start: unable to listen to " + wanted.description + " (" +
                           (wanted.unknown_error ? "unknown error" : std::strerror(wanted.error_number)) + ").");
}

// Every listener of the running servers, address by address in the order
// NNTP, SMTP, WCP. A port still held (by a process that is ending, say) is
// tried again until the bound; a listener missing after it fails the whole
// set, so that the server never runs without one of its ports.
bool open_listeners(std::vector<tcp_listener>& listeners) {
  std::vector<tcp_service> services = running_services();
  if (services.empty()) return true;
  Tcp_Connection_Receiver::port_nntp = String2ULong(specific::getConfigValue(str.config.NntpRecvPort, "119"));
  Tcp_Connection_Receiver::port_smtp = String2ULong(specific::getConfigValue(str.config.SmtpRecvPort, "25"));
  Tcp_Connection_Receiver::port_wcp = String2ULong(specific::getConfigValue(str.config.WcpRecvPort, "2020"));
  std::set<uint32_t> addresses;
  GetTcpipAddressesToUse(addresses, static_cast<uint16_t>(Tcp_Connection_Receiver::port_wcp.load()));
  std::vector<wanted_listener> waiting;
  for (uint32_t address : addresses)
    for (tcp_service service : services)
      waiting.push_back(wanted_listener{address, service,
                                        "TCP/IP address: " + IPLong2String(address) +
                                            ", port number: " + ULong2String(port_of(service))});
  const auto deadline = tovel_Clock::elapsed() + std::chrono::milliseconds(listen_retry_ms.load());
  for (;;) {
    std::vector<wanted_listener> failed;
    for (wanted_listener& wanted : waiting)
      if (!try_listener(wanted, listeners)) failed.push_back(wanted);
    waiting = failed;
    if (waiting.empty() || tovel_Clock::elapsed() >= deadline ||
        tovel_Thread::ExitProgramNow.load() == tovel_yes)
      break;
    TOVEL_TRACE("Trying again to listen to: " + waiting.front().description + " (" +
                std::strerror(waiting.front().error_number) + ")");
    std::this_thread::sleep_for(kListenRetryPause);
  }
  // Those opened on a later attempt take their places in the order above.
  std::sort(listeners.begin(), listeners.end(), [](const tcp_listener& a, const tcp_listener& b) {
    return std::pair(a.address, a.service) < std::pair(b.address, b.service);
  });
  if (waiting.empty()) return true;
  report_listen_failures(waiting);
  for (const tcp_listener& listener : listeners) ::close(listener.descriptor);
  listeners.clear();
  return false;
}

// Session threads between two sessions. A thread that finished a session
// waits here for the next connection of the same service (so that it
// serves it at the same priority and under the same thread name) instead of
// ending: creating and freeing a thread per connection was a large part of
// the receiver's processor time under many short sessions. While it waits
// it is no running session in any count or statistic.
struct parked_thread {
  std::condition_variable wake;
  accepted_connection* connection = nullptr;
};

std::mutex parking_mutex;
std::vector<parked_thread*> parked[3];  // by service, the last parked last
size_t parked_count = 0;
bool parking_open = false;  // while the receiver accepts

std::vector<parked_thread*>& parked_of(tcp_service service) { return parked[static_cast<int>(service)]; }

void open_parking() {
  std::lock_guard<std::mutex> guard(parking_mutex);
  parking_open = true;
}

// The waiting threads end; those still in a session end after it.
void close_parking() {
  std::lock_guard<std::mutex> guard(parking_mutex);
  parking_open = false;
  for (auto& threads : parked)
    for (parked_thread* thread : threads) thread->wake.notify_one();
}

// Gives the connection to a waiting thread of its service, if there is one.
bool hand_to_parked(accepted_connection* connection) {
  std::lock_guard<std::mutex> guard(parking_mutex);
  std::vector<parked_thread*>& threads = parked_of(connection->service);
  if (threads.empty()) return false;
  parked_thread* thread = threads.back();
  threads.pop_back();
  --parked_count;
  thread->connection = connection;
  thread->wake.notify_one();
  return true;
}

// Waits for the next connection of the service; null when none came in
// time, the receiver stopped or enough threads wait already.
accepted_connection* next_connection(tcp_service service) {
  const char* name = thread_name(service);
  tovel_Thread::LogFunctionExit(name);
  if (thread_stat_is_on) LogThreadActivity("", __FILE__, __LINE__);
  parked_thread self;
  {
    std::unique_lock<std::mutex> lock(parking_mutex);
    if (parking_open && parked_count < kParkedThreadsKept && tovel_Thread::ExitProgramNow.load() != tovel_yes) {
      std::vector<parked_thread*>& threads = parked_of(service);
      threads.push_back(&self);
      ++parked_count;
      const auto deadline =
          tovel_Clock::elapsed() + std::chrono::milliseconds(session_thread_idle_ms.load());
      while (self.connection == nullptr && parking_open && tovel_Thread::ExitProgramNow.load() != tovel_yes &&
             tovel_Clock::elapsed() < deadline)
        self.wake.wait_for(lock, kParkedRound);
      if (self.connection == nullptr) {
        threads.erase(std::find(threads.begin(), threads.end(), &self));
        --parked_count;
      }
    }
  }
  // Named again for the next session, or for the thread's end.
  tovel_Thread::LogFunctionEntry(name);
  if (self.connection != nullptr && thread_stat_is_on)
    LogThreadActivity(std::string("Thread start: ") + name, __FILE__, __LINE__);
  return self.connection;
}

// A session thread: the connection it was started for, then those handed
// to it while it waits.
void* serve_connections(void* argument) {
  auto* connection = static_cast<accepted_connection*>(argument);
  if (connection == nullptr) return LaunchSomeKindOfInterpreter(nullptr);
  const tcp_service service = connection->service;
  while (connection != nullptr) {
    LaunchSomeKindOfInterpreter(connection);
    connection = next_connection(service);
  }
  return nullptr;
}

// Gives the connection up when its worker could not be started.
void drop_connection(accepted_connection* connection) {
  ::close(connection->descriptor);
  Tcp_Connection_Receiver::decrement_socket_count();
  delete connection;
}

// Accepts one waiting connection and gives it to a waiting session thread
// or starts one; false when none was waiting or the accept failed.
bool accept_one(const tcp_listener& listener, int& state) {
  state = 3;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  state = 4;
  // The accepted socket does not inherit the listener's O_NONBLOCK.
  int descriptor = ::accept4(listener.descriptor, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (descriptor < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
    state = 5;
    state = 6;
    tovel_notice();
    return false;
  }
  Tcp_Connection_Receiver::increment_socket_count();
  auto* connection = new accepted_connection{descriptor, listener.service, ntohl(peer.sin_addr.s_addr)};
  if (hand_to_parked(connection)) return true;
  tovel_Thread worker(serve_connections, connection, thread_name(listener.service));
  if (worker.started() != tovel_success) {
    tovel_report_unknown_exception("DoTcpRecv2", __FILE__, __LINE__);
    drop_connection(connection);
  }
  return true;
}

// Every connection waiting on the listener, up to the bound; a blocking
// listener gives only the one its readiness promised.
void accept_waiting(const tcp_listener& listener, int& state) {
  const int bound = listener.nonblocking ? kAcceptsPerWake : 1;
  for (int taken = 0; taken < bound && accept_one(listener, state); ++taken) {
  }
}

void accept_loop(const std::vector<tcp_listener>& listeners) {
  std::vector<pollfd> entries;
  for (const tcp_listener& listener : listeners) entries.push_back(pollfd{listener.descriptor, POLLRDNORM, 0});
  int state = 0;
  while (tovel_Thread::ExitProgramNow.load() != tovel_yes) {
    try {
      state = 0;
      int ready = ::poll(entries.data(), entries.size(), 1000);
      state = 1;
      if (ready < 0) {
        if (errno == EINTR) continue;
        state = 7;
        tovel_notice();
        continue;
      }
      if (ready == 0) continue;
      state = 2;
      for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].revents & (POLLRDNORM | POLLERR | POLLHUP | POLLNVAL)) accept_waiting(listeners[i], state);
    } catch (const std::system_error& error) {
      DisplayToCerr("os_toolkit_error caught in DoTcpRecv4.  State: " + Long2String(state) +
                    "  Error: " + error.what() + "\n");
    } catch (...) {
      DisplayToCerr("Unknown exception in DoTcpRecv4.  State: " + Long2String(state) + "\n");
    }
  }
}

void drain_sessions() {
  TOVEL_TRACE("TCP Connection Server beginning to exit");
  int32_t running = Tcp_Connection_Receiver::GetTCPSessionNumber();
  if (running != 0)
    DisplayMessage("Waiting " + ULong2String(kDrainSeconds) + " seconds for " + Long2String(running) +
                   " TCP/IP session(s) to finish.");
  for (uint32_t second = 0; second < kDrainSeconds && Tcp_Connection_Receiver::GetTCPSessionNumber() != 0; ++second)
    thread_sleep(1);
}

// Closes an accepted connection so that the peer reads the last reply: the
// sending side is shut first and what the peer still sends is read and
// dropped for a short, bounded while, since closing over unread bytes
// would reset the connection and lose the reply.
void close_connection(int descriptor) {
  ::shutdown(descriptor, SHUT_WR);
  char discard[4096];
  size_t dropped = 0;
  for (int round = 0; round < 10 && dropped < kLingerBytes; ++round) {
    pollfd entry{descriptor, POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    ssize_t received = ::recv(descriptor, discard, sizeof discard, 0);
    if (received <= 0) break;
    dropped += static_cast<size_t>(received);
  }
  ::close(descriptor);
}

}  // namespace

int32_t Tcp_Connection_Receiver::AddTCPSessionNumber() { return change_count(&tovel_Semaphores::TcpSessionCountLock, TCPSessionNumber, 1); }
int32_t Tcp_Connection_Receiver::SubtractTCPSessionNumber() { return change_count(&tovel_Semaphores::TcpSessionCountLock, TCPSessionNumber, -1); }
int32_t Tcp_Connection_Receiver::GetTCPSessionNumber() { return change_count(&tovel_Semaphores::TcpSessionCountLock, TCPSessionNumber, 0); }
int32_t Tcp_Connection_Receiver::AddSMTPSessionNumber() { return change_count(tcp_service::smtp, 1); }
int32_t Tcp_Connection_Receiver::SubtractSMTPSessionNumber() { return change_count(tcp_service::smtp, -1); }
int32_t Tcp_Connection_Receiver::GetSMTPSessionNumber() { return change_count(tcp_service::smtp, 0); }
int32_t Tcp_Connection_Receiver::AddNNTPSessionNumber() { return change_count(tcp_service::nntp, 1); }
int32_t Tcp_Connection_Receiver::SubtractNNTPSessionNumber() { return change_count(tcp_service::nntp, -1); }
int32_t Tcp_Connection_Receiver::GetNNTPSessionNumber() { return change_count(tcp_service::nntp, 0); }
int32_t Tcp_Connection_Receiver::AddWCPSessionNumber() { return change_count(tcp_service::wcp, 1); }
int32_t Tcp_Connection_Receiver::SubtractWCPSessionNumber() { return change_count(tcp_service::wcp, -1); }
int32_t Tcp_Connection_Receiver::GetWCPSessionNumber() { return change_count(tcp_service::wcp, 0); }

int32_t Tcp_Connection_Receiver::GetClientSessionNumber(tcp_service service, uint32_t client_address) {
  return change_client_count(service, client_address, 0);
}

size_t Tcp_Connection_Receiver::GetCountedClients() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::ClientSessionCountLock));
  return client_sessions.size();
}

session_place::session_place(tcp_service service)
    : service_(service), client_counted_(false), client_address_(0), client_number_(0),
      number_(change_count(service, 1)) {}

session_place::session_place(tcp_service service, uint32_t client_address)
    : service_(service), client_counted_(true), client_address_(client_address),
      client_number_(change_client_count(service, client_address, 1)), number_(change_count(service, 1)) {}

session_place::~session_place() { leave(); }

int32_t session_place::leave() {
  if (!counted_) return change_count(service_, 0);
  counted_ = false;
  if (client_counted_) change_client_count(service_, client_address_, -1);
  return change_count(service_, -1);
}

void Tcp_Connection_Receiver::increment_socket_count() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SocketCountLock));
  ++tcp_recv_socket_count_;
  if (tcp_recv_socket_count_ > kManyConnections)
    TOVEL_NOTIFY("Warning: you have a very large number (" + ULong2String(tcp_recv_socket_count_) +
                 ") of incoming TCP/IP connections. Your system load is probably higher than the capability of "
                 "this machine.  Consider lowering mail sending speed, or other load-increasing tasks. Check that "
                 "you have plenty of memory. ");
}

void Tcp_Connection_Receiver::decrement_socket_count() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SocketCountLock));
  tovel_assert(tcp_recv_socket_count_ > 0);
  --tcp_recv_socket_count_;
}

uint32_t Tcp_Connection_Receiver::get_socket_count() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SocketCountLock));
  return tcp_recv_socket_count_;
}

std::string Tcp_Connection_Receiver::DisplayTCPSessionNumber() {
  return counted_line("Total Incoming tcp threads: ", GetTCPSessionNumber());
}
std::string Tcp_Connection_Receiver::DisplaySMTPSessionNumber() {
  return counted_line("Total Incoming smtp session threads: ", GetSMTPSessionNumber());
}
std::string Tcp_Connection_Receiver::DisplayNNTPSessionNumber() {
  return counted_line("Total Incoming nntp threads: ", GetNNTPSessionNumber());
}
std::string Tcp_Connection_Receiver::DisplayWCPSessionNumber() {
  return counted_line("Total Incoming wcp threads: ", GetWCPSessionNumber());
}

std::string Tcp_Connection_Receiver::getStats() {
  return counted_line("Open TCP Receiving sockets: ", get_socket_count()) + DisplayTCPSessionNumber() +
         DisplayNNTPSessionNumber() + DisplaySMTPSessionNumber() + DisplayWCPSessionNumber();
}

std::vector<tcp_listener> Tcp_Connection_Receiver::Listeners() {
  std::lock_guard<std::mutex> guard(listeners_mutex);
  return running_listeners;
}

tovel_result Tcp_Connection_Receiver::OpenListeners() {
  std::vector<tcp_listener> listeners;
  if (!open_listeners(listeners)) return tovel_failure;
  std::lock_guard<std::mutex> guard(listeners_mutex);
  for (const tcp_listener& listener : prepared_listeners) ::close(listener.descriptor);
  prepared_listeners = listeners;
  listeners_prepared = true;
  return tovel_success;
}

tovel_result Tcp_Connection_Receiver::DoTcpRecv() {
  for (session_count count : {session_count{&tovel_Semaphores::TcpSessionCountLock, &TCPSessionNumber},
                               count_of(tcp_service::smtp), count_of(tcp_service::nntp),
                               count_of(tcp_service::wcp)}) {
    semaphore_lock guard(bank_lock(count.lock));
    *count.counter = 0;
  }
  {
    semaphore_lock guard(bank_lock(&tovel_Semaphores::ClientSessionCountLock));
    client_sessions.clear();
  }
  std::vector<tcp_service> services = running_services();
  bool wcp_runs = !services.empty() && services.back() == tcp_service::wcp;
  std::vector<tcp_listener> listeners;
  bool prepared = false;
  {
    std::lock_guard<std::mutex> guard(listeners_mutex);
    prepared = listeners_prepared;
    listeners.swap(prepared_listeners);
    listeners_prepared = false;
  }
  if (!prepared && !open_listeners(listeners)) {
    tovel_Thread::ExitApplicationNow();
    return tovel_failure;
  }
  if (services.empty()) return tovel_success;
  set_thread_priority(1);
  {
    std::lock_guard<std::mutex> guard(listeners_mutex);
    running_listeners = listeners;
  }
  if (wcp_runs && !specific::getDaemonMode()) {
    DisplayStatusMessage(Brand::getName() + " is now running.\n\n");
    DisplayMessage(PlatformSpecificCtrlCToExit());
  }
  open_parking();
  accept_loop(listeners);
  close_parking();
  drain_sessions();
  {
    std::lock_guard<std::mutex> guard(listeners_mutex);
    running_listeners.clear();
  }
  for (const tcp_listener& listener : listeners) ::close(listener.descriptor);
  TOVEL_TRACE("Tcp connection Server exiting");
  return tovel_success;
}

void* TcpRecv(void*) {
  try {
    Tcp_Connection_Receiver::DoTcpRecv();
  } catch (const std::system_error& error) {
    tovel_report_os_exception("TcpRecv", error.what());
  } catch (...) {
    tovel_report_unknown_exception("TcpRecv", __FILE__, __LINE__);
  }
  DisplayMessage("TCP/IP connection receiving has finished.");
  return nullptr;
}

void* LaunchSomeKindOfInterpreter(void* argument) {
  auto* connection = static_cast<accepted_connection*>(argument);
  Tcp_Connection_Receiver::AddTCPSessionNumber();
  int stage = 0;
  try {
    if (connection != nullptr) {
      stage = 1;
      std::string peer = IPLong2String(connection->peer_address);
      if (thread_stat_is_on)
        LogThreadActivity(std::string("[TCPRCV] starting ") + service_name(connection->service) +
                              " receiving connection with: " + peer, __FILE__, __LINE__);
      stage = 2;
      switch (connection->service) {
        case tcp_service::nntp:
          set_thread_priority(3);
          RunNntpSession(*connection);
          break;
        case tcp_service::smtp:
          set_thread_priority(3);
          RunSmtpSession(*connection);
          break;
        case tcp_service::wcp: {
          set_thread_priority(0);
          stage = 3;
          TOVEL_UPCALL(NetUpcalls, RunWcpSession)(connection->descriptor, connection->peer_address, stage);
          break;
        }
      }
      stage = 8;
    }
  } catch (const std::system_error& error) {
    DisplayToCerr(std::string("Tcp_Connection_Receiver::DoTcpRecv 3b exception: ") + error.what() +
                  "\nstage: " + Long2String(stage) + "\n");
  } catch (...) {
    DisplayToCerr("Unknown exception in LaunchSomeKindOfInterpreter\n");
  }
  if (connection != nullptr) {
    close_connection(connection->descriptor);
    Tcp_Connection_Receiver::decrement_socket_count();
    delete connection;
  } else {
    TOVEL_NOTIFY("NULL socket detected in LaunchSomeKindOfInterpreter()");
  }
  Tcp_Connection_Receiver::SubtractTCPSessionNumber();
  return nullptr;
}

void RunSmtpSession(accepted_connection& connection) {
  RunSmtpServerSession(connection.descriptor, connection.peer_address);
}

void AssertNetworkObjectsGone() {
  tovel_assert(nb_socket::get_nb_socket_count() == 0);
  tovel_assert(nb_udp_socket::get_nb_udp_socket_count() == 0);
  tovel_assert(Tcp_Connection_Receiver::get_socket_count() == 0);
  tovel_assert(Tcp_Connection_Receiver::GetNNTPSessionNumber() == 0);
  tovel_assert(Tcp_Connection_Receiver::GetSMTPSessionNumber() == 0);
  tovel_assert(Tcp_Connection_Receiver::GetWCPSessionNumber() == 0);
  tovel_assert(Tcp_Connection_Receiver::GetTCPSessionNumber() == 0);
  tovel_assert(Tcp_Connection_Receiver::GetCountedClients() == 0);
}
