// What the foundation asks of the layers above it, each behind one pointer
// that app/ installs at start (InstallUpcalls, app/upcalls.cpp): the
// administrator's notice, which goes out as a server message; the product's
// name and configuration values, which come from the server cache; the
// reverse names and mail exchangers the resolver knows; and the server run
// that the daemon command starts. A pointer still null when it is called is a
// programming error: the call stops the program and names the pointer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/result.h"

struct tovel_FoundationUpcalls {
  // Mails the notice to the configured AdminEmail; success without one.
  tovel_result (*SendAdminNotice)(const std::string& text) = nullptr;
  // The product name shown in texts (configuration rebrandname).
  const std::string& (*ProductName)() = nullptr;
  // A configuration value through the server cache; the fallback while there
  // is no cache or the key has no value.
  std::string (*ConfigValue)(const std::string& key, const std::string& fallback) = nullptr;
  // The host name of the address by a reverse query (through the cache);
  // "" when it has none.
  std::string (*ReverseLookup)(uint32_t address) = nullptr;
  // The reverse name already cached for the address, without a query.
  void (*CachedReverseName)(uint32_t address, std::string& name) = nullptr;
  // The cached mail exchangers of the domain, without a query; failure when
  // none are cached.
  tovel_result (*CachedExchangers)(const std::string& domain, std::vector<uint32_t>& mx_hosts) = nullptr;
  // Runs the server; false when a start-up check failed.
  bool (*ApplicationStart)() = nullptr;
};
extern tovel_FoundationUpcalls FoundationUpcalls;

// Writes which upcall was called before it was installed, and aborts.
[[noreturn]] void tovel_upcall_missing(const char* name);

template <typename Function>
Function tovel_upcall(Function function, const char* name) {
  if (function == nullptr) tovel_upcall_missing(name);
  return function;
}
// The installed function of one pointer of an upcall table, checked.
#define TOVEL_UPCALL(table, member) tovel_upcall((table).member, #table "." #member)
