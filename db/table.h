// tovel_Table: the one storage interface of the system. Every table class owns
// one and reaches its table only through it. It checks its arguments against
// the table's field map (a failed check writes an assertion, notice or trace
// line and never stops the call), writes the debug trace lines, and hands each
// request to its backend. Every value crosses as a string: dates "CCYYMMDD",
// logicals "T"/"F", numbers unpadded decimal. Exceptions from the standard
// library are caught here and turned into failure. The backend takes the
// database lock (Semaphores->TableLock) around every engine call.
#pragma once

#include <cstdint>
#include <string>

#include "db/backend.h"

class tovel_Table;

// The cursor token of the row-at-a-time operations: it carries only the
// storage type of its table object; the position is the backend's current row.
class tovel_Table_Reader {
 public:
  explicit tovel_Table_Reader(const tovel_Table& table);
  ~tovel_Table_Reader();
  tovel_Table_Reader(const tovel_Table_Reader&) = delete;
  tovel_Table_Reader& operator=(const tovel_Table_Reader&) = delete;

  DatabaseType ReaderType;
  tovel_Parent_Table_Reader* aReader = nullptr;
};

class tovel_Table {
 public:
  using Fields = tovel_FieldMap;
  using S = std::string;

  explicit tovel_Table(DatabaseType type = DatabaseTypeDefault);
  ~tovel_Table();
  tovel_Table(const tovel_Table&) = delete;
  tovel_Table& operator=(const tovel_Table&) = delete;

  DatabaseType type() const;

  // Set-up.
  tovel_result setTableFilename(const Fields& TableFields, const S& TableName,
                                const S& TableFilenameSetting);
  tovel_result open(bool exclusive);
  tovel_result setTableAlias(const S& TableAliasSetting);
  tovel_result close();
  tovel_result createTable(const Fields& TableFields, const S& TableName,
                           const S& TableFilenameSetting, bool KeepExisting);
  tovel_result packTable();
  tovel_result GetTotalNumberOfRowsInTable(uint32_t& count);
  // A text that changes whenever this process changes the table's rows
  // (appends, field changes, erasures, packs) or reads it afresh; the same
  // text means the same rows, as far as this process's own changes go.
  tovel_result GetChangeStamp(S& stamp);
  tovel_result copyAllDataForTableFromDbToDbupgrade(const Fields& TableFields,
                                                    const S& DisplayName,
                                                    const S& SourceTableName,
                                                    const S& DestinationTableName, bool Fast,
                                                    members2delete* PurgeRules);

  // Row at a time, with a reader.
  tovel_result findOneByValue(const Fields& TableFields, const S& KeyFieldName,
                              const S& KeyFieldValue, tovel_Table_Reader& Reader);
  tovel_result findOneByValueNot(const Fields& TableFields, const S& KeyFieldName,
                                 const S& KeyFieldValue, tovel_Table_Reader& Reader);
  tovel_result findOneByTwoKeys(const Fields& TableFields, const S& KeyFieldName,
                                const S& KeyFieldValue, const S& KeyFieldName2,
                                const S& KeyFieldValue2, tovel_Table_Reader& Reader);
  tovel_result findOneByThreeKeys(const Fields& TableFields, const S& KeyFieldName,
                                  const S& KeyFieldValue, const S& KeyFieldName2,
                                  const S& KeyFieldValue2, const S& KeyFieldName3,
                                  const S& KeyFieldValue3, tovel_Table_Reader& Reader);
  tovel_result findOneComparisonWithOneConstraint(const Fields& TableFields,
                                                  const S& KeyFieldName, const S& KeyFieldValue,
                                                  const S& KeyFieldName2, const S& Comparitor,
                                                  const S& KeyFieldValue2,
                                                  tovel_Table_Reader& Reader);
  tovel_result findTwoComparisonWithOneConstraint(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
      const S& KeyFieldName3, const S& Comparitor3, const S& KeyFieldValue3,
      tovel_Table_Reader& Reader);
  tovel_result fetchCurrentRow(const Fields& TableFields, tovel_StringMap& Row,
                               tovel_Table_Reader& Reader);
  tovel_result fetchNamedField(const S& FieldName, S& FieldValue, tovel_Table_Reader& Reader);
  // The last Most bytes of memo column FieldName, untrimmed, without reading
  // the rest of it.
  tovel_result fetchNamedFieldEnd(const S& FieldName, size_t Most, S& FieldValue, tovel_Table_Reader& Reader);
  tovel_result moveToFirstRow(tovel_Table_Reader& Reader);
  tovel_result moveNext(tovel_Table_Reader& Reader);

  // Row at a time on the current row.
  tovel_result findOneByValueForUpdate(const Fields& TableFields, const S& KeyFieldName,
                                       const S& KeyFieldValue);
  tovel_result setNamedField(const S& FieldName, const S& FieldValue);
  // The current row's memo column FieldName gets Suffix added at its end, as
  // setNamedField with the old value and Suffix would leave it, without
  // reading or writing the old value (other columns: read and set).
  tovel_result appendToNamedField(const S& FieldName, const S& Suffix);
  tovel_result CommitUpdate(const Fields& TableFields, const S& KeyFieldName,
                            const S& KeyFieldValue);
  tovel_result getRowNumber(int32_t& RowNumber);
  tovel_result deleteRowOneByValue(const S& KeyFieldName, const S& KeyFieldValue);
  tovel_result IsThisRowDeleted(const Fields& TableFields, const S& KeyFieldName,
                                const S& KeyFieldValue, bool& Deleted);
  tovel_result createRow(const Fields& TableFields, const tovel_StringMap& Values, bool Unused);
  // The table opened for this one row: opens, appends and closes with one
  // hold of the database lock, the values converted before it is taken.
  // The handle is closed afterwards, also after a failure.
  tovel_result createRowOnce(const Fields& TableFields, const tovel_StringMap& Values, bool exclusive);

  // Set operations.
  tovel_result fetchAllOfOneColumn(const Fields& TableFields, const S& FieldName,
                                   tovel_StringList& Values);
  tovel_result fetchAllKeyValuePairs(const Fields& TableFields, const S& KeyFieldName,
                                     const S& ValueFieldName, tovel_StringMap& Pairs);
  tovel_result fetchAllNamedByOneKeySorted(const Fields& TableFields, const S& KeyFieldName,
                                           const S& KeyFieldValue, const S& SortFieldName,
                                           const S& DestFieldName, tovel_StringList& DestValues);
  tovel_result fetchAllNamedByTwoKeySorted(const Fields& TableFields, const S& KeyFieldName,
                                           const S& KeyFieldValue, const S& KeyFieldName2,
                                           const S& KeyFieldValue2, const S& SortFieldName,
                                           const S& DestFieldName, tovel_StringList& DestValues);
  tovel_result fetchAllNamedByThreeKeySorted(const Fields& TableFields, const S& KeyFieldName,
                                             const S& KeyFieldValue, const S& KeyFieldName2,
                                             const S& KeyFieldValue2, const S& KeyFieldName3,
                                             const S& KeyFieldValue3, const S& SortFieldName,
                                             const S& DestFieldName,
                                             tovel_StringList& DestValues);
  tovel_result fetchAllNamedByFourKeySorted(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& KeyFieldValue2, const S& KeyFieldName3,
      const S& KeyFieldValue3, const S& KeyFieldName4, const S& KeyFieldValue4,
      const S& SortFieldName, const S& DestFieldName, tovel_StringList& DestValues);
  tovel_result fetchAllNamedByOneKeyPaired(const Fields& TableFields, const S& KeyFieldName,
                                           const S& KeyFieldValue, const S& FirstFieldName,
                                           const S& SecondFieldName, tovel_StringMap& Pairs);
  tovel_result fetchAllNamedByTwoKeyPaired(const Fields& TableFields, const S& KeyFieldName,
                                           const S& KeyFieldValue, const S& KeyFieldName2,
                                           const S& KeyFieldValue2, const S& FirstFieldName,
                                           const S& SecondFieldName, tovel_StringMap& Pairs);
  tovel_result fetchAllNamedByThreeKeyPaired(const Fields& TableFields, const S& KeyFieldName,
                                             const S& KeyFieldValue, const S& KeyFieldName2,
                                             const S& KeyFieldValue2, const S& KeyFieldName3,
                                             const S& KeyFieldValue3, const S& FirstFieldName,
                                             const S& SecondFieldName, tovel_StringMap& Pairs);
  tovel_result fetchAllOneComparisonWithOneConstraint(const Fields& TableFields,
                                                      const S& KeyFieldName,
                                                      const S& KeyFieldValue,
                                                      const S& KeyFieldName2,
                                                      const S& Comparitor2,
                                                      const S& KeyFieldValue2,
                                                      const S& DestFieldName,
                                                      tovel_StringList& DestValues);
  tovel_result fetchAllTwoComparisonWithOneConstraint(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
      const S& KeyFieldName3, const S& Comparitor3, const S& KeyFieldValue3,
      const S& DestFieldName, tovel_StringList& DestValues);
  tovel_result fetchAllTwoComparisonWithOneConstraintMultiple(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldName3,
      const S& Comparitor3, const tovel_StringMap& Value2and3, const S& DestFieldName,
      tovel_StringList& DestValues);
  // The rows with the key value whose range column lies between From and To
  // (both included), in the order of the key column's index, as the range
  // fetch gives them: the named columns of each row go to EachRow while the
  // storage is held (other threads get in between rows only when they wait),
  // so EachRow does only in-memory work; the values are trimmed as every
  // fetch trims them. A column the table lacks fails the visit before any
  // row; no matching row is a failure, as for the range fetch.
  // FollowRange: the walk follows the range column's index instead of the
  // key's (the same rows, in the range column's order), which reads only
  // the rows of the range when the range is narrower than the key's rows.
  tovel_result visitColumnsInRangeWithOneConstraint(const Fields& TableFields, const S& KeyFieldName,
                                                    const S& KeyFieldValue, const S& RangeFieldName,
                                                    const S& From, const S& To,
                                                    const tovel_StringList& Columns,
                                                    const tovel_RowVisitor& EachRow, bool FollowRange = false);
  tovel_result fetchAllTwoComparisonWithNoConstraint(
      const Fields& TableFields, const S& KeyFieldName2, const S& Comparitor2,
      const S& KeyFieldValue2, const S& KeyFieldName3, const S& Comparitor3,
      const S& KeyFieldValue3, const S& DestFieldName, tovel_StringList& DestValues);
  tovel_result countAllNamedByOneKey(const Fields& TableFields, const S& KeyFieldName,
                                     const S& KeyFieldValue, uint32_t& Count);
  tovel_result countAllNamedByTwoKey(const Fields& TableFields, const S& KeyFieldName,
                                     const S& KeyFieldValue, const S& KeyFieldName2,
                                     const S& KeyFieldValue2, uint32_t& Count);
  tovel_result countAllNamedByThreeKey(const Fields& TableFields, const S& KeyFieldName,
                                       const S& KeyFieldValue, const S& KeyFieldName2,
                                       const S& KeyFieldValue2, const S& KeyFieldName3,
                                       const S& KeyFieldValue3, uint32_t& Count);
  tovel_result countAllNamedByTwoKeyWithComparitor(const Fields& TableFields,
                                                   const S& KeyFieldName, const S& KeyFieldValue,
                                                   const S& KeyFieldName2, const S& Comparitor,
                                                   const S& KeyFieldValue2, uint32_t& Count);
  tovel_result countAllNamedByOneKeyGroupedByOneField(const Fields& TableFields,
                                                      const S& KeyFieldName,
                                                      const S& KeyFieldValue,
                                                      const S& GroupFieldName,
                                                      tovel_CountMap& Counts);
  tovel_result determineStartEndWithOneKey(const Fields& TableFields, const S& KeyFieldName,
                                           const S& KeyFieldValue, const S& SortFieldName,
                                           const S& DestFieldName, S& FirstValue,
                                           S& LastValue);
  tovel_result determineCountStartEndWithOneKey(const Fields& TableFields,
                                                const S& KeyFieldName, const S& KeyFieldValue,
                                                const S& SortFieldName, const S& DestFieldName,
                                                S& FirstValue, S& LastValue, uint32_t& Count);
  tovel_result findNextWithOneKey(const Fields& TableFields, const S& KeyFieldName,
                                  const S& KeyFieldValue, const S& FirstFieldName,
                                  const S& FirstFieldValue, S& NextValue);
  tovel_result findPreviousWithOneKey(const Fields& TableFields, const S& KeyFieldName,
                                      const S& KeyFieldValue, const S& FirstFieldName,
                                      const S& FirstFieldValue, S& PreviousValue,
                                      const S& TagName);
  tovel_result findLargestOrSmallest(const Fields& TableFields, const S& KeyFieldName, S& Value,
                                     bool Largest);
  tovel_result fetchSomeWithOneKey(const Fields& TableFields, uint32_t MaxToReturn,
                                   const S& KeyFieldName, const S& Comparitor,
                                   const S& KeyFieldValue, const S& SortFieldName,
                                   const S& ReturnFieldName, tovel_StringList& DestValues);
  tovel_result fetchSomeWithTwoKey(const Fields& TableFields, uint32_t MaxToReturn,
                                   const S& KeyFieldName, const S& Comparitor,
                                   const S& KeyFieldValue, const S& KeyFieldName2,
                                   const S& Comparitor2, const S& KeyFieldValue2,
                                   const S& SortFieldName, const S& ReturnFieldName,
                                   tovel_StringList& DestValues);
  tovel_result fetchSomeWithThreeKey(const Fields& TableFields, uint32_t MaxToReturn,
                                     const S& KeyFieldName, const S& Comparitor,
                                     const S& KeyFieldValue, const S& KeyFieldName2,
                                     const S& Comparitor2, const S& KeyFieldValue2,
                                     const S& KeyFieldName3, const S& Comparitor3,
                                     const S& KeyFieldValue3, const S& SortFieldName,
                                     const S& ReturnFieldName, tovel_StringList& DestValues);
  tovel_result findFirstWithOneKey(const Fields& TableFields, const S& KeyFieldName,
                                   const S& Comparitor, const S& KeyFieldValue,
                                   const S& SortFieldName, const S& ReturnFieldName,
                                   S& ReturnValue);
  tovel_result findFirstWithTwoKey(const Fields& TableFields, const S& KeyFieldName,
                                   const S& Comparitor, const S& KeyFieldValue,
                                   const S& KeyFieldName2, const S& Comparitor2,
                                   const S& KeyFieldValue2, const S& SortFieldName,
                                   const S& ReturnFieldName, S& ReturnValue);
  tovel_result findFirstWithThreeKey(const Fields& TableFields, const S& KeyFieldName,
                                     const S& Comparitor, const S& KeyFieldValue,
                                     const S& KeyFieldName2, const S& Comparitor2,
                                     const S& KeyFieldValue2, const S& KeyFieldName3,
                                     const S& Comparitor3, const S& KeyFieldValue3,
                                     const S& SortFieldName, const S& ReturnFieldName,
                                     S& ReturnValue);
  tovel_result fetchSomeAroundRelative(
      const Fields& TableFields, const S& KeyFieldName, const S& Comparitor1,
      const S& KeyFieldValue, const S& KeyFieldName2, const S& Comparitor2,
      const S& KeyFieldValue2, const S& DestFieldName, const uint32_t& StartRecord,
      const uint32_t& NumRecords, const bool& CountFromEnd, tovel_StringList& DestValues,
      bool& ReachedEnd, tovel_StringList& ExtraValues1, tovel_StringList& ExtraValues2,
      tovel_StringList& ExtraValues3, const S& ExtraFieldName1, const S& ExtraFieldName2,
      const S& ExtraFieldName3, const S& SortFieldName);

  // Deletions (rows are marked, never removed; packing removes them).
  tovel_result deleteOneByTwoKeys(const Fields& TableFields, const S& KeyFieldName,
                                  const S& KeyFieldValue, const S& KeyFieldName2,
                                  const S& KeyFieldValue2);
  tovel_result deleteAllNamedByOneKey(const Fields& TableFields, const S& KeyFieldName,
                                      const S& KeyFieldValue, uint32_t& Count);
  tovel_result deleteAllNamedByTwoKey(const Fields& TableFields, const S& KeyFieldName,
                                      const S& KeyFieldValue, const S& KeyFieldName2,
                                      const S& KeyFieldValue2, uint32_t& Count);
  tovel_result deleteBulkNamedByOneKeyManyValues(const Fields& TableFields,
                                                 const S& KeyFieldName,
                                                 const tovel_StringList& KeyFieldValues, bool All,
                                                 uint32_t& Count);

  // Schema checks (the xBase backend uses FieldIsIndexed too).
  static char FetchDatatype(const Fields& TableFields, const S& FieldName);
  static bool FieldIsKnownDatatype(const Fields& TableFields, const S& FieldName);
  static bool FieldIsIndexed(const Fields& TableFields, const S& FieldName);
  static bool MaxToReturnIsReasonable(uint32_t MaxToReturn);

  // The storage engine and the database directories, process-wide.
  static tovel_result init_database(DatabaseType type);
  static tovel_result exit_database(DatabaseType type);
  static std::string DisplayOpenTables();
  static uint32_t GetTableCount();
  static DatabaseType getDatabaseType();
  static void setDatabaseType(DatabaseType type);
  static void SetDirectorySeparatorString(const S& separator);
  static void SetProgramDirectory(const S& directory);
  static std::string GetDatabaseDirectory();
  static std::string GetDatabaseUpgradeDirectory();
  static std::string GetDatabaseBackupDirectory();
  static tovel_result CreateDatabaseDirectory(DatabaseType type);
  static tovel_result ConvertTableNameToTableFileName(const S& TableName, S& TableFileName);
  // The file path of a table without extension: the one File_system keeps,
  // or, before File_system exists, the database directory's.
  static std::string TablePath(const S& TableName);
  static tovel_result CheckThatTablesExistAndAreReadable(const std::map<S, S>& Tables,
                                                         tovel_StringList& Missing);
  // The clean-stop mark of the database directory spares a server start the
  // index check. A server run takes it away, durably, before its work
  // begins; exit_database leaves it again once every table is closed and the
  // database's file system is on the disk. A start that finds no mark (the
  // last run did not end through its shutdown, or the database predates the
  // mark) first checks every table of Tables (name -> file path without
  // extension) against its index, rebuilds each tag found wrong and names it
  // on the console in one line. Failure only when the mark could not be
  // taken away.
  static tovel_result BeginServerRun(const std::map<S, S>& Tables);
  // Leaves the mark over tables known whole (a new database).
  static tovel_result MarkCleanStop();
  // Takes the mark away, durably, for a command that rewrites tables; found
  // tells whether there was one. Failure when it could not be removed.
  static tovel_result TakeCleanStopMark(bool& found);
  // Puts on the disk every row of the table written so far (fdatasync of its
  // files). It never takes the database lock; callers that arrive while a
  // sync of the table runs wait for it and share the next one, so many
  // writers pay for few syncs. Failure when the system refused a sync.
  static tovel_result SyncTableToDisk(const S& TableName);
  // Writes of the table files that failed on the calling thread so far (a
  // full disk, an I/O error, a refused sync): a caller compares the count
  // before and after its work to learn whether any of it was lost.
  static uint64_t WriteFailuresOfThisThread();
  // Whether the calling thread's last failed write found the disk full.
  static bool LastWriteFailureWasNoSpace();
  // Says on the console that a write of the table failed and why, once a
  // minute at most per table and error, however many rows fail meanwhile.
  static void ReportWriteFailure(const S& TableName, const S& What);

 private:
  class tovel_CodeBase_Table* xbase(tovel_Table_Reader& Reader);

  tovel_Parent_Table* aTable = nullptr;
  DatabaseType TableType = DatabaseTypeDefault;
};
