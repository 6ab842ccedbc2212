// tovel_Resolver: one DNS lookup (one name, one query type) asked of the
// configured servers: up to 2 UDP tries of 30 seconds, each to the next server
// of the process-wide list, and one TCP try to the next server after a
// truncated reply. A reply counts only when it comes from the asked server's
// address and port 53 and carries the query's id and exactly the query's
// question (name letters compared without case, type, class 1); any other is
// dropped like an id mismatch, and a name error counts on the same terms only.
// A reply that counts keeps only records whose owner is the question's name or
// a name below it. Each lookup runs on its caller's thread with its own object;
// no lock is held while a query waits on the network, and every wait ends once
// the process exit flag is set.
//
// The server list (storeDnsServerTcpipAddress, GetLocalDnsTcpipAddress) is
// shared by every lookup under DnsServersLock, with one round-robin position.
// With no server configured, lookups go to the address of the setting
// DNSFallbackServer (0 while it is unset, which is reported at every pick).
//
// ProbeServer asks one given server a real question (the root's name
// servers) once over UDP and, when no answer comes, once over TCP, with waits
// of a few seconds: a server counts as working when either transport brings a
// reply to that question, whatever its answer code, since lookups go over UDP
// first and many local resolvers take no TCP at all.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "dns/dns_message.h"
#include "foundation/result.h"

// The setting that names the server used while no DNS server is configured.
inline constexpr const char* kDnsFallbackServerKey = "DNSFallbackServer";

class tovel_Resolver {
 public:
  static constexpr uint16_t kDnsPort = 53;
  static constexpr uint32_t kMaxUdpTries = 2;
  static constexpr unsigned long kUdpRounds = 300;
  static constexpr size_t kLargestTcpReply = 10000;

  tovel_Resolver();
  void reset();

  tovel_result setDomainToResolve(const std::string& domain);
  tovel_result setQueryType(dns_query_types type);
  dns_query_types getQueryType() const { return query_type_; }
  // Every caller passes false and an empty queue: the configured servers are asked.
  tovel_result doResolve(bool authoritative, const std::deque<uint32_t>& servers);
  // The reply of a successful lookup; its record queues are the result.
  const tovel_dns_message& reply() const { return reply_; }
  uint16_t identification() const { return identification_; }
  uint32_t udp_tries() const { return udp_send_tries; }

  static std::string getStats();

  // The server list, process-wide.
  static bool storeDnsServerTcpipAddress(const std::deque<uint32_t>& servers);
  static bool storeDnsRootServerTcpipAddress();
  static uint32_t GetLocalDnsTcpipAddress();

  // Whether the server at the address answers a query (see the top).
  static bool ProbeServer(uint32_t server);

 private:
  // How long one exchange waits: a lookup waits long, a probe briefly.
  struct exchange_waits {
    unsigned long udp_rounds;  // of 100 ms, for the reply to one UDP query
    unsigned long tcp_connect_seconds;
    unsigned long tcp_write_seconds;
    unsigned long tcp_first_rounds;  // of 100 ms, for the first bytes of a TCP reply
  };
  static constexpr exchange_waits kLookupWaits{kUdpRounds, 300, 60, 300};
  static constexpr exchange_waits kProbeWaits{50, 5, 5, 50};

  tovel_result ReallyDoResolve(bool authoritative);
  tovel_result PrepareQuery(bool authoritative);
  tovel_result SendQueryBlocking();
  tovel_result sendDnsViaUdp(uint32_t server, std::string& bytes);
  tovel_result receiveDnsViaUdp(class nb_udp_socket& socket, uint32_t server, std::string& bytes);
  tovel_result sendDnsViaNbTcp(uint32_t server, std::string& bytes);
  tovel_result TcpTry();
  // Whether the stored reply answers our query: its id and its one question.
  bool ReplyCounts() const;
  void KeepInBailiwick();
  // Whether the bytes are a reply (not a query) to this object's question.
  bool AnswersQuery(const std::string& bytes);
  void Debug(const std::string& text) const;
  std::string T() const { return QueryTypeToText(query_type_); }
  std::string ServerText(uint32_t server) const;

  uint16_t identification_ = 0;
  exchange_waits waits_ = kLookupWaits;
  tovel_dns_message reply_;
  dns_query_types query_type_ = static_cast<dns_query_types>(0);
  std::string domain_;
  tovel_dns_message query_;
  tovel_dns_question question_;
  uint32_t udp_send_tries = 0;
  uint32_t tcp_send_tries = 0;
  // The question's name as a reply spells it (dotted, no trailing dot).
  std::string question_name_;
};

// Whether a DNS server answers a query at the dotted address
// (tovel_Resolver::ProbeServer); false for a text that is no address.
bool VerifyDNSServer(const std::string& address);
