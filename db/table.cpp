/*
 * Puts one table object in front of the storage backend and turns a missing backend into a plain
 * failure result. Most calls go through FORWARD to aTable, which also turns exceptions into
 * failure. Calls that take a tovel_Table_Reader go through xbase(), which checks the reader's type
 * and casts to the CodeBase class. Some lookups first trace the query and assert that the schema
 * knows or indexes their fields. The row calls work on the position the backend holds, so a find
 * or a move has to come before a read or a change.
 */
#include "db/table.h"

#include <exception>
#include <initializer_list>
#include <iostream>

#include "db/cbtable.h"
#include "db/tablefield.h"
#include "foundation/conversions.h"
#include "foundation/stringmanip.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/semaphores.h"
#include "foundation/vocab.h"


namespace {

// Runs one backend call: a table object without a backend (a storage type
// the system does not have) answers failure instead of crashing, and an
// exception from the standard library becomes failure with its text.
template <class Call>
tovel_result guarded(tovel_Parent_Table* backend, const char* file, int line, Call&& call) {
  // The check has to come first, because call dereferences the same pointer. File and line are
  // those of the method that used the macro, so the notice points there and not at this helper.
  if (backend == nullptr) {
    tovel_notice_at(file, line);
    return tovel_failure;
  }
  try {
    // The backend's own result passes through unchanged. Both handlers print and then fall to the
    // single failure at the end, so a caller cannot tell a missing backend, an exception and a
    // backend that answered tovel_failure apart by the result.
    return call();
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
  } catch (...) {
    // What is not a std::exception has no text to print, so the place of the call is printed in
    // its stead.
    std::cerr << "Tovel unknown exception: " << tovel_base_name(file) << " " << line << std::endl;
  }
  return tovel_failure;
}


// Reports and returns: nothing here refuses the search, so in both callers, findOneByValue and
// findOneByValueForUpdate, the blank value still goes on to the backend.
void notify_blank_key(const std::string& KeyFieldName, const std::string& KeyFieldValue) {
  if (KeyFieldValue.empty())
    TOVEL_NOTIFY("Assertion failed, received blank key field value from key name: " + KeyFieldName);
}

// Holds references, not copies, so a term can be used only while the caller's strings live. The
// braced lists in the fetchSome calls meet this: they refer to the method's parameters and are
// gone once the text is built.
struct trace_term {
  const std::string& name;
  const std::string& op;
  const std::string& value;
};

// "Fetch some (max of N) using ...: " with each condition and the order.
std::string fetch_some_trace(uint32_t MaxToReturn, const char* keys,
                             std::initializer_list<trace_term> terms,
                             const std::string& SortFieldName) {
  std::string text = "Fetch some (max of " + ULong2String(MaxToReturn) + ") using " + keys + ": ";
  // Puts AND between the terms and not before the first: one term gives no AND, three terms give
  // two. No blanks are added around the operator.
  bool first = true;
  for (const trace_term& term : terms) {
    if (!first) text += " AND ";
    first = false;
    text += InQuotes(term.name) + term.op + InQuotes(term.value);
  }
  return text + " SORTED BY " + InQuotes(SortFieldName);
}

}  // namespace

// The arguments of call sit inside the lambda, so they are evaluated after the null check and
// within the try block. The lambda captures by reference, which holds because guarded runs it
// before it returns. Being a macro, it picks up the line of the method that uses it.
#define FORWARD(call) guarded(aTable, __FILE__, __LINE__, [&] { return aTable->call; })
// Asks xbase(Reader) twice, once for the null check and once for the call. That works because
// xbase() only compares and casts, so both answers agree. A reader of another type gives null and
// so tovel_failure, even when the table has a backend.
#define WITH_READER(call) \
  guarded(xbase(Reader), __FILE__, __LINE__, [&] { return xbase(Reader)->call; })

// --- readers -------------------------------------------------------------

tovel_Table_Reader::tovel_Table_Reader(const tovel_Table& table) : ReaderType(table.type()) {
  // A reader for the SQL type is reported but still built with that type. xbase() later answers
  // null for it, so the calls that take it return failure.
  if (ReaderType == DatabaseTypeSQL) tovel_notice();
}

tovel_Table_Reader::~tovel_Table_Reader() {
  // The reader calls below keep their engine reader in a local variable and leave aReader alone,
  // so a pointer found here is out of the ordinary and gets a notice.
  if (aReader != nullptr) {
    tovel_notice();
    aReader = nullptr;
  }
}

tovel_CodeBase_Table* tovel_Table::xbase(tovel_Table_Reader& Reader) {
  // The cast itself checks nothing. It rests on the constructor, which creates
  // tovel_CodeBase_Table and no other class, so a second backend class would need its own test
  // here. The comparison looks at the reader's type and not at which table the reader was made
  // from.
  if (Reader.ReaderType != DatabaseTypeXBase || aTable == nullptr) return nullptr;
  return static_cast<tovel_CodeBase_Table*>(aTable);
}

// --- construction --------------------------------------------------------

tovel_Table::tovel_Table(DatabaseType type) {
  try {
    // Cleared before anything can throw, since the handlers below swallow the exception and the
    // object goes on to exist. Its destructor then deletes a null pointer, and later calls find no
    // backend and answer failure.
    aTable = nullptr;
    // The default is resolved once, so the table keeps what getDatabaseType() answered at this
    // moment, even if that answer changes later.
    if (type == DatabaseTypeDefault) type = getDatabaseType();
    if (type == DatabaseTypeXBase) {
      tovel_assert(Database != NULL);
      aTable = new tovel_CodeBase_Table();
    } else {
      // Another type leaves aTable null but does not stop the construction. TableType still
      // records the type, and the first backend call returns tovel_failure.
      tovel_notice();
    }
    TableType = type;
    ++TableCount;
  } catch (const std::exception& error) {
    tovel_report_os_exception("tovel_Table::tovel_Table", error.what());
  } catch (...) {
    tovel_report_unknown_exception("tovel_Table::tovel_Table", __FILE__, __LINE__);
  }
}

tovel_Table::~tovel_Table() {
  delete aTable;
  aTable = nullptr;
  uint32_t count = TableCount.load();
  tovel_assert(count > 0);
  // Takes one off without passing below zero. When another thread changes the counter first, the
  // exchange fails and loads the new value into count, and the condition is tested again. From 2
  // the loop stores 1; a counter found at 0 ends it with nothing stored, where a plain decrement
  // would wrap to 4294967295.
  while (count > 0 && !TableCount.compare_exchange_weak(count, count - 1)) {
  }
}

// The backend's answer goes first. Without a backend the stored type is returned, so a reader made
// from such a table still carries the type the table was built for.
DatabaseType tovel_Table::type() const { return aTable ? aTable->type() : TableType; }

// --- schema checks -------------------------------------------------------

char tovel_Table::FetchDatatype(const Fields& TableFields, const S& FieldName) {
  // An empty name, or one the schema does not hold, gives a blank, because a char result has no
  // room for an error. FieldIsKnownDatatype turns the blank into false, and so the asserts that
  // use it catch a misspelt field name.
  if (FieldName.empty()) {
    tovel_notice();
    return ' ';
  }
  auto field = TableFields.find(FieldName);
  if (field == TableFields.end()) {
    TOVEL_TRACE("field not found in database schema: '" + FieldName + "'");
    tovel_notice();
    return ' ';
  }
  return field->second.DataType;
}

bool tovel_Table::FieldIsKnownDatatype(const Fields& TableFields, const S& FieldName) {
  // The cases are the column types this layer accepts. A new column type has to be added here as
  // well, or the asserts in the find and fetchSome calls would reject its fields.
  switch (FetchDatatype(TableFields, FieldName)) {
    case DATATYPE_CHAR:
    case DATATYPE_DATE:
    case DATATYPE_LOGICAL:
    case DATATYPE_MEMO:
    case DATATYPE_NUMERIC:
      return true;
    default:
      return false;
  }
}

bool tovel_Table::FieldIsIndexed(const Fields& TableFields, const S& FieldName) {
  if (FieldName.empty()) {
    tovel_notice();
    return false;
  }
  auto field = TableFields.find(FieldName);
  if (field == TableFields.end()) {
    TOVEL_TRACE("Field not found in schema: '" + FieldName + "'");
    tovel_notice();
    return false;
  }
  // Sort is the schema's statement that the field has an index; the index file itself is not
  // looked at. All three refusals give the same notice and false, and the trace text tells an
  // unknown field from one without Sort.
  if (!field->second.Sort) {
    TOVEL_TRACE("Field not sorted in schema: '" + FieldName + "'");
    tovel_notice();
    return false;
  }
  return true;
}

bool tovel_Table::MaxToReturnIsReasonable(uint32_t MaxToReturn) {
  // Accepts 1 to 3000000. Zero is refused, and so is a negative number converted on the way in: -1
  // arrives as 4294967295.
  return MaxToReturn != 0 && MaxToReturn <= 3000000;
}

// --- set-up --------------------------------------------------------------

tovel_result tovel_Table::setTableFilename(const Fields& TableFields, const S& TableName,
                                           const S& TableFilenameSetting) {
  tovel_assert(aTable != NULL);
  return FORWARD(setTableFilename(TableFields, TableName, TableFilenameSetting));
}

tovel_result tovel_Table::open(bool exclusive) { return FORWARD(open(exclusive)); }

tovel_result tovel_Table::setTableAlias(const S& TableAliasSetting) {
  return FORWARD(setTableAlias(TableAliasSetting));
}

tovel_result tovel_Table::close() { return FORWARD(close()); }

tovel_result tovel_Table::createTable(const Fields& TableFields, const S& TableName,
                                      const S& TableFilenameSetting, bool KeepExisting) {
  // Creating table files is work for which db/ownership.h asks for the tables claim. This method
  // takes no claim itself, so the command has to hold it before the call.
  return FORWARD(createTable(TableFields, TableName, TableFilenameSetting, KeepExisting));
}

// A pack swaps table files, and beside a running server it would lose rows the server has
// acknowledged. The tables claim of db/ownership.h must be held before the call, since this method
// does not take it.
tovel_result tovel_Table::packTable() { return FORWARD(packTable()); }

tovel_result tovel_Table::GetChangeStamp(S& stamp) { return FORWARD(GetChangeStamp(stamp)); }

tovel_result tovel_Table::GetTotalNumberOfRowsInTable(uint32_t& count) {
  // Without a backend nothing writes count, and it keeps what the caller put there, so the result
  // has to be tested before count is used. The same holds for the other output parameters that are
  // forwarded this way.
  return FORWARD(GetTotalNumberOfRowsInTable(count));
}

tovel_result tovel_Table::copyAllDataForTableFromDbToDbupgrade(
    const Fields& TableFields, const S& DisplayName, const S& SourceTableName,
    const S& DestinationTableName, bool Fast, members2delete* PurgeRules) {
  // PurgeRules goes on as a raw pointer. This layer neither tests it for null nor frees it, so the
  // rules must stay alive in the caller until the copy returns. An exception in the middle of the
  // copy comes back as tovel_failure, and nothing here takes back rows already written.
  return FORWARD(copyAllDataForTableFromDbToDbupgrade(TableFields, DisplayName, SourceTableName,
                                                      DestinationTableName, Fast, PurgeRules));
}

// --- row at a time with a reader ---------------------------------------

tovel_result tovel_Table::findOneByValue(const Fields& TableFields, const S& KeyFieldName,
                                         const S& KeyFieldValue, tovel_Table_Reader& Reader) {
  // The three checks run before the search, so a blank value, an unindexed key or an unknown type
  // is reported ahead of the backend's answer. For a field the schema does not hold, both asserts
  // see false.
  notify_blank_key(KeyFieldName, KeyFieldValue);
  tovel_assert(FieldIsIndexed(TableFields, KeyFieldName));
  tovel_assert(FieldIsKnownDatatype(TableFields, KeyFieldName));
  // The engine reader is made for this call and dropped at its end, and nothing is written back to
  // Reader. Later calls such as fetchNamedField and moveNext therefore depend on the position the
  // backend holds, and two readers on one table object share that position.
  tovel_CBTools_Reader cb_reader;
  return WITH_READER(findOneByValue(TableFields, KeyFieldName, KeyFieldValue, cb_reader));
}

tovel_result tovel_Table::findOneByValueNot(const Fields& TableFields, const S& KeyFieldName,
                                            const S& KeyFieldValue, tovel_Table_Reader& Reader) {
  // The arguments reach the backend as given, with no blank or schema check on the way. A reader
  // of another type, a missing backend or an exception gives failure here.
  tovel_CBTools_Reader cb_reader;
  return WITH_READER(findOneByValueNot(TableFields, KeyFieldName, KeyFieldValue, cb_reader));
}

tovel_result tovel_Table::findOneByTwoKeys(const Fields& TableFields, const S& KeyFieldName,
                                           const S& KeyFieldValue, const S& KeyFieldName2,
                                           const S& KeyFieldValue2, tovel_Table_Reader& Reader) {
  // TracedColumnValue gets the column name beside each value, so what the trace shows can depend
  // on the column. A further value added to this text should take the same path.
  TOVEL_TRACE("Fetch one using two keys: " + InQuotes(KeyFieldName) + "=" +
              InQuotes(TracedColumnValue(KeyFieldName, KeyFieldValue)) + " AND " + InQuotes(KeyFieldName2) + "=" +
              InQuotes(TracedColumnValue(KeyFieldName2, KeyFieldValue2)));
  tovel_assert(FieldIsIndexed(TableFields, KeyFieldName));
  tovel_assert(FieldIsIndexed(TableFields, KeyFieldName2));
  tovel_CodeBase_Table* backend = xbase(Reader);
  // Tests the backend itself in place of WITH_READER, so the null case becomes failure while an
  // exception thrown by the search passes to the caller. moveNext is built the same way.
  if (backend == nullptr) {
    tovel_notice();
    return tovel_failure;
  }
  tovel_CBTools_Reader cb_reader;
  return backend->findOneByTwoKeys(TableFields, KeyFieldName, KeyFieldValue, KeyFieldName2,
                                   KeyFieldValue2, cb_reader);
}

tovel_result tovel_Table::findOneByThreeKeys(const Fields& TableFields, const S& KeyFieldName,
                                             const S& KeyFieldValue, const S& KeyFieldName2,
                                             const S& KeyFieldValue2, const S& KeyFieldName3,
                                             const S& KeyFieldValue3,
                                             tovel_Table_Reader& Reader) {
  tovel_CBTools_Reader cb_reader;
  // Each name is followed at once by its value, and the reader comes last. Names and values have
  // the same type, so a swapped pair would still compile.
  return WITH_READER(findOneByThreeKeys(TableFields, KeyFieldName, KeyFieldValue, KeyFieldName2,
                                        KeyFieldValue2, KeyFieldName3, KeyFieldValue3,
                                        cb_reader));
}

tovel_result tovel_Table::findOneComparisonWithOneConstraint(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& Comparitor, const S& KeyFieldValue2,
    tovel_Table_Reader& Reader) {
  // The one constraint is KeyFieldName with KeyFieldValue, which comes without an operator.
  // Comparitor belongs to KeyFieldName2 and its value, and its text is not checked here.
  tovel_CBTools_Reader cb_reader;
  return WITH_READER(findOneComparisonWithOneConstraint(TableFields, KeyFieldName, KeyFieldValue,
                                                        KeyFieldName2, Comparitor,
                                                        KeyFieldValue2, cb_reader));
}

tovel_result tovel_Table::findTwoComparisonWithOneConstraint(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
    const S& KeyFieldName3, const S& Comparitor3, const S& KeyFieldValue3,
    tovel_Table_Reader& Reader) {
  // Each operator stands between its own field and value: Comparitor2 goes with key 2 and
  // Comparitor3 with key 3. Key 1 stays the constraint without an operator.
  tovel_CBTools_Reader cb_reader;
  return WITH_READER(findTwoComparisonWithOneConstraint(
      TableFields, KeyFieldName, KeyFieldValue, KeyFieldName2, Comparitor2, KeyFieldValue2,
      KeyFieldName3, Comparitor3, KeyFieldValue3, cb_reader));
}

tovel_result tovel_Table::fetchCurrentRow(const Fields& TableFields, tovel_StringMap& Row,
                                          tovel_Table_Reader& Reader) {
  // Names no row, so a find or a move must have succeeded first. After a failed search, what this
  // returns must not be taken for the row that was looked for.
  tovel_CBTools_Reader cb_reader;
  return WITH_READER(fetchCurrentRow(TableFields, Row, cb_reader));
}

tovel_result tovel_Table::fetchNamedField(const S& FieldName, S& FieldValue,
                                          tovel_Table_Reader& Reader) {
  tovel_CBTools_Reader cb_reader;
  return WITH_READER(fetchNamedField(FieldName, FieldValue, cb_reader));
}

tovel_result tovel_Table::fetchNamedFieldEnd(const S& FieldName, size_t Most, S& FieldValue,
                                             tovel_Table_Reader& Reader) {
  // Most goes through as given; no limit is tested here, and 0 is passed on too.
  tovel_CBTools_Reader cb_reader;
  return WITH_READER(fetchNamedFieldEnd(FieldName, Most, FieldValue, cb_reader));
}

tovel_result tovel_Table::moveToFirstRow(tovel_Table_Reader& Reader) {
  // Starts a walk that moveNext continues, with fetchNamedField or fetchCurrentRow reading the row
  // in between. As the position belongs to the backend and not to Reader, a find made during the
  // walk can shift it.
  tovel_CBTools_Reader cb_reader;
  return WITH_READER(moveToFirstRow(cb_reader));
}

tovel_result tovel_Table::moveNext(tovel_Table_Reader& Reader) {
  // Null covers both a reader of another type and a table without a backend. An exception from the
  // backend is not turned into failure here, so a loop over this call can also be left by one.
  tovel_CodeBase_Table* backend = xbase(Reader);
  if (backend == nullptr) {
    tovel_notice();
    return tovel_failure;
  }
  tovel_CBTools_Reader cb_reader;
  return backend->moveNext(cb_reader);
}

// --- row at a time on the current row -----------------------------------

tovel_result tovel_Table::findOneByValueForUpdate(const Fields& TableFields,
                                                  const S& KeyFieldName,
                                                  const S& KeyFieldValue) {
  TOVEL_TRACE("Find one by value, key: '" + KeyFieldName + "' and value: '" + KeyFieldValue + "'");
  // Takes no reader. The row found is the one that setNamedField and appendToNamedField then work
  // on, since neither of them is told a key. The checks are those of findOneByValue.
  notify_blank_key(KeyFieldName, KeyFieldValue);
  tovel_assert(FieldIsIndexed(TableFields, KeyFieldName));
  tovel_assert(FieldIsKnownDatatype(TableFields, KeyFieldName));
  return FORWARD(findOneByValueForUpdate(TableFields, KeyFieldName, KeyFieldValue));
}

tovel_result tovel_Table::setNamedField(const S& FieldName, const S& FieldValue) {
  // Written out in place of FORWARD, so that the message can name the field and the value, the
  // latter through TracedColumnValue. One handler serves all exceptions, so the text of a
  // std::exception is not shown. No key is passed: an earlier call must have placed the backend on
  // the row.
  if (aTable == nullptr) {
    tovel_notice();
    return tovel_failure;
  }
  try {
    return aTable->setNamedField(FieldName, FieldValue);
  } catch (...) {
    DisplayMessage("Exception caught during setNamedField(\"" + FieldName + "\", \"" +
                   TracedColumnValue(FieldName, FieldValue) + "\"");
  }
  return tovel_failure;
}

tovel_result tovel_Table::appendToNamedField(const S& FieldName, const S& Suffix) {
  // Same shape as setNamedField. Passing the suffix alone spares the caller reading the field and
  // writing it back whole, and the message accordingly shows the suffix and not the text already
  // stored.
  if (aTable == nullptr) {
    tovel_notice();
    return tovel_failure;
  }
  try {
    return aTable->appendToNamedField(FieldName, Suffix);
  } catch (...) {
    DisplayMessage("Exception caught during appendToNamedField(\"" + FieldName + "\", \"" +
                   TracedColumnValue(FieldName, Suffix) + "\"");
  }
  return tovel_failure;
}

tovel_result tovel_Table::CommitUpdate(const Fields& TableFields, const S& KeyFieldName,
                                       const S& KeyFieldValue) {
  // Closes the sequence of a find for update and the field changes after it. The field calls are
  // given no key but this one is, so it should be the key the row was found by. The result must be
  // tested, as failure can also mean that an exception cut the commit short.
  return FORWARD(CommitUpdate(TableFields, KeyFieldName, KeyFieldValue));
}

// The row number is signed, while GetTotalNumberOfRowsInTable counts in an unsigned 32-bit value,
// so comparing the two needs a conversion.
tovel_result tovel_Table::getRowNumber(int32_t& RowNumber) { return FORWARD(getRowNumber(RowNumber)); }

tovel_result tovel_Table::deleteRowOneByValue(const S& KeyFieldName, const S& KeyFieldValue) {
  // No schema is passed, unlike in deleteOneByTwoKeys, so this call offers nothing to check the
  // key name against.
  return FORWARD(deleteRowOneByValue(KeyFieldName, KeyFieldValue));
}

tovel_result tovel_Table::IsThisRowDeleted(const Fields& TableFields, const S& KeyFieldName,
                                           const S& KeyFieldValue, bool& Deleted) {
  // Two answers come back: the result says whether the question could be answered, and Deleted
  // holds the answer. Without a backend Deleted keeps the caller's value, so it means nothing
  // after a failure.
  return FORWARD(IsThisRowDeleted(TableFields, KeyFieldName, KeyFieldValue, Deleted));
}

tovel_result tovel_Table::createRow(const Fields& TableFields, const tovel_StringMap& Values,
                                    bool Unused) {
  // In spite of its name the flag is passed on, so the value a caller gives does reach the
  // backend.
  return FORWARD(createRow(TableFields, Values, Unused));
}

tovel_result tovel_Table::createRowOnce(const Fields& TableFields, const tovel_StringMap& Values,
                                        bool exclusive) {
  return FORWARD(createRowOnce(TableFields, Values, exclusive));
}

// --- set operations ------------------------------------------------------

tovel_result tovel_Table::fetchAllOfOneColumn(const Fields& TableFields, const S& FieldName,
                                              tovel_StringList& Values) {
  // Values is handed over as it stands. Nothing here empties it first, so a caller that reuses a
  // list must not count on this layer to clear it; the other list results below are passed in the
  // same way.
  return FORWARD(fetchAllOfOneColumn(TableFields, FieldName, Values));
}

tovel_result tovel_Table::fetchAllKeyValuePairs(const Fields& TableFields, const S& KeyFieldName,
                                                const S& ValueFieldName, tovel_StringMap& Pairs) {
  // The field for the map's key comes before the field for its value. Both names have the same
  // type, so the compiler would accept them the wrong way round.
  return FORWARD(fetchAllKeyValuePairs(TableFields, KeyFieldName, ValueFieldName, Pairs));
}

tovel_result tovel_Table::fetchAllNamedByOneKeySorted(const Fields& TableFields,
                                                      const S& KeyFieldName,
                                                      const S& KeyFieldValue,
                                                      const S& SortFieldName,
                                                      const S& DestFieldName,
                                                      tovel_StringList& DestValues) {
  // The field that sorts comes before the field that is collected, and the two need not be the
  // same. Unlike fetchSomeWithOneKey, this call takes no limit and does not assert that the sort
  // field is indexed.
  return FORWARD(fetchAllNamedByOneKeySorted(TableFields, KeyFieldName, KeyFieldValue,
                                             SortFieldName, DestFieldName, DestValues));
}

tovel_result tovel_Table::fetchAllNamedByTwoKeySorted(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& KeyFieldValue2, const S& SortFieldName,
    const S& DestFieldName, tovel_StringList& DestValues) {
  return FORWARD(fetchAllNamedByTwoKeySorted(TableFields, KeyFieldName, KeyFieldValue,
                                             KeyFieldName2, KeyFieldValue2, SortFieldName,
                                             DestFieldName, DestValues));
}

tovel_result tovel_Table::fetchAllNamedByThreeKeySorted(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& KeyFieldValue2, const S& KeyFieldName3,
    const S& KeyFieldValue3, const S& SortFieldName, const S& DestFieldName,
    tovel_StringList& DestValues) {
  return FORWARD(fetchAllNamedByThreeKeySorted(TableFields, KeyFieldName, KeyFieldValue,
                                               KeyFieldName2, KeyFieldValue2, KeyFieldName3,
                                               KeyFieldValue3, SortFieldName, DestFieldName,
                                               DestValues));
}

tovel_result tovel_Table::fetchAllNamedByFourKeySorted(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& KeyFieldValue2, const S& KeyFieldName3,
    const S& KeyFieldValue3, const S& KeyFieldName4, const S& KeyFieldValue4,
    const S& SortFieldName, const S& DestFieldName, tovel_StringList& DestValues) {
  // Ten strings of one type stand in a row here: four pairs of name and value, then the sort field
  // and the result field. The compiler cannot notice two that have changed places, so the call has
  // to follow the order of the parameter list exactly.
  return FORWARD(fetchAllNamedByFourKeySorted(TableFields, KeyFieldName, KeyFieldValue,
                                              KeyFieldName2, KeyFieldValue2, KeyFieldName3,
                                              KeyFieldValue3, KeyFieldName4, KeyFieldValue4,
                                              SortFieldName, DestFieldName, DestValues));
}

tovel_result tovel_Table::fetchAllNamedByOneKeyPaired(const Fields& TableFields,
                                                      const S& KeyFieldName,
                                                      const S& KeyFieldValue,
                                                      const S& FirstFieldName,
                                                      const S& SecondFieldName,
                                                      tovel_StringMap& Pairs) {
  TOVEL_TRACE("Fetch all using one key: " + InQuotes(KeyFieldName) + "=" +
              InQuotes(KeyFieldValue) + " and returning a pair of " + InQuotes(FirstFieldName) +
              " and " + InQuotes(SecondFieldName));
  // The two result fields take the place of the sort and result fields in the sorted form. No sort
  // field is passed, since the answer goes into a map and not a list.
  return FORWARD(fetchAllNamedByOneKeyPaired(TableFields, KeyFieldName, KeyFieldValue,
                                             FirstFieldName, SecondFieldName, Pairs));
}

tovel_result tovel_Table::fetchAllNamedByTwoKeyPaired(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& KeyFieldValue2, const S& FirstFieldName,
    const S& SecondFieldName, tovel_StringMap& Pairs) {
  return FORWARD(fetchAllNamedByTwoKeyPaired(TableFields, KeyFieldName, KeyFieldValue,
                                             KeyFieldName2, KeyFieldValue2, FirstFieldName,
                                             SecondFieldName, Pairs));
}

tovel_result tovel_Table::fetchAllNamedByThreeKeyPaired(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& KeyFieldValue2, const S& KeyFieldName3,
    const S& KeyFieldValue3, const S& FirstFieldName, const S& SecondFieldName,
    tovel_StringMap& Pairs) {
  return FORWARD(fetchAllNamedByThreeKeyPaired(TableFields, KeyFieldName, KeyFieldValue,
                                               KeyFieldName2, KeyFieldValue2, KeyFieldName3,
                                               KeyFieldValue3, FirstFieldName, SecondFieldName,
                                               Pairs));
}

tovel_result tovel_Table::fetchAllOneComparisonWithOneConstraint(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
    const S& DestFieldName, tovel_StringList& DestValues) {
  // The list form of findOneComparisonWithOneConstraint: DestFieldName and DestValues replace the
  // reader, so the call goes through FORWARD and no reader type is tested.
  return FORWARD(fetchAllOneComparisonWithOneConstraint(TableFields, KeyFieldName, KeyFieldValue,
                                                        KeyFieldName2, Comparitor2,
                                                        KeyFieldValue2, DestFieldName,
                                                        DestValues));
}

tovel_result tovel_Table::fetchAllTwoComparisonWithOneConstraint(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
    const S& KeyFieldName3, const S& Comparitor3, const S& KeyFieldValue3,
    const S& DestFieldName, tovel_StringList& DestValues) {
  // No sort field is among the arguments, so this layer promises nothing about the order of
  // DestValues. A caller that needs an order has to sort the list or use a call that takes
  // SortFieldName.
  return FORWARD(fetchAllTwoComparisonWithOneConstraint(
      TableFields, KeyFieldName, KeyFieldValue, KeyFieldName2, Comparitor2, KeyFieldValue2,
      KeyFieldName3, Comparitor3, KeyFieldValue3, DestFieldName, DestValues));
}

tovel_result tovel_Table::visitColumnsInRangeWithOneConstraint(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue, const S& RangeFieldName,
    const S& From, const S& To, const tovel_StringList& Columns, const tovel_RowVisitor& EachRow,
    bool FollowRange) {
  // EachRow runs while guarded is still on the stack, so an exception thrown by the visitor does
  // not reach the caller: it ends the visit and at most shows up as tovel_failure. A visitor that
  // must report why it stopped has to store the reason itself.
  return FORWARD(visitColumnsInRangeWithOneConstraint(TableFields, KeyFieldName, KeyFieldValue, RangeFieldName,
                                                      From, To, Columns, EachRow, FollowRange));
}

tovel_result tovel_Table::fetchAllTwoComparisonWithOneConstraintMultiple(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldName3,
    const S& Comparitor3, const tovel_StringMap& Value2and3, const S& DestFieldName,
    tovel_StringList& DestValues) {
  // Value2and3 carries the values for keys 2 and 3 together, which is why the parameter list has
  // their names and operators but no KeyFieldValue2 or KeyFieldValue3.
  return FORWARD(fetchAllTwoComparisonWithOneConstraintMultiple(
      TableFields, KeyFieldName, KeyFieldValue, KeyFieldName2, Comparitor2, KeyFieldName3,
      Comparitor3, Value2and3, DestFieldName, DestValues));
}

tovel_result tovel_Table::fetchAllTwoComparisonWithNoConstraint(
    const Fields& TableFields, const S& KeyFieldName2, const S& Comparitor2,
    const S& KeyFieldValue2, const S& KeyFieldName3, const S& Comparitor3,
    const S& KeyFieldValue3, const S& DestFieldName, tovel_StringList& DestValues) {
  // The numbering starts at 2 because the constraint, key 1 in the related calls, is absent. Keys
  // 2 and 3 keep the places they have in fetchAllTwoComparisonWithOneConstraint.
  return FORWARD(fetchAllTwoComparisonWithNoConstraint(TableFields, KeyFieldName2, Comparitor2,
                                                       KeyFieldValue2, KeyFieldName3,
                                                       Comparitor3, KeyFieldValue3,
                                                       DestFieldName, DestValues));
}

tovel_result tovel_Table::countAllNamedByOneKey(const Fields& TableFields, const S& KeyFieldName,
                                                const S& KeyFieldValue, uint32_t& Count) {
  return FORWARD(countAllNamedByOneKey(TableFields, KeyFieldName, KeyFieldValue, Count));
}

tovel_result tovel_Table::countAllNamedByTwoKey(const Fields& TableFields, const S& KeyFieldName,
                                                const S& KeyFieldValue, const S& KeyFieldName2,
                                                const S& KeyFieldValue2, uint32_t& Count) {
  return FORWARD(countAllNamedByTwoKey(TableFields, KeyFieldName, KeyFieldValue, KeyFieldName2,
                                       KeyFieldValue2, Count));
}

tovel_result tovel_Table::countAllNamedByThreeKey(const Fields& TableFields,
                                                  const S& KeyFieldName, const S& KeyFieldValue,
                                                  const S& KeyFieldName2,
                                                  const S& KeyFieldValue2,
                                                  const S& KeyFieldName3,
                                                  const S& KeyFieldValue3, uint32_t& Count) {
  return FORWARD(countAllNamedByThreeKey(TableFields, KeyFieldName, KeyFieldValue, KeyFieldName2,
                                         KeyFieldValue2, KeyFieldName3, KeyFieldValue3, Count));
}

tovel_result tovel_Table::countAllNamedByTwoKeyWithComparitor(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& KeyFieldName2, const S& Comparitor, const S& KeyFieldValue2, uint32_t& Count) {
  // Comparitor applies to the second key alone; the first has no operator. countAllNamedByTwoKey
  // is the form in which neither key has one.
  return FORWARD(countAllNamedByTwoKeyWithComparitor(TableFields, KeyFieldName, KeyFieldValue,
                                                     KeyFieldName2, Comparitor, KeyFieldValue2,
                                                     Count));
}

tovel_result tovel_Table::countAllNamedByOneKeyGroupedByOneField(const Fields& TableFields,
                                                                 const S& KeyFieldName,
                                                                 const S& KeyFieldValue,
                                                                 const S& GroupFieldName,
                                                                 tovel_CountMap& Counts) {
  // Asks for the counts of all groups in one backend call, where countAllNamedByTwoKey would need
  // one call for each value of the group field.
  return FORWARD(countAllNamedByOneKeyGroupedByOneField(TableFields, KeyFieldName, KeyFieldValue,
                                                        GroupFieldName, Counts));
}

tovel_result tovel_Table::determineStartEndWithOneKey(const Fields& TableFields,
                                                      const S& KeyFieldName,
                                                      const S& KeyFieldValue,
                                                      const S& SortFieldName,
                                                      const S& DestFieldName, S& FirstValue,
                                                      S& LastValue) {
  // SortFieldName gives the order and DestFieldName the values returned, so the ends are those of
  // the sort order. Rows that hold 7, 3 and 9 in that order have the ends 7 and 9, although 3 is
  // the smallest.
  return FORWARD(determineStartEndWithOneKey(TableFields, KeyFieldName, KeyFieldValue,
                                             SortFieldName, DestFieldName, FirstValue,
                                             LastValue));
}

tovel_result tovel_Table::determineCountStartEndWithOneKey(
    const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
    const S& SortFieldName, const S& DestFieldName, S& FirstValue, S& LastValue,
    uint32_t& Count) {
  // Asks for the two ends and the count together, so a caller that needs all three makes one call
  // and tests one result.
  return FORWARD(determineCountStartEndWithOneKey(TableFields, KeyFieldName, KeyFieldValue,
                                                  SortFieldName, DestFieldName, FirstValue,
                                                  LastValue, Count));
}

tovel_result tovel_Table::findNextWithOneKey(const Fields& TableFields, const S& KeyFieldName,
                                             const S& KeyFieldValue, const S& FirstFieldName,
                                             const S& FirstFieldValue, S& NextValue) {
  return FORWARD(findNextWithOneKey(TableFields, KeyFieldName, KeyFieldValue, FirstFieldName,
                                    FirstFieldValue, NextValue));
}

tovel_result tovel_Table::findPreviousWithOneKey(const Fields& TableFields,
                                                 const S& KeyFieldName, const S& KeyFieldValue,
                                                 const S& FirstFieldName,
                                                 const S& FirstFieldValue, S& PreviousValue,
                                                 const S& TagName) {
  // Takes a TagName, which findNextWithOneKey does not have, so the two directions cannot be
  // exchanged by changing the method name alone. It comes after the output parameter.
  return FORWARD(findPreviousWithOneKey(TableFields, KeyFieldName, KeyFieldValue, FirstFieldName,
                                        FirstFieldValue, PreviousValue, TagName));
}

tovel_result tovel_Table::findLargestOrSmallest(const Fields& TableFields, const S& KeyFieldName,
                                                S& Value, bool Largest) {
  tovel_assert(FieldIsIndexed(TableFields, KeyFieldName));
  // The parentheses matter: + binds tighter than ?:, so without them the key name would be added
  // to the "smallest" text alone.
  TOVEL_TRACE((Largest ? "Find largest for one key: " : "Find smallest for one key: ") +
              InQuotes(KeyFieldName));
  return FORWARD(findLargestOrSmallest(TableFields, KeyFieldName, Value, Largest));
}

tovel_result tovel_Table::fetchSomeWithOneKey(const Fields& TableFields, uint32_t MaxToReturn,
                                              const S& KeyFieldName, const S& Comparitor,
                                              const S& KeyFieldValue, const S& SortFieldName,
                                              const S& ReturnFieldName,
                                              tovel_StringList& DestValues) {
  // Traced before the asserts, so the query's text is already out when one of them reports.
  TOVEL_TRACE(fetch_some_trace(MaxToReturn, "one key",
                               {{KeyFieldName, Comparitor, KeyFieldValue}}, SortFieldName));
  tovel_assert(MaxToReturnIsReasonable(MaxToReturn));
  // In this form the sort field must be indexed, while the key needs no more than a known type.
  // The forms with two and three keys ask for an index on each key as well.
  tovel_assert(FieldIsIndexed(TableFields, SortFieldName));
  tovel_assert(FieldIsKnownDatatype(TableFields, KeyFieldName));
  tovel_assert(FieldIsKnownDatatype(TableFields, ReturnFieldName));
  return FORWARD(fetchSomeWithOneKey(TableFields, MaxToReturn, KeyFieldName, Comparitor,
                                     KeyFieldValue, SortFieldName, ReturnFieldName, DestValues));
}

tovel_result tovel_Table::fetchSomeWithTwoKey(const Fields& TableFields, uint32_t MaxToReturn,
                                              const S& KeyFieldName, const S& Comparitor,
                                              const S& KeyFieldValue, const S& KeyFieldName2,
                                              const S& Comparitor2, const S& KeyFieldValue2,
                                              const S& SortFieldName, const S& ReturnFieldName,
                                              tovel_StringList& DestValues) {
  TOVEL_TRACE(fetch_some_trace(MaxToReturn, "two keys",
                               {{KeyFieldName, Comparitor, KeyFieldValue},
                                {KeyFieldName2, Comparitor2, KeyFieldValue2}},
                               SortFieldName));
  // Limits outside 1 to 3000000 are reported before the search. The sort field and both keys must
  // carry Sort in the schema; the field returned needs only a known type.
  tovel_assert(MaxToReturnIsReasonable(MaxToReturn));
  tovel_assert(FieldIsIndexed(TableFields, SortFieldName));
  tovel_assert(FieldIsIndexed(TableFields, KeyFieldName));
  tovel_assert(FieldIsIndexed(TableFields, KeyFieldName2));
  tovel_assert(FieldIsKnownDatatype(TableFields, ReturnFieldName));
  return FORWARD(fetchSomeWithTwoKey(TableFields, MaxToReturn, KeyFieldName, Comparitor,
                                     KeyFieldValue, KeyFieldName2, Comparitor2, KeyFieldValue2,
                                     SortFieldName, ReturnFieldName, DestValues));
}

tovel_result tovel_Table::fetchSomeWithThreeKey(
    const Fields& TableFields, uint32_t MaxToReturn, const S& KeyFieldName, const S& Comparitor,
    const S& KeyFieldValue, const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
    const S& KeyFieldName3, const S& Comparitor3, const S& KeyFieldValue3,
    const S& SortFieldName, const S& ReturnFieldName, tovel_StringList& DestValues) {
  TOVEL_TRACE(fetch_some_trace(MaxToReturn, "three keys",
                               {{KeyFieldName, Comparitor, KeyFieldValue},
                                {KeyFieldName2, Comparitor2, KeyFieldValue2},
                                {KeyFieldName3, Comparitor3, KeyFieldValue3}},
                               SortFieldName));
  // The rules of the two-key form with one key more, so four fields need an index here. A schema
  // change that drops Sort from one of them trips these asserts.
  tovel_assert(MaxToReturnIsReasonable(MaxToReturn));
  tovel_assert(FieldIsIndexed(TableFields, SortFieldName));
  tovel_assert(FieldIsIndexed(TableFields, KeyFieldName));
  tovel_assert(FieldIsIndexed(TableFields, KeyFieldName2));
  tovel_assert(FieldIsIndexed(TableFields, KeyFieldName3));
  tovel_assert(FieldIsKnownDatatype(TableFields, ReturnFieldName));
  return FORWARD(fetchSomeWithThreeKey(TableFields, MaxToReturn, KeyFieldName, Comparitor,
                                       KeyFieldValue, KeyFieldName2, Comparitor2, KeyFieldValue2,
                                       KeyFieldName3, Comparitor3, KeyFieldValue3, SortFieldName,
                                       ReturnFieldName, DestValues));
}

tovel_result tovel_Table::findFirstWithOneKey(const Fields& TableFields, const S& KeyFieldName,
                                              const S& Comparitor, const S& KeyFieldValue,
                                              const S& SortFieldName, const S& ReturnFieldName,
                                              S& ReturnValue) {
  TOVEL_TRACE("Fetch first using one key: " + InQuotes(KeyFieldName) + Comparitor +
              InQuotes(KeyFieldValue) + " SORTED BY " + InQuotes(SortFieldName));
  // Asserts an index on the key and not on the sort field, the reverse of fetchSomeWithOneKey.
  // SortFieldName is traced and passed on without a check.
  tovel_assert(FieldIsIndexed(TableFields, KeyFieldName));
  return FORWARD(findFirstWithOneKey(TableFields, KeyFieldName, Comparitor, KeyFieldValue,
                                     SortFieldName, ReturnFieldName, ReturnValue));
}

tovel_result tovel_Table::findFirstWithTwoKey(const Fields& TableFields, const S& KeyFieldName,
                                              const S& Comparitor, const S& KeyFieldValue,
                                              const S& KeyFieldName2, const S& Comparitor2,
                                              const S& KeyFieldValue2, const S& SortFieldName,
                                              const S& ReturnFieldName, S& ReturnValue) {
  // Takes a name, an operator and a value for each key, then the sort and result fields. No trace
  // or assert comes first, so a wrong field name shows here only in what the backend answers.
  return FORWARD(findFirstWithTwoKey(TableFields, KeyFieldName, Comparitor, KeyFieldValue,
                                     KeyFieldName2, Comparitor2, KeyFieldValue2, SortFieldName,
                                     ReturnFieldName, ReturnValue));
}

tovel_result tovel_Table::findFirstWithThreeKey(
    const Fields& TableFields, const S& KeyFieldName, const S& Comparitor,
    const S& KeyFieldValue, const S& KeyFieldName2, const S& Comparitor2,
    const S& KeyFieldValue2, const S& KeyFieldName3, const S& Comparitor3,
    const S& KeyFieldValue3, const S& SortFieldName, const S& ReturnFieldName,
    S& ReturnValue) {
  // Nine strings describe the three conditions before the sort and result fields follow.
  // ReturnValue is a single string and not a list, so it must be read only after the result was
  // tested.
  return FORWARD(findFirstWithThreeKey(TableFields, KeyFieldName, Comparitor, KeyFieldValue,
                                       KeyFieldName2, Comparitor2, KeyFieldValue2, KeyFieldName3,
                                       Comparitor3, KeyFieldValue3, SortFieldName,
                                       ReturnFieldName, ReturnValue));
}

tovel_result tovel_Table::fetchSomeAroundRelative(
    const Fields& TableFields, const S& KeyFieldName, const S& Comparitor1,
    const S& KeyFieldValue, const S& KeyFieldName2, const S& Comparitor2,
    const S& KeyFieldValue2, const S& DestFieldName, const uint32_t& StartRecord,
    const uint32_t& NumRecords, const bool& CountFromEnd, tovel_StringList& DestValues,
    bool& ReachedEnd, tovel_StringList& ExtraValues1, tovel_StringList& ExtraValues2,
    tovel_StringList& ExtraValues3, const S& ExtraFieldName1, const S& ExtraFieldName2,
    const S& ExtraFieldName3, const S& SortFieldName) {
  // The output lists ExtraValues1 to 3 stand before the field names ExtraFieldName1 to 3 that
  // belong to them, and the sort field comes last. NumRecords is not held to the range of
  // MaxToReturnIsReasonable, so the caller has to choose a sensible size.
  return FORWARD(fetchSomeAroundRelative(
      TableFields, KeyFieldName, Comparitor1, KeyFieldValue, KeyFieldName2, Comparitor2,
      KeyFieldValue2, DestFieldName, StartRecord, NumRecords, CountFromEnd, DestValues,
      ReachedEnd, ExtraValues1, ExtraValues2, ExtraValues3, ExtraFieldName1, ExtraFieldName2,
      ExtraFieldName3, SortFieldName));
}

// --- deletions -----------------------------------------------------------

tovel_result tovel_Table::deleteOneByTwoKeys(const Fields& TableFields, const S& KeyFieldName,
                                             const S& KeyFieldValue, const S& KeyFieldName2,
                                             const S& KeyFieldValue2) {
  // Gives back no count, unlike the deleteAll calls, so the result is all a caller learns.
  return FORWARD(
      deleteOneByTwoKeys(TableFields, KeyFieldName, KeyFieldValue, KeyFieldName2, KeyFieldValue2));
}

tovel_result tovel_Table::deleteAllNamedByOneKey(const Fields& TableFields,
                                                 const S& KeyFieldName, const S& KeyFieldValue,
                                                 uint32_t& Count) {
  // A deleted record in an xBase file is marked and stays in the file until a pack, so deleting
  // rows does not by itself shrink the table. Count is the backend's to set and is left alone when
  // there is none.
  return FORWARD(deleteAllNamedByOneKey(TableFields, KeyFieldName, KeyFieldValue, Count));
}

tovel_result tovel_Table::deleteAllNamedByTwoKey(const Fields& TableFields,
                                                 const S& KeyFieldName, const S& KeyFieldValue,
                                                 const S& KeyFieldName2,
                                                 const S& KeyFieldValue2, uint32_t& Count) {
  // Both pairs are passed on, and the second narrows what deleteAllNamedByOneKey would take.
  // Leaving it out by calling the other method would delete more rows, not fail.
  return FORWARD(deleteAllNamedByTwoKey(TableFields, KeyFieldName, KeyFieldValue, KeyFieldName2,
                                        KeyFieldValue2, Count));
}

tovel_result tovel_Table::deleteBulkNamedByOneKeyManyValues(const Fields& TableFields,
                                                            const S& KeyFieldName,
                                                            const tovel_StringList& KeyFieldValues,
                                                            bool All, uint32_t& Count) {
  // The whole list goes down in one call, and Count is one number for the list, not one for each
  // value. An empty list is not caught here but passed on like the rest.
  return FORWARD(
      deleteBulkNamedByOneKeyManyValues(TableFields, KeyFieldName, KeyFieldValues, All, Count));
}
