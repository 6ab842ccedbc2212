// The seam between the storage interface tovel_Table and a storage backend.
// A backend implements every operation of tovel_Parent_Table with the
// arguments and meaning of the tovel_Table operation of the same name; the
// row-at-a-time operations that take a reader are ordinary members of each
// backend, taking its own reader type. The only backend of this system is the
// xBase one ('c'); 'd' (SQL) names a storage the system does not have.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/tablefield.h"
#include "foundation/result.h"

// The underlying type is fixed as char and each enumerator is one letter, so a value converts
// directly to a single character. The enum is unscoped: its names are visible without a prefix
// wherever this header is included.
enum DatabaseType : char {
  DatabaseTypeDefault = 'u',  // the configured storage
  DatabaseTypeXBase = 'c',
  DatabaseTypeSQL = 'd',
};

using tovel_StringList = std::deque<std::string>;
using tovel_StringMap = std::map<std::string, std::string>;
using tovel_CountMap = std::map<std::string, uint32_t>;
// One row's values of the columns a visit names, in their order, viewed
// where the table holds them: they last until the visitor returns.
using tovel_RowColumns = std::vector<std::string_view>;
using tovel_RowVisitor = std::function<void(const tovel_RowColumns&)>;

// The purge rules of the members table copy (defined with the member data).
class members2delete;

// Declares no operation besides the destructor, so code holding a reader through this base can
// only own and destroy it. Moving through rows needs the backend's own reader type, as in the
// xBase moveToFirstRow and moveNext.
class tovel_Parent_Table_Reader {
 public:
  // Pure to keep the class abstract, yet the destructor of a derived reader still calls it. It
  // therefore needs a definition outside the class, without which a program using a derived reader
  // does not link.
  virtual ~tovel_Parent_Table_Reader() = 0;
};

// Nearly all operations are given the column map on each call. Apart from type(), each one returns
// only its outcome and hands results back through reference parameters, so check the return value
// before using them. Since every operation is pure, adding one here obliges each concrete backend
// to implement it.
class tovel_Parent_Table {
 public:
  virtual ~tovel_Parent_Table() = 0;

  using Fields = tovel_FieldMap;
  using S = std::string;

  virtual tovel_result GetTotalNumberOfRowsInTable(uint32_t& count) = 0;
  virtual tovel_result GetChangeStamp(S& stamp) = 0;
  // No row or position comes back, only success or failure. The row meant for update is therefore
  // state of the backend object, and two updates on the same object should not be interleaved:
  // finish one with CommitUpdate before finding the next row.
  virtual tovel_result findOneByValueForUpdate(const Fields& TableFields, const S& KeyFieldName,
                                               const S& KeyFieldValue) = 0;
  // The first column and value form the constraint and have no comparator; the second column has
  // one, passed as text between its name and its value. Names, comparators and values are all
  // plain strings, so swapped arguments compile without complaint.
  virtual tovel_result fetchAllOneComparisonWithOneConstraint(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
      const S& DestFieldName, tovel_StringList& DestValues) = 0;
  // Adds a third column with its own comparator. The two compared columns may carry the same name,
  // which lets a lower and an upper bound enclose a range.
  virtual tovel_result fetchAllTwoComparisonWithOneConstraint(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
      const S& KeyFieldName3, const S& Comparitor3, const S& KeyFieldValue3,
      const S& DestFieldName, tovel_StringList& DestValues) = 0;
  // The two compared columns and their comparators are fixed for the call, while the map supplies
  // many value pairs: its key goes with KeyFieldName2, its mapped value with KeyFieldName3. A map
  // holds a key once, so two pairs sharing the same second-column value cannot be passed together.
  virtual tovel_result fetchAllTwoComparisonWithOneConstraintMultiple(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldName3,
      const S& Comparitor3, const tovel_StringMap& Value2and3, const S& DestFieldName,
      tovel_StringList& DestValues) = 0;
  // Rows go to the callback one at a time instead of being collected. Element i of a row belongs
  // to Columns[i], and a visitor that wants to keep a value must copy it into a string. The range
  // is given by two bounds, without comparators.
  virtual tovel_result visitColumnsInRangeWithOneConstraint(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& RangeFieldName, const S& From, const S& To, const tovel_StringList& Columns,
      const tovel_RowVisitor& EachRow, bool FollowRange) = 0;
  // The parameter numbers start at 2 so that they match the variant with a constraint; only the
  // leading column and value are gone.
  virtual tovel_result fetchAllTwoComparisonWithNoConstraint(
      const Fields& TableFields, const S& KeyFieldName2, const S& Comparitor2,
      const S& KeyFieldValue2, const S& KeyFieldName3, const S& Comparitor3,
      const S& KeyFieldValue3, const S& DestFieldName, tovel_StringList& DestValues) = 0;
  virtual tovel_result fetchAllOfOneColumn(const Fields& TableFields, const S& FieldName,
                                           tovel_StringList& Values) = 0;
  // The result is a map, so it comes out ordered by key and holds one entry per key. When several
  // rows share a key, only one of their values can be represented; use a list operation where each
  // row counts.
  virtual tovel_result fetchAllKeyValuePairs(const Fields& TableFields, const S& KeyFieldName,
                                             const S& ValueFieldName, tovel_StringMap& Pairs) = 0;
  // The column that orders the rows is separate from the one returned, so the values in DestValues
  // need not themselves be in ascending order.
  virtual tovel_result fetchAllNamedByOneKeySorted(const Fields& TableFields,
                                                   const S& KeyFieldName, const S& KeyFieldValue,
                                                   const S& SortFieldName, const S& DestFieldName,
                                                   tovel_StringList& DestValues) = 0;
  virtual tovel_result countAllNamedByOneKey(const Fields& TableFields, const S& KeyFieldName,
                                             const S& KeyFieldValue, uint32_t& Count) = 0;
  // Counts maps each value of the group column to its number of rows. Look a group up with find(),
  // because operator[] on a missing group would insert an entry with count 0.
  virtual tovel_result countAllNamedByOneKeyGroupedByOneField(const Fields& TableFields,
                                                              const S& KeyFieldName,
                                                              const S& KeyFieldValue,
                                                              const S& GroupFieldName,
                                                              tovel_CountMap& Counts) = 0;
  virtual tovel_result countAllNamedByTwoKey(const Fields& TableFields, const S& KeyFieldName,
                                             const S& KeyFieldValue, const S& KeyFieldName2,
                                             const S& KeyFieldValue2, uint32_t& Count) = 0;
  // The comparator applies to the second column only and sits between its name and value. The
  // first column has none, just as in countAllNamedByTwoKey.
  virtual tovel_result countAllNamedByTwoKeyWithComparitor(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& Comparitor, const S& KeyFieldValue2, uint32_t& Count) = 0;
  virtual tovel_result countAllNamedByThreeKey(const Fields& TableFields, const S& KeyFieldName,
                                               const S& KeyFieldValue, const S& KeyFieldName2,
                                               const S& KeyFieldValue2, const S& KeyFieldName3,
                                               const S& KeyFieldValue3, uint32_t& Count) = 0;
  virtual tovel_result fetchAllNamedByTwoKeySorted(const Fields& TableFields,
                                                   const S& KeyFieldName, const S& KeyFieldValue,
                                                   const S& KeyFieldName2,
                                                   const S& KeyFieldValue2,
                                                   const S& SortFieldName, const S& DestFieldName,
                                                   tovel_StringList& DestValues) = 0;
  virtual tovel_result fetchAllNamedByThreeKeySorted(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& KeyFieldValue2, const S& KeyFieldName3,
      const S& KeyFieldValue3, const S& SortFieldName, const S& DestFieldName,
      tovel_StringList& DestValues) = 0;
  // Ten string parameters stand side by side here: four name and value pairs, then the sort column
  // and the returned column. The compiler cannot tell them apart, so check their order at each
  // call.
  virtual tovel_result fetchAllNamedByFourKeySorted(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& KeyFieldValue2, const S& KeyFieldName3,
      const S& KeyFieldValue3, const S& KeyFieldName4, const S& KeyFieldValue4,
      const S& SortFieldName, const S& DestFieldName, tovel_StringList& DestValues) = 0;
  // The first field supplies the map key and the second its value. The map orders itself by key,
  // which is why no sort column is taken, and rows with an equal first field share a single entry.
  virtual tovel_result fetchAllNamedByOneKeyPaired(const Fields& TableFields,
                                                   const S& KeyFieldName, const S& KeyFieldValue,
                                                   const S& FirstFieldName,
                                                   const S& SecondFieldName,
                                                   tovel_StringMap& Pairs) = 0;
  virtual tovel_result fetchAllNamedByTwoKeyPaired(const Fields& TableFields,
                                                   const S& KeyFieldName, const S& KeyFieldValue,
                                                   const S& KeyFieldName2,
                                                   const S& KeyFieldValue2,
                                                   const S& FirstFieldName,
                                                   const S& SecondFieldName,
                                                   tovel_StringMap& Pairs) = 0;
  virtual tovel_result fetchAllNamedByThreeKeyPaired(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& KeyFieldValue2, const S& KeyFieldName3,
      const S& KeyFieldValue3, const S& FirstFieldName, const S& SecondFieldName,
      tovel_StringMap& Pairs) = 0;
  // The argument order differs from the sibling operations: the three extra output lists come
  // before the names of their columns, and the sort column comes last instead of before the
  // returned column. ExtraValues1 belongs to ExtraFieldName1, and so on. ReachedEnd is an output,
  // whereas CountFromEnd is an input.
  virtual tovel_result fetchSomeAroundRelative(
      const Fields& TableFields, const S& KeyFieldName, const S& Comparitor1,
      const S& KeyFieldValue, const S& KeyFieldName2, const S& Comparitor2,
      const S& KeyFieldValue2, const S& DestFieldName, const uint32_t& StartRecord,
      const uint32_t& NumRecords, const bool& CountFromEnd, tovel_StringList& DestValues,
      bool& ReachedEnd, tovel_StringList& ExtraValues1, tovel_StringList& ExtraValues2,
      tovel_StringList& ExtraValues3, const S& ExtraFieldName1, const S& ExtraFieldName2,
      const S& ExtraFieldName3, const S& SortFieldName) = 0;
  virtual tovel_result determineStartEndWithOneKey(const Fields& TableFields,
                                                   const S& KeyFieldName, const S& KeyFieldValue,
                                                   const S& SortFieldName, const S& DestFieldName,
                                                   S& FirstValue, S& LastValue) = 0;
  // Joins the results of countAllNamedByOneKey and determineStartEndWithOneKey in one call.
  // Calling those two separately would leave a gap in which the table could change.
  virtual tovel_result determineCountStartEndWithOneKey(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& SortFieldName, const S& DestFieldName, S& FirstValue, S& LastValue,
      uint32_t& Count) = 0;
  virtual tovel_result findNextWithOneKey(const Fields& TableFields, const S& KeyFieldName,
                                          const S& KeyFieldValue, const S& FirstFieldName,
                                          const S& FirstFieldValue, S& NextValue) = 0;
  // Not a mirror image of findNextWithOneKey: it takes an additional TagName, placed after the
  // output parameter.
  virtual tovel_result findPreviousWithOneKey(const Fields& TableFields, const S& KeyFieldName,
                                              const S& KeyFieldValue, const S& FirstFieldName,
                                              const S& FirstFieldValue, S& PreviousValue,
                                              const S& TagName) = 0;
  // In the xBase backend the column should be a sorted one of numeric or date type, and only keys
  // above zero count. If no row has such a key, the call fails and leaves Value empty, so an empty
  // table is reported as a failure.
  virtual tovel_result findLargestOrSmallest(const Fields& TableFields, const S& KeyFieldName,
                                             S& Value, bool Largest) = 0;
  // Here even the first key has a comparator, unlike in the fetchAll operations. Because
  // MaxToReturn limits the result, the sort column can affect which rows are returned and not just
  // their order.
  virtual tovel_result fetchSomeWithOneKey(const Fields& TableFields, uint32_t MaxToReturn,
                                           const S& KeyFieldName, const S& Comparitor,
                                           const S& KeyFieldValue, const S& SortFieldName,
                                           const S& ReturnFieldName,
                                           tovel_StringList& DestValues) = 0;
  virtual tovel_result fetchSomeWithTwoKey(const Fields& TableFields, uint32_t MaxToReturn,
                                           const S& KeyFieldName, const S& Comparitor,
                                           const S& KeyFieldValue, const S& KeyFieldName2,
                                           const S& Comparitor2, const S& KeyFieldValue2,
                                           const S& SortFieldName, const S& ReturnFieldName,
                                           tovel_StringList& DestValues) = 0;
  virtual tovel_result fetchSomeWithThreeKey(
      const Fields& TableFields, uint32_t MaxToReturn, const S& KeyFieldName, const S& Comparitor,
      const S& KeyFieldValue, const S& KeyFieldName2, const S& Comparitor2,
      const S& KeyFieldValue2, const S& KeyFieldName3, const S& Comparitor3,
      const S& KeyFieldValue3, const S& SortFieldName, const S& ReturnFieldName,
      tovel_StringList& DestValues) = 0;
  // Takes the same keys and sort column as fetchSomeWithOneKey but gives a single string, so there
  // is no limit to pass.
  virtual tovel_result findFirstWithOneKey(const Fields& TableFields, const S& KeyFieldName,
                                           const S& Comparitor, const S& KeyFieldValue,
                                           const S& SortFieldName, const S& ReturnFieldName,
                                           S& ReturnValue) = 0;
  virtual tovel_result findFirstWithTwoKey(const Fields& TableFields, const S& KeyFieldName,
                                           const S& Comparitor, const S& KeyFieldValue,
                                           const S& KeyFieldName2, const S& Comparitor2,
                                           const S& KeyFieldValue2, const S& SortFieldName,
                                           const S& ReturnFieldName, S& ReturnValue) = 0;
  virtual tovel_result findFirstWithThreeKey(
      const Fields& TableFields, const S& KeyFieldName, const S& Comparitor,
      const S& KeyFieldValue, const S& KeyFieldName2, const S& Comparitor2,
      const S& KeyFieldValue2, const S& KeyFieldName3, const S& Comparitor3,
      const S& KeyFieldValue3, const S& SortFieldName, const S& ReturnFieldName,
      S& ReturnValue) = 0;
  // A map of values can name each column only once. The last parameter has the same type and place
  // as the exclusive flag of createRowOnce but not its meaning, so changing one call into the
  // other compiles silently.
  virtual tovel_result createRow(const Fields& TableFields, const tovel_StringMap& Values,
                                 bool Unused) = 0;
  // Opens the table, appends the row and closes the handle again, the
  // database lock taken once and the values made ready before it.
  virtual tovel_result createRowOnce(const Fields& TableFields, const tovel_StringMap& Values,
                                     bool exclusive) = 0;
  virtual tovel_result CommitUpdate(const Fields& TableFields, const S& KeyFieldName,
                                    const S& KeyFieldValue) = 0;
  // The only delete operation here that is not given the column map.
  virtual tovel_result deleteRowOneByValue(const S& KeyFieldName, const S& KeyFieldValue) = 0;
  // Two answers come back: the return value tells whether the question could be settled, and
  // Deleted holds the answer. Deleted means nothing after a failure.
  virtual tovel_result IsThisRowDeleted(const Fields& TableFields, const S& KeyFieldName,
                                        const S& KeyFieldValue, bool& Deleted) = 0;
  virtual tovel_result deleteOneByTwoKeys(const Fields& TableFields, const S& KeyFieldName,
                                          const S& KeyFieldValue, const S& KeyFieldName2,
                                          const S& KeyFieldValue2) = 0;
  virtual tovel_result deleteAllNamedByOneKey(const Fields& TableFields, const S& KeyFieldName,
                                              const S& KeyFieldValue, uint32_t& Count) = 0;
  virtual tovel_result deleteAllNamedByTwoKey(const Fields& TableFields, const S& KeyFieldName,
                                              const S& KeyFieldValue, const S& KeyFieldName2,
                                              const S& KeyFieldValue2, uint32_t& Count) = 0;
  // Count is one total for the whole list of values, not a figure per value.
  virtual tovel_result deleteBulkNamedByOneKeyManyValues(const Fields& TableFields,
                                                         const S& KeyFieldName,
                                                         const tovel_StringList& KeyFieldValues,
                                                         bool All, uint32_t& Count) = 0;
  // Names a column but no row, as does appendToNamedField, so a row must already be current, for
  // example through findOneByValueForUpdate.
  virtual tovel_result setNamedField(const S& FieldName, const S& FieldValue) = 0;
  virtual tovel_result appendToNamedField(const S& FieldName, const S& Suffix) = 0;
  virtual tovel_result open(bool exclusive) = 0;
  virtual tovel_result close() = 0;
  virtual tovel_result setTableAlias(const S& TableAliasSetting) = 0;
  // The file name is kept in lower case, so getTableFilename may not return the spelling given
  // here: "Members" comes back as "members".
  virtual tovel_result setTableFilename(const Fields& TableFields, const S& TableName,
                                        const S& TableFilenameSetting) = 0;
  // The alias and the (lower-cased) file name the table was given.
  virtual tovel_result getTableAlias(S& TableAliasOut) const = 0;
  virtual tovel_result getTableFilename(S& TableFilenameOut) const = 0;
  virtual tovel_result createTable(const Fields& TableFields, const S& TableName,
                                   const S& TableFilenameSetting, bool KeepExisting) = 0;
  // Deleting in an xBase table only marks the row. Packing removes the marked rows and renumbers
  // those after them, so a row number taken earlier may then point at another row.
  virtual tovel_result packTable() = 0;
  // The row number is signed while the row count is unsigned, so comparing the two needs a
  // deliberate conversion.
  virtual tovel_result getRowNumber(int32_t& RowNumber) = 0;
  // The xBase backend opens both tables itself, the source in the database directory and the
  // destination in the upgrade directory, so the names must contain no directory separator. Fast
  // also leaves out rows whose outmail status is done. PurgeRules may be null, which drops no live
  // row, and is meant for the members table only. After a failure the destination may be partly
  // filled and must not be swapped in.
  virtual tovel_result copyAllDataForTableFromDbToDbupgrade(const Fields& TableFields,
                                                            const S& DisplayName,
                                                            const S& SourceTableName,
                                                            const S& DestinationTableName,
                                                            bool Fast,
                                                            members2delete* PurgeRules) = 0;
  // Identifies the concrete backend. Code that needs the row-at-a-time operations must know this,
  // since they are not part of this interface.
  virtual DatabaseType type() const = 0;
};
