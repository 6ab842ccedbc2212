// What the storage layer asks of the data rows above it, each behind one
// pointer that app/ installs at start (InstallUpcalls, app/upcalls.cpp): the
// member purge rules the table copy consults, and the checks, fix-ups and
// default rows of an upgrade and a new database (data/storage_hooks.h). A
// pointer still null when it is called stops the program and names it.
#pragma once

#include <memory>
#include <string>

#include "foundation/result.h"

class members2delete;
namespace xbase {
class Table;
}

struct tovel_StorageUpcalls {
  // The purge rules of the members table, read from every list's settings.
  tovel_result (*MakeMemberPurgeRules)(std::shared_ptr<members2delete>& rules) = nullptr;
  // Whether the rules leave the members record the table copy stands on out.
  bool (*MemberPurgeCondemns)(members2delete& rules, xbase::Table& record) = nullptr;
  // tovel_AllTables::BeforeUpgradeAllTables, UpgradeAllFields and MakeAllDefaults.
  tovel_result (*BeforeUpgrade)() = nullptr;
  tovel_result (*UpgradeFields)() = nullptr;
  tovel_result (*MakeDefaults)(const std::string& password, const std::string& wcp_password) = nullptr;
};
extern tovel_StorageUpcalls StorageUpcalls;
