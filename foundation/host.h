// Host identity: the server's default mail domain, which completes bare local
// addresses ("joe" becomes joe@domain). Stored lower-cased; set from the
// configuration by the server cache and read by the address parser, each
// under DefaultDomainLock. Empty until set. The rest of the host identity
// (listening and sending addresses, host name, greeting) joins this file.
#pragma once

#include <string>

void setDefaultDomainName(const std::string& domain);
std::string getDefaultDomainName();

// The check of a forwarding rule (a host and a port separated by one blank,
// to which a TCP connection must succeed). Until the TCP/IP helpers exist
// this stand-in passes only the empty rule and refuses every other one.
bool VerifyForwardingRule(const std::string& rule);

#include <netinet/in.h>
// The socket address every outgoing socket is bound to: the outbound address
// with port 0.
sockaddr_in my_socket_address();
