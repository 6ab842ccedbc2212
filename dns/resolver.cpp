/*
 * Sends one DNS question by UDP, turns to TCP when the answer was cut short, and keeps only
 * records that belong to the name asked for. A caller sets name and type and then calls doResolve,
 * which builds the message in PrepareQuery and runs the tries in SendQueryBlocking; the parsed
 * result stays in reply_. Servers come from a process-wide list under DnsServersLock, filled by
 * storeDnsServerTcpipAddress and used in turn. ProbeServer runs the same building, sending and
 * matching steps against one given server without consulting that list.
 */
#include "dns/resolver.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <iostream>

#include "dns/switches.h"
#include "dns/udp_socket.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/host.h"
#include "foundation/program_identity.h"
#include "foundation/random.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "foundation/nb_socket.h"

namespace {

constexpr unsigned long kTcpSendBuffer = 5000;
// Limits for the rest of a TCP reply once its first bytes are in: each of the 4 calls gets a fresh
// budget of 10 rounds, 40 in all.
constexpr unsigned long kTcpCompletionRounds = 10;
constexpr int kTcpCompletionCalls = 4;

const char* const kNoServers =
    "No valid DNS servers are currently defined.\n\nPlease use the command 'tovel dns xxx' to define one.";

// The server list; DnsServersLock guards both.
std::deque<uint32_t> DnsTcpipAddress;
// Index of the server to hand out next. It may equal the size of the list after a call;
// GetLocalDnsTcpipAddress turns it back to 0 before using it.
size_t this_dns_server = 0;

os_critical_section& servers_lock() { return bank_lock(&tovel_Semaphores::DnsServersLock); }

bool exit_requested() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

// The fallback server's address; 0 while the setting is unset or unreadable.
uint32_t fallback_server() {
  const std::string text = specific::getConfigValue(kDnsFallbackServerKey, "");
  in_addr parsed{};
  if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return 0;
  return ntohl(parsed.s_addr);
}

void activity(const std::string& text) {
  if (thread_stat_is_on.load()) LogThreadActivity(text, __FILE__, __LINE__);
}

// DNS names compare without regard to case. The size test is needed because only a.size()
// characters are compared: without it, mail would equal mail.example.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// owner is name itself or a name below it.
bool within(const std::string& owner, const std::string& name) {
  if (name == ".") return true;
  if (same_name(owner, name)) return true;
  // The character before the matching tail must be a dot: for the name example.com,
  // mail.example.com is within, but badexample.com is not, as a 'd' stands there. The size test
  // keeps the index from wrapping below zero.
  return owner.size() > name.size() && owner[owner.size() - name.size() - 1] == '.' &&
         same_name(owner.substr(owner.size() - name.size()), name);
}

template <typename Records>
void drop_outside(Records& records, const std::string& name, const std::function<void(const std::string&)>& note) {
  for (auto it = records.begin(); it != records.end();) {
    if (within(it->domain, name)) {
      ++it;
    } else {
      // The owner is reported before erase destroys the record; erase returns the next position,
      // so no record is skipped.
      note(it->domain);
      it = records.erase(it);
    }
  }
}

}  // namespace

// ---- the server list ----

bool tovel_Resolver::storeDnsServerTcpipAddress(const std::deque<uint32_t>& servers) {
  // Read before the lock is taken, so the configuration is not consulted while DnsServersLock is
  // held.
  const uint32_t fallback = servers.empty() ? fallback_server() : 0;
  semaphore_lock guard(servers_lock());
  this_dns_server = 0;
  if (servers.empty()) {
    DisplayMessage(kNoServers);
    // The fallback enters the list although the call reports failure, so later lookups use it.
    // With no usable fallback the list holds a single 0, which GetLocalDnsTcpipAddress reports as
    // a bad setting.
    DnsTcpipAddress.assign(1, fallback);
    return false;
  }
  DnsTcpipAddress = servers;
  return true;
}

bool tovel_Resolver::storeDnsRootServerTcpipAddress() { return true; }

uint32_t tovel_Resolver::GetLocalDnsTcpipAddress() {
  uint32_t result = 0;
  bool none = false;
  {
    semaphore_lock guard(servers_lock());
    if (DnsTcpipAddress.empty()) {
      none = true;
    } else if (DnsTcpipAddress.size() == 1) {
      result = DnsTcpipAddress.front();
    } else {
      // The turn is shared by all lookups in the process. With three servers, successive calls
      // take index 0, 1 and 2; the next finds 3 and starts again at 0.
      if (this_dns_server >= DnsTcpipAddress.size()) this_dns_server = 0;
      result = DnsTcpipAddress[this_dns_server++];
    }
  }
  // none carries the finding out of the locked block, so the message and the configuration read
  // happen without the lock. The fallback found here is not put into the list.
  if (none) {
    tovel_notice();
    DisplayMessage(kNoServers);
    result = fallback_server();
  }
  if (result == 0) {
    TOVEL_TRACE("Bad DNS server setting");
    DisplayMessage("Bad DNS server setting");
  }
  return result;
}

// False means that the text is no dotted IPv4 address or that the server gave no matching answer
// by UDP or TCP. An exception yields true.
bool VerifyDNSServer(const std::string& address) {
  try {
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
    return tovel_Resolver::ProbeServer(ntohl(parsed.s_addr));
  } catch (...) {
    std::cerr << "Unknown exception in VerifyDNSServer" << std::endl;
    return true;
  }
}

// Asks for the name servers of the root, a question that depends on no configured domain. The
// query is prepared once, and both transports send the same message.
bool tovel_Resolver::ProbeServer(uint32_t server) {
  tovel_Resolver probe;
  probe.waits_ = kProbeWaits;
  probe.setDomainToResolve(".");
  probe.setQueryType(query_type_NS);
  if (probe.PrepareQuery(false) != tovel_success) return false;
  std::string bytes;
  // TCP gets its turn both when UDP brought nothing and when it brought a reply that does not
  // match the question.
  if (probe.sendDnsViaUdp(server, bytes) == tovel_success && probe.AnswersQuery(bytes)) return true;
  return probe.sendDnsViaNbTcp(server, bytes) == tovel_success && probe.AnswersQuery(bytes);
}

// ---- one lookup ----

tovel_Resolver::tovel_Resolver() {
  reset();
  // Fresh per lookup and unforeseeable, so that a forger cannot guess it
  // from earlier queries.
  tovel_RandomNumber random;
  identification_ = static_cast<uint16_t>(random.get_number_max(65536));
}

// Clears the lookup including its try counters, but leaves identification_ and waits_ alone. Name
// and type must be set again before the next doResolve.
void tovel_Resolver::reset() {
  reply_.reset();
  query_.reset();
  question_.reset();
  udp_send_tries = 0;
  tcp_send_tries = 0;
  domain_.clear();
  question_name_.clear();
  query_type_ = static_cast<dns_query_types>(0);
}

tovel_result tovel_Resolver::setDomainToResolve(const std::string& domain) {
  tovel_assert(domain.size() > 0);
  domain_ = domain;
  return tovel_success;
}

tovel_result tovel_Resolver::setQueryType(dns_query_types type) {
  query_type_ = type;
  return tovel_success;
}

std::string tovel_Resolver::getStats() { return "---\nDNS Resolver stats:\n---\n"; }

void tovel_Resolver::Debug(const std::string& text) const {
  if (debug_trace_is_on.load() && display_dns_debug_info.load()) debug_mail_add(text, __FILE__, __LINE__);
}

std::string tovel_Resolver::ServerText(uint32_t server) const {
  return IPLong2String(server) + " " + IP2HostnameCached(server);
}

tovel_result tovel_Resolver::doResolve(bool authoritative, const std::deque<uint32_t>& servers) {
  // A caller cannot choose servers for one lookup: the argument must be empty, and the
  // process-wide list is used.
  tovel_assert(servers.empty());
  return ReallyDoResolve(authoritative);
}

tovel_result tovel_Resolver::ReallyDoResolve(bool authoritative) {
  if (exit_requested()) return tovel_failure;
  const std::string lookup = "DNS " + T() + " lookup of '" + domain_ + "'";
  Debug(lookup);
  activity(lookup);
  if (PrepareQuery(authoritative) != tovel_success) {
    Debug(lookup + " failed during preparation");
    return tovel_failure;
  }
  if (SendQueryBlocking() != tovel_success) {
    Debug(lookup + " failed during blocking send");
    return tovel_failure;
  }
  activity("DNS " + T() + " finished lookup of '" + domain_ + "'");
  return tovel_success;
}

tovel_result tovel_Resolver::PrepareQuery(bool authoritative) {
  query_.set_dns_identification(identification_);
  tovel_dns_flags& flags = query_.flags();
  flags.set_flag_QR(tovel_dns_flags::query);
  flags.set_flag_opcode(tovel_dns_flags::standard_query);
  flags.set_flag_RD(tovel_dns_flags::recursion_is_desired);
  flags.set_flag_AA(authoritative ? tovel_dns_flags::is_authoritative : tovel_dns_flags::is_not_authoritative);
  flags.set_flag_TC(tovel_dns_flags::is_not_truncated);
  flags.set_flag_RA(tovel_dns_flags::recursion_not_available);
  flags.set_flag_rcode(tovel_dns_flags::no_error);
  std::string wire;
  size_t next = 0;
  // The name is encoded and decoded again so that question_name_ has the form the wire decoder
  // gives. ReplyCounts and KeepInBailiwick compare against that form, not against domain_.
  if (question_.set_domain_to_look_up(domain_) != tovel_success || !String2DnsDomainName(domain_, wire) ||
      !DnsDomainName2String(wire, 0, question_name_, next))
    return tovel_failure;
  question_.set_query_type(query_type_);
  if (question_.buildQuestion() != tovel_success) return tovel_failure;
  // assign replaces what was there, so the message carries exactly one question, however often it
  // is prepared.
  query_.questions_data.assign(1, question_.getQuestion());
  return query_.buildMessage();
}

bool tovel_Resolver::AnswersQuery(const std::string& bytes) {
  reply_.reset();
  if (bytes.empty()) return false;
  reply_.storeMessage(bytes);
  // The header is read first; a refusal or a record we do not keep still
  // shows that a server answered.
  reply_.parseMessage(domain_);
  const bool answers = reply_.flags().get_flag_QR() == tovel_dns_flags::response && ReplyCounts();
  // reply_ is only borrowed for the test; it is emptied so that nothing from the probe remains in
  // it.
  reply_.reset();
  return answers;
}

// Ties a reply to this lookup: it must repeat the identification and the question, with the name
// in any case, the same type and class 1 (Internet). It reads what parseMessage left in reply_ and
// is also used after a failed parse, to tell whether a name error concerns this question.
bool tovel_Resolver::ReplyCounts() const {
  std::string name;
  uint16_t type = 0, qclass = 0;
  return reply_.getOnlyQuestion(name, type, qclass) && reply_.get_dns_identification() == identification_ &&
         same_name(name, question_name_) && type == query_type_ && qclass == 1;
}

// For a question about example.com, records owned by mail.example.com stay and those owned by
// example.net go. Only owners are compared: an exchanger or alias target may lie elsewhere, and
// its address then takes a query of its own. Without this step, records of unrelated names would
// be merged into the caller's caches.
void tovel_Resolver::KeepInBailiwick() {
  const auto note = [this](const std::string& owner) {
    Debug("DNS record of '" + owner + "' outside '" + domain_ + "' dropped");
  };
  drop_outside(reply_.mx_records, question_name_, note);
  drop_outside(reply_.a_records, question_name_, note);
  drop_outside(reply_.ns_records, question_name_, note);
  drop_outside(reply_.cname_records, question_name_, note);
  drop_outside(reply_.ptr_records, question_name_, note);
}

tovel_result tovel_Resolver::SendQueryBlocking() {
  const std::string lookup = "DNS " + T() + " lookup of '" + domain_ + "'";
  Debug(lookup + " starting with pass #" + std::to_string(udp_send_tries) +
        " with a max tries of: " + std::to_string(kMaxUdpTries));
  bool truncated = false;
  // A pass that brings no datagram, an unreadable reply or a reply to another question uses up one
  // try, and the next pass takes a server from the rotation again. The counter is a member, so a
  // repeated call has only the remaining tries until reset.
  while (udp_send_tries < kMaxUdpTries && !truncated) {
    ++udp_send_tries;
    const std::string pass = lookup + " now sending blocking query, pass #" + std::to_string(udp_send_tries) +
                             " with a max tries of: " + std::to_string(kMaxUdpTries);
    Debug(pass);
    activity(pass);
    const uint32_t server = GetLocalDnsTcpipAddress();
    Debug("DNS UDP " + T() + " lookup of '" + domain_ + "' using " + ServerText(server));
    std::string bytes;
    if (sendDnsViaUdp(server, bytes) != tovel_success) {
      TOVEL_TRACE("DNS udp lookup did not succeed");
      if (exit_requested()) return tovel_failure;
      Debug(lookup + " failed due to send problem");
      continue;
    }
    // Emptied before each use and after each rejection, so that a failed lookup leaves no records
    // behind in reply_.
    reply_.reset();
    reply_.storeMessage(bytes);
    if (reply_.parseMessage(domain_) != tovel_success) {
      // Must be taken before reset wipes the header. A name error for our own question is an
      // answer and ends the lookup; other replies that fail to parse lead to the next pass.
      const bool counts = ReplyCounts();
      if (counts && reply_.flags().get_flag_rcode() == tovel_dns_flags::name_error) {
        Debug("Name error detected for UDP DNS lookup on: " + domain_);
        reply_.reset();
        return tovel_failure;
      }
      Debug("Unable to parse answer for UDP DNS lookup on: " + domain_);
      reply_.reset();
      continue;
    }
    if (!ReplyCounts()) {
      Debug("UDP DNS ID mismatch on lookup of: " + domain_);
      reply_.reset();
      continue;
    }
    // The records of a truncated reply are incomplete, so all of them are dropped. Further UDP
    // passes are skipped and the same question goes out by TCP.
    if (reply_.flags().get_flag_TC() == tovel_dns_flags::is_truncated) {
      Debug("DNS UDP truncation detected on lookup of: " + domain_);
      reply_.reset();
      truncated = true;
      break;
    }
    KeepInBailiwick();
    Debug("Results of " + T() + " UDP lookup of '" + domain_ + "'\n---\n" + reply_.to_string() + "\n---");
    return tovel_success;
  }
  // TCP follows truncation only, not a run of failed UDP passes, and is tried once at most until
  // reset.
  if (!truncated || tcp_send_tries > 0) return tovel_failure;
  return TcpTry();
}

tovel_result tovel_Resolver::TcpTry() {
  ++tcp_send_tries;
  // The rotation moves on here too, so with several servers TCP may ask a different one from the
  // server whose reply was truncated.
  const uint32_t server = GetLocalDnsTcpipAddress();
  const std::string chosen = "DNS TCP " + T() + " lookup of '" + domain_ + "' using " + ServerText(server);
  TOVEL_TRACE(chosen);
  activity(chosen);
  std::string bytes;
  if (sendDnsViaNbTcp(server, bytes) != tovel_success) {
    TOVEL_TRACE("DNS tcp lookup did not succeed");
    reply_.reset();
    return tovel_failure;
  }
  reply_.reset();
  reply_.storeMessage(bytes);
  if (reply_.parseMessage(domain_) != tovel_success) {
    // Each failure is final here, unlike in the UDP passes; telling a name error apart changes
    // only the debug text.
    if (ReplyCounts() && reply_.flags().get_flag_rcode() == tovel_dns_flags::name_error)
      Debug("Name error detected for TCP DNS lookup on: " + domain_);
    else
      Debug("Unable to parse answer for TCP DNS lookup on: " + domain_);
    reply_.reset();
    return tovel_failure;
  }
  if (!ReplyCounts()) {
    Debug("TCP DNS ID mismatch on lookup of: " + domain_);
    reply_.reset();
    return tovel_failure;
  }
  KeepInBailiwick();
  Debug("Results of " + T() + " TCP lookup of '" + domain_ + "'\n---\n" + reply_.to_string() + "\n---");
  return tovel_success;
}

// Success means that a datagram came from the server's address and port. Whether it answers the
// question is judged by the caller.
tovel_result tovel_Resolver::sendDnsViaUdp(uint32_t server, std::string& bytes) {
  bytes.clear();
  nb_udp_socket socket;
  if (socket.descriptor() <= 0) return tovel_failure;
  activity("DNS " + T() + " UDP query lookup of '" + domain_ + "'");
  if (socket.write(make_socket_address(server, kDnsPort), query_.getMessage()) != tovel_success)
    return tovel_failure;
  return receiveDnsViaUdp(socket, server, bytes);
}

tovel_result tovel_Resolver::receiveDnsViaUdp(nb_udp_socket& socket, uint32_t server, std::string& bytes) {
  activity("DNS " + T() + " receive UDP query lookup of '" + domain_ + "'");
  // A local copy, so that rounds used up here do not shorten waits_ for the next try.
  unsigned long budget = waits_.udp_rounds;
  for (;;) {
    sockaddr_in sender{};
    if (socket.recv(bytes, budget, sender) != tovel_success) return tovel_failure;
    if (ntohl(sender.sin_addr.s_addr) == server && ntohs(sender.sin_port) == kDnsPort) return tovel_success;
    // A datagram from anyone else is dropped; each one costs a round, so a
    // flood of them cannot stretch the wait without bound.
    bytes.clear();
    // The budget is unsigned: without the test, 0 would wrap round to an enormous wait.
    if (budget > 0) --budget;
  }
}

tovel_result tovel_Resolver::sendDnsViaNbTcp(uint32_t server, std::string& bytes) {
  bytes.clear();
  if (exit_requested()) return tovel_failure;
  nb_socket socket(kTcpSendBuffer);
  if (socket.descriptor() <= 0) return tovel_failure;
  unsigned long connect_timeout = waits_.tcp_connect_seconds;
  if (socket.connect(make_socket_address(server, kDnsPort), connect_timeout) != tovel_success) {
    Debug("Warning: unable to connect to DNS server");
    thread_milli_sleep(500);
    socket.close();
    return tovel_failure;
  }
  activity("DNS " + T() + " send TCP query send of '" + domain_ + "'");
  const std::string& query = query_.getMessage();
  unsigned char high = 0, low = 0;
  // Over TCP a DNS message is preceded by its length in two bytes, high byte first: a query of 300
  // bytes is preceded by 1 and 44.
  SplitUShort2Char(static_cast<uint16_t>(query.size()), high, low);
  std::string framed;
  framed.push_back(static_cast<char>(high));
  framed.push_back(static_cast<char>(low));
  framed += query;
  unsigned long write_timeout = waits_.tcp_write_seconds;
  if (socket.write(framed.data(), framed.size(), write_timeout) != tovel_success) {
    Debug("NBWrite on DNS server failed, error code is " + std::to_string(socket.get_errno()));
    return tovel_failure;
  }
  std::string received;
  unsigned long budget = waits_.tcp_first_rounds;
  int recv_iterations = 0;
  // A stream may deliver the reply in pieces of any size. This loop waits for the two length bytes
  // and at least one byte of the message; the budget is not renewed between its calls.
  while (received.size() < 3) {
    ++recv_iterations;
    tovel_assert(recv_iterations <= 60);
    if (budget == 0 || socket.recv_append(received, budget) != tovel_success) {
      Debug("recv_append on DNS server failed, error code is " + std::to_string(socket.get_errno()));
      return tovel_failure;
    }
  }
  const size_t result_length = BuildUShortFrom2Char(static_cast<unsigned char>(received[0]),
                                                    static_cast<unsigned char>(received[1]));
  // Tested before the rest is awaited, so an oversized reply costs no further waiting.
  if (result_length > kLargestTcpReply) {
    DisplayMessage("DNS server responded with a large " + std::to_string(result_length) +
                   " byte packet for domain: '" + domain_ +
                   "' -- this is likely invalid, and may signal a defective DNS server.");
    return tovel_failure;
  }
  // The announced length does not count its own two bytes. Once they are gone, received.size() and
  // result_length measure the same thing.
  received.erase(0, 2);
  for (int call = 0; call < kTcpCompletionCalls && received.size() < result_length; ++call) {
    unsigned long rounds = kTcpCompletionRounds;
    if (socket.recv_append(received, rounds) != tovel_success) break;
  }
  // Only a complete message is handed over. If the peer stops or the calls run out before that,
  // the result is failure and bytes stays empty; more bytes than announced trip the assertion
  // below.
  if (received.size() == result_length) {
    socket.close();
    bytes = received;
    return tovel_success;
  }
  tovel_assert(received.size() <= result_length);
  return tovel_failure;
}
