// Condition terms, tag selection and column reads shared by the scans, and
// the first operations built on the scan frame.
#include "db/cbscan.h"

#include <set>

#include "foundation/stringmanip.h"
#include "xbase/xbase.h"

std::atomic<uint32_t> ScanRelockCount{0};

namespace {

bool is_comparison(const std::string& Comparitor) {
  // The operator is pasted unchanged into the expression text, so MakeTerm accepts nothing outside
  // this set.
  static const std::set<std::string> kOperators = {">", "=", ">=", "<", "<=", "<>", "=="};
  return kOperators.count(Comparitor) > 0;
}

bool is_date_or_blank(const std::string& value) {
  // A blank date is either empty or exactly the column's eight blanks; three blanks are refused.
  // Otherwise only the shape is checked, eight digits, so "20251399" passes although it is no
  // calendar date.
  if (value.find_first_not_of(' ') == std::string::npos) return value.empty() || value.size() == 8;
  return value.size() == 8 && value.find_first_not_of("0123456789") == std::string::npos;
}

// An optional sign and digits, with any blanks before and after them (a
// value read from a fixed-width column carries them); blanks only, or
// nothing at all, read as 0.
bool is_number(const std::string& value) {
  size_t at = value.find_first_not_of(' ');
  if (at == std::string::npos) return true;
  // One past the last non-blank, so trailing blanks are ignored: in " -12 " the loop checks only
  // "12". A sign alone is refused, and so are "1 2" and "1.5", because a blank or a point between
  // the digits is no digit.
  const size_t end = value.find_last_not_of(' ') + 1;
  if (value[at] == '+' || value[at] == '-') ++at;
  if (at == end) return false;
  for (; at < end; ++at)
    if (value[at] < '0' || value[at] > '9') return false;
  return true;
}

}  // namespace

// Builds one condition from a column, an operator and a value, in the same form as the column's
// index expression: NAME = "bob" on a character column gives UPPER(NAME)='BOB  '. On false, Term
// is left as it was.
bool tovel_CodeBase_Table::MakeTerm(const Fields& TableFields, const S& FieldName,
                                    const S& Comparitor, const S& FieldValue, S& Term) {
  auto field = TableFields.find(FieldName);
  if (field == TableFields.end() || !is_comparison(Comparitor)) return false;
  const One_Table_Field& definition = field->second;
  switch (definition.DataType) {
    case DATATYPE_DATE:
      if (!is_date_or_blank(FieldValue)) return false;
      break;
    case DATATYPE_NUMERIC:
      if (!is_number(FieldValue)) return false;
      break;
    case DATATYPE_CHAR:
    case DATATYPE_LOGICAL:
      break;
    default:
      // Memo columns end here: neither MakeIndexFunction nor MakeSearchSpec has a case for them.
      return false;
  }
  Term = MakeIndexFunction(FieldName, definition.DataType) + Comparitor +
         MakeSearchSpec(FieldValue, definition);
  return true;
}

bool tovel_CodeBase_Table::select_tag(const S& TagName) {
  if (TableOrder == nullptr) return false;
  if (TableOrder->select(TagName) == xbase::Status::ok) return true;
  // Only a refused tag sets the error code; a missing TableOrder returns false without it.
  if (Database) Database->errorCode = 1;
  return false;
}

// True means that the table is open and that both it and TableFields know the column, so
// read_column can use Table without a test of its own. On failure index may already be changed,
// but type is not.
bool tovel_CodeBase_Table::find_column(const Fields& TableFields, const S& FieldName, int& index, char& type) {
  index = Table ? Table->field_index(FieldName) : -1;
  auto field = TableFields.find(FieldName);
  if (index < 0 || field == TableFields.end()) {
    DisplayMessage("Skipping unknown field: " + FieldName);
    tovel_notice();
    return false;
  }
  type = field->second.DataType;
  return true;
}

bool tovel_CodeBase_Table::read_column(const Fields& TableFields, const S& FieldName, S& Value,
                                       bool raw) {
  int index = -1;
  char type = 0;
  if (!find_column(TableFields, FieldName, index, type)) return false;
  std::string stored;
  Table->get(index, stored);
  // Raw keeps the stored text, padding included; otherwise TrimField strips it by type.
  Value = raw ? stored : TrimField(stored, type);
  return true;
}

tovel_result tovel_CodeBase_Table::findLargestOrSmallest(const Fields& TableFields,
                                                         const S& KeyFieldName, S& Value,
                                                         bool Largest) {
  semaphore_lock guard(database_lock());
  // Cleared first, so the early failures below leave no old value with the caller.
  Value.clear();
  tovel_assert(KeyFieldName.size() > 0);
  auto key = TableFields.find(KeyFieldName);
  if (key == TableFields.end()) {
    tovel_notice();
    return tovel_failure;
  }
  const One_Table_Field& Field = key->second;
  if (!Field.Sort) tovel_assertion_failed("TableFields[KeyFieldName].Sort == true", __FILE__, __LINE__);
  if (Field.DataType != DATATYPE_NUMERIC && Field.DataType != DATATYPE_DATE)
    tovel_assertion_failed(
        "(TableFields[KeyFieldName].DataType == DATATYPE_NUMERIC) || "
        "(TableFields[KeyFieldName].DataType == DATATYPE_DATE)",
        __FILE__, __LINE__);
  // Numbers above 0, dates that are filled in ("CCYYMMDD" sorts above "0").
  std::string term;
  // MakeTerm would refuse "0" as a date, since it is neither blank nor eight digits, so this term
  // is put together by hand.
  if (Field.DataType == DATATYPE_DATE)
    term = MakeIndexFunction(KeyFieldName, DATATYPE_DATE) + ">'0'";
  else if (!MakeTerm(TableFields, KeyFieldName, ">", "0", term))
    return tovel_failure;
  if (!Field.Sort) tovel_assertion_failed("TableFields[KeyFieldName].Sort == true", __FILE__, __LINE__);
  scan_request request{"findLargestOrSmallest", term + " .AND. ERASED=.F.", KeyFieldName};
  // Both searches use the same condition; only the direction decides which end of the key's order
  // comes first.
  request.backward = Largest;
  return read_first_row(guard, request, TableFields, KeyFieldName, Value, false);
}

tovel_result tovel_CodeBase_Table::moveToFirstRow(tovel_CBTools_Reader& Reader) {
  semaphore_lock guard(database_lock());
  if (TableOrder == nullptr || TableOrder->top() != xbase::Status::ok || TableOrder->eof())
    return tovel_failure;
  // The lock is taken again inside moveNext, which works because a thread may hold it more than
  // once.
  if (Table->deleted()) return moveNext(Reader);
  return tovel_success;
}

tovel_result tovel_CodeBase_Table::moveNext(tovel_CBTools_Reader&) {
  semaphore_lock guard(database_lock());
  if (TableOrder == nullptr) return tovel_failure;
  for (;;) {
    // The end of the order and a failed skip give the same result, so a caller can't tell them
    // apart.
    if (TableOrder->skip(1) != xbase::Status::ok || TableOrder->eof()) return tovel_failure;
    // Goes by the row's deletion flag, not by the ERASED column; deleteRow sets both.
    if (!Table->deleted()) return tovel_success;
    TOVEL_TRACE("Skipping deleted record during moveNext()");
  }
}
