// The outgoing queue: creation with its checks in order, a second create that
// carries the log, the batch of new and due retry rows, pending and back, the
// delivery outcome under a known clock, the reports, the in-memory send, and
// the current-jobs set against status changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

#include "data/outmail.h"
#include "data_fixture.h"
#include "db/id.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/threads.h"
#include "outgoing/current_jobs.h"
#include "tests/support/process.h"

namespace {

// Gives each test an empty outgoing queue, with ids from 1 and the process-wide flags at rest.
// KnownClock below builds on it for the cases that need a fixed time.
class OutMailQueue : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    create_table("outmail");
    tovel_ID::resetIDs();
    // Global outlives a test, so the flag is lowered here; otherwise a row created by an earlier
    // test could make the wake-up checks pass.
    Global->setIsThereOutgoingMail(false);
    ASSERT_EQ(Cache->refreshRetryTiming(), tovel_success);
  }
  void TearDown() override {
    // Some tests set these two and leave them set. A shutdown flag left on would change the retry
    // outcome of the tests that follow.
    tovel_Thread::ExitProgramNow = tovel_no;
    Global->no_mail = false;
    DataTest::TearDown();
  }

  static void fill(tovel_OutMail& row, const std::string& to = "a@x.org") {
    row.setType("list");
    row.setHdrAll("Subject: Hi\nTO: team@x.org");
    row.setFrom("owner@x.org");
    row.setTo(to);
  }

  // A row with the status, priority and retry time written over the new one.
  static std::string queued(const std::string& status, const std::string& priority,
                            const std::string& retry_time = "") {
    std::string id;
    {
      // The block ends the creating object before the row is loaded again. createNew picks the
      // status and priority itself, so the wanted values can only be written by a later update.
      tovel_OutMail row;
      fill(row);
      EXPECT_EQ(row.createNew(), tovel_success);
      id = row.getMessageID();
    }
    tovel_OutMail row;
    row.setMessageID(id);
    EXPECT_EQ(row.retrieveFromMessageID(), tovel_success);
    row.setStatus(status);
    row.setPriority(priority);
    row.setRetryTime(retry_time);
    EXPECT_EQ(row.updateDatabase(), tovel_success);
    return id;
  }

  // Reads through a new object, so the tests see what was stored and not what the creating object
  // still holds.
  static tovel_StringMap loaded(const std::string& id) {
    tovel_OutMail row;
    row.setMessageID(id);
    EXPECT_EQ(row.retrieveFromMessageID(), tovel_success) << id;
    tovel_StringMap fields;
    row.getAll(fields);
    return fields;
  }

  // Gives the time in the same form as RetryTime, carrying over midnight. At 23:30, 60 minutes on
  // gives a total of 1470: one day later, minute 30, so 00:30.
  static std::string minutes_from_now(int minutes) {
    os_time_and_date now = tvl_time_and_date_now();
    const int total = now.time().hour() * 60 + now.time().minute() + minutes;
    os_date day = now.date();
    // Division truncates toward zero, so a negative total needs one day more taken off. At 00:03,
    // five minutes back gives -2: -2 / 1440 is 0, less 1 is yesterday, and in_day becomes 1438, or
    // 23:58. This holds for offsets of less than a day into the past.
    day.add_days(total / 1440 - (total < 0 ? 1 : 0));
    const int in_day = (total % 1440 + 1440) % 1440;
    return os_time_and_date(day, os_time(in_day / 60, in_day % 60, 0)).format("%Y%m%d%H%M");
  }
};

TEST_F(OutMailQueue, CreateMovesToIntoTheRecipientsAndWakesTheQueueWhenGone) {
  std::string id;
  {
    tovel_OutMail row;
    fill(row);
    row.setStatus("done");  // createNew sets "new" whatever was given
    ASSERT_EQ(row.createNew(), tovel_success);
    id = row.getMessageID();
    // The row is stored but the flag is still down: it goes up when the object is destroyed at the
    // end of this block, so the sender isn't woken while the creator still holds the row.
    EXPECT_FALSE(Global->getIsThereOutgoingMail());
  }
  EXPECT_TRUE(Global->getIsThereOutgoingMail());
  tovel_StringMap row = loaded(id);
  EXPECT_EQ(row["Status"], "new");
  EXPECT_EQ(row["Priority"], "5");
  EXPECT_EQ(row["Created"], DateStamp());
  EXPECT_EQ(row["E_ToSend"], "a@x.org");
  // The address moved to E_ToSend, and no To column comes back with the loaded row.
  EXPECT_EQ(row.count("To"), 0u);
  EXPECT_NE(row["Transact"].find("\r\n- Assigned message to outgoing email ID: 1\r\n\r\n"), std::string::npos);
}

TEST_F(OutMailQueue, CreateChecksItsColumnsInOrderAndARefusalNeverWakesTheQueue) {
  struct refusal {
    const char* column;
    const char* trace;
  } cases[] = {{"Type", "Type not assigned"}, {"HdrAll", "HdrAll not assigned"},
               {"To", "To and E_ToSend and ID_ToSend are not assigned"}};
  for (const refusal& c : cases) {
    {
      tovel_OutMail row;
      fill(row);
      tovel_StringMap fields;
      row.getAll(fields);
      // Taking one column out of the full set and putting the rest back leaves a row that is
      // complete except for the column under test.
      fields.erase(c.column);
      row.setAll(fields);
      // The reason for a refusal appears only in the debug trace on stdout, so tracing is on just
      // for this call.
      debug_trace_is_on = true;
      const std::string trace = captured_stdout([&] { EXPECT_EQ(row.createNew(), tovel_failure) << c.column; });
      debug_trace_is_on = false;
      EXPECT_NE(trace.find(std::string("Outmail-create failed because ") + c.trace), std::string::npos) << trace;
    }
    // Checked after the block, since a successful create raises the flag only when its object goes
    // away.
    EXPECT_FALSE(Global->getIsThereOutgoingMail());
  }
}

TEST_F(OutMailQueue, ASecondCreateCarriesTheFirstRowsLog) {
  tovel_OutMail row;
  fill(row);
  ASSERT_EQ(row.createNew(), tovel_success);
  // The same object creates again, giving a second row with id 2; its log must hold both
  // assignment entries, the older one first.
  ASSERT_EQ(row.createNew(), tovel_success);
  EXPECT_EQ(row.getMessageID(), "2");
  const std::string log = loaded("2")["Transact"];
  // Stored memos come back with CR LF line ends.
  const size_t first = log.find("- Assigned message to outgoing email ID: 1\r\n");
  ASSERT_NE(first, std::string::npos) << log;
  const size_t second = log.find("- Assigned message to outgoing email ID: 2\r\n");
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_GT(second, first);
}

TEST_F(OutMailQueue, BatchesTakeNewRowsByPriorityThenDueRetriesWhileThereIsRoom) {
  // The rows are created out of order on purpose: sorting by id alone could not give the expected
  // lists below.
  const std::string retry_due = queued("retry", "8", minutes_from_now(-5));
  const std::string new_low = queued("new", "6");
  const std::string retry_later = queued("retry", "8", minutes_from_now(60));
  const std::string new_high = queued("new", "3");
  const std::string shutdown_retry = queued("retry", "3", minutes_from_now(-1));
  // Has the lowest priority number of all, so it would come first if finished rows were not left
  // out.
  queued("done", "1");
  tovel_StringList ids;
  ASSERT_EQ(tovel_OutMail().getNextToSend(10, ids), tovel_success);
  // Retries no longer wait while new rows exist; the shutdown priority goes first among them.
  EXPECT_EQ(ids, (tovel_StringList{new_high, new_low, shutdown_retry, retry_due}));
  // Two places are filled by the new rows alone. With three, one place is left, and it goes to the
  // retry with priority 3, not to the one with 8.
  tovel_StringList two;
  ASSERT_EQ(tovel_OutMail().getNextToSend(2, two), tovel_success);
  EXPECT_EQ(two, (tovel_StringList{new_high, new_low}));
  tovel_StringList three;
  ASSERT_EQ(tovel_OutMail().getNextToSend(3, three), tovel_success);
  EXPECT_EQ(three, (tovel_StringList{new_high, new_low, shutdown_retry}));
}

TEST_F(OutMailQueue, NothingDueIsAFailureAndAZeroMaximumAnEmptySuccess) {
  // A retry an hour away and a finished row: the table isn't empty, but nothing in it can be sent
  // now.
  queued("retry", "8", minutes_from_now(60));
  queued("done", "5");
  tovel_StringList ids;
  EXPECT_EQ(tovel_OutMail().getNextToSend(10, ids), tovel_failure);
  queued("new", "5");
  // A sendable row exists by now, so the empty list comes from the maximum of 0. The call still
  // succeeds, but leaves a complaint on stderr.
  std::string err = captured_stderr([&] { EXPECT_EQ(tovel_OutMail().getNextToSend(0, ids), tovel_success); });
  EXPECT_TRUE(ids.empty());
  EXPECT_NE(err.find("MessageIDs.size() > 0"), std::string::npos);
}

TEST_F(OutMailQueue, PendingRowsGoBackToNewAtQueueStart) {
  const std::string id = queued("new", "5");
  // The claim needs just the id; the row isn't loaded first.
  tovel_OutMail claim;
  claim.setMessageID(id);
  ASSERT_EQ(claim.markOneAsPending(), tovel_success);
  tovel_StringMap row = loaded(id);
  EXPECT_EQ(row["Status"], "pending");
  EXPECT_EQ(row["SendDate"], DateStamp());
  EXPECT_NE(row["Transact"].find("- Preparing to deliver outgoing email message.\r\n"), std::string::npos);
  // An id with no row must fail, so that a sender can't believe it has claimed a message.
  tovel_OutMail absent;
  absent.setMessageID("99");
  captured_stderr([&] { EXPECT_EQ(absent.markOneAsPending(), tovel_failure); });
  // Called on an object with no id: it works on the pending rows of the table, not on one message.
  EXPECT_EQ(tovel_OutMail().unPendify(), tovel_success);
  row = loaded(id);
  EXPECT_EQ(row["Status"], "new");
  EXPECT_NE(row["Transact"].find("- Changed status of message from 'pending' to 'new' during program startup.\r\n"),
            std::string::npos);
  EXPECT_EQ(tovel_OutMail().unPendify(), tovel_success);  // none left: nothing changes
  // Rows left as "transient" go back to "new" in the same way, through a call of their own.
  const std::string old = queued("transient", "5");
  EXPECT_EQ(tovel_OutMail().unTransient(), tovel_success);
  EXPECT_EQ(loaded(old)["Status"], "new");
}

TEST_F(OutMailQueue, DescriptionsReadToAndSubjectCaseBlindAndUnpadTheAttempts) {
  const std::string id = queued("new", "5");
  {
    tovel_OutMail row;
    row.setMessageID(id);
    ASSERT_EQ(row.retrieveFromMessageID(), tovel_success);
    // Stored with zeros in front; the description must show it as 3.
    row.setSendTry("003");
    row.setList("news");
    ASSERT_EQ(row.updateDatabase(), tovel_success);
  }
  tovel_StringMap out;
  // There is no row 99. It is left out of the result and doesn't make the call fail.
  ASSERT_EQ(tovel_OutMail().getDescripts({id, "99"}, out), tovel_success);
  EXPECT_EQ(out, (tovel_StringMap{
                     {id, "l[news]l y[list]y d[" + DateStamp() + "]d a[new]a t[team@x.org]t s[Hi]s r[3]r"}}));
}

// A row as the send job hands it over: recipients left, attempts so far.
void attempt(tovel_OutMail& row, const std::string& send_try) {
  // The row is only in memory and is never created in the table. Its id matters as the key under
  // which a status change is recorded in Global.
  row.setMessageID("77");
  row.setE_ToSend("a@x.org");
  row.setSendTry(send_try);
}

// The delivery outcome and the in-memory send at a known moment; these run
// in a child under faketime, started by RunUnderAKnownClock below.
class KnownClock : public OutMailQueue {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running, so the exact times below are never
    // compared with the real clock.
    if (!std::getenv("TOVEL_OUTMAIL_CLOCK")) GTEST_SKIP() << "runs in the child under faketime";
    OutMailQueue::SetUp();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped, so the base cleanup must run only where
    // the base setup did.
    if (std::getenv("TOVEL_OUTMAIL_CLOCK")) OutMailQueue::TearDown();
  }
};

TEST_F(KnownClock, TheDefaultScheduleWaitsLongerEachTimeAndEndsAfterTheSixthAttempt) {
  // The clock stands at 18:01:10 and the seconds are dropped. After the first attempt, 30 minutes
  // give 18:31; after the fifth, 16 hours give 10:01 the next morning. The waits between are 2, 4
  // and 8 hours.
  struct step {
    const char* send_try;
    const char* retry_time;
    const char* text;
  } steps[] = {
      {"1", "200101051831", "Friday, Jan 05 at 06:31 PM (in 30 minutes)"},
      {"2", "200101052001", "Friday, Jan 05 at 08:01 PM (in 2 hours)"},
      {"3", "200101052201", "Friday, Jan 05 at 10:01 PM (in 4 hours)"},
      {"4", "200101060201", "Saturday, Jan 06 at 02:01 AM (in 8 hours)"},
      {"5", "200101061001", "Saturday, Jan 06 at 10:01 AM (in 16 hours)"},
  };
  for (const step& s : steps) {
    tovel_OutMail row;
    attempt(row, s.send_try);
    std::string text;
    ASSERT_EQ(row.SetNextStatusAndRetryTime(text), tovel_success);
    EXPECT_EQ(row.getStatus(), "retry") << s.send_try;
    EXPECT_EQ(row.getPriority(), "8");
    EXPECT_EQ(row.getRetryTime(), s.retry_time);
    EXPECT_EQ(text, s.text);
  }
  tovel_OutMail last;
  attempt(last, "6");
  // Filled beforehand to show that finishing leaves the caller's text alone; only a retry writes
  // to it.
  std::string text = "kept";
  ASSERT_EQ(last.SetNextStatusAndRetryTime(text), tovel_success);
  EXPECT_EQ(last.getStatus(), "done");
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(last.getFinished(), "2001.01.05 18:01");
  EXPECT_TRUE(last.getTransact().ends_with("\n- Done sending this message.\n\n"));
}

TEST_F(KnownClock, ButtonsWinOverTheScheduleAndAreUsedUp) {
  tovel_OutMail retry;
  // Six attempts would end the message by the schedule, so a "retry" outcome can only come from
  // the button. The wait is then one hour, 18:01 to 19:01, whatever the attempt count.
  attempt(retry, "6");
  Global->addOutMailStatusChange("77", "retry");
  std::string text;
  retry.SetNextStatusAndRetryTime(text);
  EXPECT_EQ(retry.getStatus(), "retry");
  EXPECT_EQ(retry.getRetryTime(), "200101051901");
  EXPECT_EQ(text, "Friday, Jan 05 at 07:01 PM (in 1 hours)");
  EXPECT_TRUE(retry.getTransact().ends_with(
      "\n- Mail job stopped and set to retry in one hour because the 'set to retry' button was pressed for this "
      "message.\n\n"));
  // The change is removed once applied; otherwise it would decide the next attempt too.
  EXPECT_EQ(Global->getOutMailStatusChange("77"), "");

  tovel_OutMail done;
  // The opposite case: after one attempt the schedule would retry, but the button ends it.
  attempt(done, "1");
  Global->addOutMailStatusChange("77", "done");
  done.SetNextStatusAndRetryTime(text);
  EXPECT_EQ(done.getStatus(), "done");
  EXPECT_NE(done.getTransact().find("- Mail job stopped and finished because the 'set to done' button was pressed "
                                    "for this message.\n\n"),
            std::string::npos);
  EXPECT_EQ(Global->getOutMailStatusChange("77"), "");
}

TEST_F(KnownClock, NobodyLeftIsDoneAndKeepsARecordedChange) {
  // attempt() isn't used, so no recipients are set. That alone finishes the message, before the
  // recorded change is looked at, which is why the change is still there afterwards.
  tovel_OutMail row;
  row.setMessageID("77");
  row.setSendTry("1");
  Global->addOutMailStatusChange("77", "retry");
  std::string text;
  row.SetNextStatusAndRetryTime(text);
  EXPECT_EQ(row.getStatus(), "done");
  EXPECT_EQ(Global->getOutMailStatusChange("77"), "retry");
  // Global is shared between tests, and others use id 77 too, so the unused change is taken out by
  // hand.
  Global->removeOutMailStatusChange("77");
}

TEST_F(KnownClock, AtShutdownTheRetryIsNowWithTheShutdownPriority) {
  // Put back to tovel_no by TearDown.
  tovel_Thread::ExitProgramNow = tovel_yes;
  tovel_OutMail row;
  attempt(row, "0");  // the first attempt cut short: not counted
  std::string text;
  row.SetNextStatusAndRetryTime(text);
  EXPECT_EQ(row.getStatus(), "retry");
  // Priority 3 rather than the usual 8 puts the message ahead of ordinary retries once the program
  // is up again.
  EXPECT_EQ(row.getPriority(), "3");
  // The retry time is the current minute, so the row is due at once, although the text speaks of
  // one minute.
  EXPECT_EQ(row.getRetryTime(), "200101051801");
  EXPECT_EQ(text, "Friday, Jan 05 at 06:01 PM (in 1 minutes)");
  EXPECT_TRUE(row.getTransact().ends_with("\n- Mail job stopped because the application is shutting down.\n\n"));
}

TEST_F(OutMailQueue, RunUnderAKnownClock) {
  // Keeps the child from starting another run of itself.
  if (std::getenv("TOVEL_OUTMAIL_CLOCK")) GTEST_SKIP();
  if (std::system("command -v faketime >/dev/null 2>&1") != 0) GTEST_SKIP() << "faketime missing";
  const ProcessResult run =
      RunSelfUnderFaketime("2001-01-05 18:01:10", {"TZ=America/New_York", "TOVEL_OUTMAIL_CLOCK=1"}, "KnownClock.*");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

TEST_F(OutMailQueue, TheOwnersNoticeHoldsTheLogTheDetailsAndTheMessage) {
  tovel_OutMail row;
  row.setList("news");
  row.setSendTry("2");
  row.setTransact("LOG\n");
  row.setHdrAll("Subject: x");
  row.setBody("body");
  const std::string rule(69, '-');
  std::string text;
  // The reports are given with b@x first but must come out by address, a@x before b@x.
  row.BuildTransactNotificationForListOwners(true, {{"b@x", "report b"}, {"a@x", "report a"}}, text);
  EXPECT_EQ(text,
            "This is a notification of the progress made in sending a message.\n\nYou are receiving this "
            "notification because 'news' \nis set to send delivery progress notifications to list admins.\n\n" +
                rule + "\n\nCurrent delivery status after 2 delivery attempts is:\n\nLOG\n" + rule +
                "\nDetailed delivery report for each undeliverable member: \n\nreport a\n---\n\nreport b\n---\n\n" +
                rule +
                "\n\nFor your information, the message being delivered is reproduced below.\n\nSubject: x\n\nbody\n");
  std::string plain;
  // With details asked for but no reports given, the notice says that the remaining recipients
  // were reached.
  row.BuildTransactNotificationForListOwners(true, {}, plain);
  EXPECT_NE(plain.find("*** All remaining recipients were successfully sent to: nothing to report.\n\n"),
            std::string::npos);
  std::string brief;
  // A report is passed in but details are off, so that section must be missing.
  row.BuildTransactNotificationForListOwners(false, {{"a@x", "report a"}}, brief);
  EXPECT_EQ(brief.find("Detailed delivery report"), std::string::npos);
}

TEST_F(OutMailQueue, TheAdminReportSkipsUndeliverableAdminsInAnyCase) {
  tovel_OutMail row;
  row.setMessageID("5");
  captured_stderr([&] {
    row.SendTransactNotificationToServerAdmin("admin@x.org,Bad@X.org", {{"bad@x.org", "failed"}});
  });
  // Each report is one try-once message; while it cannot go from memory it is stored.
  const auto reports = [] {
    tovel_OutMail reader;
    tovel_StringList ids;
    reader.getAllIDs(ids);
    std::vector<std::string> recipients;
    for (const std::string& id : ids) {
      tovel_OutMail report;
      report.setMessageID(id);
      EXPECT_EQ(report.retrieveFromMessageID(), tovel_success);
      EXPECT_EQ(report.getType(), "try-one-time");
      recipients.push_back(report.getE_ToSend());
    }
    return recipients;
  };
  EXPECT_EQ(reports(), std::vector<std::string>{"admin@x.org"});
  // Nothing was undeliverable this time, so no report is made, and the list still holds just the
  // one from the first call.
  captured_stderr([&] { row.SendTransactNotificationToServerAdmin("admin@x.org", {}); });
  EXPECT_EQ(reports(), std::vector<std::string>{"admin@x.org"});
}

TEST_F(OutMailQueue, AMessageSentFromMemoryIsKeptAsARowWhateverItsType) {
  // The message must end up stored both with mail allowed and with it switched off; the two passes
  // give rows 1 and 2.
  for (bool no_mail : {false, true}) {
    Global->no_mail = no_mail;
    // Allocated with new and handed over: the test neither uses nor deletes it after the call.
    auto* message = new tovel_OutMail;
    fill(*message);
    message->setType("try-one-time");
    OutMailSendInMemory(message);
  }
  tovel_OutMail probe;
  // getAllFromType takes the type to look for from the object it is called on.
  probe.setType("try-one-time");
  tovel_StringList ids;
  ASSERT_EQ(probe.getAllFromType(ids), tovel_success);
  EXPECT_EQ(ids, (tovel_StringList{"1", "2"}));
  EXPECT_TRUE(Global->getIsThereOutgoingMail());
}

TEST(CurrentJobs, AChangeIsRecordedOnlyWhileItsJobRuns) {
  // These tests have no fixture, so when they run on their own nothing has created Global yet.
  if (Global == nullptr) Global = new tovel_Global;
  // No job runs for 41, so the change is refused and nothing is kept that a later job could pick
  // up.
  EXPECT_EQ(RecordStatusChangeIfSending("41", "done"), tovel_no);
  EXPECT_EQ(Global->getOutMailStatusChange("41"), "");
  InsertIntoCurrentJobs("41");
  EXPECT_EQ(CheckIfExistsInCurrentJobs("41"), tovel_yes);
  EXPECT_EQ(getMailqStats(), "There are 1 currently active jobs.\nTheir outmail ids are: 41\n");
  // The answer says that the job is running, not that something was recorded: "new" gets a yes but
  // leaves no change behind, while "done" below is kept.
  EXPECT_EQ(RecordStatusChangeIfSending("41", "new"), tovel_yes);
  EXPECT_EQ(Global->getOutMailStatusChange("41"), "");
  EXPECT_EQ(RecordStatusChangeIfSending("41", "done"), tovel_yes);
  EXPECT_EQ(Global->getOutMailStatusChange("41"), "done");
  // Ending the job also drops the change it didn't use.
  DeleteFromCurrentJobs("41");
  EXPECT_EQ(CheckIfExistsInCurrentJobs("41"), tovel_no);
  EXPECT_EQ(Global->getOutMailStatusChange("41"), "");
  EXPECT_EQ(getMailqStats(), "");
}

// A change recorded as its job ends never reaches the next job of the row.
TEST(CurrentJobs, AChangeRecordedAsItsJobEndsNeverOutlivesIt) {
  if (Global == nullptr) Global = new tovel_Global;
  // The outcome depends on how the two threads interleave, so the race is repeated many times to
  // meet different orders.
  for (int round = 0; round < 2000; ++round) {
    InsertIntoCurrentJobs("9");
    // Holds the admin thread until the main thread is ready, so that both calls start at nearly
    // the same moment.
    std::atomic<bool> go{false};
    std::thread admin([&] {
      while (!go.load()) std::this_thread::yield();
      RecordStatusChangeIfSending("9", "retry");
    });
    go = true;
    // Either order must end with no change: if the record comes first, ending the job clears it;
    // if the job ends first, the record is refused.
    DeleteFromCurrentJobs("9");
    // Joined before the check, since the admin thread might otherwise still record after it. It
    // also lets the ASSERT return early, as destroying a running std::thread ends the program.
    admin.join();
    ASSERT_EQ(Global->getOutMailStatusChange("9"), "") << "round " << round;
  }
}

}  // namespace
