// What the storage layer asks of the data rows above it, each behind one
// pointer that app/ installs at start (InstallUpcalls, app/upcalls.cpp): the
// member purge rules the table copy consults, and the checks, fix-ups and
// default rows of an upgrade and a new database (data/storage_hooks.h). A
// pointer still null when it is called stops the program and names it. The
// entries are listed once (foundation/upcalls.h says how).
#pragma once

#include <memory>
#include <string>

#include "foundation/result.h"
#include "foundation/upcalls.h"

class members2delete;
namespace xbase {
class Table;
}

#define TOVEL_DB_UPCALLS(X, arg)                                                              \
  /* The purge rules of the members table, read from every list's settings. */                \
  X(arg, MakeMemberPurgeRules, tovel_result(std::shared_ptr<members2delete>& rules))          \
  /* Whether the rules leave the members record the table copy stands on out. */              \
  X(arg, MemberPurgeCondemns, bool(members2delete& rules, xbase::Table& record))              \
  /* tovel_AllTables::BeforeUpgradeAllTables, UpgradeAllFields and MakeAllDefaults. */        \
  X(arg, BeforeUpgrade, tovel_result())                                                       \
  X(arg, UpgradeFields, tovel_result())                                                       \
  X(arg, MakeDefaults, tovel_result(const std::string& password, const std::string& wcp_password))

struct tovel_DbUpcalls {
  TOVEL_DB_UPCALLS(TOVEL_UPCALL_MEMBER, _)
};
extern tovel_DbUpcalls DbUpcalls;
