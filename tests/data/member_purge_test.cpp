// The purge rules of the members table copy: cut-offs from every stored lists
// row (a later deleted row of the same name included), and the answer for
// members rows as the engine stores them, read back through the stored-row walk.
#include <map>

#include "data/member_purge.h"
#include "db/stored_rows.h"
#include "foundation/dates.h"
#include "foundation/stringmanip.h"
#include "member_fixture.h"
#include "planted_rows.h"

namespace {

std::string days_ago(int days) { return tvl_date_today().add_days(-days).format("%Y%m%d"); }

struct MemberCase {
  const char* id;
  const char* type;
  const char* list;
  const char* date_column;
  int age;  // days before today; -1 leaves the column empty
  bool left_out;
};

// List "a": ConfDays 7, CleanDays 5, PrivDays 3, ExpireDays 10, CleanUnsub 10,
// then a deleted row "a" with CleanUnsub 30 and no other count; list "b" has 0 everywhere.
const MemberCase kMembers[] = {
    {"1", "confirm", "a", "DateJoined", 8, true},
    {"2", "confirm", "a", "DateJoined", 7, false},
    {"3", "held", "a", "DateHeld", -1, false},
    {"4", "held", "a", "DateHeld", 6, true},
    {"5", "normal", "a", "DateJoined", 4000, false},
    {"6", "unsub", "a", "DateUnsub", 20, false},
    {"7", "unsub", "a", "DateUnsub", 31, true},
    {"8", "private", "a", "DateJoined", 4, true},
    {"9", "expired", "a", "ExpireDate", 11, true},
    {"10", "expired", "a", "ExpireDate", 2, false},
    {"11", "confirm", "b", "DateJoined", 100, false},
    {"12", "confirm", "c", "DateJoined", 100, false},
};

class PurgeRules : public MemberTest {
 protected:
  void plant_lists() {
    plant_row(path_of("lists"), {{"Name", "a"}, {"ConfDays", "7"}, {"CleanDays", "5"}, {"PrivDays", "3"},
                                 {"ExpireDays", "10"}, {"CleanUnsub", "10"}});
    plant_row(path_of("lists"), {{"Name", "b"}, {"ConfDays", "0"}});
    plant_row(path_of("lists"), {{"Name", "a"}, {"CleanUnsub", "30"}}, true);
  }

  // MemberID -> the rules' answer for every stored members row.
  std::map<std::string, bool> answers(const members2delete& rules) {
    std::map<std::string, bool> out;
    EXPECT_EQ(WalkAllStoredRows("members", [&](const tovel_StoredRow& row) {
                std::string id = row.find("MemberID")->text;
                Trim(id);
                out[id] = rules.shouldMemberBeErased(row);
              }),
              tovel_success);
    return out;
  }
};

TEST_F(PurgeRules, LeaveOutOnlyMembersDatedStrictlyBeforeTheirListsCutOff) {
  plant_lists();
  for (const MemberCase& member : kMembers) {
    PlantedColumns columns{{"MemberID", member.id}, {"EmailAddr", std::string("m") + member.id + "@example.org"},
                           {"List", member.list}, {"MemberType", member.type}};
    // Every other date column is old, so only the state's own column can decide.
    for (const char* other : {"DateJoined", "DateHeld", "DateUnsub", "ExpireDate"})
      if (std::string(other) != member.date_column) columns.push_back({other, days_ago(4000)});
    if (member.age >= 0) columns.push_back({member.date_column, days_ago(member.age)});
    plant_row(path_of("members"), columns);
  }
  members2delete rules;
  const std::map<std::string, bool> got = answers(rules);
  for (const MemberCase& member : kMembers) {
    SCOPED_TRACE(std::string("member ") + member.id + " " + member.type + " of " + member.list);
    ASSERT_EQ(got.count(member.id), 1u);
    EXPECT_EQ(got.at(member.id), member.left_out);
  }
  // The later, deleted row replaced only the count it had.
  EXPECT_EQ(rules.rules().at("unsub").at("a"), days_ago(30));
  EXPECT_EQ(rules.rules().at("confirm").at("a"), days_ago(7));
  EXPECT_EQ(rules.rules().at("confirm").count("b"), 0u);
}

TEST_F(PurgeRules, WithoutAListsFileNobodyIsLeftOut) {
  plant_lists();
  plant_row(path_of("members"), {{"MemberID", "1"}, {"EmailAddr", "m@example.org"}, {"List", "a"},
                                 {"MemberType", "confirm"}, {"DateJoined", days_ago(400)}});
  std::filesystem::remove(path_of("lists") + ".dbf");
  std::string notification;
  std::map<std::string, bool> got;
  notification = captured_stderr([&] {
    members2delete rules;
    EXPECT_TRUE(rules.rules().empty());
    got = answers(rules);
  });
  EXPECT_NE(notification.find("Error, unable to open table: lists\n"), std::string::npos) << notification;
  EXPECT_EQ(got, (std::map<std::string, bool>{{"1", false}}));
}

TEST_F(PurgeRules, TheWalkSeesDeletedRowsInRecordOrderWithTheirStoredShape) {
  plant_lists();
  std::string seen;
  ASSERT_EQ(WalkAllStoredRows("lists", [&](const tovel_StoredRow& row) {
              const tovel_StoredColumn* name = row.find("name");
              const tovel_StoredColumn* days = row.find("CLEANUNSUB");
              ASSERT_NE(name, nullptr);
              ASSERT_NE(days, nullptr);
              seen += std::to_string(row.record) + (row.deleted ? "d " : " ") + name->text.substr(0, 2) + "|" +
                      days->type + "|" + days->text + "\n";
            }),
            tovel_success);
  EXPECT_EQ(seen, "1 a |N|   10\n2 b |N|     \n3d a |N|   30\n");
  EXPECT_EQ(WalkAllStoredRows("nosuchtable", [](const tovel_StoredRow&) { FAIL(); }), tovel_failure);
}

}  // namespace
