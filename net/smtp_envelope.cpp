// HELO, EHLO, MAIL FROM and RCPT TO: the envelope of a transaction, with the
// recipient decision over the receive rules, the load refusals and the loop
// count.
#include <string>
#include <system_error>

#include "data/cache.h"
#include "foundation/address.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/maphelpers.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "foundation/nb_socket.h"
#include "net/smtp_address.h"
#include "net/upcalls.h"
#include "net/smtp_server.h"
#include "data/brand.h"

namespace {

// The line must be at least this long, since substr throws when it starts past the end. A line of
// exactly 10 characters gives an empty argument.
constexpr size_t kMailFromWord = 10;  // "mail from:"
constexpr size_t kRcptToWord = 8;     // "rcpt to:"

// The caller's text brings its own trailing space: "non-posting " gives "current non-posting SMTP
// connections", and "" gives "current SMTP connections".
std::string busy_reply(const tovel_SMTPServer& session, const char* what) {
  return "450 " + session.host_name() + " Tovel service too busy with " + ULong2String(session.session_number()) +
         " current " + what + "SMTP connections, please try again later";
}

}  // namespace

// Both command words have four letters, so the name starts at 5: "HELO mx1" gives "mx1". With no
// name the greeting leaves it out and email.HELO keeps its earlier value.
tovel_result tovel_SMTPServer::DoHelo(tovel_Incoming_Email& email, const std::string& line, bool&,
                                      nb_socket& socket, bool ehlo) {
  // The name goes into the Received line and the reply: a control byte in
  // it is refused, and not echoed; an earlier name stays.
  if (line.size() > 5 && HoldsControlCharacter(line.substr(5))) {
    SendResponse(std::string("501 ") + (ehlo ? "EHLO" : "HELO") + " name... Control characters not allowed", socket);
    return tovel_success;
  }
  if (line.size() > 5) email.HELO = line.substr(5);
  const std::string peer = "[" + IPLong2String(peer_address_) + "], pleased to meet you";
  const std::string greeting =
      host_name_ + " Hello " + (line.size() > 5 ? line.substr(5) + " " : std::string()) + peer;
  // EHLO needs a multi-line reply: "250-" says that more follows, and "250 " marks the last line,
  // which offers 8BITMIME.
  if (ehlo)
    SendResponse("250-" + greeting + "\r\n250 8BITMIME", socket);
  else
    SendResponse("250 " + greeting, socket);
  return tovel_success;
}

tovel_result tovel_SMTPServer::DoEhlo(tovel_Incoming_Email& email, const std::string& line, bool& close,
                                      nb_socket& socket) {
  return DoHelo(email, line, close, socket, true);
}

// The envelope is written only after every check has passed, so a refused MAIL FROM leaves an
// earlier sender in place.
tovel_result tovel_SMTPServer::DoMailFrom(tovel_Incoming_Email& email, const std::string& line, bool& close,
                                          nb_socket& socket) {
  smtp_address_argument argument;
  std::string refusal;
  if (!ParseSmtpAddressArgument(line.substr(kMailFromWord), argument, refusal)) {
    SendResponse(refusal, socket);
    return tovel_success;
  }
  auto size = argument.parameters.find("SIZE");
  // Tests the size the client declares, before any data is sent. A size equal to the maximum
  // passes, and without a Cache the test is skipped.
  if (size != argument.parameters.end() && Cache != nullptr &&
      String2ULong(size->second) > Cache->getMaxMessageSize()) {
    SendResponse("552 message exceeds fixed maximum message size", socket);
    return tovel_success;
  }
  if (BannedFromLookup(argument.address)) {
    SendLastResponse("552 <" + argument.address + ">... not allowed", socket);
    // A banned sender loses the connection, while the other refusals here let the client try
    // again.
    close = true;
    return tovel_success;
  }
  email.MAIL_FROM = argument.address;
  // Kept apart from the address because a null sender is empty too, and could not be told from a
  // missing MAIL FROM.
  email.has_mail_from = true;
  SendResponse("250 <" + argument.address + ">... Sender ok", socket);
  return tovel_success;
}

tovel_result tovel_SMTPServer::DoRcptTo(tovel_Incoming_Email& email, const std::string& line, bool&,
                                        nb_socket& socket) {
  try {
    smtp_address_argument argument;
    std::string reply;
    if (!ParseSmtpAddressArgument(line.substr(kRcptToWord), argument, reply)) {
      SendResponse(reply, socket);
      return tovel_success;
    }
    // Only accepted recipients are in RCPT_TO, so refused ones do not use up the limit.
    if (email.RCPT_TO.size() >= kMaxRecipients) {
      SendResponse("500 Transaction failed; too many recipients; max is 100", socket);
      return tovel_success;
    }
    // Replies quote the address as the client wrote it; the lookups below and the stored recipient
    // use the rewritten copy.
    const std::string& as_sent = argument.address;
    std::string member_id, bounce_list;
    const bool bounce = SmtpIsBounceMail(as_sent, member_id, bounce_list);
    // Bounces have a session limit of their own. The 450 is a temporary refusal, so the sending
    // server can try again later.
    if (bounce && IncomingMailDatabaseCounter::count() > MAX_SMTP_INCOMING_BOUNCE_SESSIONS) {
      SendResponse(busy_reply(*this, ""), socket);
      return tovel_success;
    }
    std::string address = as_sent;
    rewriteToEmailAddress(address);
    std::string list, type, priority;
    const bool command_address =
        Cache != nullptr && Cache->CommandAddressLookup(address, list, type, priority) == tovel_success;
    // Postings, type "list", are exempt from this limit, so under load the other command addresses
    // are put off first.
    if (command_address && type != "list" &&
        IncomingMailDatabaseCounter::count() > MAX_SMTP_INCOMING_NON_POSTING_SESSIONS) {
      SendResponse(busy_reply(*this, "non-posting "), socket);
      return tovel_success;
    }
    // Both flags are members, so they are reset for each recipient; without a Cache they stay
    // false. The counting comes after the busy checks, so a recipient told to retry is not
    // counted.
    over_loop_limit = false;
    loop_just_detected = false;
    if (Cache != nullptr) Cache->AddOneToInMailReceived(email.MAIL_FROM, address, loop_just_detected, over_loop_limit);

    // Relaying is offered only to the clients allowed it; for others the
    // recipient meets the server as if no forwarding rule existed.
    const bool will_relay = getDoesForwardRuleExist() && MayRelayFor(peer_address_);
    std::string targets;
    bool accepted = true;
    // The order of the cases decides. The loop replies come first and still accept the recipient
    // with 250, though the text says that messages will be discarded.
    if (loop_just_detected) {
      const std::string limit = Cache == nullptr ? "50" : Cache->ConfigValue(str.config.LoopBreak, "50");
      reply = "250 Mail loop detected: " + UnpadNumber(limit) + " messages From:<" + email.MAIL_FROM + "> and To:<" +
              address + ">.  Future messages from you will be discarded until midnight.";
    } else if (over_loop_limit) {
      reply = "250 Too many messages today from <" + email.MAIL_FROM + "> to <" + address +
              "> -- message will be discarded to avoid mail loop.";
    } else if (bounce) {
      // Bounce mail is accepted ahead of the domain and relay checks, so it needs neither.
      email.bounce = true;
      reply = "250 <" + as_sent + ">... Recipient ok, message is bounce mail";
    } else if (command_address && RcvDomainLookup(address)) {
      reply = "250 <" + as_sent + ">... Recipient ok";
    } else if (command_address && will_relay) {
      reply = "250 <" + as_sent + ">... Recipient hostname not local; will relay";
    } else if (command_address) {
      // The address is known but its host is not one received here, and this client may not relay.
      // With relaying allowed, the case above would have accepted it.
      accepted = false;
      reply = "550 <" + as_sent + ">... Hostname of recipient unknown to " + Brand::getName();
    } else if (ToForwardLookup(ToLowerCase(address), targets)) {
      // Reached only by addresses that are no command address. A forwarding rule wins over plain
      // relaying, and the lookup is given the address in lower case.
      reply = "250 <" + as_sent + ">... Recipient ok; will forward to " + targets;
    } else if (will_relay) {
      reply = "250 <" + as_sent + ">... Recipient ok; will relay";
    } else {
      accepted = false;
      reply = "550 <" + as_sent + ">... User unknown to " + Brand::getName();
    }
    // A refused recipient leaves the list as it was, so those accepted earlier stand. An address
    // given twice is stored twice.
    if (accepted) email.RCPT_TO.push_back(address);
    SendResponse(reply, socket);
  } catch (const std::system_error& error) {
    tovel_report_os_exception("tovel_SMTPServer::DoRcptTo", error.what());
  } catch (...) {
    tovel_report_unknown_exception("tovel_SMTPServer::DoRcptTo", __FILE__, __LINE__);
  }
  return tovel_success;
}
