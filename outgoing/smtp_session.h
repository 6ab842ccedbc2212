// tovel_EmailMessageNB: one outgoing SMTP transaction for one recipient,
// created by a job's recipient loop with that recipient's merged segments and
// handed over with insert_EmailMessageNB. The session ends in need_done; its
// destructor records the recipient's result in the job (delivered or failed,
// with the transcript for a member), counts it, and gives back the loop
// count, the domain reservation and the global slot. Until the delivery
// engine drives the steps, the hand-over ends every session at once, not
// delivered, with the transcript line "<-- SMTP delivery is not available yet".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/stringlists.h"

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

class tovel_EmailMessageNB {
 public:
  tovel_EmailMessageNB(const std::string& MemberID, const std::string& EmailAddr, const std::string& MailFrom,
                       const deqString& RcptTo, const deqString& MessageLines, bool do_smtp_logging);
  // Records the result into the job named by the package (see above).
  ~tovel_EmailMessageNB();
  tovel_EmailMessageNB(const tovel_EmailMessageNB&) = delete;
  tovel_EmailMessageNB& operator=(const tovel_EmailMessageNB&) = delete;

  // From now on the sender owns the session.
  static void insert_EmailMessageNB(tovel_EmailMessageNB* session);

  // Transcript lines, "--> " for sent and "<-- " for received text.
  void log_send(const std::string& text);
  void log_recv(const std::string& text);
  // Nothing more to send: the session goes to its end.
  void stop_sending();
  // The last step; the session may then be deleted.
  void do_done() { did_done = true; }

  tovel_SmtpSendSessionPackage* atovel_SmtpSendSessionPackage = nullptr;
  type_need need = need_next_step;
  std::string TargetHost;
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
  uint32_t bytes_sent = 0;
  uint32_t current_ip_host = 0;
  std::vector<uint32_t> mx_hosts;
  int connections_made = 0;
  bool do_smtp_logging;
  std::string MailFrom;
  bool delivered = false;
  bool sent_quit = true;
  bool did_done = false;
};

// Where insert_EmailMessageNB hands a session: the send loop once the engine
// exists. A test puts a double here that settles sessions by its own table.
extern void (*SmtpSessionHandOver)(tovel_EmailMessageNB* session);
