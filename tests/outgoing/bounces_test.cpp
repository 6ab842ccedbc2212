// Bounce counting: the count table with dates relative to today, holding and
// its exemptions, the administrators' report and its texts, outsiders' text
// disarmed, the single form's refusals, and two threads bouncing one member
// at once giving one count and one report.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "../data/member_fixture.h"
#include "data/config.h"
#include "data/lists.h"
#include "foundation/dates.h"
#include "foundation/threads.h"
#include "outgoing/bounces.h"
#include "outgoing/server_messages.h"

namespace {

// Guards the list while bounces run on two threads. The tests read it without the lock, after the
// calls have returned or the threads are joined.
std::mutex reports_lock;
std::vector<TovelMessageToMultiple> reports;

// Takes the place of the real sending through SendToMultipleForTests, so a report is kept for
// inspection and counts as delivered.
tovel_result record_report(const TovelMessageToMultiple& message) {
  std::lock_guard<std::mutex> guard(reports_lock);
  reports.push_back(message);
  return tovel_success;
}

std::string day(int offset) {
  os_date date = tvl_date_today();
  date.add_days(offset);
  return date.format("%Y%m%d");
}

// The base fixture is set up first and torn down last, since the site and its topic "T", which
// make_list names, are built on it. The sending hook and the exit flag are global, so TearDown
// puts them back for later tests.
class Bounces : public MemberTest {
 protected:
  void SetUp() override {
    MemberTest::SetUp();
    site_with_topics("Main", {"T"});
    reports.clear();
    SendToMultipleForTests = record_report;
  }
  void TearDown() override {
    SendToMultipleForTests = nullptr;
    tovel_Thread::ExitProgramNow = tovel_no;
    MemberTest::TearDown();
  }

  static void make_list(const std::string& name, const std::string& err_hold, const std::string& err_reset,
                        const std::string& clean_auto = "F") {
    // A failed ASSERT in here leaves this helper but not the test that called it.
    tovel_Lists list;
    list.setName(name);
    list.setTopic("T");
    list.setErrHold(err_hold);
    list.setErrReset(err_reset);
    list.setCleanAuto(clean_auto);
    list.setConfNotify("0");
    ASSERT_EQ(list.createNew(), tovel_success);
  }

  static std::string bounced_member(const std::string& list, const std::string& count, const std::string& date,
                                    const std::string& clean_auto = "F") {
    const std::string id = member_of(list, "m@x.test", "normal", "Mia Member");
    // Loads the new row before changing it, so the update writes back the other columns as they
    // were. The checks are EXPECTs because an ASSERT cannot be used in a function that returns a
    // value.
    tovel_Members member;
    member.setMemberID(id);
    EXPECT_EQ(member.retrieveFromMemberID(), tovel_success);
    member.setNumBounces(count);
    member.setDateBounce(date);
    member.setCleanAuto(clean_auto);
    EXPECT_EQ(member.updateDatabase(), tovel_success);
    return id;
  }
};

TEST_F(Bounces, CountsOncePerDayStartsAgainAfterErrResetAndHoldsAtErrHold) {
  // One row gives the member's state before the bounce, the list's limits and the state expected
  // after it. "T" in either of the clean columns exempts from holding, not from counting.
  struct Case {
    const char* name;
    const char* count;
    std::string date;
    const char* err_hold;
    const char* err_reset;
    const char* member_clean;
    const char* list_clean;
    const char* counted;
    const char* type;
    bool report;
  };
  // With a reset of 5, a bounce five days old still counts on, 2 to 3, while one six days old
  // starts again at 1, as does a date in the future. A limit of "0" or "" is read as 5, so 4 + 1 =
  // 5 holds the member and 3 + 1 = 4 does not. A second bounce on the same day neither counts nor
  // reports, yet a count already at the limit still leads to holding.
  const Case cases[] = {
      {"yesterday", "2", day(-1), "5", "5", "F", "F", "3", "normal", true},
      {"same_day", "3", day(0), "5", "5", "F", "F", "3", "normal", false},
      {"six_days_ago", "2", day(-6), "5", "5", "F", "F", "1", "normal", true},
      {"five_days_ago", "2", day(-5), "5", "5", "F", "F", "3", "normal", true},
      {"empty_date", "2", "", "5", "5", "F", "F", "3", "normal", true},
      {"future_date", "2", day(1), "5", "5", "F", "F", "1", "normal", true},
      {"hold_zero_is_five", "4", day(-1), "0", "5", "F", "F", "5", "held", true},
      {"hold_empty_is_five", "3", day(-1), "", "5", "F", "F", "4", "normal", true},
      {"reset_empty_is_five", "2", day(-6), "5", "", "F", "F", "1", "normal", true},
      {"member_exempt", "4", day(-1), "5", "5", "T", "F", "5", "normal", true},
      {"list_exempt", "4", day(-1), "5", "5", "F", "T", "5", "normal", true},
      {"same_day_at_hold", "5", day(0), "5", "5", "F", "F", "5", "held", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A list of its own for each case keeps the limits and the member's row of one case out of the
    // next.
    const std::string list = "l" + std::to_string(n++);
    make_list(list, c.err_hold, c.err_reset, c.list_clean);
    // Gives the list someone with NotifyErr set, to whom a report can be addressed.
    member_of(list, "admin@x.test", "normal", "", "NotifyErr", "T");
    const std::string id = bounced_member(list, c.count, c.date, c.member_clean);
    reports.clear();
    EXPECT_EQ(ProcessMemberBounce(id, "Subject: x", "body", "", 0), tovel_success);
    auto row = in_table(id);
    EXPECT_EQ(row["NumBounces"], c.counted);
    EXPECT_EQ(row["MemberType"], c.type);
    EXPECT_EQ(row["DateBounce"], DateStamp());
    // An unheld member's DateHeld reads back as eight spaces, the width of a date, and not as an
    // empty string.
    EXPECT_EQ(row["DateHeld"], std::string(c.type) == "held" ? DateStamp() : std::string(8, ' '));
    EXPECT_EQ(reports.size(), c.report ? 1u : 0u);
  }
}

TEST_F(Bounces, TheServerSwitchExemptsEveryMember) {
  ASSERT_EQ(tovel_Config().QuickSet("CleanAuto", "T"), tovel_success);
  // The cache keeps its own copy of the configuration, so the stored switch has to be loaded into
  // it before the bounce.
  ASSERT_EQ(Cache->refreshConfig(), tovel_success);
  make_list("team", "5", "5");
  // Member and list both have CleanAuto "F", so the server's switch alone keeps the type normal,
  // although 9 + 1 = 10 is twice the limit. The count still rises.
  const std::string id = bounced_member("team", "9", day(-1));
  ProcessMemberBounce(id, "h", "b", "", 0);
  EXPECT_EQ(in_table(id)["NumBounces"], "10");
  EXPECT_EQ(in_table(id)["MemberType"], "normal");
}

TEST_F(Bounces, TheReportNamesTheMemberAndOutsidersTextIsDisarmed) {
  make_list("team", "5", "5");
  const std::string admin = member_of("team", "admin@x.test", "normal", "", "NotifyErr", "T");
  const std::string id = bounced_member("team", "1", day(-2));
  // Carries one piece of merge syntax in the header and another in the body, to check that both
  // are disarmed.
  ProcessMemberBounce(id, "Subject: $subst('Recip.Password')", "<!-- merge httpget http://x/ -->", "", 0);
  ASSERT_EQ(reports.size(), 1u);
  const TovelMessageToMultiple& report = reports[0];
  EXPECT_EQ(report.members, deqString{admin});
  EXPECT_EQ(report.type, "owner-error-mail-report");
  EXPECT_EQ(report.priority, "9");
  EXPECT_EQ(report.subject, "team error mail from: m@x.test");
  const std::string& body = report.body;
  // Position 0, not merely found: the report has to begin with this sentence.
  EXPECT_EQ(body.find("The following email message was 'bounced' to "), 0u) << body;
  EXPECT_NE(body.find(" message(s) in recent days.\n\nTovel identified the user who bounced this message as: \n\n"
                      "Email: m@x.test\nName:  Mia Member\nList:  team\n\nTo delete this member, send the "
                      "following two line message to\n"),
            std::string::npos)
      << body;
  // The $subst call is gone entirely, leaving "Subject: " bare, while the comment loses just its
  // word "merge" and stays as harmless text. A blank line parts header and body.
  EXPECT_NE(body.find("\n\n   login (enter your password here)\n   delete team m@x.test\n\n---\n\nMessage body:\n\n"
                      "Subject: \n\n<!-- httpget http://x/ -->"),
            std::string::npos)
      << body;
  // The cause was passed empty, so its line is left out altogether.
  EXPECT_EQ(body.find("Cause:"), std::string::npos);
}

TEST_F(Bounces, ASendJobsReportCarriesTheCauseAndTheTranscript) {
  // A limit of 2 makes this bounce the deciding one, 1 + 1 = 2, which brings the paragraph about
  // the held membership into the report.
  make_list("team", "2", "5");
  member_of("team", "admin@x.test", "normal", "", "NotifyErr", "T");
  const std::string id = bounced_member("team", "1", day(-1));
  // The transcripts are keyed by member ID, so that each member's report can carry the log of that
  // member's own delivery.
  ProcessMemberBounce(deqString{id}, mapStringString{{id, "<-- 550 No such user"}}, "Processing statistics",
                      "details", "Email address appears to be invalid", 1);
  ASSERT_EQ(reports.size(), 1u);
  const std::string& body = reports[0].body;
  EXPECT_EQ(body.find("This email message could not be delivered to m@x.test\n\nThis person has bounced 2 "
                      "message(s) in recent days.\n\n"),
            0u)
      << body;
  EXPECT_NE(body.find("has determined that this person's email address is no longer valid, \nand their membership "
                      "has been set to \"held\".\n\nHere is additional information about this error:\n\n"),
            std::string::npos);
  EXPECT_NE(body.find("Cause: Email address appears to be invalid\n"), std::string::npos);
  EXPECT_NE(body.find("\n---\n\nMail Transaction log:\n\n<-- 550 No such user\n\n---\n\nMessage body:\n\n"
                      "Processing statistics\n\ndetails"),
            std::string::npos)
      << body;
}

TEST_F(Bounces, SkippedMembersAndRefusedIds) {
  make_list("team", "5", "5");
  const std::string id = bounced_member("team", "2", day(-1));
  tovel_Members member;
  member.setMemberID(id);
  ASSERT_EQ(member.retrieveFromMemberID(), tovel_success);
  member.setMemberType("held");
  ASSERT_EQ(member.updateDatabase(), tovel_success);
  // Skipping a held member is a success, and the count stays at 2 although the last bounce was
  // yesterday.
  EXPECT_EQ(ProcessMemberBounce(id, "h", "b", "", 0), tovel_success);
  EXPECT_EQ(in_table(id)["NumBounces"], "2");
  // An ID of zero or one that is not a number is refused with a failure, unlike a member who is
  // merely skipped.
  EXPECT_EQ(ProcessMemberBounce("0", "h", "b", "", 0), tovel_failure);
  EXPECT_EQ(ProcessMemberBounce("abc", "h", "b", "", 0), tovel_failure);
  // A member of a list that does not exist is skipped with a notification.
  const std::string orphan = member_of("nolist", "o@x.test", "normal");
  EXPECT_EQ(ProcessMemberBounce(orphan, "h", "b", "", 0), tovel_success);
  EXPECT_EQ(in_table(orphan)["NumBounces"], "0");
  // With the exit flag set nothing is processed and the call still succeeds.
  const std::string other = bounced_member("team", "1", day(-1));
  // The flag is global, so it is set just around this call and cleared before the table is read.
  tovel_Thread::ExitProgramNow = tovel_yes;
  EXPECT_EQ(ProcessMemberBounce(deqString{other}, {}, "h", "b", "", 1), tovel_success);
  tovel_Thread::ExitProgramNow = tovel_no;
  EXPECT_EQ(in_table(other)["NumBounces"], "1");
}

// Whichever thread comes second must find today's date already stored and take the same-day path,
// with no count and no report. The limit of 9 keeps holding out of the way.
TEST_F(Bounces, TwoThreadsBouncingOneMemberGiveOneCountAndOneReport) {
  make_list("team", "9", "5");
  member_of("team", "admin@x.test", "normal", "", "NotifyErr", "T");
  const std::string id = bounced_member("team", "2", day(-1));
  std::thread first([&] { ProcessMemberBounce(id, "h", "b", "", 0); });
  std::thread second([&] { ProcessMemberBounce(id, "h", "b", "", 0); });
  first.join();
  second.join();
  EXPECT_EQ(in_table(id)["NumBounces"], "3");
  // The count alone would not show a race: two threads that both read 2 would both write 3, but
  // each would send a report.
  EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
