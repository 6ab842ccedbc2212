// The dialogue of one SMTP connection: greeting or busy refusal, the command
// loop, the message text after DATA, and the reply of the save step.
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>

#include "data/cache.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/host.h"
#include "foundation/program_identity.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "net/connection_receiver.h"
#include "foundation/nb_socket.h"
#include "net/smtp_server.h"

// Seconds allowed for one line from the client, command or message text alike. The loop copies it
// afresh for each read, so a long message has no limit on its total time, only on the wait for
// each line.
unsigned long tovel_SMTPServer::line_seconds = 90;

namespace {

// Sessions inside the save step; changed under InMailDatabaseCounterLock,
// read without it.
std::atomic<uint32_t> UsingIncomingMailDatabaseCounter{0};

constexpr unsigned long kSendBufferSize = 1000;

// The first n lowered characters, or "" when the line is shorter.
std::string head(const std::string& lowered, size_t n) { return lowered.size() >= n ? lowered.substr(0, n) : ""; }

}  // namespace

// Used by RSET and at the end of each message. The addresses and host name that
// ReallyDoSmtpSession stored in the object stay, since they belong to the connection and are set
// only once.
void tovel_Incoming_Email::clear() {
  HELO.clear();
  MAIL_FROM.clear();
  has_mail_from = false;
  RCPT_TO.clear();
  message_lines.clear();
  byte_count = 0;
  bounce = false;
}

// One object stands for one thread in the save step. DataLine holds it in a block around
// SaveReceivedEmail, so the count falls again even when saving throws.
IncomingMailDatabaseCounter::IncomingMailDatabaseCounter() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::InMailDatabaseCounterLock));
  ++UsingIncomingMailDatabaseCounter;
}

IncomingMailDatabaseCounter::~IncomingMailDatabaseCounter() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::InMailDatabaseCounterLock));
  tovel_assert(UsingIncomingMailDatabaseCounter > 0);
  // The second test keeps the unsigned count from wrapping to 4294967295 if the assertion above
  // lets the program go on.
  if (UsingIncomingMailDatabaseCounter > 0) --UsingIncomingMailDatabaseCounter;
}

uint32_t IncomingMailDatabaseCounter::count() { return UsingIncomingMailDatabaseCounter.load(); }

// The session takes its place, under the peer's address, before a word is exchanged.
// SendLastResponse gives it up early.
tovel_SMTPServer::tovel_SMTPServer(int descriptor, uint32_t peer_address)
    : descriptor_(descriptor), peer_address_(peer_address), place_(tcp_service::smtp, peer_address) {}

// The two constants live in different classes; whoever changes the session maximum must change the
// cache's default too, or the build stops here.
static_assert(tovel_Cache::kDefaultMaxSmtpPerClient == tovel_SMTPServer::MAX_SMTP_INCOMING_SESSIONS / 2,
              "a client's default share is half the sessions");

// Returns how many sessions this peer may hold at once, where 0 means no limit. Loopback clients
// are exempt unless the cache says the limit covers them; without a cache they are exempt too, and
// other peers get the default.
uint32_t tovel_SMTPServer::ClientShare() const {
  const bool loopback_held = Cache != nullptr && Cache->getSmtpClientLimitCoversLoopback();
  if (IsLoopbackClient(peer_address_) && !loopback_held) return 0;
  return Cache == nullptr ? tovel_Cache::kDefaultMaxSmtpPerClient : Cache->getMaxSmtpPerClient();
}

void tovel_SMTPServer::RefuseBusy(uint32_t count, nb_socket& socket) {
  SendLastResponse("421 " + host_name_ + " ESMTP Tovel service too busy with " + ULong2String(count) +
                       " current SMTP connections, please try again later",
                   socket);
}

void tovel_SMTPServer::SendResponse(const std::string& reply, nb_socket& socket) {
  if (reply.empty()) tovel_assertion_failed("ThisResponse.size() > 0", __FILE__, __LINE__);
  const std::string text = reply + "\r\n";
  unsigned long timeout = kReplySeconds;
  socket.write(text.data(), text.size(), timeout);
}

// For a reply after which the session ends. The place is given up before the write, so a slow
// reader does not hold it and a client that reconnects on seeing the reply is not counted twice.
void tovel_SMTPServer::SendLastResponse(const std::string& reply, nb_socket& socket) {
  place_.leave();
  SendResponse(reply, socket);
}

// The outcome travels in close; the result is true in either case. The loop calls this after the
// command was dispatched, so the command that passes the limit still gets its own answer first.
// DataLine sets the count back to 0 after each message, while RSET does not.
bool tovel_SMTPServer::DoCheckNumberOfSmtpCommands(uint32_t count, bool& close, nb_socket& socket) {
  if (count > kMaxCommands) {
    SendLastResponse("554 Transaction failed; too many commands; max is 110 for one transaction", socket);
    close = true;
  }
  return true;
}

// A message of exactly the maximum still passes: with a limit of 1000, a byte_count of 1000 is
// accepted and 1001 is not. Without a cache there is no limit.
bool tovel_SMTPServer::DoCheckOfMaxDataSize(const tovel_Incoming_Email& email) {
  return Cache == nullptr || uint64_t(Cache->getMaxMessageSize()) >= email.byte_count;
}

// Last stop for exceptions. Those thrown before the command loop's own try, for instance by a name
// lookup or the greeting, end here and do not reach the caller.
void tovel_SMTPServer::DoSmtpSession() {
  try {
    ReallyDoSmtpSession();
  } catch (const std::system_error& error) {
    DisplayToCerr(std::string("tovel_SMTPServer::DoSmtpSession exception: ") + error.what() + "\n");
  } catch (...) {
    DisplayToCerr("Unknown exception in tovel_SMTPServer::DoSmtpSession\n");
  }
}

// Finds the host name first because both refusals and the greeting carry it, then checks the
// server's limit, then the client's share, and only then greets and enters the command loop.
int tovel_SMTPServer::ReallyDoSmtpSession() {
  tovel_Incoming_Email email;
  uint32_t local_address = 0;
  uint16_t local_port = 0;
  if (local_socket_address(descriptor_, local_address, local_port)) {
    try {
      // The name comes from the address the client connected to, so a host with several addresses
      // greets with the matching name. An address without a name is used itself, in text form.
      host_name_ = IP2Hostname(local_address);
    } catch (const std::system_error&) {
      host_name_ = IPLong2String(local_address);
      TOVEL_NOTIFY("This SMTP host has no hostname: " + host_name_);
    } catch (...) {
      DisplayToCerr("Unknown exception in ReallyDoSmtpSession\n");
    }
  } else {
    DisplayToCerr("this_email.LocalIpAddress exception: no local address\n");
  }
  TOVEL_TRACE("SMTP server start: " + IPLong2String(peer_address_));
  email.peer_address = peer_address_;
  email.host_name = host_name_;
  email.local_address = local_address;

  nb_socket socket(descriptor_, kSendBufferSize);
  if (session_number() > MAX_SMTP_INCOMING_SESSIONS) {
    RefuseBusy(session_number(), socket);
    TOVEL_NOTIFY("Note: more than " + ULong2String(session_number()) + " incoming SMTP connections requested, " +
                 "so telling new SMTP connection request from " + IPLong2String(peer_address_) + " " +
                 IP2Hostname(peer_address_) + " to try back later.");
    return 0;
  }
  // One client must not hold the sessions every other sender needs. Its
  // name is taken only from the DNS cache: a client that floods the server
  // must not have each refused connection kept open for a reverse query.
  const uint32_t share = ClientShare();
  // A session number equal to the share is still served: with a share of 5 the fifth session is
  // greeted and the sixth refused.
  if (share != 0 && client_session_number() > share) {
    RefuseBusy(client_session_number(), socket);
    TOVEL_NOTIFY("Note: " + ULong2String(client_session_number()) + " incoming SMTP connections at once from " +
                 IPLong2String(peer_address_) + " " + IP2HostnameCached(peer_address_) + ", more than the " +
                 ULong2String(share) + " of one client, so telling its new SMTP connection request to try " +
                 "back later.");
    return 0;
  }
  SendResponse("220 " + host_name_ + " ESMTP Tovel service ready", socket);

  bool close = false;
  // Decides whether a line is a command or message text. StartData turns it on and DataLine turns
  // it off at the final dot.
  bool data_mode = false;
  uint32_t commands = 0;
  try {
    while (!close) {
      std::string line;
      unsigned long timeout = line_seconds;
      tovel_result read = socket.getline(false, line, timeout);
      if (read == tovel_line_too_long) {
        // A peer must not make the session buffer without bound.
        SendLastResponse("500 Line too long", socket);
        break;
      }
      // A timeout or a closed connection ends the session without a reply. A timeout left at 0
      // counts as time used up even when the read reports success.
      if (read != tovel_success || timeout == 0) break;
      if (data_mode) {
        DataLine(email, line, data_mode, commands, socket);
        // Message lines skip the command count; otherwise a long message would run into the
        // command limit.
        continue;
      }
      DispatchCommand(email, line, close, data_mode, socket);
      ++commands;
      DoCheckNumberOfSmtpCommands(commands, close, socket);
    }
  } catch (const std::system_error& error) {
    DisplayToCerr(std::string(error.what()) + " (" + error.code().message() + ")\n");
  } catch (...) {
    DisplayToCerr("Unknown exception in ReallyDoSmtpSession2\n");
  }
  TOVEL_TRACE("smtp session end");
  return 0;
}

// Commands are matched on a lowered copy, but the handlers get the line as sent, so the case of
// addresses is kept. For the four-letter commands only the first four characters count, so
// trailing blanks do no harm.
void tovel_SMTPServer::DispatchCommand(tovel_Incoming_Email& email, const std::string& line, bool& close,
                                       bool& data_mode, nb_socket& socket) {
  const std::string lowered = ToLowerCase(line);
  const std::string four = head(lowered, 4);
  if (four == "helo") {
    DoHelo(email, line, close, socket, false);
  } else if (four == "ehlo") {
    DoEhlo(email, line, close, socket);
  } else if (lowered.size() > 11 && head(lowered, 10) == "mail from:") {
    // The prefix has 10 characters and at least 2 must follow: "MAIL FROM:<>" with 12 passes,
    // while a bare "MAIL FROM:" falls through to the 500 reply. The recipient test below works the
    // same way with 8 and 2.
    DoMailFrom(email, line, close, socket);
  } else if (lowered.size() > 9 && head(lowered, 8) == "rcpt to:") {
    DoRcptTo(email, line, close, socket);
  } else if (four == "data") {
    StartData(email, data_mode, socket);
  } else if (four == "quit") {
    SendLastResponse("221 " + host_name_ + " closing connection", socket);
    close = true;
  } else if (four == "noop") {
    SendResponse("250 OK", socket);
  } else if (four == "help") {
    SendResponse("502 HELP not implemented", socket);
  } else if (four == "turn") {
    SendResponse("502 TURN not implemented", socket);
  } else if (four == "vrfy") {
    SendResponse("252 Cannot VRFY user", socket);
  } else if (four == "rset") {
    email.clear();
    SendResponse("250 Reset state", socket);
  } else {
    TOVEL_TRACE("Unrecognized: " + line);
    SendResponse("500 Command unrecognized", socket);
  }
}

// Checks that the transaction has a recipient and a sender, starts the stored message with its two
// trace lines and switches the loop to message text. A 503 leaves the state as it was, so the
// client can supply what is lacking and send DATA again.
void tovel_SMTPServer::StartData(tovel_Incoming_Email& email, bool& data_mode, nb_socket& socket) {
  if (email.RCPT_TO.empty()) {
    SendResponse("503 Need RCPT (recipient)", socket);
    return;
  }
  // Without a sender the message would count as error mail and be dropped
  // under a 250; an explicit "<>" still is error mail.
  if (!email.has_mail_from) {
    SendResponse("503 Need MAIL FROM (sender)", socket);
    return;
  }
  set_thread_priority(1);
  email.message_lines.clear();
  email.byte_count = 0;
  // The size mark belongs to the message: a new one starts unmarked.
  oversize_ = false;
  const std::string return_path = "Return-Path: <" + email.MAIL_FROM + ">";
  const std::string received = "Received: from " + email.HELO + " ([" + IPLong2String(email.peer_address) + "]) by " +
                               host_name_ + " with SMTP (" + specific::ProgramVersion() + "); " + SMTPDateStamp();
  for (const std::string& trace : {return_path, received}) {
    email.message_lines.push_back(trace);
    email.byte_count += trace.size() + 1;
  }
  SendResponse("354 Enter mail, end with \".\" on a line by itself", socket);
  data_mode = true;
  // From here only CR LF ends a line, so a dot between bare LFs stays text and cannot end the
  // message. DataLine must switch this off again before the next command.
  socket.set_crlf_lines_only(true);
}

void tovel_SMTPServer::DataLine(tovel_Incoming_Email& email, const std::string& line, bool& data_mode,
                                uint32_t& commands, nb_socket& socket) {
  // The test comes before the leading dot is removed: a lone "." ends the message, while ".." is
  // stored as the text line ".".
  if (line != ".") {
    // The line ended with CR LF; a bare CR or LF inside it is text, which
    // the stored message keeps as line ends of its own.
    std::string text = line.size() >= 2 && line[0] == '.' ? line.substr(1) : line;
    // The leading dot was taken off before this split, so a piece that begins with a dot in the
    // middle of the line keeps it. The loop stops as soon as a piece makes the message too large.
    bool cr_pending = false;
    std::string piece;
    while (!oversize_ && text.find_first_of("\r\n") != std::string::npos)
      if (nb_socket::check_for_crlf(text, piece, cr_pending)) StoreDataLine(email, std::move(piece));
    if (!oversize_) StoreDataLine(email, std::move(text));
    return;
  }
  data_mode = false;
  socket.set_crlf_lines_only(false);
  set_thread_priority(1);
  std::string reply;
  // An oversized message is still read to its final dot, so the 552 arrives where the client
  // expects the answer to its message and the connection stays usable.
  if (oversize_) {
    const uint32_t kilobytes = (Cache == nullptr ? 0 : Cache->getMaxMessageSize()) / 1024;
    reply = "552 Requested mail action aborted; exceeded storage allocation; " + ULong2String(kilobytes) +
            "kb maximum message size";
  } else {
    // The counter ends with this block, before the reply is written, so a slow client does not
    // count as being in the save step.
    IncomingMailDatabaseCounter counting;
    tovel_result saved = SaveReceivedEmail(email, reply);
    if (saved != tovel_success) tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
  }
  // When the save step left no reply, the client gets a 4xx code, which tells it to keep the
  // message and try again later.
  if (reply.empty()) reply = "451 Requested action aborted: local error in processing";
  SendResponse(reply, socket);
  email.clear();
  commands = 0;
}

// Adds the line and then checks the size. With a limit of 100 and 90 bytes counted, a line of 9
// characters makes 100 and stays; one of 10 makes 101, sets oversize_ and drops all lines. The
// mark stays set until the next StartData.
void tovel_SMTPServer::StoreDataLine(tovel_Incoming_Email& email, std::string line) {
  if (oversize_) return;
  email.byte_count += line.size() + 1;
  email.message_lines.push_back(std::move(line));
  if (!DoCheckOfMaxDataSize(email)) {
    oversize_ = true;
    // Nothing more of this message is kept.
    email.message_lines.clear();
  }
}

// Runs the whole dialogue on the calling thread and returns when it is over.
void RunSmtpServerSession(int descriptor, uint32_t peer_address) {
  tovel_SMTPServer session(descriptor, peer_address);
  session.DoSmtpSession();
}
