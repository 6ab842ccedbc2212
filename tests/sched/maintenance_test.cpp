/*
 * Runs the scheduler's nightly list jobs against a real test database and checks what they leave
 * in the member, list and mail tables. Each test sets up lists and members, sets sched_test::now
 * where the day matters, calls one static tovel_Scheduler task directly with a null argument, and
 * then reads the rows back. Two hooks replaced in SetUp catch list-wide mailings and timed
 * approvals in the vectors below, while notices to single members are read from the outmail table.
 * The timed approval test alone builds its dates from the machine's clock instead of the
 * scheduler's.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "data/docs.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/moderate.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "outgoing/server_messages.h"
#include "sched_fixture.h"

namespace {

// Filled by the hooks that SetUp installs; their lambdas capture nothing, so what they record has
// to live at namespace scope.
std::vector<TovelMessageToMultiple> sent;
std::vector<std::string> approvals;

// Adds lists, documents and outgoing mail to the scheduler fixture, with helpers that write rows
// before a task runs and read them back after it.
class MaintenanceTest : public SchedTest {
 protected:
  void SetUp() override {
    SchedTest::SetUp();
    start_lists();
    // Both vectors outlive a single test, so records of an earlier test must go before the hooks
    // start to add new ones.
    sent.clear();
    approvals.clear();
    SendToMultipleForTests = [](const TovelMessageToMultiple& message) {
      sent.push_back(message);
      return tovel_success;
    };
    // Keeps only the log entry of an approval, which is where the test finds the message id, and
    // reports success without queueing a posting.
    QueueApprovedPosting = [](const mapStringString&, bool, const std::string& entry) {
      approvals.push_back(entry);
      return tovel_success;
    };
  }
  // The hooks go back before the base class takes its own fixture down, so no later test in the
  // program posts into these vectors.
  void TearDown() override {
    SendToMultipleForTests = nullptr;
    QueueApprovedPosting = kRealQueue;
    SchedTest::TearDown();
  }

  // Name and Topic are written into the map after the copy, so they win over the same keys in
  // columns. A failed ASSERT returns from this helper only; the calling test carries on without
  // its list.
  static void make_list(const std::string& name, const tovel_StringMap& columns) {
    tovel_Lists list;
    list.setName(name);
    list.setTopic("General");
    tovel_StringMap fields = columns;
    fields["Name"] = name;
    fields["Topic"] = "General";
    list.setAll(fields);
    ASSERT_EQ(list.createNew(), tovel_success);
  }
  // Looks the list up by name in a new object, so the answer is what the task stored and not what
  // the test set. It uses EXPECT because gtest's ASSERT cannot be used in a function that returns
  // a value.
  static std::string column_of(const std::string& list, std::string (*read)(const tovel_Lists&)) {
    tovel_Lists row;
    row.setName(list);
    EXPECT_EQ(row.retrieveFromName(), tovel_success);
    return read(row);
  }
  static std::string conf_date(const std::string& list) {
    return column_of(list, [](const tovel_Lists& row) { return row.getConfDate(); });
  }
  static std::string held_since(const std::string& list, const char* date) {
    return member_of(list, std::string("held") + date + "@example.com", "held", "", "DateHeld", date);
  }

  // The title is what a list's CleanDoc column refers to, and the native title is what the held
  // notice carries as its subject.
  static void add_document(const std::string& title, const std::string& native, const std::string& body) {
    tovel_Docs document;
    document.setAll({{"Title", title}, {"Language", "English"}, {"DocType", "HELLO"}, {"Body", body},
                     {"NativTitle", native}, {"Author", "tester"}, {"Site", "main"}});
    ASSERT_EQ(document.createNew(), tovel_success);
  }

  // The stored server messages of one type, each with its columns.
  static std::vector<tovel_StringMap> outmail_of_type(const std::string& type) {
    std::vector<tovel_StringMap> rows;
    for (tovel_StringMap& row : outmail_rows())
      if (row["Type"] == type) rows.push_back(row);
    return rows;
  }

  // Copied during static initialization, before any SetUp replaces the hook, so that TearDown has
  // the real function to put back.
  static inline const auto kRealQueue = QueueApprovedPosting;
};

TEST_F(MaintenanceTest, HeldMembersAreNotifiedEveryConfNotifyDaysAcrossAMonthEnd) {
  add_document("held-doc", "You are held", "Please confirm.");
  // ConfNotify is the number of days between two notices and CleanNotif how many days back a
  // member may have been held. On 28 January, 30 days back is 29 December: the member held on 25
  // January is inside, the one held on 1 December is not.
  make_list("tech", {{"ConfNotify", "7"}, {"CleanDoc", "held-doc"}, {"CleanNotif", "30"}});
  const std::string recent = held_since("tech", "20010125");
  held_since("tech", "20001201");  // held before the cut-off
  member_of("tech", "reader@example.com", "normal");

  sched_test::now = at(2001, 1, 28, 0, 50, 0);
  tovel_Scheduler::RunPurgeOldMembers(nullptr);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].members, deqString{recent});
  EXPECT_EQ(sent[0].subject, "You are held");
  EXPECT_EQ(sent[0].type, "held-notify");
  // The task stamps the list with the day of the notice, and the next interval counts from this
  // stamp.
  EXPECT_EQ(conf_date("tech"), "20010128");

  // From 28 January to 3 February is six days, one short of ConfNotify, so the count of sent
  // messages must stay at one. The step over the month end shows that real days are counted, not
  // the difference between the date digits.
  sched_test::now = at(2001, 2, 3, 0, 50, 0);  // six days later
  tovel_Scheduler::RunPurgeOldMembers(nullptr);
  EXPECT_EQ(sent.size(), 1u);
  sched_test::now = at(2001, 2, 4, 0, 50, 0);  // seven
  tovel_Scheduler::RunPurgeOldMembers(nullptr);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(conf_date("tech"), "20010204");
}

TEST_F(MaintenanceTest, HeldNoticesNeedADocumentAndCleanNotifZeroTakesOnlyToday) {
  add_document("today-doc", "Held today", "Held today.");
  // Its last notice was 36 days before the fixture's 6 January, far more than the seven of
  // ConfNotify, so the missing CleanDoc is all that holds the notice back. ConfDate must then keep
  // its old value, as no notice went out.
  make_list("nodoc", {{"ConfNotify", "7"}, {"ConfDate", "20001201"}});
  held_since("nodoc", "20010106");
  // With CleanNotif at 0 the range shrinks to the current day: the member held on 6 January is
  // told and the one held on 5 January is not.
  make_list("today", {{"ConfNotify", "1"}, {"CleanDoc", "today-doc"}, {"CleanNotif", "0"}});
  const std::string today = held_since("today", "20010106");
  held_since("today", "20010105");
  tovel_Scheduler::NotifyHeldMembers(nullptr);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].list, "today");
  EXPECT_EQ(sent[0].members, deqString{today});
  EXPECT_EQ(conf_date("nodoc"), "20001201");
}

// One member of each type goes in and the count must stay at six. The task sends notices to held
// members but removes nobody, whatever the type.
TEST_F(MaintenanceTest, PurgeOldMembersDeletesNoMember) {
  make_list("tech", {});
  for (const char* type : {"normal", "expired", "unsub", "held", "confirm", "private"})
    member_of("tech", std::string(type) + "@example.com", type);
  uint32_t before = 0, after = 0;
  tovel_Members counter;
  counter.setList("tech");
  counter.CountAllUsers(before);
  tovel_Scheduler::RunPurgeOldMembers(nullptr);
  counter.CountAllUsers(after);
  EXPECT_EQ(before, 6u);
  EXPECT_EQ(after, before);
}

// The fixture's clock stands at 6 January 2001. A member whose ExpireDate is that very day
// expires, one dated a day later stays normal, and one without a date is left alone.
TEST_F(MaintenanceTest, MembersExpireOnTheirExpireDate) {
  make_list("tech", {});
  const std::string due = member_of("tech", "due@example.com", "normal", "", "ExpireDate", "20010106");
  const std::string later = member_of("tech", "later@example.com", "normal", "", "ExpireDate", "20010107");
  const std::string never = member_of("tech", "never@example.com", "normal");
  tovel_Scheduler::RunExpireMembers(nullptr);
  EXPECT_EQ(in_table(due)["MemberType"], "expired");
  EXPECT_EQ(in_table(later)["MemberType"], "normal");
  EXPECT_EQ(in_table(never)["MemberType"], "normal");
}

TEST_F(MaintenanceTest, OnlyNormalMembersWithMoreThanTenBouncesAreHeldAndTold) {
  make_list("tech", {});
  // One member and the outcome expected for it. The values sit on both sides of the limit, with 10
  // not held and 11 held, and the other types have 30 bounces so that only their type can spare
  // them.
  struct hold_case {
    const char* address;
    const char* type;
    const char* bounces;
    bool held;
  } const cases[] = {
      {"eleven@example.com", "normal", "11", true},   {"many@example.com", "normal", "120", true},
      {"ten@example.com", "normal", "10", false},     {"nine@example.com", "normal", "9", false},
      {"confirm@example.com", "confirm", "30", false}, {"expired@example.com", "expired", "30", false},
      {"private@example.com", "private", "30", false}, {"held@example.com", "held", "30", false},
  };
  // Kept in the order of cases, so that ids[i] belongs to cases[i] in the checks below.
  std::vector<std::string> ids;
  for (const hold_case& c : cases) ids.push_back(member_of("tech", c.address, c.type, "", "NumBounces", c.bounces));

  // Debug output is switched on just around this run, because the trace that names the held
  // members is printed only to standard output.
  SetShouldDisplayDebugMessages(true);
  const std::string trace = captured_stdout([] { tovel_Scheduler::RunHoldMembers(nullptr); });
  SetShouldDisplayDebugMessages(false);
  EXPECT_NE(trace.find("Scheduler: hold members with too many errors for too many days"), std::string::npos) << trace;
  EXPECT_NE(trace.find("The following members were held: "), std::string::npos) << trace;

  std::vector<tovel_StringMap> notices = outmail_of_type("held");
  std::vector<std::string> told;
  for (tovel_StringMap& notice : notices) {
    told.push_back(notice["ID_ToSend"]);  // a member's message is addressed by the member's id
    EXPECT_NE(notice["HdrAll"].find("Subject: Your membership on tech has been put on hold"), std::string::npos)
        << notice["HdrAll"];
    EXPECT_EQ(notice["Priority"], "9");
  }
  // Holding a member changes the type, sets the bounce count back to zero, stamps DateHeld, queues
  // one notice and names the member in the trace. Everyone else must keep type and count, with
  // DateHeld still eight blanks, even the member who was already of type held.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const hold_case& c = cases[i];
    tovel_StringMap row = in_table(ids[i]);
    EXPECT_EQ(row["MemberType"], c.held ? "held" : c.type) << c.address;
    EXPECT_EQ(String2ULong(row["NumBounces"]), c.held ? 0u : String2ULong(c.bounces)) << c.address;
    EXPECT_EQ(row["DateHeld"], c.held ? DateStamp() : std::string(8, ' ')) << c.address;
    EXPECT_EQ(std::count(told.begin(), told.end(), ids[i]), c.held ? 1 : 0) << c.address;
    EXPECT_EQ(trace.find(ids[i] + " " + c.address) != std::string::npos, c.held) << c.address;
  }
  // The notice counts the bounces the member had, before the count starts again.
  for (tovel_StringMap& notice : notices)
    if (notice["ID_ToSend"] == ids[0])
      EXPECT_NE(notice["Body"].find("held because at least 11 recent messages"), std::string::npos) << notice["Body"];

  // Held members are not held a second time.
  tovel_Scheduler::RunHoldMembers(nullptr);
  // The first run left both members with type held and no bounces, so a second run finds nobody
  // over the limit and the number of notices stays the same.
  EXPECT_EQ(outmail_of_type("held").size(), notices.size());
}

// The moderation table reads the real clock for its five-minute lead.
std::string minutes_ahead(int minutes) {
  // The minutes are added to the time in seconds before it is split into fields, so the hour and
  // day carry over: three minutes after 23:58 becomes 0001 on the next day. The twelve digits and
  // their terminator fit the buffer.
  const std::time_t then = std::time(nullptr) + minutes * 60;
  std::tm local{};
  localtime_r(&then, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M", &local);
  return text;
}

TEST_F(MaintenanceTest, TimedApprovalTakesWhatIsDueWithinFiveMinutes) {
  // Stores a new posting for the list tech with the given approval time and answers its message
  // id.
  auto hold = [](const std::string& auto_date) {
    tovel_Moderate held;
    tovel_StringMap columns{{"Type", "post"}, {"Body", "text"},     {"Status", "new"},       {"To", "tech@x"},
                            {"List", "tech"}, {"HdrAll", "Subject: s"}, {"AutoApDate", auto_date}};
    held.setAll(columns);
    EXPECT_EQ(held.createNew(), tovel_success);
    return held.getMessageID();
  };
  // Three minutes ahead lies inside the five-minute lead with two minutes to spare for a slow run;
  // thirty minutes ahead is far outside it. Only the first may reach the approval hook.
  const std::string due = hold(minutes_ahead(3));
  hold(minutes_ahead(30));
  tovel_Scheduler::RunModerateAutomatic(nullptr);
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_NE(approvals[0].find("id: " + due + ", by: 'automatic timed approval'"), std::string::npos) << approvals[0];
}

}  // namespace
