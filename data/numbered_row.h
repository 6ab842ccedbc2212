// The create, retrieve and delete of the row classes keyed by a number drawn
// from their table's id counter (phrases, respond). The number is drawn
// before the required columns are checked, so a refused create uses one up.
// A key found under another spelling of the number ("007" for 7) is reported
// with `mismatch` and loaded all the same; an empty key is reported and
// handed to the storage, which finds nothing.
#pragma once

#include <initializer_list>

#include "data/row.h"

// True when none of the columns is empty.
bool RowHasColumns(const tovel_Row& row, std::initializer_list<size_t> required);
// Draws the key, then inserts the non-empty columns when the required ones are there.
tovel_result CreateNumberedRow(tovel_Row& row, std::initializer_list<size_t> required);
// Loads the row of the key held (the key column only from a non-empty value).
tovel_result RetrieveNumberedRow(tovel_Row& row, const char* mismatch);
tovel_result DeleteNumberedRow(tovel_Row& row);
