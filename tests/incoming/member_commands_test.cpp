// A member's own commands by mail, from the command message to the reply
// parts and the stored rows: the option words one by one and in their
// password and address orders, set with its subscribe-first rule and its
// quiet word, query with its password rule and dates, unhold, lists by site
// and topic, which for one and for several addresses, and send with its
// sender table and the language copy of the acting address.
#include "incoming/one_incoming.h"

#include <gtest/gtest.h>

#include <functional>

#include "data/cache.h"
#include "data/country.h"
#include "data/ctrylang.h"
#include "data/docs.h"
#include "data/language.h"
#include "data/people.h"
#include "data/topics.h"
#include "foundation/address.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/mailfilters.h"
#include "incoming_fixture.h"

namespace {

using Words = tovel_OneIncoming::Words;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What one command message left behind.
struct command_run {
  // The id of the stored inmail row, with which a test reads the transcript and the rewritten body
  // after the run.
  std::string id;
  // A copy of the reply parts in their order, taken because the message object is gone by the time
  // the test looks.
  std::deque<std::string> parts;
};

// Adds the people table and a fresh command setup to the incoming database. A typical test stores
// members, sends a command through run_as, and then compares the reply parts, the recorded
// messages, the transcript and the member rows.
class MemberCommands : public IncomingTest {
 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    create_table("people");
    // The document cache is static and so outlives a test; it is emptied so that documents of an
    // earlier database are not found in this one.
    tovel_Docs::CachedDocEraseAll();
    refresh();
  }

  // Has to run again after a test adds sites or lists, because the lookups are held in the cache.
  // A failed ASSERT here leaves this helper and not the calling test.
  static void refresh() {
    ASSERT_EQ(Cache->refreshListSiteLookup(), tovel_success);
    ASSERT_EQ(Cache->refreshCommandWords(), tovel_success);
  }

  // Runs the interpreter on a command message from the sender (a From
  // header value) to the address; the message object is destroyed before
  // the answer, so the row is stored.
  static command_run run_as(const std::string& from, const std::string& body,
                            const std::string& to = "tovel@lists.example",
                            const std::function<void(tovel_OneIncoming&)>& inspect = {}) {
    command_run result;
    result.id = queued({{"To", to}, {"HdrAll", "From: " + from + "\n"}, {"Body", body}});
    tovel_OneIncoming message(result.id);
    // The destination is set by hand because the helper enters at process_listserv, so the message
    // is handled as a command message.
    message.destination = tovel_OneIncoming::DEST_COMMAND;
    EXPECT_EQ(message.process_listserv(), tovel_success);
    // Called while the message object still exists, for checks on state that is not in the stored
    // row.
    if (inspect) inspect(message);
    result.parts = message.responseParts;
    return result;
  }

  // Stores a member with the columns given and gives its number; DateJoined
  // is written after the create, which stamps today.
  static std::string member(const std::string& list, const std::string& address, const std::string& type,
                            const tovel_StringMap& columns = {}) {
    // The list is stored by name alone, so a member can be put on a list that has no row of its
    // own, as the tests do with "third" and "fourth".
    tovel_Members row;
    row.setList(list);
    row.setEmailAddr(address);
    row.setMemberType(type);
    for (const auto& [column, value] : columns)
      if (column != "DateJoined") row.setNamedKey(column, value);
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; after a
    // failure the test goes on with whatever number the row has.
    EXPECT_EQ(row.createNew(false), tovel_success) << address;
    if (columns.count("DateJoined") != 0) {
      row.setDateJoined(columns.at("DateJoined"));
      EXPECT_EQ(row.updateDatabase(), tovel_success);
    }
    return row.getMemberID();
  }

  // Reads the row from the database anew, so a test sees what the command stored and not what an
  // object in memory holds.
  static tovel_StringMap row_of(const std::string& id) {
    tovel_Members row;
    row.setMemberID(id);
    EXPECT_EQ(row.retrieveFromMemberID(), tovel_success) << id;
    tovel_StringMap columns;
    row.getAll(columns);
    return columns;
  }

  // A column that is absent reads as empty, so a comparison with "" cannot tell the two apart.
  static std::string column(const std::string& id, const char* name) {
    const tovel_StringMap row = row_of(id);
    return row.count(name) != 0 ? row.at(name) : "";
  }

  // Stores a server administrator of site Main whose name is the address. The password given here
  // is the one that the login command takes; it is separate from the password in a member row.
  static void person(const std::string& address, const std::string& password) {
    tovel_People row;
    row.setName(address);
    row.setSite("Main");
    row.setEmailAddr(address);
    row.setPassword(password);
    row.setServerAdm("T");
    row.setSiteAdmin("F");
    ASSERT_EQ(row.createNew(), tovel_success);
  }

  // A list reaches its site through its topic, so the topic named here decides for which site the
  // lists command shows it.
  static void list(const std::string& name, const std::string& topic, const std::string& hidden) {
    tovel_Lists row;
    row.setName(name);
    row.setTopic(topic);
    row.setHidden(hidden);
    ASSERT_EQ(row.createNew(), tovel_success) << name;
  }

  // Changes a stored list, which therefore has to exist already. Afterwards most setting words are
  // refused for its members, while a change of address and unhold still work.
  static void offer_simple_subscriptions_only(const std::string& name) {
    tovel_Lists row;
    row.setName(name);
    ASSERT_EQ(row.retrieveFromName(), tovel_success) << name;
    row.setSimpleSub("T");
    ASSERT_EQ(row.updateDatabase(), tovel_success) << name;
  }

  // Hidden is "T" or "F". A hidden topic also keeps its lists out of the lists reply, even those
  // that are not hidden themselves.
  static void topic(const std::string& site, const std::string& title, const std::string& hidden) {
    tovel_Topics row;
    row.setTitle(title);
    row.setSiteName(site);
    row.setHidden(hidden);
    ASSERT_EQ(row.createNew(), tovel_success) << title;
  }

  static void site(const std::string& name, const std::string& domain, const std::string& desc) {
    tovel_Sites row;
    // The fixture has already made "Main", so a site that is found gets new values and no second
    // row. For a site that is not found, the name set here is also the one the create below
    // stores.
    row.setName(name);
    if (row.retrieveFromName() == tovel_success) {
      row.setDomainName(domain);
      row.setDesc(desc);
      ASSERT_EQ(row.updateDatabase(), tovel_success);
      return;
    }
    row.setDomainName(domain);
    row.setDesc(desc);
    ASSERT_EQ(row.createNew(), tovel_success) << name;
  }

  // Returns copies, so the result stays valid when a test clears sent_messages, and it keeps the
  // order in which the messages were recorded.
  static std::vector<sent_message> sent_of_type(const std::string& type) {
    std::vector<sent_message> found;
    for (const sent_message& m : sent_messages)
      if (m.type == type) found.push_back(m);
    return found;
  }

  // The transcript is the Transact column of the stored inmail row. It tells how the command went
  // even when no reply was sent, as with quiet.
  static std::string transcript(const std::string& id) { return stored(id).at("Transact"); }
};

// ---- option words ----

struct fixed_option_case {
  // One setting word, the member column it writes, the value expected there and the exact line it
  // adds to the summary.
  const char* word;
  const char* column;
  const char* value;
  const char* line;
};

// Applies single words to member objects in memory, without storing a member, so the cases do not
// affect each other.
TEST_F(MemberCommands, EachSettingWordStoresItsValueAndItsLine) {
  const fixed_option_case cases[] = {
      {"mail", "SubType", "mail", " * Set Subscription to 'mail'\n"},
      {"nomail", "SubType", "nomail", " * Set Subscription to 'nomail'\n"},
      {"digest", "SubType", "digest", " * Set Subscription to 'digest' (text digest)\n"},
      {"textdigest", "SubType", "digest", " * Set Subscription to 'digest' (text digest)\n"},
      {"mimedigest", "SubType", "mimedigest", " * Set Subscription to 'MIME digest'\n"},
      {"MIME", "SubType", "mimedigest", " * Set Subscription to 'MIME digest'\n"},
      {"index", "SubType", "index", " * Set Subscription to 'index'\n"},
      {"ack", "ReceiveAck", "T", " * Set Acknowledge to 'YES'\n"},
      {"noack", "ReceiveAck", "F", " * Set Acknowledge to 'NO'\n"},
      {"repro", "NoRepro", "F", " * Repro in 'ON'. You will receive copies of your own postings.\n"},
      {"norepro", "NoRepro", "T", " * Repro in 'OFF'. You will not receive copies of your own postings.\n"},
  };
  tovel_OneIncoming message(queued({{"To", "tovel@lists.example"}}));
  for (const fixed_option_case& c : cases) {
    SCOPED_TRACE(c.word);
    tovel_Members record;
    // Both flags start opposite to the expected value, so a word that did nothing would be
    // noticed. For "ack" the expected value is T and ReceiveAck starts as F; for "noack" it is the
    // other way round.
    record.setReceiveAck(std::string(c.value) == "T" ? "F" : "T");
    record.setNoRepro(std::string(c.value) == "T" ? "F" : "T");
    std::string summary, trailing;
    // The second argument says whether the list offers simple subscriptions only. The call changes
    // the record and appends its text to the summary, while the trailing text stays empty for
    // these words.
    EXPECT_EQ(message.DoCommandSetToOneMember({c.word}, false, record, summary, trailing), tovel_success);
    EXPECT_EQ(summary, c.line);
    EXPECT_EQ(trailing, "");
    tovel_StringMap columns;
    record.getAll(columns);
    EXPECT_EQ(columns[c.column], c.value);
    // On a list of simple subscriptions the word changes nothing.
    tovel_Members simple;
    tovel_StringMap before, after;
    // The whole row is compared before and after, so a refused word that still touched some other
    // column would fail too.
    simple.getAll(before);
    summary.clear();
    message.DoCommandSetToOneMember({c.word}, true, simple, summary, trailing);
    EXPECT_EQ(summary, std::string(" * Option '") + c.word + "' is not available for this list.\n");
    simple.getAll(after);
    EXPECT_EQ(after, before);
  }
}

// Each case starts from a member with the given password and applies the words in their order. The
// summary collects lines as the words are met; trailing collects the unknown words that are names
// of commands.
struct option_case {
  const char* name;
  std::string password;  // the member's stored password
  bool simple;
  Words words;
  std::string summary, trailing;
  tovel_StringMap changed;  // the columns that differ afterwards, with their new values
};

const std::string kAlreadyHaveOne =
    " * You already have a password, so you must specify it with oldpw=XXX before\n   setting it with pw=.  "
    "Example: 'set mylist oldpw=kiwi pw=XXXXX'\n";
const std::string kNoPasswordAfterAddress =
    " * No password was specified after the e-mail address ( pw=password ).\n   You must specify your password "
    "before you can change your e-mail address.\n";

// Here the order of words carries meaning. A pw= after email= proves the right to change the
// address, while a pw= after oldpw= sets a new password. Passwords are compared without regard to
// upper and lower case.
TEST_F(MemberCommands, OptionWordsApplyInTheirOrder) {
  // An unsubscribed row is enough to make an address taken on its own list, while a row on another
  // list does not count. The two members here serve those two cases.
  member("mylist", "taken@example.org", "unsub");
  member("my-list", "bob@example.org", "normal");
  // The lengths lie on both sides of the limit of 99: the 120 letters are cut, and the comment of
  // 150 is kept whole. The 99-letter password followed by "ppp" has 102 characters and matches
  // again once it is cut.
  const std::string x120(120, 'x'), long_comment(150, 'c'), p99(99, 'p');
  // This address has 95 + 12 = 107 characters. Cut at 99 it ends in "@exa", which is no longer a
  // valid address, so the member keeps the old one.
  const std::string long_address = std::string(95, 'a') + "@example.org";
  // On a simple list a lone oldpw= adds no line, while pw= is refused by name. The pw= that
  // follows email= is used up as proof for the address and adds no line of its own. New passwords
  // appear in the summary as 'XXXXX'.
  const option_case cases[] = {
      {"user id cut, comment whole", "", false, {"userid=" + x120, "comment=" + long_comment},
       " * Set user id to '" + x120.substr(0, 99) + "'\n * Set comment to '" + long_comment + "'\n", "",
       {{"UserID", x120.substr(0, 99)}, {"Comment", long_comment}}},
      {"unknown words keep their place, command words trail", "", false, {"frob", "subscribe", "mail", "pw=", "review"},
       " * Unknown option: 'frob' - no action taken.\n * Set Subscription to 'mail'\n"
       " * Unknown option: 'pw=' - no action taken.\n",
       " * Unknown option: 'subscribe' - no action taken.\n * Unknown option: 'review' - no action taken.\n",
       {{"SubType", "mail"}}},
      {"quiet adds nothing", "", false, {"quiet"}, "", "", {}},
      {"a simple list refuses settings yet changes the address", "secret", true,
       {"digest", "email=new@example.org", "pw=SECRET"},
       " * Option 'digest' is not available for this list.\n * Set email address to 'new@example.org'\n", "",
       {{"EmailAddr", "new@example.org"}}},
      {"a simple list refuses the other member data and a lone pw=", "", true,
       {"userid=u", "comment=c", "pw=abc", "oldpw=abc"},
       " * Option 'userid=u' is not available for this list.\n * Option 'comment=c' is not available for this "
       "list.\n * Option 'pw=abc' is not available for this list.\n",
       "", {}},
      {"a simple list still releases held memberships", "", true, {"unhold"}, " * Unhold any held memberships\n",
       "", {}},
      {"a first password is cut at 99", "", false, {"pw=" + x120}, " * Set Password to 'XXXXX'\n", "",
       {{"Password", x120.substr(0, 99)}}},
      {"a second password needs the old one", "secret", false, {"pw=new"}, kAlreadyHaveOne, "", {}},
      {"the old password in other letters", "Secret", false, {"oldpw=sECRET", "pw=new"},
       " * Set Password to 'XXXXX'\n", "", {{"Password", "new"}}},
      {"the old password is cut at 99", p99, false, {"oldpw=" + p99 + "ppp", "pw=n"}, " * Set Password to 'XXXXX'\n",
       "", {{"Password", "n"}}},
      {"a wrong old password", "secret", false, {"oldpw=wrong", "pw=new"},
       " * The old password you specified, 'XXXXX' is not correct.\n   You must correctly specify your existing "
       "password before\n   you will be allowed to change it.\n",
       "", {}},
      {"an address alone while there is a password", "secret", false, {"email=new@example.org"},
       kNoPasswordAfterAddress, "", {}},
      {"pw= before email= is a password change", "secret", false, {"pw=secret", "email=new@example.org"},
       kAlreadyHaveOne + kNoPasswordAfterAddress, "", {}},
      {"the address with the password after it", "secret", false, {"email=new@example.org", "pw=SeCrEt"},
       " * Set email address to 'new@example.org'\n", "", {{"EmailAddr", "new@example.org"}}},
      {"the address with a wrong password", "secret", false, {"email=new@example.org", "pw=nope"},
       " * The password you specified, 'XXXXX' is not correct.\n   You must correctly specify your password "
       "before\n   you can change your e-mail address.\n",
       "", {}},
      {"without a password the address changes at once", "", false, {"email=new@example.org", "ack"},
       " * Set email address to 'new@example.org'\n * Set Acknowledge to 'YES'\n", "",
       {{"EmailAddr", "new@example.org"}, {"ReceiveAck", "T"}}},
      {"an address that is none", "", false, {"email=nowhere"},
       " * The email address 'nowhere' is not a valid email address.\n", "", {}},
      {"an address cut at 99 characters", "", false, {"email=" + long_address},
       " * The email address '" + long_address.substr(0, 99) + "' is not a valid email address.\n", "", {}},
      {"an address with a row on the list", "", false, {"email=Taken@Example.org"},
       " * The email address 'Taken@Example.org' is already a member of 'mylist'.\n", "", {}},
      {"an address on another list only", "", false, {"email=bob@example.org"},
       " * Set email address to 'bob@example.org'\n", "", {{"EmailAddr", "bob@example.org"}}},
      {"its own address in other letters", "", false, {"email=ANN@example.org"},
       " * Set email address to 'ANN@example.org'\n", "", {{"EmailAddr", "ANN@example.org"}}},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_messages.clear();
    // Each case gets a row of its own, removed at the end of the loop, so that the same address
    // can be created again and changes do not carry over.
    const std::string id = member("mylist", "ann@example.org", "normal");
    tovel_OneIncoming message(queued({{"To", "tovel@lists.example"}}));
    // The option code is called directly, so the list's name has to be set by hand. It appears in
    // the notice and in the answer about an address that is already a member.
    message.listName = "mylist";
    tovel_Members record;
    record.setMemberID(id);
    ASSERT_EQ(record.retrieveFromMemberID(), tovel_success);
    // In memory, where a password may be longer than its column.
    record.setPassword(c.password);
    // The expectation is the full row, taken after the password is set and overlaid with the
    // case's changes. A column that changes without being listed in the case therefore fails the
    // comparison.
    tovel_StringMap expected;
    record.getAll(expected);
    for (const auto& [name, value] : c.changed) expected[name] = value;
    std::string summary, trailing;
    EXPECT_EQ(message.DoCommandSetToOneMember(c.words, c.simple, record, summary, trailing), tovel_success);
    EXPECT_EQ(summary, c.summary);
    EXPECT_EQ(trailing, c.trailing);
    tovel_StringMap after;
    record.getAll(after);
    EXPECT_EQ(after, expected);
    // Only a change of address tells the old address.
    const std::vector<sent_message> notices = sent_of_type("changed-email");
    if (c.changed.count("EmailAddr") == 0) {
      // Looks at all recorded messages and not just the address notices, so a refused or ordinary
      // option must not send anything at all.
      EXPECT_TRUE(sent_messages.empty());
    } else {
      // An ASSERT, because the next line reads the first element.
      ASSERT_EQ(notices.size(), 1u);
      const sent_message& n = notices[0];
      // The notice goes to the address that was given up, so that its owner learns of the change;
      // the new address stands in the body as it was typed.
      EXPECT_EQ(n.to, "ann@example.org");
      EXPECT_EQ(n.subject, "Re: confirmation of email address change");
      EXPECT_EQ(n.body, "This is a confirmation that your email address has been changed.\n\nAs requested, your "
                        "email address on 'mylist' has been changed:\n\n   From: ann@example.org\n   To:   " +
                            c.changed.at("EmailAddr"));
      EXPECT_EQ(n.from, "tovel@lists.example");
      EXPECT_EQ(n.reply_to, "tovel@lists.example");
      // The notice names the list but no member: the member number is 0, and the priority is 7.
      EXPECT_EQ(n.list + "|" + n.member_id + "|" + n.priority, "mylist|0|7");
      EXPECT_EQ(n.reply_to_name + n.from_name + n.headers, "");
      EXPECT_FALSE(n.try_once);
    }
    delete_row(id);
  }
}

// ---- set ----

const std::string kSettingsHeading = "Your subscription settings on mylist have been set as follows: \n\n";

// Follows one command with both an old and a new password through everything it leaves behind:
// trace output, reply, member row and stored inmail row. The passwords may appear in plain letters
// only in the member row.
TEST_F(MemberCommands, SetAnswersWithItsSummaryAndWritesTheRow) {
  const std::string id = member("mylist", "ann@example.org", "normal", {{"Password", "old1"}});
  // With the debug trace on, so that every traced line is looked at too.
  debug_trace_is_on = true;
  // Both output streams are captured, since the check below is meant for traced lines on either of
  // them.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const command_run run =
      run_as("ann@example.org", "set mylist nomail ack norepro frob subscribe oldpw=Old1 pw=New2");
  const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  // Switched off before the first check, so a failing check cannot leave the trace on for later
  // tests.
  debug_trace_is_on = false;
  // Shows that the trace was really captured. With empty output the loop below would run zero
  // times and pass without having checked anything.
  EXPECT_TRUE(holds(output, "pw=XXXXX")) << output;
  // Takes the output line by line. A last line without a line end runs to the end of the text, and
  // the start then moves past the size, which ends the loop.
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    // Lower case lets one search find both the typed "Old1" and the stored "old1".
    const std::string line = ToLowerCase(output.substr(start, end - start));
    // The storage layer's own trace of its queries is its matter.
    if (!holds(line, "(cbfetch.cpp") && !holds(line, "(cbscan.h")) {
      EXPECT_FALSE(holds(line, "old1")) << line;
      EXPECT_FALSE(holds(line, "new2")) << line;
    }
    start = end + 1;
  }
  ASSERT_EQ(run.parts.size(), 1u);
  // The echoed command has its passwords replaced. The line for 'subscribe' comes after the
  // password line although the word stood before it, because command words go to the trailing
  // text; 'frob' keeps its place.
  EXPECT_EQ(run.parts[0], "Re: your mylist subscription settings\n> set mylist nomail ack norepro frob subscribe "
                          "oldpw=XXXXX pw=XXXXX\n\n" + kSettingsHeading +
                              " * Set Subscription to 'nomail'\n * Set Acknowledge to 'YES'\n * Repro in 'OFF'. You "
                              "will not receive copies of your own postings.\n * Unknown option: 'frob' - no action "
                              "taken.\n * Set Password to 'XXXXX'\n * Unknown option: 'subscribe' - no action "
                              "taken.\n");
  // The subject of the message sent is the "Re:" line with which the reply part begins.
  ASSERT_EQ(sent_messages.size(), 1u);
  EXPECT_EQ(sent_messages[0].subject, "Re: your mylist subscription settings");
  const tovel_StringMap row = row_of(id);
  // Four columns are checked as one string: "nomail", then T for the acknowledgement, T for no
  // copies of own postings, and the new password in lower case.
  EXPECT_EQ(row.at("SubType") + row.at("ReceiveAck") + row.at("NoRepro") + row.at("Password"), "nomailTTnew2");
  const tovel_StringMap inmail = stored(run.id);
  // The body in the database is rewritten as well, so the passwords do not stay readable in the
  // mail queue.
  EXPECT_EQ(inmail.at("Body"), "set mylist nomail ack norepro frob subscribe oldpw=XXXXX pw=XXXXX");
  EXPECT_TRUE(holds(inmail.at("Transact"), "SET command succeeded for email address: 'ann@example.org'"));
  EXPECT_TRUE(holds(inmail.at("Transact"), "SET command success summary sent to: 'ann@example.org'"));
  // Goes through all columns of the inmail row, so that a password kept in the headers, the
  // transcript or elsewhere would be found too.
  for (const auto& [name, value] : inmail) {
    EXPECT_FALSE(holds(ToLowerCase(value), "old1")) << name;
    EXPECT_FALSE(holds(ToLowerCase(value), "new2")) << name;
  }
}

// Without options the answer is the bare heading and the row stays as it was. With quiet the
// change is still stored and noted in the transcript, but neither a reply part nor a message
// results.
TEST_F(MemberCommands, SetWithoutOptionsOrWithQuiet) {
  const std::string id = member("mylist", "ann@example.org", "normal", {{"SubType", "mail"}});
  command_run run = run_as("ann@example.org", "set mylist");
  EXPECT_EQ(run.parts, (std::deque<std::string>{"Re: your mylist subscription settings\n> set mylist\n\n" +
                                                kSettingsHeading}));
  EXPECT_EQ(column(id, "SubType"), "mail");
  // The recorder keeps adding to its list during a test, so the first run's answer has to go
  // before the silence of the second can be checked.
  sent_messages.clear();
  run = run_as("ann@example.org", "set mylist nomail quiet");
  EXPECT_TRUE(run.parts.empty());
  EXPECT_TRUE(sent_messages.empty());
  EXPECT_EQ(column(id, "SubType"), "nomail");
  EXPECT_TRUE(holds(transcript(run.id), "SET command succeeded for email address: 'ann@example.org'"));
  EXPECT_FALSE(holds(transcript(run.id), "SET command success summary sent to"));
}

// Shows that the list's stored setting reaches the option code when the command comes by mail,
// where the other tests pass it as an argument.
TEST_F(MemberCommands, SetOnAListOfSimpleSubscriptions) {
  offer_simple_subscriptions_only("my-list");
  member("my-list", "ann@example.org", "normal");
  const command_run run = run_as("ann@example.org", "set my-list digest");
  ASSERT_EQ(run.parts.size(), 1u);
  EXPECT_TRUE(holds(run.parts[0], "as follows: \n\n * Option 'digest' is not available for this list.\n"));
}

// Covers both outcomes of the subscription that set tries first: when it fails, the options are
// dropped and the sender is told so; when it succeeds, they are applied in the same run.
TEST_F(MemberCommands, SetSubscribesFirstWhenThereIsNoRowOrAnUnsubscribedOne) {
  tovel_Regex::InitRegexp();
  // Mailer daemons are never subscribed, so no row appears.
  const command_run refused = run_as("mailer-daemon@example.org", "set mylist digest");
  // The subscription's own answer comes first.
  ASSERT_GE(refused.parts.size(), 2u);
  // The first part belongs to the subscription, so the text about the missing membership must not
  // be there; it has to be the last part.
  EXPECT_FALSE(holds(refused.parts[0], "Sorry, but your email address"));
  EXPECT_EQ(refused.parts.back(), "Re: your command request\n> set mylist digest\n\nSorry, but your email address:\n> "
                              "mailer-daemon@example.org\n\nis not listed as a member of 'mylist'.");
  // The transcript keeps both steps, the attempt to subscribe and the failure of set that follows
  // from it.
  const std::string lines = transcript(refused.id);
  EXPECT_TRUE(holds(lines, "Email address: 'mailer-daemon@example.org' is not a member of 'mylist' so attempting "
                           "to subscribe them"));
  EXPECT_TRUE(holds(lines, "SET command failed because could not subscribe email address: "
                           "'mailer-daemon@example.org' to list 'mylist'"));

  // An unsubscribed row is subscribed again first (on this list the new
  // row waits for confirmation and the subscription adds no reply part),
  // then the options apply to the new row.
  member("mylist", "ann@example.org", "unsub");
  const command_run resubscribed = run_as("ann@example.org", "set mylist digest");
  ASSERT_EQ(resubscribed.parts.size(), 1u);
  EXPECT_TRUE(holds(transcript(resubscribed.id), "New 'confirm' membership was created for address: "
                                                 "'ann@example.org'"));
  EXPECT_EQ(resubscribed.parts.back(), "Re: your mylist subscription settings\n> set mylist digest\n\n" +
                                       kSettingsHeading + " * Set Subscription to 'digest' (text digest)\n");
  // The row is looked up by address and list, since the number returned for the unsubscribed row
  // need not be that of the row now in use.
  tovel_Members now;
  now.setList("mylist");
  now.setEmailAddr("ann@example.org");
  ASSERT_EQ(now.getMemberByEmailAddrAndList(), tovel_success);
  EXPECT_EQ(now.getSubType(), "digest");
}

// Calls the command directly and not through the interpreter, so the reply has no echoed command
// line. The unknown name is still kept as the message's list name.
TEST_F(MemberCommands, SetForAListTheServerDoesNotKnow) {
  tovel_OneIncoming message(queued({{"To", "tovel@lists.example"}}));
  EXPECT_EQ(message.do_command_Set("ann@example.org", "", "nolist", {"digest"}), tovel_success);
  EXPECT_EQ(message.listName, "nolist");
  EXPECT_EQ(message.responseParts,
            (std::deque<std::string>{"Re: your command request\n\nSorry, there is no list by the name of 'nolist'"}));
}

// ---- query and unhold ----

struct query_case {
  // The texts in holds must all occur in the single reply part and those in lacks must not; a test
  // name and the mail to send complete the case.
  const char* name;
  std::string from, body;
  std::vector<std::string> holds, lacks;
};

// A member is found by the From address or, failing that, by the display name. The password is
// told when the address itself matches; a match by name alone gives the settings without it,
// because anybody can write a name into a header.
TEST_F(MemberCommands, QueryTellsTheSettingsAndThePasswordOnlyToItsOwner) {
  // Root has two passwords: "rootpw" in the people table for the login, and "mine" in the member
  // row. The query must answer with the second.
  person("root@example.org", "rootpw");
  member("mylist", "ann@example.org", "normal",
         {{"FullName", "Ann Example"}, {"Password", "Pw1"}, {"SubType", "digest"}, {"ReceiveAck", "T"},
          {"NoRepro", "F"}, {"DateJoined", "20010305"}, {"ExpireDate", "20011231"}, {"UserID", "u7"},
          {"Comment", "vip"}});
  // Jane has no password, user ID or comment, and her expiration date is 0, so those lines must be
  // absent or say that no password is defined.
  member("mylist", "jane@example.org", "held",
         {{"FullName", "Jane Roe"}, {"SubType", "mail"}, {"NoRepro", "T"}, {"DateJoined", "20020101"},
          {"ExpireDate", "0"}});
  // Kim and Lee stand on either side of the border for a real date: 19000101 is printed as Monday,
  // Jan 01 1900, while 19000000 has no month or day and gives no expiration line.
  member("mylist", "kim@example.org", "unsub", {{"Password", "kpw"}, {"ExpireDate", "19000101"}});
  member("mylist", "lee@example.org", "normal", {{"Password", "lpw"}, {"ExpireDate", "19000000"}});
  member("mylist", "root@example.org", "normal", {{"Password", "mine"}});
  // The whole answer as one string, which fixes the order of the lines as well as their text. The
  // dates show the two formats: 20010305 becomes "March 05, 2001" and 20011231 becomes "Monday,
  // Dec 31 2001".
  const std::string ann =
      "Re: your membership settings\n> query mylist\n\nAs you requested, here are your subscription settings on "
      "mylist:\n\n* Your personal password is \"Pw1\"\n* You are subscribed with the email address "
      "\"ann@example.org\"\n* Your name is: \"Ann Example\"\n* Your membership is currently: normal\n* "
      "Subscription type: digest\n* Receive acknowledgements when posting: yes\n* Receive copies of your own posts: "
      "yes\n* Date joined: March 05, 2001\n* User ID: u7\n* Comment: vip\n* Expiration Date: Monday, Dec 31 2001\n";
  const std::string no_password = "* You do not have a password defined\n";
  // In the case with become, the query finds Ann's row but the reply goes to root, so even the
  // word "password" must not appear. With a login alone root asks for its own row and is told its
  // password.
  const query_case cases[] = {
      {"by address", "ann@example.org", "query mylist", {ann}, {}},
      {"by address in other letters, as confirm", "Someone <ANN@Example.org>", "confirm mylist",
       {"* Your personal password is \"Pw1\"\n"}, {}},
      {"by display name: no password line", "Ann Example <other@example.net>", "query mylist",
       {"settings on mylist:\n\n* You are subscribed with the email address \"ann@example.org\"\n"}, {"Pw1"}},
      {"by display name without a password", "Jane Roe <x@example.net>", "query mylist",
       {"settings on mylist:\n\n" + no_password, "* Your membership is currently: held\n",
        "* Receive acknowledgements when posting: no\n* Receive copies of your own posts: no\n"
        "* Date joined: January 01, 2002\n"},
       {"Expiration", "User ID", "Comment"}},
      {"an unsubscribed row, the first day of 1900", "kim@example.org", "query mylist",
       {"* Your personal password is \"kpw\"\n", "* Your membership is currently: unsub\n",
        "* Expiration Date: Monday, Jan 01 1900\n"},
       {"Your name is"}},
      {"no expiration at 19000000", "lee@example.org", "query mylist", {"* Your personal password is \"lpw\""},
       {"Expiration"}},
      {"for another address the reply goes to the login", "root@example.org",
       "login rootpw\nbecome ann@example.org\nquery mylist", {"\"ann@example.org\"\n"}, {"Pw1", "password"}},
      {"the login's own row", "root@example.org", "login rootpw\nquery mylist",
       {"* Your personal password is \"mine\""}, {}},
      {"nobody", "Nobody <nobody@example.net>", "query mylist",
       {"Re: your command request\n> query mylist\n\nSorry, but no one with your name or email address is "
        "listed\nas a member of 'mylist'."},
       {"settings"}},
  };
  for (const query_case& c : cases) {
    SCOPED_TRACE(c.name);
    const command_run run = run_as(c.from, c.body);
    // The login and become lines add no reply part of their own, so there is exactly one part even
    // for bodies of three lines.
    ASSERT_EQ(run.parts.size(), 1u);
    for (const std::string& text : c.holds) EXPECT_TRUE(holds(run.parts[0], text)) << run.parts[0];
    for (const std::string& text : c.lacks) EXPECT_FALSE(holds(run.parts[0], text)) << run.parts[0];
  }
  // An unknown list is answered before any member is looked for; the direct call leaves out the
  // echoed command.
  tovel_OneIncoming message(queued({{"To", "tovel@lists.example"}}));
  message.do_command_Query("ann@example.org", "", "nolist", {});
  EXPECT_EQ(message.responseParts,
            (std::deque<std::string>{"Re: your command request\n\nSorry, there is no list by the name of 'nolist'"}));
}

// Unhold works on the address and not on one list: all three held rows become normal with their
// bounce count at 0.
TEST_F(MemberCommands, UnholdReleasesEveryHeldRowOfTheAddress) {
  const std::string held[] = {member("mylist", "dan@example.org", "held", {{"NumBounces", "4"}}),
                              member("my-list", "dan@example.org", "held", {{"NumBounces", "4"}}),
                              member("third", "dan@example.org", "held", {{"NumBounces", "9"}})};
  // Two rows that must stay as they are: one of the same address that is not held, whose bounce
  // count is not reset, and a held one of another address.
  const std::string normal = member("fourth", "dan@example.org", "normal", {{"NumBounces", "5"}});
  const std::string other = member("mylist", "eve@example.org", "held", {{"NumBounces", "2"}});
  command_run run = run_as("dan@example.org", "unhold");
  EXPECT_EQ(run.parts, (std::deque<std::string>{"Re: your unhold request\n> unhold\n\nAs requested, your "
                                                "subscription to 3 mailing lists has\nbeen reset to normal.\n\n"}));
  EXPECT_TRUE(holds(transcript(run.id), "UNHOLD command succeeded for 3' lists"));
  // Type and bounce count are compared as one string, so "normal0" means released and counted from
  // zero again.
  for (const std::string& id : held) EXPECT_EQ(column(id, "MemberType") + column(id, "NumBounces"), "normal0");
  EXPECT_EQ(column(normal, "NumBounces"), "5");
  EXPECT_EQ(column(other, "MemberType") + column(other, "NumBounces"), "held2");

  // The second run finds nothing held any more and says so, which also shows that the first one
  // was stored.
  run = run_as("dan@example.org", "unhold");
  EXPECT_EQ(run.parts, (std::deque<std::string>{"Re: your unhold request\n> unhold\n\nSince your are not currently "
                                                "\"held\" on any mailing list, the\n\"unhold\" command you specified "
                                                "had no effect.\n"}));
  EXPECT_TRUE(holds(transcript(run.id),
                    "UNHOLD command had no effect, because 'dan@example.org' is not 'held' on any list"));
}

// The command names mylist, yet the held row is on my-list: as an option, unhold also releases the
// address wherever it is held.
TEST_F(MemberCommands, TheUnholdOptionReleasesTheMembersAddress) {
  const std::string own = member("mylist", "ann@example.org", "normal");
  const std::string held = member("my-list", "ann@example.org", "held", {{"NumBounces", "3"}});
  const command_run run = run_as("ann@example.org", "set mylist unhold");
  // Two parts result. The answer of unhold comes first, because it is added while the options are
  // applied, and the summary of set follows.
  EXPECT_EQ(run.parts, (std::deque<std::string>{
                           "Re: your unhold request\n> set mylist unhold\n\nAs requested, your subscription to 1 "
                           "mailing lists has\nbeen reset to normal.\n\n",
                           "Re: your mylist subscription settings\n> set mylist unhold\n\n" + kSettingsHeading +
                               " * Unhold any held memberships\n"}));
  // The member's own row was not held, so it keeps its type.
  EXPECT_EQ(column(held, "MemberType") + column(held, "NumBounces"), "normal0");
  EXPECT_EQ(column(own, "MemberType"), "normal");
}

// ---- lists and which ----

TEST_F(MemberCommands, ListsShowsTheVisibleTopicsAndListsOfTheSite) {
  // The site exists already and here gets its description, which the reply shows instead of the
  // name "Main".
  site("Main", "lists.example", "Main lists");
  // The three topics cover one that is shown, one that is hidden, and one without lists, which the
  // reply leaves out altogether.
  topic("Main", "A-topic", "F");
  topic("Main", "Hidden", "T");
  topic("Main", "Empty", "F");
  list("alpha", "A-topic", "F");
  // Two ways to stay out of the reply: "secret" is hidden itself, while "ghost" is visible but
  // belongs to a hidden topic.
  list("secret", "A-topic", "T");
  list("ghost", "Hidden", "F");
  site("Other", "other.example", "Other lists");
  topic("Other", "O", "F");
  list("olist", "O", "F");
  // The sites and lists above were added after the setup had filled the lookups, so they are
  // loaded again before a command is run.
  refresh();
  const std::string rule(72, '-');
  struct lists_case {
    const char* name;
    std::string to, part;
  };
  // The output is sorted and not in order of creation: my-list comes before mylist and A-topic
  // before T, although the fixture made mylist and T first. The domain of the address written to
  // selects the site.
  const lists_case cases[] = {
      {"the site of the address", "tovel@lists.example",
       "Re: your command request\n> lists\n\nAs requested, here is a list of all topics and lists for 'Main "
       "lists':\n\n" +
           rule + "\nFor topic: 'A-topic' these lists are available:\n\nalpha\n\n" + rule +
           "\nFor topic: 'T' these lists are available:\n\nmy-list\n\nmylist\n\n"},
      {"another site", "tovel@other.example",
       "Re: your command request\n> lists\n\nAs requested, here is a list of all topics and lists for 'Other "
       "lists':\n\n" +
           rule + "\nFor topic: 'O' these lists are available:\n\nolist\n\n"},
  };
  for (const lists_case& c : cases) {
    SCOPED_TRACE(c.name);
    const command_run run = run_as("ann@example.org", "lists", c.to);
    EXPECT_EQ(run.parts, (std::deque<std::string>{c.part}));
    EXPECT_TRUE(holds(transcript(run.id), "LISTS command succeeded, output sent to: ann@example.org"));
  }
}

// Removes the one site the fixture made, while its topic and lists stay stored. Without a site the
// reply is that no lists are defined. The command word here is "list", which does the same as
// "lists".
TEST_F(MemberCommands, ListsWithoutAnySite) {
  tovel_Sites main;
  main.setName("Main");
  ASSERT_EQ(main.deleteFromName(), tovel_success);
  const command_run run = run_as("ann@example.org", "list", "tovel@nowhere.example");
  EXPECT_EQ(run.parts,
            (std::deque<std::string>{"Re: your command request\n> list\n\nThere are no lists currently defined."}));
  EXPECT_TRUE(holds(transcript(run.id), "LISTS command failed because there are no lists currently defined."));
}

// Rows of any type are named, with a remark for the unsubscribed and the unconfirmed one, and an
// address without rows still gets its own paragraph.
TEST_F(MemberCommands, WhichNamesEveryRowOfEachAddress) {
  person("root@example.org", "rootpw");
  member("mylist", "ann@example.org", "normal");
  member("my-list", "ann@example.org", "unsub");
  member("third", "ann@example.org", "confirm");
  // Shared by the first and the last case, since an address gets the same paragraph whether its
  // owner or an administrator asks.
  const std::string ann = "The email address 'ann@example.org' was found on these mailing lists:\n    * mylist\n"
                          "    * my-list (unsubscribed)\n    * third (not yet confirmed)\n\n\n";
  struct which_case {
    const char* name;
    std::string from, body, part, transcript;
  };
  const which_case cases[] = {
      {"the sender's own rows", "ann@example.org", "which", "Re: which lists\n> which\n\n" + ann,
       "WHICH command succeeded for 'ann@example.org'"},
      {"a sender without rows", "nobody@example.net", "which",
       "Re: which lists\n> which\n\nThe email address 'nobody@example.net' is not a member of a mailing list.\n\n\n",
       "WHICH command succeeded for 'nobody@example.net'"},
      {"two addresses after a login", "root@example.org", "login rootpw\nwhich ann@example.org Nobody@Example.net",
       "Re: which lists\n> which ann@example.org Nobody@Example.net\n\n" + ann +
           "The email address 'Nobody@Example.net' is not a member of a mailing list.\n\n\n",
       "WHICH command succeeded for 'root@example.org'"},
  };
  for (const which_case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_messages.clear();
    const command_run run = run_as(c.from, c.body);
    EXPECT_EQ(run.parts, (std::deque<std::string>{c.part}));
    EXPECT_TRUE(holds(transcript(run.id), c.transcript));
    // One answer goes out however many addresses were asked about, and it goes to the sender of
    // the command and not to those addresses.
    ASSERT_EQ(sent_messages.size(), 1u);
    EXPECT_EQ(sent_messages[0].to, c.from);
  }
}

// ---- send ----

// Records like the fixture, and refuses what the real sender refuses: an
// address holding a control character.
tovel_result record_or_refuse(const std::string& list, const std::string& type, const std::string& member_id,
                              const std::string& reply_to, const std::string& from, const std::string& to,
                              const std::string& subject, const std::string& body, const std::string& reply_to_name,
                              const std::string& from_name, const std::string& headers, bool try_once,
                              const std::string& priority) {
  // Returns before anything is recorded, so a refused address leaves no entry among the sent
  // messages.
  if (HoldsControlCharacter(to)) return tovel_failure;
  return record_message(list, type, member_id, reply_to, from, to, subject, body, reply_to_name, from_name, headers,
                        try_once, priority);
}

// Adds the language and country tables, one document in two languages, and an administrator with
// an address in .de, so that the language chosen can be traced to the acting address.
class SendCommand : public MemberCommands {
 protected:
  void SetUp() override {
    MemberCommands::SetUp();
    ASSERT_EQ(tovel_Language().MakeDefaultsForLanguageTable(), tovel_success);
    ASSERT_EQ(tovel_Country().MakeDefaultsForCountryTable(), tovel_success);
    ASSERT_EQ(tovel_CtryLang().MakeDefaultsForCtryLangTable(), tovel_success);
    // Both copies share the title "welcome" and differ in language. Body, native title and extra
    // header each name the language, so a mixture of the two would show.
    for (const char* language : {"English", "German"}) {
      tovel_Docs doc;
      doc.setAll({{"Title", "welcome"},
                  {"Language", language},
                  {"DocType", "HELLO"},
                  {"Body", std::string("welcome in ") + language},
                  {"NativTitle", std::string("Welcome/") + language},
                  {"HdrAdd", std::string("X-Language: ") + language},
                  {"Author", "tester"},
                  {"Site", "Main"}});
      ASSERT_EQ(doc.createNew(), tovel_success);
    }
    person("root@example.de", "rootpw");
    // Has to come after the base setup, which saves the real sender and installs its own double.
    // The base teardown then puts the real one back.
    SendIncomingServerMessage = record_or_refuse;
  }
};

TEST_F(SendCommand, EveryAddressGetsTheCopyOfTheActingAddress) {
  struct sender_case {
    const char* from;
    std::string reply_to, sender, reply_to_name, from_name, shown;
  };
  // With a display name, the document comes from the server's address and the name goes with the
  // reply address. Without one, it comes from the administrator's own address and both names are a
  // single space.
  const sender_case cases[] = {
      {"Root Admin <root@example.de>", "root@example.de", "tovel@lists.example", "Root Admin", "",
       "Root Admin <root@example.de>"},
      {"root@example.de", "root@example.de", "root@example.de", " ", " ", "root@example.de"},
  };
  const std::string line = "send welcome bob@example.org Carol@Example.fr dave@example.de";
  for (const sender_case& c : cases) {
    SCOPED_TRACE(c.from);
    sent_messages.clear();
    const command_run run = run_as(c.from, "login rootpw\n" + line);
    const std::vector<sent_message> documents = sent_of_type("send-document");
    // An ASSERT, because the loop below reads three elements by index.
    ASSERT_EQ(documents.size(), 3u);
    const char* recipients[] = {"bob@example.org", "Carol@Example.fr", "dave@example.de"};
    for (size_t i = 0; i < 3; ++i) {
      const sent_message& m = documents[i];
      EXPECT_EQ(m.to, recipients[i]);
      // Subject, body and extra header are joined, so that all three have to come from the same
      // language copy.
      EXPECT_EQ(m.subject + "|" + m.body + "|" + m.headers, "Welcome/German|welcome in German|X-Language: German");
      EXPECT_EQ(m.reply_to + "|" + m.from + "|" + m.reply_to_name + "|" + m.from_name,
                c.reply_to + "|" + c.sender + "|" + c.reply_to_name + "|" + c.from_name);
      EXPECT_EQ(m.list + "|" + m.member_id + "|" + m.priority, "|0|7");
      EXPECT_FALSE(m.try_once);
    }
    // The administrator gets one part with the recipients in their order and a copy of the
    // document. The login line with its password is not echoed.
    EXPECT_EQ(run.parts,
              (std::deque<std::string>{"Re: your 'send' request\n> " + line +
                                       "\n\nThe document 'welcome' was sent to the following addresses:\n\n * "
                                       "bob@example.org\n * Carol@Example.fr\n * dave@example.de\n\n" +
                                       std::string(72, '-') +
                                       "\n\nFor your information, here is a copy of that document:\n\nFrom: " +
                                       c.shown + "\nSubject: Welcome/German\n\nwelcome in German"}));
    const std::string lines = transcript(run.id);
    for (const char* to : recipients) EXPECT_TRUE(holds(lines, std::string("SEND command succeeded to: '") + to + "'"));
    EXPECT_TRUE(holds(lines, "SEND command notification sent to admin: 'root@example.de'"));
  }
}

// Both ways in which nothing reaches a recipient: no document of that name, where the command
// stops before sending, and a sender that refuses one address, where the others are still served.
TEST_F(SendCommand, AMissingDocumentAndARefusedAddress) {
  command_run run = run_as("root@example.de", "login rootpw\nsend nodoc bob@example.org");
  EXPECT_EQ(run.parts, (std::deque<std::string>{"Re: your 'send' request\n> send nodoc bob@example.org\n\nSorry, but "
                                                "there is no document available with the name\n> nodoc"}));
  EXPECT_TRUE(sent_of_type("send-document").empty());
  EXPECT_TRUE(holds(transcript(run.id),
                    "SEND command failed because there is no document available with the name 'nodoc'"));

  // An address the sender refuses is never reported as sent.
  testing::internal::CaptureStderr();
  // The hex escape ends at the "@", which is no hex digit, so the address holds the control
  // character 1 directly before it.
  run = run_as("root@example.de", "login rootpw\nsend welcome bob@example.org bad\x01@example.org");
  const std::string errors = testing::internal::GetCapturedStderr();
  // The refusal is the sender's to report; it is no broken internal check.
  EXPECT_FALSE(holds(errors, "Assertion: ")) << errors;
  // The good address before the refused one still gets its document, and the refusal leaves no
  // entry.
  ASSERT_EQ(sent_of_type("send-document").size(), 1u);
  ASSERT_EQ(run.parts.size(), 1u);
  // The reply lists the two addresses under separate headings, so the administrator can see which
  // one got nothing.
  EXPECT_TRUE(holds(run.parts[0], "addresses:\n\n * bob@example.org\n\nThe document could not be sent to these "
                                  "addresses:\n\n * bad\x01@example.org\n\n---"))
      << run.parts[0];
  // The transcript reports the failure with the address as it was given, control character
  // included.
  EXPECT_TRUE(holds(transcript(run.id), "SEND command failed to: 'bad\x01@example.org'"));
}

}  // namespace
