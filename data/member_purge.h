// members2delete: the rules by which the copy of the members table into a
// fresh set of files leaves out members whose state has lasted longer than
// their list allows. Built once before the copy starts, from the day counts
// of every stored lists row (rows marked deleted included, a later row of the
// same name replacing an earlier one), read under the database lock:
//   confirm: ConfDays against DateJoined    unsub:   CleanUnsub against DateUnsub
//   expired: ExpireDays against ExpireDate  private: PrivDays against DateJoined
//   held:    CleanDays against DateHeld
// A count above 0 makes the cut-off today minus that many days; a member is
// left out only when its date is strictly before the cut-off. "normal"
// members, empty dates and lists without a count are always copied. When the
// lists file does not open there are no rules and every member is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "db/stored_rows.h"

class members2delete {
 public:
  members2delete();
  ~members2delete() = default;
  members2delete(const members2delete&) = delete;
  members2delete& operator=(const members2delete&) = delete;

  // True when the copy is to leave this members row out; takes no lock.
  bool shouldMemberBeErased(const tovel_StoredRow& row) const;
  // The numeric column's stored text as a signed number; a column that is
  // not numeric writes its assertion line and is read all the same.
  static int32_t getDayFieldStringFromTable(const tovel_StoredRow& row, size_t field);

  // MemberType -> list name -> cut-off "CCYYMMDD".
  using Rules = std::map<std::string, std::map<std::string, std::string>>;
  const Rules& rules() const { return rules_; }

 private:
  void add_rules_of(const tovel_StoredRow& list_row);

  Rules rules_;
  // MemberType -> the members column that dates that state.
  std::map<std::string, std::string> date_columns_;
};
