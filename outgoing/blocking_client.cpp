/*
 * Delivers one message over blocking sockets and returns when the outcome is known. sendNow finds
 * the addresses to try and hands them one by one to sendToOneHost, which runs the dialogue from
 * greeting to QUIT. Most steps go through exchange, which sends a command and lets a small
 * function judge each reply code. The steps share status_code_ and status_text_, from which
 * sendNow decides whether another address is worth trying, and output_buffer_, which gathers the
 * message body.
 */
#include "outgoing/blocking_client.h"

#include <sched.h>

#include <chrono>

#include "dns/mail_dns.h"
#include "dns/record_caches.h"
#include "foundation/clock.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/host.h"
#include "foundation/program_identity.h"
#include "foundation/stringmanip.h"
#include "foundation/threads.h"
#include "foundation/nb_socket.h"

unsigned long tovel_EmailMessage::ConnectWait = 120;
// Seconds to wait for a reply to a command. The reply to the message body has its own, much longer
// limit in BodyReplyWait, since the server may process the message before it answers.
unsigned long tovel_EmailMessage::ReplyWait = 30;
unsigned long tovel_EmailMessage::WriteWait = 600;
unsigned long tovel_EmailMessage::BodyReplyWait = 600;
uint16_t tovel_EmailMessage::ExchangerPort = 25;
bool (*tovel_EmailMessage::LookupExchangersForTests)(const std::string&, std::deque<uint32_t>&) = nullptr;

namespace {

bool exit_requested() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

const char kShutdown[] = "Tovel was told to shut down immediately.";

// An empty list counts as a failed lookup, so sendNow reports a DNS failure and not a failed send.
bool lookup_exchangers(const std::string& domain, std::deque<uint32_t>& out) {
  if (tovel_EmailMessage::LookupExchangersForTests != nullptr)
    return tovel_EmailMessage::LookupExchangersForTests(domain, out);
  type_Dns_Caches caches;
  return tovel_MailDns::MxLookup(caches, domain, out, false) == tovel_success && !out.empty();
}

}  // namespace

tovel_EmailMessage::tovel_EmailMessage(const std::string& uid, const std::string& mail_from,
                                       const std::deque<std::string>& rcpt_to,
                                       const std::deque<std::string>& message_lines, bool log)
    : RcptTo(rcpt_to), uid_(uid), MessageLines(message_lines), log_(log), MailFrom(mail_from) {
  transaction_log_.reserve(1000);
  output_buffer_.reserve(flush_size_);
}

void tovel_EmailMessage::add_to_debug_log_sent(const std::string& text) {
  if (log_) transaction_log_ += "--> " + text + "\n";
}

void tovel_EmailMessage::add_to_debug_log_received(const std::string& text) {
  if (log_) transaction_log_ += "<-- " + text + "\n";
}

void tovel_EmailMessage::activity(const std::string& what) const {
  if (thread_stat_is_on.load())
    LogThreadActivity("[SMTP] SMTP session " + what + " [uid: " + uid_ + " oid: " + oid_ + " ]", __FILE__, __LINE__);
}

// Needs at least one recipient and a target host or address. Returns true only when one host took
// the message; otherwise status_code_ and status_text_ describe the failure, except that a
// shutdown request on entry leaves both untouched.
bool tovel_EmailMessage::sendNow() {
  if (exit_requested()) {
    add_to_debug_log_received(kShutdown);
    return false;
  }
  if (!RcptTo.empty()) {
    add_to_debug_log_sent("Sending email to: " + RcptTo.front());
  } else {
    TOVEL_TRACE("Invalid number of recipients: " + Long2String(static_cast<long>(RcptTo.size())));
    tovel_notice();
  }
  // During the attempts 250 means that no failure code has been recorded yet.
  status_code_ = 250;
  tovel_assert(!RcptTo.empty());
  tovel_assert(!TargetHost.empty() || TargetIPAddress != 0);

  std::deque<uint32_t> addresses;
  // A fixed target becomes a list of one address, so the loop below serves both cases.
  if (send_to_target_ip) {
    addresses.push_back(TargetIPAddress);
  } else {
    if (thread_stat_is_on.load())
      LogThreadActivity("Performing DNS MX lookup on " + TargetHost, __FILE__, __LINE__);
    if (!lookup_exchangers(TargetHost, addresses)) {
      add_to_debug_log_received("DNS lookup of '" + TargetHost + "' did not succeed.");
      status_code_ = 496;
      status_text_ = "496 DNS lookup failure on: '" + TargetHost + "'";
      return false;
    }
  }

  bool sent = false;
  for (uint32_t address : addresses) {
    current_address_ = address;
    if (send_to_target_ip) {
      sent = sendToOneHost(TargetIPAddress, TargetPort);
    } else {
      TOVEL_TRACE("Sending mail to '" + TargetHost + "' ip: " + IPLong2String(address));
      add_to_debug_log_sent("Attempting to send mail for '" + TargetHost + "' to: " + IPLong2String(address));
      sent = sendToOneHost(address, ExchangerPort);
    }
    if (sent) {
      add_to_debug_log_received("Message was successfully sent.");
      break;
    }
    // A 5xx reply is a permanent refusal, so the other addresses are not tried. After a 4xx reply
    // or a broken connection the next address gets its turn.
    if (status_code_ >= 500 && status_code_ <= 599) break;
    if (exit_requested()) {
      add_to_debug_log_received(kShutdown);
      break;
    }
  }
  if (sent) return true;
  // No host gave a failure code, for example because none of the addresses could be connected to.
  // 498 marks this as transient; a reply line that was read earlier stays as the text.
  if (status_code_ == 250) {
    status_code_ = 498;
    if (status_text_.empty()) status_text_ = "498 Transient error during message send";
  }
  return false;
}

// The steps are chained with &&, so the first failure skips the rest, but QUIT is sent in any
// case. In test mode RSET takes the place of DATA, so the dialogue is tried without delivering
// anything. A failed connect leaves status_code_ unchanged.
bool tovel_EmailMessage::sendToOneHost(uint32_t address, unsigned port) {
  activity("making connection to " + IPLong2String(address));
  nb_socket socket(10000);
  unsigned long wait = ConnectWait;
  if (socket.connect(make_socket_address(address, static_cast<uint16_t>(port)), wait) != tovel_success) return false;
  // The buffer outlives one connection; text left from a host that failed must not be sent to the
  // next one.
  output_buffer_.clear();
  bool ok = doInitialNegotiate(socket) && exchangeHelo(socket) && sendMailFrom(socket) && sendRcptTo(socket) &&
            (specific::ShouldRunEmailTestMode() ? sendReset(socket) : sendData(socket));
  doDisconnect(socket);
  socket.close();
  return ok;
}

// The buffer is emptied even when the write fails, so the same text is not written twice.
bool tovel_EmailMessage::flush(nb_socket& socket) {
  if (output_buffer_.empty()) return true;
  unsigned long wait = WriteWait;
  const bool ok = socket.write(output_buffer_.data(), output_buffer_.size(), wait) == tovel_success;
  output_buffer_.clear();
  return ok;
}

// Buffered lines gather until the next one would reach flush_size_: if that were 1000, with 990
// bytes held, a text of 20 would flush first. A single longer line is still taken whole. An
// unbuffered line flushes what is held before it is written, which keeps the order, and only
// unbuffered lines enter the transaction log.
bool tovel_EmailMessage::sendLine(const std::string& text, bool buffered, nb_socket& socket) {
  bytes_ += text.size() + 2;
  if (buffered) {
    if (!output_buffer_.empty() && output_buffer_.size() + text.size() >= flush_size_ && !flush(socket))
      return false;
    output_buffer_ += text;
    output_buffer_ += "\r\n";
    return true;
  }
  add_to_debug_log_sent(text);
  if (!flush(socket)) return false;
  const std::string line = text + "\r\n";
  unsigned long wait = WriteWait;
  return socket.write(line.data(), line.size(), wait) == tovel_success;
}

bool tovel_EmailMessage::getLine(std::string& line, bool long_wait, nb_socket& socket, bool& timed_out) {
  timed_out = false;
  sched_yield();
  // A shutdown request cuts short the wait for ordinary replies but not the one after the body,
  // because only that reply tells whether the message was accepted.
  if (exit_requested() && !long_wait) return false;
  const unsigned long budget = long_wait ? BodyReplyWait : ReplyWait;
  unsigned long wait = budget;
  const auto started = tovel_Clock::elapsed();
  const tovel_result read = socket.getline(long_wait, line, wait);
  if (read == tovel_success) {
    add_to_debug_log_received(line);
    return true;
  }
  // The read counts wait down, so 0 means the time ran out, and other values mean the connection
  // failed.
  if (wait == 0) {
    timed_out = true;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(tovel_Clock::elapsed() - started).count();
    TOVEL_TRACE("GETLINE TIMED OUT after " + Long2String(static_cast<long>(elapsed)) + " seconds");
  }
  TOVEL_TRACE("GETLINE FAILED with tcpip address " + IPLong2String(current_address_) + " and domain " + TargetHost +
              ", with error " + Long2String(socket.get_errno()));
  return false;
}

// Returns 1 for a line that does not finish a reply: "250-SIZE" and "OK" give 1, "250 OK" and a
// bare "250" give 250. Parsing stops at the first character that is not a digit, so "25x" gives 25
// and "abc" gives 0.
int tovel_EmailMessage::ReplyCode(const std::string& line) {
  if (line.size() <= 2 || (line.size() > 3 && line[3] == '-')) return 1;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    const char c = line[i];
    if (c < '0' || c > '9') return code;
    code = code * 10 + (c - '0');
  }
  return code;
}

bool tovel_EmailMessage::determineResponseCode(const std::string& line, int& code, bool /*ignore_exit*/) {
  code = ReplyCode(line);
  // Each line replaces the text, so after a reply of several lines the last one read remains.
  status_text_ = line;
  if (code > 299)
    TOVEL_TRACE("Code: " + Long2String(code) + " line: " + line + " IP:" + IPLong2String(current_address_));
  return true;
}

// Sends the command, or nothing when it is empty, and reads up to max_lines lines until decide
// returns success or failure. Only a failure verdict stores its code in status_code_. When
// writing, reading or the line limit fails, the code stays as it was, and read_failed_ marks the
// failed read.
template <class Decide>
bool tovel_EmailMessage::exchange(nb_socket& socket, const std::string& command, int max_lines,
                                  const std::string& what, Decide decide) {
  activity(what);
  read_failed_ = false;
  if (!command.empty() && !sendLine(command, false, socket)) return false;
  for (int read = 0; read < max_lines; ++read) {
    std::string line;
    bool timed_out = false;
    if (!getLine(line, false, socket, timed_out)) {
      read_failed_ = true;
      return false;
    }
    int code = 0;
    determineResponseCode(line, code, false);
    const verdict v = decide(code);
    if (v == verdict::success) return true;
    if (v == verdict::failure) {
      status_code_ = code;
      return false;
    }
    if (exit_requested()) return false;
  }
  return false;
}

// Codes not listed are passed over, which includes the 1 for a continued line: "220-hello" is
// skipped and the "220 ready" after it succeeds.
bool tovel_EmailMessage::doInitialNegotiate(nb_socket& socket) {
  const bool ok = exchange(socket, "", 31, "waiting for greeting", [](int code) {
    switch (code) {
      case 220: return verdict::success;
      case 221: case 421: case 451: case 452: case 497: case 521: case 554: return verdict::failure;
      default: return verdict::read_on;
    }
  });
  if (!ok && read_failed_) add_to_debug_log_received("Mail host did answer with initial greeting");
  return ok;
}

bool tovel_EmailMessage::exchangeHelo(nb_socket& socket) {
  return exchange(socket, buildHeloString(), 11, "send HELO", [](int code) {
    switch (code) {
      // A server that rejects the greeting command with one of these 50x codes is not given up;
      // MAIL FROM follows all the same.
      case 250: case 500: case 501: case 502: case 504: return verdict::success;
      case 1: return verdict::read_on;
      default: return verdict::failure;
    }
  });
}

bool tovel_EmailMessage::sendMailFrom(nb_socket& socket) {
  return exchange(socket, "MAIL FROM:<" + MailFrom + ">", 11, "send MAIL FROM", [](int code) {
    return code == 250 ? verdict::success : code == 1 ? verdict::read_on : verdict::failure;
  });
}

// All recipients must be accepted. If the second of three gets 550, the third is not sent, DATA is
// not reached, and sendNow stops with 550. Each address is copied because Trim changes it.
bool tovel_EmailMessage::sendRcptTo(nb_socket& socket) {
  for (std::string address : RcptTo) {
    Trim(address);
    const bool ok = exchange(socket, "RCPT TO:<" + address + ">", 11, "send RCPT TO", [](int code) {
      return code == 250 || code == 251 ? verdict::success : code == 1 ? verdict::read_on : verdict::failure;
    });
    if (!ok) return false;
  }
  return true;
}

bool tovel_EmailMessage::sendReset(nb_socket& socket) {
  return exchange(socket, "RSET", 11, "send RSET", [](int code) {
    return code == 250 ? verdict::success : code == 1 ? verdict::read_on : verdict::failure;
  });
}

bool tovel_EmailMessage::sendData(nb_socket& socket) {
  bool answered_250 = false;
  const bool go_on = exchange(socket, "DATA", 11, "send DATA", [&](int code) {
    if (code == 354) return verdict::success;
    if (code == 1) return verdict::read_on;
    answered_250 = code == 250;
    return verdict::failure;
  });
  if (!go_on) {
    // exchange has stored the 250, which would read as no failure at all. 451 makes it a transient
    // one, so sendNow goes on to the next address.
    if (answered_250) status_code_ = 451;
    return false;
  }
  add_to_debug_log_sent("(message body)");
  activity("send message body");
  // A line that begins with a dot is sent with a second one, so that "." goes out as ".." and is
  // not taken for the end of the message; the receiver removes it again.
  for (unsigned long i = 0; i < MessageLines.size(); ++i) {
    // An entry in merged_lines_ replaces the line of the same index for this send, while
    // MessageLines stays unchanged.
    auto merged = merged_lines_.find(i);
    const std::string& text = merged != merged_lines_.end() ? merged->second : MessageLines[i];
    // Write errors inside the body show at the end-of-body line and its reply.
    if (!text.empty() && text[0] == '.')
      sendLine("." + text, true, socket);
    else
      sendLine(text, true, socket);
  }
  // Sent unbuffered, so the rest of the body is flushed ahead of it.
  if (!sendLine(".", false, socket)) return false;

  for (int read = 0; read < 11; ++read) {
    std::string line;
    bool timed_out = false;
    if (!getLine(line, true, socket, timed_out)) {
      // Silence or a closed connection: nothing confirmed the message, so it
      // must not count as accepted.
      status_code_ = 498;
      status_text_ = "498 Other transient error: 498";
      return false;
    }
    int code = 0;
    determineResponseCode(line, code, true);
    switch (code) {
      case 1: continue;
      case 250: return true;
      // A server that closes with 221 right after the body is counted as having accepted the
      // message, and the code is recorded as 250.
      case 221: status_code_ = 250; return true;
      case 497:
        status_code_ = 497;
        status_text_ = "497 Program was told to exit immediately";
        return false;
      default: status_code_ = code; return false;
    }
  }
  // Reached when eleven lines came and none of them finished the reply.
  return false;
}

// The outcome is settled by now, so neither the result of the write nor the server's answer to
// QUIT is looked at.
void tovel_EmailMessage::doDisconnect(nb_socket& socket) {
  activity("disconnecting");
  sendLine("QUIT", false, socket);
}
