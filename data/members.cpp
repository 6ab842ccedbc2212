// tovel_Members: the columns and their defaults, and the create, load, write
// and delete of one member with its subtopic rows.
#include "data/members.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "data/road.h"
#include "foundation/address.h"
#include "foundation/containers.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/maphelpers.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

const str_constants_members& str_columns = str.members;
// The column names come from the same macro as the Column enum, so an enum value indexes its own
// name here. Reordering the macro moves both together.
const tovel_RowShape kMembersShape{"members", &tovel_Tablefields::members,
                                   {TOVEL_MEMBER_COLUMNS(TOVEL_COLUMN_NAME, TOVEL_COLUMN_NAME)},
                                   tovel_Members::kMemberID};
const tovel_RowShape kSubtopicShape{
    "subtopic", &tovel_Tablefields::subtopic, {&str.subtopic.MemberID, &str.subtopic.SubTopic, &str.subtopic.List}, 0};
// MemberID is 0 and DateUnsub is 36, which makes kColumnCount 37. A column added to the macro
// stops the build here, the moment to decide whether it also belongs in one of the default lists
// below.
static_assert(tovel_Members::kColumnCount == 37, "the members class carries 37 columns");

// The member's password never reaches the trace.
const char kHiddenSecret[] = "XXXXX";

constexpr size_t kZeroColumns[] = {tovel_Members::kNumAppNeed, tovel_Members::kMessInterv,
                                   tovel_Members::kNotifyDetl, tovel_Members::kNotifyDely,
                                   tovel_Members::kNumBounces};
// IsListAdm and NotifyErr are not listed, so clear() leaves them empty rather than false.
constexpr size_t kFalseColumns[] = {tovel_Members::kNotifyAdd,  tovel_Members::kNotifyDel,
                                    tovel_Members::kNotifyChan, tovel_Members::kNotifySubm,
                                    tovel_Members::kChangeSets, tovel_Members::kCanDelUser,
                                    tovel_Members::kCanAppPend, tovel_Members::kRcvAdmMail,
                                    tovel_Members::kReceiveAck, tovel_Members::kAppNeeded};

// The type is held by reference, so the string it names must outlive the table.
struct MemberTypeText {
  const std::string& type;
  const char* text;
};
const MemberTypeText kMemberTypeTexts[] = {
    {MemberType_normal, "subscribed"}, {MemberType_confirm, "not yet confirmed"},
    {MemberType_private, "not yet approved"}, {MemberType_expired, "expired"},
    {MemberType_held, "held"}, {MemberType_unsub, "unsubscribed"}};

// Reports a failed step and hands nothing back, so the calling method carries on with its next
// statement.
void asserted(tovel_result retval, const char* file, int line) {
  if (retval != tovel_success) tovel_assertion_failed("retval == tovel_success", file, line);
}
// A macro, so that the reported file and line are those of the call. Unlike the standard assert,
// it evaluates its argument in every build, which is why steps with side effects can be wrapped in
// it.
#define ASSERTED(retval) asserted((retval), __FILE__, __LINE__)

}  // namespace

// The defaults are not changes: with no column marked, a new object has nothing pending to write.
tovel_Members::tovel_Members() : row_(kMembersShape), subtopics_(kSubtopicShape) {
  ASSERTED(clear());
  row_.forget_changes();
}

tovel_Members::~tovel_Members() { close(); }

tovel_result tovel_Members::open() {
  row_.open(false);
  subtopics_.open(false);
  return tovel_success;
}

tovel_result tovel_Members::close() {
  row_.close();
  subtopics_.close();
  return tovel_success;
}

// An empty value is stored as "0" and then passes the tests for an empty number. Code that needs
// the number really empty assigns the column directly, as PrepForMemberCreate does.
tovel_result tovel_Members::setMemberID(const std::string& value) {
  row_.assign(kMemberID, UnpadNumber(value));
  return tovel_success;
}

tovel_result tovel_Members::setList(const std::string& value) {
  row_.assign(kList, ToLowerCase(value));
  return tovel_success;
}

tovel_result tovel_Members::setSubTopics(const std::string& value) {
  // An unchanged value leaves the subtopic rows alone at the next update.
  if (value != getSubTopics()) row_.assign(kSubTopics, value);
  return tovel_success;
}

tovel_result tovel_Members::setNamedKey(const std::string& name, const std::string& value) {
  for (size_t column = 0; column < kColumnCount; ++column) {
    if (name != *kMembersShape.columns[column]) continue;
    // Only these three columns have setters of their own; the others are stored as given, an empty
    // value included.
    switch (column) {
      case kMemberID: return setMemberID(value);
      case kList: return setList(value);
      case kSubTopics: return setSubTopics(value);
      default: row_.assign(column, value); return tovel_success;
    }
  }
  TOVEL_TRACE("Unknown key: '" + name + "' value: ' " + value + "'");
  return tovel_success;
}

tovel_result tovel_Members::setAll(tovel_StringMap& Fields) {
  for (size_t column = 0; column < kColumnCount; ++column) {
    const std::string& name = *kMembersShape.columns[column];
    // An empty number would turn into "0" in its setter, and an empty date would wipe the one
    // already held, so both columns keep their present value instead.
    if (column == kMemberID || column == kDateJoined) {
      auto given = Fields.find(name);
      if (given == Fields.end() || given->second.empty()) continue;
    }
    // The index operator supplies an empty string for a missing entry. Loading a row without a
    // Comment therefore clears the Comment left from an earlier load.
    ASSERTED(setNamedKey(name, Fields[name]));
  }
  return tovel_success;
}

tovel_result tovel_Members::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  return tovel_success;
}

tovel_result tovel_Members::clear() {
  // The blanking pass has to come first, since the two loops after it overwrite some of the same
  // columns. Passing false leaves the change marks as they were.
  for (size_t column = 0; column < kColumnCount; ++column) row_.assign(column, "", false);
  for (size_t column : kZeroColumns) row_.assign(column, "0", false);
  for (size_t column : kFalseColumns) row_.assign(column, Db_Boolean_False, false);
  return tovel_success;
}

tovel_result tovel_Members::VerifyFields() const {
  // The tests form one chain, so only the first failing one is reported.
  const char* refusal = nullptr;
  if (getMemberID().empty())
    refusal = "member create verify failed: no member id";
  else if (!IsValidEmailAdress(getEmailAddr()))
    refusal = "member create verify failed: bad email address";
  else if (getList().empty())
    refusal = "member create verify failed: no list";
  else if (getMemberType().empty())
    refusal = "member create verify failed: no member type";
  if (refusal == nullptr) return tovel_success;
  TOVEL_TRACE(refusal);
  // The map is built only while tracing is on. Relaxed order is enough because the flag guards
  // diagnostics and publishes no other data.
  if (debug_trace_is_on.load(std::memory_order_relaxed)) {
    tovel_StringMap Fields;
    getAll(Fields);
    // getAll leaves out empty columns, so the test keeps the dump from showing a password for a
    // member who has none.
    if (Fields.count(str.members.Password) != 0) Fields[str.members.Password] = kHiddenSecret;
    DebugDisplay(Fields);
  }
  return tovel_failure;
}

tovel_result tovel_Members::ConvertMemberTypeToText(const std::string& type, std::string& text) {
  text.clear();
  for (const MemberTypeText& known : kMemberTypeTexts) {
    if (type != known.type) continue;
    text = known.text;
    return tovel_success;
  }
  // The text is set on failure too, so a caller can display it without looking at the result.
  text = "unknown";
  tovel_notice();
  return tovel_failure;
}

// ---- create, load, write, delete ----

tovel_result tovel_Members::createNew(bool replace) {
  // Only with replace is an earlier membership of the same address and list looked up and cleared
  // away; otherwise creation goes straight on to drawing the number.
  if (replace && PrepForMemberCreate() != tovel_success) return tovel_failure;
  // On an incoming row's road a membership made by an earlier run keeps its
  // number, which the confirmation request already sent names.
  const road_key key = DrawOutputKey(row_);
  if (key == road_key::failed) return tovel_failure;
  // The row is already there, so the insert, the cache entry and the subtopic rows are all skipped
  // and the call still counts as a success.
  if (key == road_key::made) return tovel_success;
  // Passes the number through its setter to unpad it, so that the row, the cache and the subtopic
  // rows all carry the same form.
  ASSERTED(setMemberID(getMemberID()));
  // Replaces any date the caller had set.
  ASSERTED(setDateJoined(DateStamp()));
  if (VerifyFields() != tovel_success) return tovel_failure;
  tovel_StringMap Fields;
  ASSERTED(getAll(Fields));
  // A row the storage refused leaves no cache entry and no subtopic rows
  // behind that would name a member who does not exist.
  if (row_.insert(Fields) != tovel_success) return tovel_failure;
  CachedMemberIdSave(getMemberID(), getEmailAddr());
  if (!getSubTopics().empty()) {
    tovel_StringList names;
    ASSERTED(getSubtopicsForCurrentMember(names));
    ASSERTED(createSubTopicsForCurrent(names));
  }
  // The insert wrote the whole record, so a later update has to send only what changes from here
  // on.
  row_.forget_changes();
  return tovel_success;
}

// Success means nothing stands in the way of the create: either no membership was found or the old
// one was replaceable and has been removed. Failure means the create must not go ahead.
tovel_result tovel_Members::PrepForMemberCreate() {
  if (getEmailAddr().empty() || getList().empty()) return tovel_failure;
  tovel_StringMap found;
  if (row_.find_row(str.members.EmailAddr, getEmailAddr(), str.members.List, getList(), found) != tovel_success)
    return tovel_success;
  const std::string& type = found[str.members.MemberType];
  // Only an unsubscribed or unconfirmed membership may be replaced. A held member, for example, is
  // refused and keeps the existing row.
  if (type != MemberType_unsub && type != MemberType_confirm) {
    // The lookup moved the object onto the existing member's row; leaving it keeps a later update
    // from writing the new values there.
    row_.leave_row();
    return tovel_failure;
  }
  // delete_member works on the object's own number, so the old row's number is borrowed for the
  // delete and emptied again afterwards.
  row_.assign(kMemberID, found[str.members.MemberID], false);
  // The old row's subtopic rows go with it whatever the new record holds:
  // nothing would ever read or remove rows of a number that has no member.
  ASSERTED(delete_member(true));
  // Assigned directly because setMemberID would store "0". The new record must not carry the
  // deleted row's number.
  row_.assign(kMemberID, "", false);
  return tovel_success;
}

// Second half of a write: the fields are handed over through setNamedField first, and this commits
// them to the row of MemberID.
tovel_result tovel_Members::CommitSetNamedFields() {
  if (getMemberID().empty()) tovel_assertion_failed("MemberID.size() > 0", __FILE__, __LINE__);
  return row_.table().CommitUpdate(row_.fields(), str.members.MemberID, getMemberID());
}

tovel_result tovel_Members::updateDatabase() {
  if (!row_.on_row()) {
    TOVEL_TRACE("Update refused: this members object stands on no row it retrieved or created");
    return tovel_failure;
  }
  for (size_t column = 0; column < kColumnCount; ++column) {
    if (!row_.changed(column)) continue;
    if (column == kSubTopics) ASSERTED(syncSubtopics());
    // A refused column ends the update before the commit.
    if (row_.table().setNamedField(*kMembersShape.columns[column], row_.value(column)) != tovel_success)
      return tovel_failure;
    // The entry is dropped rather than replaced, because the new address is not yet committed at
    // this point.
    if (column == kEmailAddr) CachedMemberIdErase(getMemberID());
  }
  return CommitSetNamedFields();
}

tovel_result tovel_Members::retrieveFromMemberID() {
  if (getMemberID().empty()) {
    // Without this, an update after the failed load would still go into the row loaded before it.
    row_.leave_row();
    return tovel_failure;
  }
  tovel_StringMap FieldValues;
  if (row_.find_row(str.members.MemberID, getMemberID(), FieldValues) != tovel_success) return tovel_failure;
  if (FieldValues[str.members.MemberID] != getMemberID())
    tovel_assertion_failed("FieldValues[str.Members.MemberID] == MemberID", __FILE__, __LINE__);
  ASSERTED(setAll(FieldValues));
  // Comes after setAll, so that the address cached is the one just read from the row.
  CachedMemberIdSave(getMemberID(), getEmailAddr());
  return tovel_success;
}

// Unlike retrieveFromMemberID, this clears the marks, so an update afterwards writes only the
// columns changed since the load.
tovel_result tovel_Members::load_found(tovel_StringMap& row) {
  ASSERTED(setAll(row));
  row_.forget_changes();
  return tovel_success;
}

tovel_result tovel_Members::getMemberByFullNameAndList() {
  if (getFullName().empty() || getList().empty()) {
    row_.leave_row();
    return tovel_failure;
  }
  TOVEL_TRACE("Finding member with FullName" + InQuotes(getFullName()) + " and List: " + InQuotes(getList()));
  tovel_StringMap row;
  if (row_.find_row(str.members.FullName, getFullName(), str.members.List, getList(), row) != tovel_success)
    return tovel_failure;
  return load_found(row);
}

tovel_result tovel_Members::getMemberByEmailAddrAndList() {
  if (getEmailAddr().empty() || getList().empty()) {
    row_.leave_row();
    return tovel_failure;
  }
  const std::string quoted = InQuotes(getEmailAddr()) + " and List: " + InQuotes(getList());
  TOVEL_TRACE("Finding member with EmailAddr: " + quoted);
  tovel_StringMap row;
  if (row_.find_row(str.members.EmailAddr, getEmailAddr(), str.members.List, getList(), row) != tovel_success)
    return tovel_failure;
  TOVEL_TRACE("Found member with EmailAddr: " + quoted);
  // The storage compares without regard to case or trailing blanks; only a
  // difference of letter case counts as the same address.
  if (ToUpperCase(getEmailAddr()) != ToUpperCase(row[str.members.EmailAddr])) {
    // The lookup had already moved the object onto the row; the columns still hold what the caller
    // set, since nothing was loaded.
    row_.leave_row();
    return tovel_failure;
  }
  return load_found(row);
}

tovel_result tovel_Members::delete_member(bool subtopics) {
  // Dropped before the delete is tried: if the delete fails, the cache has merely lost an entry
  // that can be filled again.
  CachedMemberIdErase(getMemberID());
  if (row_.delete_by(str.members.MemberID, getMemberID()) != tovel_success) return tovel_failure;
  if (subtopics) ASSERTED(deleteMemberSubtopics());
  return tovel_success;
}

tovel_result tovel_Members::deleteCurrent() {
  if (getMemberID().empty()) {
    tovel_notice();
    return tovel_failure;
  }
  // The SubTopics value held by the object decides whether subtopic rows are deleted, so it must
  // match the stored row. The deletes that look up their row first copy that column for this
  // reason.
  const tovel_result retval = delete_member(!getSubTopics().empty());
  row_.forget_changes();
  return retval;
}

tovel_result tovel_Members::deleteFromMemberID() {
  if (getMemberID().empty()) tovel_assertion_failed("MemberID.size() > 0", __FILE__, __LINE__);
  tovel_StringMap row;
  if (row_.find_row(str.members.MemberID, getMemberID(), row) != tovel_success) return tovel_failure;
  // The object may hold only a number, so the stored value is fetched to let deleteCurrent see
  // whether there are subtopic rows.
  row_.assign(kSubTopics, row[str.members.SubTopics], false);
  ASSERTED(deleteCurrent());
  row_.forget_changes();
  return tovel_success;
}

// The column index supplies both the name to search by and the value to search for.
tovel_result tovel_Members::delete_by_pair(size_t column) {
  const std::string& name = *kMembersShape.columns[column];
  if (row_.value(column).empty() || getList().empty()) return tovel_failure;
  TOVEL_TRACE("Deleting member for " + name + ": " + InQuotes(row_.value(column)) +
              " and List: " + InQuotes(getList()));
  tovel_StringMap row;
  if (row_.find_row(name, row_.value(column), str.members.List, getList(), row) != tovel_success)
    return tovel_failure;
  // The number found replaces whatever the object held, because deleteCurrent goes by MemberID and
  // not by the pair.
  row_.assign(kMemberID, row[str.members.MemberID], false);
  row_.assign(kSubTopics, row[str.members.SubTopics], false);
  ASSERTED(deleteCurrent());
  row_.forget_changes();
  return tovel_success;
}

tovel_result tovel_Members::deleteMemberByFullNameAndList() { return delete_by_pair(kFullName); }

// The first row of the pair, without the letter-case test of the lookup.
tovel_result tovel_Members::deleteMemberByEmailAddrAndList() { return delete_by_pair(kEmailAddr); }

// ---- subtopic rows ----

tovel_result tovel_Members::getSubtopicsForCurrentMember(tovel_StringList& names) const {
  names.clear();
  Split(';', false, getSubTopics(), names);
  return tovel_success;
}

tovel_result tovel_Members::fetchSubTopicsForMemberID(tovel_StringList& names) {
  // Returns before the list is cleared, so the caller's names stay as they were.
  if (getMemberID().empty()) return tovel_failure;
  names.clear();
  return subtopics_.scan().fetchAllNamedByOneKeySorted(subtopics_.fields(), str.subtopic.MemberID, getMemberID(),
                                                       "", str.subtopic.SubTopic, names);
}

tovel_result tovel_Members::createSubTopicsForCurrent(const tovel_StringList& names) {
  if (names.empty()) return tovel_success;
  // One map serves all the inserts: the number and list stay fixed and only the SubTopic entry is
  // replaced on each turn.
  tovel_StringMap Fields{{str.subtopic.MemberID, getMemberID()}, {str.subtopic.List, getList()}};
  for (const std::string& name : names) {
    Fields[str.subtopic.SubTopic] = name;
    // A refused row is reported and the remaining names are still tried.
    ASSERTED(subtopics_.insert(Fields));
  }
  return tovel_success;
}

// Goes by the member's number alone, so rows are removed even if the SubTopics column no longer
// names them.
tovel_result tovel_Members::deleteMemberSubtopics() {
  uint32_t count = 0;
  if (subtopics_.scan().deleteAllNamedByOneKey(subtopics_.fields(), str.subtopic.MemberID, getMemberID(), count) ==
      tovel_success)
    TOVEL_TRACE("deleted " + ULong2String(count) + " indexed subtopics for MemberID: " + getMemberID());
  return tovel_success;
}

// Brings the subtopic rows into line with the SubTopics column by touching only the differences.
// With "a;b;c" in the column and rows b and d stored, d is deleted, a and c are inserted and b is
// left alone.
tovel_result tovel_Members::syncSubtopics() {
  if (getSubTopics().empty()) return deleteMemberSubtopics();
  tovel_StringList wanted_list, stored_list;
  ASSERTED(getSubtopicsForCurrentMember(wanted_list));
  ASSERTED(fetchSubTopicsForMemberID(stored_list));
  // As sets, order and repeats do not count: "b;a;a" equals stored rows a and b, and nothing is
  // written.
  setString wanted, stored;
  Convert(wanted_list, wanted);
  Convert(stored_list, stored);
  if (wanted == stored) return tovel_success;
  for (const std::string& name : stored) {
    TOVEL_TRACE("Looking for subtopic: " + name);
    if (wanted.count(name) != 0) continue;
    TOVEL_TRACE("didn't find subtopic, so deleting");
    ASSERTED(subtopics_.scan().deleteOneByTwoKeys(subtopics_.fields(), str.subtopic.MemberID, getMemberID(),
                                                  str.subtopic.SubTopic, name));
  }
  tovel_StringList missing;
  // set_difference needs both ranges sorted alike, which the sets provide. The names deleted above
  // are still in stored, but they are not wanted and so cannot affect the result.
  std::set_difference(wanted.begin(), wanted.end(), stored.begin(), stored.end(), std::back_inserter(missing));
  return createSubTopicsForCurrent(missing);
}
