// Keyed lookups by index seek, the finds by condition, and the deletes of
// the xBase backend.
#include "db/cbscan.h"
#include "db/table.h"
#include "foundation/conversions.h"
#include "foundation/fieldvalues.h"
#include "xbase/expr.h"
#include "xbase/xbase.h"

namespace {

// The seek key of a value: upper-cased and followed by two blanks, so that a
// stored value that merely begins with it does not match.
std::string seek_key_of(const std::string& value) { return ToUpperCase(value) + "  "; }

}  // namespace

// Joins the terms and the tail into one condition. Each term is followed by " .AND. " and the tail
// closes the text, so terms X and Y with tail "ERASED=.F." give "X .AND. Y .AND. ERASED=.F.". With
// no terms the tail stands alone. The tail must never be empty after a term, or the text would end
// in a dangling operator.
bool tovel_CodeBase_Table::build_condition(const Fields& TableFields,
                                           std::initializer_list<condition_term> terms,
                                           const char* tail, S& condition) {
  condition.clear();
  for (const condition_term& term : terms) {
    std::string text;
    // One term that MakeTerm refuses spoils the whole condition. The text then holds just the
    // terms before it, which would match too many rows, so callers must not use it after false.
    if (!MakeTerm(TableFields, term.name, term.op, term.value, text)) return false;
    condition += text + " .AND. ";
  }
  condition += tail;
  return true;
}

// Tells the user that a condition could not be built and names the query. Callers that return a
// tovel_result discard the outcome with a comma and return tovel_failure.
tovel_CodeBase_Table::scan_outcome tovel_CodeBase_Table::refused_condition(const char* operation) {
  DisplayMessage(std::string("Skipping bad relation in tovel_CodeBase_Table::") + operation);
  tovel_notice();
  return scan_outcome::invalid;
}

// --- seeks ---------------------------------------------------------------

tovel_result tovel_CodeBase_Table::findOneByValue(const Fields& TableFields, const S& KeyFieldName,
                                                  const S& KeyFieldValue, tovel_CBTools_Reader&) {
  // The result of a seek is the table's position: on success the current record is the row found,
  // and fields are read from there.
  semaphore_lock guard(database_lock());
  if (!tovel_Table::FieldIsIndexed(TableFields, KeyFieldName))
    tovel_assertion_failed("tovel_Table::FieldIsIndexed(TableFields, KeyFieldName)", __FILE__, __LINE__);
  // The seek below goes through TableOrder, so the key's tag must be selected first; otherwise the
  // key would be looked for in another column's index. The tag stays selected after the method
  // returns.
  if (!select_tag(KeyFieldName)) tovel_assertion_failed("Database->errorCode == 0", __FILE__, __LINE__);
  // Clears the code after the tag selection, so that one left from before is not carried into the
  // seek.
  if (Database) Database->errorCode = 0;
  if (TableOrder == nullptr) return tovel_failure;
  const std::string key = seek_key_of(KeyFieldValue);
  bool found = false;
  // The index may still lead to deleted rows. The loop after this steps through further entries
  // with the same key until a live row turns up or the key runs out, in which case found is false.
  TableOrder->seek(key, found);
  while (found && Table->deleted()) TableOrder->seek_next(key, found);
  return found ? tovel_success : tovel_failure;
}

// Positions the table on the row to be updated by the same seek. The reader exists only to fill
// the parameter, and the guard taken inside findOneByValue ends before this returns, so the
// position is handed over without that lock.
tovel_result tovel_CodeBase_Table::findOneByValueForUpdate(const Fields& TableFields,
                                                           const S& KeyFieldName,
                                                           const S& KeyFieldValue) {
  tovel_CBTools_Reader reader;
  return findOneByValue(TableFields, KeyFieldName, KeyFieldValue, reader);
}

// --- finds by condition -------------------------------------------------

tovel_result tovel_CodeBase_Table::find_first(semaphore_lock& guard, const char* operation,
                                              const S& condition, const S& order_tag, bool trace) {
  // Zero stands for no row visited. It lets a completed walk without a match be told from one that
  // stopped at a row.
  uint32_t RecordNumber = 0;
  scan_request request{operation, condition, order_tag};
  request.trace = trace;
  // Returning false ends the scan at the first matching row, so order_tag decides which of several
  // matches is taken.
  scan_outcome outcome = run_scan(guard, request, [&] {
    RecordNumber = Table->recno();
    return false;
  });
  if (outcome != scan_outcome::walked || RecordNumber == 0) return tovel_failure;
  // Puts the table back on the remembered record after the scan. Callers read fields, and trace
  // recno(), from the current record, so success must mean that the table stands on the match.
  if (Table->go(RecordNumber) != xbase::Status::ok)
    tovel_assertion_failed("cb_retval == r4success", __FILE__, __LINE__);
  return tovel_success;
}

// Finds the first row, in the order of KeyFieldName's tag, whose key differs from the value. An
// index seek looks for equal keys, so this search has to go through a condition.
tovel_result tovel_CodeBase_Table::findOneByValueNot(const Fields& TableFields,
                                                     const S& KeyFieldName,
                                                     const S& KeyFieldValue,
                                                     tovel_CBTools_Reader&) {
  semaphore_lock guard(database_lock());
  tovel_assert(KeyFieldName.size() > 0);
  tovel_assert(KeyFieldValue.size() > 0);
  TOVEL_TRACE("Find one not matching a value");
  std::string condition;
  if (!build_condition(TableFields, {{KeyFieldName, "<>", KeyFieldValue}}, "ERASED<>.T.", condition))
    return refused_condition("findOneByValueNot"), tovel_failure;
  tovel_result found = find_first(guard, "findOneByValueNot", condition, KeyFieldName);
  if (found == tovel_success)
    TOVEL_TRACE("  Found value at record number: " + InQuotes(ULong2String(Table->recno())));
  return found;
}

// Finds a row matching both keys with no order asked for. If several rows match, the one run_scan
// visits first is taken.
tovel_result tovel_CodeBase_Table::findOneByTwoKeys(const Fields& TableFields,
                                                    const S& KeyFieldName, const S& KeyFieldValue,
                                                    const S& KeyFieldName2,
                                                    const S& KeyFieldValue2,
                                                    tovel_CBTools_Reader&) {
  semaphore_lock guard(database_lock());
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue}, {KeyFieldName2, "=", KeyFieldValue2}},
                       "ERASED=.F.", condition))
    return refused_condition("findOneByTwoKeys"), tovel_failure;
  return find_first(guard, "findOneByTwoKeys", condition, "", false);
}

// Tries to answer an all-equal lookup by index, without a condition. "found" leaves the table on
// the row, "none" is a definite answer that no live row matches, and "not_answered" means the
// question does not suit this path and the caller must use a condition. The operators in the terms
// are not looked at, so only equality terms may be passed.
tovel_CodeBase_Table::seek_outcome tovel_CodeBase_Table::seek_by_character_keys(
    const Fields& TableFields, std::initializer_list<condition_term> terms) {
  if (Table == nullptr || terms.size() == 0) return seek_outcome::not_answered;
  struct column_key {
    int index;
    std::string wanted;  // the value as the condition's literal holds it
  };
  std::vector<column_key> keys;
  // All keys are pushed before a reference to the first is taken further down; a later push that
  // reallocated the vector would leave that reference dangling.
  keys.reserve(terms.size() + 1);
  for (const condition_term& term : terms) {
    auto field = TableFields.find(term.name);
    // Text keys such as those of seek_key_of fit only character columns. Any other type, an
    // unknown name or a column without an index sends the whole lookup back to the condition.
    if (field == TableFields.end() || field->second.DataType != DATATYPE_CHAR || !field->second.Sort)
      return seek_outcome::not_answered;
    const int index = Table->field_index(term.name);
    if (index < 0) return seek_outcome::not_answered;
    // Cut to the column's length before the blanks are added, because a stored value can't be
    // longer. With length 4, "hello" becomes "HELL  ".
    keys.push_back({index, seek_key_of(term.value.substr(0, field->second.Length))});
  }
  const int erased = Table->field_index("ERASED");
  if (erased < 0) return seek_outcome::not_answered;
  // A handle of its own walks the tag, so the table object's selected order
  // stays what it was, as it does for a condition query.
  xbase::Order seeker(*Table);
  // Only the first term's tag is walked; the other keys are checked row by row. A first key that
  // few rows share therefore keeps the walk short.
  if (seeker.select(terms.begin()->name) != xbase::Status::ok) return seek_outcome::not_answered;
  const std::string& seek = keys.front().wanted;
  bool found = false;
  std::string stored;
  // seek_next takes the same key, so the loop ends once the entries for the first key are used up.
  for (seeker.seek(seek, found); found; seeker.seek_next(seek, found)) {
    bool all = true;
    for (const column_key& key : keys) {
      Table->get(key.index, stored);
      // The stored text is upper-cased because the wanted key is, which makes the match blind to
      // case. The first key is compared again too, so the index hit alone does not settle it.
      if (!xbase::compare_text(ToUpperCase(stored), key.wanted, xbase::CompareOp::eq)) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    Table->get(erased, stored);
    // The ERASED column decides here, as in the condition queries, and not Table->deleted(). A
    // text starting with T, t, Y or y counts as erased; an empty or blank one counts as live.
    const bool marked = !stored.empty() && (stored[0] == 'T' || stored[0] == 't' || stored[0] == 'Y' ||
                                            stored[0] == 'y');
    if (!marked) return seek_outcome::found;
  }
  // Rejected rows have moved the table, so it is sent to record 0, the number that find_first and
  // deleteRowOneByValue take to mean no row.
  Table->go(0);
  return seek_outcome::none;
}

// Finds a live row matching three keys, by index where the columns allow it and by condition
// otherwise.
tovel_result tovel_CodeBase_Table::findOneByThreeKeys(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& KeyFieldValue2, const S& KeyFieldName3,
    const S& KeyFieldValue3, tovel_CBTools_Reader&) {
  semaphore_lock guard(database_lock());
  TOVEL_TRACE("Fetch one using three keys: " + pair_text(KeyFieldName, KeyFieldValue) + " AND " +
              pair_text(KeyFieldName2, KeyFieldValue2) + " AND " +
              pair_text(KeyFieldName3, KeyFieldValue3));
  // terms is used by two separate calls below. A named string remains valid for both even if a
  // term merely refers to its operator, whereas a temporary made from a literal would end with the
  // declaration.
  static const std::string kEquals = "=";
  const std::initializer_list<condition_term> terms = {{KeyFieldName, kEquals, KeyFieldValue},
                                                       {KeyFieldName2, kEquals, KeyFieldValue2},
                                                       {KeyFieldName3, kEquals, KeyFieldValue3}};
  // Character keys with tags of their own are answered by a seek on the
  // first one's tag and a check of each row it lands on: the lookup of each
  // word of a posting builds, compiles and plans no condition.
  switch (seek_by_character_keys(TableFields, terms)) {
    case seek_outcome::found: return tovel_success;
    // A definite miss must not fall through to the condition, which would repeat the search.
    case seek_outcome::none: return tovel_failure;
    case seek_outcome::not_answered: break;
  }
  std::string condition;
  if (!build_condition(TableFields, terms, "ERASED=.F.", condition))
    return refused_condition("findOneByThreeKeys"), tovel_failure;
  return find_first(guard, "findOneByThreeKeys", condition, "");
}

// Finds the first row where one key is equal and a second column meets Comparitor. The order is
// that of the first key's tag, and this key is the same in all matches, so it does not rank them
// by the second column.
tovel_result tovel_CodeBase_Table::findOneComparisonWithOneConstraint(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& Comparitor, const S& KeyFieldValue2, tovel_CBTools_Reader&) {
  semaphore_lock guard(database_lock());
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue}, {KeyFieldName2, Comparitor, KeyFieldValue2}},
                       "ERASED<>.T.", condition))
    return refused_condition("findOneComparisonWithOneConstraint"), tovel_failure;
  tovel_result found = find_first(guard, "findOneComparisonWithOneConstraint", condition, KeyFieldName);
  if (found == tovel_success)
    TOVEL_TRACE("  Found value at record number: " + InQuotes(ULong2String(Table->recno())));
  return found;
}

// Adds a second free comparison to the constraint, which allows a range: Comparitor2 ">" with 10
// and Comparitor3 "<" with 20 on the same column select the values between them.
tovel_result tovel_CodeBase_Table::findTwoComparisonWithOneConstraint(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
    const S& KeyFieldName3, const S& Comparitor3, const S& KeyFieldValue3, tovel_CBTools_Reader&) {
  semaphore_lock guard(database_lock());
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue},
                        {KeyFieldName2, Comparitor2, KeyFieldValue2},
                        {KeyFieldName3, Comparitor3, KeyFieldValue3}},
                       "ERASED<>.T.", condition))
    return refused_condition("findTwoComparisonWithOneConstraint"), tovel_failure;
  tovel_result found = find_first(guard, "findTwoComparisonWithOneConstraint", condition, KeyFieldName);
  if (found == tovel_success)
    TOVEL_TRACE("  Found value at record number: " + InQuotes(ULong2String(Table->recno())));
  return found;
}

// --- deletes -------------------------------------------------------------

tovel_result tovel_CodeBase_Table::deleteRowOneByValue(const S& KeyFieldName,
                                                       const S& KeyFieldValue) {
  // If the table already stands on a live row with this value, that very row is deleted without a
  // seek. With two rows of value A and the table on the second, the second one goes, where a seek
  // could have picked the first.
  bool on_the_row = false;
  {
    semaphore_lock guard(database_lock());
    // The position is tested before any field is read, since there may be no table, no current
    // record, or one that is already deleted.
    if (Table != nullptr && Table->recno() > 0 && !Table->eof() && !Table->deleted()) {
      tovel_CBTools_Reader reader;
      std::string value;
      // This comparison is exact, while the seek ignores case. A current row holding "abc" is not
      // taken for "ABC"; the seek then decides.
      on_the_row = fetchNamedField(KeyFieldName, value, reader) == tovel_success &&
                   value == KeyFieldValue;
    }
  }
  if (!on_the_row) {
    // The seek needs the field definitions to check the index, so without them only the row
    // already under the table could have been deleted.
    if (MyTableFields == nullptr) return tovel_failure;
    tovel_CBTools_Reader reader;
    if (findOneByValue(*MyTableFields, KeyFieldName, KeyFieldValue, reader) != tovel_success)
      return tovel_failure;
  }
  return deleteRow();
}

// Deletes the first row matching both keys and leaves further matches alone.
tovel_result tovel_CodeBase_Table::deleteOneByTwoKeys(const Fields& TableFields,
                                                      const S& KeyFieldName,
                                                      const S& KeyFieldValue,
                                                      const S& KeyFieldName2,
                                                      const S& KeyFieldValue2) {
  semaphore_lock guard(database_lock());
  tovel_assert(KeyFieldName.size() > 0);
  tovel_assert(KeyFieldValue.size() > 0);
  tovel_assert(KeyFieldName2.size() > 0);
  tovel_assert(KeyFieldValue2.size() > 0);
  TOVEL_TRACE("Deleting one using two keys: " + pair_text(KeyFieldName, KeyFieldValue) + " AND " +
              pair_text(KeyFieldName2, KeyFieldValue2));
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue}, {KeyFieldName2, "=", KeyFieldValue2}},
                       "ERASED=.F.", condition))
    return refused_condition("deleteOneByTwoKeys"), tovel_failure;
  // Starts as failure, so a scan that never reaches a row reports failure; otherwise the result is
  // that of deleteRow.
  tovel_result deleted = tovel_failure;
  scan_request request{"deleteOneByTwoKeys", condition, ""};
  run_scan(guard, request, [&] {
    deleted = deleteRow();
    return false;
  });
  return deleted;
}

// The empty second name tells the two-key delete to leave out the second term.
tovel_result tovel_CodeBase_Table::deleteAllNamedByOneKey(const Fields& TableFields,
                                                          const S& KeyFieldName,
                                                          const S& KeyFieldValue, uint32_t& Count) {
  return deleteAllNamedByTwoKey(TableFields, KeyFieldName, KeyFieldValue, "", "", Count);
}

// Deletes all rows matching the first key and, if KeyFieldName2 is given, the second key as well.
tovel_result tovel_CodeBase_Table::deleteAllNamedByTwoKey(const Fields& TableFields,
                                                          const S& KeyFieldName,
                                                          const S& KeyFieldValue,
                                                          const S& KeyFieldName2,
                                                          const S& KeyFieldValue2,
                                                          uint32_t& Count) {
  semaphore_lock guard(database_lock());
  tovel_assert(KeyFieldName.size() > 0);
  tovel_assert(KeyFieldValue.size() > 0);
  std::string condition;
  bool built = KeyFieldName2.empty()
                   ? build_condition(TableFields, {{KeyFieldName, "=", KeyFieldValue}}, "ERASED=.F.",
                                     condition)
                   : build_condition(TableFields,
                                     {{KeyFieldName, "=", KeyFieldValue},
                                      {KeyFieldName2, "=", KeyFieldValue2}},
                                     "ERASED=.F.", condition);
  if (!built) return refused_condition("deleteAllNamedByOneKey"), tovel_failure;
  // The whole deletion keeps the lock: no other thread sees it half done.
  scan_request request{"deleteAllNamedByTwoKey", condition, ""};
  // Must be set before run_scan, which reads the request. The lambda changes rows while the walk
  // goes on, so the walk and its changes belong under one hold of the lock.
  request.relock = false;
  uint32_t marked = 0;
  scan_outcome outcome = run_scan(guard, request, [&] {
    ++marked;
    TOVEL_TRACE("deleteAllNamedByTwoKey: Row number: " + ULong2String(Table->recno()));
    tovel_result retval = deleteRow();
    tovel_assert(retval == tovel_success);
    return true;
  });
  // A scan that is invalid leaves Count as it was; otherwise Count is set even if the walk broke
  // off. Zero rows is no failure in itself here, unlike in the bulk delete.
  if (outcome == scan_outcome::invalid) return tovel_failure;
  Count = marked;
  return outcome == scan_outcome::walked ? tovel_success : tovel_failure;
}

// Deletes by seeking each value in turn on one tag, with no condition built. All chooses between
// every live row of a value and just the first. The whole list is worked through under one lock.
tovel_result tovel_CodeBase_Table::deleteBulkNamedByOneKeyManyValues(
    const Fields& TableFields, const S& KeyFieldName, const tovel_StringList& KeyFieldValues,
    bool All, uint32_t& Count) {
  semaphore_lock guard(database_lock());
  tovel_assert(KeyFieldName.size() > 0);
  Count = 0;
  if (KeyFieldValues.empty())
    TOVEL_NOTIFY("Assertion failed, received blank key field value from key name: " + KeyFieldName);
  auto key = TableFields.find(KeyFieldName);
  if (key == TableFields.end() || !key->second.Sort)
    tovel_assertion_failed("TableFields[KeyFieldName].Sort == true", __FILE__, __LINE__);
  if (!select_tag(KeyFieldName)) tovel_assertion_failed("Database->errorCode == 0", __FILE__, __LINE__);
  if (Database) Database->errorCode = 0;
  if (TableOrder == nullptr) return tovel_failure;
  for (const std::string& value : KeyFieldValues) {
    const std::string seek = seek_key_of(value);
    bool found = false;
    TableOrder->seek(seek, found);
    // Already deleted rows are stepped over and not counted. A value listed twice therefore adds
    // nothing the second time when All is set, but without All it takes the next live row.
    while (found) {
      if (!Table->deleted()) {
        // A deletion is recorded twice, in the ERASED column and in the record's deletion flag.
        // seek_by_character_keys looks at the column and findOneByValue at the flag, so a row
        // marked in one alone would still be found by the other.
        const xbase::Status erased = Table->set("ERASED", Db_Boolean_True);
        if (erased != xbase::Status::ok) tovel_assertion_failed("cb_retval == r4success", __FILE__, __LINE__);
        // The flag follows only if the column could be written; on an I/O error the record is not
        // flagged and the failure is reported.
        if (erased != xbase::Status::io_error) Table->set_deleted(true);
        if (erased == xbase::Status::io_error) tovel_Table::ReportWriteFailure(TableAlias, "a deletion");
        ++Count;
        // Leaves the loop over this value's rows only; the next value in the list is still
        // processed.
        if (!All) break;
      }
      TableOrder->seek_next(seek, found);
    }
  }
  // Values without a live row are passed over silently, so success means that at least one row was
  // counted, not that each value had a match. An empty list ends in failure.
  return Count > 0 ? tovel_success : tovel_failure;
}
