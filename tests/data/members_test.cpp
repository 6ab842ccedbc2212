// The members table's row class: its columns and defaults, create with and
// without replacing, the loads and what an update after each writes, the
// subtopic rows following SubTopics, and the deletes.
#include "data/members.h"

#include "data_fixture.h"
#include "db/id.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/vocab.h"
#include "member_fixture.h"

namespace {

using MembersTable = MemberTest;

// getAll leaves out columns that are empty, so a fresh object yields just these fifteen entries
// although the row class has 37 columns. A new column with a non-empty default has to be added to
// this map.
TEST_F(MembersTable, ANewObjectHoldsTheTenFalseAndFiveZeroDefaults) {
  tovel_Members member;
  tovel_StringMap Fields;
  member.getAll(Fields);
  const tovel_StringMap expected = {
      {"AppNeeded", "F"},  {"CanAppPend", "F"}, {"CanDelUser", "F"}, {"ChangeSets", "F"}, {"MessInterv", "0"},
      {"NotifyAdd", "F"},  {"NotifyChan", "F"}, {"NotifyDel", "F"},  {"NotifyDely", "0"}, {"NotifyDetl", "0"},
      {"NotifySubm", "F"}, {"NumAppNeed", "0"}, {"NumBounces", "0"}, {"RcvAdmMail", "F"}, {"ReceiveAck", "F"}};
  EXPECT_EQ(Fields, expected);
}

TEST_F(MembersTable, SettersNormaliseTheNumberAndTheListName) {
  // The number is read like an integer and written back in its shortest form: leading zeros, a
  // plus sign, a leading blank and trailing letters go, so " +12x" becomes "12". Empty text
  // becomes "0", not an empty number.
  const struct {
    const char* given;
    const char* stored;
  } numbers[] = {{"007", "7"}, {"", "0"}, {"-0", "0"}, {" +12x", "12"}, {"-5", "-5"}};
  tovel_Members member;
  for (const auto& number : numbers) {
    member.setMemberID(number.given);
    EXPECT_EQ(member.getMemberID(), number.stored) << number.given;
  }
  member.setList("Sales");
  EXPECT_EQ(member.getList(), "sales");
  member.setList("sales-2");
  EXPECT_EQ(member.getList(), "sales-2");
}

TEST_F(MembersTable, SetAllKeepsNumberAndJoinDateWhenEmptyAndAddsWhatTheMapLacks) {
  tovel_Members member;
  member.setMemberID("4");
  member.setDateJoined("20240101");
  member.setComment("old");
  // The map names three columns, two of them empty. An empty MemberID or DateJoined leaves the
  // object's value standing, while Comment, which the map lacks, is emptied like other absent
  // columns.
  tovel_StringMap Fields = {{"MemberID", ""}, {"DateJoined", ""}, {"EmailAddr", "a@b.c"}};
  member.setAll(Fields);
  EXPECT_EQ(member.getMemberID(), "4");
  EXPECT_EQ(member.getDateJoined(), "20240101");
  EXPECT_EQ(member.getComment(), "");
  // NumBounces starts as "0" in a new object but is empty here: setAll does not put defaults back
  // for columns the map lacks.
  EXPECT_EQ(member.getNumBounces(), "");
  EXPECT_EQ(Fields.count("Comment"), 1u);
  // The caller's map is changed too: the missing names are added, so it grows from 3 entries to
  // 37.
  EXPECT_EQ(Fields.size(), 37u);
}

TEST_F(MembersTable, SetNamedKeyComparesNamesWithCase) {
  tovel_Members member;
  // A name that matches no column still returns success, so the result cannot be used to detect a
  // misspelt column; only the untouched EmailAddr shows it.
  EXPECT_EQ(member.setNamedKey("emailaddr", "a@b.c"), tovel_success);
  EXPECT_EQ(member.getEmailAddr(), "");
  member.setNamedKey("EmailAddr", "a@b.c");
  // List and MemberID get the same treatment as through their own setters: "BIG" is stored as
  // "big" and "010" as "10".
  member.setNamedKey("List", "BIG");
  member.setNamedKey("MemberID", "010");
  EXPECT_EQ(member.getEmailAddr(), "a@b.c");
  EXPECT_EQ(member.getList(), "big");
  EXPECT_EQ(member.getMemberID(), "10");
}

TEST_F(MembersTable, VerifyFieldsTestsInOrderAndNeverTracesThePassword) {
  // Each row passes the tests before the one it is refused by. The first row has every fault at
  // once and is still refused for its number, which shows that the number is tested first.
  const struct {
    const char* id;
    const char* address;
    const char* list;
    const char* type;
    const char* refusal;
  } cases[] = {
      {"", "bad", "", "", "no member id"},
      {"3", "a@nodot", "l", "normal", "bad email address"},
      {"3", "a@b.c", "", "normal", "no list"},
      {"3", "a@b.c", "l", "", "no member type"},
  };
  debug_trace_is_on = true;
  for (const auto& c : cases) {
    tovel_Members member;
    // Calling the setter with empty text would store "0", which is not an empty number, so the
    // call is left out to reach the "no member id" refusal.
    if (*c.id != '\0') member.setMemberID(c.id);
    member.setEmailAddr(c.address);
    member.setList(c.list);
    member.setMemberType(c.type);
    member.setPassword("Sesame");
    std::string out;
    tovel_result verified = tovel_success;
    // Both streams are captured and joined, so the checks hold whichever of them the trace goes
    // to, and the password is searched for in all of the output.
    const std::string err = captured_stderr([&] { out = captured_stdout([&] { verified = member.VerifyFields(); }); });
    const std::string trace = out + err;
    EXPECT_EQ(verified, tovel_failure) << c.refusal;
    EXPECT_NE(trace.find(std::string("member create verify failed: ") + c.refusal), std::string::npos) << trace;
    EXPECT_NE(trace.find("XXXXX"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Sesame"), std::string::npos) << trace;
  }
  // The trace switch is global and would stay on for later tests. The loop uses EXPECT rather than
  // ASSERT, so a failed check still reaches this line.
  debug_trace_is_on = false;
}

TEST_F(MembersTable, MemberTypesHaveTheirTextsComparedWithCase) {
  const struct {
    const char* type;
    const char* text;
    tovel_result result;
  } cases[] = {{"normal", "subscribed", tovel_success},          {"confirm", "not yet confirmed", tovel_success},
               {"private", "not yet approved", tovel_success},   {"expired", "expired", tovel_success},
               {"held", "held", tovel_success},                  {"unsub", "unsubscribed", tovel_success},
               {"Normal", "unknown", tovel_failure}};
  for (const auto& c : cases) {
    // The old text must be overwritten even when the type is not known: "Normal" fails because of
    // its capital and still sets "unknown".
    std::string text = "stale";
    tovel_result retval = tovel_success;
    captured_stderr([&] { retval = tovel_Members::ConvertMemberTypeToText(c.type, text); });
    EXPECT_EQ(retval, c.result) << c.type;
    EXPECT_EQ(text, c.text) << c.type;
  }
}

// createNew ignores a number and join date set beforehand: 99 becomes 1, the first number drawn in
// the fresh table, and the 1999 date becomes today's.
TEST_F(MembersTable, CreateDrawsTheNumberAndStampsTodayWhateverWasSet) {
  tovel_Members member;
  member.setMemberID("99");
  member.setDateJoined("19990101");
  member.setEmailAddr("ann@example.org");
  member.setList("sales");
  member.setMemberType("normal");
  ASSERT_EQ(member.createNew(false), tovel_success);
  EXPECT_EQ(member.getMemberID(), "1");
  EXPECT_EQ(member.getDateJoined(), DateStamp());
  const tovel_StringMap row = in_table("1");
  EXPECT_EQ(row.at("EmailAddr"), "ann@example.org");
  // AppNeeded was never set here; the object's default is written with the row.
  EXPECT_EQ(row.at("AppNeeded"), "F");
}

TEST_F(MembersTable, ReplacingTakesOverOnlyUnsubscribedAndUnconfirmedRows) {
  const struct {
    const char* old_type;
    bool replaced;
  } cases[] = {{"unsub", true}, {"confirm", true}, {"normal", false}, {"held", false},
               {"private", false}, {"expired", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_type);
    const std::string old_id = member_of("sales", "bob@example.org", c.old_type);
    // The address must be in the cache before the replacement, or the later check for an empty
    // entry would prove nothing.
    ASSERT_EQ(cached_address(old_id), "bob@example.org");
    tovel_Members member;
    member.setEmailAddr("bob@example.org");
    member.setList("sales");
    member.setMemberType("normal");
    EXPECT_EQ(member.createNew(true), c.replaced ? tovel_success : tovel_failure);
    EXPECT_EQ(in_table(old_id).count("<none>"), c.replaced ? 1u : 0u);
    if (c.replaced) {
      EXPECT_NE(member.getMemberID(), old_id);
      EXPECT_EQ(cached_address(old_id), "");
      EXPECT_EQ(cached_address(member.getMemberID()), "bob@example.org");
      // Each case removes the row it leaves behind, because the next one uses the same address and
      // list and must find only its own old row.
      delete_row(member.getMemberID());
    } else {
      delete_row(old_id);
    }
  }
}

TEST_F(MembersTable, WithoutReplacingASecondRowIsMade) {
  member_of("sales", "bob@example.org", "normal");
  tovel_Members member;
  member.setEmailAddr("bob@example.org");
  member.setList("sales");
  member.setMemberType("normal");
  // With false the existing row is not looked for, so the same address and list can stand in the
  // table twice, even though the first row is of type "normal".
  EXPECT_EQ(member.createNew(false), tovel_success);
  uint32_t n = 0;
  tovel_Members counter;
  counter.setList("sales");
  counter.CountAllUsers(n);
  EXPECT_EQ(n, 2u);
}

TEST_F(MembersTable, SubtopicRowsFollowTheColumnByNames) {
  tovel_Members member;
  member.setEmailAddr("s@example.org");
  member.setList("sales");
  member.setMemberType("normal");
  // The empty piece between the two semicolons makes no subtopic row.
  member.setSubTopics("a;;b");
  ASSERT_EQ(member.createNew(false), tovel_success);
  EXPECT_EQ(stored_subtopics(member.getMemberID()), "a,b");

  // Going from "a;;b" to "b;c" removes the row for a, keeps one for b and adds one for c.
  member.setSubTopics("b;c");
  captured_stderr([&] { EXPECT_EQ(member.updateDatabase(), tovel_success); });
  EXPECT_EQ(stored_subtopics(member.getMemberID()), "b,c");

  // The replaced row's subtopic rows go with it, even when the new record has none.
  tovel_Members unsub;
  unsub.setMemberID(member.getMemberID());
  ASSERT_EQ(unsub.retrieveFromMemberID(), tovel_success);
  // The row must be of a type that createNew(true) may take over; as "normal" it would make the
  // call below fail.
  ASSERT_EQ(unsub.unsubCurrent(), tovel_success);
  tovel_Members again;
  again.setEmailAddr("s@example.org");
  again.setList("sales");
  again.setMemberType("normal");
  ASSERT_EQ(again.createNew(true), tovel_success);
  EXPECT_EQ(stored_subtopics(member.getMemberID()), "");

  again.setSubTopics("x");
  ASSERT_EQ(again.updateDatabase(), tovel_success);
  // Emptying the column must remove the row for x that the update before it made.
  again.setSubTopics("");
  ASSERT_EQ(again.updateDatabase(), tovel_success);
  EXPECT_EQ(stored_subtopics(again.getMemberID()), "");
}

TEST_F(MembersTable, AnUnchangedSubTopicsValueLeavesTheRowsAlone) {
  tovel_Members member;
  member.setEmailAddr("s@example.org");
  member.setList("sales");
  member.setMemberType("normal");
  member.setSubTopics("a");
  ASSERT_EQ(member.createNew(false), tovel_success);
  // A row added behind the member's back is neither removed nor doubled by
  // an update that leaves SubTopics as it was.
  add_subtopic_row(member.getMemberID(), "extra");
  member.setSubTopics("a");
  // Another column is changed so that the update has something to write while SubTopics keeps its
  // value. Rebuilding the rows from "a" would lose "extra".
  member.setFullName("Sam");
  ASSERT_EQ(member.updateDatabase(), tovel_success);
  EXPECT_EQ(stored_subtopics(member.getMemberID()), "a,extra");
}

TEST_F(MembersTable, ARetrieveByNumberKeepsEveryColumnMarkedAndDropsTheCacheEntryOnUpdate) {
  const std::string id = member_of("sales", "c@example.org", "normal");
  tovel_Members member;
  // The setter strips the zeros, so the padded number still finds the row.
  member.setMemberID("00" + id);
  ASSERT_EQ(member.retrieveFromMemberID(), tovel_success);
  EXPECT_EQ(cached_address(id), "c@example.org");
  // Another writer changes the comment; the update writes back the whole loaded row.
  {
    tovel_Members other;
    other.setMemberID(id);
    ASSERT_EQ(other.retrieveFromMemberID(), tovel_success);
    other.setComment("theirs");
    ASSERT_EQ(other.updateDatabase(), tovel_success);
  }
  // No setter was called on this object since its load, yet the update writes its empty Comment
  // over "theirs". The last writer wins for the whole row, not just for changed columns.
  ASSERT_EQ(member.updateDatabase(), tovel_success);
  EXPECT_EQ(in_table(id).at("Comment"), "");
  EXPECT_EQ(cached_address(id), "");
}

TEST_F(MembersTable, LookupsByAddressIgnoreOnlyLetterCase) {
  const std::string id = member_of("sales", "Dora@Example.org", "normal");
  tovel_Members member;
  member.setEmailAddr("dora@example.ORG");
  member.setList("SALES");
  ASSERT_EQ(member.getMemberByEmailAddrAndList(), tovel_success);
  // The load brings back the address as it was stored, not as it was asked for.
  EXPECT_EQ(member.getEmailAddr(), "Dora@Example.org");
  EXPECT_EQ(member.getMemberID(), id);
  tovel_Members missing;
  missing.setEmailAddr("dora@example.org");
  missing.setList("other");
  EXPECT_EQ(missing.getMemberByEmailAddrAndList(), tovel_failure);
  // A failed lookup leaves the number empty, so the object does not pass for a loaded member.
  EXPECT_EQ(missing.getMemberID(), "");
}

TEST_F(MembersTable, AnUpdateAfterAQueryOrAFailedLoadIsRefused) {
  const std::string id = member_of("sales", "e@example.org", "normal");
  tovel_Members member;
  member.setMemberID(id);
  ASSERT_EQ(member.retrieveFromMemberID(), tovel_success);
  uint32_t n = 0;
  // Counting uses the same object and takes away its hold on the loaded row; a new load is needed
  // before it can be updated again.
  member.CountAllUsers(n);
  member.setComment("after a query");
  EXPECT_EQ(member.updateDatabase(), tovel_failure);
  member.setMemberID("999");
  EXPECT_EQ(member.retrieveFromMemberID(), tovel_failure);
  EXPECT_EQ(member.updateDatabase(), tovel_failure);
  EXPECT_EQ(in_table(id).at("Comment"), "");
}

TEST_F(MembersTable, DeletesFindTheirRowAndTakeTheCacheEntry) {
  const std::string by_id = member_of("sales", "f@example.org", "normal");
  const std::string by_name = member_of("sales", "g@example.org", "normal", "Gail");
  const std::string by_address = member_of("sales", "h@example.org", "normal");
  tovel_Members member;
  member.setMemberID(by_id);
  EXPECT_EQ(member.deleteFromMemberID(), tovel_success);
  // The second delete fails because no row is left to find, so success means that a row was really
  // removed.
  EXPECT_EQ(member.deleteFromMemberID(), tovel_failure);
  // The other two deletes get no number; they find the row by name or address together with the
  // list, the address without regard to case.
  tovel_Members named;
  named.setFullName("Gail");
  named.setList("sales");
  EXPECT_EQ(named.deleteMemberByFullNameAndList(), tovel_success);
  tovel_Members addressed;
  addressed.setEmailAddr("H@EXAMPLE.ORG");
  addressed.setList("sales");
  EXPECT_EQ(addressed.deleteMemberByEmailAddrAndList(), tovel_success);
  for (const std::string& id : {by_id, by_name, by_address}) {
    EXPECT_EQ(in_table(id).count("<none>"), 1u) << id;
    EXPECT_EQ(cached_address(id), "") << id;
  }
}

}  // namespace
