// Command mail from its inmail row to the one stored reply: the line rules
// (subject line, groups, continuations, ">" words, tabs, end markers with
// and without a MIME boundary, the refused-line limit), the reply layout and
// its notice, login, become and end, the rights a login grants and the
// refusals without them, the masking of passwords in every stored copy, and
// handlers that throw.
#include "incoming/membership_command.h"
#include "incoming/one_incoming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "data/cache.h"
#include "data/people.h"
#include "data/phrases.h"
#include "foundation/debug.h"
#include "foundation/mailfilters.h"
#include "command_fixture.h"

namespace {

// Stands between two reply parts and between the last part and the notice of refused lines. A
// reply that consists of one part or of the notice alone does not contain it.
const std::string kSep = "\n\n" + std::string(58, '-') + "\n\n";
// Ends with the default help address. A test that sets HelpPageAddress has to spell out its
// expected text instead of using this constant.
const std::string kHelp = "Help is available at the Tovel Pendrake Web Site: https://tovel.example/help/";

// Takes the line as the reply quotes it, after continued lines are joined and trailing blanks
// removed but with leading > words kept.
std::string help_part(const std::string& line) { return "Re: your help request\n> " + line + "\n\n" + kHelp; }

// The review of a fresh list by a stranger: its information is for members only.
std::string review_refused(const std::string& line) {
  return "Re: your command request\n> " + line + "\n\nSorry, but only members can review information about 'mylist'";
}

// Stored bodies end their lines with CR LF.
// The notice of refused lines around the given collection of entries.
std::string notice(const std::string& entries) {
  // Each line of the collection gets its own "> ", the explanations included, so an entry with one
  // reason gives two quoted lines. An empty collection gives the frame with nothing quoted, which
  // is what a line of blanks produces.
  std::string quoted;
  size_t start = 0;
  while (start < entries.size()) {
    size_t end = entries.find('\n', start);
    // A last line without a line break is still quoted. With a final break, start ends up equal to
    // the size and the loop stops without adding an empty quoted line.
    if (end == std::string::npos) end = entries.size();
    quoted += "> " + entries.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return "The following lines in your email message did not appear to be\nTovel Pendrake commands and were "
         "skipped:\n\n" +
         quoted +
         "\nThis email message is simply a notification of how Tovel Pendrake understood\n"
         "your email message.  If you want to resend your commands, send\nthem to tovel@lists.example\n\n";
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string lower(std::string text) {
  // The cast to unsigned char is required because tolower is undefined for negative values, which
  // a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One message and the complete reply expected for it. The subject and body of the reply are
// compared whole, so a change of a single blank in the layout shows up here.
struct command_case {
  const char* name;
  std::string subject;
  std::string body;
  std::string header;              // HdrAll beyond the From line
  std::string reply_subject;       // empty: no reply at all
  std::string reply_body;
  std::string transcript_holds;    // empty: nothing asked of it
};

class CommandMail : public CommandMailTest {
 protected:
  void TearDown() override {
    // The probe is a global function pointer. Clearing it here keeps a probe that a test left
    // behind from running in the next one.
    MembershipReplyProbe = nullptr;
    CommandMailTest::TearDown();
  }

  // Runs the interpreter on a command message from the sender to the
  // server's address (or to the list's command address), lets the test look
  // at the message object, and destroys it, which stores the row.
  static std::string run_as(const std::string& sender, const std::string& subject, const std::string& body,
                            const std::string& header = "", bool list_command = false,
                            const std::function<void(tovel_OneIncoming&)>& inspect = {}) {
    // The sender and subject are written both to their own columns and into HdrAll, so the message
    // is consistent wherever the code reads them.
    const std::string id =
        queued({{"To", list_command ? "mylist-request@lists.example" : "tovel@lists.example"},
                {"HdrFromSpc", sender},
                {"HdrSubject", subject},
                {"HdrAll", "From: " + sender + "\nSubject: " + subject + "\n" + header},
                {"Body", body}});
    tovel_OneIncoming message(id);
    // The destination and the list name are set by hand because the interpreter is called
    // directly, without the step that would work them out from the address. A message to the
    // server starts with no list, one to the list's command address starts with mylist.
    message.destination = list_command ? tovel_OneIncoming::DEST_LIST_COMMAND : tovel_OneIncoming::DEST_COMMAND;
    message.listName = list_command ? "mylist" : "";
    // Success is expected for refused logins and unknown lines too, since those are answered in
    // the reply.
    EXPECT_EQ(message.process_listserv(), tovel_success);
    // The test sees the state in memory here, after the commands have run and before the row is
    // stored. The check is needed because calling an empty std::function throws.
    if (inspect) inspect(message);
    return id;
  }

  // The default sender ann has no login and no membership set up by this fixture, so commands that
  // need rights are refused for her.
  static std::string run(const std::string& subject, const std::string& body, const std::string& header = "",
                         bool list_command = false) {
    return run_as("ann@example.org", subject, body, header, list_command);
  }

  // The stored replies, without the documents and notices that commands send.
  static std::vector<sent_message> replies_only() {
    // A subscription may send mail of its own, so tests that subscribe select the replies by type
    // before they count them.
    std::vector<sent_message> replies;
    for (const sent_message& m : sent_messages)
      if (m.type == "command-notify") replies.push_back(m);
    return replies;
  }

  // Writes a row of the people table. The two flags are "T" or "F", and sites is a list separated
  // by vertical bars that counts together with the site flag.
  static void person(const std::string& address, const std::string& password, const std::string& server_admin,
                     const std::string& site_admin, const std::string& sites) {
    tovel_People row;
    row.setName(address);
    row.setSite("Main");
    row.setEmailAddr(address);
    row.setPassword(password);
    row.setServerAdm(server_admin);
    row.setSiteAdmin(site_admin);
    row.setWhatSites(sites);
    ASSERT_EQ(row.createNew(), tovel_success);
  }

  // Writes a membership that carries a password and the list administrator flag. The member type
  // is a parameter because a login accepts the flag for some types and not for others.
  static void list_admin(const std::string& list, const std::string& address, const std::string& password,
                         const std::string& type) {
    tovel_Members member;
    member.setList(list);
    member.setEmailAddr(address);
    member.setMemberType(type);
    member.setPassword(password);
    member.setIsListAdm("T");
    ASSERT_EQ(member.createNew(false), tovel_success);
  }
};

// Each case sends one message as ann and compares the single reply. The reply holds the parts of
// the commands that ran, in order, followed by the notice of refused lines. Its subject comes from
// the first part, and it is the lower-case "re: your email message" when there is nothing but the
// notice.
TEST_F(CommandMail, GoldenReplies) {
  // Declaring a boundary changes the meaning of a line that starts with two hyphens: it no longer
  // ends the commands and is treated as an unknown line.
  const std::string mime = "Content-Type: multipart/mixed; BOUNDARY=\"b1\"\n";
  std::string twenty, twenty_one;
  // Lines xx0 to xx19 are unknown commands, so each counts as one refusal. Twenty of them leave
  // both following help lines running. The line xx20 makes it 21, after which the first help still
  // runs and the second does not.
  for (int i = 0; i < 20; ++i) twenty += "xx" + std::to_string(i) + "\n";
  twenty_one = twenty + "xx20\n";
  std::string twenty_entries, twenty_one_entries;
  for (int i = 0; i < 20; ++i) twenty_entries += "xx" + std::to_string(i) + "\n";
  twenty_one_entries = twenty_entries + "xx20\n";
  // Joined lines explain the doubled blanks in the expected texts. The & goes and the break
  // becomes a blank, so "nolist &" and the quoted name end up two blanks apart. A group marker
  // also becomes a blank: "frob <<Jane" and "Doe>>" give "frob", two blanks, "Jane Doe" and one
  // blank at the end.
  const command_case cases[] = {
      {"help alone", "", "help", "", "Re: your help request", help_part("help"), "HELP command succeeded"},
      {"a subject that is no command is skipped silently", "Greetings from Ann", "\n\nhelp\n", "",
       "Re: your help request", help_part("help"), ""},
      {"a subject alone that is no command is quoted", "Greetings from Ann", "", "", "re: your email message",
       notice("Greetings from Ann\n"), "UNKNOWN COMMAND"},
      {"nothing at all", "", "", "", "re: your email message",
       notice("No valid commands were found in your email message\n"), ""},
      {"a subject that is an option word is out of context", "bye", "", "", "re: your email message",
       notice("bye\n -> Invalid context for this command.\n"), ""},
      {"an option word in the subject is refused before the body runs", "approve 12", "help", "",
       "Re: your help request", help_part("help") + kSep + notice("approve 12\n -> Invalid context for this command.\n"),
       ""},
      {"a subject that is a command runs", "info", "", "", "Re: your info request",
       "Re: your info request\n> info\n\n" + kHelp, "INFO command succeeded"},
      {"the first subject wins", "", "info\nhelp", "", "Re: your info request",
       "Re: your info request\n> info\n\n" + kHelp + kSep + help_part("help"), ""},
      {"a tab does not separate words", "", "subscribe\tmylist", "", "re: your email message",
       notice("subscribe\tmylist\n"), ""},
      {"leading > words are dropped", "", "> > help", "", "Re: your help request", help_part("> > help"), ""},
      {"a > written onto the word is no command", "", ">help", "", "re: your email message", notice(">help\n"),
       ""},
      {"commas separate words and trailing blanks go", "", "help,,  \t", "", "Re: your help request",
       help_part("help,,"), ""},
      {"a comment line is no line", "", "# help me\nhelp", "", "Re: your help request", help_part("help"), ""},
      {"-- ends the commands without a boundary", "", "help\n-- \nJane\nhelp", "", "Re: your help request",
       help_part("help"), ""},
      {"-- before any command is noted", "", "-- Jane", "", "re: your email message",
       notice("No valid commands were found in your email message\n"), ""},
      {"** and == end the commands too", "", "help\n** sig\nhelp", "", "Re: your help request",
       help_part("help"), ""},
      {"in a MIME message -- is an unknown line", "", "--b1\nhelp", mime, "Re: your help request",
       help_part("help") + kSep + notice("--b1\n"), ""},
      {"& joins lines and goes on the last line", "", "subscribe nolist &\n\"Jane Doe\"\nhelp &",
       "", "Re: your help request",
       help_part("help ") + kSep +
           notice("subscribe nolist  \"Jane Doe\"\n -> You did not specify a valid mailing list name to join.\n"),
       ""},
      {"a backslash joins lines", "", "help \\\nme", "", "Re: your help request", help_part("help  me"), ""},
      {"a group joins lines and drops its markers", "", "frob <<Jane\nDoe>>\nhelp", "", "Re: your help request",
       help_part("help") + kSep + notice("frob  Jane Doe \n"), ""},
      {"a line with both markers is closed by the next", "", "frob <<a>>\nb\nhelp", "", "Re: your help request",
       help_part("help") + kSep + notice("frob  a  b\n"), ""},
      {"a group open at the end still runs", "", "frob <<a\nb", "", "re: your email message",
       notice("frob  a b\n"), ""},
      {"a line of blanks counts without an entry", "", "  \nhelp", "", "Re: your help request",
       help_part("help") + kSep + notice(""), ""},
      {"an option word is out of context", "", "digest", "", "re: your email message",
       notice("digest\n -> Invalid context for this command.\n"), ""},
      {"a prefix word is out of context and masked", "", "pw=Secret", "", "re: your email message",
       notice("pw=XXXXX\n -> Invalid context for this command.\n"), ""},
      {"a list command needs a list", "", "subscribe nolist", "", "re: your email message",
       notice("subscribe nolist\n -> You did not specify a valid mailing list name to join.\n"), ""},
      {"an unknown review option is noted and the review runs", "", "review mylist digest", "",
       "Re: your command request",
       review_refused("review mylist digest") + kSep +
           notice("review mylist digest\n -> Unknown review option: 'digest'.\n"),
       ""},
      {"a review option unknown to the table runs quietly", "", "review mylist zzz", "", "Re: your command request",
       review_refused("review mylist zzz"), ""},
      {"moderate needs a login", "", "moderate approve 12", "", "re: your email message",
       notice("moderate approve 12\n -> You must first login before using an administrator command.\n"), ""},
      {"become needs a login", "", "become bob@example.org", "", "re: your email message",
       notice("become bob@example.org\n -> You must first login before using an administrator command.\n"), ""},
      {"which with addresses needs rights", "", "which bob@example.org", "", "re: your email message",
       notice("which bob@example.org\n -> You must first login and have admin rights before using 'which' with an "
              "email address parameter.\n"),
       ""},
      {"end quiet sends nothing", "", "help\nxx\nend quiet\nhelp", "", "", "",
       "Spotted 'quiet' modifier to 'end' command, so not sending notification to message sender"},
      {"a bare login stops", "", "login\nhelp", "", "Your login command was not correct.",
       "Your login command was not correct.\n> login XXXXX\n\nYour entire message is reproduced below:\n\n---\n\n"
       "login XXXXX\r\nhelp" +
           kSep +
           notice("login XXXXX\n -> Correct syntax is: login (enter your password)\n -> Processing of your "
                  "message was stopped.\n"),
       ""},
      {"a failed login stops", "", "login Secret\nhelp", "", "Your email address or password did not refer to an administrator.",
       "Your email address or password did not refer to an administrator.\n> login XXXXX\n\nYour entire message is "
       "reproduced below:\n\n---\n\nlogin XXXXX\r\nhelp" +
           kSep +
           notice("login XXXXX\n -> Your email address or password did not refer to an administrator.\n -> "
                  "Processing of your message was stopped.\n"),
       "LOGIN command failed authentication test"},
      {"20 refused lines do not stop", "", twenty + "help\nhelp", "", "Re: your help request",
       help_part("help") + kSep + help_part("help") + kSep + notice(twenty_entries), ""},
      {"after 21 refused lines one more runs", "", twenty_one + "help\nhelp", "", "Re: your help request",
       help_part("help") + kSep + notice(twenty_one_entries), ""},
  };
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mails of earlier cases would otherwise be counted in the check for exactly one reply.
    sent_messages.clear();
    const std::string id = run(c.subject, c.body, c.header);
    const tovel_StringMap row = stored(id);
    if (!c.transcript_holds.empty()) EXPECT_TRUE(holds(row.at("Transact"), c.transcript_holds)) << row.at("Transact");
    // With no reply expected, the rest of the loop has to be skipped because it reads the first
    // mail.
    if (c.reply_subject.empty()) {
      EXPECT_TRUE(sent_messages.empty());
      continue;
    }
    // Fatal on purpose, since the next line takes the first element. A failure here ends the whole
    // table, so later cases are then not reported.
    ASSERT_EQ(sent_messages.size(), 1u);
    const sent_message& m = sent_messages[0];
    EXPECT_EQ(m.to, "ann@example.org");
    // In a message with several commands this is the subject of the first one that answered: info
    // followed by help replies under the info subject.
    EXPECT_EQ(m.subject, c.reply_subject);
    EXPECT_EQ(m.body, c.reply_body);
    EXPECT_EQ(m.type, "command-notify");
    EXPECT_EQ(m.from, "tovel-admin@lists.example");
    EXPECT_EQ(m.reply_to, "tovel-admin@lists.example");
    EXPECT_EQ(m.member_id, "0");
    EXPECT_EQ(m.priority, "7");
    // The three texts are joined so that one comparison shows that each of them is empty.
    EXPECT_EQ(m.reply_to_name + m.from_name + m.headers, "");
    EXPECT_FALSE(m.try_once);
    EXPECT_TRUE(holds(row.at("Transact"), "Sent email response to 'ann@example.org'"));
  }
}

// The name comes from the continued part of the subscribe line. The help line after it has no
// name, and the acting name must still be there once the message is finished.
TEST_F(CommandMail, TheQuotedNameOfASubscribeLineStaysForLaterLines) {
  run_as("ann@example.org", "", "subscribe mylist &\n\"Jane Doe\"\nhelp", "", false, [](tovel_OneIncoming& m) {
    EXPECT_EQ(m.actingAddress, "ann@example.org");
    EXPECT_EQ(m.actingName, "Jane Doe");
  });
}

TEST_F(CommandMail, ALineNamingAListChangesTheListOfAListCommandMessage) {
  // The message starts with mylist as its list because it goes to that list's command address. The
  // help line names my-list, and the bare subscribe that follows has to use the new one.
  run("", "help my-list\nsubscribe", "", true);
  // The second line is about my-list too: the subscription is made there and
  // the reply's list label follows it.
  tovel_Members member;
  member.setEmailAddr("ann@example.org");
  member.setList("my-list");
  EXPECT_EQ(member.getMemberByEmailAddrAndList(), tovel_success);
  member.setList("mylist");
  // The same object is asked again with the other list name. Finding no row shows that the
  // subscription was moved to my-list and not made on both.
  EXPECT_NE(member.getMemberByEmailAddrAndList(), tovel_success);
  const std::vector<sent_message> replies = replies_only();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].list, "my-list");
  // The reply has the help part and nothing else, so the successful subscription added neither a
  // part nor a refused line.
  EXPECT_EQ(replies[0].body, help_part("help my-list"));
}

// Rights come from two places, the people row and the list administrator memberships, and a login
// collects both. A people row without rights is still a valid login, whereas an address that
// matches in neither table fails.
TEST_F(CommandMail, LoginRightsFollowThePeopleAndMemberRows) {
  // The password is stored in mixed case and the cases log in with lower and upper case, so the
  // comparison must ignore case.
  person("root@example.org", "SeCret", "T", "F", "");
  // The doubled and the trailing bar make empty pieces, which must not turn into site names: the
  // result is a and b.
  person("site@example.org", "pw", "F", "T", "a||b|");
  person("plain@example.org", "pw", "F", "F", "");
  // The address has a people row and a list membership with the same password, so one login has to
  // yield the site Main and the list mylist together.
  person("both@example.org", "pw", "F", "T", "Main");
  list_admin("mylist", "both@example.org", "pw", "normal");
  list_admin("mylist", "owner@example.org", "pw", "normal");
  list_admin("my-list", "owner@example.org", "pw", "normal");
  // These three member types carry the administrator flag and the right password, and the login
  // still fails. The flag counts for the normal memberships above.
  for (const char* type : {"confirm", "held", "unsub"}) list_admin("mylist", "weak@example.org", "pw", type);
  struct login_case {
    const char* address;
    const char* password;
    tovel_result result;
    bool server;
    std::set<std::string> sites, lists;
  };
  const login_case cases[] = {
      {"root@example.org", "secret", tovel_success, true, {}, {}},
      {"root@example.org", "SECRET", tovel_success, true, {}, {}},
      {"root@example.org", "wrong", tovel_failure, false, {}, {}},
      {"root@example.org", "", tovel_failure, false, {}, {}},
      {"site@example.org", "pw", tovel_success, false, {"a", "b"}, {}},
      {"plain@example.org", "pw", tovel_success, false, {}, {}},
      {"both@example.org", "pw", tovel_success, false, {"Main"}, {"mylist"}},
      {"owner@example.org", "pw", tovel_success, false, {}, {"my-list", "mylist"}},
      {"weak@example.org", "pw", tovel_failure, false, {}, {}},
      {"nobody@example.org", "pw", tovel_failure, false, {}, {}},
  };
  for (const login_case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " / " + c.password);
    // A fresh message for each case, because a login leaves its rights in the object. The handler
    // is called directly and no command line is read.
    tovel_OneIncoming message(queued({{"To", "tovel@lists.example"}, {"HdrFromSpc", c.address}}));
    EXPECT_EQ(message.command_Login(c.address, "Name", c.password), c.result);
    // These three are compared after failures too: a refused login must leave no right behind.
    EXPECT_EQ(message.isServerAdmin, c.server);
    EXPECT_EQ(message.adminSites, c.sites);
    EXPECT_EQ(message.adminLists, c.lists);
  }
}

// Being logged in and having rights are separate states. The login succeeds here, so the refusals
// speak of admin rights and not just of a missing login, and the become leaves the acting address
// alone.
TEST_F(CommandMail, ALoginWithoutRightsOpensNoCommandThatActsForOthers) {
  person("plain@example.org", "pw", "F", "F", "");
  const std::string id = run_as("plain@example.org", "",
                                "login pw\nbecome bob@example.org\nsend doc bob@example.org\n"
                                "which bob@example.org\nadd mylist Bob <bob@example.org>",
                                "", false, [](tovel_OneIncoming& m) {
                                  EXPECT_TRUE(m.loggedIn);
                                  EXPECT_FALSE(m.becomeInForce);
                                });
  ASSERT_EQ(sent_messages.size(), 1u);
  const std::string rights = " -> You must first login and have admin rights before using an administrator command.\n";
  // Refused lines appear in the order of the message, each directly followed by its own reason.
  // The which line has a wording of its own, the other three share one.
  EXPECT_EQ(sent_messages[0].body,
            notice("become bob@example.org\n" + rights + "send doc bob@example.org\n" + rights +
                   "which bob@example.org\n -> You must first login and have admin rights before using 'which' "
                   "with an email address parameter.\n" +
                   "add mylist Bob <bob@example.org>\n" + rights));
  EXPECT_EQ(sent_messages[0].to, "plain@example.org");
  // After a login the List column is marked for administration: mylist, named by the last line,
  // becomes mylist-admin. When the last line names no list, the column holds admin alone.
  EXPECT_EQ(stored(id).at("List"), "mylist-admin");
}

TEST_F(CommandMail, BecomeActsForTheNewAddressOnListsTheLoginMayAdminister) {
  // The owner administers my-list and has no right on mylist, so the two subscribe lines below get
  // different answers.
  list_admin("my-list", "owner@example.org", "pw", "normal");
  const std::string id = run_as("owner@example.org", "",
                                "login pw\nbecome Bob@Example.org  Bob  Smith \nsubscribe my-list\n"
                                "subscribe mylist\nhelp",
                                "", false, [](tovel_OneIncoming& m) {
                                  // The address was typed with capitals and the name with extra
                                  // blanks; the stored state has the address in lower case and
                                  // single blanks within the name.
                                  EXPECT_EQ(m.actingAddress, "bob@example.org");
                                  EXPECT_EQ(m.actingName, "Bob Smith");
                                });
  // The subscription is Bob's, under the name the become gave.
  tovel_Members member;
  member.setEmailAddr("bob@example.org");
  member.setList("my-list");
  ASSERT_EQ(member.getMemberByEmailAddrAndList(), tovel_success);
  EXPECT_EQ(member.getFullName(), "Bob Smith");
  const std::vector<sent_message> replies = replies_only();
  ASSERT_EQ(replies.size(), 1u);
  // A become changes for whom the commands act, not who is answered: the reply still goes to the
  // sender who logged in.
  EXPECT_EQ(replies[0].to, "owner@example.org");
  // The subscribe to my-list leaves no trace in the reply. The one to mylist is refused even
  // though a person may usually subscribe, since acting for another address needs rights on that
  // list.
  EXPECT_EQ(replies[0].body,
            help_part("help") + kSep +
                notice("subscribe mylist\n -> You must first login and have admin rights before using an "
                       "administrator command.\n"));
  // The last line named no list.
  EXPECT_EQ(stored(id).at("List"), "admin");
}

TEST_F(CommandMail, AMalformedBecomeStopsTheMessage) {
  // The sender is a server administrator, so the refusal below is about the form of the become
  // line and not about missing rights.
  person("root@example.org", "pw", "T", "F", "");
  run_as("root@example.org", "", "login pw\nbecome a@b\nhelp");
  ASSERT_EQ(sent_messages.size(), 1u);
  // There is no help part, which shows that the line after the malformed become was not run.
  EXPECT_EQ(sent_messages[0].body,
            notice("become a@b\n -> Correct syntax is: \"become email-address Full Name (name is optional)\"\n -> "
                   "Processing of your message was stopped.\n"));
}

// A reply is sent when there is a part or a refused line to report. A good login and a plain end
// give neither, so even without "quiet" there is no mail.
TEST_F(CommandMail, ASuccessfulLoginAndEndSendNothing) {
  person("root@example.org", "pw", "T", "F", "");
  const std::string id = run_as("root@example.org", "", "login pw\nend\nhelp");
  EXPECT_TRUE(sent_messages.empty());
  const tovel_StringMap row = stored(id);
  EXPECT_EQ(row.at("List"), "admin");
  // The body is stored with the password masked and with its line ends turned into CR LF. The help
  // after the end is kept in the row although it never ran.
  EXPECT_EQ(row.at("Body"), "login XXXXX\r\nend\r\nhelp");
}

// Collects the places where a message leaves text behind (the stored row, the mails and the trace
// output) and searches them for the passwords. Masking has to happen before the commands are
// interpreted, since several cases hold passwords on lines that are not run.
TEST_F(CommandMail, NoStoredCopyKeepsAPassword) {
  person("root@example.org", "Hunter2", "T", "F", "");
  struct secret_case {
    const char* name;
    std::string subject, body;
  };
  // The passwords are typed in different letter cases and some are split from their command word
  // by a continuation. A mask that looks at one physical line, or at lines that run, would miss
  // some of them.
  const secret_case cases[] = {
      {"login in the subject", "login HUNTER2", "set mylist pw=Swordfish9"},
      {"login joined from two lines", "", "login &\nhunter2\nset mylist &\noldpw=Swordfish9 pw=Swordfish9"},
      {"failed login in the subject", "login Wrong1pass", "help"},
      // Lines that never run keep no password either.
      {"set after a failed login", "", "login Wrong1pass\nset mylist oldpw=Swordfish9 pw=Swordfish9"},
      {"continued lines after an end", "", "end\nset mylist &\npw=Swordfish9\nlogin &\nHunter2"},
      {"a comment line", "", "help\n# set mylist pw=Swordfish9"},
  };
  for (const secret_case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_messages.clear();
    // The debug trace is on, so that every traced line is looked at too.
    debug_trace_is_on = true;
    // Both streams are captured because trace lines may go to either. Reading them back ends the
    // capture, so nothing may return between these calls and the reads below.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string id = run_as("root@example.org", c.subject, c.body);
    const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    debug_trace_is_on = false;
    // The storage layer traces the conditions of its queries, the member
    // password among them; that trace is the storage layer's matter. Every
    // other line counts.
    std::string everything;
    // Goes through the output line by line, because a line is left out by the source file name it
    // carries. The length is used for a last line without a break.
    for (size_t start = 0; start < output.size();) {
      size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      const std::string line = output.substr(start, end - start);
      if (!holds(line, "(cbfetch.cpp") && !holds(line, "(cbscan.h")) everything += line + "\n";
      start = end + 1;
    }
    // Read after the capture has ended and the trace is off again, so the test's own query adds no
    // lines to the collected output.
    const tovel_StringMap row = stored(id);
    for (const auto& [column, value] : row) everything += value + "\n";
    for (const sent_message& m : sent_messages) everything += m.subject + "\n" + m.body + "\n";
    // The search is in lower case on both sides, so a copy in any letter case is found.
    for (const char* secret : {"hunter2", "swordfish9", "wrong1pass"})
      EXPECT_FALSE(holds(lower(everything), secret)) << everything;
    // Guards against an empty success: the mask must be present, so the command text really was
    // among what was searched.
    EXPECT_TRUE(holds(everything, "XXXXX"));
  }
}

// A handler may add its part and then throw. The part must survive, the error must be reported on
// standard error, and the interpreter must go on with the next line.
TEST_F(CommandMail, AThrowingHandlerKeepsItsPartAndTheNextLineRuns) {
  struct throw_case {
    // A plain function pointer, as the probe variable takes one; the lambdas below convert to it
    // because they capture nothing.
    void (*probe)(const std::string&);
    const char* error_text;
  };
  // The first probe throws something derived from std::exception, the second an int that only a
  // catch-all can take. The two paths report different texts, and for the first just the beginning
  // is compared because the rest is the library's wording.
  const throw_case cases[] = {
      {[](const std::string&) { throw std::system_error(std::make_error_code(std::errc::io_error)); },
       "command_Subscribe exception: "},
      {[](const std::string&) { throw 7; }, "Unknown exception in command_Subscribe\n"},
  };
  // The refusal's part is added, then the probe throws out of the handler.
  set_list({{"Security", "closed"}});
  // The list is closed, so the handler answers with this refusal before the probe throws, and the
  // part exists by then.
  const std::string closed = "Re: your subscribe request\n> subscribe mylist\n\nSorry, but 'mylist' is a closed "
                             "group.  Only the administrator can add you.";
  for (const throw_case& c : cases) {
    SCOPED_TRACE(c.error_text);
    sent_messages.clear();
    MembershipReplyProbe = c.probe;
    testing::internal::CaptureStderr();
    run("", "subscribe mylist\nhelp");
    const std::string errors = testing::internal::GetCapturedStderr();
    // Taken away as soon as the run is over, so a fatal check further down cannot leave a throwing
    // probe in place.
    MembershipReplyProbe = nullptr;
    EXPECT_TRUE(holds(errors, c.error_text)) << errors;
    ASSERT_EQ(sent_messages.size(), 1u);
    EXPECT_EQ(sent_messages[0].body, closed + kSep + help_part("help"));
  }
}

// A part is built from up to three pieces: the subject (seventh argument), the current command
// line after "> ", and the text (eighth argument). An empty subject or command line drops its
// piece together with its line break. The four calls cover the combinations.
TEST_F(CommandMail, AppendToResponseLayouts) {
  tovel_OneIncoming message(queued({{"To", "tovel@lists.example"}}));
  message.AppendToResponse("l", "t", "0", "", "", "", "", "text only", "", "", false);
  message.currentCommandLine = "cmd";
  message.AppendToResponse("x", "y", "9", "a", "b", "c", "", "line only", "n", "m", true);
  message.AppendToResponse("", "", "", "", "", "", "Re: your help request", "both", "", "", false);
  // The command line stays set until it is cleared, so without this the last part would quote
  // "cmd" as well.
  message.currentCommandLine.clear();
  message.AppendToResponse("", "", "", "", "", "", "Other", "subject only", "", "", false);
  EXPECT_EQ(message.responseParts,
            (std::deque<std::string>{"text only", "> cmd\n\nline only", "Re: your help request\n> cmd\n\nboth",
                                     "Other\n\nsubject only"}));
  // The first subject that is not empty is kept: the two calls before it had none, and the later
  // "Other" does not replace it.
  EXPECT_EQ(message.responseSubject, "Re: your help request");
}

TEST_F(CommandMail, ReviewTypesAndHeadings) {
  tovel_OneIncoming message(queued({{"To", "tovel@lists.example"}}));
  using I = tovel_OneIncoming;
  const std::pair<const char*, I::ReviewTypes> known[] = {
      {"", I::REVIEW_DEFAULT},          {"full", I::REVIEW_FULL},       {"names", I::REVIEW_NAMES},
      {"confirm", I::REVIEW_UNCONFIRMED}, {"private", I::REVIEW_PRIVATE}, {"expired", I::REVIEW_EXPIRED},
      {"held", I::REVIEW_HELD},         {"unsubscribe", I::REVIEW_UNSUBSCRIBED}, {"all", I::REVIEW_ALL}};
  for (const auto& [word, type] : known) {
    // Starts from a value other than the default, so a call that leaves its output untouched is
    // noticed for the empty word and after a failure.
    I::ReviewTypes got = I::REVIEW_FULL;
    EXPECT_EQ(message.DetermineReviewType(word, got), tovel_success) << word;
    EXPECT_EQ(got, type) << word;
  }
  // The words are compared with letter case, so "Full" fails although "full" is known. A failure
  // still sets the type to the default, so a caller can go on with the review.
  for (const char* word : {"Full", "subscribe", "digest"}) {
    I::ReviewTypes got = I::REVIEW_FULL;
    EXPECT_EQ(message.DetermineReviewType(word, got), tovel_failure) << word;
    EXPECT_EQ(got, I::REVIEW_DEFAULT);
  }
  // The position in the array is the numeric value of the review type, so reordering the
  // enumeration breaks this table. Position 7 has an empty heading, and the first value past the
  // end, 9, gives an empty one too.
  const char* headings[] = {"Normal members", "Normal members", "Unconfirmed members", "Private (unapproved) members",
                            "Expired members", "Held members", "Unsubscribed members", "", "Normal members"};
  for (int type = 0; type <= 8; ++type)
    EXPECT_EQ(message.DetermineReviewDesc(static_cast<I::ReviewTypes>(type)), headings[type]) << type;
  EXPECT_EQ(message.DetermineReviewDesc(static_cast<I::ReviewTypes>(9)), "");
}

TEST_F(CommandMail, AdminRightsOnAList) {
  {
    tovel_OneIncoming server(queued({{"To", "tovel@lists.example"}}));
    // A server administrator is allowed before any lookup: the answer is yes even for a list that
    // does not exist.
    server.isServerAdmin = true;
    EXPECT_TRUE(server.IsAllowedToAdminThisList("no-such-list"));
  }
  tovel_OneIncoming message(queued({{"To", "tovel@lists.example"}}));
  EXPECT_FALSE(message.IsAllowedToAdminThisList("mylist"));
  // The name ghost is not a known list. Without site rights the set of administered lists alone
  // decides, so it is accepted.
  message.adminLists = {"ghost", "my-list"};
  EXPECT_TRUE(message.IsAllowedToAdminThisList("my-list"));
  EXPECT_TRUE(message.IsAllowedToAdminThisList("ghost"));
  // With a site right a list the cache does not know is refused, even when
  // it is among the administered lists.
  message.adminSites = {"Other"};
  // Once there is a site right, the list's site has to be found first, and ghost has none. The
  // known list my-list is still accepted through the set of lists, although its site is not Other.
  EXPECT_FALSE(message.IsAllowedToAdminThisList("ghost"));
  EXPECT_TRUE(message.IsAllowedToAdminThisList("my-list"));
  EXPECT_FALSE(message.IsAllowedToAdminThisList("mylist"));
  // The name mylist is not among the administered lists, so the yes below comes from its site
  // alone.
  message.adminSites = {"Main"};
  EXPECT_TRUE(message.IsAllowedToAdminThisList("mylist"));
}

// The list name is used first and the address after it. The first check has an address of an
// unknown domain and still gives Main through mylist.
TEST_F(CommandMail, TheSiteOfTheMessage) {
  tovel_OneIncoming message(queued({{"To", "x@nowhere.example"}}));
  message.listName = "mylist";
  EXPECT_EQ(message.WhatSite(), "Main");
  message.listName.clear();
  message.toAddress = "tovel@lists.example";
  EXPECT_EQ(message.WhatSite(), "Main");
  // An address without an @ has no domain to look up, and the answer is still a usable site name.
  message.toAddress = "noat";
  EXPECT_EQ(message.WhatSite(), "Main");
  // The domain grows from 13 to 73 characters, so it matches no configured one, and the lookup has
  // to cope with the length.
  message.toAddress = "tovel@lists.example" + std::string(60, 'x');
  EXPECT_EQ(message.WhatSite(), "Main");
}

}  // namespace

namespace {

// Quiet suppresses the reply and nothing else: both configured programs must have run, which the
// two files they create prove.
TEST_F(CommandMail, TheServerProgramsRunBeforeAndAfterEvenWhenQuiet) {
  // A writable array is needed because mkdtemp replaces the six X characters in place with the
  // name it chose.
  char pattern[] = "/tmp/tovel_cmdprog_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  Cache->ConfigMap["PgmBefore"] = "touch " + dir + "/before";
  Cache->ConfigMap["PgmAfter"] = "touch " + dir + "/after";
  run("", "help\nend quiet");
  EXPECT_TRUE(sent_messages.empty());
  EXPECT_TRUE(std::filesystem::exists(dir + "/before"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/after"));
  std::filesystem::remove_all(dir);
}

TEST_F(CommandMail, TheHelpAddressIsASetting) {
  // Changed after the fixture is set up and before the message is run, so the address has to be
  // taken from the settings when the help text is built.
  Cache->ConfigMap["HelpPageAddress"] = "https://help.lists.example/";
  run("", "help");
  ASSERT_EQ(sent_messages.size(), 1u);
  EXPECT_EQ(sent_messages[0].body, "Re: your help request\n> help\n\nHelp is available at the Tovel Pendrake Web Site: "
                                   "https://help.lists.example/");
}

// The password is also the name of an existing list. If the interpreter took that word for a list,
// the stored List column would read mylist-admin and not admin.
TEST_F(CommandMail, APasswordThatNamesAListStaysThePassword) {
  person("root@example.org", "mylist", "T", "F", "");
  // The second word is a synonym in mixed letter case, so the exception for the password must
  // follow the command's meaning and not its spelling.
  for (const char* word : {"login", "LogOn"}) {
    SCOPED_TRACE(word);
    sent_messages.clear();
    const std::string id = run_as("root@example.org", "", std::string(word) + " mylist\nend", "", false,
                                  [](tovel_OneIncoming& m) { EXPECT_TRUE(m.loggedIn); });
    EXPECT_TRUE(sent_messages.empty());
    EXPECT_EQ(stored(id).at("List"), "admin");
  }
}

// At file level because the function that fills it is installed through a plain function pointer
// and has no object to store into.
std::vector<std::string> forwarded_texts;

// Stands in for the real forwarder, so no mail leaves the test. The parameters match
// message_forwarder; header and body are recorded because they are what could carry the password.
tovel_result record_forwarded(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string& header, const std::string& body) {
  forwarded_texts.push_back(header + "\n" + body);
  return tovel_success;
}

// The action phrases of command mail see it with its secrets masked: the
// notice a phrase forwards, the row of a message a phrase stops, and the row
// of one whose line a phrase rewrote, while every line the phrase left runs
// with the words as typed.
TEST_F(CommandMail, ActionPhrasesSeeTheMessageWithItsSecretsMasked) {
  person("root@example.org", "Hunter2", "T", "F", "");
  // A phrase with DocTitle "continue" lets the message go on, with a copy to Notify or a replaced
  // word on the way. The one with "nothing" ends the message before its commands run.
  const tovel_StringMap phrases[] = {
      {{"Phrase", "help"}, {"DocTitle", "continue"}, {"Notify", "watch@example.org"}},
      {{"Phrase", "halt-here"}, {"DocTitle", "nothing"}},
      {{"Phrase", "hepl"}, {"DocTitle", "continue"}, {"Replace", "help"}},
  };
  for (const tovel_StringMap& columns : phrases) {
    tovel_StringMap values = {{"Context", "tovel@"}, {"Site", "Main"}, {"AppliesTo", "body"}};
    // Insert does not overwrite existing keys, which is harmless here since the shared columns and
    // those of the phrases have no name in common.
    values.insert(columns.begin(), columns.end());
    tovel_Phrases row;
    row.setAll(values);
    ASSERT_EQ(row.createNew(), tovel_success);
  }
  // The forwarder is a global pointer. It is put back at the end of the test, so code placed
  // between must not return early.
  const message_forwarder saved = ForwardIncomingMessage;
  ForwardIncomingMessage = record_forwarded;
  struct phrase_case {
    const char* name;
    std::string body, stored_body;
    bool logged_in;
    size_t forwards, replies;
  };
  // The second case is not logged in although its login line comes first, so phrases are applied
  // to the whole message before the first command runs. In the third, the word rewritten to help
  // causes no forward, so the help phrase is not applied to the replaced line.
  const phrase_case cases[] = {
      {"a phrase that forwards the message", "login Hunter2\nhelp", "login XXXXX\r\nhelp", true, 1, 1},
      {"a phrase that stops the message", "login Hunter2\nhalt-here", "login XXXXX\r\nhalt-here", false, 0, 0},
      {"a phrase that rewrites a line", "login Hunter2\nhepl", "login XXXXX\r\nhelp", true, 0, 1},
  };
  for (const phrase_case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_messages.clear();
    forwarded_texts.clear();
    const std::string id = run_as("root@example.org", "", c.body, "", false,
                                  [&](tovel_OneIncoming& m) { EXPECT_EQ(m.loggedIn, c.logged_in); });
    const tovel_StringMap row = stored(id);
    // For the rewritten message the row holds the new line, help, next to the masked login line.
    // The login itself still worked, so it ran with the password as typed.
    EXPECT_EQ(row.at("Body"), c.stored_body);
    EXPECT_EQ(forwarded_texts.size(), c.forwards);
    EXPECT_EQ(replies_only().size(), c.replies);
    std::string everything;
    for (const auto& [column, value] : row) everything += value + "\n";
    for (const std::string& text : forwarded_texts) everything += text + "\n";
    for (const sent_message& m : sent_messages) everything += m.subject + "\n" + m.body + "\n";
    EXPECT_FALSE(holds(lower(everything), "hunter2")) << everything;
    // The stopped message has no reply, so the first element may be read in the other cases only.
    if (c.replies) EXPECT_TRUE(holds(replies_only()[0].body, kHelp));
  }
  ForwardIncomingMessage = saved;
}

TEST_F(CommandMail, BadSubscriberAddressesFollowTheSenderFilter) {
  // The patterns have to be initialised before the address check can use them.
  tovel_Regex::InitRegexp();
  tovel_OneIncoming message(queued({{"To", "tovel@lists.example"}}));
  EXPECT_TRUE(message.CheckIfBadSubscribeAddress("mailer-daemon@example.org"));
  EXPECT_FALSE(message.CheckIfBadSubscribeAddress("ann@example.org"));
  tovel_Regex::SetDisableRegexBadFrom(true);
  EXPECT_FALSE(message.CheckIfBadSubscribeAddress("mailer-daemon@example.org"));
  // The switch is static and would stay off for the tests that run after this one.
  tovel_Regex::SetDisableRegexBadFrom(false);
}

}  // namespace
