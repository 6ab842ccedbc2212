// tovel_EmailMessage: one message delivered synchronously on the caller's
// thread, for the SMTP receiver's forwarding and relaying. It looks up the
// mail exchangers of TargetHost (or takes the fixed relay address), tries them
// in order and speaks plain SMTP (HELO, MAIL FROM, RCPT TO, DATA, QUIT) with
// each until one accepts the message or a 5xx answer rules out the others.
// Its reply rules are its own: a 5xx answer to HELO goes on, 220 to HELO
// fails, and 250 to DATA counts as 451. A reply to the body that never comes
// is not taken as acceptance: the client reports "498 Other transient error:
// 498", so the receiver never answers "accepted" for mail nobody confirmed.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

class nb_socket;

class tovel_EmailMessage {
 public:
  // Waits in seconds; tests shorten them.
  static unsigned long ConnectWait;    // 120
  static unsigned long ReplyWait;      // 30 per reply line
  static unsigned long WriteWait;      // 600 per buffer written
  static unsigned long BodyReplyWait;  // 600 for the reply to the body
  // Port of the exchangers found for TargetHost; tests move it.
  static uint16_t ExchangerPort;
  // The exchanger lookup; tests put their own here (null looks up MX).
  static bool (*LookupExchangersForTests)(const std::string& domain, std::deque<uint32_t>& out);

  std::string TargetHost;
  bool send_to_target_ip = false;
  uint32_t TargetIPAddress = 0;
  unsigned TargetPort = 25;
  std::deque<std::string> RcptTo;

  // MessageLines is read where it stands: it must outlive the object.
  tovel_EmailMessage(const std::string& uid, const std::string& MailFrom, const std::deque<std::string>& RcptTo,
                     const std::deque<std::string>& MessageLines, bool log);

  bool sendNow();
  bool sendToOneHost(uint32_t address, unsigned port);

  int status_code() const { return status_code_; }
  const std::string& status_text() const { return status_text_; }
  const std::string& transaction_log() const { return transaction_log_; }
  unsigned long bytes() const { return bytes_; }

  bool doInitialNegotiate(nb_socket& socket);
  bool exchangeHelo(nb_socket& socket);
  bool sendMailFrom(nb_socket& socket);
  bool sendRcptTo(nb_socket& socket);
  bool sendReset(nb_socket& socket);
  bool sendData(nb_socket& socket);
  void doDisconnect(nb_socket& socket);

  bool sendLine(const std::string& text, bool buffered, nb_socket& socket);
  bool getLine(std::string& line, bool long_wait, nb_socket& socket, bool& timed_out);
  // The code of a reply line (1: read on), the line kept as status text.
  bool determineResponseCode(const std::string& line, int& code, bool ignore_exit);
  // Pure form of the above, shared with the parser's fuzz target.
  static int ReplyCode(const std::string& line);

  void add_to_debug_log_sent(const std::string& text);
  void add_to_debug_log_received(const std::string& text);

 private:
  enum class verdict { success, read_on, failure };
  // Sends command (unless empty) and reads replies until decide says
  // success or failure; at most max_lines lines.
  template <class Decide>
  bool exchange(nb_socket& socket, const std::string& command, int max_lines, const std::string& activity,
                Decide decide);
  void activity(const std::string& what) const;
  bool flush(nb_socket& socket);

  std::string uid_;
  std::string oid_;
  std::map<unsigned long, std::string> merged_lines_;
  int status_code_ = 0;
  std::string status_text_;
  std::string transaction_log_;
  const std::deque<std::string>& MessageLines;
  unsigned long bytes_ = 0;
  bool log_ = false;
  std::string MailFrom;
  uint32_t current_address_ = 0;
  std::string output_buffer_;
  unsigned long flush_size_ = 10240;
  bool read_failed_ = false;
};
