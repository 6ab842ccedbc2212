// Host identity and TCP/IP helpers: the local addresses the server listens on
// (configuration Bind; empty means every address of this machine) and the one
// it sends from, the machine's first address and host name, the SMTP greeting
// (configuration HeloText, else the reverse name of the outbound address),
// the default mail domain, dotted-quad conversions, forwarding rules, and the
// release of readers blocked in sockets at shutdown (shutdown_hooks.h).
// Addresses are IPv4, held as 32-bit numbers with the first octet most
// significant (127.0.0.1 is 0x7F000001). The machine's name and addresses come
// through HostLookup, which tests replace. Values computed once are kept for
// the life of the process; none of these helpers fails its caller: warnings
// go to the console and the helper goes on with what it has.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class nb_socket;

// How the machine's own name and the addresses of a name are found.
struct host_lookup {
  // False when the machine has no host name.
  bool (*host_name)(std::string& name);
  // The IPv4 addresses of a name in the resolver's order; empty when none.
  std::vector<uint32_t> (*addresses_of)(const std::string& name);
};
// gethostname and getaddrinfo by default.
extern host_lookup HostLookup;

// The addresses of this machine's own name, in the resolver's order.
std::vector<uint32_t> HostAddresses();
// The first address of a host text: a text that starts with a digit is read
// as a dotted quad, any other is looked up as a name; false when neither
// gives an address.
bool AddressOfHost(const std::string& host, uint32_t& address);

// Set by the start-up sequence once the server cache has been filled; from
// then on the outbound address is final, since Bind can be read.
extern std::atomic<bool> has_loaded_app_configuration;

// The addresses to listen on; true when they came from Bind (or from the
// cached fallback). port serves only the trial listen on Bind's addresses.
bool GetTcpipAddressesToUse(std::set<uint32_t>& out, uint16_t port);
// The socket address every outgoing socket is bound to: the outbound address
// (0, any, when none is known) with port 0.
sockaddr_in my_socket_address();
// The machine's first address, dotted; the second when the first is
// 127.0.0.1 and there is another; "" while the machine has none.
std::string getFirstTCPIPAddress();

class tovel_Host {
 public:
  static std::string my_ip_address();
  static std::string my_host_name();
};

// "HELO " and the greeting name, built once.
std::string buildHeloString();
// "HELO " and the reverse name of the socket's local address.
std::string buildHeloString(const nb_socket& socket);

void setDefaultDomainName(const std::string& domain);
std::string getDefaultDomainName();

// Dotted quad to number as inet_addr reads it; 0xFFFFFFFF for text that is
// not an address (the same as 255.255.255.255).
uint32_t IPString2ULong(const std::string& text);
// The reverse name of an address (the DNS cache, else a PTR query); "" when
// there is none. 127.0.0.1 is "localhost" when nothing better is found.
std::string IP2Hostname(uint32_t address);
// The reverse name from the DNS cache only; no query is made.
std::string IP2HostnameCached(uint32_t address);
// a.b.c.d gives d.c.b.a and true; anything but four pieces gives "" and false.
bool Reverse_Ip_AddressString(const std::string& dotted, std::string& out);

// Debug listings, one trace line per element ("1. 127.0.0.1").
void TraceAsTcpipAddresses(const std::vector<uint32_t>& addresses);
void DebugDisplay(const std::set<uint32_t>& addresses);
void DebugDisplay(const std::set<int>& numbers);

// A forwarding rule is "host port": exactly two blank-separated pieces, a
// host of 8 characters or more and a port that is not 0. host and port are
// written whenever there are two pieces.
bool ParseForwardingRule(const std::string& rule, std::string& host, unsigned long& port);
// True for the empty rule, and for a rule whose host and port accept a TCP
// connection within kForwardingRuleConnectSeconds.
bool VerifyForwardingRule(const std::string& rule);
inline constexpr unsigned long kForwardingRuleConnectSeconds = 10;

// Forgets every value computed once, so that a test can start afresh. Only
// while no other thread uses the host identity.
void ResetHostIdentity();
