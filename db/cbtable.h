// The xBase backend: keeps a table in FoxPro files (.dbf rows, .cdx index
// tags, .fpt memos) through our engine in xbase/. Every table object opens
// its own engine handle (handles of one file share the open files inside the
// engine), so each has its own current row. Every operation that touches the
// engine runs under the database lock Semaphores->TableLock, taken for the
// whole operation (re-entrant: operations call one another). Broken
// assumptions write assertion lines and the operation goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/backend.h"
#include "foundation/semaphores.h"

namespace xbase {
class Table;
class Order;
class Relation;
}

// The engine settings of the system, kept on the one engine object. Our
// engine has no buffering, shares a file's descriptors between the handles
// of the process and needs no record locks, so autoOpen, singleOpen 0,
// lockEnforce 0 and optimize 0 are what it does anyway; errOpen, accessMode
// and safety steer the backend's own open and create.
struct tovel_xbase_engine {
  int autoOpen = 1;
  int lockAttempts = 1000;
  int singleOpen = 0;
  int lockEnforce = 0;
  int optimize = 0;
  int optimizeWrite = 0;
  int errOpen = 1;
  int accessMode = 0;  // 1: the next open denies writes to others
  int safety = 1;      // 0: create replaces existing files
  int errorCode = 0;
};

extern tovel_xbase_engine* Database;
extern std::map<std::string, uint32_t> OpenTables;
extern std::atomic<int32_t> OpenCodeBaseObjects;
extern std::string ApplicationDirectory;
extern std::string DirectorySeparatorString;
extern std::string CodeBaseDatabaseDirectory;
extern std::string CodeBaseDatabaseUpgradeDirectory;
// The storage type that 'u' stands for, and the live tovel_Table objects
// (counted without the database lock: making and dropping a table object
// that was never opened touches nothing the lock guards).
extern DatabaseType DefaultDatabaseType;
extern std::atomic<uint32_t> TableCount;

// How many times scans gave up the database lock (a counter for tests).
extern std::atomic<uint32_t> ScanRelockCount;
// Rows a scan handles under one hold of the database lock, less one.
inline constexpr uint32_t UNLOCK_FREQUENCY = 300;

// Table files are named in lower case; the directories above them keep the
// case they have on disk.
std::string lower_case_file_name(const std::string& path);

// The database lock (a process-local stand-in before the lock bank exists).
os_critical_section& database_lock();

class tovel_CBTools_Reader : public tovel_Parent_Table_Reader {
 public:
  tovel_CBTools_Reader() = default;
  explicit tovel_CBTools_Reader(tovel_Parent_Table_Reader*) {}
  ~tovel_CBTools_Reader() override = default;
};

class tovel_CodeBase_Table : public tovel_Parent_Table {
 public:
  tovel_CodeBase_Table();
  ~tovel_CodeBase_Table() override;

  // Engine start and stop and the process-wide helpers.
  static tovel_result init_database();
  static tovel_result exit_database();
  static std::string DisplayOpenTables();
  static tovel_result CheckThatTablesExistAndAreReadable(const std::map<S, S>& Tables,
                                                         tovel_StringList& Missing);
  static tovel_result CreateDatabaseDirectory();
  static tovel_result ConvertTableNameToTableFileName(const S& TableName, S& TableFileName);
  // The clean-stop mark and the start's index check (see tovel_Table).
  static tovel_result BeginServerRun(const std::map<S, S>& Tables);
  static tovel_result MarkCleanStop();
  static tovel_result TakeCleanStopMark(bool& found);
  // At exit_database: the mark a server run owes, once its tables are closed.
  static void LeaveCleanStopMark();

  // Value helpers shared by every operation.
  static std::string MakeIndexFunction(const S& FieldName, char DataType);
  static std::string MakeSearchSpec(const S& FieldValue, const One_Table_Field& Field);
  static void QuoteCodeBaseStringForSearch(S& FieldValue);
  static std::string TrimField(const S& Stored, char DataType);
  // One condition term: the column's index form, the operator and the
  // value's search literal. False (and no term) when the column is unknown,
  // the operator is not one of the fixed set, a date is not 8 digits or
  // blank, a number is not a number, or the column is a memo: outside text
  // never changes what a condition selects.
  static bool MakeTerm(const Fields& TableFields, const S& FieldName, const S& Comparitor,
                       const S& FieldValue, S& Term);

  // The operations of the backend interface.
  tovel_result GetTotalNumberOfRowsInTable(uint32_t& count) override;
  tovel_result GetChangeStamp(S& stamp) override;
  tovel_result findOneByValueForUpdate(const Fields& TableFields, const S& KeyFieldName,
                                       const S& KeyFieldValue) override;
  tovel_result fetchAllOneComparisonWithOneConstraint(const Fields& TableFields,
                                                      const S& KeyFieldName,
                                                      const S& KeyFieldValue,
                                                      const S& KeyFieldName2,
                                                      const S& Comparitor2,
                                                      const S& KeyFieldValue2,
                                                      const S& DestFieldName,
                                                      tovel_StringList& DestValues) override;
  tovel_result fetchAllTwoComparisonWithOneConstraint(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
      const S& KeyFieldName3, const S& Comparitor3, const S& KeyFieldValue3,
      const S& DestFieldName, tovel_StringList& DestValues) override;
  tovel_result fetchAllTwoComparisonWithOneConstraintMultiple(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldName3,
      const S& Comparitor3, const tovel_StringMap& Value2and3, const S& DestFieldName,
      tovel_StringList& DestValues) override;
  tovel_result fetchAllTwoComparisonWithNoConstraint(
      const Fields& TableFields, const S& KeyFieldName2, const S& Comparitor2,
      const S& KeyFieldValue2, const S& KeyFieldName3, const S& Comparitor3,
      const S& KeyFieldValue3, const S& DestFieldName, tovel_StringList& DestValues) override;
  tovel_result visitColumnsInRangeWithOneConstraint(const Fields& TableFields, const S& KeyFieldName,
                                                    const S& KeyFieldValue, const S& RangeFieldName,
                                                    const S& From, const S& To,
                                                    const tovel_StringList& Columns,
                                                    const tovel_RowVisitor& EachRow, bool FollowRange) override;
  tovel_result fetchAllOfOneColumn(const Fields& TableFields, const S& FieldName,
                                   tovel_StringList& Values) override;
  tovel_result fetchAllKeyValuePairs(const Fields& TableFields, const S& KeyFieldName,
                                     const S& ValueFieldName, tovel_StringMap& Pairs) override;
  tovel_result fetchAllNamedByOneKeySorted(const Fields& TableFields, const S& KeyFieldName,
                                           const S& KeyFieldValue, const S& SortFieldName,
                                           const S& DestFieldName,
                                           tovel_StringList& DestValues) override;
  tovel_result countAllNamedByOneKey(const Fields& TableFields, const S& KeyFieldName,
                                     const S& KeyFieldValue, uint32_t& Count) override;
  tovel_result countAllNamedByOneKeyGroupedByOneField(const Fields& TableFields,
                                                      const S& KeyFieldName,
                                                      const S& KeyFieldValue,
                                                      const S& GroupFieldName,
                                                      tovel_CountMap& Counts) override;
  tovel_result countAllNamedByTwoKey(const Fields& TableFields, const S& KeyFieldName,
                                     const S& KeyFieldValue, const S& KeyFieldName2,
                                     const S& KeyFieldValue2, uint32_t& Count) override;
  tovel_result countAllNamedByTwoKeyWithComparitor(const Fields& TableFields,
                                                   const S& KeyFieldName, const S& KeyFieldValue,
                                                   const S& KeyFieldName2, const S& Comparitor,
                                                   const S& KeyFieldValue2,
                                                   uint32_t& Count) override;
  tovel_result countAllNamedByThreeKey(const Fields& TableFields, const S& KeyFieldName,
                                       const S& KeyFieldValue, const S& KeyFieldName2,
                                       const S& KeyFieldValue2, const S& KeyFieldName3,
                                       const S& KeyFieldValue3, uint32_t& Count) override;
  tovel_result fetchAllNamedByTwoKeySorted(const Fields& TableFields, const S& KeyFieldName,
                                           const S& KeyFieldValue, const S& KeyFieldName2,
                                           const S& KeyFieldValue2, const S& SortFieldName,
                                           const S& DestFieldName,
                                           tovel_StringList& DestValues) override;
  tovel_result fetchAllNamedByThreeKeySorted(const Fields& TableFields, const S& KeyFieldName,
                                             const S& KeyFieldValue, const S& KeyFieldName2,
                                             const S& KeyFieldValue2, const S& KeyFieldName3,
                                             const S& KeyFieldValue3, const S& SortFieldName,
                                             const S& DestFieldName,
                                             tovel_StringList& DestValues) override;
  tovel_result fetchAllNamedByFourKeySorted(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& KeyFieldValue2, const S& KeyFieldName3,
      const S& KeyFieldValue3, const S& KeyFieldName4, const S& KeyFieldValue4,
      const S& SortFieldName, const S& DestFieldName, tovel_StringList& DestValues) override;
  tovel_result fetchAllNamedByOneKeyPaired(const Fields& TableFields, const S& KeyFieldName,
                                           const S& KeyFieldValue, const S& FirstFieldName,
                                           const S& SecondFieldName,
                                           tovel_StringMap& Pairs) override;
  tovel_result fetchAllNamedByTwoKeyPaired(const Fields& TableFields, const S& KeyFieldName,
                                           const S& KeyFieldValue, const S& KeyFieldName2,
                                           const S& KeyFieldValue2, const S& FirstFieldName,
                                           const S& SecondFieldName,
                                           tovel_StringMap& Pairs) override;
  tovel_result fetchAllNamedByThreeKeyPaired(const Fields& TableFields, const S& KeyFieldName,
                                             const S& KeyFieldValue, const S& KeyFieldName2,
                                             const S& KeyFieldValue2, const S& KeyFieldName3,
                                             const S& KeyFieldValue3, const S& FirstFieldName,
                                             const S& SecondFieldName,
                                             tovel_StringMap& Pairs) override;
  tovel_result fetchSomeAroundRelative(
      const Fields& TableFields, const S& KeyFieldName, const S& Comparitor1,
      const S& KeyFieldValue, const S& KeyFieldName2, const S& Comparitor2,
      const S& KeyFieldValue2, const S& DestFieldName, const uint32_t& StartRecord,
      const uint32_t& NumRecords, const bool& CountFromEnd, tovel_StringList& DestValues,
      bool& ReachedEnd, tovel_StringList& ExtraValues1, tovel_StringList& ExtraValues2,
      tovel_StringList& ExtraValues3, const S& ExtraFieldName1, const S& ExtraFieldName2,
      const S& ExtraFieldName3, const S& SortFieldName) override;
  tovel_result determineStartEndWithOneKey(const Fields& TableFields, const S& KeyFieldName,
                                           const S& KeyFieldValue, const S& SortFieldName,
                                           const S& DestFieldName, S& FirstValue,
                                           S& LastValue) override;
  tovel_result determineCountStartEndWithOneKey(const Fields& TableFields,
                                                const S& KeyFieldName, const S& KeyFieldValue,
                                                const S& SortFieldName, const S& DestFieldName,
                                                S& FirstValue, S& LastValue,
                                                uint32_t& Count) override;
  tovel_result findNextWithOneKey(const Fields& TableFields, const S& KeyFieldName,
                                  const S& KeyFieldValue, const S& FirstFieldName,
                                  const S& FirstFieldValue, S& NextValue) override;
  tovel_result findPreviousWithOneKey(const Fields& TableFields, const S& KeyFieldName,
                                      const S& KeyFieldValue, const S& FirstFieldName,
                                      const S& FirstFieldValue, S& PreviousValue,
                                      const S& TagName) override;
  tovel_result findLargestOrSmallest(const Fields& TableFields, const S& KeyFieldName, S& Value,
                                     bool Largest) override;
  tovel_result fetchSomeWithOneKey(const Fields& TableFields, uint32_t MaxToReturn,
                                   const S& KeyFieldName, const S& Comparitor,
                                   const S& KeyFieldValue, const S& SortFieldName,
                                   const S& ReturnFieldName,
                                   tovel_StringList& DestValues) override;
  tovel_result fetchSomeWithTwoKey(const Fields& TableFields, uint32_t MaxToReturn,
                                   const S& KeyFieldName, const S& Comparitor,
                                   const S& KeyFieldValue, const S& KeyFieldName2,
                                   const S& Comparitor2, const S& KeyFieldValue2,
                                   const S& SortFieldName, const S& ReturnFieldName,
                                   tovel_StringList& DestValues) override;
  tovel_result fetchSomeWithThreeKey(const Fields& TableFields, uint32_t MaxToReturn,
                                     const S& KeyFieldName, const S& Comparitor,
                                     const S& KeyFieldValue, const S& KeyFieldName2,
                                     const S& Comparitor2, const S& KeyFieldValue2,
                                     const S& KeyFieldName3, const S& Comparitor3,
                                     const S& KeyFieldValue3, const S& SortFieldName,
                                     const S& ReturnFieldName, tovel_StringList& DestValues) override;
  tovel_result findFirstWithOneKey(const Fields& TableFields, const S& KeyFieldName,
                                   const S& Comparitor, const S& KeyFieldValue,
                                   const S& SortFieldName, const S& ReturnFieldName,
                                   S& ReturnValue) override;
  tovel_result findFirstWithTwoKey(const Fields& TableFields, const S& KeyFieldName,
                                   const S& Comparitor, const S& KeyFieldValue,
                                   const S& KeyFieldName2, const S& Comparitor2,
                                   const S& KeyFieldValue2, const S& SortFieldName,
                                   const S& ReturnFieldName, S& ReturnValue) override;
  tovel_result findFirstWithThreeKey(const Fields& TableFields, const S& KeyFieldName,
                                     const S& Comparitor, const S& KeyFieldValue,
                                     const S& KeyFieldName2, const S& Comparitor2,
                                     const S& KeyFieldValue2, const S& KeyFieldName3,
                                     const S& Comparitor3, const S& KeyFieldValue3,
                                     const S& SortFieldName, const S& ReturnFieldName,
                                     S& ReturnValue) override;
  tovel_result createRow(const Fields& TableFields, const tovel_StringMap& Values,
                         bool Unused) override;
  tovel_result createRowOnce(const Fields& TableFields, const tovel_StringMap& Values,
                             bool exclusive) override;
  tovel_result CommitUpdate(const Fields& TableFields, const S& KeyFieldName,
                            const S& KeyFieldValue) override;
  tovel_result deleteRowOneByValue(const S& KeyFieldName, const S& KeyFieldValue) override;
  tovel_result IsThisRowDeleted(const Fields& TableFields, const S& KeyFieldName,
                                const S& KeyFieldValue, bool& Deleted) override;
  tovel_result deleteOneByTwoKeys(const Fields& TableFields, const S& KeyFieldName,
                                  const S& KeyFieldValue, const S& KeyFieldName2,
                                  const S& KeyFieldValue2) override;
  tovel_result deleteAllNamedByOneKey(const Fields& TableFields, const S& KeyFieldName,
                                      const S& KeyFieldValue, uint32_t& Count) override;
  tovel_result deleteAllNamedByTwoKey(const Fields& TableFields, const S& KeyFieldName,
                                      const S& KeyFieldValue, const S& KeyFieldName2,
                                      const S& KeyFieldValue2, uint32_t& Count) override;
  tovel_result deleteBulkNamedByOneKeyManyValues(const Fields& TableFields,
                                                 const S& KeyFieldName,
                                                 const tovel_StringList& KeyFieldValues, bool All,
                                                 uint32_t& Count) override;
  tovel_result setNamedField(const S& FieldName, const S& FieldValue) override;
  tovel_result appendToNamedField(const S& FieldName, const S& Suffix) override;
  tovel_result open(bool exclusive) override;
  tovel_result close() override;
  tovel_result setTableAlias(const S& TableAliasSetting) override;
  tovel_result setTableFilename(const Fields& TableFields, const S& TableName,
                                const S& TableFilenameSetting) override;
  tovel_result getTableAlias(S& TableAliasOut) const override;
  tovel_result getTableFilename(S& TableFilenameOut) const override;
  tovel_result createTable(const Fields& TableFields, const S& TableName,
                           const S& TableFilenameSetting, bool KeepExisting) override;
  tovel_result packTable() override;
  tovel_result getRowNumber(int32_t& RowNumber) override;
  tovel_result copyAllDataForTableFromDbToDbupgrade(const Fields& TableFields,
                                                    const S& DisplayName,
                                                    const S& SourceTableName,
                                                    const S& DestinationTableName, bool Fast,
                                                    members2delete* PurgeRules) override;
  DatabaseType type() const override;

  // The operations that take this backend's reader (which they ignore).
  tovel_result findOneByValue(const Fields& TableFields, const S& KeyFieldName,
                              const S& KeyFieldValue, tovel_CBTools_Reader& Reader);
  tovel_result findOneByValueNot(const Fields& TableFields, const S& KeyFieldName,
                                 const S& KeyFieldValue, tovel_CBTools_Reader& Reader);
  tovel_result findOneByTwoKeys(const Fields& TableFields, const S& KeyFieldName,
                                const S& KeyFieldValue, const S& KeyFieldName2,
                                const S& KeyFieldValue2, tovel_CBTools_Reader& Reader);
  tovel_result findOneByThreeKeys(const Fields& TableFields, const S& KeyFieldName,
                                  const S& KeyFieldValue, const S& KeyFieldName2,
                                  const S& KeyFieldValue2, const S& KeyFieldName3,
                                  const S& KeyFieldValue3, tovel_CBTools_Reader& Reader);
  tovel_result findOneComparisonWithOneConstraint(const Fields& TableFields,
                                                  const S& KeyFieldName, const S& KeyFieldValue,
                                                  const S& KeyFieldName2, const S& Comparitor,
                                                  const S& KeyFieldValue2,
                                                  tovel_CBTools_Reader& Reader);
  tovel_result findTwoComparisonWithOneConstraint(
      const Fields& TableFields, const S& KeyFieldName, const S& KeyFieldValue,
      const S& KeyFieldName2, const S& Comparitor2, const S& KeyFieldValue2,
      const S& KeyFieldName3, const S& Comparitor3, const S& KeyFieldValue3,
      tovel_CBTools_Reader& Reader);
  tovel_result fetchCurrentRow(const Fields& TableFields, tovel_StringMap& Row,
                               tovel_CBTools_Reader& Reader);
  tovel_result fetchNamedField(const S& FieldName, S& FieldValue, tovel_CBTools_Reader& Reader);
  tovel_result fetchNamedFieldEnd(const S& FieldName, size_t Most, S& FieldValue, tovel_CBTools_Reader& Reader);
  tovel_result moveToFirstRow(tovel_CBTools_Reader& Reader);
  tovel_result moveNext(tovel_CBTools_Reader& Reader);

  // The value of a column of the current row as the interface returns it;
  // false with the "Skipping unknown field" lines when the file lacks it.
  // Raw gives the whole stored text instead (blanks and padding kept).
  bool read_column(const Fields& TableFields, const S& FieldName, S& Value, bool raw = false);
  // The engine's index and the type of a column; false (with the notice
  // line) when the table or the definitions lack it.
  bool find_column(const Fields& TableFields, const S& FieldName, int& index, char& type);

  // Marks the current row deleted (ERASED "T" and the deleted flag).
  tovel_result deleteRow();

  // An SQL storage's single-value query: nothing to ask here.
  tovel_result ExecuteSQLAndReturnOneValue(const S&, const S&, const S&, const S&, const S&,
                                           const S&, S& Value);
  tovel_result ExecuteSQLAndReturnOneValue(const S&, S& Value);

 private:
  // The index of the column of that name, or -1 after a notice.
  int named_column(const S& FieldName);
  // The engine takes no record or file locks of ours: the database lock
  // serialises all storage work.
  void LockTable() {}
  void UnLockTable() {}
  void LockCurrentRow() {}
  void UnLockCurrentRow() {}
  void CheckOptimizeable() {}

  // The relation-scan frame every condition query runs: the condition, the
  // order, the walk with its relock on every 302nd row and its guard against
  // a walk that does not advance. per_row returns false to end the walk.
  enum class scan_outcome { invalid, no_row, walked };
  struct scan_request {
    const char* operation;
    std::string condition;
    std::string order_tag;  // selected before the first row, when not empty
    bool relock = true;
    bool backward = false;  // start from the last row and walk upwards
    bool trace = true;      // the "  Search: " trace of the condition
    // Select order_tag even when it is empty: an empty name, or one that
    // names no index, then gives record order.
    bool order_always = false;
  };
  template <class PerRow>
  scan_outcome run_scan(semaphore_lock& guard, const scan_request& request, PerRow per_row);
  template <class Use>
  scan_outcome with_relation(const scan_request& request, Use use);
  // The walk of run_scan over a relation that with_relation made.
  template <class PerRow>
  scan_outcome walk_relation(semaphore_lock& guard, const scan_request& request,
                             xbase::Relation& Relation, PerRow per_row);
  bool select_tag(const S& TagName);
  struct condition_term {
    const S& name;
    const S& op;
    const S& value;
  };
  // The terms joined by " .AND. " and then the tail; false when a term is
  // refused (see MakeTerm).
  static bool build_condition(const Fields& TableFields, std::initializer_list<condition_term> terms,
                              const char* tail, S& condition);
  // Rows whose character columns equal the terms' values (as a condition of
  // "=" terms and ERASED=.F. finds them), by a seek on the tag of the first
  // term's column, which should be the one that pins the fewest rows; the
  // table stands on the first such row. not_answered when a column is not
  // character or has no tag: the caller asks by condition instead.
  enum class seek_outcome { found, none, not_answered };
  seek_outcome seek_by_character_keys(const Fields& TableFields, std::initializer_list<condition_term> terms);
  // A condition that was refused: reported as a relation the engine refused.
  static scan_outcome refused_condition(const char* operation);
  // Positions the table on the first row of the condition; failure when none.
  tovel_result find_first(semaphore_lock& guard, const char* operation, const S& condition,
                          const S& order_tag, bool trace = true);
  tovel_result fetch_sorted(semaphore_lock& guard, const char* operation,
                            const Fields& TableFields, const S& condition,
                            const S& SortFieldName, const S& DestFieldName,
                            tovel_StringList& DestValues, bool trace);
  tovel_result fetch_paired(semaphore_lock& guard, const char* operation,
                            const Fields& TableFields, const S& condition,
                            const S& FirstFieldName, const S& SecondFieldName,
                            tovel_StringMap& Pairs, const S& order_tag);
  tovel_result fetch_some(semaphore_lock& guard, const char* operation,
                          const Fields& TableFields, uint32_t MaxToReturn, const S& condition,
                          const S& SortFieldName, const S& ReturnFieldName,
                          tovel_StringList& DestValues);
  // One column of the request's first row (raw: as stored); failure when
  // no row matches.
  tovel_result read_first_row(semaphore_lock& guard, const scan_request& request,
                              const Fields& TableFields, const S& FieldName, S& Value, bool raw);
  // The first-row finds: the stored text of the first row in the order of
  // SortFieldName, record order when that names no index.
  tovel_result first_in_sort_order(semaphore_lock& guard, const char* operation,
                                   const S& condition, const S& SortFieldName,
                                   const Fields& TableFields, const S& ReturnFieldName,
                                   S& ReturnValue);
  tovel_result fetch_all(semaphore_lock& guard, const char* operation, const Fields& TableFields,
                         const S& condition, const S& order_tag, const S& DestFieldName,
                         tovel_StringList& DestValues);
  // The count is set once the condition proved valid.
  tovel_result count_rows(semaphore_lock& guard, const char* operation, const S& condition,
                          uint32_t& Count);

  tovel_result open_handle(bool exclusive);
  void count_open();
  void count_close();
  // The engine's part of close: the header's date when a change still owes
  // it, then the handle lets its files go. The files keep their own locks,
  // so this needs the database lock only for a handle other threads reach.
  tovel_result close_handle();
  // A value as its column stores it, made before the database lock is
  // taken; assign_value then sets it, with the checks and lines whose
  // order the handle's columns decide.
  static std::string stored_value(const One_Table_Field& Field, const S& FieldValue);
  void assign_value(const One_Table_Field& Field, const S& FieldName, const S& FieldValue,
                    const S& Stored);
  // The stored_value of every value append_values sets (empty for the ones
  // it skips), in the map's order.
  static std::vector<S> stored_values(const Fields& TableFields, const tovel_StringMap& Values);
  // Fills the handle's new row from Values and Stored and appends it.
  tovel_result append_values(const Fields& TableFields, const tovel_StringMap& Values,
                             const std::vector<S>& Stored);
  // createRowOnce's rows of one table file, queued for whichever thread
  // holds the database lock: it appends them in series (see
  // append_queued), each series under one index update.
  struct queued_row;
  struct row_queue;
  static row_queue& queue_of(const std::string& file, bool exclusive);
  // Under the database lock: OWN (when given) and the rows queued meanwhile,
  // through this handle, opened once.
  void append_queued(row_queue& queue, queued_row* own, bool exclusive);

  std::string TableAlias;
  std::string TableFilename;
  std::unique_ptr<xbase::Table> Table;
  // The handle's selected index order: record order until an operation
  // selects a tag; it stays for the walks that follow.
  std::unique_ptr<xbase::Order> TableOrder;
  const tovel_FieldMap* MyTableFields = nullptr;
};
