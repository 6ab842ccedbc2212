// The resolver's set-up from the configuration, at start and again after
// every configuration change.
#pragma once

#include "foundation/result.h"

// Loads the name servers of DNSServer (one address a line) and the root
// servers into the resolver, seeds the reverse cache with 127.0.0.1 as
// localhost (a name the purges keep) and rebuilds the HELO text; failure when
// the resolver took no server.
tovel_result DnsSetUpFromConfiguration();
