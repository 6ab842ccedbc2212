// Subscribe and unsubscribe lines from the inmail row to the member rows and
// the mail sent: the list's security, confirmation, mail-subscription,
// accepted and banned settings at list, site and server level, the member
// limit, random passwords, approvals, the existing row of the address (kept
// when the subscription is refused), the private list's acknowledgement and
// owners' notice, the already-a-member leave address, the unsubscribe
// target rule against ConfUnsub, the goodbye texts, the list programs, the
// list of the command line through a before-program, and two subscriptions
// of one address at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "data/address_check.h"
#include "data/cache.h"
#include "data/config.h"
#include "data/docs.h"
#include "data/people.h"
#include "foundation/mailfilters.h"
#include "incoming/one_incoming.h"
#include "command_fixture.h"

namespace {

const std::string kSep = "\n\n" + std::string(58, '-') + "\n\n";
const std::string kAnn = "ann@example.org";
// Ann's header block as stored (lines end with CR LF) and the blank line after it.
const std::string kAnnHeader = "From: Ann Smith <ann@example.org>\r\nSubject: \r\n\n\n";

// An empty part is found in any text, so a case whose expected transcript is "" passes this test
// without checking the transcript.
bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using Columns = CommandMailTest::Columns;

// Shared steps of the tests below: a command is put in the inmail row, run through
// process_listserv(), and judged by three things read back afterwards, which are the member rows,
// the entries of sent_messages and the row's Transact column.
class MembershipMail : public CommandMailTest {
 protected:
  void SetUp() override {
    CommandMailTest::SetUp();
    tovel_Regex::InitRegexp();
    // This member is present in each test of the fixture. With RcvAdmMail on, it is the address
    // the "owner" notices reach, and as a normal member it takes one place in the member counts,
    // which the limit test and the two-thread test include in their numbers.
    owner_id_ = member_of("mylist", "owner@example.org", "normal", "", "RcvAdmMail", "T");
  }

  // Writes to the row of the site Main and takes just the two columns Accepted and Banned; another
  // column name would be passed over without an error. A failed ASSERT leaves this helper but not
  // the test that called it.
  static void site_settings(const Columns& columns) {
    tovel_Sites site;
    site.setName("Main");
    ASSERT_EQ(site.retrieveFromName(), tovel_success);
    for (const auto& [column, value] : columns) {
      if (column == "Accepted") site.setAccepted(value);
      if (column == "Banned") site.setBanned(value);
    }
    ASSERT_EQ(site.updateDatabase(), tovel_success);
  }

  // Stores server-wide settings. The subscribe table calls this with the same keys in each pass,
  // so it counts on createNewRow() succeeding for a key that already has a row.
  static void config(const Columns& columns) {
    for (const auto& [key, value] : columns) {
      tovel_Config row;
      ASSERT_EQ(row.createNewRow(key, value), tovel_success);
    }
    // Without the refresh the cache could go on answering with the settings of the case before.
    ASSERT_EQ(Cache->refreshConfig(), tovel_success);
  }

  // One command message from the sender to the server's command address.
  static std::string run_line(const std::string& body, const std::string& by_email = "T",
                              const std::string& sender = kAnn, const std::string& subject = "") {
    const std::string id = queued({{"To", "tovel@lists.example"},
                                   {"HdrFromSpc", sender},
                                   {"HdrFrom", "Ann Smith <" + sender + ">"},
                                   {"HdrSubject", subject},
                                   {"HdrAll", "From: Ann Smith <" + sender + ">\nSubject: " + subject + "\n"},
                                   {"Body", body},
                                   {"ByEmail", by_email}});
    // The destination is already settled by the To address once the object is built. EXPECT is
    // used from here on because ASSERT cannot stand in a function that returns a value.
    tovel_OneIncoming message(id);
    EXPECT_EQ(message.destination, tovel_OneIncoming::DEST_COMMAND);
    EXPECT_EQ(message.process_listserv(), tovel_success);
    // Callers need the id to read the transcript with stored(id).at("Transact").
    return id;
  }

  // The row of the address on the list: "type#id", or "" when there is none.
  static std::string row_of(const std::string& address, const std::string& list = "mylist") {
    // The id is part of the answer so that a row replaced by another of the same type still shows
    // as a change: "confirm#12" against "confirm#13". Callers cut the id out again after the '#'.
    tovel_Members member;
    member.setEmailAddr(address);
    member.setList(list);
    if (member.getMemberByEmailAddrAndList() != tovel_success) return "";
    return member.getMemberType() + "#" + member.getMemberID();
  }

  static std::string column_of(const std::string& address, const std::string& column) {
    tovel_Members member;
    member.setEmailAddr(address);
    member.setList("mylist");
    if (member.getMemberByEmailAddrAndList() != tovel_success) return "<none>";
    tovel_StringMap values;
    member.getAll(values);
    return values.count(column) != 0 ? values[column] : "";
  }

  // The messages of one type, in the order they were sent.
  static std::vector<sent_message> of_type(const std::string& type) {
    // Reads the shared sent_messages, which goes on growing during a test; loops and multi-step
    // tests clear it before each run they want to judge alone.
    std::vector<sent_message> found;
    for (const sent_message& m : sent_messages)
      if (m.type == type) found.push_back(m);
    return found;
  }

  // The combined reply's body, "" when none was sent.
  static std::string reply() {
    // All commands of one message are answered in a single command-notify, so a second one is an
    // error here. The check also means that reply() can serve only after one processed message
    // since the last clear.
    const std::vector<sent_message> replies = of_type("command-notify");
    EXPECT_LE(replies.size(), 1u);
    return replies.empty() ? "" : replies[0].body;
  }

  std::string owner_id_;
};

// Gives one command's part of the combined reply: the subject line, the quoted command, a blank
// line, then the text. For "subscribe mylist" it starts "Re: your subscribe request\n> subscribe
// mylist\n\n". Tests compare the whole reply with it, so a second part would make them fail.
std::string sub_part(const std::string& line, const std::string& text,
                     const std::string& subject = "Re: your subscribe request") {
  return subject + "\n> " + line + "\n\n" + text;
}

// The line breaks inside the sentences belong to the text sent, so they must stay where they are:
// the table compares this whole text with the reply.
const char kPrivateAck[] =
    "We have received your request to subscribe to the private mailing\nlist 'mylist'.  Your request has been "
    "forwarded to the mailing list\nadministrator.\n\nBecause this mailing list is private, you must be approved "
    "by a\nmailing list administrator before you can become a member of this\nmailing list.";

// The cases are filled by position, so the order of the fields is part of the table's meaning. The
// reply subject comes last with a default, which lets nearly all the rows leave it out.
struct subscribe_case {
  const char* name;
  Columns list, site, server;
  std::string existing;   // MemberType of ann's earlier row, "" for none
  std::string line;
  std::string by_email;
  std::string new_type;   // ann's row afterwards: its type, "" when the earlier row (or none) stays
  std::string reply_text; // the subscribe part's text, "" for no reply part
  std::string notices;    // the types of other messages sent, blank-separated
  // A piece that must occur in the transcript; "" asks for nothing. When it contains "#:", the id
  // of the earlier row is added to it before the search.
  std::string transcript;
  std::string reply_subject = "Re: your subscribe request";
};

// Each case starts from the same settings and at most one earlier row of ann's, sends one line,
// then checks the row, the combined reply, the other mail and the transcript together, so a
// refusal that still changed the row or sent a stray notice would be caught.
TEST_F(MembershipMail, SubscribeTable) {
  const std::string L = "subscribe mylist";
  const std::string password_text =
      "Sorry, but 'mylist' is a password-protected group.  Only \npeople who know the password can join.  If you "
      "know the password, \nyou should append it to your subscribe request command line.";
  const std::string closed = "Sorry, but 'mylist' is a closed group.  Only the administrator can add you.";
  const std::string banned = "Sorry, but you are not allowed to subscribe to 'mylist'.";
  const subscribe_case cases[] = {
      {"open list, confirmation asked", {}, {}, {}, "", L, "T", "confirm", "", "",
       "New 'confirm' membership was created for address: 'ann@example.org'"},
      {"no confirmation", {{"NoConfirm", "T"}}, {}, {}, "", L, "T", "normal", "", "",
       "New membership was created for address: 'ann@example.org'"},
      {"closed", {{"Security", "closed"}}, {}, {}, "", L, "T", "", closed, "",
       "Subscribe failed because 'mylist' is a closed group"},
      {"closed keeps an unsub row", {{"Security", "closed"}}, {}, {}, "unsub", L, "T", "", closed, "", ""},
      {"password missing", {{"Security", "password"}, {"SubPasswd", " Kiwi "}}, {}, {}, "", L, "T", "",
       password_text, "", "is a password-protected group.  Only people who know the password can join"},
      {"password given", {{"Security", "password"}, {"SubPasswd", " Kiwi "}}, {}, {}, "", L + " kiwi", "T",
       "confirm", "", "", ""},
      {"empty password refuses", {{"Security", "password"}}, {}, {}, "", L + " kiwi", "T", "", password_text, "",
       ""},
      {"private", {{"Security", "private"}}, {}, {}, "", L, "T", "private", kPrivateAck, "owner",
       "Sent email notification to list admins that 'ann@example.org' is now pending approval"},
      {"private and quiet", {{"Security", "private"}}, {}, {}, "", L + " quiet", "T", "private", "", "owner",
       "New 'private' membership was created for address: 'ann@example.org'"},
      {"quiet on an open list changes nothing", {{"NoConfirm", "T"}}, {}, {}, "", L + " quiet", "T", "normal", "",
       "", ""},
      {"no mail subscriptions, received mail", {{"NoEmailSub", "T"}}, {}, {}, "", L, "T", "",
       "Sorry, but the 'mylist' mailing list does not accept subscriptions by email.\n\nYou must subscribe using "
       "the web interface.\n\n",
       "", "Subscribe failed because this mailing list does not accept subscriptions by email", "Re: "},
      {"no mail subscriptions, stored row", {{"NoEmailSub", "T"}}, {}, {}, "", L, "F", "confirm", "", "", ""},
      {"accepted at list", {{"Accepted", "ann@"}, {"Banned", "ann@"}}, {}, {}, "", L, "T", "confirm", "", "",
       "From: address is accepted because contains accepted text: 'ann@'"},
      {"not accepted at list", {{"Accepted", "bob@"}}, {}, {}, "", L, "T", "", "", "post-not-accepted",
       "From: address is not on accepted list as set by list or site or server 'accepted' settings"},
      {"not accepted keeps a confirm row", {{"Accepted", "bob@"}}, {}, {}, "confirm", L, "T", "", "",
       "post-not-accepted", ""},
      {"accepted at site", {}, {{"Accepted", "example.org"}}, {}, "", L, "T", "confirm", "", "", ""},
      {"not accepted at server", {}, {}, {{"Accepted", "example.net"}}, "", L, "T", "", "", "post-not-accepted", ""},
      {"banned at list", {{"Banned", "ann@"}}, {}, {}, "", L, "T", "", banned, "",
       "Subscribe failed because 'Ann Smith <ann@example.org>' has been banned by the list settings"},
      {"banned at site", {}, {{"Banned", "example.org"}}, {}, "", L, "T", "", banned, "", ""},
      {"banned at server", {}, {}, {{"Banned", "ann@"}}, "", L, "T", "", banned, "", ""},
      {"an exception saves", {{"Banned", "~ann@\nexample.org"}}, {}, {}, "", L, "T", "confirm", "", "", ""},
      {"approvals", {{"ApproveNum", "3"}, {"NoConfirm", "T"}}, {}, {}, "", L, "T", "normal", "", "", ""},
      {"unsub row replaced", {{"NoConfirm", "T"}}, {}, {}, "unsub", L, "T", "normal", "", "",
       "was a previously unsubbed member, so immediately deleted them at id #:"},
      {"confirm row replaced", {}, {}, {}, "confirm", L, "T", "confirm", "", "",
       "was a previously unconfirmed member, so immediately deleted them at id #:"},
  };
  for (const subscribe_case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_messages.clear();
    // The list row outlives a case, so the columns that the cases set are put back first and the
    // case's own values laid over them. A new case that sets another column needs it added here,
    // or the setting leaks into the cases after it.
    set_list({{"Security", ""}, {"SubPasswd", ""}, {"NoConfirm", "F"}, {"NoEmailSub", "F"},
              {"Accepted", ""}, {"Banned", ""}, {"ApproveNum", ""}});
    set_list(c.list);
    // Site and server values get the same treatment, blank first and then the case's, because an
    // Accepted or Banned text left at either level would decide the following cases.
    site_settings({{"Accepted", ""}, {"Banned", ""}});
    site_settings(c.site);
    config({{"Accepted", ""}, {"Banned", ""}});
    config(c.server);
    // The row left by the case before would make ann an existing member. The id is what follows
    // the '#': "normal#12" gives "12".
    if (const std::string left = row_of(kAnn); !left.empty()) delete_row(left.substr(left.find('#') + 1));
    // Built in the same form as row_of() gives, so the two can be compared directly; "" stands for
    // no row on both sides.
    const std::string earlier = c.existing.empty() ? "" : c.existing + "#" + member_of("mylist", kAnn, c.existing);

    const std::string id = run_line(c.line, c.by_email);
    const std::string after = row_of(kAnn);
    // With no new type the row must be the same one, id included, so a refusal that deleted the
    // unsub or confirm row and made it again would fail here.
    if (c.new_type.empty()) {
      EXPECT_EQ(after, earlier);
    } else {
      // For a case with an earlier row, the type alone would not show a replacement: a confirm row
      // replaced by a confirm row differs only in its id, which the second check compares.
      EXPECT_EQ(after.substr(0, after.find('#')), c.new_type);
      EXPECT_NE(after, earlier);
    }
    EXPECT_EQ(reply(), c.reply_text.empty() ? "" : sub_part(c.line, c.reply_text, c.reply_subject));
    std::string notices;
    // The welcome and the confirmation request follow from the row's type and are left out; what
    // remains is listed in the order it was sent, so an unexpected notice shows up as extra text.
    for (const sent_message& m : sent_messages)
      if (m.type != "command-notify" && m.type != "hello" && m.type != "confirm-request")
        notices += (notices.empty() ? "" : " ") + m.type;
    EXPECT_EQ(notices, c.notices);
    const std::string transcript = stored(id).at("Transact");
    // An earlier row "unsub#12" turns the expected "... at id #:" into "... at id #:12", which
    // ties the deletion to the very row that was there before.
    const std::string expected_line =
        holds(c.transcript, "#:") ? c.transcript + earlier.substr(earlier.find('#') + 1) : c.transcript;
    EXPECT_TRUE(holds(transcript, expected_line)) << transcript;
  }
}

// The message has a subject here, so the part is headed "Re: Hello there". In the table the
// subject is empty and the same refusal is headed by a bare "Re: ", not by the usual "Re: your
// subscribe request".
TEST_F(MembershipMail, NoMailSubscriptionsAnswerUnderTheMessagesOwnSubject) {
  set_list({{"NoEmailSub", "T"}});
  run_line("subscribe mylist", "T", kAnn, "Hello there");
  const std::vector<sent_message> replies = of_type("command-notify");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].subject, "Re: Hello there");
  EXPECT_TRUE(holds(replies[0].body, "Re: Hello there\n> subscribe mylist\n\nSorry, but the 'mylist'"));
}

// A sender who is not accepted gets mail of its own type and no part in the combined reply, which
// is why reply() must stay empty at the end.
TEST_F(MembershipMail, TheRefusalOfAnUnacceptedSenderIsASeparateMessage) {
  set_list({{"Accepted", "bob@"}});
  run_line("subscribe mylist");
  const std::vector<sent_message> refusals = of_type("post-not-accepted");
  ASSERT_EQ(refusals.size(), 1u);
  const sent_message& m = refusals[0];
  EXPECT_EQ(m.to, kAnn);
  EXPECT_EQ(m.subject, "Re: Your subscribe request");
  // After the refusal comes the received message itself, with its headers as stored and then its
  // body, so the sender can see which message was turned down.
  EXPECT_EQ(m.body, "Sorry, but you are not approved to send messages to 'mylist'.\n\nYour message was not "
                    "posted.\n\n---\n\n" + kAnnHeader + "subscribe mylist");
  // The refused sender has no row on the list, so the mail belongs to no member.
  EXPECT_EQ(m.member_id, "");
  EXPECT_EQ(m.from, "tovel@lists.example");
  EXPECT_EQ(m.reply_to, "tovel@lists.example");
  EXPECT_EQ(m.priority, "7");
  EXPECT_FALSE(m.try_once);
  EXPECT_EQ(reply(), "");
}

// Both addresses are turned down for what they are, not for a setting of the list, so neither
// leaves a row and each gets its reason in the combined reply.
TEST_F(MembershipMail, RefusedAddresses) {
  struct address_case {
    const char* name;
    std::string sender, text, transcript;
  };
  const address_case cases[] = {
      {"no domain", "ann", "Your email address:\n\n> ann\n\ndoes not have a domain name in it and thus cannot be "
                           "subscribed.",
       "The email address 'ann' does not have a domain name and cannot be subscribed"},
      {"a mailer daemon", "mailer-daemon@example.org",
       "Sorry, but 'mailer-daemon@example.org' is a command address and is\nforbidden from subscribing to mailing "
       "lists.",
       "Subscribe failed because 'mailer-daemon@example.org' is a command address"},
  };
  for (const address_case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_messages.clear();
    const std::string id = run_line("subscribe mylist", "T", c.sender);
    EXPECT_EQ(row_of(c.sender), "");
    EXPECT_EQ(reply(), sub_part("subscribe mylist", c.text));
    EXPECT_TRUE(holds(stored(id).at("Transact"), c.transcript));
  }
}

// These four types count as being a member already, so the row stays and the line is refused. The
// unsub and confirm types are the contrast: the table above has them replaced by a new row.
TEST_F(MembershipMail, AMemberIsToldTheKeyedLeaveAddress) {
  for (const char* type : {"normal", "held", "expired", "private"}) {
    SCOPED_TRACE(type);
    sent_messages.clear();
    // The row is stored with capitals and the command comes from the lower-case address, so the
    // lookup has to ignore case. The reply uses the sender's spelling, not the stored one.
    const std::string member = member_of("mylist", "Ann@Example.org", type);
    const std::string id = run_line("subscribe mylist");
    // The leave address is "leave-", the list, "-", the member id and then the check made from
    // list and id, with nothing between the last two. The expected check comes from the same
    // function, so the test fixes where it stands and not its value.
    EXPECT_EQ(reply(), sub_part("subscribe mylist",
                                "Sorry, but the email address 'ann@example.org' is already a\nmember of 'mylist'.\n\n"
                                "Because you are already subscribed, Tovel Pendrake did not subscribe you again.\n"
                                "\nTo unsubscribe, send a blank email to leave-mylist-" +
                                    member + PersonalAddressCheck("mylist", member) + "@lists.example\n"));
    EXPECT_TRUE(holds(stored(id).at("Transact"), "Subscribe failed because the email address 'ann@example.org' is "
                                                 "already a member of 'mylist' as #" + member));
    EXPECT_EQ(row_of(kAnn), std::string(type) + "#" + member);
    // Leaves ann without a row, so the next type is the only one the lookup can find.
    delete_row(member);
  }
}

// Walks the list up to its limit: a subscription near the limit is taken and the owner warned, and
// a later one is refused with another notice. The numbers depend on the owner row that SetUp()
// makes.
TEST_F(MembershipMail, TheMemberLimitIsComparedWithNormalMembers) {
  set_list({{"MaxMembers", "100"}, {"NoConfirm", "T"}});
  // The sums below need 100 to be the limit in force, so it is checked before any member is added.
  ASSERT_EQ(Cache->MaxMembersOfList("mylist"), 100u);
  // The owner is the first normal member; held members do not count.
  for (int i = 1; i < 96; ++i) member_of("mylist", "m" + std::to_string(i) + "@example.org", "normal");
  // The owner and m1 to m95 make 96 normal members, so 4 places are left of 100. If the held
  // member counted, the notice would say 3.
  member_of("mylist", "held@example.org", "held");
  // The count is taken before ann's own row is added, so the transcript says 4 although 3 places
  // remain once she is in.
  std::string id = run_line("subscribe mylist");
  EXPECT_EQ(row_of(kAnn).substr(0, 6), "normal");
  EXPECT_TRUE(holds(stored(id).at("Transact"), "This list is close to its maximum subscriber limit, with only 4 new "
                                               "subscriber positions available."));
  // Crossing into the last few places informs the owner as well; ann herself gets no word of it in
  // this test.
  std::vector<sent_message> notices = of_type("owner");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].to, "owner@example.org");
  EXPECT_EQ(notices[0].subject, "'mylist' almost at maximum members");
  EXPECT_EQ(notices[0].body,
            "This message is a notification that your mailing list: mylist\nhas almost reached its maximum "
            "subscriber limit and will soon no\n\nlonger accept members.\n\nYou have 4 new subscriber positions "
            "still available.\nYou should contact your server administrator if you want to have this limit\n"
            "raised.\n\n");

  // With ann there are 97 normal members, and these four bring the number to 101. The rows are
  // made directly and not by command, so the limit does not stop them, and the next subscription
  // finds the list full.
  for (int i = 96; i < 100; ++i) member_of("mylist", "m" + std::to_string(i) + "@example.org", "normal");
  // Drops the "almost" notice, so the single owner message expected below can only be the one
  // about the limit being reached.
  sent_messages.clear();
  run_line("subscribe mylist", "T", "bob@example.org");
  EXPECT_EQ(row_of("bob@example.org"), "");
  EXPECT_EQ(reply(), sub_part("subscribe mylist", "Sorry, but this mailing list has reached its maximum subscriber "
                                                  "limit\nand is not accepting new members."));
  notices = of_type("owner");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].subject, "mylist member limit reached");
  // The notice names the address that was turned away, so the owner can tell who wanted to join.
  EXPECT_TRUE(holds(notices[0].body, "your server administrator if you want to have this limit raised.\n\n"
                                     "Email Address: bob@example.org\nList name: mylist\n"));
}

// Two lower-case words joined by one hyphen.
bool adjective_noun(const std::string& password) {
  // Finds the first hyphen and wants text on both sides of it. A second hyphen fails the letter
  // check further down: "red-fox" passes, while "-fox", "red-", "redfox" and "red-big-fox" do not.
  const size_t hyphen = password.find('-');
  if (hyphen == 0 || hyphen == std::string::npos || hyphen + 1 == password.size()) return false;
  for (size_t i = 0; i < password.size(); ++i)
    if (i != hyphen && (password[i] < 'a' || password[i] > 'z')) return false;
  return true;
}

// PasswdReqd 2 has a password made up for the new row. It may be told only to the person it
// belongs to, so the note appears when ann writes herself and is missing when somebody else acts
// in her name; the transcript leaves it out in both cases.
TEST_F(MembershipMail, ARandomPasswordIsMailedToTheMemberOnly) {
  set_list({{"PasswdReqd", "2"}, {"Security", "private"}});
  struct note_case {
    const char* name;
    std::string body;
    bool note_in_reply;
  };
  // A server administrator, needed for the second case: "login pw" from root's address gives the
  // right to "become" ann, after which the subscribe line works on ann's address while the reply
  // still goes to root.
  tovel_People admin;
  admin.setName("root");
  admin.setSite("Main");
  admin.setEmailAddr("root@example.org");
  admin.setPassword("pw");
  admin.setServerAdm("T");
  ASSERT_EQ(admin.createNew(), tovel_success);
  const note_case cases[] = {
      {"the member's own request", "subscribe mylist", true},
      {"an administrator acting for the member", "login pw\nbecome ann@example.org\nsubscribe mylist", false},
  };
  for (const note_case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_messages.clear();
    if (const std::string left = row_of(kAnn); !left.empty()) delete_row(left.substr(left.find('#') + 1));
    // The flag also picks the sender: ann for her own request, root for the one made on her
    // behalf.
    const std::string id = run_line(c.body, "T", c.note_in_reply ? kAnn : "root@example.org");
    const std::string password = column_of(kAnn, "Password");
    EXPECT_TRUE(adjective_noun(password)) << password;
    const std::string note = "\n\nNote: the password \"" + password + "\" has been assigned to you.\n";
    // Compares in both directions: the note must follow the acknowledgement in the first case and
    // must be absent in the second. The line after it makes sure the acknowledgement itself came
    // in both.
    EXPECT_EQ(holds(reply(), std::string(kPrivateAck) + note), c.note_in_reply) << reply();
    EXPECT_TRUE(holds(reply(), kPrivateAck));
    const std::string transcript = stored(id).at("Transact");
    EXPECT_FALSE(holds(transcript, password)) << transcript;
    // The transcript does record that a password was assigned, just without its text.
    EXPECT_TRUE(holds(transcript, "A random password was assigned"));
  }
}

// The list's ApproveNum is copied to the member's NumAppNeed when the row is made. The quoted
// words become the full name with their inner blanks, and with no option word the subscription
// type is "mail".
TEST_F(MembershipMail, TheApprovalCountAndTheQuotedNameAreStored) {
  set_list({{"ApproveNum", "3"}, {"NoConfirm", "T"}});
  run_line("subscribe mylist \"Ann B. Smith\"");
  EXPECT_EQ(column_of(kAnn, "NumAppNeed"), "3");
  EXPECT_EQ(column_of(kAnn, "FullName"), "Ann B. Smith");
  EXPECT_EQ(column_of(kAnn, "SubType"), "mail");
}

TEST_F(MembershipMail, OptionWordsShapeTheNewRow) {
  set_list({{"NoConfirm", "T"}, {"PasswdReqd", "2"}});
  // Option words follow the list name. The password is stored in lower case, so Kiwi12 is looked
  // for as "kiwi12".
  const std::string id = run_line("subscribe mylist digest pw=Kiwi12");
  EXPECT_EQ(column_of(kAnn, "SubType"), "digest");
  // A pw= word gives the password, so none is made up.
  EXPECT_EQ(column_of(kAnn, "Password"), "kiwi12");
  EXPECT_FALSE(holds(stored(id).at("Transact"), "A random password was assigned"));
}

// Both the new and the old password are given as options here. The row is checked first, because a
// transcript without the words would prove little if the command had not been carried out.
TEST_F(MembershipMail, NoTranscriptQuotesAPasswordOption) {
  set_list({{"NoConfirm", "T"}});
  const std::string id = run_line("subscribe mylist oldpw=Other2x pw=Secret1x digest");
  EXPECT_EQ(row_of(kAnn).substr(0, 6), "normal");
  std::string transcript = stored(id).at("Transact");
  // A pw= word is stored in lower case, so the transcript is lowered too and either spelling would
  // be found. The cast to unsigned char is needed because std::tolower is undefined for negative
  // values.
  for (char& c : transcript) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_FALSE(holds(transcript, "secret1x")) << transcript;
  EXPECT_FALSE(holds(transcript, "other2x")) << transcript;
}

// The notice has a part for the newest request and a part for everybody still pending, so two
// private requests are made and the second notice is compared in full.
TEST_F(MembershipMail, TheOwnersNoticeListsEveryPendingMember) {
  set_list({{"Security", "private"}});
  // Ids 9 and 10 pending: text order puts 10 first.
  while (std::stoi(member_of("mylist", "filler@example.org", "normal")) < 8) {
  }
  run_line("subscribe mylist", "T", "nine@example.org");
  // The first request sent a notice of its own, in which just one member was pending; it is
  // dropped so that the second stands alone.
  sent_messages.clear();
  run_line("subscribe mylist \"Ann Smith\"");
  const std::vector<sent_message> notices = of_type("owner");
  ASSERT_EQ(notices.size(), 1u);
  // "private#" is 8 characters long, so what follows is the id.
  const std::string nine = row_of("nine@example.org").substr(8), ten = row_of(kAnn).substr(8);
  // The loop above stops at the first id of 8 or more, so the next two rows get 9 and 10 when ids
  // are handed out one after another. The expected text has both numbers written in, hence a fatal
  // check.
  ASSERT_EQ(nine, "9");
  ASSERT_EQ(ten, "10");
  EXPECT_EQ(notices[0].subject, "MYLIST: request to join private list");
  EXPECT_EQ(notices[0].reply_to, "tovel@lists.example");
  // The first commands name just member 10, the new request. The later ones name "10 9 ", with a
  // blank after each id, and that trailing blank is part of the comparison. The received message
  // is quoted at the end as in the refusals.
  const std::string expected =
      "List:  mylist\nName:  Ann Smith\nEmail: ann@example.org\n"
      "\nA request from 'ann@example.org' to join the private\nlist 'mylist' has been received.\n\n"
      "Their subscription request will not be activated until an\nadministrator approves it.\n\n"
      "---\n\nTo approve this member, send the following two line message to\ntovel@lists.example\n\n"
      "   login (enter your password here)\n   member approve 10\n\n"
      "---\n\nTo reject (delete) this member, send the following two line message to\ntovel@lists.example\n\n"
      "   login (enter your password here)\n   member reject 10\n\n" +
      std::string(72, '-') +
      "\n\nThe following members are currently pending:\n\n"
      " * Member 10 (ann@example.org)\n * Member 9 (nine@example.org)\n"
      "\n---\n\nTo approve all these members with a single command, send the following\ntwo line message to "
      "tovel@lists.example\n\n   login (enter your password here)\n   member approve 10 9 \n\n"
      "---\n\nTo reject (delete) all these members with a single command, send the\nfollowing two line message to "
      "tovel@lists.example\n\n   login (enter your password here)\n   member reject 10 9 \n\n"
      "\n\n---\n\nFor your information, the email subscribe request is displayed below:\n\n" +
      kAnnHeader + "subscribe mylist \"Ann Smith\"";
  EXPECT_EQ(notices[0].body, expected);
}

// The lines the program file holds, one per run.
std::string program_runs(const std::string& file) {
  // A file that was never written cannot be opened and gives "", so no run at all can be compared
  // like any other result.
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each program adds a word to one file, so the file shows which of them ran and in what order. The
// before-program runs even when the list then refuses the line; the after-program runs on the open
// list but not for a closed or a private one.
TEST_F(MembershipMail, SubscribeProgramsRunAroundTheCommand) {
  // The process id in the name keeps test processes that run at the same time from writing to one
  // another's file.
  const std::string file = (std::filesystem::temp_directory_path() / ("tovel_sub_" + std::to_string(getpid()))).string();
  std::filesystem::remove(file);
  // The commands need a shell for ">>" and ";". The closing "true" makes the line end with status
  // 0, which the check for "run properly" below relies on.
  set_list({{"PgmSub1", "echo before >> " + file + " ; true"},
            {"PgmSub2", "echo after >> " + file + " ; true"}});
  struct program_case {
    const char* name;
    Columns list;
    std::string runs;
  };
  const program_case cases[] = {
      {"an open list runs both", {}, "before\nafter\n"},
      {"a refusal ends before the after-program", {{"Security", "closed"}}, "before\n"},
      {"a private list runs no after-program", {{"Security", "private"}}, "before\n"},
  };
  for (const program_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The programs append, so the lines of the case before would otherwise be counted again.
    std::filesystem::remove(file);
    if (const std::string left = row_of(kAnn); !left.empty()) delete_row(left.substr(left.find('#') + 1));
    // Opens the list again after a closed or private case; the first case has no settings of its
    // own and depends on this.
    set_list({{"Security", ""}});
    set_list(c.list);
    const std::string id = run_line("subscribe mylist");
    EXPECT_EQ(program_runs(file), c.runs);
    const std::string transcript = stored(id).at("Transact");
    EXPECT_TRUE(holds(transcript, "'run before subscribe' extension was run properly.")) << transcript;
  }
  std::filesystem::remove(file);
}

// A message built from a record and not from a stored row still has its commands carried out, but
// none of the four list programs runs.
TEST_F(MembershipMail, AMessageHeldInMemoryRunsNoListProgram) {
  const std::string file = (std::filesystem::temp_directory_path() / ("tovel_mem_" + std::to_string(getpid()))).string();
  std::filesystem::remove(file);
  set_list({{"NoConfirm", "T"}});
  // All four programs write to the same file, so a run of any one of them would create it, and its
  // absence at the end speaks for all four.
  for (const char* column : {"PgmSub1", "PgmSub2", "PgmUnsub1", "PgmUnsub2"})
    set_list({{column, "echo ran >> " + file + " ; true"}});
  for (const char* body : {"subscribe mylist", "unsubscribe mylist"}) {
    SCOPED_TRACE(body);
    // The record is filled in memory and not written to the table, which is the difference from
    // run_line(). The second pass depends on the first: the unsubscription needs the row that the
    // subscription made.
    tovel_InMail record;
    tovel_StringMap values = {{"To", "tovel@lists.example"}, {"HdrFromSpc", kAnn}, {"Body", body},
                              {"ByEmail", "T"},          {"Status", "new"},      {"Priority", "5"}};
    record.setAll(values);
    tovel_OneIncoming message(record);
    ASSERT_EQ(message.destination, tovel_OneIncoming::DEST_COMMAND);
    EXPECT_EQ(message.process_listserv(), tovel_success);
  }
  // The commands did their work all the same.
  EXPECT_EQ(row_of(kAnn).substr(0, 6), "unsub#");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(MembershipMail, ABeforeProgramCannotMoveTheCommandToAnotherList) {
  // The program points the stored message at my-list's command address; the
  // command still subscribes to the list its line named.
  set_list({{"NoConfirm", "T"}});
  const std::string id = queued({{"To", "tovel@lists.example"}, {"HdrFromSpc", kAnn}, {"Body", "subscribe mylist"}});
  set_list({{"PgmSub1", "true"}});
  // The message is loaded before the row is changed, so the object holds the first To address
  // while the table holds the second.
  tovel_OneIncoming message(id);
  {
    // The test changes the row itself and the program is a plain "true", which comes to the same:
    // by the time the program has returned, the stored To names another list.
    tovel_InMail row;
    row.setMessageID(id);
    ASSERT_EQ(row.retrieveFromMessageID(), tovel_success);
    row.setTo("my-list-request@lists.example");
    ASSERT_EQ(row.updateDatabase(), tovel_success);
  }
  ASSERT_EQ(message.process_listserv(), tovel_success);
  EXPECT_EQ(row_of(kAnn).substr(0, 6), "normal");
  // Neither a row on my-list nor a changed destination may come from the altered To address.
  EXPECT_EQ(row_of(kAnn, "my-list"), "");
  EXPECT_EQ(message.destination, tovel_OneIncoming::DEST_COMMAND);
}

// Both threads may find that ann has no row yet. The outcome must still be one row and one
// refusal, and since either thread may come first, the checks do not say which.
TEST_F(MembershipMail, TwoSubscriptionsOfOneAddressAtOnceMakeOneRow) {
  set_list({{"NoConfirm", "T"}});
  const std::string first = queued({{"To", "tovel@lists.example"}, {"HdrFromSpc", kAnn}, {"Body", "subscribe mylist"}});
  // The capitals make this the same person in another spelling, so comparing the addresses as
  // plain text would let both in.
  const std::string second =
      queued({{"To", "tovel@lists.example"}, {"HdrFromSpc", "ANN@example.org"}, {"Body", "subscribe mylist"}});
  // The id is passed by value and each thread builds its own message object, so the two share only
  // what lies beneath them: the database, the cache and the sent messages.
  auto worker = [](std::string id) {
    tovel_OneIncoming message(id);
    message.process_listserv();
  };
  std::thread a(worker, first), b(worker, second);
  // Both threads must have ended before the count and the sent messages are read.
  a.join();
  b.join();
  tovel_Members members;
  members.setList("mylist");
  members.setMemberType("normal");
  uint32_t count = 0;
  ASSERT_EQ(members.CountAllUsersOfType(count), tovel_success);
  EXPECT_EQ(count, 2u);  // the owner and one row of ann's
  const std::vector<sent_message> replies = of_type("command-notify");
  // The subscription that succeeds on an open list sends no combined reply, so the single reply is
  // the answer to the one that lost.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(holds(replies[0].body, "is already a\nmember of 'mylist'"));
}

// Unsubscribe: ann and bob on mylist, bob also on my-list.
struct unsubscribe_case {
  uint32_t conf_unsub;
  std::string words;  // after "unsubscribe mylist"
  bool asked;         // a confirmation request instead of the unsubscription
  std::string target; // the member concerned
};

// Runs all 16 pairs of ConfUnsub value and target words. Either the row changes at once and a
// goodbye is sent, or the row stays as it was and the member is asked first.
TEST_F(MembershipMail, UnsubscribeTargetsAgainstConfUnsub) {
  const std::string bob = "bob@example.org";
  std::string other_list_bob;
  // " <id>" only marks the case, since the real id is known once the member row has been made
  // inside the loop.
  const std::string own = "", other = " bob@example.org", id_word = " <id>", confirm = " confirm";
  std::vector<unsubscribe_case> cases;
  // ConfUnsub 0, 1, 2, 3 by own address, other address, other list's id, confirm.
  const bool table[4][4] = {{false, true, true, true}, {true, true, true, true}, {false, true, true, false},
                            {false, true, true, true}};
  const std::string words[4] = {own, other, id_word, confirm};
  // Another address or an id is asked about under all four values. For ann's own address, 1 asks
  // and the others do not. The word "confirm" brings the question under 0, 1 and 3, while under 2
  // she is unsubscribed without it. Words 1 and 2 concern bob, the other two ann.
  for (uint32_t conf = 0; conf < 4; ++conf)
    for (int w = 0; w < 4; ++w) cases.push_back({conf, words[w], table[conf][w], w == 1 || w == 2 ? bob : kAnn});
  for (const unsubscribe_case& c : cases) {
    const std::string line = "unsubscribe mylist" + c.words;
    SCOPED_TRACE("ConfUnsub " + std::to_string(c.conf_unsub) + ": " + line);
    sent_messages.clear();
    // The rows are made afresh for each case, because an earlier one may have turned them into
    // unsub rows.
    for (const std::string& address : {kAnn, bob})
      if (const std::string left = row_of(address); !left.empty()) delete_row(left.substr(left.find('#') + 1));
    if (const std::string left = row_of(bob, "my-list"); !left.empty()) delete_row(left.substr(left.find('#') + 1));
    member_of("mylist", kAnn, "normal");
    member_of("mylist", bob, "normal");
    other_list_bob = member_of("my-list", bob, "normal");
    set_list({{"ConfUnsub", std::to_string(c.conf_unsub)}});
    std::string body = line;
    // The id belongs to bob's row on my-list, yet the line names mylist. It serves to find the
    // person: his row on mylist is the one concerned, and the row whose id was given must not
    // change.
    if (c.words == id_word) body = "unsubscribe mylist " + other_list_bob;
    const std::string before = row_of(c.target);
    const std::string member = before.substr(before.find('#') + 1);
    const std::string id = run_line(body);
    const std::string transcript = stored(id).at("Transact");
    // Neither outcome adds to the combined reply; the goodbye or the confirmation request is the
    // whole answer.
    EXPECT_EQ(reply(), "");
    EXPECT_EQ(row_of(bob, "my-list"), "normal#" + other_list_bob);
    if (c.asked) {
      // Asking alone changes nothing, neither the type nor the id.
      EXPECT_EQ(row_of(c.target), before);
      const std::vector<sent_message> requests = of_type("unsub-conf-req");
      ASSERT_EQ(requests.size(), 1u);
      // The words to send back are "ok ", the id and its check joined together. The id is that of
      // the row on mylist, even when the command gave the one from my-list.
      const std::string ok = "ok " + member + PersonalAddressCheck("mylist", member);
      EXPECT_EQ(requests[0].subject, "Your confirmation is needed (" + ok + ")");
      // The request goes to the member concerned and not to whoever sent the command, so ann can
      // ask for bob's removal but only bob receives the words that complete it.
      EXPECT_EQ(requests[0].to, c.target);
      EXPECT_EQ(requests[0].member_id, member);
      EXPECT_EQ(requests[0].from, "unsubscribe-confirm@lists.example");
      EXPECT_TRUE(holds(requests[0].body, "the words \"" + ok + "\" appear somewhere on the subject line."));
      EXPECT_TRUE(holds(transcript, "Unsubscribe confirmation email message was sent to '" + c.target + "'"));
      EXPECT_TRUE(of_type("unsubscribed").empty());
    } else {
      // The row is kept under its id and just changes its type; it is not deleted.
      EXPECT_EQ(row_of(c.target), "unsub#" + member);
      EXPECT_TRUE(of_type("unsub-conf-req").empty());
      const std::vector<sent_message> goodbyes = of_type("unsubscribed");
      ASSERT_EQ(goodbyes.size(), 1u);
      EXPECT_EQ(goodbyes[0].to, c.target);
      EXPECT_EQ(goodbyes[0].subject, "Re: your unsubscribe request");
      EXPECT_EQ(goodbyes[0].body, "As you requested, you have been unsubscribed from 'mylist'.\n\n---\n\n" + kAnnHeader + body);
      // This plain goodbye is sent with member id "0", unlike the goodbye document tested further
      // down, which carries the member's own id.
      EXPECT_EQ(goodbyes[0].member_id, "0");
      EXPECT_EQ(goodbyes[0].priority, "6");
      EXPECT_TRUE(holds(transcript, "Member: '" + c.target + "' successfully changed to 'unsubscribed'"));
    }
  }
}

// A taken unsubscription is answered by the goodbye alone; the combined
// reply goes out only when other commands answered in it or lines were
// skipped, so one message may bring both.
TEST_F(MembershipMail, TheGoodbyeIsTheAnswerAndTheReplyCarriesTheRest) {
  const std::string skipped_thanks =
      "The following lines in your email message did not appear to be\nTovel Pendrake commands and were "
      "skipped:\n\n> Thanks, Ann\n\nThis email message is simply a notification of how Tovel Pendrake "
      "understood\nyour email message.  If you want to resend your commands, send\nthem to tovel@lists.example\n\n";
  // The command may stand in the subject or in the body. What follows a "-- " line or the word
  // "end" is not read as commands, so it does not count as skipped. A greeting without such a mark
  // is skipped and reported, which is what brings the reply.
  const struct {
    const char* name;
    std::string subject, body;
    std::string reply_subject;  // "" when no reply is sent
    std::string reply_body;
  } cases[] = {
      {"the command alone", "unsubscribe mylist", "", "", ""},
      {"a signature after its -- line", "unsubscribe mylist", "-- \nAnn Smith", "", ""},
      {"end before the greeting", "", "unsubscribe mylist\nend\nThanks, Ann", "", ""},
      {"a greeting in the body", "unsubscribe mylist", "Thanks, Ann", "re: your email message", skipped_thanks},
      {"another command", "", "unsubscribe mylist\nlists", "Re: your command request", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent_messages.clear();
    if (const std::string left = row_of(kAnn); !left.empty()) delete_row(left.substr(left.find('#') + 1));
    member_of("mylist", kAnn, "normal");
    run_line(c.body, "T", kAnn, c.subject);
    const std::vector<sent_message> goodbyes = of_type("unsubscribed");
    ASSERT_EQ(goodbyes.size(), 1u);
    EXPECT_EQ(goodbyes[0].subject, "Re: your unsubscribe request");
    EXPECT_EQ(row_of(kAnn).substr(0, 6), "unsub#");
    const std::vector<sent_message> replies = of_type("command-notify");
    // With no reply expected the remaining checks have nothing to look at, so the case ends here.
    if (c.reply_subject.empty()) {
      EXPECT_TRUE(replies.empty());
      continue;
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].subject, c.reply_subject);
    // The taken unsubscription must not be mentioned a second time in the reply, as the goodbye
    // has answered it.
    EXPECT_FALSE(holds(replies[0].body, "unsubscribe mylist")) << replies[0].body;
    // For "lists" the body is left open in the table, and just the subject and the missing
    // unsubscribe line are checked.
    if (!c.reply_body.empty()) EXPECT_EQ(replies[0].body, c.reply_body);
  }
}

// Follows the whole way: ann's command about bob, the request sent to bob, his answer with the
// subject quoted, and the change of his row.
TEST_F(MembershipMail, TheConfirmationRequestIsAnsweredByItsOwnOkWords) {
  const std::string bob = "bob@example.org";
  const std::string member = member_of("mylist", bob, "normal");
  run_line("unsubscribe mylist bob@example.org");
  const std::vector<sent_message> requests = of_type("unsub-conf-req");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(row_of(bob), "normal#" + member);
  // Bob replies to the confirmation address, quoting the request's subject.
  const std::string answer = queued({{"To", "unsubscribe-confirm@lists.example"},
                                     {"HdrFromSpc", bob},
                                     {"HdrSubject", "Re: " + requests[0].subject},
                                     {"HdrAll", "From: " + bob + "\nSubject: Re: " + requests[0].subject + "\n"},
                                     {"Body", "yes"}});
  {
    tovel_OneIncoming message(answer);
    // The address the request came from leads to its own destination, so the answer is handled
    // through go() and not through the command lines' process_listserv().
    ASSERT_EQ(message.destination, tovel_OneIncoming::DEST_UNSUB_CONFIRM);
    message.go();
  }
  EXPECT_EQ(row_of(bob), "unsub#" + member);
}

// The after-program's file is checked in each case too: it runs after the refusal of somebody who
// is not a member, but not after that of a list administrator.
TEST_F(MembershipMail, UnsubscribeRefusalsAndTheGoodbyeDocument) {
  const std::string file = (std::filesystem::temp_directory_path() / ("tovel_unsub_" + std::to_string(getpid()))).string();
  member_of("mylist", "admin@example.org", "normal", "", "IsListAdm", "T");
  // The list's Goodbye setting finds this document by its title "bye". The native title becomes
  // the subject of the mail, and the added header line is passed along with it.
  tovel_Docs document;
  document.setTitle("bye");
  document.setLanguage("English");
  document.setDocType("general");
  document.setBody("Farewell, friend");
  document.setNativTitle("Goodbye from mylist");
  document.setAuthor("admin");
  document.setSite("Main");
  document.setHdrAdd("X-Bye: 1");
  ASSERT_EQ(document.createNew(), tovel_success);
  set_list({{"PgmUnsub2", "echo after >> " + file + " ; true"}});
  struct refusal_case {
    const char* name;
    std::string sender, line, reply_text, after_runs, mail_type;
  };
  const std::string received = "\n\n---\n\nFrom: Ann Smith <";
  // A single extra word is taken as the target: "quiet" is neither an address nor an id, and the
  // refusal shows an empty address. With two words, "a b", the sender is meant. The texts are only
  // the beginnings or pieces of the replies, so they are searched for and not compared whole.
  const refusal_case cases[] = {
      {"not a member", "nobody@example.org", "unsubscribe mylist",
       "Sorry, but your email address:\n> nobody@example.org\n\nis not listed as a member of 'mylist'.\n\nThus, "
       "you could not be unsubscribed.",
       "after\n", ""},
      {"a word that is no target", kAnn, "unsubscribe mylist quiet",
       "Sorry, but your email address:\n> \n\nis not listed as a member of 'mylist'.", "after\n", ""},
      {"an administrator", "admin@example.org", "unsubscribe mylist",
       "Sorry, but because 'admin@example.org' is a list administrator of mylist\nyou cannot unsubscribe by "
       "email.\n\nThis is a security precaution, to prevent others from\nunsubscribing you.\n\nTo unsubscribe, you "
       "can either use the Tovel Pendrake Web interface, or\nyou can send the following command to "
       "tovel@lists.example\n\n   login (enter your password here)\n   delete mylist admin@example.org\n\n---",
       "", ""},
      {"two words mean the sender, with the goodbye document", kAnn, "unsubscribe mylist a b", "", "after\n",
       "goodbye"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_messages.clear();
    std::filesystem::remove(file);
    // Ann becomes a member only for this case; before it she has no row on mylist. The Goodbye
    // setting stays on the list afterwards, so a case that expects the plain goodbye has to come
    // earlier.
    if (c.mail_type == "goodbye") {
      member_of("mylist", kAnn, "normal");
      set_list({{"Goodbye", "bye"}});
    }
    run_line(c.line, "T", c.sender);
    if (c.reply_text.empty()) {
      EXPECT_EQ(reply(), "");
    } else {
      EXPECT_TRUE(holds(reply(), "Re: your unsubscribe request\n> " + c.line + "\n\n" + c.reply_text)) << reply();
    }
    EXPECT_EQ(program_runs(file), c.after_runs);
    if (c.mail_type == "goodbye") {
      const std::vector<sent_message> goodbyes = of_type("goodbye");
      ASSERT_EQ(goodbyes.size(), 1u);
      EXPECT_EQ(goodbyes[0].subject, "Goodbye from mylist");
      EXPECT_EQ(goodbyes[0].body, "Farewell, friend");
      EXPECT_EQ(goodbyes[0].headers, "X-Bye: 1");
      // "unsub#" is 6 characters long, so the rest is ann's id, under which the document is sent.
      EXPECT_EQ(goodbyes[0].member_id, row_of(kAnn).substr(6));
      EXPECT_EQ(row_of(kAnn).substr(0, 6), "unsub#");
    }
  }
  // The administrator's refused command must have left that row alone.
  EXPECT_EQ(row_of("admin@example.org").substr(0, 6), "normal");
  std::filesystem::remove(file);
}

// Anyone may name a member id; the refusals name the id back, never the
// address behind it.
TEST_F(MembershipMail, ARefusalForAMemberIdNamesTheIdNotTheAddress) {
  // Carol is on my-list alone, so her id leads to nobody on mylist. Dave is on mylist but as a
  // list administrator, so the two ids reach the two different refusals.
  const std::string other = member_of("my-list", "carol@example.org", "normal");
  const std::string admin = member_of("mylist", "dave@example.org", "normal", "", "IsListAdm", "T");
  const struct {
    std::string id, text;
  } cases[] = {
      {other, "Sorry, but your email address:\n> " + other + "\n\nis not listed as a member of 'mylist'."},
      {admin, "Sorry, but because '" + admin + "' is a list administrator of mylist\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    sent_messages.clear();
    run_line("unsubscribe mylist " + c.id, "T", kAnn);
    EXPECT_TRUE(holds(reply(), c.text)) << reply();
    EXPECT_FALSE(holds(reply(), "carol@")) << reply();
    EXPECT_FALSE(holds(reply(), "dave@")) << reply();
  }
  // Nothing has been cleared since the last case, so this still reads dave's refusal. The command
  // it suggests for an administrator must name the id as well.
  EXPECT_TRUE(holds(reply(), "delete mylist " + admin + "\n")) << reply();
  EXPECT_EQ(row_of("dave@example.org"), "normal#" + admin);
}

// Calls the two command methods directly, past the reading of lines, to show that they check the
// list themselves. With no command line to quote, the parts lack the "> " line that sub_part()
// has.
TEST_F(MembershipMail, AnUnknownListIsRefusedByTheInterpreterAndByTheCommand) {
  const std::string id = queued({{"To", "tovel@lists.example"}, {"HdrFromSpc", kAnn}});
  tovel_OneIncoming message(id);
  std::string list = "nolist";
  // The refusal is an answer and not an error: the methods return success and add a response part,
  // in the order of the calls.
  EXPECT_EQ(message.do_command_Unsubscribe(kAnn, "", list, {}), tovel_success);
  EXPECT_EQ(message.do_command_Subscribe(kAnn, "", list, {}), tovel_success);
  // Fatal, because the lines below index both parts.
  ASSERT_EQ(message.responseParts.size(), 2u);
  EXPECT_EQ(message.responseParts[0], "Re: your unsubscribe request\n\nSorry, there is no list by the name of 'nolist'");
  EXPECT_EQ(message.responseParts[1], "Re: your subscribe request\n\nSorry, there is no list by the name of 'nolist'");
}

}  // namespace
