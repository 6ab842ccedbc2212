// Server-generated messages as the outgoing queue receives them: the rows of
// member and address messages (envelope sender with its keyed check,
// Message-Id, recipients, header lines and display names, merged body), of
// messages to many members and of forwarded mail; try-once rows; what is
// refused (empty To, control characters in an address, no outmail table);
// the sender domain; the administrator's notice.
#include <regex>
#include <string>
#include <vector>

#include "../data/member_fixture.h"
#include "data/address_check.h"
#include "data/config.h"
#include "data/outmail.h"
#include "outgoing/mail_merge.h"
#include "outgoing/send_message.h"
#include "outgoing/server_messages.h"
#include "tests/support/process.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"

namespace {

using Row = tovel_StringMap;

// Fixture for a site with a mail domain, one list and two members, so a test only has to send and
// then read back what was queued. Sending goes through send() or the library calls directly;
// reading goes through rows(), which every test here that expects stored mail uses except the one
// that reads the table from outside.
class ServerMessages : public MemberTest {
 protected:
  // The order matters: the tables come first, then the site and its topic, then the list that
  // names this topic, then the members that join the list. The member IDs are kept as strings
  // because the send functions take them in that form.
  void SetUp() override {
    MemberTest::SetUp();
    for (const char* table : {"outmail", "inmail"}) create_table(table);
    ForgetAddressKey();
    site_with_topics("main", {"Selling"});
    {
      // The domain set here is the one expected in bounce addresses, in Message-Ids and wherever a
      // sender domain is looked up through the list, so changing it breaks most expectations
      // below.
      tovel_Sites site;
      site.setName("main");
      ASSERT_EQ(site.retrieveFromName(), tovel_success);
      site.setDomainName("lists.example.org");
      ASSERT_EQ(site.updateDatabase(), tovel_success);
    }
    {
      tovel_Lists list;
      list.setName("sales");
      list.setTopic("Selling");
      ASSERT_EQ(list.createNew(), tovel_success);
    }
    ann_ = member_of("sales", "ann@example.org", "normal", "Ann Lee");
    bob_ = member_of("sales", "bob@example.org", "normal", "Bob");
  }

  // Every outmail row, in MessageID order; the storage keeps memo line ends
  // as CR LF, which is read back here as LF.
  static std::vector<Row> rows() {
    // One object lists the IDs and a fresh one loads each row, so no field of an earlier row can
    // remain in a later one. When the IDs cannot be listed the result is empty, just as for an
    // empty table.
    tovel_OutMail reader;
    tovel_StringList ids;
    std::vector<Row> found;
    if (reader.getAllIDs(ids) != tovel_success) return found;
    for (const std::string& id : ids) {
      tovel_OutMail row;
      row.setMessageID(id);
      EXPECT_EQ(row.retrieveFromMessageID(), tovel_success);
      Row values;
      row.getAll(values);
      for (auto& [column, text] : values) ReplaceString(true, "\r\n", "\n", text, true);
      found.push_back(values);
    }
    return found;
  }

  // Relies on rows() having turned CR LF into LF; otherwise each line would end in a stray CR. For
  // mail built by the send functions the order is fixed: 0 Message-Id, 1 X-tovel-type, 2 From, 3
  // Reply-To, 4 To, 5 Subject, 6 Date, then the caller's extra lines. Tests index by these
  // positions.
  static deqString header_lines(const Row& row) {
    deqString lines;
    Split('\n', false, row.at("HdrAll"), lines);
    return lines;
  }

  // Treats a column that is missing from the map like one that is empty, where at() would throw.
  // Used for the recipient column that a row is expected to leave unset.
  static std::string value(const Row& row, const std::string& column) {
    auto it = row.find(column);
    return it == row.end() ? "" : it->second;
  }

  // Fixes the list, type, subject, two extra header lines and priority, and leaves the rest to the
  // caller. Mind the order of the names: this helper takes the From name before the Reply-To name,
  // while sendTovelMessage takes the Reply-To name first.
  static tovel_result send(const std::string& member_id, const std::string& to, const std::string& from_name = "",
                           const std::string& reply_to_name = "", bool try_once = false,
                           const std::string& body = "Body", const std::string& from = "tovel@lists.example.org",
                           const std::string& reply_to = "owner@lists.example.org") {
    return sendTovelMessage("sales", "hello", member_id, reply_to, from, to, "Hi", body, reply_to_name, from_name,
                            "X-Extra: 1\nX-More: 2", try_once, "6");
  }

  // The cache is initialized again after the write so that code reading settings through it sees
  // the new value. What that prints to stderr is captured and dropped. A failed ASSERT here leaves
  // only this helper, not the test that called it.
  static void config(const std::string& key, const std::string& value) {
    ASSERT_EQ(tovel_Config().QuickSet(key, value), tovel_success);
    captured_stderr([] { Cache->Init(); });
  }

  std::string ann_, bob_;
};

TEST_F(ServerMessages, AMemberMessageBouncesToACheckedAddressAndIsMergedForTheMember) {
  ASSERT_EQ(send(ann_, "ann@example.org", "", "", false,
                 "Dear $subst('member.fullname'), leave: $subst('Email.Unsub') $subst('recip.emailaddr')"),
            tovel_success);
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  const Row& row = stored[0];
  EXPECT_EQ(row.at("List"), "sales");
  EXPECT_EQ(row.at("Type"), "hello");
  EXPECT_EQ(row.at("Priority"), "6");
  EXPECT_EQ(row.at("Status"), "new");
  EXPECT_EQ(row.at("ID_ToSend"), ann_);
  EXPECT_EQ(value(row, "E_ToSend"), "");
  const std::string check = PersonalAddressCheck("message", ann_);
  ASSERT_EQ(check.size(), kPersonalAddressCheckLength);
  EXPECT_EQ(row.at("From"), "bounce-message-" + ann_ + check + "@lists.example.org");
  // Merging happens in two stages. The member's name is filled in when the message is stored, and
  // the unsubscribe tag expands to an address that itself still holds a recipient tag. Tags
  // starting with recip stay as they are until delivery.
  EXPECT_EQ(row.at("Body"), "Dear Ann Lee, leave: leave-sales-$subst('Recip.MemberIDChar')@lists.example.org "
                            "$subst('recip.emailaddr')");

  const deqString lines = header_lines(row);
  // Seven generated lines plus the two extra lines that send() passes.
  ASSERT_EQ(lines.size(), 9u) << row.at("HdrAll");
  // The recipient tags and the MessageID tag must still be unmerged in the stored header; only the
  // time stamp and the domain are already final.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("Message-Id: <TOVEL-\\$subst\\('Recip\\.MemberIDChar'\\)-"
                                                    "\\$subst\\('Outmail\\.MessageID'\\)-"
                                                    "\\d{4}\\.\\d\\d\\.\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d--"
                                                    "\\$subst\\('recip\\.poundemail'\\)@lists\\.example\\.org>")))
      << lines[0];
  EXPECT_EQ(lines[1], "X-tovel-type: hello");
  EXPECT_EQ(lines[2], "From: \"Tovel Pendrake\" <tovel@lists.example.org>");
  EXPECT_EQ(lines[3], "Reply-To: \"Tovel Pendrake\" <owner@lists.example.org>");
  EXPECT_EQ(lines[4], "To: ann@example.org");
  EXPECT_EQ(lines[5], "Subject: Hi");
  EXPECT_EQ(lines[6].substr(0, 6), "Date: ");
  EXPECT_EQ(lines[7], "X-Extra: 1");
  EXPECT_EQ(lines[8], "X-More: 2");
}

TEST_F(ServerMessages, AStoredMessageIsARowThatAnotherFoxProReaderReads) {
  ASSERT_EQ(send("0", "carl@example.net", "", "", true), tovel_success);
  // The row is read by a separate script instead of the library that wrote it, so an error shared
  // by the library's own writer and reader would still show. The expected texts end in a newline,
  // so a value with anything after it does not match.
  const ProcessResult read = RunProcess(
      {"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/data/dbf_rows.py", path_of("outmail") + ".dbf"},
      "/dev/null", 60);
  ASSERT_EQ(read.status, 0) << read.err;
  for (const char* line : {"TYPE=try-one-time\n", "E_TOSEND=carl@example.net\n", "STATUS=new\n",
                           "FROM=tovel-admin@lists.example.org\n", "PRIORITY=6\n", "BODY=Body\n"})
    EXPECT_NE(read.out.find(line), std::string::npos) << line << read.out;
  // No newline at the end here, because the rest of the Message-Id varies from run to run.
  EXPECT_NE(read.out.find("HDRALL=Message-Id: <TOVEL0-"), std::string::npos) << read.out;
}

// Zero, empty and non-numeric IDs all lead to the same kind of row: the recipient is stored as an
// address in E_ToSend, and no member ID is stored.
TEST_F(ServerMessages, AnIdThatIsNotANumberAboveZeroMakesAnAddressMessage) {
  for (const char* id : {"0", "", "abc"}) {
    ASSERT_EQ(send(id, "carl@example.net", "", "", false, "Keep $subst('recip.emailaddr') $subst('list.name')",
                   "Service@Example.COM"),
              tovel_success)
        << id;
  }
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 3u);
  for (const Row& row : stored) {
    EXPECT_EQ(row.at("E_ToSend"), "carl@example.net");
    EXPECT_EQ(value(row, "ID_ToSend"), "");
    EXPECT_EQ(row.at("From"), "tovel-admin@example.com");
    // The body of an address message is merged per recipient at delivery only.
    EXPECT_EQ(row.at("Body"), "Keep $subst('recip.emailaddr') $subst('list.name')");
    const deqString lines = header_lines(row);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("Message-Id: <TOVEL0-\\d+--\\d+-Service@Example\\.COM>")))
        << lines[0];
    EXPECT_EQ(lines[4], "To: carl@example.net");
  }
}

// An empty name selects the default display name, a single space means no display name at all, and
// other text is put in quotes before the address.
TEST_F(ServerMessages, DisplayNamesOfFromAndReplyTo) {
  const struct {
    const char* name;
    const char* from_line;
    const char* reply_to_line;
  } cases[] = {
      {"", "From: \"Tovel Pendrake\" <tovel@lists.example.org>",
       "Reply-To: \"Tovel Pendrake\" <owner@lists.example.org>"},
      {" ", "From: tovel@lists.example.org", "Reply-To: owner@lists.example.org"},
      {"Sales Desk", "From: \"Sales Desk\" <tovel@lists.example.org>",
       "Reply-To: \"Sales Desk\" <owner@lists.example.org>"},
  };
  // Each case stores two rows, first with the name given for From and then with it given for
  // Reply-To, so case i is found in rows 2i and 2i + 1. The single-space case, i = 1, is in rows 2
  // and 3.
  for (const auto& c : cases) {
    ASSERT_EQ(send("0", "carl@example.net", c.name, ""), tovel_success);
    ASSERT_EQ(send("0", "carl@example.net", "", c.name), tovel_success);
  }
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(header_lines(stored[2 * i])[2], cases[i].from_line);
    EXPECT_EQ(header_lines(stored[2 * i + 1])[3], cases[i].reply_to_line);
  }
}

TEST_F(ServerMessages, TryOnceIsStoredAsTryOneTimeAndKeepsItsLabelInTheHeader) {
  config("NoFastSendMail", "T");
  ASSERT_EQ(send("0", "carl@example.net", "", "", true), tovel_success);
  config("NoFastSendMail", "t");  // not true: would go from memory, which stores it while that is not there
  ASSERT_EQ(send("0", "carl@example.net"), tovel_success);
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].at("Type"), "try-one-time");
  // Only the Type column changes to try-one-time; the header still carries the caller's own type.
  EXPECT_EQ(header_lines(stored[0])[1], "X-tovel-type: hello");
  EXPECT_EQ(stored[1].at("Type"), "hello");
}

TEST_F(ServerMessages, AnEmptyToSendsNothingAndIsSuccess) {
  EXPECT_EQ(send(ann_, ""), tovel_success);
  // The fourth argument is the sender and the fifth the recipient, so here it is the recipient
  // that is empty.
  EXPECT_EQ(forwardTovelMessage("sales", "notify-action", "0", "a@example.org", "", "Subject: x", "body"),
            tovel_success);
  EXPECT_TRUE(rows().empty());
}

TEST_F(ServerMessages, AnAddressWithAControlCharacterIsRefusedAndNothingIsStored) {
  // The NUL is appended as a char because a string literal containing it would be cut off there
  // when converted to std::string.
  const std::string with_nul = std::string("carl@example.net") + '\0' + "x";
  const struct {
    std::string to, from, reply_to;
  } cases[] = {
      {"carl@example.net\r\nBcc: all@example.org", "tovel@lists.example.org", "owner@lists.example.org"},
      {with_nul, "tovel@lists.example.org", "owner@lists.example.org"},
      {"carl@example.net", "tovel@lists.example.org\n", "owner@lists.example.org"},
      {"carl@example.net", "tovel@lists.example.org", "owner@lists.example.org\tx"},
  };
  // Each case spoils one address and leaves the other two good, so each of To, From and Reply-To
  // is shown to be checked by itself. The CR LF in the first would otherwise start a Bcc line of
  // its own in the header.
  for (const auto& c : cases) {
    // Starts as the opposite of what is expected, so the check passes only if the call really
    // returned a failure.
    tovel_result result = tovel_success;
    const std::string err =
        captured_stderr([&] { result = send("0", c.to, "", "", false, "Body", c.from, c.reply_to); });
    EXPECT_EQ(result, tovel_failure);
    EXPECT_NE(err.find("Notice: "), std::string::npos) << err;
    EXPECT_NE(err.find("holds a control character"), std::string::npos) << err;
  }
  EXPECT_EQ(forwardTovelMessage("", "notify-action", "0", "a@example.org", "b@example.org\r\n", "", "body"),
            tovel_failure);
  // In this function the Reply-To address comes before the From address, so the CR is in the
  // Reply-To.
  EXPECT_EQ(sendTovelMessageToMultiple(nullptr, "sales", "hello", {ann_}, "x\r@example.org", "tovel@example.org",
                                       "Hi", "Body", "", "", "", "6"),
            tovel_failure);
  EXPECT_TRUE(rows().empty());
}

// One row serves several members, so whatever differs between them has to stay a tag until
// delivery.
TEST_F(ServerMessages, ToManyMembersTheToLineAndTheBounceAddressAreFilledPerMember) {
  ASSERT_EQ(sendTovelMessageToMultiple(nullptr, "sales", "confirm-request", {ann_, bob_}, "owner@lists.example.org",
                                       "tovel@lists.example.org", "Please confirm",
                                       "Hello $subst('MEMBER.FullName') of $subst('list.name')", "", " ", "", "4"),
            tovel_success);
  // With a single member in the list the To line can be filled in at once, which the check on the
  // second row confirms.
  ASSERT_EQ(sendTovelMessageToMultiple(nullptr, "sales", "hello", {bob_}, "owner@lists.example.org",
                                       "tovel@lists.example.org", "Welcome", "Hi", "", "", "", "6"),
            tovel_success);
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  const Row& many = stored[0];
  // The member IDs share one column, separated by a space.
  EXPECT_EQ(many.at("ID_ToSend"), ann_ + " " + bob_);
  EXPECT_EQ(many.at("Priority"), "4");
  // The member tag is rewritten to the matching recipient tag, because no single member is known
  // yet, while the list name is the same for all and is merged now.
  EXPECT_EQ(many.at("Body"), "Hello $subst('recip.FullName') of sales");
  EXPECT_EQ(many.at("From"), "bounce-message-$subst('Recip.MemberIDChar')@lists.example.org");
  const deqString lines = header_lines(many);
  EXPECT_TRUE(lines[0].find("$subst('Recip.MemberIDChar')") != std::string::npos) << lines[0];
  EXPECT_EQ(lines[2], "From: tovel@lists.example.org");
  EXPECT_EQ(lines[4], "To: $subst('Recip.EmailAddr')");
  EXPECT_EQ(header_lines(stored[1])[4], "To: bob@example.org");

  // What delivery makes of the envelope sender for one member parses back.
  tovel_Members ann;
  ann.setMemberID(ann_);
  ASSERT_EQ(ann.retrieveFromMemberID(), tovel_success);
  std::string envelope;
  // Runs the merge step on the stored sender for one member. The single ID tag has to expand to
  // both the ID and its check, since the stored address has no separate place for the check.
  tovel_MailMerge::SubstituteRecipFields(many.at("MessageID"), ann, many.at("From"), envelope);
  const std::string prefix = "bounce-message-" + ann_;
  ASSERT_EQ(envelope.substr(0, prefix.size()), prefix) << envelope;
  // The prefix is 15 characters plus the ID. For a one-digit ID the check would occupy positions
  // 16 to 23, and the domain would start at 24, as the next line requires.
  EXPECT_TRUE(PersonalAddressCheckMatches("message", ann_, envelope.substr(prefix.size(), 8))) << envelope;
  EXPECT_EQ(envelope.substr(prefix.size() + 8), "@lists.example.org");
}

// Member ID 0 gives the tovel-admin envelope sender, and a real member ID gives the checked bounce
// address, as for messages that are sent rather than forwarded.
TEST_F(ServerMessages, AForwardedMessageKeepsItsHeaderAndBodyBehindResentLines) {
  ASSERT_EQ(forwardTovelMessage("sales", "notify-action", "0", "poster@example.org", "watcher@example.net",
                                "Subject: original\nFrom: poster@example.org",
                                "Body $subst('list.name')$subst('Recip.Password')<!-- merge type=\"httpget\" -->"),
            tovel_success);
  ASSERT_EQ(forwardTovelMessage("sales", "notify-responder", ann_, "poster@example.org", "watcher@example.net",
                                "Subject: x", "b"),
            tovel_success);
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  // Outsiders' text keeps its ordinary tags but loses what could leak or fetch.
  EXPECT_EQ(stored[0].at("Body"), "Body $subst('list.name')<!-- type=\"httpget\" -->");
  EXPECT_EQ(stored[0].at("E_ToSend"), "watcher@example.net");
  // The caller passes no priority to the forward function; this is the value it sets itself.
  EXPECT_EQ(stored[0].at("Priority"), "7");
  EXPECT_EQ(stored[0].at("From"), "tovel-admin@lists.example.org");
  // The whole header must match, so nothing may be added besides the three Resent lines and the
  // type line, and the original header has to follow them unchanged.
  EXPECT_TRUE(std::regex_match(stored[0].at("HdrAll"),
                               std::regex("Resent-date: [^\n]+\nResent-from: poster@example.org\n"
                                          "Resent-to: watcher@example.net\nX-tovel-type: notify-action\n"
                                          "Subject: original\nFrom: poster@example.org")))
      << stored[0].at("HdrAll");
  EXPECT_EQ(stored[1].at("From"),
            "bounce-message-" + ann_ + PersonalAddressCheck("message", ann_) + "@lists.example.org");
}

// The sources are tried in this order: the site of the list, then the domain of the address, then
// the first site.
TEST_F(ServerMessages, TheSenderDomainComesFromTheListsSiteTheAddressOrTheFirstSite) {
  // The list was created as sales, so the lookup ignores case.
  EXPECT_EQ(DetermineFromTovelAddress("SALES", "x@other.org"), "lists.example.org");
  // The domain is everything after the first @, even when a second one follows.
  EXPECT_EQ(DetermineFromTovelAddress("unknown", "x@other.org@third.org"), "other.org@third.org");
  EXPECT_EQ(DetermineFromTovelAddress("", "nobody"), "lists.example.org");
}

TEST_F(ServerMessages, TheAdministratorsNoticeGoesToAdminEmailWhenOneIsSet) {
  // Without an AdminEmail setting nothing is queued, and this still counts as success.
  EXPECT_EQ(tovel_send_admin_notice("Query loop"), tovel_success);
  EXPECT_TRUE(rows().empty());
  config("AdminEmail", "root@example.org");
  EXPECT_EQ(tovel_send_admin_notice("Query loop"), tovel_success);
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].at("Type"), "Possible Database Corruption");
  EXPECT_EQ(stored[0].at("E_ToSend"), "root@example.org");
  EXPECT_EQ(stored[0].at("Body"), "Query loop");
  EXPECT_EQ(stored[0].at("From"), "tovel-admin@lists.example.org");
  const deqString lines = header_lines(stored[0]);
  EXPECT_EQ(lines[2], "From: \"Tovel Pendrake\" <tovel@lists.example.org>");
  EXPECT_EQ(lines[5], "Subject: Tovel Pendrake - Possible Database Corruption Detected");
}

// The limit belongs to the process and not to the database, so this test has to make the first
// mailed call of tvl_notify_admin in its process. The second call uses another text to show that
// the limit does not depend on the wording.
TEST_F(ServerMessages, TheNoticeOfAPossibleCorruptionIsMailedOncePerProcess) {
  config("AdminEmail", "root@example.org");
  captured_stderr([] {
    tvl_notify_admin("Query loop due to possible database corruption.");
    tvl_notify_admin("again");
  });
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].at("Body"), "Query loop due to possible database corruption.");
}

// A database without the outgoing queue's table stores nothing.
class ServerMessagesWithoutQueue : public MemberTest {};

TEST_F(ServerMessagesWithoutQueue, AMessageThatCannotBeStoredIsAFailure) {
  // All start as success, so each of the three calls has to report the failure itself: an ordinary
  // message, a try-once message and a forwarded one.
  tovel_result results[3] = {tovel_success, tovel_success, tovel_success};
  const std::string err = captured_stderr([&] {
    results[0] = sendTovelMessage("", "no-user", "0", "tovel@example.org", "tovel@example.org", "x@example.net",
                                  "Re: x", "body", "", "", "", false, "7");
    results[1] = sendTovelMessage("", "debug email log", "0", "tovel@example.org", "tovel@example.org",
                                  "x@example.net", "log", "body", "", "", "", true, "7");
    results[2] = forwardTovelMessage("", "notify-action", "0", "a@example.org", "x@example.net", "", "body");
  });
  for (tovel_result result : results) EXPECT_EQ(result, tovel_failure);
  EXPECT_NE(err.find("could not be stored"), std::string::npos) << err;
}

// The placeholder is the last resort, used when neither a site nor a domain in the address is
// available. An address that has a domain still supplies it.
TEST_F(ServerMessagesWithoutQueue, WithoutSitesTheSenderDomainIsThePlaceholder) {
  EXPECT_EQ(DetermineFromTovelAddress("unknown", "nobody"), kPlaceholderMailDomain);
  EXPECT_EQ(DetermineFromTovelAddress("", "x@example.net"), "example.net");
}

}  // namespace
