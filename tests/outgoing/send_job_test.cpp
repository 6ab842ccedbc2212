// Send jobs against a double of the hand-over to the delivery engine: the
// message text and its segments, the checkpoint interval, the notice codes,
// recipients in their order, checkpoints with recipients in flight, the final
// status of a first and a last try, shutdown, a stop recorded from outside,
// unreachable addresses (control characters included), the second pass, the
// relays a row's recipients take in turn, the in-memory road, and the record
// of accepted deliveries that a job resumed after a kill starts from.
// Delivery through the real engine: smtp_session_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <regex>
#include <thread>

#include "data/address_check.h"
#include "data/lists.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/threads.h"
#include "outgoing/send_loop.h"
#include "outgoing/server_messages.h"
#include "send_fixture.h"
#include "tests/support/relay_listener.h"
#include "tests/support/write_faults.h"

namespace {

// One message and the segments it must be cut into. The list alternates text and tag, so even
// positions hold text and odd positions hold a whole tag. A text segment between two tags, or
// before a leading tag, is therefore present even when it is empty.
struct TextCase {
  const char* name;
  std::string header;
  std::string body;
  std::vector<std::string> segments;
};

// googletest finds this by argument-dependent lookup and prints the case name when a check fails.
// Without it the struct would show up as raw bytes.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class MessageText : public testing::TestWithParam<TextCase> {};

// BuildMessageText fills a deque, which is copied into a vector so that number, order and content
// of the segments are compared in one check. The header and the body are set apart, so the blank
// line between them in the expected text comes from the builder.
TEST_P(MessageText, IsCutIntoTextAndTagSegments) {
  tovel_OutMail row;
  row.setHdrAll(GetParam().header);
  row.setBody(GetParam().body);
  deqString segments;
  ASSERT_EQ(tovel_MailSend::BuildMessageText(row, segments), tovel_success);
  EXPECT_EQ(std::vector<std::string>(segments.begin(), segments.end()), GetParam().segments);
}

// Every line end becomes CRLF, a line that begins with a dot gets one more, and a single dot on
// its own line ends the message. In the first case ".hidden" goes out as "..hidden" and "..two" as
// "...two", so the receiving server does not take a body line for the end mark. A body without a
// final line end gets one before that mark. A tag that is not closed stays plain text, and an HTML
// tag swallows a standard tag inside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageText,
    testing::Values(
        TextCase{"dot_line_doubled", "Subject: A", "first\n.hidden\n..two", {"Subject: A\r\n\r\nfirst\r\n..hidden\r\n...two\r\n.\r\n"}},
        TextCase{"no_line_end_at_body_end", "Subject: A", "Hi", {"Subject: A\r\n\r\nHi\r\n.\r\n"}},
        TextCase{"lone_cr_and_lf_become_crlf", "Subject: A", "a\rb\nc\r\nd", {"Subject: A\r\n\r\na\r\nb\r\nc\r\nd\r\n.\r\n"}},
        TextCase{"greeting_tag_closing",
                 "Subject: A",
                 "Hello $subst('Recip.EmailAddr') bye",
                 {"Subject: A\r\n\r\nHello ", "$subst('Recip.EmailAddr')", " bye\r\n.\r\n"}},
        TextCase{"text_begins_with_tag", "$subst('List.Name'): x", "b", {"", "$subst('List.Name')", ": x\r\n\r\nb\r\n.\r\n"}},
        TextCase{"two_tags_side_by_side",
                 "S: x",
                 "$subst('a')$subst('b')",
                 {"S: x\r\n\r\n", "$subst('a')", "", "$subst('b')", "\r\n.\r\n"}},
        TextCase{"html_tag_holding_a_standard_tag_wins",
                 "S: x",
                 "<!-- merge url=$subst('a') -->end",
                 {"S: x\r\n\r\n", "<!-- merge url=$subst('a') -->", "end\r\n.\r\n"}},
        TextCase{"unclosed_tag_is_text", "S: x", "$subst('a", {"S: x\r\n\r\n$subst('a\r\n.\r\n"}}));

// The two settings are given as the text a configuration holds, with an empty string for one that
// is not set. Despite its name, percent acts as a divisor: 50000 recipients with "20" give 2500.
struct IntervalCase {
  uint32_t total;
  const char* number;
  const char* percent;
  uint32_t interval;
};

// The interval is the larger of total / divisor and a floor. The divisor is 10 unless a usable one
// is given: "200" still counts, while "0", "201" and "500" fall back to 10. The floor is 1000
// unless the number replaces it: "101" does, "50" does not.
TEST(CheckpointInterval, FollowsTheTotalTheDivisorAndTheFloor) {
  // Worked through: 5000 / 10 = 500 is raised to 1000 when the number is "50", but stays 500 with
  // "101", since 500 is above that floor. 50000 / 200 = 250 is raised to 1000, and 50000 with
  // "8000" takes 8000 over 5000.
  const IntervalCase cases[] = {
      {50000, "", "", 5000},   {50000, "", "20", 2500},  {50000, "", "500", 5000}, {50000, "", "0", 5000},
      {5000, "50", "", 1000},  {5000, "101", "", 500 > 101 ? 500 : 101},          {50000, "8000", "", 8000},
      {300, "", "", 1000},     {50000, "", "200", 1000}, {50000, "", "201", 5000},
  };
  for (const IntervalCase& c : cases)
    EXPECT_EQ(CheckpointInterval(c.total, c.number, c.percent), c.interval)
        << c.total << " number '" << c.number << "' percent '" << c.percent << "'";
}

// Pins which notice codes report at which moment. Code "a" reports on a third retry as well, "l"
// only once the row is done, "b" on the first retry and again at the end, and "f" on the first try
// alone. Codes are case-sensitive, and an unknown, empty or longer code turns both answers off.
TEST(TransactNotice, CodesAreExactAndOneCharacter) {
  struct Case {
    const char* code;
    const char* status;
    uint32_t tries;
    bool notify;
    bool detailed;
  };
  // The codes "d", "m", "c" and "g" are the ones that also ask for the detailed form here. "A" and
  // "ab" stand next to "a" to show that neither another case nor a matching first character is
  // enough.
  const Case cases[] = {
      {"a", "retry", 3, true, false}, {"d", "retry", 3, true, true},   {"l", "retry", 1, false, false},
      {"l", "done", 4, true, false},  {"m", "done", 4, true, true},    {"b", "retry", 1, true, false},
      {"b", "retry", 2, false, false}, {"b", "done", 2, true, false},  {"c", "retry", 1, true, true},
      {"f", "retry", 1, true, false}, {"f", "done", 2, false, false},  {"g", "done", 1, true, true},
      {"A", "done", 1, false, false}, {"ab", "done", 1, false, false}, {"", "done", 1, false, false},
      {"x", "done", 1, false, false},
  };
  for (const Case& c : cases) {
    // Both flags start as the opposite of what is expected, so a call that leaves one of them
    // unwritten fails the case.
    bool notify = !c.notify, detailed = !c.detailed;
    EXPECT_EQ(tovel_MailSend::DetermineTransactNotifyParams(c.code, c.status, c.tries, notify, detailed),
              tovel_success);
    EXPECT_EQ(notify, c.notify) << c.code << " " << c.status << " " << c.tries;
    EXPECT_EQ(detailed, c.detailed) << c.code << " " << c.status << " " << c.tries;
  }
  // During shutdown even code "a", which otherwise reports on a retry, gives no notice. Both flags
  // start true here, so the call has to clear them. The shutdown flag is shared by the whole
  // process, so it is put back right after the call.
  tovel_Thread::ExitProgramNow = tovel_yes;
  bool notify = true, detailed = true;
  tovel_MailSend::DetermineTransactNotifyParams("a", "retry", 1, notify, detailed);
  tovel_Thread::ExitProgramNow = tovel_no;
  EXPECT_FALSE(notify);
  EXPECT_FALSE(detailed);
}

// Adds to the send fixture what a job needs around its row: a site with topic T, the list "team"
// in that topic, and a hook that collects report bodies instead of sending them. Sessions still go
// to the double that the base class installs.
class SendJob : public SendTest {
 protected:
  // The topic is made before the list that names it. The collected reports live in a static
  // member, which outlasts a single test, so they are emptied before the hook is installed.
  void SetUp() override {
    SendTest::SetUp();
    site_with_topics("Main", {"T"});
    tovel_Lists list;
    list.setName("team");
    list.setTopic("T");
    ASSERT_EQ(list.createNew(), tovel_success);
    reports_.clear();
    SendToMultipleForTests = [](const TovelMessageToMultiple& message) {
      reports_.push_back(message.body);
      return tovel_success;
    };
  }
  void TearDown() override {
    SendToMultipleForTests = nullptr;
    // Put back here and not at the end of the test that shortens it, because an ASSERT that leaves
    // that test early would otherwise carry the short time into the tests after it.
    SendLoopMultiThreaded::hand_off_after = std::chrono::milliseconds(240000);
    SendTest::TearDown();
  }


  // Runs a whole job in the calling thread. Unless sessions are parked, the double settles each
  // one inside its own hand-over, so the row can be read with its final status as soon as this
  // returns. Tests that park sessions call it from a second thread, since it does not return while
  // they are held.
  static void run_job(const std::string& id) {
    tovel_MailSend job;
    job.MessageID = id;
    EXPECT_EQ(job.sendByMessageID(), tovel_success);
  }

  static std::vector<std::string> addresses(const char* prefix, uint32_t count) {
    std::vector<std::string> list;
    for (uint32_t i = 0; i < count; ++i)
      list.push_back(prefix + std::to_string(i) + "@d" + std::to_string(i) + ".test");
    return list;
  }

  // Address columns can hold CRLF between entries. Dropping the carriage returns lets the tests
  // compare with plain "\n" whichever form the row holds.
  static std::string no_cr(std::string text) {
    std::erase(text, '\r');
    return text;
  }

  // Static because the hook that fills it is a lambda without captures and has no fixture object
  // to reach.
  static inline std::vector<std::string> reports_;
};

// Addresses go before member ids, and those still to send go before the ones that failed last
// time. The address column is split at CRLF here, and the two blanks between the ids must not
// produce an empty recipient.
TEST_F(SendJob, AddressesAreSentInColumnOrderAndMemberIdsSplitAtAnyBlanks) {
  const auto ids = members({"m1@one.test", "m2@two.test"});
  const std::string id = queued({{"E_ToSend", "a@one.test\r\nb@two.test"},
                                 {"E_Trans", "c@three.test"},
                                 {"ID_ToSend", ids[0] + "  " + ids[1]}});
  run_job(id);
  EXPECT_EQ(the_double->seen, (std::vector<std::string>{"a@one.test", "b@two.test", "c@three.test", ids[0], ids[1]}));
  // The double lists a member session under its member id, so the address actually used for RCPT
  // TO is checked apart.
  EXPECT_EQ(the_double->rcpt_to[3], "m1@one.test");
  auto row = dbf_row(id);
  EXPECT_EQ(no_cr(row["E_SUCCESS"]), "a@one.test\nb@two.test\nc@three.test");
  EXPECT_EQ(row["ID_SUCCESS"], ids[0] + " " + ids[1]);
  EXPECT_EQ(row["STATUS"], "done");
  EXPECT_EQ(row["E_TOSEND"], "");
  EXPECT_EQ(row["ID_TOSEND"], "");
  // Each session has to give back its place in its domain and its sending slot; a leftover count
  // would hold back later jobs.
  EXPECT_TRUE(Global->fqn_usage.empty());
  EXPECT_EQ(Global->GlobalSmtpThreadNumber(), 0u);
  EXPECT_EQ(tovel_MailSend::number_of_successful_sends, 5u);
  // Each session reports 2048 bytes, counted as 2048 / 1024 + 1 = 3 kbytes, and five sessions make
  // 15.
  EXPECT_EQ(tovel_MailSend::number_of_kbytes_sent, 15u);
}

TEST_F(SendJob, EachRecipientGetsItsOwnMergedTagSegmentsAndSender) {
  const auto ids = members({"m1@one.test", "m2@two.test"});
  const std::string id = queued({{"ID_ToSend", joined(ids, " ")},
                                 {"Body", "Hi $subst('Recip.EmailAddr')!"},
                                 {"From", "owner-$subst('Recip.MemberID')@lists.test"}});
  run_job(id);
  ASSERT_EQ(the_double->merged.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // The key is the position of the tag among the segments: 0 is the header with "Hi ", 1 is the
    // tag, and 2 is the "!" with the end mark. Only the merged tag is kept for each session; the
    // text segments do not appear in the map.
    EXPECT_EQ(the_double->merged[i], (std::map<unsigned long, std::string>{{1, i == 0 ? "m1@one.test" : "m2@two.test"}}));
    EXPECT_EQ(the_double->mail_from[i], "owner-" + ids[i] + "@lists.test");
  }
}

// A member-id tag takes its check from the list of the personal address it
// ends, even though the segment holding it is cut off from that word; with
// no such word (a trace) from the member's own List, loaded for it.
TEST_F(SendJob, MemberIdChecksFollowTheAddressWordOrTheMembersOwnList) {
  const std::string team = members({"m1@one.test"})[0];
  const std::string other = member_of("other", "m2@two.test", "normal");
  const std::string id = queued({{"ID_ToSend", team + " " + other},
                                 {"Body", "Leave: leave-team-$subst('Recip.MemberIDChar')@lists.test\n"
                                          "Trace: <TOVEL-$subst('Recip.MemberIDChar')-1>"}});
  run_job(id);
  ASSERT_EQ(the_double->merged.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string& member = the_double->seen[i];
    const std::string own_list = member == team ? "team" : "other";
    // The map is ordered by segment number, so the first entry belongs to the "Leave" line and the
    // second to the "Trace" line. The first takes the check of "team" even for the member of
    // "other", because the address it completes names that list.
    ASSERT_EQ(the_double->merged[i].size(), 2u);
    auto segment = the_double->merged[i].begin();
    EXPECT_EQ(segment->second, member + PersonalAddressCheck("team", member)) << member;
    ++segment;
    EXPECT_EQ(segment->second, member + PersonalAddressCheck(own_list, member)) << member;
    // Guards the comparisons above, which would also pass if the check came out empty on both
    // sides.
    EXPECT_EQ(PersonalAddressCheck(own_list, member).size(), kPersonalAddressCheckLength);
  }
}

TEST_F(SendJob, NinetyFiveOfAHundredOnTheFirstTryIsARetryWithItsReport) {
  std::vector<std::string> all;
  // A hundred members over twenty domains make five to a domain, below the ten sessions that one
  // domain is given at this Mailspeed, so nobody has to wait for a second pass.
  for (int i = 0; i < 100; ++i) all.push_back("m" + std::to_string(i) + "@d" + std::to_string(i % 20) + ".test");
  const auto ids = members(all);
  // Members 0, 20, 40, 60 and 80 fail. The split into delivered and failed below uses the same
  // rule, i % 20 == 0, and both columns must keep the order in which the ids were queued.
  for (int i = 0; i < 5; ++i) the_double->failing.insert(ids[i * 20]);
  const std::string id = queued({{"ID_ToSend", joined(ids, " ")}});
  run_job(id);
  auto row = dbf_row(id);
  std::vector<std::string> delivered, failed;
  for (int i = 0; i < 100; ++i) (i % 20 == 0 ? failed : delivered).push_back(ids[i]);
  EXPECT_EQ(row["ID_SUCCESS"], joined(delivered, " "));
  // Failed members move from the to-send column to the one for temporary failures. Since some
  // remain there and tries are left, the row becomes "retry" with its first try counted.
  EXPECT_EQ(row["ID_TRANS"], joined(failed, " "));
  EXPECT_EQ(row["ID_TOSEND"], "");
  EXPECT_EQ(row["ID_UNREACH"], "");
  EXPECT_EQ(row["STATUS"], "retry");
  EXPECT_EQ(row["SENDTRY"], "1");
  EXPECT_EQ(row["PRIORITY"], "8");
  const std::string transact = no_cr(row["TRANSACT"]);
  const std::regex entry(
      "Successfully sent to 95 out of 100 remaining recipients \\(95%\\) in\n  [^\n]*\\.\n\n  Delivery statistics:\n"
      "    \\* 95 successful recipients \\(95%\\)\n    \\* 5 undeliverable recipients \\(5%\\)\n");
  EXPECT_TRUE(std::regex_search(transact, entry)) << transact;
  EXPECT_NE(transact.find("Next retry scheduled for: "), std::string::npos) << transact;
  EXPECT_NE(transact.find("(in 30 minutes)"), std::string::npos) << transact;
  // No bounce counted before the row is done.
  EXPECT_EQ(in_table(ids[0])["NumBounces"], "0");
}

TEST_F(SendJob, TheLastTryFinishesTheRowAndBouncesEachFailedMember) {
  const auto reporter = member_of("team", "admin@lists.test", "normal", "", "NotifyErr", "T");
  std::vector<std::string> all;
  for (int i = 0; i < 10; ++i) all.push_back("m" + std::to_string(i) + "@d" + std::to_string(i) + ".test");
  const auto ids = members(all);
  the_double->failing = {ids[2], ids[7]};
  // Five tries are already counted, so this run is the sixth and last. Failures that would
  // otherwise wait for another try now finish the row, and the report names 6 attempts.
  const std::string id = queued({{"ID_ToSend", joined(ids, " ")}, {"SendTry", "5"}});
  run_job(id);
  auto row = dbf_row(id);
  EXPECT_EQ(row["STATUS"], "done");
  EXPECT_EQ(row["SENDTRY"], "6");
  EXPECT_NE(row["FINISHED"], "");
  // The failed ids stay in this column on a finished row. It is the status "done", not an empty
  // column, that tells that they will not be tried again.
  EXPECT_EQ(row["ID_TRANS"], ids[2] + " " + ids[7]);
  // Only the two members that failed get a bounce, and just one each; the delivered ones stay at
  // zero.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(in_table(ids[i])["NumBounces"], i == 2 || i == 7 ? "1" : "0") << i;
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_NE(reports_[0].find("Cause: Mail is undeliverable after 6 attempts.\n"), std::string::npos) << reports_[0];
  EXPECT_NE(reports_[0].find("Mail Transaction log:\n\n<-- 451 Try again later\n"), std::string::npos);
  (void)reporter;
}

// The completion of a queued job that loses a write (the row's own, or a
// bounce count of its last try) stays with the job while the server runs:
// the row is not finished meanwhile, and once the writes pass it is, with
// the try counted once and each failed member bounced once. A shutdown
// first ends the wait and leaves the row to the next start.
TEST_F(SendJob, AFinalStatusTheStorageRefusedIsStoredOnceTheWritesPass) {
  // Each case names the table whose writes are refused while the job finishes. The last one raises
  // the shutdown flag before the writes are let through again.
  const struct {
    const char* name;
    const char* file;
    bool shutdown_first;
  } kCases[] = {
      {"the row", "outmail.dbf", false},
      {"a bounce count", "members.dbf", false},
      {"the row, shut down first", "outmail.dbf", true},
  };
  const auto saved_pause = tovel_MailSend::final_status_pause;
  // Shortened so that the 100 ms wait further down spans several attempts to store the status,
  // each of which must still be refused.
  tovel_MailSend::final_status_pause = std::chrono::milliseconds(20);
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The counter goes up in the first element and is read in the second. Elements of a braced
    // list are evaluated from left to right, so both addresses carry the same number, and each
    // round gets new members with bounce counts at zero.
    const auto ids = members({"ok" + std::to_string(++n) + "@one.test", "bad" + std::to_string(n) + "@two.test"});
    the_double->failing = {ids[1]};
    const std::string id = queued({{"ID_ToSend", ids[0] + " " + ids[1]}, {"SendTry", "5"}});
    tovel_MailSend job;
    job.MessageID = id;
    std::atomic<bool> ended{false};
    tovel_result stored = tovel_failure;
    WriteFaults::fail_file(c.file, EIO, false);
    // The job and its wait run on a second thread, because the wait lasts as long as the writes
    // are refused. The result is a plain variable that is read only after join(), while the flag
    // polled from outside in the meantime is atomic.
    std::thread worker([&] {
      job.sendByMessageID();
      stored = job.StoreFinalStatusOnceWritesPass();
      ended = true;
    });
    for (int round = 0; round < 2000 && !job.final_status_lost; ++round) thread_milli_sleep(5);
    ASSERT_TRUE(job.final_status_lost);
    thread_milli_sleep(100);  // a few pauses with the writes still refused
    EXPECT_FALSE(ended);
    // The flag is raised, and the end of the wait awaited, while writes are still refused. If they
    // were let through first, the status could be stored after all and the case would show nothing
    // about shutdown.
    if (c.shutdown_first) {
      tovel_Thread::ExitProgramNow = tovel_yes;
      for (int round = 0; round < 2000 && !ended; ++round) thread_milli_sleep(5);
    }
    WriteFaults::clear();
    for (int round = 0; round < 2000 && !ended; ++round) thread_milli_sleep(5);
    worker.join();
    tovel_Thread::ExitProgramNow = tovel_no;
    auto row = dbf_row(id);
    if (c.shutdown_first) {
      EXPECT_EQ(stored, tovel_failure);
      EXPECT_NE(row["STATUS"], "done");
      continue;
    }
    EXPECT_EQ(stored, tovel_success);
    EXPECT_EQ(row["STATUS"], "done");
    // 6 and not more: several attempts to store the status still count as one try. The same holds
    // for the bounce count below, which stays at 1.
    EXPECT_EQ(row["SENDTRY"], "6");
    EXPECT_EQ(row["ID_SUCCESS"], ids[0]);
    EXPECT_EQ(in_table(ids[1])["NumBounces"], "1");
    EXPECT_EQ(in_table(ids[0])["NumBounces"], "0");
  }
  the_double->failing = {};
  tovel_MailSend::final_status_pause = saved_pause;
}

// With six tries counted, the job opens no session at all. It only closes the row, and the
// recipient stays in the to-send column because nothing was attempted.
TEST_F(SendJob, SeventhTryIsNotSentAndTheRowIsFinished) {
  const auto ids = members({"m@d.test"});
  const std::string id = queued({{"ID_ToSend", ids[0]}, {"SendTry", "6"}});
  run_job(id);
  EXPECT_TRUE(the_double->seen.empty());
  auto row = dbf_row(id);
  EXPECT_EQ(row["STATUS"], "done");
  EXPECT_EQ(row["ID_TOSEND"], ids[0]);
}

TEST_F(SendJob, AtShutdownTheRestIsSavedTheTryIsNotCountedAndTheRetryIsNow) {
  const auto ids = members(addresses("m", 30));
  the_double->on_session = [](tovel_EmailMessageNB*) {
    // The hook runs before the double raises its count, so a count of 9 means the tenth session is
    // being handed over. That session is still settled, which gives ten delivered and twenty left
    // to send.
    if (the_double->handed == 9) tovel_Thread::ExitProgramNow = tovel_yes;
  };
  const std::string id = queued({{"ID_ToSend", joined(ids, " ")}, {"SendTry", "2"}});
  run_job(id);
  tovel_Thread::ExitProgramNow = tovel_no;
  EXPECT_EQ(the_double->seen.size(), 10u);
  auto row = dbf_row(id);
  EXPECT_EQ(row["STATUS"], "retry");
  // A try cut short by shutdown is not counted: the row came with 2 and keeps 2, so a restart does
  // not use up one of the tries.
  EXPECT_EQ(row["SENDTRY"], "2");
  EXPECT_EQ(row["PRIORITY"], "3");
  EXPECT_EQ(row["ID_SUCCESS"], joined(std::vector<std::string>(ids.begin(), ids.begin() + 10), " "));
  EXPECT_EQ(row["ID_TOSEND"], joined(std::vector<std::string>(ids.begin() + 10, ids.end()), " "));
  // Only the first ten characters, the date and the hour, are compared with the current time. The
  // minutes are taken from the row itself, so a minute that passes between the write and the check
  // does not matter.
  EXPECT_EQ(row["RETRYTIME"], tvl_time_and_date_now().format("%Y%m%d%H%M").substr(0, 10) +
                                  row["RETRYTIME"].substr(10));
}

// The stop is recorded during the first session. The address pass ends before its second address,
// while the member pass hands over one recipient before it ends too. Whoever was not reached stays
// in the to-send columns.
TEST_F(SendJob, ARecordedStopEndsTheAddressPassAndTheMemberPassLaunchesOneMore) {
  const auto ids = members(addresses("m", 3));
  // Static because the hook is a plain function pointer and its lambda can capture nothing. The id
  // is assigned before the job starts, so the hook does not see it empty.
  static std::string stopped;
  the_double->on_session = [](tovel_EmailMessageNB*) {
    if (the_double->handed == 0) Global->addOutMailStatusChange(stopped, "retry");
  };
  stopped = queued({{"E_ToSend", "a@one.test\nb@two.test"}, {"ID_ToSend", joined(ids, " ")}});
  run_job(stopped);
  EXPECT_EQ(the_double->seen, (std::vector<std::string>{"a@one.test", ids[0]}));
  auto row = dbf_row(stopped);
  EXPECT_EQ(row["STATUS"], "retry");
  EXPECT_EQ(row["E_TOSEND"], "b@two.test");
  EXPECT_EQ(row["ID_TOSEND"], ids[1] + " " + ids[2]);
  EXPECT_NE(no_cr(row["TRANSACT"]).find("set to retry in one hour"), std::string::npos);
  // The job takes the recorded change away once it has acted on it; left in place, it would stop
  // the next run of the same row as well.
  EXPECT_FALSE(Global->hasOutMailStatusChanged(stopped));
}

TEST_F(SendJob, ACheckpointKeepsRecipientsInFlightAsStillToSend) {
  // 150 recipients give 150 / 10 = 15, below the floor, so the floor decides the interval. At the
  // usual 1000 there would be no checkpoint during this job; 101 brings one within reach.
  set_config("SaveIntervalNumber", "101");
  for (const bool by_member : {false, true}) {
    SCOPED_TRACE(by_member ? "member ids" : "addresses");
    const auto recipients = addresses(by_member ? "m" : "a", 150);
    const auto ids = by_member ? members(recipients) : std::vector<std::string>{};
    const std::string id = by_member ? queued({{"ID_ToSend", joined(ids, " ")}})
                                     : queued({{"E_ToSend", joined(recipients, "\n")}});
    the_double->handed = 0;
    // Parked sessions are handed over but not settled, so recipients are still in flight when the
    // checkpoint is written. Releasing them clears the flag, which is why each round sets it
    // again.
    the_double->park = true;
    std::thread job([&] { run_job(id); });
    for (int i = 0; i < 3000 && the_double->handed < 150; ++i) thread_milli_sleep(10);
    ASSERT_EQ(the_double->handed, 150u);
    // Written after the 102nd session: 102 in flight, 48 waiting.
    auto row = dbf_row(id);
    const std::string column = no_cr(row[by_member ? "ID_TOSEND" : "E_TOSEND"]);
    deqString saved;
    Split(by_member ? ' ' : '\n', false, column, saved);
    const auto& expected = by_member ? ids : recipients;
    // Compared as sets because the order of those in flight is left open. The size check adds that
    // nobody is listed twice, and the range check after it that the 48 still waiting come first
    // and in their order.
    EXPECT_EQ(std::set<std::string>(saved.begin(), saved.end()), std::set<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(saved.size(), 150u);
    EXPECT_EQ(std::vector<std::string>(saved.begin(), saved.begin() + 48),
              std::vector<std::string>(expected.begin() + 102, expected.end()));
    the_double->release();
    job.join();
    row = dbf_row(id);
    EXPECT_EQ(row["STATUS"], "done");
    EXPECT_EQ(row[by_member ? "ID_TOSEND" : "E_TOSEND"], "");
  }
}

// Such addresses are sorted out before a session is made and end in the unreachable column, where
// no retry is due, so the row is done after one run. The log line they cause is captured, and the
// member queued beside them is still delivered.
TEST_F(SendJob, AddressesWithoutDomainOrWithControlCharactersNeverReachAnSmtpCommand) {
  const auto ids = members({"plain@f.test"});
  const std::string id = queued({{"E_ToSend", "good@a.test\nnodomain\ntab\t@b.test\nbell\a@c.test"},
                                 {"ID_ToSend", ids[0]}});
  const std::string err = captured_stderr([&] { run_job(id); });
  EXPECT_EQ(the_double->rcpt_to, (std::vector<std::string>{"good@a.test", "plain@f.test"}));
  auto row = dbf_row(id);
  EXPECT_EQ(no_cr(row["E_UNREACH"]), "nodomain\ntab\t@b.test\nbell\a@c.test");
  EXPECT_EQ(row["STATUS"], "done");
  EXPECT_NE(err.find("Assertion: "), std::string::npos);
}

// An id whose member row is gone is dropped: it ends neither as delivered nor as unreachable, and
// it does not keep the row from being done.
TEST_F(SendJob, ADeletedMemberGetsNoSessionAndNoBounce) {
  const auto ids = members({"gone@a.test", "here@b.test"});
  delete_row(ids[0]);
  const std::string id = queued({{"ID_ToSend", joined(ids, " ")}});
  run_job(id);
  EXPECT_EQ(the_double->seen, (std::vector<std::string>{ids[1]}));
  auto row = dbf_row(id);
  EXPECT_EQ(row["STATUS"], "done");
  EXPECT_EQ(row["ID_SUCCESS"], ids[1]);
  EXPECT_EQ(row["ID_UNREACH"], "");
}

// One domain gets ten sessions at this Mailspeed. The first ten of twelve addresses take them all
// and are parked, so the last two have to wait until the report shows both of them. Once the ten
// are released, those two follow, and the order seen is still that of the column.
TEST_F(SendJob, RecipientsOfAFullDomainWaitForTheSecondPass) {
  set_config("Mailspeed", "500");
  the_double->park = true;
  std::vector<std::string> same;
  for (int i = 0; i < 12; ++i) same.push_back("u" + std::to_string(i) + "@busy.test");
  const std::string id = queued({{"E_ToSend", joined(same, "\n")}});
  std::thread job([&] { run_job(id); });
  // Released before both wait there, the first pass could hand u11 a slot
  // ahead of u10, put aside a moment before.
  second_pass_shows("busy.test; EMail Based;   Requested:2  Available: 0");
  EXPECT_EQ(the_double->handed, 10u);
  {
    // The job thread is still running and changes this map as well, so the count is read under the
    // lock that guards it.
    semaphore_lock guard(bank_lock(&tovel_Semaphores::SmtpDomainTrackingLock));
    EXPECT_EQ(Global->fqn_usage["busy.test"], 10u);
  }
  the_double->release();
  job.join();
  EXPECT_EQ(the_double->seen, same);
  auto row = dbf_row(id);
  EXPECT_EQ(no_cr(row["E_SUCCESS"]), joined(same, "\n"));
  EXPECT_TRUE(Global->fqn_usage.empty());
}

// Twelve recipients of one domain: ten sessions are held by an exchanger
// that says nothing, two wait for a connection. With no session starting or
// ending for the hand-off time, the two go to the retry schedule as failed
// for now, and the row ends "retry" with them to send again once the ten
// are done. A job whose sessions keep ending, more slowly than that time in
// all but never that long apart, sends the two itself.
TEST_F(SendJob, RecipientsThatFindNoConnectionForLongGoToTheRetrySchedule) {
  struct Case {
    const char* what;
    bool by_member;
    bool sessions_keep_ending;
  };
  const Case cases[] = {{"addresses, all held", false, false},
                        {"member ids, all held", true, false},
                        {"addresses, one ending at a time", false, true}};
  // Long enough that sessions ending every 100 ms keep the job waiting, short enough for a test.
  // The progress log gives the time in whole seconds, so 1500 ms appears there as "in 1 seconds".
  SendLoopMultiThreaded::hand_off_after = std::chrono::milliseconds(1500);
  uint32_t round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> same;
    // The round number is part of each address, so that the round with member ids gets members of
    // its own.
    for (int i = 0; i < 12; ++i) same.push_back("u" + std::to_string(i) + "r" + std::to_string(round) + "@busy.test");
    ++round;
    const std::vector<std::string> recipients = c.by_member ? members(same) : same;
    the_double->park = true;
    the_double->handed = 0;
    const std::string id = c.by_member ? queued({{"ID_ToSend", joined(recipients, " ")}})
                                       : queued({{"E_ToSend", joined(recipients, "\n")}});
    tovel_MailSend job;
    job.MessageID = id;
    std::thread sender([&] { job.sendByMessageID(); });
    ASSERT_TRUE(eventually([] { return the_double->handed == 10; }));
    if (c.sessions_keep_ending) {
      // One held session ends every 100 ms: never the hand-off time without one.
      while (the_double->handed < 12) {
        thread_milli_sleep(100);
        tovel_EmailMessageNB* session = nullptr;
        {
          std::lock_guard<std::mutex> guard(the_double->lock);
          if (!the_double->parked.empty()) {
            session = the_double->parked.front();
            the_double->parked.erase(the_double->parked.begin());
          }
        }
        // Settled only after the guard's block has ended: settle() locks the same mutex, which is
        // not recursive, and would hang if it were called while the guard still holds it.
        if (session != nullptr) the_double->settle(session);
      }
    } else {
      // The ten stay parked until the job has logged that it gave up on the other two. If they
      // were released sooner, the two would get the freed connections and be delivered.
      ASSERT_TRUE(eventually([&] { return job.GetProgressLog().find("found no connection") != std::string::npos; }));
    }
    the_double->release();
    sender.join();
    auto row = dbf_row(id);
    const std::vector<std::string> first_ten(recipients.begin(), recipients.begin() + 10);
    const std::vector<std::string> last_two(recipients.begin() + 10, recipients.end());
    if (c.sessions_keep_ending) {
      EXPECT_EQ(no_cr(row["E_SUCCESS"]), joined(recipients, "\n"));
      EXPECT_EQ(row["STATUS"], "done");
      continue;
    }
    // The two were never handed over, yet they end in the column for temporary failures, not in
    // the to-send column, so they follow the same schedule as recipients whose session failed.
    EXPECT_EQ(the_double->handed, 10u);
    EXPECT_EQ(row["STATUS"], "retry");
    if (c.by_member) {
      EXPECT_EQ(row["ID_SUCCESS"], joined(first_ten, " "));
      EXPECT_EQ(row["ID_TRANS"], joined(last_two, " "));
      EXPECT_EQ(row["ID_TOSEND"], "");
    } else {
      EXPECT_EQ(no_cr(row["E_SUCCESS"]), joined(first_ten, "\n"));
      EXPECT_EQ(no_cr(row["E_TRANS"]), joined(last_two, "\n"));
      EXPECT_EQ(row["E_TOSEND"], "");
    }
    EXPECT_NE(job.GetProgressLog().find("2 recipients found no connection to their mail exchangers in 1 seconds"),
              std::string::npos)
        << job.GetProgressLog();
    EXPECT_TRUE(Global->fqn_usage.empty());
  }
}

// A row sent through the send loop with two relays loaded: its recipients
// take them in turn, A, B, A, B, from the first, whatever another sender
// takes (a server message beside the row) or a reload of the same list does
// between two of them.
TEST_F(SendJob, ARowsRecipientsTakeTheRelaysInTurn) {
  RelayListener a("127.0.0.50"), b("127.0.0.51");
  struct Case {
    const char* name;
    uint32_t recipients;
    void (*beside)();
  };
  // These two are static so that the hook, a function pointer without captures, can reach them.
  static void (*beside)() = nullptr;
  static std::vector<std::string> relays;
  const Case cases[] = {
      {"alone", 4, nullptr},
      {"alone", 10, nullptr},
      {"another sender after each", 10, [] {
         relay_host other;
         Global->getRelayHost(other, false);
       }},
      {"a reload of the same relays after each", 10, [] { RelayHostsReload(); }},
  };
  // Writes down the target of each session in the form of a relay rule, address and port, and then
  // lets the other sender or the reload act. That places the disturbance between one recipient and
  // the next.
  the_double->on_session = [](tovel_EmailMessageNB* session) {
    relays.push_back(session->send_to_target_ip && session->TargetHost.empty()
                         ? IPLong2String(session->TargetIPAddress) + " " + std::to_string(session->TargetPort)
                         : "direct to " + session->TargetHost);
    if (beside != nullptr) beside();
  };
  int made = 0;
  for (const Case& c : cases) {
    // A new list for each case starts the rotation at its first relay.
    set_config("Relay", "");
    RelayHostsReload();
    set_config("Relay", a.rule + "\n" + b.rule);
    ASSERT_TRUE(RelayHostsReload());
    const auto ids = members(addresses(("r" + std::to_string(++made) + "-").c_str(), c.recipients));
    const std::string id = queued({{"ID_ToSend", joined(ids, " ")}});
    relays.clear();
    the_double->seen.clear();
    beside = c.beside;
    run_job(id);
    beside = nullptr;
    std::vector<std::string> in_turn;
    // With four recipients the expected targets are A, B, A, B. A position shared with the other
    // sender would give A, A, A, A, since each of its turns would use up B.
    for (uint32_t i = 0; i < c.recipients; ++i) in_turn.push_back(i % 2 == 0 ? a.rule : b.rule);
    EXPECT_EQ(relays, in_turn) << c.name << ", " << c.recipients;
    EXPECT_EQ(the_double->seen, ids) << c.name;
    EXPECT_EQ(dbf_row(id)["STATUS"], "done") << c.name;
    EXPECT_TRUE(Global->fqn_usage.empty()) << c.name;
  }
  the_double->on_session = nullptr;
}

// The result of a send from memory is 0 when all is delivered, 1 when a recipient failed for now,
// and 2 when one is unreachable. The row is not stored by this road, so the result is what the
// caller has to go by.
TEST_F(SendJob, InMemoryResultsTellFailuresFromUnreachables) {
  struct Case {
    const char* to_send;
    bool fails;
    uint32_t result;
  };
  for (const Case& c : {Case{"ok@a.test", false, 0}, Case{"late@a.test", true, 1}, Case{"nodomain", false, 2}}) {
    the_double->failing = c.fails ? std::set<std::string>{c.to_send} : std::set<std::string>{};
    tovel_OutMail row;
    row.setHdrAll("Subject: x");
    row.setBody("y");
    row.setFrom("s@a.test");
    row.setE_ToSend(c.to_send);
    tovel_MailSend job;
    EXPECT_EQ(job.sendByOutMailContainer(row), c.result) << c.to_send;
    // The job gives the row an id of its own, digits and "-O", but leaves the recipient columns as
    // they were. A caller can thus still store the message with all its recipients after a
    // failure.
    EXPECT_TRUE(std::regex_match(row.getMessageID(), std::regex("[0-9]+-O"))) << row.getMessageID();
    EXPECT_EQ(row.getE_ToSend(), c.to_send);
    EXPECT_EQ(row.getE_Success(), "");
  }
}

// The record of accepted deliveries: what a kill would leave in the row, read
// at a hand-over (every earlier session was settled at its own hand-over, so
// a kill there finds none in flight and every delivery so far accepted).
class DeliveryRecord : public SendJob {
 protected:
  void SetUp() override {
    SendJob::SetUp();
    // Only the slots and the batch size decide when a record is written.
    saved_delay_ = tovel_MailSend::record_delay;
    tovel_MailSend::record_delay = std::chrono::hours(1);
  }
  void TearDown() override {
    tovel_MailSend::record_delay = saved_delay_;
    SendJob::TearDown();
  }

  // Changing the setting does not by itself change the number of slots; setMaxMailThreads() takes
  // it over, so the setting has to come first.
  void use_slots(const char* mailspeed) {
    set_config("Mailspeed", mailspeed);
    Global->setMaxMailThreads();
  }

  using columns = std::map<std::string, std::string>;
  static constexpr const char* kIdColumns[] = {"ID_ToSend", "ID_Success", "ID_Trans", "ID_Unreach"};

  // Reads the row afresh through its own object, so the result is what is stored and not what the
  // job holds in memory. The hooks call it in the middle of a job.
  static columns columns_of(const std::string& id) {
    tovel_OutMail row;
    row.setMessageID(id);
    EXPECT_EQ(row.retrieveFromMessageID(), tovel_success);
    return {{"ID_ToSend", row.getID_ToSend()},   {"ID_Success", row.getID_Success()},
            {"ID_Trans", row.getID_Trans()},     {"ID_Unreach", row.getID_Unreach()},
            {"E_ToSend", row.getE_ToSend()},     {"E_Success", row.getE_Success()},
            {"E_Trans", row.getE_Trans()},       {"E_Unreach", row.getE_Unreach()}};
  }

  static std::vector<std::string> words(const std::string& text) {
    deqString items;
    Split(' ', false, text, items);
    return {items.begin(), items.end()};
  }

  // Empty when the member-id columns name each of the ids exactly once.
  static std::string accounting_fault(const columns& row, const std::vector<std::string>& ids) {
    // Counts each id over the four columns. An id that stands both in ID_ToSend and in ID_Success
    // gives " <id> named 2 times;", and a lost one gives "named 0 times;".
    std::map<std::string, int> named;
    for (const char* column : kIdColumns)
      for (const std::string& id : words(row.at(column))) ++named[id];
    std::string fault;
    for (const std::string& id : ids)
      if (named[id] != 1) fault += " " + id + " named " + std::to_string(named[id]) + " times;";
    // Looking up a lost id in the loop above has added it with a count of 0, so by now every
    // expected id is in the map. The sizes can differ only if a column names an id that was not
    // expected.
    if (named.size() != ids.size()) fault += " other ids named;";
    return fault;
  }

  // The restart over the row a kill left: its recipient columns, and the
  // pending row back to new with no try counted.
  static void restore(const std::string& id, const columns& at_kill) {
    tovel_OutMail row;
    row.setMessageID(id);
    ASSERT_EQ(row.retrieveFromMessageID(), tovel_success);
    row.setID_ToSend(at_kill.at("ID_ToSend"));
    row.setID_Success(at_kill.at("ID_Success"));
    row.setID_Trans(at_kill.at("ID_Trans"));
    row.setID_Unreach(at_kill.at("ID_Unreach"));
    row.setStatus("new");
    row.setSendTry("");
    row.setTransact("");
    ASSERT_EQ(row.updateDatabase(), tovel_success);
  }

  std::chrono::milliseconds saved_delay_{};
};

// The kill is played by a snapshot: the hook copies the columns at the chosen moment, the first
// job runs on to its end, and restore() then puts the snapshot back for the second job. What the
// second job sends is compared with what the snapshot recorded.
TEST_F(DeliveryRecord, AJobKilledAfterSomeDeliveriesResumesWithOnlyTheRest) {
  use_slots("5");
  const auto ids = members(addresses("m", 60));
  static std::string job_id;
  static uint32_t kill_at;
  static columns at_kill;
  // 4, 5 and 6 lie around the number of slots, where a record becomes due; 1 is before the first
  // record can be forced, and 59 leaves a single recipient.
  for (const uint32_t k : {1u, 4u, 5u, 6u, 23u, 59u}) {
    SCOPED_TRACE("killed after " + std::to_string(k) + " deliveries");
    job_id = queued({{"ID_ToSend", joined(ids, " ")}});
    kill_at = k;
    at_kill.clear();
    the_double->seen.clear();
    the_double->handed = 0;
    the_double->on_session = [](tovel_EmailMessageNB*) {
      // The count goes up after the hook, so at kill_at sessions are settled and the next one is
      // just being handed over. That next one is not yet in the seen list either, which is why the
      // first k entries are the accepted ones.
      if (the_double->handed == kill_at) at_kill = columns_of(job_id);
    };
    run_job(job_id);
    ASSERT_FALSE(at_kill.empty());
    const std::set<std::string> accepted(the_double->seen.begin(), the_double->seen.begin() + k);
    EXPECT_EQ(accounting_fault(at_kill, ids), "");
    restore(job_id, at_kill);
    the_double->on_session = nullptr;
    the_double->seen.clear();
    run_job(job_id);
    const std::vector<std::string> resumed = the_double->seen;

    // Three rules are checked: nobody recorded as delivered is sent again, nobody is sent twice
    // within the second run, and both runs together reach everyone.
    const auto saved = words(at_kill["ID_Success"]);
    std::set<std::string> sent_again, everyone(accepted);
    for (const std::string& id : resumed) {
      EXPECT_EQ(std::count(saved.begin(), saved.end(), id), 0) << id << " was saved as delivered";
      EXPECT_EQ(std::count(resumed.begin(), resumed.end(), id), 1) << id;
      if (accepted.count(id) != 0) sent_again.insert(id);
      everyone.insert(id);
    }
    // A second copy only for a delivery whose slot was not yet given back.
    EXPECT_LE(sent_again.size(), 5u);
    EXPECT_EQ(everyone, std::set<std::string>(ids.begin(), ids.end()));
    const auto row = columns_of(job_id);
    EXPECT_EQ(row.at("ID_ToSend"), "");
    EXPECT_EQ(accounting_fault(row, ids), "");
  }
}

// Whichever is smaller, the number of slots or the batch size, limits how many accepted deliveries
// may lack a record. With "1" each delivery is recorded before the next, with "5" at most five
// wait, and with "500" the batch size decides.
TEST_F(DeliveryRecord, DeliveriesWaitForTheirRecordNoLongerThanTheSlotsOrTheBatchAllow) {
  struct Case {
    const char* mailspeed;
    uint32_t recipients;
    uint32_t bound;  // deliveries that may wait for their record at once
  };
  static std::string job_id;
  static std::vector<std::string> ids;
  static uint32_t most_waiting;
  static std::string fault;
  for (const Case& c : {Case{"1", 20, 1}, Case{"5", 60, 5}, Case{"500", 250, tovel_MailSend::kRecordBatch}}) {
    SCOPED_TRACE(std::string("Mailspeed ") + c.mailspeed);
    use_slots(c.mailspeed);
    ids = members(addresses(("b" + std::string(c.mailspeed) + "x").c_str(), c.recipients));
    job_id = queued({{"ID_ToSend", joined(ids, " ")}});
    most_waiting = 0;
    fault.clear();
    the_double->handed = 0;
    the_double->on_session = [](tovel_EmailMessageNB*) {
      const columns row = columns_of(job_id);
      const uint32_t recorded = static_cast<uint32_t>(words(row.at("ID_Success")).size());
      // At a hand-over the count holds the sessions settled so far, so taking off the ids in
      // ID_Success leaves the deliveries a kill at this point would forget. The largest such gap
      // over the whole job is kept.
      most_waiting = std::max(most_waiting, the_double->handed - recorded);
      if (fault.empty()) fault = accounting_fault(row, ids);
    };
    // Run here and not through run_job(), because the number of records written is read from the
    // job object afterwards.
    tovel_MailSend job;
    job.MessageID = job_id;
    job.sendByMessageID();
    EXPECT_LE(most_waiting, c.bound);
    EXPECT_EQ(fault, "");
    // Batched: one row write and sync for many deliveries, not one each.
    EXPECT_LE(job.records_written, c.recipients / c.bound + 2);
    EXPECT_EQ(Global->GlobalSmtpThreadNumber(), 0u);
    EXPECT_EQ(words(columns_of(job_id).at("ID_Success")).size(), c.recipients);
  }
  the_double->on_session = nullptr;
}

TEST_F(DeliveryRecord, ARecipientNamedTwiceByAnInterruptedRecordIsSentAtMostOnce) {
  // A kill between the two writes of a record: the columns a recipient moved
  // into are written, the to-send column still names it.
  const auto ids = members(addresses("t", 5));
  // ids[0] is also named as delivered and ids[3] as unreachable, so neither is sent. ids[2] is
  // also named as failed for now and is sent once, ids[1] is sent as usual, and ids[4] is only
  // unreachable. With the address not yet delivered that makes three sessions.
  const std::string id = queued({{"ID_ToSend", ids[0] + " " + ids[1] + " " + ids[2] + " " + ids[3]},
                                 {"ID_Success", ids[0]},
                                 {"ID_Trans", ids[2]},
                                 {"ID_Unreach", ids[3] + " " + ids[4]},
                                 {"E_ToSend", "done@x.test\nnext@y.test"},
                                 {"E_Success", "done@x.test"}});
  run_job(id);
  std::set<std::string> seen(the_double->seen.begin(), the_double->seen.end());
  EXPECT_EQ(the_double->seen.size(), 3u);
  EXPECT_EQ(seen, (std::set<std::string>{"next@y.test", ids[1], ids[2]}));
  const auto row = columns_of(id);
  EXPECT_EQ(accounting_fault(row, ids), "");
  EXPECT_EQ(no_cr(row.at("E_Success")), "done@x.test\nnext@y.test");
}

// Last time's failed recipients are sent again and the job is killed: at
// any write up to its first record, or right after a write that failed on
// its own (a full disk for a moment) a few writes earlier. A kill is a cut:
// from that write on none reaches the files. The row the kill leaves names
// every recipient somewhere; one named both as to send and in another
// column is one the next read takes once.
TEST_F(DeliveryRecord, AKilledJobNeverLeavesARecipientInNoColumn) {
  use_slots("2");
  const auto ids = members(addresses("f", 6));
  static std::atomic<uint32_t> deliveries;
  // Lists the recipients that no column names. A recipient named twice is accepted here, unlike in
  // accounting_fault(), because a cut between two writes may leave that behind.
  auto unnamed = [&](const columns& row) {
    std::set<std::string> named;
    for (const char* column : kIdColumns)
      for (const std::string& id : words(row.at(column))) named.insert(id);
    const std::string text = no_cr(row.at("E_ToSend") + "\n" + row.at("E_Success") + "\n" + row.at("E_Trans") +
                                   "\n" + row.at("E_Unreach"));
    std::string missing;
    for (const std::string& id : ids)
      if (named.count(id) == 0) missing += " " + id;
    for (const char* address : {"a@x.test", "b@y.test"})
      if (text.find(address) == std::string::npos) missing += std::string(" ") + address;
    return missing;
  };
  // False once the cut came after the job's first record (two slots: the
  // third delivery waits for it) or after its last write.
  auto killed_at = [&](uint64_t failed, uint64_t kill) {
    SCOPED_TRACE("write " + std::to_string(failed) + " failed, killed at write " + std::to_string(kill));
    const std::string id = queued({{"ID_ToSend", ids[0] + " " + ids[1] + " " + ids[2]},
                                   {"ID_Trans", ids[3] + " " + ids[4] + " " + ids[5]},
                                   {"E_ToSend", "a@x.test"},
                                   {"E_Trans", "b@y.test"}});
    deliveries = 0;
    the_double->on_session = [](tovel_EmailMessageNB*) { ++deliveries; };
    // The row is queued before the faults are set, so it is complete on disk and the counted
    // writes are those of the job. A failed value of 0 means that no single write fails ahead of
    // the cut.
    WriteFaults::cut_from(kill, EIO, failed);
    run_job(id);
    const bool before_the_end = WriteFaults::writes() >= kill && deliveries < 3;
    WriteFaults::clear();
    the_double->on_session = nullptr;
    EXPECT_EQ(unnamed(columns_of(id)), "");
    return before_the_end;
  };
  // The work is done in the condition: the cut moves on by one write each round until it falls
  // after the first record or the last write.
  for (uint64_t kill = 1; killed_at(0, kill); ++kill) {
  }
  // The first two failing writes are tried in any event, later ones as long as a cut right behind
  // them still comes in time. Each is then followed by cuts two to twelve writes later: for write
  // 1, the cuts are at 2 and at 3 to 13.
  for (uint64_t failed = 1; killed_at(failed, failed + 1) || failed < 3; ++failed)
    for (uint64_t later = 2; later <= 12; ++later) killed_at(failed, failed + later);
}

// The count is bytes / 1024 + 1, so 0 and 1023 bytes both give 1 while 1024 already gives 2.
TEST(SendingCounters, EverySessionCountsAtLeastOneKilobyte) {
  // This test uses no fixture, so when it runs alone nothing has made these objects yet. They are
  // created only if absent, so that those of an earlier test are not replaced.
  if (Semaphores == nullptr) Semaphores = new tovel_Semaphores;
  if (Global == nullptr) Global = new tovel_Global;
  struct Case {
    uint32_t bytes;
    uint32_t kbytes;
  };
  for (const Case& c : {Case{0, 1}, Case{1023, 1}, Case{1024, 2}, Case{2048, 3}}) {
    tovel_MailSend::ResetSendingStatistics();
    tovel_MailSend::AddToNumberOfSendsAndBytesMultiThreaded(1, 0, c.bytes);
    EXPECT_EQ(tovel_MailSend::number_of_kbytes_sent, c.kbytes) << c.bytes;
  }
  tovel_MailSend::ResetSendingStatistics();
  const std::string report = tovel_MailSend::getMailSendingStats();
  EXPECT_TRUE(std::regex_match(report, std::regex("Seconds elapsed since Tovel started: [0-9]+\n"
                                                  "Mail messages successfully sent: 0\n"
                                                  "Mail messages attempted, but could not be sent: 0\n"
                                                  "Mail kbytes sent: 0\n\n")))
      << report;
}

TEST(SendingCounters, TheThroughputLogKeepsTheMaximumPlusOneLines) {
  if (Semaphores == nullptr) Semaphores = new tovel_Semaphores;
  if (Global == nullptr) Global = new tovel_Global;
  tovel_MailSend::ResetSendingStatistics();
  EXPECT_EQ(tovel_MailSend::GetThroughput(), "");
  const auto lines = [] {
    deqString out;
    Split('\n', true, tovel_MailSend::GetThroughput(), out);
    return out;
  };
  // The argument is the maximum, and one line more than that is kept: two calls with 0 leave one
  // line, and four calls with 2 leave three.
  tovel_MailSend::LogThroughput(0);
  tovel_MailSend::LogThroughput(0);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(std::regex_match(lines()[0], std::regex("[0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9:]{8}; [0-9]+ seconds; 0 "
                                                      "sent; 0 failed; 0 kbytes; 0 threads; ")))
      << lines()[0];
  tovel_MailSend::ResetSendingStatistics();
  for (int i = 0; i < 4; ++i) tovel_MailSend::LogThroughput(2);
  EXPECT_EQ(lines().size(), 3u);
  EXPECT_EQ(tovel_MailSend::GetThroughput().find("\r\n") != std::string::npos, true);
  // The bytes of one call are rounded together, not per message: 5000 / 1024 + 1 = 5. Logging does
  // not reset the counters, so both lines that follow show the same 2s 1f 5k.
  tovel_MailSend::AddToNumberOfSendsAndBytesMultiThreaded(2, 1, 5000);
  tovel_MailSend::LogThroughputForTovelGlobal();
  tovel_MailSend::LogThroughputForTovelGlobal();
  const std::string compact = tovel_MailSend::GetThroughputForTovelGlobal();
  EXPECT_TRUE(std::regex_match(compact, std::regex("([0-9]{8} [0-9:]{8}: 2s 1f 5k\n){2}"))) << compact;
  tovel_MailSend::ClearThroughputForTovelGlobal();
  EXPECT_EQ(tovel_MailSend::GetThroughputForTovelGlobal(), "");
}

}  // namespace
