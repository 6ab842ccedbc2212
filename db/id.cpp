/*
 * Hands out record numbers from in-memory counters, each holding the next number to give.
 * getNextID and reserveThrough both turn to seed_from_table when a name has no counter yet, and
 * the table is then opened and searched with the id lock held. After resetIDs only the stored rows
 * count: reservations that never reached a table are forgotten.
 */
#include "db/id.h"

#include <algorithm>

#include "foundation/conversions.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"

std::map<std::string, uint32_t> tovel_ID::CurrentIDs;

namespace {

struct numbered_table {
  const char* name;
  const char* number_column;
  // A pointer to member, so this constant list needs no Tablefields object until seed_from_table
  // applies it to one.
  tovel_FieldMap tovel_Tablefields::*fields;
};

const numbered_table kNumberedTables[] = {
    {"docs", "DocID", &tovel_Tablefields::docs},
    {"inmail", "MessageID", &tovel_Tablefields::inmail},
    {"log", "LogID", &tovel_Tablefields::log},
    {"members", "MemberID", &tovel_Tablefields::members},
    {"messages", "MessageID", &tovel_Tablefields::messages},
    {"moderate", "MessageID", &tovel_Tablefields::moderate},
    {"outmail", "MessageID", &tovel_Tablefields::outmail},
    {"phrases", "PhraseID", &tovel_Tablefields::phrases},
    {"respond", "RespondID", &tovel_Tablefields::respond},
    {"words", "WordID", &tovel_Tablefields::words},
};

const numbered_table* find_numbered_table(const std::string& name) {
  for (const numbered_table& table : kNumberedTables)
    if (name == table.name) return &table;
  return nullptr;
}

os_critical_section& next_id_lock() {
  // Stands in while Semaphores is null, so that numbers can be requested before the lock bank
  // exists.
  static os_critical_section before_the_lock_bank;
  return Semaphores ? Semaphores->NextIdLock : before_the_lock_bank;
}

}  // namespace

// The number after the largest one stored, or 1 for an empty table or one
// that cannot be opened.
uint32_t tovel_ID::seed_from_table(const std::string& TableName) {
  const numbered_table* numbered = find_numbered_table(TableName);
  if (numbered == nullptr || Tablefields == nullptr) {
    tovel_notice();
    return 1;
  }
  const tovel_FieldMap& fields = Tablefields->*(numbered->fields);
  const std::string path = tovel_Table::TablePath(TableName);
  uint32_t to_return = 1;
  tovel_Table table(DatabaseTypeDefault);
  tovel_result retval = table.setTableFilename(fields, TableName, path);
  tovel_assert(retval == tovel_success);
  if (table.open(false) == tovel_success) {
    std::string largest;
    // A largest value of "41" gives 42; if the search fails, the result stays 1.
    if (table.findLargestOrSmallest(fields, numbered->number_column, largest, true) ==
        tovel_success)
      to_return = String2ULong(largest) + 1;
    retval = table.close();
    tovel_assert(retval == tovel_success);
  }
  return to_return;
}

std::string tovel_ID::getNextID(const char* TableName, uint32_t Quantity) {
  tovel_assert(Quantity > 0);
  semaphore_lock guard(next_id_lock());
  const std::string name = TableName ? TableName : "";
  uint32_t to_return = 0;
  auto counter = CurrentIDs.find(name);
  if (counter != CurrentIDs.end()) {
    to_return = counter->second;
    // With the counter at 42 and a Quantity of 3, the caller gets "42" and owns 42 to 44, and the
    // counter moves to 45.
    counter->second += Quantity;
  } else {
    to_return = seed_from_table(name);
    CurrentIDs[name] = to_return + Quantity;
  }
  tovel_assert(to_return > 0);
  return ULong2String(to_return);
}

void tovel_ID::reserveThrough(const char* TableName, uint32_t Number) {
  const std::string name = TableName ? TableName : "";
  // For UINT32_MAX, Number + 1 would wrap to 0.
  if (find_numbered_table(name) == nullptr || Number == UINT32_MAX) return;
  semaphore_lock guard(next_id_lock());
  auto counter = CurrentIDs.find(name);
  const uint32_t next = counter != CurrentIDs.end() ? counter->second : seed_from_table(name);
  // The larger value wins, so a counter never moves back: with next at 45, Number 50 gives 51 and
  // Number 30 leaves 45.
  CurrentIDs[name] = std::max(next, Number + 1);
}

void tovel_ID::resetIDs() {
  semaphore_lock guard(next_id_lock());
  CurrentIDs.clear();
}
