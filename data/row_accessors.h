// The plain setters and getters of a row class, generated from the class's
// list of columns so that the column order is written once. The class keeps
// its tovel_Row as `row_` and an enum of column indices k<Column> made with
// TOVEL_COLUMN_INDEX from the same list. A setter stores the value unchanged,
// marks the column changed and always succeeds; a getter gives the stored
// string. Classes whose setters do more write those by hand.
#pragma once

#define TOVEL_COLUMN_INDEX(Column) k##Column,

#define TOVEL_COLUMN_NAME(Column) &str_columns.Column,

#define TOVEL_COLUMN_ACCESSORS(Column)                      \
  tovel_result set##Column(const std::string& value) {      \
    row_.assign(k##Column, value);                          \
    return tovel_success;                                   \
  }                                                         \
  const std::string& get##Column() const { return row_.value(k##Column); }
