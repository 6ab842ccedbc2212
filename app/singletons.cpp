// The one place where the order of the process singletons is written down.
#include <array>

#include "app/commandline.h"
#include "app/init.h"
#include "data/cache.h"
#include "db/tablefields.h"
#include "dns/dns_cache.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "db/filesystem.h"
#include "foundation/global.h"
#include "foundation/random.h"
#include "foundation/semaphores.h"

namespace {

// Plain function pointers hide the class, so singletons of different types fit in one array and
// one loop can create or delete them.
struct Singleton {
  const char* assertion;  // the check written after its creation
  bool (*create)();       // false when the pointer is still null afterwards
  void (*destroy)();
};

// The pointer is a template argument bound to the global variable itself, so each instantiation
// assigns its own variable and needs no arguments.
template <typename T, T*& pointer>
bool create_one() {
  pointer = new T();
  return pointer != nullptr;
}

template <typename T, T*& pointer>
void destroy_one() {
  // During the destructor the pointer still holds its old value; only afterwards do null tests,
  // such as those in app/upcalls.cpp, see the object as gone.
  delete pointer;
  pointer = nullptr;
}

template <typename T, T*& pointer>
constexpr Singleton singleton(const char* assertion) {
  return {assertion, &create_one<T, pointer>, &destroy_one<T, pointer>};
}

// These records create nothing by themselves. A new singleton needs a record here, a place in
// kEarly or kLate, and one in kDeletion.
const Singleton kGlobal = singleton<tovel_Global, Global>("Global != 0");
const Singleton kSemaphores = singleton<tovel_Semaphores, Semaphores>("Semaphores != 0");
const Singleton kAppTimer = singleton<tovel_ApplicationTimer, AppTimer>("AppTimer != 0");
const Singleton kCache = singleton<tovel_Cache, Cache>("Cache != 0");
const Singleton kFileSystem = singleton<tovel_File_system, File_system>("File_system != 0");
const Singleton kTablefields = singleton<tovel_Tablefields, Tablefields>("Tablefields != 0");
const Singleton kRandom = singleton<tovel_RandomNumber, TovelRandomNumber>("TovelRandomNumber != 0");
const Singleton kCommandLine = singleton<tovel_CommandLine, CommandLine>("CommandLine != 0");
const Singleton kDnsCache = singleton<tovel_DnsCache, DnsCache>("DnsCache != 0");

// Created first, before the platform set-up.
const std::array kEarly = {&kGlobal, &kSemaphores, &kAppTimer};
// Created after the platform set-up.
const std::array kLate = {&kCache, &kFileSystem, &kTablefields, &kRandom, &kCommandLine, &kDnsCache};
// Deleted at shutdown, in this order.
const std::array kDeletion = {&kGlobal, &kCache,  &kDnsCache,   &kFileSystem, &kTablefields,
                              &kCommandLine, &kRandom, &kSemaphores, &kAppTimer};

// A template because the two lists differ in length and so are different std::array types.
template <typename List>
void create_all(const List& list) {
  for (const Singleton* one : list)
    if (!one->create()) tovel_assertion_failed(one->assertion, __FILE__, __LINE__);
}

}  // namespace

void CreateEarlySingletons() { create_all(kEarly); }
void CreateLateSingletons() { create_all(kLate); }

// This is not the reverse of creation: Global is made first and also goes first. A destructor must
// not use a singleton that stands before its own in kDeletion.
void DeleteSingletons() {
  for (const Singleton* one : kDeletion) one->destroy();
}
