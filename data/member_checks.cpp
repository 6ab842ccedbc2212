// The database checks of the members table: rows that share a number, one
// address twice on one list, list names in mixed case, and control characters
// in addresses and names. Each check reports every problem row on the console
// and, when asked to fix, repairs that row in place: it walks the table with
// the object's own handle, so that a repair writes into the row just read, and
// it reads each row's columns into the object as it goes.
#include <map>
#include <set>

#include "data/members.h"
#include "db/id.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/textlayout.h"
#include "foundation/vocab.h"

class tovel_Members::check_pass {
 public:
  check_pass(tovel_Members& member, bool fix) : member_(member), fix_(fix) {}

  // Every live row in record order. The handle is opened afresh first: one
  // that ran an indexed find would walk in that index's order.
  template <class PerRow>
  void walk(PerRow per_row) {
    member_.row_.close();
    member_.row_.open(false);
    tovel_Table& table = member_.row_.table();
    tovel_Table_Reader reader(table);
    if (table.moveToFirstRow(reader) != tovel_success) return;
    do per_row(record_number());
    while (table.moveNext(reader) == tovel_success);
  }

  std::string record_number() {
    int32_t record = 0;
    member_.row_.table().getRowNumber(record);
    return Long2String(record);
  }

  // One column of the current row, as stored, into the object.
  std::string read(size_t column) {
    tovel_Table& table = member_.row_.table();
    tovel_Table_Reader reader(table);
    std::string value;
    table.fetchNamedField(name_of(column), value, reader);
    member_.row_.assign(column, value, false);
    return value;
  }

  // Writes one column of the current row; a failure only writes its assertion line.
  void rewrite(size_t column, const std::string& value) {
    tovel_result retval = member_.row_.table().setNamedField(name_of(column), value);
    if (retval == tovel_success) retval = member_.CommitSetNamedFields();
    if (retval != tovel_success) tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
  }

  void problem(const std::string& line) {
    DisplayMessage(line);
    report_ += line + "\n";
  }
  bool fix() const { return fix_; }
  tovel_result found() const { return report_.empty() ? tovel_no : tovel_yes; }

  // The current row against the rows already seen with its List and
  // EmailAddr; a later one is reported and, with fix, deleted.
  void check_address(const std::string& record, const char* line_start);

 private:
  const std::string& name_of(size_t column) const { return *member_.row_.shape().columns[column]; }

  tovel_Members& member_;
  const bool fix_;
  // List + EmailAddr as read -> the numbers seen with that key, joined by ", ".
  std::map<std::string, std::string> seen_addresses_;
  std::string report_;
};

void tovel_Members::check_pass::check_address(const std::string& record, const char* line_start) {
  const std::string list = read(kList);
  const std::string address = read(kEmailAddr);
  const std::string id = read(kMemberID);
  const std::string lower_list = ToLowerCase(list);
  if (list != lower_list) {
    DisplayMessage("Detected mixed-case list name: " + list + " for member: " + address + " id: " + read(kMemberID));
    if (fix_) rewrite(kList, lower_list);
  }
  TOVEL_TRACE("Examining id: '" + id + "' email: '" + address + "' list: '" + list + "' row: '" + record + "'");
  auto [seen, first] = seen_addresses_.try_emplace(list + address, id);
  if (first) return;
  // deleteCurrent then takes the row's subtopic rows with it.
  read(kSubTopics);
  const std::string line = line_start + id + "' email: '" + address + "' list: '" + list + "' row: '" + record +
                           "' against member id: " + seen->second;
  seen->second += ", " + id;
  problem(line);
  if (fix_ && member_.deleteCurrent() != tovel_success) DisplayMessage("!! unable to delete member " + id);
}

tovel_result tovel_Members::CheckAllMembersForDupeMemberId(bool fix) {
  check_pass pass(*this, fix);
  std::set<uint32_t> seen;
  pass.walk([&](const std::string& record) {
    const std::string address = pass.read(kEmailAddr);
    const std::string id = pass.read(kMemberID);
    TOVEL_TRACE("Examining id: '" + id + "' email: '" + address + "' row: '" + record + "'");
    // "007" and "7" are one number.
    if (seen.insert(String2ULong(id)).second) return;
    pass.problem("Duplicate member id found, id: '" + id + "' email: '" + address + "' row: '" + record + "'");
    if (!fix) return;
    const std::string new_id = tovel_ID::getNextID("members", 1);
    tovel_result retval = row_.table().setNamedField(str.members.MemberID, new_id);
    if (retval == tovel_success) retval = row_.table().CommitUpdate(row_.fields(), str.members.MemberID, id);
    if (retval != tovel_success) {
      DisplayMessage("Unable to fix row '" + record + "' with member id '" + new_id + "'");
      return;
    }
    // The cache may hold this row's address under the number it gave up.
    CachedMemberIdErase(id);
    DisplayMessage("Successfully fixed row  '" + record + "' by reassigning member id '" + id + "' to '" + new_id +
                   "'");
  });
  return pass.found();
}

tovel_result tovel_Members::CheckAllMembersForDupeMemberEmailAddr(bool fix) {
  check_pass pass(*this, fix);
  pass.walk([&](const std::string& record) { pass.check_address(record, "Duplicate member email address found, id: '"); });
  return pass.found();
}

tovel_result tovel_Members::CheckMembersInOneListForDupeMemberEmailAddr(bool fix) {
  if (getList().empty()) return tovel_no;
  tovel_StringList ids;
  getAllFromList(ids);
  check_pass pass(*this, fix);
  for (const std::string& id : ids) {
    tovel_Table_Reader reader(row_.table());
    if (row_.table().findOneByValue(row_.fields(), str.members.MemberID, id, reader) != tovel_success) continue;
    pass.check_address(pass.record_number(), "Duplicate member email found, id: '");
  }
  return pass.found();
}

tovel_result tovel_Members::CheckAllMembersForMixedCaseListName(bool fix) {
  check_pass pass(*this, fix);
  pass.walk([&](const std::string&) {
    const std::string list = pass.read(kList);
    const std::string lower_list = ToLowerCase(list);
    if (list == lower_list) return;
    const std::string id = pass.read(kMemberID);
    const std::string address = pass.read(kEmailAddr);
    pass.problem("Detected mixed-case list name: " + list + " for member: " + address + " id: " + id);
    if (fix) pass.rewrite(kList, lower_list);
  });
  return pass.found();
}

tovel_result tovel_Members::CheckAllMembersForBadCharacters(bool fix) {
  check_pass pass(*this, fix);
  pass.walk([&](const std::string& record) {
    const std::string address = pass.read(kEmailAddr);
    const std::string name = pass.read(kFullName);
    std::string corrected = address;
    if (FixStringFromContainingBadFoxProChars(corrected)) {
      const std::string id = pass.read(kMemberID);
      const std::string line = "Detected bad characters row number: " + record + " id: " + id +
                               " in email address: '" + address + "', corrected address is '" + corrected + "'";
      pass.problem(line);
      if (fix) {
        DisplayMessage(line);
        pass.rewrite(kEmailAddr, corrected);
        // The cache would go on handing out the address the table no longer holds.
        CachedMemberIdErase(id);
      }
    }
    corrected = name;
    if (FixStringFromContainingBadFoxProChars(corrected)) {
      const std::string id = pass.read(kMemberID);
      pass.problem("Detected bad characters in id: " + id + " name: '" + name + "', corrected name is '" + corrected +
                   "'");
      if (fix) pass.rewrite(kFullName, corrected);
    }
  });
  return pass.found();
}
