// The definition of one table column and the building of a table's field map
// (column name to definition, in byte-wise name order, which is also the order
// of the columns in the table files) from the table's definition list.
// InitOneTable checks every entry against the schema rules and writes an
// assertion or notice line for each rule broken, but takes every entry all the
// same and always succeeds: a faulty definition must never stop the server.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/result.h"

inline constexpr char DATATYPE_CHAR = 'C';
inline constexpr char DATATYPE_NUMERIC = 'N';
inline constexpr char DATATYPE_MEMO = 'M';
inline constexpr char DATATYPE_LOGICAL = 'L';
inline constexpr char DATATYPE_DATE = 'D';

inline constexpr uint32_t MAX_LENGTH_OF_CHAR_FIELD = 240;
inline constexpr uint32_t SIZE_MEMO = 16000000;
inline constexpr uint32_t SIZE_YESNO = 1;
inline constexpr uint32_t SIZE_DATE = 8;

// Flag words of a definition entry.
inline constexpr int Primary_Key = 1;
inline constexpr int Not_Primary_Key = 0;
inline constexpr int Is_Sorted = 1;
inline constexpr int Not_Sorted = 0;
inline constexpr int No_Duplicates = 0;
inline constexpr int Duplicates_Allowed = 1;

class One_Table_Field {
 public:
  One_Table_Field() = default;
  One_Table_Field(const std::string& name, char data_type, uint32_t length, bool primary_key,
                  bool sort, bool allow_duplicates);

  // Definitions compare by their length alone.
  bool operator==(const One_Table_Field& other) const { return Length == other.Length; }
  bool operator<(const One_Table_Field& other) const { return Length < other.Length; }

  std::string Name;
  char DataType = 0;
  uint32_t Length = 0;
  int16_t DecimalPrecision = 0;
  bool PrimaryKey = false;
  bool Sort = false;
  bool AllowDuplicates = false;
};

using tovel_FieldMap = std::map<std::string, One_Table_Field>;

// One entry of a table's definition list; a list ends with an entry whose
// name is null. The flag words count as true when not 0.
struct struct_Table_fields {
  const char* Name;
  int DataType;
  uint32_t Length;
  int PrimaryKey;
  int Sort;
  int AllowDuplicates;
};

// Adds every entry of the list to the map (an entry whose name the map holds
// already keeps the first definition). Always success.
tovel_result InitOneTable(const struct_Table_fields* definition, tovel_FieldMap& fields);

// A column value as a trace or console line may show it: "XXXXX" for the
// columns that hold passwords or secrets (the members' and people's Password,
// the lists' SubPasswd, and the config Value, which holds the WCP password
// hash and the address key among the other settings); else the value.
const std::string& TracedColumnValue(const std::string& FieldName, const std::string& FieldValue);
