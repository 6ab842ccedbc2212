// The SMTP receiving server: one tovel_SMTPServer per accepted connection on
// the SMTP port, holding the dialogue from the greeting to the close. HELO,
// EHLO, MAIL FROM and RCPT TO build the envelope of a tovel_Incoming_Email
// under the receive rules; after the final dot SaveReceivedEmail decides what
// becomes of the message and gives the one reply to it. A message that is
// stored is on disk (its rows synced) before that reply is written; a row
// that cannot be stored or synced answers 451, so the client keeps the mail.
// The message text ends only at CR LF "." CR LF: a bare CR or LF inside it
// never ends it and never starts a command (no smuggled second message); it
// still splits the stored text into lines, as a line end does elsewhere.
// HELO and EHLO names with a control character are refused like such
// addresses in MAIL FROM and RCPT TO. Limits: 200 sessions, and of them at
// most MaxSmtpPerClient from one client address (loopback clients only with
// MaxSmtpPerClientLoopback), both refused with the same 421 (a session leaves
// both counts before its last reply, so a client that connects again as soon
// as it has its 221 is not refused for it), 90 s of silence per line, 300 s per
// reply write, 110 commands and 100 recipients per transaction, lines of at
// most 64 KiB. The receive rules are process-wide and each has its own lock;
// a refresh replaces a whole set while lookups see either the old or the new
// one.
// Relaying (a "will relay" recipient, and the relay of the save step) serves
// only clients on 127.0.0.0/8 and on the addresses of ForwardClients.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "foundation/result.h"
#include "net/connection_receiver.h"

class nb_socket;

// The transaction being received.
struct tovel_Incoming_Email {
  std::string HELO;
  std::string MAIL_FROM;  // without brackets; empty for "<>"
  // Whether MAIL FROM was given in this transaction ("<>" counts as given).
  bool has_mail_from = false;
  std::deque<std::string> RCPT_TO;  // after recipient rewriting, in order
  std::deque<std::string> message_lines;
  // Summed in 64 bits, so a stream of lines cannot wrap it below the limit.
  uint64_t byte_count = 0;
  uint32_t peer_address = 0;
  std::string host_name;
  uint32_t local_address = 0;
  bool bounce = false;

  // Empties the envelope and the text; the addresses and the name stay.
  void clear();
};

// Counts the sessions inside the save step for the life of the object; RCPT
// TO reads the count without the lock for its load refusals.
class IncomingMailDatabaseCounter {
 public:
  IncomingMailDatabaseCounter();
  ~IncomingMailDatabaseCounter();
  IncomingMailDatabaseCounter(const IncomingMailDatabaseCounter&) = delete;
  IncomingMailDatabaseCounter& operator=(const IncomingMailDatabaseCounter&) = delete;
  static uint32_t count();
};

class tovel_SMTPServer {
 public:
  static constexpr uint32_t MAX_SMTP_INCOMING_SESSIONS = 200;
  static constexpr uint32_t MAX_SMTP_INCOMING_BOUNCE_SESSIONS = 20;
  static constexpr uint32_t MAX_SMTP_INCOMING_NON_POSTING_SESSIONS = 30;
  static constexpr uint32_t kMaxRecipients = 100;
  static constexpr uint32_t kMaxCommands = 110;
  static constexpr unsigned long kReplySeconds = 300;
  // Tests shorten the wait for a silent client; the server keeps 90 s.
  static unsigned long line_seconds;

  // Counts itself among the SMTP sessions until its last reply (or its
  // end, when it has none); the descriptor stays the caller's.
  tovel_SMTPServer(int descriptor, uint32_t peer_address);
  tovel_SMTPServer(const tovel_SMTPServer&) = delete;
  tovel_SMTPServer& operator=(const tovel_SMTPServer&) = delete;

  // The whole conversation; failures are written to standard error.
  void DoSmtpSession();
  int ReallyDoSmtpSession();

  static void SendResponse(const std::string& reply, nb_socket& socket);
  // The reply after which the session ends: the session leaves the count
  // first, so that its client may connect again as soon as it has read it.
  void SendLastResponse(const std::string& reply, nb_socket& socket);
  bool DoCheckNumberOfSmtpCommands(uint32_t count, bool& close, nb_socket& socket);
  static bool DoCheckOfMaxDataSize(const tovel_Incoming_Email& email);

  // Envelope commands; each sends its one reply.
  tovel_result DoHelo(tovel_Incoming_Email& email, const std::string& line, bool& close, nb_socket& socket,
                      bool ehlo);
  tovel_result DoEhlo(tovel_Incoming_Email& email, const std::string& line, bool& close, nb_socket& socket);
  tovel_result DoMailFrom(tovel_Incoming_Email& email, const std::string& line, bool& close, nb_socket& socket);
  tovel_result DoRcptTo(tovel_Incoming_Email& email, const std::string& line, bool& close, nb_socket& socket);

  // The save step after the final dot: fills the reply to it.
  tovel_result SaveReceivedEmail(tovel_Incoming_Email& email, std::string& reply);

  // The receive rules, each rebuilt from its setting.
  static tovel_result refreshBannedFromAddresses();
  static tovel_result refreshRcvDomains();
  static tovel_result refreshToForwards();
  static tovel_result refreshMailRewrites();
  static tovel_result refreshToRewrites();
  // Forward and ForwardClients, under one lock of their own.
  static tovel_result refreshForwardRule();

  static bool BannedFromLookup(const std::string& sender);
  static bool RcvDomainLookup(const std::string& address);
  static bool ToForwardDoesExist();
  static bool ToForwardLookup(const std::string& address, std::string& targets);
  static std::string getForwardRule();
  static bool getDoesForwardRuleExist();
  static bool getDoToRewritesExist();
  static tovel_result rewriteEmailAddress(std::string& address);
  static bool rewriteToEmailAddress(std::string& address);
  // Whether a client on this address may have mail relayed: loopback, or
  // one of the addresses of ForwardClients.
  static bool MayRelayFor(uint32_t peer_address);
  // Whether the address is on 127.0.0.0/8, the machine's own.
  static bool IsLoopbackClient(uint32_t peer_address);

  // The placeholder sender that counts as missing, like "<>".
  static const char kMissingSender[];

  uint32_t peer_address() const { return peer_address_; }
  const std::string& host_name() const { return host_name_; }
  uint32_t session_number() const { return static_cast<uint32_t>(place_.number()); }
  // The sessions of this client address when this one started, itself included.
  uint32_t client_session_number() const { return static_cast<uint32_t>(place_.client_number()); }
  // The sessions this client may have at once; 0 for no limit.
  uint32_t ClientShare() const;
  bool over_loop_limit = false;
  bool loop_just_detected = false;

 private:
  // The busy refusal, with the count over its limit; the session then ends.
  void RefuseBusy(uint32_t count, nb_socket& socket);
  // The reply to a line in command mode; false once the session is to close.
  void DispatchCommand(tovel_Incoming_Email& email, const std::string& line, bool& close, bool& data_mode,
                       nb_socket& socket);
  void StartData(tovel_Incoming_Email& email, bool& data_mode, nb_socket& socket);
  void DataLine(tovel_Incoming_Email& email, const std::string& line, bool& data_mode, uint32_t& commands,
                nb_socket& socket);
  // One stored line of the message; the size mark is set when it is too much.
  void StoreDataLine(tovel_Incoming_Email& email, std::string line);
  // Forwarding and relaying (save steps 1 to 3); true when the reply is final.
  bool ForwardAndRelay(tovel_Incoming_Email& email, std::deque<std::string>& local, std::string& reply);
  bool HandleErrorMail(tovel_Incoming_Email& email, std::string& priority, std::string& reply);
  bool HandleLoops(tovel_Incoming_Email& email, std::string& reply);
  void StoreRows(tovel_Incoming_Email& email, const std::deque<std::string>& local, std::string priority,
                 std::string& reply);

  int descriptor_;
  uint32_t peer_address_;
  std::string host_name_;
  session_place place_;
  bool oversize_ = false;
};

// The receiver's entry for a connection on the SMTP port.
void RunSmtpServerSession(int descriptor, uint32_t peer_address);
