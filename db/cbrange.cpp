// Ranges, neighbours, pages and comparison fetches of the xBase backend.
#include <initializer_list>
#include <vector>

#include "db/cbscan.h"
#include "foundation/conversions.h"
#include "xbase/xbase.h"

namespace {

// Answers table queries by turning column, operator and value triples into one text condition and
// reading columns from the rows that meet it. The public operations take the database lock first,
// build the condition, describe the scan in a scan_request and run it through run_scan or
// with_relation. A refused condition ends the call before any scan, except in the fetch that loops
// over value pairs, which goes on to the next pair. The shared steps receive the caller's lock by
// reference. Columns are read from Table's current record, so a read belongs to the row the scan
// stands on.
std::string row_trace(const char* operation, uint32_t record) {
  return std::string(operation) + ": " + "Row number: " + ULong2String(record);
}

// The operator words a first-row find accepts, in the order its check names
// them; the three-key form accepts "==" where the others take "=".
const char* const kFindWords[] = {">", "=", ">=", "<", "<=", "<>"};
// Both arrays must keep exactly six entries, because the checks take them as a reference to an
// array of six; a seventh word means changing those parameters too.
const char* const kFindWordsThree[] = {">", "==", ">=", "<", "<=", "<>"};

// Writes the assertion line when the operator is none of the words; the
// operator still goes into the condition, where MakeTerm judges it.
void check_operator(const std::string& Comparitor, const std::string& name,
                    const char* const (&words)[6]) {
  // The failed expression is spelled out from the words while they are tested, so the loop runs to
  // its end even after a match. For the name Comparitor2 and kFindWords the text starts as
  // (Comparitor2 == ">") || (Comparitor2 == "=").
  std::string text;
  bool accepted = false;
  for (const char* word : words) {
    if (!text.empty()) text += " || ";
    text += "(" + name + " == \"" + word + "\")";
    accepted = accepted || Comparitor == word;
  }
  if (!accepted) tovel_assertion_failed(text.c_str(), __FILE__, __LINE__);
}

// Reports an empty argument as an expression such as KeyFieldValue2.size() > 0. The joined string
// is a temporary that lives to the end of the statement, which keeps its c_str() pointer valid
// during the call.
void check_not_empty(const std::string& value, const std::string& name) {
  if (value.empty()) tovel_assertion_failed((name + ".size() > 0").c_str(), __FILE__, __LINE__);
}

// The opening trace of the single-answer queries: the first condition and
// the order.
std::string one_key_trace(const std::string& name, const std::string& op,
                          const std::string& value, const std::string& order) {
  return "Fetch one using one key: " + InQuotes(name) + op + InQuotes(value) + " SORTED BY " +
         InQuotes(order);
}

// One condition term, held as references and not copies. It may be used only while the find's own
// arguments are alive, as in the braced lists passed straight to check_find_arguments.
struct find_term {
  const std::string& name;
  const std::string& op;
  const std::string& value;
};

// The argument checks of the first-row finds, in their order: the sizes of
// the names and values, of the order column and of the operators, the
// operator words, the opening trace, then the first key's definition and
// the order column's index.
void check_find_arguments(const tovel_FieldMap& TableFields,
                          std::initializer_list<find_term> terms,
                          const std::string& SortFieldName, const char* const (&words)[6]) {
  // The suffix turns a term's position into its parameter name: position 0 gives KeyFieldName,
  // position 1 gives KeyFieldName2. Three suffixes allow at most three terms; a fourth would read
  // past the array.
  static const char* const kSuffix[] = {"", "2", "3"};
  size_t at = 0;
  for (const find_term& term : terms) {
    check_not_empty(term.name, std::string("KeyFieldName") + kSuffix[at]);
    check_not_empty(term.value, std::string("KeyFieldValue") + kSuffix[at]);
    ++at;
  }
  check_not_empty(SortFieldName, "SortFieldName");
  at = 0;
  for (const find_term& term : terms) check_not_empty(term.op, std::string("Comparitor") + kSuffix[at++]);
  at = 0;
  for (const find_term& term : terms) check_operator(term.op, std::string("Comparitor") + kSuffix[at++], words);
  // Only the first term's column is looked up below, and dereferencing begin() needs a list with
  // at least one term.
  const find_term& first = *terms.begin();
  TOVEL_TRACE(one_key_trace(first.name, first.op, first.value, SortFieldName));
  auto key = TableFields.find(first.name);
  // This flag keeps the end iterator from being dereferenced: a column missing from TableFields is
  // reported by the Sort check and takes type 0 into the type check that follows.
  const bool known = key != TableFields.end();
  if (!known || !key->second.Sort)
    tovel_assertion_failed("TableFields[KeyFieldName].Sort == true", __FILE__, __LINE__);
  const char type = known ? key->second.DataType : 0;
  if (type != DATATYPE_CHAR && type != DATATYPE_NUMERIC && type != DATATYPE_MEMO &&
      type != DATATYPE_LOGICAL && type != DATATYPE_DATE)
    tovel_assertion_failed(
        "(TableFields[KeyFieldName].DataType == DATATYPE_CHAR) || "
        "(TableFields[KeyFieldName].DataType == DATATYPE_NUMERIC) || "
        "(TableFields[KeyFieldName].DataType == DATATYPE_MEMO) || "
        "(TableFields[KeyFieldName].DataType == DATATYPE_LOGICAL) || "
        "(TableFields[KeyFieldName].DataType == DATATYPE_DATE)",
        __FILE__, __LINE__);
  auto sort = TableFields.find(SortFieldName);
  if (sort == TableFields.end() || !sort->second.Sort)
    tovel_assertion_failed("TableFields[SortFieldName].Sort == true", __FILE__, __LINE__);
}

}  // namespace

// --- ranges and neighbours ----------------------------------------------

tovel_result tovel_CodeBase_Table::determineStartEndWithOneKey(const Fields& TableFields,
                                                               const S& KeyFieldName,
                                                               const S& KeyFieldValue,
                                                               const S& SortFieldName,
                                                               const S& DestFieldName,
                                                               S& FirstValue, S& LastValue) {
  // The lock is held until the method returns, so both ends of the range are read under one hold
  // and no other holder can change the rows in between.
  semaphore_lock guard(database_lock());
  TOVEL_TRACE(one_key_trace(KeyFieldName, "=", KeyFieldValue, SortFieldName));
  std::string condition;
  // The comma expression in the refusal first reports the operation's name and then yields
  // tovel_failure as the result.
  if (!build_condition(TableFields, {{KeyFieldName, "=", KeyFieldValue}}, "ERASED=.F.", condition))
    return refused_condition("determineStartEndWithOneKey"), tovel_failure;
  scan_request request{"determineStartEndWithOneKey", condition, SortFieldName};
  // The order makes the answer: with the rows sorted by SortFieldName, top() gives the first and
  // bottom() the last. If DestFieldName reads 3, 5, 8 in that order the results are 3 and 8; a
  // single row gives its value twice.
  scan_outcome outcome = with_relation(request, [&](xbase::Relation& Relation) {
    std::string first, last;
    if (Relation.top() != xbase::Status::ok || !read_column(TableFields, DestFieldName, first))
      return scan_outcome::no_row;
    if (Relation.bottom() != xbase::Status::ok || !read_column(TableFields, DestFieldName, last))
      return scan_outcome::no_row;
    // The caller's strings are written only here, after both reads have worked, so a failure
    // leaves both untouched.
    FirstValue = first;
    LastValue = last;
    return scan_outcome::walked;
  });
  return outcome == scan_outcome::walked ? tovel_success : tovel_failure;
}

tovel_result tovel_CodeBase_Table::determineCountStartEndWithOneKey(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& SortFieldName, const S& DestFieldName, S& FirstValue, S& LastValue,
    uint32_t& Count) {
  semaphore_lock guard(database_lock());
  TOVEL_TRACE(one_key_trace(KeyFieldName, "=", KeyFieldValue, SortFieldName));
  std::string condition;
  if (!build_condition(TableFields, {{KeyFieldName, "=", KeyFieldValue}}, "ERASED=.F.", condition))
    return refused_condition("determineCountStartEndWithOneKey"), tovel_failure;
  scan_request request{"determineCountStartEndWithOneKey", condition, SortFieldName};
  uint32_t counted = 0;
  bool read = true;
  bool ended = false;
  scan_outcome outcome = with_relation(request, [&](xbase::Relation& Relation) {
    scan_outcome walked = walk_relation(guard, request, Relation, [&] {
      // Only the first row's column is read, while counted is still 0. If that read fails the
      // callback returns false and ends the walk, and read stays false so that Count becomes 0
      // below and not 1.
      if (counted == 0) read = read_column(TableFields, DestFieldName, FirstValue);
      ++counted;
      TOVEL_TRACE(row_trace("determineCountStartEndWithOneKey", Table->recno()));
      return read;
    });
    if (walked != scan_outcome::walked || !read) return walked;
    // The end of the range is the relation's last row, which is not where
    // the walk stopped when the loop guard ended it early.
    if (Relation.bottom() != xbase::Status::ok) return scan_outcome::no_row;
    ended = read_column(TableFields, DestFieldName, LastValue);
    return walked;
  });
  // An invalid outcome leaves Count as it was; otherwise Count is set even when the call fails. No
  // matching row gives 0, and three rows whose last value cannot be read give 3 together with
  // tovel_failure.
  if (outcome == scan_outcome::invalid) return tovel_failure;
  Count = read ? counted : 0;
  return outcome == scan_outcome::walked && ended ? tovel_success : tovel_failure;
}

tovel_result tovel_CodeBase_Table::findNextWithOneKey(const Fields& TableFields,
                                                      const S& KeyFieldName,
                                                      const S& KeyFieldValue,
                                                      const S& FirstFieldName,
                                                      const S& FirstFieldValue, S& NextValue) {
  semaphore_lock guard(database_lock());
  TOVEL_TRACE(one_key_trace(KeyFieldName, "=", KeyFieldValue, FirstFieldName));
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue}, {FirstFieldName, ">=", FirstFieldValue}},
                       "ERASED=.F.", condition))
    return refused_condition("findNextWithOneKey"), tovel_failure;
  scan_request request{"findNextWithOneKey", condition, FirstFieldName};
  uint32_t rows = 0;
  bool found = false;
  run_scan(guard, request, [&] {
    // The first row is taken to be the starting one and is passed over; the second is the answer.
    // From 3, 5, 8 with a start of 5 the condition leaves 5 and 8, and 8 is returned. Rows are
    // counted, not compared, so this relies on exactly one row holding the starting value.
    if (++rows < 2) return true;
    found = read_column(TableFields, FirstFieldName, NextValue);
    return false;
  });
  return found ? tovel_success : tovel_failure;
}

tovel_result tovel_CodeBase_Table::findPreviousWithOneKey(const Fields& TableFields,
                                                          const S& KeyFieldName,
                                                          const S& KeyFieldValue,
                                                          const S& FirstFieldName,
                                                          const S& FirstFieldValue,
                                                          S& PreviousValue, const S& TagName) {
  semaphore_lock guard(database_lock());
  TOVEL_TRACE(one_key_trace(KeyFieldName, "=", KeyFieldValue, FirstFieldName));
  std::string condition;
  // The strict "<" leaves the starting row out, so unlike in findNextWithOneKey no row has to be
  // passed over.
  if (!build_condition(TableFields,
                       {{FirstFieldName, "<", FirstFieldValue}, {KeyFieldName, "=", KeyFieldValue}},
                       "ERASED=.F.", condition))
    return refused_condition("findPreviousWithOneKey"), tovel_failure;
  // TagName, not FirstFieldName, picks the order, so that tag must sort the rows by
  // FirstFieldName. Read backward, the largest remaining value comes first: from 3, 5, 8 with a
  // start of 8 the answer is 5.
  scan_request request{"findPreviousWithOneKey", condition, TagName};
  request.backward = true;
  return read_first_row(guard, request, TableFields, FirstFieldName, PreviousValue, false);
}

// --- first rows ----------------------------------------------------------

tovel_result tovel_CodeBase_Table::read_first_row(semaphore_lock& guard,
                                                  const scan_request& request,
                                                  const Fields& TableFields, const S& FieldName,
                                                  S& Value, bool raw) {
  // The callback returns false at once, so at most one row is read, and the request's order and
  // direction decide which. The flag stays false both when no row matches and when the column
  // cannot be read, so the scan's own outcome is not needed.
  bool found = false;
  run_scan(guard, request, [&] {
    found = read_column(TableFields, FieldName, Value, raw);
    return false;
  });
  return found ? tovel_success : tovel_failure;
}

tovel_result tovel_CodeBase_Table::first_in_sort_order(semaphore_lock& guard,
                                                       const char* operation, const S& condition,
                                                       const S& SortFieldName,
                                                       const Fields& TableFields,
                                                       const S& ReturnFieldName, S& ReturnValue) {
  scan_request request{operation, condition, SortFieldName};
  // The order decides which row is the answer, not just how rows are arranged. fetch_all, which
  // takes every matching row, leaves this flag at its default.
  request.order_always = true;
  return read_first_row(guard, request, TableFields, ReturnFieldName, ReturnValue, true);
}

tovel_result tovel_CodeBase_Table::findFirstWithOneKey(const Fields& TableFields,
                                                       const S& KeyFieldName,
                                                       const S& Comparitor,
                                                       const S& KeyFieldValue,
                                                       const S& SortFieldName,
                                                       const S& ReturnFieldName,
                                                       S& ReturnValue) {
  // This form does not run check_find_arguments, so before the scan its arguments are judged by
  // build_condition alone.
  semaphore_lock guard(database_lock());
  std::string condition;
  if (!build_condition(TableFields, {{KeyFieldName, Comparitor, KeyFieldValue}}, "ERASED=.F.",
                       condition))
    return refused_condition("findFirstWithOneKey"), tovel_failure;
  return first_in_sort_order(guard, "findFirstWithOneKey", condition, SortFieldName, TableFields,
                             ReturnFieldName, ReturnValue);
}

tovel_result tovel_CodeBase_Table::findFirstWithTwoKey(
    const Fields& TableFields, const S& KeyFieldName, const S& Comparitor,
    const S& KeyFieldValue, const S& KeyFieldName2, const S& Comparitor2,
    const S& KeyFieldValue2, const S& SortFieldName, const S& ReturnFieldName, S& ReturnValue) {
  semaphore_lock guard(database_lock());
  // The checks return nothing, so the find does not branch on them: unless a failed assertion
  // stops the program, a bad argument still goes on to build_condition.
  check_find_arguments(TableFields,
                       {{KeyFieldName, Comparitor, KeyFieldValue},
                        {KeyFieldName2, Comparitor2, KeyFieldValue2}},
                       SortFieldName, kFindWords);
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, Comparitor, KeyFieldValue},
                        {KeyFieldName2, Comparitor2, KeyFieldValue2}},
                       "ERASED=.F.", condition))
    return refused_condition("findFirstWithTwoKey"), tovel_failure;
  return first_in_sort_order(guard, "findFirstWithTwoKey", condition, SortFieldName, TableFields,
                             ReturnFieldName, ReturnValue);
}

tovel_result tovel_CodeBase_Table::findFirstWithThreeKey(
    const Fields& TableFields, const S& KeyFieldName, const S& Comparitor,
    const S& KeyFieldValue, const S& KeyFieldName2, const S& Comparitor2,
    const S& KeyFieldValue2, const S& KeyFieldName3, const S& Comparitor3,
    const S& KeyFieldValue3, const S& SortFieldName, const S& ReturnFieldName,
    S& ReturnValue) {
  semaphore_lock guard(database_lock());
  // Against kFindWordsThree an operator of "=" is reported and "==" passes, the reverse of the
  // two-key form. Either text goes on unchanged to build_condition.
  check_find_arguments(TableFields,
                       {{KeyFieldName, Comparitor, KeyFieldValue},
                        {KeyFieldName2, Comparitor2, KeyFieldValue2},
                        {KeyFieldName3, Comparitor3, KeyFieldValue3}},
                       SortFieldName, kFindWordsThree);
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, Comparitor, KeyFieldValue},
                        {KeyFieldName2, Comparitor2, KeyFieldValue2},
                        {KeyFieldName3, Comparitor3, KeyFieldValue3}},
                       "ERASED=.F.", condition))
    return refused_condition("findFirstWithThreeKey"), tovel_failure;
  return first_in_sort_order(guard, "findFirstWithThreeKey", condition, SortFieldName, TableFields,
                             ReturnFieldName, ReturnValue);
}

// --- pages ---------------------------------------------------------------

tovel_result tovel_CodeBase_Table::fetch_some(semaphore_lock& guard, const char* operation,
                                              const Fields& TableFields, uint32_t MaxToReturn,
                                              const S& condition, const S& SortFieldName,
                                              const S& ReturnFieldName,
                                              tovel_StringList& DestValues) {
  scan_request request{operation, condition, SortFieldName};
  request.order_always = true;
  uint32_t taken = 0;
  scan_outcome outcome = run_scan(guard, request, [&] {
    // With a limit of 2, the first row raises taken to 1 and the scan goes on; the second raises
    // it to 2 and the last line stops the scan without fetching a third. With a limit of 0 this
    // test stops at the first row before anything is added.
    if (taken++ >= MaxToReturn) return false;
    std::string value;
    // A row whose column cannot be read still uses up one of the places, so the list can gain
    // fewer values than the limit. Values are appended to what the caller's list already holds.
    if (read_column(TableFields, ReturnFieldName, value)) DestValues.push_back(value);
    TOVEL_TRACE(row_trace(operation, Table->recno()));
    return taken < MaxToReturn;
  });
  return outcome == scan_outcome::walked ? tovel_success : tovel_failure;
}

tovel_result tovel_CodeBase_Table::fetchSomeWithOneKey(const Fields& TableFields,
                                                       uint32_t MaxToReturn,
                                                       const S& KeyFieldName, const S& Comparitor,
                                                       const S& KeyFieldValue,
                                                       const S& SortFieldName,
                                                       const S& ReturnFieldName,
                                                       tovel_StringList& DestValues) {
  semaphore_lock guard(database_lock());
  std::string condition;
  if (!build_condition(TableFields, {{KeyFieldName, Comparitor, KeyFieldValue}}, "ERASED=.F.",
                       condition))
    return refused_condition("fetchSomeWithOneKey"), tovel_failure;
  return fetch_some(guard, "fetchSomeWithOneKey", TableFields, MaxToReturn, condition,
                    SortFieldName, ReturnFieldName, DestValues);
}

tovel_result tovel_CodeBase_Table::fetchSomeWithTwoKey(
    const Fields& TableFields, uint32_t MaxToReturn, const S& KeyFieldName, const S& Comparitor,
    const S& KeyFieldValue, const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
    const S& SortFieldName, const S& ReturnFieldName, tovel_StringList& DestValues) {
  semaphore_lock guard(database_lock());
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, Comparitor, KeyFieldValue},
                        {KeyFieldName2, Comparitor2, KeyFieldValue2}},
                       "ERASED=.F.", condition))
    return refused_condition("fetchSomeWithTwoKey"), tovel_failure;
  return fetch_some(guard, "fetchSomeWithTwoKey", TableFields, MaxToReturn, condition,
                    SortFieldName, ReturnFieldName, DestValues);
}

tovel_result tovel_CodeBase_Table::fetchSomeWithThreeKey(
    const Fields& TableFields, uint32_t MaxToReturn, const S& KeyFieldName, const S& Comparitor,
    const S& KeyFieldValue, const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
    const S& KeyFieldName3, const S& Comparitor3, const S& KeyFieldValue3,
    const S& SortFieldName, const S& ReturnFieldName, tovel_StringList& DestValues) {
  semaphore_lock guard(database_lock());
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, Comparitor, KeyFieldValue},
                        {KeyFieldName2, Comparitor2, KeyFieldValue2},
                        {KeyFieldName3, Comparitor3, KeyFieldValue3}},
                       "ERASED=.F.", condition))
    return refused_condition("fetchSomeWithThreeKey"), tovel_failure;
  // The one-, two- and three-key forms differ only in their terms; a change to the limit or to how
  // values are collected belongs in fetch_some and affects them all.
  return fetch_some(guard, "fetchSomeWithThreeKey", TableFields, MaxToReturn, condition,
                    SortFieldName, ReturnFieldName, DestValues);
}

tovel_result tovel_CodeBase_Table::fetchSomeAroundRelative(
    const Fields& TableFields, const S& KeyFieldName, const S& Comparitor1,
    const S& KeyFieldValue, const S& KeyFieldName2, const S& Comparitor2,
    const S& KeyFieldValue2, const S& DestFieldName, const uint32_t& StartRecord,
    const uint32_t& NumRecords, const bool& CountFromEnd, tovel_StringList& DestValues,
    bool& ReachedEnd, tovel_StringList& ExtraValues1, tovel_StringList& ExtraValues2,
    tovel_StringList& ExtraValues3, const S& ExtraFieldName1, const S& ExtraFieldName2,
    const S& ExtraFieldName3, const S& SortFieldName) {
  semaphore_lock guard(database_lock());
  tovel_assert(KeyFieldName.size() > 0);
  tovel_assert(KeyFieldValue.size() > 0);
  // The reading loop tests the count only after it has taken a row, so a count of 0 would still
  // fetch one row if execution went on.
  tovel_assert(NumRecords > 0);
  tovel_assert(DestFieldName.size() > 0);
  bool backwards = CountFromEnd;
  // The flag and DestValues are reset before the condition can be refused, so a refusal returns an
  // empty list. The three extra lists are only appended to, and line up with DestValues only if
  // they arrive empty.
  ReachedEnd = false;
  DestValues.clear();
  TOVEL_TRACE("Fetch some using two key: " + pair_text(KeyFieldName, KeyFieldValue) + " & " +
              pair_text(KeyFieldName2, KeyFieldValue2));
  std::string condition;
  // An empty KeyFieldName2 drops the second term altogether, and Comparitor2 and KeyFieldValue2
  // then play no part in the condition.
  bool built = KeyFieldName2.empty()
                   ? build_condition(TableFields, {{KeyFieldName, Comparitor1, KeyFieldValue}},
                                     "ERASED=.F.", condition)
                   : build_condition(TableFields,
                                     {{KeyFieldName, Comparitor1, KeyFieldValue},
                                      {KeyFieldName2, Comparitor2, KeyFieldValue2}},
                                     "ERASED=.F.", condition);
  if (!built) return refused_condition("fetchSomeAroundRelative"), tovel_failure;
  scan_request request{"fetchSomeAroundRelative", condition, SortFieldName};
  scan_outcome outcome = with_relation(request, [&](xbase::Relation& Relation) {
    using xbase::Status;
    auto off_the_rows = [&] { return Relation.eof() || Relation.bof(); };
    // A further column into its parallel list; one the file lacks keeps the
    // lists aligned with an empty value.
    auto append_extra = [&](const std::string& name, tovel_StringList& values) {
      if (name.empty()) return;
      std::string value;
      const int index = Table->field_index(name);
      auto field = TableFields.find(name);
      if (index < 0 || field == TableFields.end()) {
        DisplayMessage("Skipping invalid field: " + name);
        tovel_notice();
      } else {
        std::string stored;
        Table->get(index, stored);
        value = TrimField(stored, field->second.DataType);
      }
      values.push_back(value);
    };
    // Position the window; a start beyond the rows turns the reading round.
    if ((backwards ? Relation.bottom() : Relation.top()) != Status::ok) return scan_outcome::no_row;
    // StartRecord counts rows to pass over from the chosen end. Of ten rows, a start of 4 begins
    // at the fifth row going forward and at the sixth going backward. The signed copy is needed
    // because the step may be negated.
    if (StartRecord != 0) {
      const int32_t step = static_cast<int32_t>(StartRecord);
      // Of three rows, a forward start of 5 runs off the end: the relation goes to the last row
      // and the page is read as rows 3, 2, 1. The far end must be chosen before the direction
      // flips, since the choice depends on the old direction.
      if (Relation.skip(backwards ? -step : step) != Status::ok || off_the_rows()) {
        if ((backwards ? Relation.top() : Relation.bottom()) != Status::ok) return scan_outcome::no_row;
        backwards = !backwards;
        ReachedEnd = true;
      }
    }
    // A start row whose key differs from the value (other than in case) is
    // a match the page cannot use.
    std::string start_key;
    if (!read_column(TableFields, KeyFieldName, start_key)) return scan_outcome::no_row;
    // Only "=" on the first key is held to the value, and only for the start row; with other
    // operators a differing key is expected. Leaving here makes the call fail with DestValues
    // empty, though ReachedEnd may already be true.
    if (Comparitor1 == "=" && start_key != KeyFieldValue) {
      TOVEL_TRACE("Note: lookup produced approximate match. '" + start_key + "' != '" +
                  KeyFieldValue + "'");
      return scan_outcome::no_row;
    }
    uint32_t counter = 0;
    for (uint32_t taken = 1;; ++taken) {
      // Long pages give up and retake the lock between rows, before the next row's columns are
      // read. The counter is tested before it is raised: with a frequency of 2 the tests see 0, 1,
      // 2, 3, so relocking comes at rows 4, 8 and 12.
      if (counter++ > UNLOCK_FREQUENCY) {
        guard.relock();
        ++ScanRelockCount;
        counter = 0;
      }
      std::string value;
      // The read's result is ignored on purpose: each row adds one entry even if the column cannot
      // be read, which keeps DestValues parallel to the extra lists. fetch_some drops such a row's
      // value instead.
      read_column(TableFields, DestFieldName, value);
      DestValues.push_back(value);
      append_extra(ExtraFieldName1, ExtraValues1);
      append_extra(ExtraFieldName2, ExtraValues2);
      append_extra(ExtraFieldName3, ExtraValues3);
      // The step comes before the count is tested, so a page that ends exactly on the last row
      // still sets ReachedEnd. For a page of 5, five rows end here with the flag set, while six
      // rows let the step succeed and the count test below ends the page without setting it.
      if (Relation.skip(backwards ? -1 : 1) != Status::ok || off_the_rows()) {
        ReachedEnd = true;
        break;
      }
      if (taken + 1 > NumRecords) break;
    }
    return scan_outcome::walked;
  });
  return outcome == scan_outcome::walked ? tovel_success : tovel_failure;
}

// --- comparison fetches --------------------------------------------------

tovel_result tovel_CodeBase_Table::fetch_all(semaphore_lock& guard, const char* operation,
                                             const Fields& TableFields, const S& condition,
                                             const S& order_tag, const S& DestFieldName,
                                             tovel_StringList& DestValues) {
  scan_request request{operation, condition, order_tag};
  scan_outcome outcome = run_scan(guard, request, [&] {
    std::string value;
    // Values are appended and the list is not cleared here, because
    // fetchAllTwoComparisonWithOneConstraintMultiple calls this once per pair and gathers the
    // results in one list. Callers clear it first. A row whose column cannot be read adds nothing,
    // and the walk goes on.
    if (read_column(TableFields, DestFieldName, value)) DestValues.push_back(value);
    TOVEL_TRACE(row_trace(operation, Table->recno()));
    return true;
  });
  return outcome == scan_outcome::walked ? tovel_success : tovel_failure;
}

tovel_result tovel_CodeBase_Table::fetchAllOneComparisonWithOneConstraint(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
    const S& DestFieldName, tovel_StringList& DestValues) {
  semaphore_lock guard(database_lock());
  // Cleared before the condition is built, so a refusal does not leave old values in the list.
  DestValues.clear();
  TOVEL_TRACE("Find fetchAllOneComparisonWithOneConstraint");
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue}, {KeyFieldName2, Comparitor2, KeyFieldValue2}},
                       "ERASED<>.T.", condition))
    return refused_condition("fetchAllOneComparisonWithOneConstraint"), tovel_failure;
  return fetch_all(guard, "fetchAllOneComparisonWithOneConstraint", TableFields, condition,
                   KeyFieldName, DestFieldName, DestValues);
}

tovel_result tovel_CodeBase_Table::fetchAllTwoComparisonWithOneConstraint(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
    const S& KeyFieldName3, const S& Comparitor3, const S& KeyFieldValue3,
    const S& DestFieldName, tovel_StringList& DestValues) {
  semaphore_lock guard(database_lock());
  DestValues.clear();
  TOVEL_TRACE("Find fetchAllTwoComparisonWithOneConstraint");
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue},
                        {KeyFieldName2, Comparitor2, KeyFieldValue2},
                        {KeyFieldName3, Comparitor3, KeyFieldValue3}},
                       "ERASED<>.T.", condition))
    return refused_condition("fetchAllTwoComparisonWithOneConstraint"), tovel_failure;
  return fetch_all(guard, "fetchAllTwoComparisonWithOneConstraint", TableFields, condition,
                   KeyFieldName, DestFieldName, DestValues);
}

tovel_result tovel_CodeBase_Table::visitColumnsInRangeWithOneConstraint(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue, const S& RangeFieldName,
    const S& From, const S& To, const tovel_StringList& Columns, const tovel_RowVisitor& EachRow,
    bool FollowRange) {
  // Both ends belong to the range: the terms are ">=" From and "<=" To, so a range of 10 to 20
  // includes rows holding 10 and 20.
  semaphore_lock guard(database_lock());
  TOVEL_TRACE("Find visitColumnsInRangeWithOneConstraint");
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue}, {RangeFieldName, ">=", From}, {RangeFieldName, "<=", To}},
                       "ERASED<>.T.", condition))
    return refused_condition("visitColumnsInRangeWithOneConstraint"), tovel_failure;
  // An exact key term makes the engine follow the key's index whatever the
  // order asked for. Joined with an empty text the key term compares the
  // same text but is no longer the index's expression, so the walk follows
  // the range column's index and reads the range's rows only.
  auto key = TableFields.find(KeyFieldName);
  // Only a character key qualifies, since the text joined on below would not fit a key of another
  // type.
  const bool follow = FollowRange && key != TableFields.end() && key->second.DataType == DATATYPE_CHAR;
  // The insertion point is the length of the key's index expression, so the key term must stay
  // first in the condition and start with exactly that text. If the expression were UPPER(K), 8
  // characters long, the condition would then begin UPPER(K)+''. Putting another term first would
  // place the join inside the wrong text.
  if (follow) condition.insert(MakeIndexFunction(KeyFieldName, DATATYPE_CHAR).size(), "+''");
  scan_request request{"visitColumnsInRangeWithOneConstraint", condition, follow ? RangeFieldName : KeyFieldName};
  // The columns are looked up once. Each row's values are viewed where the
  // record and the memo file hold them, trimmed as read_column trims them:
  // a number's text is rewritten into the column's own string, and a memo
  // the memo file's map does not hold is copied into it.
  struct wanted_column {
    int index = -1;
    char type = 0;
    // A row's view may point into this string, so it must stay alive and unmoved until the visitor
    // has returned.
    std::string text;
  };
  std::vector<wanted_column> wanted(Columns.size());
  // The columns are resolved before the scan starts, so one that cannot be found fails the call
  // without the visitor having seen a row.
  for (size_t at = 0; at < Columns.size(); ++at)
    if (!find_column(TableFields, Columns[at], wanted[at].index, wanted[at].type)) return tovel_failure;
  // One slot per requested column, in the order of Columns, reused for every row. The views are
  // replaced at the next row, so a visitor must copy whatever it wants to keep.
  tovel_RowColumns values(Columns.size());
  scan_outcome outcome = run_scan(guard, request, [&] {
    // Declared inside the callback so that it lasts for one row: it outlives the EachRow call,
    // which reads the views made with it.
    const xbase::Table::MemoPin pin(*Table);
    for (size_t at = 0; at < wanted.size(); ++at) {
      wanted_column& column = wanted[at];
      std::string_view& value = values[at];
      Table->view(column.index, pin, column.text, value);
      if (column.type == DATATYPE_CHAR) {
        // Trailing spaces are cut by shortening the view, with no copy. "AB  " has its last other
        // character at 1 and keeps 2 characters; an all-blank column becomes empty.
        const size_t last = value.find_last_not_of(' ');
        value = value.substr(0, last == std::string_view::npos ? 0 : last + 1);
      } else if (column.type == DATATYPE_NUMERIC) {
        // The view may already point into this string, and assigning to it can end that view, so
        // value has to be aimed at the new text right afterwards.
        column.text = UnpadNumber(value.data(), uint32_t(value.size()));
        value = column.text;
      }
    }
    // The visitor runs inside the scan, under this method's guard. Whatever it returns is ignored
    // and the callback goes on with true, so a visitor cannot end the walk by its result.
    EachRow(values);
    return true;
  });
  return outcome == scan_outcome::walked ? tovel_success : tovel_failure;
}

tovel_result tovel_CodeBase_Table::fetchAllTwoComparisonWithNoConstraint(
    const Fields& TableFields, const S& KeyFieldName2, const S& Comparitor2,
    const S& KeyFieldValue2, const S& KeyFieldName3, const S& Comparitor3,
    const S& KeyFieldValue3, const S& DestFieldName, tovel_StringList& DestValues) {
  semaphore_lock guard(database_lock());
  DestValues.clear();
  TOVEL_TRACE("Find fetchAllTwoComparisonWithNoConstraint");
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName2, Comparitor2, KeyFieldValue2},
                        {KeyFieldName3, Comparitor3, KeyFieldValue3}},
                       "ERASED<>.T.", condition))
    return refused_condition("fetchAllTwoComparisonWithNoConstraint"), tovel_failure;
  // With no equality key to order by, DestFieldName serves twice: as the order of the scan and as
  // the column collected.
  return fetch_all(guard, "fetchAllTwoComparisonWithNoConstraint", TableFields, condition,
                   DestFieldName, DestFieldName, DestValues);
}

tovel_result tovel_CodeBase_Table::fetchAllTwoComparisonWithOneConstraintMultiple(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldName3,
    const S& Comparitor3, const tovel_StringMap& Value2and3, const S& DestFieldName,
    tovel_StringList& DestValues) {
  semaphore_lock guard(database_lock());
  // This return comes before the clear, so an empty map leaves the caller's list as it was.
  if (Value2and3.empty()) return tovel_failure;
  DestValues.clear();
  // Found rows are success: a fetch that found rows is not reported failed.
  tovel_result any = tovel_failure;
  // Each pair gets its own scan, A compared with the second column and B with the third. Nothing
  // removes duplicates: with ">=" on both and the pairs 1/1 and 2/2, a row holding 3 and 3 is
  // added twice.
  for (const auto& [A, B] : Value2and3) {
    std::string key_term, second, third;
    if (!MakeTerm(TableFields, KeyFieldName, "=", KeyFieldValue, key_term) ||
        !MakeTerm(TableFields, KeyFieldName2, Comparitor2, A, second) ||
        !MakeTerm(TableFields, KeyFieldName3, Comparitor3, B, third)) {
      refused_condition("fetchAllTwoComparisonWithOneConstraintMultiple");
      // A pair whose terms are refused is reported and passed over; the remaining pairs still run.
      continue;
    }
    const std::string condition =
        key_term + " .AND. ((" + second + " .AND. " + third + ")) .AND. ERASED<>.T.";
    // One successful scan is enough for success, and a later failure does not undo it. The result
    // stays tovel_failure only when no pair's scan succeeds, including when every pair was
    // refused.
    if (fetch_all(guard, "fetchAllTwoComparisonWithOneConstraintMultiple", TableFields, condition,
                  KeyFieldName, DestFieldName, DestValues) == tovel_success)
      any = tovel_success;
  }
  return any;
}
