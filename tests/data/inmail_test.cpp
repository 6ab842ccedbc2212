// The inbound mail queue: the sender limits, creation with its defaults and
// refusals, claiming in Priority and arrival order, status changes over a list
// that names a deleted row, the transaction log, descriptions, the login check
// of command mail, and the rows as another FoxPro reader sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <map>

#include "data/inmail.h"
#include "data/lists.h"
#include "data/sites.h"
#include "data/topics.h"
#include "data_fixture.h"
#include "db/id.h"
#include "foundation/dates.h"
#include "tests/support/process.h"
#include "tests/support/write_faults.h"
#include "db/cbtable.h"
#include "foundation/semaphores.h"

namespace {

// Gives each test a newly created inmail table, ids that start over and a lowered new-mail flag.
// The literal ids in the tests rest on this: the first row queued is "1", the second "2", and so
// on.
class InMailQueue : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    create_table("inmail");
    // The id counter lives outside the table, so creating the table does not set it back. Without
    // this step the literal ids expected below would depend on how many rows were made before.
    tovel_ID::resetIDs();
    // The flag is kept in Global, not in the table. It has to be down at the start, or the tests
    // that expect it raised or left alone would prove nothing.
    Global->setIsThereNewMail(false);
  }

  // A new row for the address with the priority (empty: the default).
  static std::string queued(const std::string& to, const std::string& priority = "",
                            const std::string& status = "new") {
    // The sender name and subject are fixed because other tests look for them: "Ann" must survive
    // an update, and both appear in the description string.
    tovel_InMail row;
    row.setTo(to);
    row.setStatus(status);
    row.setPriority(priority);
    row.setHdrFrom("Ann");
    row.setHdrSubject("Hello");
    // An ASSERT cannot stand in a function that returns a value, so a refused row is reported here
    // and the test goes on with whatever id the object holds.
    EXPECT_EQ(row.createNew(), tovel_success);
    return row.getMessageID();
  }

  // Reads the row through a new object, so a test compares what was stored and not the fields left
  // in the object that wrote it. The map is returned by value, which lets a caller erase columns
  // before comparing.
  static std::map<std::string, std::string> loaded(const std::string& id) {
    tovel_InMail row;
    row.setMessageID(id);
    EXPECT_EQ(row.retrieveFromMessageID(), tovel_success) << id;
    tovel_StringMap fields;
    row.getAll(fields);
    return fields;
  }

  std::string dbf_text() {
    // The reader is a separate Python process, so this needs python3 at that path. If the script
    // fails, its error output becomes the failure message.
    ProcessResult read = RunProcess(
        {"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/data/dbf_rows.py", path_of("inmail") + ".dbf"});
    EXPECT_EQ(read.status, 0) << read.err;
    return read.out;
  }
};

// The limit cuts and does not refuse: 201 characters become 200, and exactly 200 stay as they are.
TEST_F(InMailQueue, SenderColumnsKeepAtMost200Characters) {
  tovel_InMail row;
  row.setHdrFrom(std::string(201, 'a'));
  EXPECT_EQ(row.getHdrFrom(), std::string(200, 'a'));
  row.setHdrFromSpc(std::string(200, 'b'));
  EXPECT_EQ(row.getHdrFromSpc(), std::string(200, 'b'));
  // This column is the counterexample: its setter cuts nothing, so all 300 characters remain.
  row.setHdrTo(std::string(300, 'c'));
  EXPECT_EQ(row.getHdrTo().size(), 300u);
  // Filling the row from a map obeys the same limit as the single setter: 250 characters become
  // 200.
  row.setAll({{"HdrFrom", std::string(250, 'd')}});
  EXPECT_EQ(row.getHdrFrom(), std::string(200, 'd'));
  // Leading zeros are dropped from an id, so a padded and an unpadded form name the same row.
  row.setMessageID("0042");
  EXPECT_EQ(row.getMessageID(), "42");
}

// An empty priority is replaced by "5" on creation, while a given one such as "1" is stored as it
// is. The flag is checked before any row is read back, so it is the creation that raised it.
TEST_F(InMailQueue, CreateDefaultsPriorityStampsTheDateAndRaisesTheFlag) {
  const std::string id = queued("news@example.org");
  EXPECT_TRUE(Global->getIsThereNewMail());
  auto row = loaded(id);
  EXPECT_EQ(row["Priority"], "5");
  EXPECT_EQ(row["Created"], DateStamp());
  EXPECT_EQ(row["Status"], "new");
  EXPECT_EQ(loaded(queued("news@example.org", "1"))["Priority"], "1");
}

TEST_F(InMailQueue, CreateWithoutRecipientOrStatusWritesNothingAndLeavesTheFlag) {
  // Each pass leaves out just one of the two required columns, so a refusal can be blamed on that
  // column alone.
  for (const char* missing : {"To", "Status"}) {
    tovel_InMail row;
    if (std::string(missing) != "To") row.setTo("a@b.c");
    if (std::string(missing) != "Status") row.setStatus("new");
    EXPECT_EQ(row.createNew(), tovel_failure) << missing;
  }
  EXPECT_FALSE(Global->getIsThereNewMail());
  tovel_StringList ids;
  // With no row in the table the listing itself answers failure. That is how the test sees that
  // neither refused creation left a row behind.
  EXPECT_EQ(tovel_InMail().getAllIDs(ids), tovel_failure);
}

// A creation leaves the object's fields in place and draws a new id. A caller can therefore change
// only the recipient between calls, and the third row still carries the subject set once before
// the loop.
TEST_F(InMailQueue, OneObjectCreatesOneRowPerRecipient) {
  tovel_InMail row;
  row.setStatus("new");
  row.setHdrSubject("same");
  std::vector<std::string> ids;
  for (const char* to : {"a@x.org", "b@x.org", "c@x.org"}) {
    row.setTo(to);
    ASSERT_EQ(row.createNew(), tovel_success);
    ids.push_back(row.getMessageID());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(loaded("2")["To"], "b@x.org");
  EXPECT_EQ(loaded("3")["HdrSubject"], "same");
}

// The receiver's rows open the table for each row alone; what they store
// must be what a row written through an open handle stores, every column
// converted the same way (cut, cleaned, line ends, unpadded numbers).
TEST_F(InMailQueue, ARowOpenedPerInsertStoresWhatAnOpenHandleStores) {
  // The values are picked so that each conversion has something to do: control bytes in the
  // sender, a subject over the column's width, mixed line ends in the body and zero-padded
  // numbers. Plain values would pass through both ways of writing unchanged and show nothing.
  auto fill = [](tovel_InMail& row) {
    row.setTo("news@x.org");
    row.setStatus("new");
    row.setByEmail("T");
    row.setPriority("0042");
    row.setType("unknown");
    row.setHdrFromSpc("ann@x.org");
    row.setHdrFrom("Ann\x01 <ann@x.org>\x02");
    row.setHdrSubject(std::string(250, 's'));
    row.setHdrDate("Thu, 17 Dec 2026 10:00:00 +0000");
    row.setHdrAll("Return-Path: <ann@x.org>\nSubject: s");
    row.setBody("line one\nline two\r\nline three\n");
    row.setMaxRecips("0007");
    row.appendTransact("Email message received.");
  };
  tovel_InMail held;
  fill(held);
  ASSERT_EQ(held.createNew(), tovel_success);
  tovel_InMail once(row_opening::per_insert);
  fill(once);
  ASSERT_EQ(once.createNew(), tovel_success);
  // Both rows are read back in the same way, so a difference between the maps can only come from
  // how they were written.
  auto through_handle = loaded(held.getMessageID()), per_insert = loaded(once.getMessageID());
  ASSERT_NE(through_handle["MessageID"], per_insert["MessageID"]);
  // The id has to differ between two rows, so it is taken out of both maps. Every other column
  // must then match.
  through_handle.erase("MessageID");
  per_insert.erase("MessageID");
  EXPECT_EQ(per_insert, through_handle);
  // Equal rows could still be equally wrong, so two conversions are pinned to their results:
  // "0042" is stored as "42", and the 250-character subject is cut to 200.
  EXPECT_EQ(per_insert["Priority"], "42");
  EXPECT_EQ(per_insert["HdrSubject"].size(), 200u);
}

TEST_F(InMailQueue, ARowOpenedPerInsertKeepsNoTableOpenAndStandsOnNoRow) {
  {
    // The object sits in an inner scope so that the last check of the test runs after it is gone.
    // Constructing it must not open the table, and neither must the two creations below.
    tovel_InMail row(row_opening::per_insert);
    EXPECT_EQ(tovel_Table::DisplayOpenTables(), "All tables are closed.\n");
    row.setTo("a@x.org");
    row.setStatus("new");
    ASSERT_EQ(row.createNew(), tovel_success);
    row.setTo("b@x.org");
    ASSERT_EQ(row.createNew(), tovel_success);
    EXPECT_EQ(row.getMessageID(), "2");
    EXPECT_EQ(tovel_Table::DisplayOpenTables(), "All tables are closed.\n");
    EXPECT_TRUE(Global->getIsThereNewMail());
    // No handle stands on the row it made: an update is refused until a
    // retrieve, which opens the table for the rest of the object's life.
    row.setStatus("done");
    // The object still holds id "2" from its last creation, but the id alone does not make an
    // update possible. The row read back next must still be "new".
    EXPECT_EQ(row.updateDatabase(), tovel_failure);
    EXPECT_EQ(loaded("2")["Status"], "new");
    ASSERT_EQ(row.retrieveFromMessageID(), tovel_success);
    // The retrieve has just loaded the stored columns over the object's fields, so the status is
    // "new" again and must be set a second time.
    row.setStatus("done");
    ASSERT_EQ(row.updateDatabase(), tovel_success);
    EXPECT_EQ(loaded("2")["Status"], "done");
    // The update must land on the retrieved row and leave the first one alone.
    EXPECT_EQ(loaded("1")["To"], "a@x.org");
  }
  // The table opened by the retrieve is closed together with the object that opened it.
  EXPECT_EQ(tovel_Table::DisplayOpenTables(), "All tables are closed.\n");
}

// Rows made while another thread holds the database lock wait for it, and
// its holder appends them with its own, together. Each row is stored and
// found by its id, or, when a write of theirs fails, none is, and every
// thread learns its own row's failure and its errno (the 452 needs it).
TEST_F(InMailQueue, RowsMadeBehindTheDatabaseLockAreStoredTogetherOrNotAtAll) {
  constexpr int kThreads = 12;
  queued("warm@x.org");  // the ids are drawn without the table from now on
  // Three passes: no fault, a general I/O error and a full disk. The last two must both fail the
  // rows, but only the full disk may be reported as lack of space.
  for (const int error : {0, EIO, ENOSPC}) {
    SCOPED_TRACE(error);
    std::vector<std::string> ids(kThreads);
    // Each thread writes only its own element of these vectors, so they need no lock, and they are
    // read after the join.
    std::vector<tovel_result> results(kThreads, tovel_failure);
    std::vector<uint64_t> failed(kThreads, 0);
    // The start value -1 equals neither false nor true, so a thread that never filled its slot
    // fails the comparison below. The element type is int because the elements of a vector of bool
    // share storage, and threads writing neighbours would race.
    std::vector<int> no_space(kThreads, -1);
    std::string mine_id;
    tovel_result mine_result = tovel_failure;
    captured_stderr([&] {
      std::vector<std::thread> threads;
      {
        // The lock is taken before any thread starts, so their rows have to wait. It is released
        // at the end of this block, before the join; joining while still holding it would wait
        // forever for threads that wait for the lock.
        semaphore_lock guard(database_lock());
        // The fault is set on the index file before the threads start and stays until they are
        // joined, so it strikes whichever thread does the writing.
        if (error != 0) WriteFaults::fail_file("inmail.cdx", error, false);
        for (int i = 0; i < kThreads; ++i)
          threads.emplace_back([&, i] {
            // The count of failures is taken before and after, and the difference belongs to this
            // one creation.
            const uint64_t before = tovel_Table::WriteFailuresOfThisThread();
            tovel_InMail row(row_opening::per_insert);
            row.setTo("t" + std::to_string(i) + "@x.org");
            row.setStatus("new");
            results[size_t(i)] = row.createNew();
            ids[size_t(i)] = row.getMessageID();
            failed[size_t(i)] = tovel_Table::WriteFailuresOfThisThread() - before;
            no_space[size_t(i)] = tovel_Table::LastWriteFailureWasNoSpace();
          });
        // One of them waits for the lock, the others behind it.
        for (int n = 0; n < 500 && !semaphore_lock::has_waiters(database_lock()); ++n)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The loop above shows only that one thread has arrived, and gives up after 500 waits of
        // 10 ms, about five seconds. This pause gives the other eleven time to line up, so that
        // the holder finds many rows to append with its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tovel_InMail mine(row_opening::per_insert);
        mine.setTo("holder@x.org");
        mine.setStatus("new");
        mine_result = mine.createNew();
        mine_id = mine.getMessageID();
      }
      for (std::thread& thread : threads) thread.join();
      // The fault must be gone before the checks, which open the table again, and before the next
      // pass.
      WriteFaults::clear();
    });
    EXPECT_EQ(mine_result, error == 0 ? tovel_success : tovel_failure);
    for (int i = 0; i < kThreads; ++i) {
      SCOPED_TRACE(i);
      tovel_InMail row;
      row.setMessageID(ids[size_t(i)]);
      if (error == 0) {
        EXPECT_EQ(results[size_t(i)], tovel_success);
        EXPECT_EQ(failed[size_t(i)], 0u);
        ASSERT_EQ(row.retrieveFromMessageID(), tovel_success);
        // The recipient carries the thread's number, so this shows that rows appended together did
        // not exchange their ids.
        EXPECT_EQ(row.getTo(), "t" + std::to_string(i) + "@x.org");
      } else {
        EXPECT_EQ(results[size_t(i)], tovel_failure);
        EXPECT_GT(failed[size_t(i)], 0u);
        EXPECT_EQ(no_space[size_t(i)], error == ENOSPC);
        // The id is collected after a failed creation too. Whatever it holds, it must not lead to
        // a stored row.
        EXPECT_NE(row.retrieveFromMessageID(), tovel_success);
      }
    }
    tovel_InMail holder;
    holder.setMessageID(mine_id);
    // Compares two truth values: the holder's own row is found exactly when no fault was set.
    EXPECT_EQ(holder.retrieveFromMessageID() == tovel_success, error == 0);
  }
  EXPECT_EQ(tovel_Table::DisplayOpenTables(), "All tables are closed.\n");
}

TEST_F(InMailQueue, ClaimTakesTheTenLowestPrioritiesInArrivalOrderAndMarksThemWorking) {
  // Fifteen rows with ids "1" to "15" in this order. Priority "1" falls on 2, 6, 9 and 13, "3" on
  // 3, 5, 8, 11 and 14, and "5" on the other six. Ids of two digits matter here: sorted as text,
  // "13" would come before "2", so the expected list tells arrival order from text order.
  const char* priorities[] = {"5", "1", "3", "5", "3", "1", "5", "3", "1", "5", "3", "5", "1", "3", "5"};
  std::map<std::string, std::string> priority_of;
  for (const char* p : priorities) priority_of[queued("news@x.org", p)] = p;
  tovel_StringList claimed;
  ASSERT_EQ(tovel_InMail().getNextToProcess(10, claimed), tovel_success);
  // Four "1"s, five "3"s, then the first "5" by arrival.
  EXPECT_EQ(claimed, (tovel_StringList{"2", "6", "9", "13", "3", "5", "8", "11", "14", "1"}));
  for (const auto& [id, p] : priority_of) {
    const bool was_claimed = std::find(claimed.begin(), claimed.end(), id) != claimed.end();
    EXPECT_EQ(loaded(id)["Status"], was_claimed ? "working" : "new") << id;
  }
  tovel_StringList rest;
  ASSERT_EQ(tovel_InMail().getNextToProcess(10, rest), tovel_success);
  // Only five rows are still "new", so a claim for ten returns fewer than asked. None of the rows
  // marked "working" is handed out twice.
  EXPECT_EQ(rest, (tovel_StringList{"4", "7", "10", "12", "15"}));
  tovel_StringList none;
  // Finding nothing to claim is a success with an empty list, so a caller must look at the list to
  // know whether there is work.
  EXPECT_EQ(tovel_InMail().getNextToProcess(10, none), tovel_success);
  EXPECT_TRUE(none.empty());

  // The start-up re-take finds the rows left working, in Priority order.
  tovel_InMail working;
  working.setStatus("working");
  tovel_StringList left;
  // The status to look for is taken from the object's own field, not from an argument. All fifteen
  // rows are "working" after the two claims, ten and then five.
  ASSERT_EQ(working.getAllWithStatus(left), tovel_success);
  EXPECT_EQ(left.size(), 15u);
  EXPECT_EQ(left.front(), "2");
}

// A row whose "working" mark the storage refuses is not claimed: it stays
// "new" for a later claim, and the claim says that one was left.
TEST_F(InMailQueue, ARowWhoseClaimCannotBeWrittenIsLeftNewAndTheClaimSaysSo) {
  for (int i = 0; i < 3; ++i) queued("news@x.org");
  tovel_StringList claimed;
  // The first write of the claim is the first row's mark.
  WriteFaults::fail_nth(1, EIO);
  // The failure does not mean that nothing was claimed: rows 2 and 3 are already marked and in the
  // list. A caller that dropped the list on failure would leave them "working" with nobody
  // processing them.
  captured_stdout([&] { EXPECT_EQ(tovel_InMail().getNextToProcess(10, claimed), tovel_failure); });
  WriteFaults::clear();
  EXPECT_EQ(claimed, (tovel_StringList{"2", "3"}));
  EXPECT_EQ(loaded("1")["Status"], "new");
  EXPECT_EQ(loaded("2")["Status"], "working");
  tovel_StringList later;
  EXPECT_EQ(tovel_InMail().getNextToProcess(10, later), tovel_success);
  // The row passed over is the only one left as "new", so the next claim returns it alone.
  EXPECT_EQ(later, tovel_StringList{"1"});
}

TEST_F(InMailQueue, StatusChangesPassOverADeletedRow) {
  for (int i = 0; i < 3; ++i) queued("news@x.org");
  // Two objects share row 2: this one has it loaded while the other deletes it. The answer changes
  // from no to yes without a new retrieve, so the deletion is seen although this object's fields
  // are still filled.
  tovel_InMail processing;
  processing.setMessageID("2");
  ASSERT_EQ(processing.retrieveFromMessageID(), tovel_success);
  EXPECT_EQ(processing.IsThisMailDeleted(), tovel_no);
  tovel_InMail gone;
  gone.setMessageID("2");
  ASSERT_EQ(gone.deleteFromMessageID(), tovel_success);
  // Deleted by another object while this one worked on it.
  EXPECT_EQ(processing.IsThisMailDeleted(), tovel_yes);
  tovel_InMail row;
  // The deleted row in the middle neither stops the loop nor turns the result into a failure. The
  // row after it is still changed, and the object is left holding the last id of the list.
  EXPECT_EQ(row.changeStatusOnMany({"1", "2", "3"}, "done"), tovel_success);
  EXPECT_EQ(row.getMessageID(), "3");
  EXPECT_EQ(loaded("1")["Status"], "done");
  EXPECT_EQ(loaded("3")["Status"], "done");
}

TEST_F(InMailQueue, TransactEntriesAreAppendedInCallOrderWithCrLf) {
  tovel_InMail row;
  row.appendTransact("first");
  row.appendTransact("second");
  const std::string& log = row.getTransact();
  // An entry is a time stamp, a line end, a dash with the text, and a blank line. Searching with
  // the line ends included shows that they are CR LF and not a bare LF.
  const size_t first = log.find("\r\n- first\r\n\r\n");
  const size_t second = log.find("\r\n- second\r\n\r\n");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second);
  // What stands before the first dash line must be the stamp alone. Only its length is compared,
  // since the clock may have moved on between the two calls.
  EXPECT_EQ(log.substr(0, first).size(), DateTimeStampEasyRead().size());
  EXPECT_TRUE(log.ends_with("\r\n- second\r\n\r\n"));
}

TEST_F(InMailQueue, SetAllEmptiesAbsentColumnsAndKeepsTheIdWhenNoneIsGiven) {
  tovel_InMail row;
  row.setMessageID("7");
  row.setBody("text");
  // The map replaces the whole row: Body is absent from it and becomes empty. An empty MessageID
  // is the exception and leaves "7" in place.
  row.setAll({{"MessageID", ""}, {"Status", "new"}});
  EXPECT_EQ(row.getMessageID(), "7");
  EXPECT_EQ(row.getBody(), "");
  std::string body = "handed over";
  // The two strings change places. The row's body was empty by now, so the caller's string ends up
  // empty.
  row.swapBody(body);
  EXPECT_EQ(row.getBody(), "handed over");
  EXPECT_EQ(body, "");
}

TEST_F(InMailQueue, UpdateAfterRetrieveWritesTheChangedColumns) {
  const std::string id = queued("news@x.org");
  tovel_InMail row;
  row.setMessageID(id);
  EXPECT_EQ(row.updateDatabase(), tovel_failure);  // not loaded yet
  ASSERT_EQ(row.retrieveFromMessageID(), tovel_success);
  row.setStatus("done");
  row.setList("news");
  ASSERT_EQ(row.updateDatabase(), tovel_success);
  auto stored = loaded(id);
  EXPECT_EQ(stored["Status"], "done");
  EXPECT_EQ(stored["List"], "news");
  // The sender was never touched after the retrieve, so the update has to write back the value
  // that was loaded and not an empty one.
  EXPECT_EQ(stored["HdrFrom"], "Ann");
}

TEST_F(InMailQueue, DescriptionsSkipIdsWithoutRows) {
  queued("news@x.org");
  // Created before the row is changed, and it never loads the row itself. The description must
  // still show the changed values, so they come from the table.
  tovel_InMail described;
  {
    tovel_InMail row;
    row.setMessageID("1");
    ASSERT_EQ(row.retrieveFromMessageID(), tovel_success);
    row.setHdrTo("team");
    row.setList("news");
    row.setStatus("done");
    ASSERT_EQ(row.updateDatabase(), tovel_success);
  }
  tovel_StringMap out;
  ASSERT_EQ(described.getDescripts({"1", "99"}, out), tovel_success);
  // Each value stands between a letter with an opening bracket and a closing bracket with the same
  // letter. The "t" part is HdrTo, "team", and not the To address the row was queued with. Id 99
  // has no row and gets no entry, yet the call succeeds.
  EXPECT_EQ(out, (tovel_StringMap{{"1", "f[Ann]f d[" + DateStamp() + "]d a[done]a t[team]t s[Hello]s l[news]l"}}));
}

TEST_F(InMailQueue, RowsAreReadableByAnotherFoxProReader) {
  tovel_InMail row;
  row.setTo("news@x.org");
  row.setStatus("new");
  row.setByEmail("T");
  row.setBody("line one\r\nline two");
  ASSERT_EQ(row.createNew(), tovel_success);
  const std::string text = dbf_text();
  // The line end is part of each search, so "PRIORITY=5" cannot match a longer value such as 50.
  // The logical column set with "T" is read as True by the other reader.
  for (const char* line : {"MESSAGEID=1", "TO=news@x.org", "STATUS=new", "PRIORITY=5", "BYEMAIL=True"})
    EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
}

// Adds one real list, "news", to the queue fixture, so that the login check can be tried on a
// list's address as well as on the command address.
class AdminLogin : public InMailQueue {
 protected:
  void SetUp() override {
    InMailQueue::SetUp();
    create_table("lists");
    // These caches are static and outlive a test's tables, so they are emptied before the new rows
    // are made. The rows follow in the order in which they name each other: site, topic, list.
    tovel_Lists::EmptyCacheForNewDatabase();
    tovel_Sites::EmptyCacheForNewDatabase();
    tovel_Sites site;
    site.setName("Main");
    ASSERT_EQ(site.createNew(), tovel_success);
    tovel_Topics topic;
    topic.setTitle("T");
    topic.setSiteName("Main");
    ASSERT_EQ(topic.createNew(), tovel_success);
    tovel_Lists list;
    list.setName("news");
    list.setTopic("T");
    ASSERT_EQ(list.createNew(), tovel_success);
  }

  // The row is filled but never stored: the check works on the three fields of the object alone.
  static bool admin(const std::string& to, const std::string& subject, const std::string& body) {
    tovel_InMail row;
    row.setTo(to);
    row.setHdrSubject(subject);
    row.setBody(body);
    return row.IsAdminCommandMessage();
  }
};

// The word counts only in lower case, and only in mail to the command address. Neither a list's
// address nor an unknown one qualifies, even with the word in the subject.
TEST_F(AdminLogin, OnlyCommandMailWithLoginInTheSubjectOrFirst500Characters) {
  EXPECT_TRUE(admin("tovel@x.org", "login secret", ""));
  EXPECT_FALSE(admin("tovel@x.org", "LOGIN secret", ""));
  // The word has to lie wholly inside the first 500 characters: 495 blanks and its five letters
  // just fit, and one more blank pushes the last letter out.
  EXPECT_TRUE(admin("tovel@x.org", "", std::string(495, ' ') + "login"));   // ends at 500
  EXPECT_FALSE(admin("tovel@x.org", "", std::string(496, ' ') + "login"));  // ends at 501
  EXPECT_FALSE(admin("news@x.org", "login", "login"));
  EXPECT_FALSE(admin("nobody@x.org", "login", ""));
}

}  // namespace
