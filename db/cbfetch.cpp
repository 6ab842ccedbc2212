// The set queries of the xBase backend: whole columns, key-value pairs, the
// sorted and paired fetches and the counts. Each runs the relation-scan
// frame; outputs are cleared or appended to as the storage interface says.
#include "db/cbscan.h"
#include "foundation/conversions.h"
#include "xbase/xbase.h"

namespace {

// Answers set queries by walking rows under the database lock and gathering what they hold into a
// list, a map or a count. A keyed query takes the lock, reports bad arguments, joins its keys into
// one condition through build_condition, and passes its guard on to fetch_sorted, fetch_paired,
// count_rows or straight to run_scan. run_scan calls a lambda on the rows it visits; the lambda
// reads the table's current record and returns true to go on. All of this shares the position held
// in Table, so the lock has to be taken before the scan starts. A refused condition ends a query
// before any scan.
std::string row_trace(const char* operation, uint32_t record) {
  return std::string(operation) + ": " + "Row number: " + ULong2String(record);
}

// Writes an assertion line naming the argument when a required text is empty.
void check_given(const std::string& value, const char* condition, const char* file, int line) {
  if (value.empty()) tovel_assertion_failed(condition, file, line);
}
// The argument's own spelling becomes the message: CHECK_GIVEN(KeyFieldName2) reports
// "KeyFieldName2.size() > 0". It has to be a macro so that __FILE__ and __LINE__ name the calling
// query and not the helper.
#define CHECK_GIVEN(name) check_given(name, #name ".size() > 0", __FILE__, __LINE__)

// Reports a field that is absent from the definitions or that has no Sort flag. Both cases give
// the same message, so a misspelt column name shows up here as a column without an index.
void check_indexed(const tovel_FieldMap& TableFields, const std::string& name, const char* condition,
                   const char* file, int line) {
  // find is used because TableFields is const and because a lookup must not add an empty
  // definition for an unknown name, as operator[] on a map would.
  auto field = TableFields.find(name);
  if (field == TableFields.end() || !field->second.Sort) tovel_assertion_failed(condition, file, line);
}
// Expects a variable called TableFields in the calling scope, and stringizes only the name:
// CHECK_INDEXED(SortFieldName) reports "TableFields[SortFieldName].Sort == true".
#define CHECK_INDEXED(name) \
  check_indexed(TableFields, name, "TableFields[" #name "].Sort == true", __FILE__, __LINE__)

}  // namespace

// --- whole columns -------------------------------------------------------

tovel_result tovel_CodeBase_Table::fetchAllOfOneColumn(const Fields& TableFields,
                                                       const S& FieldName,
                                                       tovel_StringList& Values) {
  // The guard lives until the method returns and is also lent to run_scan, so the checks, the
  // clearing and the walk all start under the same lock.
  semaphore_lock guard(database_lock());
  TOVEL_TRACE("Fetching all of column " + InQuotes(FieldName));
  CHECK_INDEXED(FieldName);
  // The old contents go before the scan starts, so a failed scan leaves the list empty or holding
  // just the rows read up to then, never values of an earlier call.
  Values.clear();
  // The column serves as its own order tag, so the values come out in that column's index order.
  // The condition has no key term and merely leaves out erased rows.
  scan_request request{"fetchAllOfOneColumn", "ERASED=.F.", FieldName};
  scan_outcome outcome = run_scan(guard, request, [&] {
    std::string value;
    // A row whose column can't be read is skipped without ending the walk, so the list may be
    // shorter than the number of rows visited.
    if (read_column(TableFields, FieldName, value)) {
      Values.push_back(value);
      TOVEL_TRACE(row_trace("fetchAllOfOneColumn", Table->recno()) + "  " +
                  InQuotes(ToUpperCase(FieldName)) + "=" + InQuotes(value));
    }
    return true;
  });
  // Success speaks of the walk alone. It does not promise that Values holds anything, so callers
  // must test the list for emptiness themselves.
  return outcome == scan_outcome::walked ? tovel_success : tovel_failure;
}

// Builds a map from one column to another over all rows that are not erased. Key values are unique
// in the result: rows (A,1), (B,5) and (A,2), visited in that order, give A=2 and B=5.
tovel_result tovel_CodeBase_Table::fetchAllKeyValuePairs(const Fields& TableFields,
                                                         const S& KeyFieldName,
                                                         const S& ValueFieldName,
                                                         tovel_StringMap& Pairs) {
  semaphore_lock guard(database_lock());
  TOVEL_TRACE("Fetching all of column " + InQuotes(KeyFieldName) + " and " +
              InQuotes(ValueFieldName));
  // Only the key column needs an index. The value column is looked up by definition alone and must
  // have a length above zero.
  CHECK_INDEXED(KeyFieldName);
  auto value_field = TableFields.find(ValueFieldName);
  if (value_field == TableFields.end() || value_field->second.Length == 0)
    tovel_assertion_failed("TableFields[ValueFieldName].Length > 0", __FILE__, __LINE__);
  // The key's tag is selected on the table object itself, while the request below carries an empty
  // order tag. The other queries here name their order in the request instead.
  select_tag(KeyFieldName);
  scan_request request{"fetchAllKeyValuePairs", "ERASED=.F.", ""};
  // Switches off the request's own trace setting; the lambda still writes its line for each row.
  request.trace = false;
  // Clearing waits for the first visited row. When the scan visits none, Pairs keeps whatever the
  // caller had in it, unlike the list in fetchAllOfOneColumn, which is emptied up front.
  bool first = true;
  scan_outcome outcome = run_scan(guard, request, [&] {
    if (first) Pairs.clear();
    first = false;
    TOVEL_TRACE(row_trace("fetchAllKeyValuePairs", Table->recno()));
    std::string key, value;
    // The value is read only if the key could be read, and an entry is stored only when both
    // succeed, so no half-filled pair gets into the map.
    if (read_column(TableFields, KeyFieldName, key) && read_column(TableFields, ValueFieldName, value))
      Pairs[key] = value;
    return true;
  });
  // An unfinished walk returns here, before the tag is selected anew, and Pairs may already hold
  // some of the rows.
  if (outcome != scan_outcome::walked) return tovel_failure;
  // Undoes the selection of the key's tag made before the scan, so that it does not stay in force
  // for later work on this table object.
  select_tag("");
  return tovel_success;
}

// --- sorted and paired fetches -------------------------------------------

tovel_result tovel_CodeBase_Table::fetch_sorted(semaphore_lock& guard, const char* operation,
                                                const Fields& TableFields, const S& condition,
                                                const S& SortFieldName, const S& DestFieldName,
                                                tovel_StringList& DestValues, bool trace) {
  // An empty sort name is allowed and means that no order is asked for; it then passes into the
  // request as an empty tag. A name that is given must belong to an indexed column, since the
  // order comes from that column's tag and no sorting is done here.
  if (!SortFieldName.empty()) CHECK_INDEXED(SortFieldName);
  // The caller must hold the lock through guard already and must have built the condition; this
  // helper takes no lock of its own.
  scan_request request{operation, condition, SortFieldName};
  request.trace = trace;
  scan_outcome outcome = run_scan(guard, request, [&] {
    std::string value;
    if (read_column(TableFields, DestFieldName, value)) {
      // Values are appended and DestValues is never cleared here, so a caller can gather several
      // queries into one list. A list of 2 entries and a scan that reads 3 values end up as 5
      // entries, duplicates included.
      DestValues.push_back(value);
      TOVEL_TRACE(row_trace(operation, Table->recno()) + "  " + InQuotes(ToUpperCase(DestFieldName)) +
                  "=" + InQuotes(value));
    }
    return true;
  });
  // On failure the values appended before the walk broke off stay in DestValues.
  return outcome == scan_outcome::walked ? tovel_success : tovel_failure;
}

// Shared body of the paired fetches: puts the second column into Pairs under the first column's
// value for each matching row. The caller holds the lock and chooses the visiting order through
// order_tag, which decides the winner among rows with equal first values.
tovel_result tovel_CodeBase_Table::fetch_paired(semaphore_lock& guard, const char* operation,
                                                const Fields& TableFields, const S& condition,
                                                const S& FirstFieldName,
                                                const S& SecondFieldName,
                                                tovel_StringMap& Pairs, const S& order_tag) {
  // The first column must be indexed even when order_tag is empty, as it is for the two-key and
  // three-key callers.
  CHECK_INDEXED(FirstFieldName);
  scan_request request{operation, condition, order_tag};
  scan_outcome outcome = run_scan(guard, request, [&] {
    TOVEL_TRACE(row_trace(operation, Table->recno()));
    std::string first, second;
    if (read_column(TableFields, FirstFieldName, first) &&
        read_column(TableFields, SecondFieldName, second))
      Pairs[first] = second;
    return true;
  });
  return outcome == scan_outcome::walked ? tovel_success : tovel_failure;
}

// Collects one column from the rows where a single key matches, in the order of SortFieldName. An
// empty SortFieldName is accepted by fetch_sorted and so is not checked here.
tovel_result tovel_CodeBase_Table::fetchAllNamedByOneKeySorted(const Fields& TableFields,
                                                               const S& KeyFieldName,
                                                               const S& KeyFieldValue,
                                                               const S& SortFieldName,
                                                               const S& DestFieldName,
                                                               tovel_StringList& DestValues) {
  semaphore_lock guard(database_lock());
  // The checks run before the condition is built, so the assertion line names the argument at
  // fault and not just a refused relation.
  CHECK_GIVEN(KeyFieldName);
  CHECK_GIVEN(KeyFieldValue);
  CHECK_GIVEN(DestFieldName);
  CHECK_INDEXED(KeyFieldName);
  std::string condition;
  // The comma expression shows the refusal message, drops the outcome it returns and yields
  // tovel_failure. DestValues has not been touched at this point.
  if (!build_condition(TableFields, {{KeyFieldName, "=", KeyFieldValue}}, "ERASED=.F.", condition))
    return refused_condition("fetchAllNamedByOneKeySorted"), tovel_failure;
  // The last argument turns off the request's trace; the variants with more keys pass true.
  return fetch_sorted(guard, "fetchAllNamedByOneKeySorted", TableFields, condition, SortFieldName,
                      DestFieldName, DestValues, false);
}

// Narrows the one-key fetch by a second key. Both terms are joined with .AND., so a row has to
// match both, and both key columns must be indexed.
tovel_result tovel_CodeBase_Table::fetchAllNamedByTwoKeySorted(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& KeyFieldValue2, const S& SortFieldName,
    const S& DestFieldName, tovel_StringList& DestValues) {
  semaphore_lock guard(database_lock());
  // KeyFieldValue2 has no check of its own, so an empty second value raises no assertion here and
  // goes on to build_condition as it is.
  CHECK_GIVEN(KeyFieldName);
  CHECK_GIVEN(KeyFieldValue);
  CHECK_GIVEN(KeyFieldName2);
  CHECK_GIVEN(DestFieldName);
  CHECK_INDEXED(KeyFieldName);
  CHECK_INDEXED(KeyFieldName2);
  TOVEL_TRACE("Fetch one using two keys: " + pair_text(KeyFieldName, KeyFieldValue) + " and " +
              pair_text(KeyFieldName2, KeyFieldValue2));
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue}, {KeyFieldName2, "=", KeyFieldValue2}},
                       "ERASED=.F.", condition))
    return refused_condition("fetchAllNamedByTwoKeySorted"), tovel_failure;
  return fetch_sorted(guard, "fetchAllNamedByTwoKeySorted", TableFields, condition, SortFieldName,
                      DestFieldName, DestValues, true);
}

// Works as the two-key fetch with one more .AND. term. The third value is the one that may be
// empty without an assertion; the first two must be given.
tovel_result tovel_CodeBase_Table::fetchAllNamedByThreeKeySorted(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& KeyFieldValue2, const S& KeyFieldName3,
    const S& KeyFieldValue3, const S& SortFieldName, const S& DestFieldName,
    tovel_StringList& DestValues) {
  semaphore_lock guard(database_lock());
  CHECK_GIVEN(KeyFieldName);
  CHECK_GIVEN(KeyFieldValue);
  CHECK_GIVEN(KeyFieldName2);
  CHECK_GIVEN(KeyFieldValue2);
  CHECK_GIVEN(KeyFieldName3);
  CHECK_GIVEN(DestFieldName);
  CHECK_INDEXED(KeyFieldName);
  CHECK_INDEXED(KeyFieldName2);
  CHECK_INDEXED(KeyFieldName3);
  TOVEL_TRACE("Fetch one using three keys: " + pair_text(KeyFieldName, KeyFieldValue) + " and " +
              pair_text(KeyFieldName2, KeyFieldValue2) + " and " +
              pair_text(KeyFieldName3, KeyFieldValue3));
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue},
                        {KeyFieldName2, "=", KeyFieldValue2},
                        {KeyFieldName3, "=", KeyFieldValue3}},
                       "ERASED=.F.", condition))
    return refused_condition("fetchAllNamedByThreeKeySorted"), tovel_failure;
  return fetch_sorted(guard, "fetchAllNamedByThreeKeySorted", TableFields, condition,
                      SortFieldName, DestFieldName, DestValues, true);
}

// The widest of the sorted fetches: four equality terms, each on an indexed column, and then the
// test on ERASED. The third and fourth values may be empty without an assertion.
tovel_result tovel_CodeBase_Table::fetchAllNamedByFourKeySorted(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& KeyFieldValue2, const S& KeyFieldName3,
    const S& KeyFieldValue3, const S& KeyFieldName4, const S& KeyFieldValue4,
    const S& SortFieldName, const S& DestFieldName, tovel_StringList& DestValues) {
  semaphore_lock guard(database_lock());
  CHECK_GIVEN(KeyFieldName);
  CHECK_GIVEN(KeyFieldValue);
  CHECK_GIVEN(KeyFieldName2);
  CHECK_GIVEN(KeyFieldValue2);
  CHECK_GIVEN(KeyFieldName3);
  CHECK_GIVEN(KeyFieldName4);
  CHECK_GIVEN(DestFieldName);
  CHECK_INDEXED(KeyFieldName);
  CHECK_INDEXED(KeyFieldName2);
  CHECK_INDEXED(KeyFieldName3);
  CHECK_INDEXED(KeyFieldName4);
  TOVEL_TRACE("Fetch one using four keys: " + pair_text(KeyFieldName, KeyFieldValue) + " and " +
              pair_text(KeyFieldName2, KeyFieldValue2) + " and " +
              pair_text(KeyFieldName3, KeyFieldValue3) + " and " +
              pair_text(KeyFieldName4, KeyFieldValue4));
  std::string condition;
  // The terms are joined in the order listed and the tail comes last, so the text has the shape
  // "t1 .AND. t2 .AND. t3 .AND. t4 .AND. ERASED=.F.".
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue},
                        {KeyFieldName2, "=", KeyFieldValue2},
                        {KeyFieldName3, "=", KeyFieldValue3},
                        {KeyFieldName4, "=", KeyFieldValue4}},
                       "ERASED=.F.", condition))
    return refused_condition("fetchAllNamedByFourKeySorted"), tovel_failure;
  return fetch_sorted(guard, "fetchAllNamedByFourKeySorted", TableFields, condition,
                      SortFieldName, DestFieldName, DestValues, true);
}

// Maps one column to another over the rows matching a single key. Pairs is added to, not cleared,
// so a refused condition leaves it exactly as it was.
tovel_result tovel_CodeBase_Table::fetchAllNamedByOneKeyPaired(const Fields& TableFields,
                                                               const S& KeyFieldName,
                                                               const S& KeyFieldValue,
                                                               const S& FirstFieldName,
                                                               const S& SecondFieldName,
                                                               tovel_StringMap& Pairs) {
  semaphore_lock guard(database_lock());
  CHECK_GIVEN(KeyFieldName);
  CHECK_GIVEN(KeyFieldValue);
  CHECK_GIVEN(FirstFieldName);
  CHECK_GIVEN(SecondFieldName);
  CHECK_INDEXED(KeyFieldName);
  std::string condition;
  if (!build_condition(TableFields, {{KeyFieldName, "=", KeyFieldValue}}, "ERASED=.F.", condition))
    return refused_condition("fetchAllNamedByOneKeyPaired"), tovel_failure;
  // The first column's index gives the visiting order, so of rows with equal
  // first values the last in that order wins.
  return fetch_paired(guard, "fetchAllNamedByOneKeyPaired", TableFields, condition, FirstFieldName,
                      SecondFieldName, Pairs, FirstFieldName);
}

// Two-key form of the paired fetch. It asks for no index order, so which of several rows with the
// same first value wins is left to the order in which run_scan visits them.
tovel_result tovel_CodeBase_Table::fetchAllNamedByTwoKeyPaired(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& KeyFieldValue2, const S& FirstFieldName,
    const S& SecondFieldName, tovel_StringMap& Pairs) {
  semaphore_lock guard(database_lock());
  CHECK_GIVEN(KeyFieldName);
  CHECK_GIVEN(KeyFieldValue);
  CHECK_GIVEN(KeyFieldName2);
  CHECK_GIVEN(KeyFieldValue2);
  CHECK_GIVEN(FirstFieldName);
  CHECK_GIVEN(SecondFieldName);
  CHECK_INDEXED(KeyFieldName);
  CHECK_INDEXED(KeyFieldName2);
  TOVEL_TRACE("Fetch one using two keys: " + pair_text(KeyFieldName, KeyFieldValue) + " & " +
              pair_text(KeyFieldName2, KeyFieldValue2) + " and returning a pair of " +
              InQuotes(FirstFieldName) + " and " + InQuotes(SecondFieldName));
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue}, {KeyFieldName2, "=", KeyFieldValue2}},
                       "ERASED=.F.", condition))
    return refused_condition("fetchAllNamedByTwoKeyPaired"), tovel_failure;
  return fetch_paired(guard, "fetchAllNamedByTwoKeyPaired", TableFields, condition, FirstFieldName,
                      SecondFieldName, Pairs, "");
}

// Three-key form of the paired fetch. All three names and values must be given, which is stricter
// than in the sorted fetch with three keys. As in the two-key form, the order tag is empty.
tovel_result tovel_CodeBase_Table::fetchAllNamedByThreeKeyPaired(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& KeyFieldValue2, const S& KeyFieldName3,
    const S& KeyFieldValue3, const S& FirstFieldName, const S& SecondFieldName,
    tovel_StringMap& Pairs) {
  semaphore_lock guard(database_lock());
  CHECK_GIVEN(KeyFieldName);
  CHECK_GIVEN(KeyFieldValue);
  CHECK_GIVEN(KeyFieldName2);
  CHECK_GIVEN(KeyFieldValue2);
  CHECK_GIVEN(KeyFieldName3);
  CHECK_GIVEN(KeyFieldValue3);
  CHECK_GIVEN(FirstFieldName);
  CHECK_GIVEN(SecondFieldName);
  CHECK_INDEXED(KeyFieldName);
  CHECK_INDEXED(KeyFieldName2);
  CHECK_INDEXED(KeyFieldName3);
  TOVEL_TRACE("Fetch one using three keys: " + pair_text(KeyFieldName, KeyFieldValue) + " & " +
              pair_text(KeyFieldName2, KeyFieldValue2) + " & " +
              pair_text(KeyFieldName3, KeyFieldValue3) + " and returning a pair of " +
              InQuotes(FirstFieldName) + " and " + InQuotes(SecondFieldName));
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue},
                        {KeyFieldName2, "=", KeyFieldValue2},
                        {KeyFieldName3, "=", KeyFieldValue3}},
                       "ERASED=.F.", condition))
    return refused_condition("fetchAllNamedByThreeKeyPaired"), tovel_failure;
  return fetch_paired(guard, "fetchAllNamedByThreeKeyPaired", TableFields, condition,
                      FirstFieldName, SecondFieldName, Pairs, "");
}

// --- counts --------------------------------------------------------------

tovel_result tovel_CodeBase_Table::count_rows(semaphore_lock& guard, const char* operation,
                                              const S& condition, uint32_t& Count) {
  // Counting needs no particular order, so the order tag stays empty. The caller must hold the
  // lock that guard stands for.
  scan_request request{operation, condition, ""};
  bool valid = false;
  // The tally is kept in a local variable so that Count changes only after the scan, and not at
  // all when the scan turns out to be invalid.
  uint32_t counted = 0;
  scan_outcome outcome = run_scan(guard, request, [&] {
    valid = true;
    ++counted;
    TOVEL_TRACE(row_trace(operation, Table->recno()));
    return true;
  });
  // An invalid scan leaves Count alone. A walk that broke off for another reason still stores the
  // rows counted so far, yet returns failure: after 3 rows Count is 3 with tovel_failure.
  if (outcome == scan_outcome::invalid) return tovel_failure;
  Count = counted;
  return outcome == scan_outcome::walked ? tovel_success : tovel_failure;
}

// Counts the rows matching one key, or all rows that are not erased when KeyFieldName is empty.
tovel_result tovel_CodeBase_Table::countAllNamedByOneKey(const Fields& TableFields,
                                                         const S& KeyFieldName,
                                                         const S& KeyFieldValue, uint32_t& Count) {
  semaphore_lock guard(database_lock());
  // This is the same text build_condition appends as its tail, so the count without a key leaves
  // out erased rows just as the keyed one does.
  std::string condition = "ERASED=.F.";
  if (!KeyFieldName.empty()) {
    // The checks sit inside the branch because an empty name is a valid request here; outside it,
    // counting the whole table would raise an assertion.
    CHECK_INDEXED(KeyFieldName);
    CHECK_GIVEN(KeyFieldValue);
    if (!build_condition(TableFields, {{KeyFieldName, "=", KeyFieldValue}}, "ERASED=.F.", condition))
      return refused_condition("countAllNamedByOneKey"), tovel_failure;
  }
  return count_rows(guard, "countAllNamedByOneKey", condition, Count);
}

// Counts rows that match both keys. Only the first column must be indexed, while the names and
// values of both keys must be given.
tovel_result tovel_CodeBase_Table::countAllNamedByTwoKey(const Fields& TableFields,
                                                         const S& KeyFieldName,
                                                         const S& KeyFieldValue,
                                                         const S& KeyFieldName2,
                                                         const S& KeyFieldValue2, uint32_t& Count) {
  semaphore_lock guard(database_lock());
  TOVEL_TRACE("Count all with two key: " + pair_text(KeyFieldName, KeyFieldValue) + " & " +
              pair_text(KeyFieldName2, KeyFieldValue2));
  CHECK_INDEXED(KeyFieldName);
  CHECK_GIVEN(KeyFieldValue);
  CHECK_GIVEN(KeyFieldName);
  CHECK_GIVEN(KeyFieldValue2);
  CHECK_GIVEN(KeyFieldName2);
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue}, {KeyFieldName2, "=", KeyFieldValue2}},
                       "ERASED=.F.", condition))
    return refused_condition("countAllNamedByTwoKey"), tovel_failure;
  return count_rows(guard, "countAllNamedByTwoKey", condition, Count);
}

// Counts rows that match three keys at once. As in the two-key count, the index requirement falls
// on the first column alone, and Count stays unchanged if the condition is refused.
tovel_result tovel_CodeBase_Table::countAllNamedByThreeKey(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& KeyFieldValue2, const S& KeyFieldName3,
    const S& KeyFieldValue3, uint32_t& Count) {
  semaphore_lock guard(database_lock());
  TOVEL_TRACE("Fetch one using three key: " + pair_text(KeyFieldName, KeyFieldValue) + " & " +
              pair_text(KeyFieldName2, KeyFieldValue2) + " & " +
              pair_text(KeyFieldName3, KeyFieldValue3));
  CHECK_INDEXED(KeyFieldName);
  CHECK_GIVEN(KeyFieldName);
  CHECK_GIVEN(KeyFieldValue);
  CHECK_GIVEN(KeyFieldName2);
  CHECK_GIVEN(KeyFieldValue2);
  CHECK_GIVEN(KeyFieldName3);
  CHECK_GIVEN(KeyFieldValue3);
  std::string condition;
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue},
                        {KeyFieldName2, "=", KeyFieldValue2},
                        {KeyFieldName3, "=", KeyFieldValue3}},
                       "ERASED=.F.", condition))
    return refused_condition("countAllNamedByThreeKey"), tovel_failure;
  return count_rows(guard, "countAllNamedByThreeKey", condition, Count);
}

// Counts rows where the first key is equal and the second column stands in the relation given by
// Comparitor. With "<" the second term asks for values below KeyFieldValue2.
tovel_result tovel_CodeBase_Table::countAllNamedByTwoKeyWithComparitor(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& Comparitor, const S& KeyFieldValue2, uint32_t& Count) {
  semaphore_lock guard(database_lock());
  TOVEL_TRACE("Count all with two key: " + pair_text(KeyFieldName, KeyFieldValue) + " & " +
              InQuotes(KeyFieldName2) + Comparitor + InQuotes(KeyFieldValue2));
  CHECK_INDEXED(KeyFieldName);
  CHECK_GIVEN(KeyFieldName);
  CHECK_GIVEN(KeyFieldValue);
  CHECK_GIVEN(KeyFieldName2);
  CHECK_GIVEN(KeyFieldValue2);
  std::string condition;
  // Comparitor goes to MakeTerm as the term's operator without a check here; if MakeTerm refuses
  // the term, the query ends as a refused condition.
  if (!build_condition(TableFields,
                       {{KeyFieldName, "=", KeyFieldValue}, {KeyFieldName2, Comparitor, KeyFieldValue2}},
                       "ERASED=.F.", condition))
    return refused_condition("countAllNamedByTwoKeyWithComparitor"), tovel_failure;
  return count_rows(guard, "countAllNamedByTwoKeyWithComparitor", condition, Count);
}

// Counts matching rows separately for each value of GroupFieldName in a single walk. Group values
// x, y, x give x=2 and y=1. An empty KeyFieldName groups all rows that are not erased.
tovel_result tovel_CodeBase_Table::countAllNamedByOneKeyGroupedByOneField(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& GroupFieldName, tovel_CountMap& Counts) {
  semaphore_lock guard(database_lock());
  // Cleared ahead of the checks and the condition, so a refused condition returns an empty map and
  // not the counts of an earlier call.
  Counts.clear();
  CHECK_GIVEN(GroupFieldName);
  std::string condition = "ERASED=.F.";
  if (!KeyFieldName.empty()) {
    CHECK_INDEXED(KeyFieldName);
    CHECK_GIVEN(KeyFieldValue);
    if (!build_condition(TableFields, {{KeyFieldName, "=", KeyFieldValue}}, "ERASED=.F.", condition))
      return refused_condition("countAllNamedByOneKeyGroupedByOneField"), tovel_failure;
  }
  scan_request request{"countAllNamedByOneKeyGroupedByOneField", condition, ""};
  scan_outcome outcome = run_scan(guard, request, [&] {
    TOVEL_TRACE(row_trace("countAllNamedByOneKeyGroupedByOneField", Table->recno()));
    std::string group;
    // A group seen for the first time starts at zero and becomes 1. A row whose group column can't
    // be read is left out, so the counts may add up to less than the rows visited.
    if (read_column(TableFields, GroupFieldName, group)) ++Counts[group];
    return true;
  });
  // After a walk that broke off, Counts holds partial tallies along with the failure result.
  return outcome == scan_outcome::walked ? tovel_success : tovel_failure;
}
