#include "foundation/host.h"

#include "foundation/conversions.h"
#include "foundation/semaphores.h"

namespace {
std::string DefaultDomainName;
}  // namespace

void setDefaultDomainName(const std::string& domain) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::DefaultDomainLock));
  DefaultDomainName = ToLowerCase(domain);
}

std::string getDefaultDomainName() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::DefaultDomainLock));
  return DefaultDomainName;
}

bool VerifyForwardingRule(const std::string& rule) { return rule.empty(); }

sockaddr_in my_socket_address() {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  return any;
}
