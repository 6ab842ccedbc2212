// tovel_Language: the language table, one row per language with its English
// name (Desc, the key) and its native name (column DescNativ). The rest of the
// system uses it only to seed a new database; the lookups and lists are here
// for the web interface's country family. The two names are plain values:
// nothing is marked changed and there is no update. The lists always succeed
// with what they fetched (a failed query or fewer than two rows only write
// assertion lines).
#pragma once

#include <string>

#include "data/row.h"

// The table's columns, for the classes that read it (tovel_Country).
extern const tovel_RowShape kLanguageShape;

class tovel_Language {
 public:
  tovel_Language();

  tovel_result setDesc(const std::string& Desc);
  tovel_result setDescNative(const std::string& DescNative);
  const std::string& getDesc() const;
  const std::string& getDescNative() const;

  // Assertion lines for empty names; always success.
  tovel_result VerifyFields() const;
  // Inserts the two names set; failure when the insert was refused.
  tovel_result createNew();
  tovel_result createNewRow(const std::string& Desc, const std::string& DescNative);
  // Loads the other name of the row found by the one set; failure when none.
  tovel_result retrieveFromDesc();
  tovel_result retrieveFromDescNative();

  tovel_result fetchAllDesc(tovel_StringList& AllDesc);
  tovel_result fetchAllDescNative(tovel_StringList& AllDescNative);
  tovel_result fetchAllDescAndDescNative(tovel_StringMap& DescAndDescNative);
  tovel_result fetchAllDescNativeAndDesc(tovel_StringMap& DescNativeAndDesc);

  // The 119 seed languages; failure when one could not be written.
  tovel_result MakeDefaultsForLanguageTable();

 private:
  // Finds the row by column `by` and loads the other name.
  tovel_result retrieve_by(size_t by, const char* mismatch);

  tovel_Row row_;
};
