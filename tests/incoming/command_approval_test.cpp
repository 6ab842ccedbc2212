// The administrator's approvals by mail: the member command on waiting
// members (rights by each row's list, only "private" rows change, one
// notice per address in byte order, the list's welcome document), and the
// moderate command on held postings (approve, reject, resubmit and the time
// of automatic approval on a set clock, impossible times and dates refused
// per posting while the command still answers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/cache.h"
#include "data/inmail.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/moderate.h"
#include "incoming/command_moderate.h"
#include "incoming/one_incoming.h"
#include "incoming_fixture.h"
#include "stored_documents.h"

namespace {

using I = tovel_OneIncoming;

// Each test stores rows, runs one command through as_admin, then compares three things: the reply
// part, the transcript kept in the command's own row, and the member or posting rows left behind.
// The fixture adds the list third to what IncomingTest sets up, and swaps the moderate command's
// clock for one a test can set.
class ApprovalCommand : public IncomingTest {
 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    create_table("moderate");
    {
      tovel_Lists third;
      third.setName("third");
      third.setTopic("T");
      ASSERT_EQ(third.createNew(), tovel_success);
    }
    // The refreshes come after third has been created, so that the cached lookup is built with its
    // row present.
    ASSERT_EQ(Cache->refreshListSiteLookup(), tovel_success);
    ASSERT_EQ(Cache->refreshCommandWords(), tovel_success);
    ModerateCommandClock = fixed_clock;
  }
  void TearDown() override {
    // The clock is a global function pointer that outlives the fixture, so it goes back to the
    // real one here; otherwise later tests in the same process would still read clock_reading.
    ModerateCommandClock = tvl_time_and_date_now;
    IncomingTest::TearDown();
  }

  // Static because the clock is a plain function pointer and cannot carry a fixture object. A test
  // that depends on the time must assign this before it runs the command.
  static inline os_time_and_date clock_reading;
  static os_time_and_date fixed_clock() { return clock_reading; }

  // Returns void because the ASSERT macros need it; helpers that return a value use EXPECT
  // instead. The row is loaded by name before the title is set, so the update starts from the
  // stored list and not from a blank one.
  static void set_hello(const std::string& list, const std::string& title) {
    tovel_Lists row;
    row.setName(list);
    ASSERT_EQ(row.retrieveFromName(), tovel_success);
    row.setHello(title);
    ASSERT_EQ(row.updateDatabase(), tovel_success);
  }

  struct answer {
    tovel_result result;
    std::string part, transcript;
  };
  // Runs one command for an administrator of mylist and third.
  template <typename Run>
  static answer as_admin(Run run) {
    // The command itself is a queued message from the administrator, and its id is what later
    // leads to the transcript.
    const std::string id =
        queued({{"To", "tovel@lists.example"}, {"HdrFromSpc", "boss@example.org"}, {"HdrAll", "From: boss@example.org"}});
    answer got{};
    {
      I message(id);
      // Rights are given directly here. my-list is left out on purpose, so rows of that list
      // exercise the refusal in both the member and the moderate command.
      message.adminLists = {"mylist", "third"};
      got.result = run(message);
      EXPECT_EQ(message.responseParts.size(), 1u);
      // The count above is only an EXPECT, so execution goes on when it fails; without this test
      // front() on an empty container would be undefined.
      if (!message.responseParts.empty()) got.part = message.responseParts.front();
    }
    // Read after message has gone out of scope, so this is the transcript as stored in the row and
    // not what the object held in memory.
    got.transcript = stored(id).at("Transact");
    return got;
  }

  static answer member_command(const std::string& action, const I::Words& ids) {
    return as_admin([&](I& m) { return m.do_command_Member("boss@example.org", "Boss", action, ids); });
  }
  static answer moderate_command(const std::string& action, const I::Words& words) {
    return as_admin([&](I& m) { return m.do_command_Moderate("boss@example.org", "Boss", action, words); });
  }

  static std::string type_of(const std::string& id) {
    const tovel_StringMap row = in_table(id);
    return row.count("MemberType") ? row.at("MemberType") : "<none>";
  }

  // A posting held for the list; its MessageID.
  static std::string held(const std::string& list, const std::string& subject, const std::string& resubmit = "") {
    // With the default resubmit the column reads back as "0", not as empty text, and so does the
    // unset AutoApDate. The tests compare with "0" when a posting must be unchanged.
    tovel_Moderate row;
    row.setAll({{"Type", "post"}, {"Body", "text"}, {"Status", "new"}, {"To", list + "@lists.example"},
                {"List", list}, {"HdrSubject", subject}, {"HdrAll", "Subject: " + subject}, {"ReSubmit", resubmit}});
    EXPECT_EQ(row.createNew(), tovel_success);
    return row.getMessageID();
  }

  // An absent column and an absent row both read as empty text, so callers need no check of their
  // own before comparing.
  static std::string column(const tovel_StringMap& row, const char* name) {
    return row.count(name) ? row.at(name) : "";
  }

  static tovel_StringMap held_row(const std::string& id) { return message_row<tovel_Moderate>(id); }

  // Counts over all incoming rows, the administrator's commands included. Those do not disturb the
  // figure, because only rows whose ModerApp is "T" add to it.
  static uint32_t approved_postings() {
    tovel_InMail rows;
    tovel_StringList ids;
    rows.getAllIDs(ids);
    uint32_t approved = 0;
    for (const std::string& id : ids) approved += column(stored(id), "ModerApp") == "T" ? 1 : 0;
    return approved;
  }
};

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Seven ids take the command through its outcomes in one run: approved, already normal, not a
// number, unknown number and no rights. The reply must list them in the order given.
TEST_F(ApprovalCommand, MemberApproveActsOnWaitingRowsOfAdministeredLists) {
  set_hello("mylist", "welcome");
  set_hello("third", "third-welcome");
  StoreDocument("welcome", "Welcome to mylist", "Hello from mylist", "X-Tag: one");
  StoreDocument("third-welcome", "Welcome to third", "Hello from third");
  const std::string pia = member_of("mylist", "pia@example.org", "private");
  const std::string amy = member_of("mylist", "amy@example.org", "normal");
  const std::string quinn = member_of("my-list", "quinn@example.org", "private");
  // The same address waits on a second list under another member id. Both rows must be approved
  // and welcomed, yet the address gets a single notice.
  const std::string pia_third = member_of("third", "pia@example.org", "private");
  // The capital R matters: it sorts before "p" in byte order, so Rob's notice goes out first
  // although his id comes last. A comparison that ignored case would put pia first.
  const std::string rob = member_of("mylist", "Rob@example.org", "private");

  const answer got = member_command("approve", {pia, amy, "abc", "999", quinn, pia_third, rob});
  // The command counts as a success even though four of the seven ids changed nothing; refusals
  // show up only in the report lines.
  EXPECT_EQ(got.result, tovel_success);
  EXPECT_EQ(got.part, "Re: your command request\n\nThe following actions were taken: \n\n"
                      "* Member ID " + pia + " (pia@example.org) was approved.\n"
                      "* Member amy@example.org is currently normal - not changed.\n"
                      "* Member abc was not found. No action taken.\n"
                      "* Member 999 was not found. No action taken.\n"
                      "* You do not have security rights to the 'my-list' mailing list.\n"
                      "* Member ID " + pia_third + " (pia@example.org) was approved.\n"
                      "* Member ID " + rob + " (Rob@example.org) was approved.\n");
  EXPECT_EQ(type_of(pia), "normal");
  EXPECT_EQ(type_of(pia_third), "normal");
  EXPECT_EQ(type_of(rob), "normal");
  EXPECT_EQ(type_of(amy), "normal");
  EXPECT_EQ(type_of(quinn), "private");

  struct expected_mail {
    std::string list, type, member_id, to, subject, body, name, headers, priority;
  };
  const std::string approved_mylist =
      "Your request to join 'mylist' has been approved.\n\nYou are now a member of 'mylist'.\n\n";
  // Welcomes come first, in the order of the ids, each with its list, member id and priority 6.
  // The notices follow once all ids are done, with no list, member id "0" and priority 7. Three
  // approvals thus give five mails: three welcomes and two notices.
  const std::vector<expected_mail> mails = {
      {"mylist", "hello", pia, "pia@example.org", "Welcome to mylist", "Hello from mylist", "Tovel Pendrake",
       "X-Tag: one", "6"},
      {"third", "hello", pia_third, "pia@example.org", "Welcome to third", "Hello from third", "Tovel Pendrake", "",
       "6"},
      {"mylist", "hello", rob, "Rob@example.org", "Welcome to mylist", "Hello from mylist", "Tovel Pendrake",
       "X-Tag: one", "6"},
      // Notices in byte order of address; pia keeps the notice of her first id.
      {"", "private-join-notice", "0", "Rob@example.org", "Re: your request to join", approved_mylist, "", "", "7"},
      {"", "private-join-notice", "0", "pia@example.org", "Re: your request to join", approved_mylist, "", "", "7"},
  };
  // Must stop the test on a mismatch, since the loop below indexes both sequences with the same
  // counter.
  ASSERT_EQ(sent_messages.size(), mails.size());
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(i);
    const sent_message& m = sent_messages[i];
    const expected_mail& e = mails[i];
    EXPECT_EQ(m.list, e.list);
    EXPECT_EQ(m.type, e.type);
    EXPECT_EQ(m.member_id, e.member_id);
    EXPECT_EQ(m.to, e.to);
    EXPECT_EQ(m.subject, e.subject);
    EXPECT_EQ(m.body, e.body);
    EXPECT_EQ(m.from_name, e.name);
    EXPECT_EQ(m.reply_to_name, e.name);
    EXPECT_EQ(m.headers, e.headers);
    EXPECT_EQ(m.priority, e.priority);
    EXPECT_EQ(m.from, "tovel@lists.example");
    EXPECT_EQ(m.reply_to, "tovel@lists.example");
    EXPECT_FALSE(m.try_once);
  }
  // Only chosen lines are looked for, in any order, so the transcript may hold other entries
  // without breaking the test.
  for (const char* line : {"MEMBER command not allowed because not an admin of list: 'my-list'",
                           "Sent custom 'hello' document to 'Rob@example.org'",
                           "MEMBER APPROVE command succeeded for: 'pia@example.org'",
                           "Sent email notifications to member: 'pia@example.org'",
                           "Sent MEMBER command notification to admin: 'boss@example.org'"})
    EXPECT_TRUE(holds(got.transcript, line)) << line;
}

// No hello title is set for mylist here, so an approval sends the notice and nothing else.
TEST_F(ApprovalCommand, MemberApproveWithoutAWelcomeAndMemberReject) {
  const std::string pia = member_of("mylist", "pia@example.org", "private");
  const std::string held_member = member_of("mylist", "hal@example.org", "held");
  const answer approved = member_command("approve", {pia});
  EXPECT_EQ(type_of(pia), "normal");
  ASSERT_EQ(sent_messages.size(), 1u);
  EXPECT_EQ(sent_messages[0].type, "private-join-notice");

  // The sent mails pile up over both commands, so they are cleared to let the reject be counted by
  // itself.
  sent_messages.clear();
  const std::string rita = member_of("mylist", "rita@example.org", "private");
  const answer rejected = member_command("reject", {rita, held_member});
  EXPECT_EQ(rejected.part, "Re: your command request\n\nThe following actions were taken: \n\n"
                           "* Member ID " + rita + " (rita@example.org) was rejected (deleted).\n"
                           "* Member hal@example.org is currently held - not changed.\n");
  EXPECT_EQ(type_of(rita), "<none>");
  EXPECT_EQ(type_of(held_member), "held");
  // The one mail is for rita; hal's row is not "private", so it is neither deleted nor written to.
  ASSERT_EQ(sent_messages.size(), 1u);
  EXPECT_EQ(sent_messages[0].to, "rita@example.org");
  EXPECT_EQ(sent_messages[0].body,
            "Your request to join 'mylist' has been rejected.\n\nIf you wish to discuss this with a mailing list "
            "administrator, you\ncan send email to owner-mylist@lists.example\n\n");
  EXPECT_TRUE(holds(rejected.transcript, "MEMBER REJECT command succeeded for: 'rita@example.org'"));
}

TEST_F(ApprovalCommand, ModerateApproveRejectAndRights) {
  const std::string one = held("mylist", "One");
  const std::string two = held("my-list", "Two");
  const std::string three = held("mylist", "Three", "7");
  // The capital D makes "12D" a message id that is looked up and not found, whereas a lower-case
  // "30d" is taken as a number of days.
  const answer approved = moderate_command("approve", {one, "999", two, three, "12D"});
  EXPECT_EQ(approved.result, tovel_success);
  EXPECT_EQ(approved.part, "Re: your moderate command\n\nThe following actions were taken: \n\n"
                           "* Approved message " + one + " - Subject: One\n"
                           "* No moderated message found with ID 999\n"
                           "* You do not have security rights to the 'my-list' mailing list.\n"
                           "* Approved message " + three + " - Subject: Three\n"
                           "* No moderated message found with ID 12D\n");
  EXPECT_TRUE(held_row(one).empty());
  EXPECT_FALSE(held_row(two).empty());
  // A posting repeated every 7 days stays queued, with its approval noted.
  const tovel_StringMap kept = held_row(three);
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(holds(kept.at("Transact"), "Message approved by 'boss@example.org' by email"));
  // This test sets no clock reading, so only the length is checked: twelve digits, as in
  // 202612182150 for year, month, day, hour and minute.
  EXPECT_EQ(column(kept, "AutoApDate").size(), 12u);
  EXPECT_EQ(approved_postings(), 2u);
  // The literals are wrapped in std::string because the first element is already one, and a braced
  // list in a range-for needs a single element type.
  for (const std::string line : {"MODERATE APPROVE succeeded for message: " + one, std::string("MODERATE unknown message id: 999"),
                                 std::string("MODERATE command not allowed because not an admin of list: 'my-list'"),
                                 std::string("MODERATE command notification sent to administrator: 'boss@example.org'")})
    EXPECT_TRUE(holds(approved.transcript, line)) << line;

  // three can still be rejected after its approval because its repeat interval kept it in the
  // queue. The incoming posting made by that approval stays, so the count below remains two.
  const answer rejected = moderate_command("reject", {two, three});
  EXPECT_TRUE(holds(rejected.part, "* Rejected message " + three + " - Subject: Three\n"));
  EXPECT_TRUE(holds(rejected.transcript, "MODERATE REJECTED succeeed for message: " + three));
  EXPECT_TRUE(held_row(three).empty());
  EXPECT_EQ(approved_postings(), 2u);

  // "30d" is a parameter and leaves no ids at all. That is a failure of the whole command, unlike
  // an unknown id, but the administrator still gets a reply.
  const answer no_ids = moderate_command("approve", {"30d"});
  EXPECT_EQ(no_ids.result, tovel_failure);
  EXPECT_EQ(no_ids.part, "Re: your moderate request\n\nSorry, but you did not specify any message IDs to effect.");
  EXPECT_TRUE(holds(no_ids.transcript,
                    "MODERATE command failed because of improper command syntax, not enough words"));
}

TEST_F(ApprovalCommand, ModerateResubmit) {
  const std::string syntax =
      "* sorry, but 'resubmit' must be specified like so: \"moderate resubmit Message-IDs 30d\"\n  (the 'd' is "
      "required, and means 'days' - the '30' in the example means 30 days.)\n";
  struct resubmit_case {
    I::Words parameters;
    std::string stored;  // ReSubmit afterwards ("0" as the posting was held)
    std::string line;
  };
  // Exactly one day parameter is accepted. Leading zeros are dropped, so "007d" is stored as 7,
  // and "0d" is valid and switches repetition off. Two parameters or none give the syntax line and
  // leave the posting alone.
  const resubmit_case cases[] = {
      {{"30d"}, "30", "* message resubmission set for every 30 days.\n"},
      {{"007d"}, "7", "* message resubmission set for every 7 days.\n"},
      {{"0d"}, "0", "* message resubmission reset to zero, so will not be resubmitted\n"},
      {{"30d", "5d"}, "0", syntax},
      {{}, "0", syntax},
  };
  for (const resubmit_case& c : cases) {
    SCOPED_TRACE(c.stored + c.line);
    const std::string id = held("mylist", "Again");
    I::Words words = c.parameters;
    words.push_front(id);
    const answer got = moderate_command("resubmit", words);
    EXPECT_EQ(got.part, "Re: your moderate command\n\nThe following actions were taken: \n\n" + c.line);
    const tovel_StringMap row = held_row(id);
    EXPECT_EQ(column(row, "ReSubmit"), c.stored);
    // Accepted settings, the reset to zero among them, are also noted in the posting's own
    // transcript.
    if (c.line != syntax)
      EXPECT_TRUE(holds(row.at("Transact"), "Message resubmit interval set to " + c.stored +
                                                " by 'boss@example.org' by email"));
  }
  // A bare number is a message id, not a parameter.
  const std::string id = held("mylist", "Again");
  // With no day parameter left, the posting that exists gets the syntax line, while 30 is looked
  // up as an id and gets only the not-found line.
  const answer bare = moderate_command("resubmit", {id, "30"});
  EXPECT_EQ(bare.part, "Re: your moderate command\n\nThe following actions were taken: \n\n" + syntax +
                           "* No moderated message found with ID 30\n");
}

TEST_F(ApprovalCommand, ModerateTimeOnASetClock) {
  const std::string date_line = "* sorry, approval date must be specified in this format: \"1998/07/26\"\n";
  const std::string time_line = "* sorry, approval time must be specified in this format: \"21:50\"\n";
  // The example time is the only difference from time_line, and it tells the two refusals apart:
  // this one is reported when the time to be set comes out as 0:00.
  const std::string midnight = "* sorry, approval time must be specified in this format: \"21:45\"\n";
  struct time_case {
    I::Words parameters;
    os_time now;                // on Thursday 17 December 2026
    std::string auto_ap_date;   // empty: the posting stays as it was held ("0")
    std::string lines;          // the report before the line of the time set
  };
  // Without a date the day is today, or tomorrow if the time has passed: at 21:50:00 the time
  // 21:50 is still today, at 21:50:30 it is tomorrow. Minutes are cut down to tens, so 21:47
  // becomes 21:40 and 0:05 becomes 0:00, which is refused. A date alone also leaves 0:00. A given
  // date is taken as it is, even in the past, and "99" means 1999.
  const time_case cases[] = {
      {{"21:50"}, os_time(22, 0, 0), "202612182150", ""},
      {{"21:50"}, os_time(21, 50, 30), "202612182150", ""},
      {{"21:50"}, os_time(21, 50, 0), "202612172150", ""},
      {{"21:50"}, os_time(21, 49, 0), "202612172150", ""},
      {{"21:47"}, os_time(8, 0, 0), "202612172140", ""},
      {{"9:05"}, os_time(8, 0, 0), "202612170900", ""},
      {{"0:05"}, os_time(8, 0, 0), "", midnight},
      {{"2027/1/5"}, os_time(8, 0, 0), "", midnight},
      {{"1:2:3"}, os_time(8, 0, 0), "", time_line + midnight},
      {{"99-12-31", "10:00"}, os_time(8, 0, 0), "199912311000", ""},
      {{"2030.02.01", "7:30"}, os_time(8, 0, 0), "203002010730", ""},
      // A refused date alone leaves the default day.
      {{"26.07.98", "10:00"}, os_time(22, 0, 0), "202612181000", date_line},
      {{"1998/07", "10:00"}, os_time(8, 0, 0), "202612171000", date_line},
      // A later parameter overrides an earlier one.
      {{"11:00", "10:00"}, os_time(8, 0, 0), "202612171000", ""},
      // Values no clock or calendar has: the format line, and nothing changes.
      {{"25:10"}, os_time(8, 0, 0), "", time_line},
      {{"21:75"}, os_time(8, 0, 0), "", time_line},
      {{"2001/02/30", "21:50"}, os_time(8, 0, 0), "", date_line},
  };
  for (const time_case& c : cases) {
    std::string joined;
    for (const std::string& p : c.parameters) joined += p + " ";
    SCOPED_TRACE(joined + "at " + std::to_string(c.now.hour()) + ":" + std::to_string(c.now.minute()) + ":" +
                 std::to_string(c.now.second()));
    clock_reading = os_time_and_date(os_date(2026, 12, 17), c.now);
    // Each case holds a fresh posting, so a time set by an earlier case cannot pass for the result
    // of this one.
    const std::string id = held("mylist", "Timed");
    I::Words words = c.parameters;
    words.push_back(id);
    const answer got = moderate_command("time", words);
    std::string lines = c.lines;
    if (!c.auto_ap_date.empty()) {
      // Cuts the twelve digits apart: "202612182150" gives 2026, 12 and 18 here, then 21 and 50
      // for the time.
      const os_date day(std::stoi(c.auto_ap_date.substr(0, 4)), std::stoi(c.auto_ap_date.substr(4, 2)),
                        std::stoi(c.auto_ap_date.substr(6, 2)));
      const os_time time(std::stoi(c.auto_ap_date.substr(8, 2)), std::stoi(c.auto_ap_date.substr(10, 2)), 0);
      const std::string readable = os_time_and_date(day, time).format("%a, %d %b %Y %H:%M");
      lines += "* Set auto-approval time to " + readable + " for message " + id + "\n";
      EXPECT_TRUE(holds(got.transcript, "MODERATE TIME set to approve message at: " + readable));
    }
    EXPECT_EQ(got.part, "Re: your moderate command\n\nThe following actions were taken: \n\n" + lines);
    const tovel_StringMap row = held_row(id);
    EXPECT_EQ(column(row, "AutoApDate"), c.auto_ap_date.empty() ? "0" : c.auto_ap_date);
  }
  // The readable form of one moment, written out once.
  clock_reading = os_time_and_date(os_date(2026, 12, 17), os_time(22, 0, 0));
  const std::string first = held("mylist", "Timed"), second = held("mylist", "Timed");
  // The loop builds its expected text with the same format string for every case, so one literal
  // is needed to pin the wording, here with the day moved on to Friday because 21:50 has passed at
  // 22:00.
  EXPECT_TRUE(holds(moderate_command("time", {first, "21:50"}).part,
                    "* Set auto-approval time to Fri, 18 Dec 2026 21:50 for message " + first + "\n"));
  // An impossible hour is refused for every posting, and the command still answers.
  const answer both = moderate_command("time", {first, second, "24:00"});
  // The refusal appears twice, once per posting, because the parameters are judged anew for each
  // id. second never had a time set, so its "0" shows that nothing was written.
  EXPECT_EQ(both.part, "Re: your moderate command\n\nThe following actions were taken: \n\n" + time_line + time_line);
  EXPECT_EQ(column(held_row(second), "AutoApDate"), "0");
}

}  // namespace
