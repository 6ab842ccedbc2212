// A process-wide cache of table rows by name, in front of a row class whose
// lookups by name are frequent: name -> the row's non-empty columns, with
// counters of lookups answered and missed and a report of its use. Every
// operation takes the cache's own lock of the bank for its whole (short)
// duration and makes no storage call, so it can be taken without regard to
// the database lock.
//
// Stale copies are kept out by a change count per name: every erase of a name
// moves its count, and a save carries the count that the miss (or the write)
// before it saw; when the count has moved since, another thread changed or
// deleted the row meanwhile and the save is dropped. A writer erases the name
// before it writes and again once the write is done, so a reader that read
// the row in between never stores what it read.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "db/backend.h"
#include "foundation/semaphores.h"

class tovel_NameCache {
 public:
  // `what` names the cache in its report ("List" gives "List info total lookups: ").
  tovel_NameCache(os_critical_section tovel_Semaphores::*lock, const char* what);
  tovel_NameCache(const tovel_NameCache&) = delete;
  tovel_NameCache& operator=(const tovel_NameCache&) = delete;

  // A hit copies the entry into `row` and counts a hit; a miss counts a miss
  // and gives the name's change count for the save that follows the table read.
  bool lookup(const std::string& name, tovel_StringMap& row, uint64_t& changes_at_miss);
  // The name's change count now, for a save after a write.
  uint64_t changes(const std::string& name);
  // Stores the row unless the name's count has moved past `changes_before`.
  void save(const std::string& name, tovel_StringMap row, uint64_t changes_before);
  // Drops the name's entry (when there is one) and moves its change count.
  void erase(const std::string& name);
  // what + " info total lookups: ", " info cached lookups: ", " info cache
  // speed up: " (only once there was a miss; hits x 100 / total, rounded
  // down) and " info cache size: " + entries + " items", each line ended by LF.
  std::string report();
  // Forgets entries, counts and counters, for a process that starts over on
  // another database (the tests); the server itself never empties a cache.
  void reset();

 private:
  os_critical_section& section() const;

  os_critical_section tovel_Semaphores::*lock_;
  const char* what_;
  std::map<std::string, tovel_StringMap> entries_;
  std::map<std::string, uint64_t> changes_;
  uint32_t hits_ = 0;
  uint32_t misses_ = 0;
};
