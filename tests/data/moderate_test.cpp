// The moderation queue: held postings approved (queued again before the held
// row changes), re-submitted at the rounded time of day, rejected, due for
// timed approval, and the Moderate built-ins. The clock tests run this
// program again under faketime.
#include <cstdlib>
#include <string>
#include <vector>

#include "data/inmail.h"
#include "data/members.h"
#include "data/moderate.h"
#include "data/fakeable_calls.h"
#include "db/id.h"
#include "data_fixture.h"
#include "tests/support/process.h"

namespace {

// What the fake queue and the fake member table were asked.
struct Queued {
  // Holds the copies that fake_queue makes of its arguments, so a test can still check them after
  // the held row is gone.
  tovel_StringMap held;
  bool renew_date = false;
  std::string entry;
};
// The fakes are free functions and can't reach the fixture, so what they record lives at namespace
// scope and SetUp has to empty it before each test.
std::vector<Queued> queued;
std::vector<std::string> lowered;
bool queue_works = true;

// With queue_works off it fails before recording, so a refused call leaves queued as it was.
tovel_result fake_queue(const mapStringString& held, bool renew_date, const std::string& entry) {
  if (!queue_works) return tovel_failure;
  queued.push_back({held, renew_date, entry});
  return tovel_success;
}

tovel_result fake_lower(const std::string& member_id) {
  lowered.push_back(member_id);
  return tovel_success;
}

// Swaps the queuing and member-update hooks for the fakes above, so approvals can be checked with
// just the moderate table created here. A test that wants a real hook assigns the saved one back
// in its body, after SetUp has run.
class Moderation : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    create_table("moderate");
    // Ids start at 1 again, which the tests with literal ids such as "message id: 1" depend on.
    tovel_ID::resetIDs();
    queued.clear();
    lowered.clear();
    queue_works = true;
    QueueApprovedPosting = fake_queue;
    LowerMemberApprovalsNeeded = fake_lower;
  }
  void TearDown() override {
    // The hooks outlive the fixture, so without this the fakes would stay in place for whatever
    // test runs next in the process.
    QueueApprovedPosting = saved_queue_;
    LowerMemberApprovalsNeeded = saved_lower_;
    DataTest::TearDown();
  }

  // Holds a posting of list "tech"; its id.
  static std::string hold(const tovel_StringMap& more = {}) {
    tovel_StringMap columns{{"Type", "post"}, {"Body", "text"}, {"Status", "new"}, {"To", "tech@x"},
                            {"List", "tech"}, {"HdrAll", "Date: old\nSubject: s"}, {"Transact", "log\r\n"}};
    // Entries in more replace a default of the same name and add the rest: {"Status", "held"}
    // overrides "new", while {"ReSubmit", "7"} becomes an extra column.
    for (const auto& [name, value] : more) columns[name] = value;
    tovel_Moderate held;
    held.setAll(columns);
    // EXPECT, because the ASSERT macros return without a value and so don't compile in a function
    // that returns one.
    EXPECT_EQ(held.createNew(), tovel_success);
    return held.getMessageID();
  }

  // A missing row gives an empty map, so row_of(id).empty() is how the tests check that a held row
  // was deleted.
  static tovel_StringMap row_of(const std::string& id) {
    tovel_Moderate held;
    held.setMessageID(id);
    tovel_StringMap row;
    if (held.retrieveFromMessageID() == tovel_success) held.getAll(row);
    return row;
  }

  // Approves through a fresh object that knows just the id and what it loads from the table, not
  // through the one that created the row.
  static tovel_result approve(const std::string& id, const std::string& approver) {
    tovel_Moderate held;
    held.setMessageID(id);
    EXPECT_EQ(held.retrieveFromMessageID(), tovel_success);
    return held.approveMessage(approver);
  }

  // Member initializers run when the fixture is constructed, before SetUp installs the fakes, so
  // these keep the real functions.
  decltype(QueueApprovedPosting) saved_queue_ = QueueApprovedPosting;
  decltype(LowerMemberApprovalsNeeded) saved_lower_ = LowerMemberApprovalsNeeded;
};

}  // namespace

TEST_F(Moderation, ApprovalQueuesThePostingThenDeletesTheHeldRow) {
  const std::string id = hold({{"MemberID", "5"}, {"ModHdrDate", "T"}});
  // The id goes in with leading zeros, as "001", and must still find row 1; the log entry checked
  // below names it as plain 1.
  ASSERT_EQ(approve("00" + id, "mod@x"), tovel_success);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].held["Body"], "text");
  EXPECT_EQ(queued[0].held["Transact"], "log\r\n");
  // ModHdrDate "T" arrives as renew_date true; the next test covers "F".
  EXPECT_TRUE(queued[0].renew_date);
  EXPECT_EQ(queued[0].entry,
            "Approved moderated message id: 1, by: 'mod@x', now creating pre-approved incoming mail message.");
  EXPECT_EQ(lowered, std::vector<std::string>{"5"});
  EXPECT_TRUE(row_of(id).empty());
}

TEST_F(Moderation, ApprovalWithoutMemberOrApproverTouchesNoMember) {
  // Both "0" and an empty MemberID mean that no member is waiting. The second pass holds a new row
  // with the next id, so the expected entry is built from id.
  for (const char* member : {"0", ""}) {
    const std::string id = hold({{"MemberID", member}, {"ModHdrDate", "F"}});
    ASSERT_EQ(approve(id, ""), tovel_success);
    EXPECT_FALSE(queued.back().renew_date);
    // Without an approver the entry loses its "by:" part and also the closing full stop.
    EXPECT_EQ(queued.back().entry,
              "Approved moderated message id: " + id + ", now creating pre-approved incoming mail message");
  }
  EXPECT_TRUE(lowered.empty());
}

TEST_F(Moderation, AFailedQueuingKeepsTheHeldRowAndFails) {
  const std::string id = hold({{"MemberID", "5"}});
  queue_works = false;
  // On failure the built-in prints as nothing, so the output starts directly with the bracketed
  // $err.
  EXPECT_EQ(run("print &ModerateApprove('" + id + "') . '[' . $err . ']'"), "[aModerate::approveMessage() failed]");
  EXPECT_EQ(row_of(id)["Body"], "text");
  EXPECT_TRUE(lowered.empty());
}

// The real queuing and member update: the approved posting is a new inmail
// row of its own, and the poster has one approval fewer to wait for.
TEST_F(Moderation, ApprovalQueuesAnInmailRowAndLowersTheMembersCount) {
  // The real functions write to tables that SetUp doesn't create, so those are added first.
  QueueApprovedPosting = saved_queue_;
  LowerMemberApprovalsNeeded = saved_lower_;
  for (const char* table : {"inmail", "members", "subtopic", "lists"}) create_table(table);
  struct Case { const char* needed; const char* left; const char* renew; };
  // A count of 3 drops to 2, while 0 stays 0 and doesn't go below it.
  for (const Case& c : {Case{"3", "2", "T"}, Case{"0", "0", "F"}}) {
    SCOPED_TRACE(c.needed);
    tovel_Members member;
    member.setEmailAddr("ann@example.org");
    member.setList("tech");
    member.setMemberType("normal");
    member.setNumAppNeed(c.needed);
    ASSERT_EQ(member.createNew(false), tovel_success);
    const std::string id = hold({{"MemberID", member.getMemberID()}, {"ModHdrDate", c.renew}});
    ASSERT_EQ(approve(id, "mod@x"), tovel_success);
    EXPECT_TRUE(row_of(id).empty());

    tovel_InMail posting;
    tovel_StringList ids;
    ASSERT_EQ(posting.getAllIDs(ids), tovel_success);
    // The second pass finds the first pass's inmail row still there, so the posting just approved
    // is the last id.
    posting.setMessageID(ids.back());
    ASSERT_EQ(posting.retrieveFromMessageID(), tovel_success);
    EXPECT_EQ(posting.getPriority(), "1");
    EXPECT_EQ(posting.getStatus(), "new");
    EXPECT_EQ(posting.getModerApp(), "T");
    EXPECT_EQ(posting.getBody(), "text");
    EXPECT_NE(posting.getTransact().find("log\r\n"), std::string::npos);
    EXPECT_NE(posting.getTransact().find("by: 'mod@x'"), std::string::npos);
    // The held header began with "Date: old"; if that text is gone, the date was renewed. The
    // Subject line must survive either way.
    const bool renewed = posting.getHdrAll().find("Date: old") == std::string::npos;
    EXPECT_EQ(renewed, std::string(c.renew) == "T") << posting.getHdrAll();
    EXPECT_NE(posting.getHdrAll().find("Subject: s"), std::string::npos);

    tovel_Members after;
    after.setMemberID(member.getMemberID());
    ASSERT_EQ(after.retrieveFromMemberID(), tovel_success);
    EXPECT_EQ(after.getNumAppNeed(), c.left);
  }
}

// A posting the inmail table refuses stays held, and the member keeps its count.
TEST_F(Moderation, AnInmailTableThatCannotBeWrittenKeepsTheHeldRow) {
  // Just the queuing is real here. The inmail table wasn't created, so its write fails, and the
  // member hook stays fake so that lowered can show it was not called.
  QueueApprovedPosting = saved_queue_;
  const std::string id = hold({{"MemberID", "5"}});
  EXPECT_EQ(approve(id, "mod@x"), tovel_failure);
  EXPECT_FALSE(row_of(id).empty());
  EXPECT_TRUE(lowered.empty());
}

TEST_F(Moderation, BuiltinsWithTheirTexts) {
  // Longer than the 40 characters of subject that ModerateAllText is expected to show.
  const std::string subject(60, 's');
  hold({{"HdrSubject", subject}, {"HdrFrom", "ann@x"}});
  hold();
  // The two postings above are rows 1 and 2. The first ModerateCreate has no 'To' and fails; with
  // it the same hash is accepted. '0002' must reach row 2, and rejecting that row leaves 1 alone
  // in the last listing.
  const std::string program =
      "@a = &ModerateAll('tech')\nprint join(' ', @a) . '[' . $err . ']'\n"
      "@a = &ModerateAll('none')\nprint join(' ', @a) . '[' . $err . ']'\n"
      "%t = &ModerateAllText('none')\n@k = keys(%t)\nprint join(' ', @k) . '[' . $err . ']'\n"
      "%t = &ModerateAllText('tech')\nprint $t{'1'} . '|' . $t{'2'} . '[' . $err . ']'\n"
      "%h = &ModerateAttribs('9')\nprint '[' . $err . ']'\n"
      "print &ModerateApprove('9') . '[' . $err . ']'\n"
      "print &ModerateReject('') . '[' . $err . ']'\n"
      "print &ModerateDelete('') . '[' . $err . ']'\n"
      "$c{'Type'} = 'post'\n$c{'Body'} = 'b'\n$c{'Status'} = 'new'\n"
      "print &ModerateCreate(%c) . '[' . $err . ']'\n"
      "$c{'To'} = 'tech@x'\n$c{'MessageID'} = '77'\nprint &ModerateCreate(%c) . '[' . $err . ']'\n"
      "%h = &ModerateAttribs('0002')\n$h{'Title'} = 'changed'\nprint &ModerateUpdate(%h) . '[' . $err . ']'\n"
      "$u{'Title'} = 'x'\nprint &ModerateUpdate(%u) . '[' . $err . ']'\n"
      "print &ModerateReject('2') . &ModerateDelete('4') . '[' . $err . ']'\n"
      "@a = &ModerateAll('tech')\nprint join(' ', @a)\n";
  // One piece for each print, in program order. An unknown list is an error for ModerateAll but
  // not for ModerateAllText, and a call that succeeds after a failed one leaves $err empty.
  EXPECT_EQ(run(program),
            "1 2[]"
            "[aModerate::getAllWithList() failed]"
            "[]" +
                std::string(40, 's') + " - ann@x| - []"
                "[aModerate::retrieveFromMessageIDe() failed]"
                "[aModerate::retrieveFromMessageIDe() failed]"
                "[Must provide a MessageID.]"
                "[Must provide a Moderate MessageID.]"
                "[aModerate::createNew() failed]"
                "TRUE[]"
                "TRUE[]"
                "[Array: %u must contain a 'MessageID' element.]"
                "TRUETRUE[]"
                "1");
}

// The clock-bound cases, run in a child under faketime at 14:37 on 12 April 2003.
TEST_F(Moderation, ResubmissionAndTimedApprovalAtAKnownMoment) {
  // The variable is set only for the child that the last test starts, so a normal run skips the
  // fixed dates below.
  if (!std::getenv("TOVEL_FAKED_MODERATION")) GTEST_SKIP() << "runs in the child under faketime";
  const std::string resubmitted = hold({{"ReSubmit", "7"}});
  ASSERT_EQ(approve(resubmitted, "mod@x"), tovel_success);
  // Seven days after 12 April is the 19th, and 14:37 becomes 14:30. The row stays held as "new"
  // instead of being deleted.
  EXPECT_EQ(row_of(resubmitted)["AutoApDate"], "200304191430");
  EXPECT_EQ(row_of(resubmitted)["Status"], "new");
  // A ReSubmit of "0" counts as none, so the row goes as in a plain approval.
  const std::string once = hold({{"ReSubmit", "0"}});
  ASSERT_EQ(approve(once, "mod@x"), tovel_success);
  EXPECT_TRUE(row_of(once).empty());
  // The limit is five minutes ahead: 200304121442.
  const std::string due = hold({{"AutoApDate", "200304121440"}});
  // Exactly at the limit is not yet due, so the comparison is strict. The rows after it have "0",
  // no time at all, and a past time with a status other than "new"; none may be listed.
  hold({{"AutoApDate", "200304121442"}});
  hold({{"AutoApDate", "0"}});
  hold();
  hold({{"AutoApDate", "200304121400"}, {"Status", "held"}});
  tovel_StringList ids;
  ASSERT_EQ(tovel_Moderate().findModeratedMessagesToApproveNow(ids), tovel_success);
  // The re-submitted row is still in the table too, but its time is a week away.
  EXPECT_EQ(ids, tovel_StringList{due});
}

TEST(ModerationClock, RunsTheKnownMomentUnderFaketime) {
  // Keeps the child from starting a child of its own.
  if (std::getenv("TOVEL_FAKED_MODERATION")) GTEST_SKIP();
  if (std::system("command -v faketime >/dev/null 2>&1") != 0) GTEST_SKIP() << "faketime missing";
  // TZ is fixed so that 14:37 is also the local time, whatever zone the machine is set to.
  const ProcessResult run = RunSelfUnderFaketime("2003-04-12 14:37:00", {"TZ=UTC", "TOVEL_FAKED_MODERATION=1"},
                                                 "Moderation.ResubmissionAndTimedApprovalAtAKnownMoment");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}
