/*
 * Turns a table's definition list into its field map, and masks secret column values for traces.
 * InitOneTable walks the list, hands each raw entry to the checking helpers and then stores the
 * field built from it. The helpers pass no result back, so a broken rule does not change what goes
 * into the map. Names are compared within one table only, since the set of shortened names lives
 * for one call.
 */
#include "db/tablefield.h"

#include <set>

#include "foundation/debug.h"

One_Table_Field::One_Table_Field(const std::string& name, char data_type, uint32_t length,
                                 bool primary_key, bool sort, bool allow_duplicates)
    : Name(name),
      DataType(data_type),
      Length(length),
      PrimaryKey(primary_key),
      Sort(sort),
      AllowDuplicates(allow_duplicates) {}

namespace {

// The rules on one entry's type and length.
void check_type_and_length(const struct_Table_fields& entry) {
  const uint32_t Length = entry.Length;
  const int Sort = entry.Sort;
  // Numeric entries fall to the default here; InitOneTable holds their length to 40 itself.
  switch (entry.DataType) {
    case DATATYPE_CHAR:
      tovel_assert(Length <= MAX_LENGTH_OF_CHAR_FIELD);
      break;
    case DATATYPE_MEMO:
      tovel_assert(Length == SIZE_MEMO);
      tovel_assert(Sort == Not_Sorted);
      break;
    case DATATYPE_LOGICAL:
      tovel_assert(Length == SIZE_YESNO);
      break;
    case DATATYPE_DATE:
      tovel_assert(Length == SIZE_DATE);
      break;
    default:
      break;
  }
}

void check_primary_key(const struct_Table_fields& entry) {
  const int Sort = entry.Sort;
  const int AllowDuplicates = entry.AllowDuplicates;
  tovel_assert(Sort == Is_Sorted);
  tovel_assert(AllowDuplicates == No_Duplicates);
}

// Two 10-character names that agree in their first nine characters are easy
// to confuse in the files' upper-case column names.
void check_name_against_earlier(const std::string& Name, std::set<std::string>& shortened) {
  std::string without_last = Name.empty() ? Name : Name.substr(0, Name.size() - 1);
  // The lookup comes before the insert so that a name cannot match itself. "Category_1" leaves
  // "Category_" in the set, and a later "Category_2" finds it.
  if (Name.size() == 10 && shortened.count(Name.substr(0, 9)) > 0) tovel_notice();
  shortened.insert(without_last);
}

}  // namespace

tovel_result InitOneTable(const struct_Table_fields* definition, tovel_FieldMap& fields) {
  unsigned number_of_indexed_fields = 0;
  tovel_result found_primary_key = tovel_no;
  std::set<std::string> shortened_names;
  for (const struct_Table_fields* entry = definition; entry && entry->Name; ++entry) {
    One_Table_Field field(entry->Name, static_cast<char>(entry->DataType), entry->Length,
                          entry->PrimaryKey != 0, entry->Sort != 0, entry->AllowDuplicates != 0);
    check_type_and_length(*entry);
    // The primary key uses up one of these indexes too, since it has to be sorted.
    if (entry->Sort == Is_Sorted) {
      ++number_of_indexed_fields;
      // The xBase files take 16 index tags per table beside the one on ERASED.
      tovel_assert(number_of_indexed_fields <= 16);
    }
    if (entry->DataType == DATATYPE_NUMERIC) {
      const uint32_t Length = entry->Length;
      tovel_assert(Length <= 40);
    }
    if (entry->PrimaryKey == Primary_Key) {
      check_primary_key(*entry);
      found_primary_key = tovel_yes;
    }
    const std::string& Name = field.Name;
    tovel_assert(Name.size() > 1);
    check_name_against_earlier(Name, shortened_names);
    fields.emplace(Name, field);
  }
  // A null or empty list also gets here, and breaks the rule for want of a key.
  tovel_assert(found_primary_key == tovel_yes);
  return tovel_success;
}

// The result refers either to the static mask or to the caller's own string, so it must not
// outlive FieldValue. The column name must match exactly, and the table plays no part.
const std::string& TracedColumnValue(const std::string& FieldName, const std::string& FieldValue) {
  static const std::string kHidden = "XXXXX";
  static const char* const kSecretColumns[] = {"Password", "SubPasswd", "Value"};
  for (const char* column : kSecretColumns)
    if (FieldName == column) return kHidden;
  return FieldValue;
}
