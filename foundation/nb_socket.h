// nb_socket: the one TCP socket type of the server, IPv4 and always
// non-blocking. Waiting operations (connect, write, recv_append, getline) count
// down a time-out the caller passes by reference and poll for each round, so
// the caller sees what is left; single-step operations (nb_connect,
// is_connected, nb_write, nb_scatter_write, nb_getline) never wait. Lines are
// cut from the socket's own buffer: CR LF, a bare CR and a bare LF each end a
// line, an LF arriving right after a line ended by a bare CR is dropped, and
// one NUL right after a CR terminator is skipped; while the socket reads
// CR LF lines only (the text of an SMTP message), a bare CR or LF stays in
// the line and only CR LF ends it. A line longer than
// kLongestLine fails its read with tovel_line_too_long, so a peer cannot grow
// the buffer without bound. Every waiting loop gives up once the process exit
// flag is set. No operation acts on descriptor 0 or -1. The count of live
// sockets is kept under SocketCountLock; one socket is used by one thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "foundation/platform_socket.h"
#include "foundation/result.h"

// A line read that failed because the line passed kLongestLine; like every
// result other than tovel_success it is a failure.
inline constexpr tovel_result tovel_line_too_long = 2;

class nb_socket {
 public:
  enum poll_type { poll_read_or_write = 0, poll_read = 1, poll_write = 2 };

  static constexpr int32_t CHECK_CHAR = 127;
  static constexpr size_t kReceiveBlock = 4097;
  // The longest line handed out, in bytes without its terminator.
  static constexpr size_t kLongestLine = 65536;

  // A socket of its own, opened and bound at once (init).
  explicit nb_socket(unsigned long send_buffer_size);
  // Wraps an accepted connection; the descriptor stays its owner's.
  nb_socket(int accepted_descriptor, unsigned long send_buffer_size);
  ~nb_socket();
  nb_socket(const nb_socket&) = delete;
  nb_socket& operator=(const nb_socket&) = delete;

  tovel_result init();
  tovel_result re_init();
  tovel_result close();
  tovel_result bind(const sockaddr_in& local);

  // Blocking connect; timeout in seconds (1 to 3599), the rest left in it.
  tovel_result connect(const sockaddr_in& peer, unsigned long& timeout);
  tovel_result nb_connect(const sockaddr_in& peer);
  // nb_connect in two halves, for an owner that has another thread make the
  // system call: hand_connect prepares the socket as nb_connect does and
  // marks the connect handed; make_handed_connect, on the other thread, makes
  // it and clears the mark. While it is handed the owner touches nothing of
  // the socket but connect_handed(); once it is clear, handed_connect_result()
  // is what nb_connect would have returned.
  void hand_connect(const sockaddr_in& peer);
  void make_handed_connect();
  bool connect_handed() const { return connect_handed_.load(std::memory_order_acquire); }
  tovel_result handed_connect_result() const { return handed_result_; }
  bool is_connected(bool& failed);

  tovel_result write(const char* data, unsigned long total_bytes_to_write, unsigned long& timeout);
  tovel_result nb_write(const char* data, unsigned long length, unsigned long& sent);
  tovel_result nb_scatter_write(const std::vector<ScatterBuffer>& buffers, unsigned long first,
                                unsigned long count, unsigned long& sent);
  // timeout in rounds of 100 ms (1 to 3599).
  tovel_result recv_append(std::string& text, unsigned long& timeout);
  // timeout in seconds of silence; keep_waiting: a shutdown does not end the wait.
  tovel_result getline(bool keep_waiting, std::string& line, unsigned long& timeout);
  tovel_result nb_getline(bool& closed, std::string& line);

  // Whether only CR LF ends a line (see above); off for a new socket.
  void set_crlf_lines_only(bool on) { crlf_lines_only_ = on; }
  void set_send_buffer_size(unsigned long size);
  int descriptor() const { return descriptor_; }
  // Gives the descriptor to the caller, who closes it; for everything else
  // (the counts, later calls) the socket is closed from now on. -1 when it
  // holds no descriptor of its own.
  int release();
  int get_errno() const { return errno_; }
  // Whether the received text not yet handed out holds a CR or an LF: with
  // neither, only more text from the peer can make a line.
  bool holds_a_line_end() const { return line_buffer_.find_first_of("\r\n") != std::string::npos; }
  // Received text not yet handed out as a line (for diagnostics).
  const std::string& unread_buffer() const { return line_buffer_; }
  bool valid(int& error_number) const;

  // Class-wide.
  static bool check_for_crlf(std::string& buffer, std::string& line, bool& cr_pending);
  // The same cut where only CR LF ends a line; an LF first in the buffer
  // still completes a CR LF whose CR ended the previous line.
  static bool check_for_crlf_only(std::string& buffer, std::string& line, bool& cr_pending);
  static tovel_result poll_one(int descriptor, poll_type kind, unsigned short wait_seconds, bool& readable,
                               bool& writeable, bool& error);
  // One poll over many descriptors, each asked for the events of kind.
  static tovel_result poll_many(const std::deque<int>& descriptors, poll_type kind, unsigned short wait_seconds,
                                std::set<int>& readable, std::set<int>& writeable, std::set<int>& failed);
  // Marks each connecting socket connected_ or connect_failed_; true when any changed.
  static bool is_connected_batch_using_select(const std::deque<nb_socket*>& sockets);
  static void DisplaySocketErrorIfUnknown(const std::string& context, int error_number);
  static void increment_nb_socket_count();
  static void decrement_nb_socket_count();
  static int get_nb_socket_count();
  static std::string getStats();

  // Read by the delivery engine after the batch connect check.
  bool connected_ = false;
  bool connect_failed_ = false;

 private:
  // Waits up to one round for the descriptor; true when it is ready or in error.
  bool wait_round(poll_type kind, int milliseconds);
  // Cuts the next line off the buffer; tovel_line_too_long when it is over the cap.
  tovel_result cut_line(std::string& line, bool& found);
  void open_descriptor();
  // One receive appended to line_buffer_; the system's result, errno_ kept.
  ssize_t receive_into_line_buffer();
  // The connect's state before the system call, shared by both ways.
  void prepare_connect(const sockaddr_in& peer);
  // The system call of a non-blocking connect: started or made is success.
  tovel_result start_connect();

  uint32_t peer_ip_ = 0;
  bool cr_pending_ = false;
  bool crlf_lines_only_ = false;
  std::string line_buffer_;
  bool owns_descriptor_ = false;
  // Counted in the live-socket count; a second close uncounts nothing.
  bool counted_ = false;
  int descriptor_ = 0;
  int32_t check_char = CHECK_CHAR;
  int errno_ = 0;
  unsigned long send_buffer_size_ = 0;
  char recv_block_[kReceiveBlock] = {};
  int address_length_ = sizeof(sockaddr_in);
  bool connect_attempted_ = false;
  sockaddr_in peer_address_{};
  std::atomic<bool> connect_handed_{false};
  tovel_result handed_result_ = tovel_success;
};

// Set once creating or binding a socket has failed; never cleared.
extern bool tcp_bind_has_failed_previously;

// An IPv4 socket address from a 32-bit address (most significant byte first)
// and a port.
sockaddr_in make_socket_address(uint32_t address, uint16_t port);
// The local address and port of a descriptor; false when it has none.
bool local_socket_address(int descriptor, uint32_t& address, uint16_t& port);
// A listening TCP socket on the address and port, local-address reuse on;
// the descriptor on success, -1 with the system error in error_number.
int open_tcp_listener(uint32_t address, uint16_t port, int backlog, int& error_number);
