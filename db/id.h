// Record numbers of the ten numbered tables (docs, inmail, log, members,
// messages, moderate, outmail, phrases, respond, words). One counter per
// table lives in memory; a table's first request seeds it from the largest
// number stored among its unmarked rows. Requests are atomic under
// NextIdLock, which is always taken before the database lock TableLock:
// never call getNextID while holding TableLock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class tovel_ID {
 public:
  tovel_ID() = delete;

  // The first of Quantity consecutive numbers reserved for the caller, as
  // unpadded decimal text.
  static std::string getNextID(const char* TableName, uint32_t Quantity);
  // Numbers up to Number are never handed out from now on: a number taken
  // by a write that a kill may have cut off before it reached the table
  // stays with its owner. A name that is no numbered table is ignored.
  static void reserveThrough(const char* TableName, uint32_t Number);
  // Forgets every counter; each table is read again on its next request.
  static void resetIDs();

 private:
  static uint32_t seed_from_table(const std::string& TableName);
  static std::map<std::string, uint32_t> CurrentIDs;
};
