// members2delete: reading the day counts of every stored lists row into
// cut-off dates, and judging one members row of the table copy by them.
#include "data/member_purge.h"

#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/semaphores.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

const char kListsTable[] = "lists";

struct PurgeRule {
  const std::string& member_type;
  const std::string& days_column;  // in the lists table
  const std::string& date_column;  // in the members table
};
const PurgeRule kPurgeRules[] = {
    {MemberType_confirm, str.lists.ConfDays, str.members.DateJoined},
    {MemberType_unsub, str.lists.CleanUnsub, str.members.DateUnsub},
    {MemberType_expired, str.lists.ExpireDays, str.members.ExpireDate},
    {MemberType_private, str.lists.PrivDays, str.members.DateJoined},
    {MemberType_held, str.lists.CleanDays, str.members.DateHeld},
};

// A stored text column with the trailing blanks, tabs, CR and LF removed.
std::string trimmed(const tovel_StoredColumn& column) {
  std::string text = column.text;
  RightTrim(text);
  return text;
}

}  // namespace

members2delete::members2delete() {
  // Held for the whole reading, so that no list changes between its rows.
  semaphore_lock guard(bank_lock(&tovel_Semaphores::TableLock));
  TOVEL_TRACE(std::string("Reading List info from  from: ") + kListsTable);
  bool name_checked = false;
  const tovel_result read = WalkAllStoredRows(kListsTable, [&](const tovel_StoredRow& row) {
    if (!name_checked && row.find(str.lists.Name) == nullptr)
      tovel_assertion_failed("field_ListName > 0", __FILE__, __LINE__);
    name_checked = true;
    add_rules_of(row);
  });
  if (read != tovel_success) {
    TOVEL_TRACE(std::string("   Unable to open table ") + kListsTable);
    TOVEL_NOTIFY(std::string("Error, unable to open table: ") + kListsTable);
    // Half-read rules would judge some lists and not others: none at all.
    rules_.clear();
    return;
  }
  for (const PurgeRule& rule : kPurgeRules) date_columns_[rule.member_type] = rule.date_column;
}

void members2delete::add_rules_of(const tovel_StoredRow& list_row) {
  const tovel_StoredColumn* name = list_row.find(str.lists.Name);
  if (name == nullptr) return;
  const std::string list = trimmed(*name);
  for (const PurgeRule& rule : kPurgeRules) {
    const int field = list_row.index_of(rule.days_column);
    if (field < 0) continue;
    const int32_t days = getDayFieldStringFromTable(list_row, static_cast<size_t>(field));
    if (days <= 0) continue;
    rules_[rule.member_type][list] = tvl_date_today().add_days(-days).format("%Y%m%d");
  }
}

int32_t members2delete::getDayFieldStringFromTable(const tovel_StoredRow& row, size_t field) {
  if (field >= row.columns.size()) {
    tovel_notice();
    return 0;
  }
  const tovel_StoredColumn& column = row.columns[field];
  if (column.type != 'N') tovel_assertion_failed("Field.type() == r4num", __FILE__, __LINE__);
  // The padding of a wide column is no part of the number.
  std::string text = column.text;
  Trim(text);
  return String2Long(text);
}

bool members2delete::shouldMemberBeErased(const tovel_StoredRow& row) const {
  const tovel_StoredColumn* type_column = row.find(str.members.MemberType);
  if (type_column == nullptr) {
    tovel_assertion_failed("memberFieldIndex > 0", __FILE__, __LINE__);
    return false;
  }
  const std::string type = trimmed(*type_column);
  auto of_type = rules_.find(type);
  if (of_type == rules_.end()) return false;

  const tovel_StoredColumn* list_column = row.find(str.members.List);
  if (list_column == nullptr) return false;
  const std::string list = trimmed(*list_column);
  auto cut_off = of_type->second.find(list);
  if (cut_off == of_type->second.end()) return false;

  auto date_name = date_columns_.find(type);
  const tovel_StoredColumn* date_column =
      date_name == date_columns_.end() ? nullptr : row.find(date_name->second);
  if (date_column == nullptr) {
    tovel_assertion_failed("dateFieldIndex > 0", __FILE__, __LINE__);
    return false;
  }
  if (date_column->type != 'D') TOVEL_NOTIFY("Problem, member field is screwy, got Field " + date_name->second);
  const std::string member_date = trimmed(*date_column);
  const uint32_t member_day = String2ULong(member_date);
  if (member_day == 0) return false;
  if (member_day >= String2ULong(cut_off->second)) return false;
  TOVEL_TRACE("Status " + InQuotes(type) + " list " + InQuotes(list) + " ");
  TOVEL_TRACE("memberDate " + InQuotes(member_date) + "  List Date " + InQuotes(cut_off->second) + "\n");
  return true;
}
