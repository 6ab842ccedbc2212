// tovel_ReverseDns: the host name of an IPv4 address, from the reverse side of
// DnsCache or else from a PTR query of d.c.b.a.in-addr.arpa, whose first name
// is kept in the cache. Only names are cached: an address without a reverse
// name, or whose query failed, is asked again at every call. 127.0.0.1 is
// "localhost" whenever nothing better was found. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/result.h"

class tovel_ReverseDns {
 public:
  // Success with the name; success with "" when the query succeeded without a
  // PTR record; failure with "" when the query failed (not for 127.0.0.1).
  tovel_result CachedReverseLookup(uint32_t address, std::string& host);
  // The name, "" when there is none.
  std::string CachedReverseLookup(uint32_t address);
};
