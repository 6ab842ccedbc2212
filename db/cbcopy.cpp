// The row copy of the database pack and upgrade: every live row of a table in
// the database directory goes into the fresh, empty table of the same name in
// the upgrade directory, its values repaired on the way. Both tables are held
// exclusively, rows are appended with the new table's index left alone, and
// the index is rebuilt once at the end. A row that cannot be read or written
// fails the copy, so that a partial table is never swapped in.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "db/cbtable.h"
#include "db/upcalls.h"
#include "foundation/clock.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/stringmanip.h"
#include "foundation/textlayout.h"
#include "foundation/upcalls.h"
#include "foundation/vocab.h"
#include "xbase/index.h"
#include "xbase/relation.h"
#include "xbase/xbase.h"

namespace {

using xbase::Status;

// Dates before this one are not dates a mailing list ever stored.
constexpr uint32_t kLastInvalidDate = 18999999;
// The time-left estimate is shown only when the first tenth took longer.
constexpr double kEstimateAfterSeconds = 3.0;

// The completion line, rewritten only when the whole percentage changes.
class copy_progress {
 public:
  copy_progress(const std::string& name, uint32_t rows)
      : name_(name), rows_(rows), started_(tovel_Clock::elapsed()) {}

  void row(uint32_t recno) {
    if (!estimate_ && shown_ <= 9 && elapsed() > kEstimateAfterSeconds) estimate_ = true;
    if (rows_ == 0) return;
    const uint32_t percent = static_cast<uint32_t>(uint64_t(recno) * 100 / rows_);
    if (percent == shown_) return;
    shown_ = percent;
    std::string text = "\r(" + name_ + ") Completed: " + ULong2String(percent) + "% (" + ULong2String(recno) +
                       "/" + ULong2String(rows_) + ")";
    if (estimate_) {
      const double total = elapsed() * rows_ / (double(recno) + 1);
      const auto remaining = static_cast<int64_t>(total - elapsed());
      text += " - " + std::to_string(remaining / 60 + 1) + " minutes remaining         ";
    }
    DisplayToCout(text);
  }

 private:
  double elapsed() const {
    return std::chrono::duration<double>(tovel_Clock::elapsed() - started_).count();
  }

  std::string name_;
  uint32_t rows_;
  std::chrono::steady_clock::time_point started_;
  uint32_t shown_ = 0;
  bool estimate_ = false;
};

void lost_value(const std::string& name, uint32_t recno, const std::string& value) {
  DisplayMessage("\r\nWarning: field '" + name + "' on record #: " + ULong2String(recno) +
                 " could not be copied.  This data was lost: \n-->" + value + "<--\n");
}

// The value repaired by the rules of the column's type; false when the
// column's type is none the tables use.
bool repair_value(const xbase::FieldInfo& field, uint32_t recno, std::string& value) {
  switch (field.type) {
    case DATATYPE_CHAR:
      FixStringFromContainingBadFoxProChars(value);
      RightTrimChar(' ', value);
      return true;
    case DATATYPE_LOGICAL:
      if (value != "T") value = "F";
      return true;
    case DATATYPE_DATE:
      if (value.size() != 8 && !value.empty()) {
        value.clear();
      } else if (value.size() == 8 && String2ULong(value) <= kLastInvalidDate) {
        if (value[0] != ' ')
          DisplayMessage("Invalid date found and corrected at row " + ULong2String(recno) + ", date was: '" +
                         value + "'");
        value.clear();
      }
      return true;
    case DATATYPE_NUMERIC:
      return true;
    default:
      return false;
  }
}

// One source row into the destination's new record, column by column, by
// name. Columns the destination lacks are named once and dropped.
class row_copier {
 public:
  row_copier(xbase::Table& source, xbase::Table& destination, const std::string& destination_name)
      : source_(source), destination_(destination), destination_name_(destination_name) {}

  void copy_fields(uint32_t recno) {
    const auto& fields = source_.fields();
    for (size_t number = 0; number < fields.size(); ++number) copy_field(fields[number], int(number), recno);
  }

 private:
  // The destination's column of that name, or -1; looked up once per copy.
  int destination_field(const std::string& name) {
    auto known = present_.find(name);
    if (known != present_.end()) return known->second;
    TOVEL_TRACE("Examining field named: " + name + " to see if it exists in the destination table");
    int index = destination_.field_index(name);
    if (index < 0)
      DisplayMessage("\rSkipping field '" + name + "' since it is not in the '" + destination_name_ +
                     "' destination table.");
    present_.emplace(name, index);
    return index;
  }

  void copy_field(const xbase::FieldInfo& field, int number, uint32_t recno) {
    if (field.name.empty()) {
      DisplayMessage("Skipping unknown field: " + ULong2String(uint32_t(number) + 1));
      return;
    }
    std::string value;
    if (source_.get(number, value) != Status::ok || value.empty()) return;
    const int target = destination_field(field.name);
    if (target < 0) return;
    if (field.type == DATATYPE_MEMO) {
      std::string memo = value;
      NormalizeCRLF(memo);
      if (destination_.set(target, memo) != Status::ok) lost_value(field.name, recno, value);
      return;
    }
    if (!repair_value(field, recno, value)) {
      tovel_notice();
      return;
    }
    if (value.empty()) return;
    if (destination_.fields()[size_t(target)].type == DATATYPE_NUMERIC) {
      tovel_assert(value.size() < 50);
      value = UnpadNumber(value);
    }
    if (destination_.set(target, value) != Status::ok) lost_value(field.name, recno, value);
  }

  xbase::Table& source_;
  xbase::Table& destination_;
  const std::string& destination_name_;
  std::map<std::string, int> present_;
};

// A copy runs with the database held alone, so a table found locked is held
// by a program outside the server, or by a process that has just ended: the
// system lets a dead process's locks go a moment after its end. It is tried
// again for this long.
constexpr auto kLockedTableGrace = std::chrono::seconds(2);
constexpr auto kLockedTablePoll = std::chrono::milliseconds(50);

// Opens a table exclusively with its index left alone.
Status open_without_index(xbase::Table& table, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kLockedTableGrace;
  Status status = table.open(path, xbase::OpenMode::exclusive);
  while (status == Status::locked && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kLockedTablePoll);
    status = table.open(path, xbase::OpenMode::exclusive);
  }
  if (status == Status::ok) status = xbase::detach_index(table);
  return status;
}

tovel_result engine_failure() {
  if (Database) Database->errorCode = 0;
  return tovel_failure;
}

}  // namespace

tovel_result tovel_CodeBase_Table::copyAllDataForTableFromDbToDbupgrade(
    const Fields&, const S& DisplayName, const S& SourceTableName, const S& DestinationTableName, bool Fast,
    members2delete* PurgeRules) {
  semaphore_lock guard(database_lock());
  TOVEL_TRACE("Copying all table contents from: " + SourceTableName + " to " + DestinationTableName);
  tovel_assert(SourceTableName.find(DirectorySeparatorString) == std::string::npos);
  tovel_assert(DestinationTableName.find(DirectorySeparatorString) == std::string::npos);

  xbase::Table source;
  const std::string source_path = CodeBaseDatabaseDirectory + SourceTableName;
  Status opened = open_without_index(source, source_path);
  if (opened == Status::not_found) {
    TOVEL_TRACE("Skipping table: " + SourceTableName);
    return engine_failure();
  }
  if (opened != Status::ok) {
    if (open_without_index(source, source_path) != Status::ok) {
      TOVEL_TRACE("   Unable to open table " + SourceTableName);
      DisplayMessage("Error, unable to open table: " + SourceTableName);
      return engine_failure();
    }
    DisplayMessage("Succesfully recovered damaged database file and continuing.");
  }
  xbase::Table destination;
  const std::string destination_path = CodeBaseDatabaseUpgradeDirectory + DestinationTableName;
  if (open_without_index(destination, destination_path) != Status::ok) {
    TOVEL_TRACE("   Unable to open table " + DestinationTableName);
    return engine_failure();
  }

  uint32_t rows = 0;
  if (source.record_count(rows) != Status::ok) return engine_failure();
  std::string condition = "ERASED=.F.";
  if (Fast) condition += ".AND." + str.outmail.Status + "<>\"" + str.status.done + "\"";
  xbase::Order order(source);
  xbase::Relation query(order);
  // A condition the old table cannot answer would copy no row at all and
  // swap an empty table in: the copy fails instead.
  if (query.set_query(condition) != Status::ok) {
    tovel_assertion_failed("cb_retval == r4success", __FILE__, __LINE__);
    DisplayMessage("Unable to read the rows of table: " + SourceTableName);
    return engine_failure();
  }
  if (PurgeRules != nullptr && SourceTableName != "members")
    tovel_assertion_failed("SourceTableName == TABLE_MEMBERS", __FILE__, __LINE__);

  copy_progress progress(DisplayName, rows);
  row_copier copier(source, destination, DestinationTableName);
  uint32_t previous = 0;
  for (Status at = query.top(); at == Status::ok;) {
    const uint32_t recno = source.recno();
    TOVEL_TRACE("copyAllDataForTableFromDbToDbupgrade: Row number: " + ULong2String(recno));
    progress.row(recno);
    const bool condemned = !source.deleted() && PurgeRules != nullptr &&
                             TOVEL_UPCALL(DbUpcalls, MemberPurgeCondemns)(*PurgeRules, source);
    if (!source.deleted() && !condemned) {
      if (destination.append_start() != Status::ok) {
        tovel_assertion_failed("cb_retval == r4success", __FILE__, __LINE__);
        return engine_failure();
      }
      copier.copy_fields(recno);
      // A row that is not in the new table would be lost with the swap.
      if (destination.append() != Status::ok) {
        tovel_assertion_failed("cb_retval == r4success", __FILE__, __LINE__);
        DisplayMessage("\r\nUnable to copy row " + ULong2String(recno) + " of table: " + SourceTableName);
        return engine_failure();
      }
    }
    at = query.skip(1);
    if (at != Status::ok && !query.eof()) {
      tovel_assertion_failed("Relation.eof()", __FILE__, __LINE__);
      DisplayMessage("\r\nUnable to read past row " + ULong2String(recno) + " of table: " + SourceTableName);
      return engine_failure();
    }
    if (at == Status::ok && source.recno() == previous) {
      const std::string loop =
          "Query loop due to possible database corruption.  Please shut down, run dbupgrade and/or dbmemberidfix. "
          "[copyAllDataForTableFromDbToDbupgrade]";
      TOVEL_NOTIFY(loop);
      tvl_notify_admin(loop);
      return engine_failure();
    }
    if (at == Status::ok) previous = source.recno();
  }

  if (source.close() != Status::ok || destination.close() != Status::ok) return engine_failure();
  DisplayStatusMessage("(" + DisplayName + ") Building optimized index...");
  if (destination.open(destination_path, xbase::OpenMode::exclusive) != Status::ok) {
    DisplayMessage("\r\nProblem reindexing table.");
    return engine_failure();
  }
  Status reindexed = xbase::reindex(destination);
  DisplayStatusMessage("");
  if (reindexed != Status::ok) DisplayMessage("\r\nProblem reindexing table.");
  // A new table whose index does not know its rows answers queries wrongly
  // once swapped in.
  if (destination.close() != Status::ok || reindexed != Status::ok) return engine_failure();
  DisplayStatusMessage("");
  return tovel_success;
}
