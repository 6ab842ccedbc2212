// tovel_EmailMessageNB: one outgoing SMTP transaction for one recipient, a
// state machine of 30 steps that never blocks. Every step either moves on at
// once or states what it waits for (need) and returns; the single "Mail send
// loop" thread finds out which waits are over and steps those sessions. The
// dialogue is plain: "HELO", "MAIL FROM:<x>", "RCPT TO:<x>", "DATA" (or "RSET"
// in mail test mode) and "QUIT", one command at a time, no EHLO, no
// pipelining, no parameters. The body (already dot-stuffed by the job) goes
// out as gather writes straight from the job's shared segments and this
// recipient's merged ones. The session ends in need_done; its destructor
// records the recipient's result in the job (delivered or failed, with the
// transcript for a member), counts it, and gives back the loop count, the
// domain reservation, the exchanger slot and the global slot.
//
// While the session waits for DNS, a resolver thread fills TargetHost's
// mx_hosts and then sets need_ok (the part in tovel_DnsWaitingSession); the
// loop copies need_ok into step_result before it steps the session.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dns/resolver_threads.h"
#include "foundation/platform_socket.h"
#include "foundation/stringlists.h"
#include "foundation/nb_socket.h"

class tovel_GlobalSmtpThreadPermission;
class tovel_SmtpSendSessionPackage;

enum type_need : uint8_t {
  need_none = 0,
  need_next_step = 1,
  need_dns = 2,
  need_connect = 3,
  need_read_line = 4,
  need_write = 5,
  need_done = 6,
};

using type_current_step = uint32_t;

class tovel_EmailMessageNB : public tovel_DnsWaitingSession {
 public:
  tovel_EmailMessageNB(const std::string& MemberID, const std::string& EmailAddr, const std::string& MailFrom,
                       const deqString& RcptTo, const deqString& MessageLines, bool do_smtp_logging);
  // Records the result into the job named by the package (see above).
  ~tovel_EmailMessageNB();
  tovel_EmailMessageNB(const tovel_EmailMessageNB&) = delete;
  tovel_EmailMessageNB& operator=(const tovel_EmailMessageNB&) = delete;

  // Waits of the loop in seconds; tests shorten them.
  static unsigned CONNECT_TIMEOUT;        // 240
  static unsigned WRITE_TIMEOUT;          // 240
  static unsigned READ_TIMEOUT;           // 240
  static unsigned READ_BODY_ACK_TIMEOUT;  // 600, the reply to the end of the body

  // From now on the send loop owns the session (through SmtpSessionHandOver).
  static void insert_EmailMessageNB(tovel_EmailMessageNB* session);
  // The watcher, run on the main thread after the service threads.
  static void* nb_mail_send(void* unused);
  // The "Mail send loop" thread.
  static void* do_nb_mail_send(void* unused);

  // The send-loop statistics.
  static void resetStats();
  static std::string getStats();
  void RecordTimingInfo();

  // The reply code of a line: 497 while the process is told to exit (unless
  // ignore_exit), 0 for at most 2 characters, 1 for a continuation line
  // ("-" fourth), else the value of the first three digits.
  static int ReplyLineCode(const std::string& line, bool ignore_exit);
  tovel_result determineResponseCode(const std::string& line, int& code, bool ignore_exit);

  void next_step(unsigned now);
  void next_step_now(unsigned now, type_current_step step);
  void quit_and_try_next_host(unsigned now) { next_step_now(now, 27); }
  tovel_result stop_sending();
  void write_data_next(unsigned now, type_current_step next, const std::string& text);
  void write_scatter_data_next(unsigned now);
  bool do_write(bool& done);
  bool do_scatter_write(bool& done);
  void log_send(unsigned now, const std::string& text);
  void log_recv(unsigned now, const std::string& text);
  void SetTimerToCommandStart(unsigned now) { command_start = now; }

  // The steps, in the order of their numbers.
  void ask_for_dns_resolve(unsigned now);
  void receive_dns_resolve(unsigned now, bool result);
  void request_conn_to_next_host(unsigned now);
  void receive_conn_result(unsigned now, bool result);
  // A connect made elsewhere (SmtpConnectElsewhere) failed in its system
  // call: on as after a connect of the session's own that failed at once.
  void connect_failed_at_once(unsigned now);
  void receive_initial_connection_text(unsigned now, const std::string& line);
  void send_helo(unsigned now);
  void after_send_helo(unsigned now, bool result);
  void receive_helo_response(unsigned now, const std::string& line);
  void send_mail_from(unsigned now);
  void after_send_mail_from(unsigned now, bool result);
  void receive_mail_from_response(unsigned now, const std::string& line);
  void send_rcpt_to(unsigned now);
  void after_send_rcpt_to(unsigned now, bool result);
  void receive_rcpt_to_response(unsigned now, const std::string& line);
  void send_reset(unsigned now);
  void after_send_reset(unsigned now, bool result);
  void receive_reset_response(unsigned now, const std::string& line);
  void send_data_command(unsigned now);
  void after_send_data_command(unsigned now, bool result);
  void receive_data_command_response(unsigned now, const std::string& line);
  void organize_message_data(unsigned now);
  void send_message_data(unsigned now);
  void after_send_message_data(unsigned now, bool result);
  void receive_message_data_response(unsigned now, const std::string& line);
  void send_quit(unsigned now);
  void after_send_quit(unsigned now, bool result);
  void receive_quit_response(unsigned now, const std::string& line);
  void try_next_host(unsigned now);
  void try_next_host_part2(unsigned now);
  void do_done() { did_done = true; }
  // At step 2 until an exchanger has room, or until its session slot, lent
  // back meanwhile, is taken again: the loop tries again shortly.
  bool waits_for_a_connection() const;

  tovel_SmtpSendSessionPackage* atovel_SmtpSendSessionPackage = nullptr;
  type_need need = need_next_step;
  nb_socket socket{10240};
  std::string data_send;
  std::string data_recv;
  bool step_result = false;
  // TargetHost and mx_hosts come with tovel_DnsWaitingSession.
  bool send_to_target_ip = false;
  uint32_t TargetIPAddress = 0;
  uint32_t TargetPort = 25;
  deqString RcptTo;
  std::string EmailAddr;
  std::string MemberID;
  std::string MessageID;
  std::map<unsigned long, std::string> merged_segments;
  int final_code = 0;
  std::string final_text;
  std::string transaction_log;
  const deqString& MessageLines;
  std::vector<ScatterBuffer> ScatterPointers;
  uint32_t ScatterIndex = 0;
  uint32_t ScatterOffset = 0;
  uint32_t scatter_calls = 0;
  uint32_t bytes_sent = 0;
  uint32_t send_offset = 0;
  uint32_t current_ip_host = 0;
  uint32_t current_ip_port = 25;
  std::string host_description;
  type_current_step current_step = 0;
  std::vector<uint32_t> deferred_mx_hosts;
  int timing_start = 0;
  int created_ticks = 0;
  uint32_t timing_category = 28;
  int connections_made = 0;
  uint32_t next_mx_index = 0;
  bool do_smtp_logging;
  std::string MailFrom;
  bool delivered = false;
  bool sent_quit = true;
  uint32_t step_count = 0;
  bool did_done = false;
  unsigned command_start = 0;
  unsigned added_at = 0;
  // The socket's own buffer holds no whole line, so the loop reads again only
  // when its poll sees the socket readable: a read since the wait for a line
  // began found none, or the buffer held no line end when it began.
  bool line_read_tried = false;
  // An exchanger connection is held (current_ip_host), the session slot not
  // yet: it was lent back while every exchanger was full.
  bool awaiting_slot = false;

 private:
  void start_timing(uint32_t category);
  void run_step(unsigned now);
  // Writes the reply line to the transcript; its code (the shutdown code
  // while the process is told to exit, unless ignore_exit).
  int take_reply(unsigned now, const std::string& line, bool ignore_exit = false);
  // Writes a command to the transcript and queues it with CR LF.
  void send_command(unsigned now, type_current_step next, const std::string& command);
  void send_envelope(unsigned now, type_current_step next, const char* verb, const std::string& address);
  // The shared part of the two steps that write QUIT.
  void queue_quit(unsigned now, type_current_step next);
  void after_send(unsigned now, bool result, type_current_step next, const char* failure_line, bool stop);
  // Tries mx_hosts from next_mx_index on: a connect started, every one at its
  // limit (step 2 again next cycle), or none left.
  void connect_to_a_remaining_host(unsigned now);
  void give_up_connect_attempt(unsigned now);
  // Starts the connect to current_ip_host, whose exchanger connection is
  // held; false when it failed at once (the connection given back).
  bool connect_to_current_host(unsigned now);
  // The session's slot (none without a package, as in some tests).
  tovel_GlobalSmtpThreadPermission* session_slot() const;
  // True when the slot is held; else the session waits for it (need set).
  bool take_back_slot();
  // Reads further lines of a multi-line greeting already at hand.
  bool greeting_complete(unsigned now, int& code);
};

// Wakes the send loop's wait (a hand-over, a DNS answer); any thread.
void WakeMailSendLoop();

// Where a session's step has its connect made when not by itself: given the
// socket and the peer, true when it took the connect (the socket is then
// handed, nb_socket::hand_connect, until the connect is made), false when the
// session is to make it itself. Null: always itself. The send loop sets it for
// its own thread while a helper of its run can make connects.
extern thread_local bool (*SmtpConnectElsewhere)(nb_socket& socket, const sockaddr_in& peer);

// Where insert_EmailMessageNB hands a session: the send loop. A test puts a
// double here that settles sessions by its own table.
extern void (*SmtpSessionHandOver)(tovel_EmailMessageNB* session);
