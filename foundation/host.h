// Host identity: the server's default mail domain, which completes bare local
// addresses ("joe" becomes joe@domain). Stored lower-cased; set from the
// configuration by the server cache and read by the address parser, each
// under DefaultDomainLock. Empty until set. The rest of the host identity
// (listening and sending addresses, host name, greeting) joins this file.
#pragma once

#include <string>

void setDefaultDomainName(const std::string& domain);
std::string getDefaultDomainName();
