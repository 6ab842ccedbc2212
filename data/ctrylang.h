// tovel_CtryLang: the ctrylang table, the languages of each country with
// their priority (1 is the primary language). Rows are numbered by their seed
// position, never by the record-number allocator. Only the seeding of a new
// database writes them; tovel_Country reads them.
#pragma once

#include <cstdint>
#include <string>

#include "data/row.h"

// The table's columns, for the classes that read it (tovel_Country).
extern const tovel_RowShape kCtryLangShape;

class tovel_CtryLang {
 public:
  tovel_CtryLang();

  // Inserts the row numbered `Number`. Empty names and a priority outside
  // 1..9 write assertion lines and are inserted all the same; failure when
  // the insert was refused.
  tovel_result createNew(const std::string& Country, const std::string& Language, const std::string& Priority,
                         uint32_t Number);
  // The 303 seed rows numbered 1 to 303; failure when one could not be written.
  tovel_result MakeDefaultsForCtryLangTable();

 private:
  tovel_Row row_;
};
