// The TCP connection receiver: the one place where the server accepts inbound
// connections. The service thread "TCP/IP connection receiving" (TcpRecv)
// listens on every local address for NNTP, SMTP and WCP, in that order per
// address, waits for connections in one-second poll rounds, takes every
// connection waiting at each wake-up, and runs each on a detached worker
// thread of its own for the whole session: the session of the listener the
// connection came in on, after which the worker closes the connection. A
// worker whose session ended waits a while for the next connection of the
// same service before it ends; while it waits it counts as no session. The
// listeners are opened before the service threads start; a port that cannot
// be listened on is tried again for a bounded time, then reported with its
// hint and the start fails: the server never runs without one of its ports.
// A worker that cannot be started has its connection closed and uncounted.
// After the exit flag the receiver waits at most 5 seconds for its sessions,
// then closes its listeners. The process-wide counts of running sessions (per
// service, and per service and client address) and of accepted sockets each
// have their own lock, held only for one read or change, never two at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/result.h"

enum class tcp_service { nntp, smtp, wcp };

// One accepted connection, owned by its worker, which closes it.
struct accepted_connection {
  int descriptor = -1;
  tcp_service service = tcp_service::wcp;
  uint32_t peer_address = 0;  // IPv4, first octet most significant
};

// One listening socket of the running receiver.
struct tcp_listener {
  uint32_t address = 0;
  uint16_t port = 0;  // as bound (the configured port, or the one given for 0)
  tcp_service service = tcp_service::wcp;
  int descriptor = -1;
  bool nonblocking = false;  // accepts until none is waiting
};

// How long a listener that cannot be opened is tried again before the start
// fails; tests shorten listen_retry_ms.
inline constexpr std::chrono::milliseconds kListenRetry = std::chrono::seconds(5);
extern std::atomic<int64_t> listen_retry_ms;
// How long a worker whose session ended waits for the next connection of its
// service before it ends; tests shorten session_thread_idle_ms.
inline constexpr std::chrono::milliseconds kSessionThreadIdle = std::chrono::seconds(10);
extern std::atomic<int64_t> session_thread_idle_ms;

class Tcp_Connection_Receiver {
 public:
  // From SmtpRecvPort, NntpRecvPort and WcpRecvPort; written when the
  // listeners are opened, before any session starts.
  static std::atomic<uint32_t> port_smtp, port_nntp, port_wcp;

  // Opens the listeners of every running server (queues of SOMAXCONN,
  // close-on-exec), for the receiver to take when it starts. On failure
  // the listeners are closed and reported, each with its port and error,
  // and the result is failure. "is now running" follows once the receiver
  // holds them.
  static tovel_result OpenListeners();
  // The receiver; it opens the listeners itself when OpenListeners did not,
  // and when that fails it asks for the shutdown and returns failure.
  static tovel_result DoTcpRecv();

  static int32_t AddTCPSessionNumber();
  static int32_t SubtractTCPSessionNumber();
  static int32_t GetTCPSessionNumber();
  static int32_t AddSMTPSessionNumber();
  static int32_t SubtractSMTPSessionNumber();
  static int32_t GetSMTPSessionNumber();
  static int32_t AddNNTPSessionNumber();
  static int32_t SubtractNNTPSessionNumber();
  static int32_t GetNNTPSessionNumber();
  static int32_t AddWCPSessionNumber();
  static int32_t SubtractWCPSessionNumber();
  static int32_t GetWCPSessionNumber();

  // The service's running sessions from one client address.
  static int32_t GetClientSessionNumber(tcp_service service, uint32_t client_address);
  // The client addresses with a session counted, over every service.
  static size_t GetCountedClients();

  static void increment_socket_count();
  static void decrement_socket_count();
  static uint32_t get_socket_count();

  static std::string DisplayTCPSessionNumber();
  static std::string DisplaySMTPSessionNumber();
  static std::string DisplayNNTPSessionNumber();
  static std::string DisplayWCPSessionNumber();
  static std::string getStats();

  // The listeners of the running receiver, in the order they were made;
  // empty before they exist and after they are closed.
  static std::vector<tcp_listener> Listeners();
};

// One session's place in the running count of its service (SMTP, NNTP or
// WCP), taken when the session starts; given its client's address, also in
// the count of that service's sessions from the address. The place is given
// back once, both counts together: by leave() just before the session
// writes its last reply, so that a client that connects again as soon as it
// reads that reply is not refused for the session it has just ended, or
// else when the object goes (the peer closed, a time-out, an error). One
// object belongs to one session thread.
class session_place {
 public:
  explicit session_place(tcp_service service);
  session_place(tcp_service service, uint32_t client_address);
  ~session_place();
  session_place(const session_place&) = delete;
  session_place& operator=(const session_place&) = delete;
  // The count without this session; later calls change nothing.
  int32_t leave();
  // The count when the place was taken, this session included.
  int32_t number() const { return number_; }
  // The count of the client's sessions when the place was taken, this one
  // included; 0 without a client address.
  int32_t client_number() const { return client_number_; }

 private:
  tcp_service service_;
  bool client_counted_;
  uint32_t client_address_;
  int32_t client_number_;  // counted before number_: only this one can fail
  int32_t number_;
  bool counted_ = true;
};

// The receiver's thread function; its argument is ignored.
void* TcpRecv(void* ignored);
// A worker's thread function; its argument is an accepted_connection.
void* LaunchSomeKindOfInterpreter(void* connection);

// The SMTP and NNTP sessions on an accepted connection; the worker then
// closes the connection.
void RunSmtpSession(accepted_connection& connection);
void RunNntpSession(accepted_connection& connection);

// The assertions of the process shutdown that every network object is gone.
void AssertNetworkObjectsGone();
