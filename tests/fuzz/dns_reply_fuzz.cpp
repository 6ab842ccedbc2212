// Feeds arbitrary bytes to the DNS reply parser and to the name decoder at
// every start position: no read past the input, a decoded name never longer
// than the wire limit allows, and a failed decode always leaves the name empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dns/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!input.empty()) {
    tovel_dns_message reply;
    reply.storeMessage(input);
    reply.parseMessage("example.com");
    std::string name;
    uint16_t type = 0, qclass = 0;
    reply.getOnlyQuestion(name, type, qclass);
    (void)reply.to_string();
  }
  for (size_t start = 0; start <= size; ++start) {
    std::string name;
    size_t next = 0;
    if (DnsDomainName2String(input, start, name, next)) {
      if (name.empty() || name.size() > 255 || next > size || next <= start) std::abort();
    } else if (!name.empty()) {
      std::abort();
    }
  }
  return 0;
}
