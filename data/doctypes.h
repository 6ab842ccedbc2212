// tovel_DocTypes: the doctypes table, the vocabulary of document type codes
// with their descriptions. It carries no row of its own: it inserts rows
// (the eleven seed rows of a new database, the CONFIRM row of an upgrade) and
// lists them. Both lists always succeed with what they fetched; an empty or
// one-row table only writes assertion lines.
#pragma once

#include <string>

#include "data/row.h"

class tovel_DocTypes {
 public:
  tovel_DocTypes();

  // One row; failure (and the assertion line) when the insert was refused.
  tovel_result createNewRow(const std::string& DocType, const std::string& Desc);
  // Every code, in the order of the DocType index.
  tovel_result fetchAllDocTypes(tovel_StringList& AllDocTypes);
  // Code -> description.
  tovel_result fetchAllDocTypesDesc(tovel_StringMap& AllDocTypes);
  // The eleven seed rows; failure when one could not be written (the others are written all the same).
  tovel_result MakeDefaultsForDocTypesTable();

 private:
  tovel_Row row_;
};
