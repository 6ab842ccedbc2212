// What the foundation asks of the layers above it, each behind one pointer
// that app/ installs at start (InstallUpcalls, app/upcalls.cpp): the
// administrator's notice, which goes out as a server message; the product's
// name and configuration values, which come from the server cache; the
// reverse names and mail exchangers the resolver knows; and the server run
// that the daemon command starts. A pointer still null when it is called is a
// programming error: the call stops the program and names the pointer.
//
// Every folder that calls upward has one such table, <folder>/upcalls.h with
// its struct of pointers, and lists the entries once, in a macro of the form
// TABLE(X, arg) that gives X(arg, name, function type) for each entry: the
// struct is made from the list, and so is InstallUpcalls's check that none is
// left empty, so that the two cannot drift apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/result.h"

// One member of an upcall table, null until installed.
template <typename Function>
using tovel_upcall_pointer = Function*;
#define TOVEL_UPCALL_MEMBER(unused, name, ...) tovel_upcall_pointer<__VA_ARGS__> name = nullptr;

#define TOVEL_FOUNDATION_UPCALLS(X, arg)                                                      \
  /* Mails the notice to the configured AdminEmail; success without one. */                 \
  X(arg, SendAdminNotice, tovel_result(const std::string& text))                              \
  /* The product name shown in texts (configuration rebrandname). */                          \
  X(arg, ProductName, const std::string&())                                                   \
  /* A configuration value through the server cache; the fallback while there                 \
     is no cache or the key has no value. */                                                  \
  X(arg, ConfigValue, std::string(const std::string& key, const std::string& fallback))      \
  /* The host name of the address by a reverse query (through the cache);                     \
     "" when it has none. */                                                                  \
  X(arg, ReverseLookup, std::string(uint32_t address))                                        \
  /* The reverse name already cached for the address, without a query. */                     \
  X(arg, CachedReverseName, void(uint32_t address, std::string& name))                        \
  /* The cached mail exchangers of the domain, without a query; failure when                  \
     none are cached. */                                                                      \
  X(arg, CachedExchangers, tovel_result(const std::string& domain, std::vector<uint32_t>& mx_hosts)) \
  /* Runs the server; false when a start-up check failed. */                                  \
  X(arg, ApplicationStart, bool())

struct tovel_FoundationUpcalls {
  TOVEL_FOUNDATION_UPCALLS(TOVEL_UPCALL_MEMBER, _)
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
