// The administrators' commands by mail and the archive search, each from a
// stored command message to its rows and its one reply: add (name and
// address orders, quotes and parentheses, option words before and after the
// first address, further lists with and without rights, a member limit
// reached midway, refused and existing addresses, random passwords), del
// (one list and every list, member ids and look-alikes, administrators, all
// with and without noquiet, the notices stored for the removed members),
// purge (the sender's own address, another address by argument, member id,
// purge identifier or personal purge address, a login with rights on some
// lists, and the confirmation asked of the target otherwise) and search
// (repeated words, requesters by name and address, the size stop).
#include "incoming/one_incoming.h"

#include <gtest/gtest.h>

#include <regex>

#include "data/address_check.h"
#include "data/cache.h"
#include "data/docs.h"
#include "data/messages.h"
#include "data/outmail.h"
#include "data/people.h"
#include "foundation/mailfilters.h"
#include "incoming_fixture.h"

namespace {

// The match is exact and case-sensitive. An empty part is found in any text, which the password
// test relies on: a password left empty would make its EXPECT_FALSE checks fail instead of
// slipping through.
bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts matches that do not overlap, since the search resumes after the whole match: "aa" occurs
// twice in "aaaa", not three times. The part must not be empty, because the search position
// advances by its length.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// One reply part as the interpreter lays it out.
std::string part(const std::string& subject, const std::string& line, const std::string& text) {
  // The command line is quoted back after "> " exactly as it was mailed, so a test must pass the
  // line with its placeholders already filled in. The subject here is a line of the reply's body,
  // not a mail header.
  return subject + "\n> " + line + "\n\n" + text;
}

// Stands between two parts when one command yields several, as with the limit warnings ahead of
// the add result. The rule has 58 dashes; the one between search results has 72, so the two cannot
// be swapped.
const std::string kSep = "\n\n" + std::string(58, '-') + "\n\n";

// Fixture for the mailed commands. A test sets up member rows, mails a body through run_as, and
// then reads the outcome from three places: the global sent_messages, the stored outmail rows and
// the member rows. The first two pile up over a test, so a test that runs several messages has to
// clear whichever of them it checks before the next run.
class AdminCommands : public IncomingTest {
 protected:
  // The order matters: the base fixture comes first, then the extra tables, then the caches, and
  // last the one person who can log in without being made a list administrator.
  void SetUp() override {
    IncomingTest::SetUp();
    for (const char* table : {"people", "messages", "words"}) create_table(table);
    tovel_Regex::InitRegexp();
    // The caches take a snapshot when refreshed, so a list made later by a test stays unknown
    // until the refresh is repeated, as make_list does.
    ASSERT_EQ(Cache->refreshListSiteLookup(), tovel_success);
    ASSERT_EQ(Cache->refreshCommandWords(), tovel_success);
    ASSERT_EQ(Cache->refreshCommandAddresses(), tovel_success);
    // root gets rights on the lists through the server administrator flag alone; the site
    // administrator flag is explicitly off. The password is the one that the "login pw" line of
    // the test bodies gives.
    tovel_People root;
    root.setName("Root");
    root.setSite("Main");
    root.setEmailAddr("root@example.org");
    root.setPassword("pw");
    root.setServerAdm("T");
    root.setSiteAdmin("F");
    ASSERT_EQ(root.createNew(), tovel_success);
  }

  // A command message from the sender to the address, classified and run;
  // the inmail id.
  static std::string run_as(const std::string& sender, const std::string& body,
                            const std::string& to = "tovel@lists.example") {
    // The sender goes into both HdrFromSpc and HdrFrom, so tests using this helper cannot tell
    // which of the two a command reads. The search table queues its messages itself in order to
    // set them apart.
    const std::string id = queued({{"To", to},
                                   {"HdrFromSpc", sender},
                                   {"HdrFrom", sender},
                                   {"HdrAll", "From: " + sender + "\nSubject: \nTo: " + to},
                                   {"Body", body}});
    // The constructor already settles the destination from the queued row, so it can be checked
    // before anything runs. Mail to a list's purge address may classify as a list command, hence
    // the two accepted values. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    tovel_OneIncoming message(id);
    EXPECT_TRUE(message.destination == tovel_OneIncoming::DEST_COMMAND ||
                message.destination == tovel_OneIncoming::DEST_LIST_COMMAND)
        << message.destination;
    EXPECT_EQ(message.process_listserv(), tovel_success);
    return id;
  }

  // The one reply of the message, "" when there is none.
  static std::string reply() {
    // Looks through everything sent since the last clear. Two replies fail the check, and the
    // later one is returned. A test that runs a second message without clearing sent_messages must
    // therefore not call this.
    std::string body;
    size_t replies = 0;
    for (const sent_message& m : sent_messages)
      if (m.type == "command-notify") {
        body = m.body;
        ++replies;
      }
    EXPECT_LE(replies, 1u);
    return body;
  }

  // The server messages other than the reply, as "type to subject".
  static std::vector<std::string> notices() {
    // Keeps the order of sending, and comparing the whole vector also catches a notice nobody
    // expected. An empty vector means that nothing but the reply went out.
    std::vector<std::string> out;
    for (const sent_message& m : sent_messages)
      if (m.type != "command-notify") out.push_back(m.type + " " + m.to + " " + m.subject);
    return out;
  }

  // Returns the first message of the type, or null. The pointer leads into sent_messages, so it is
  // good only until that container is cleared or grows; callers assert that it is not null before
  // reading through it.
  static const sent_message* notice_of(const std::string& type) {
    for (const sent_message& m : sent_messages)
      if (m.type == type) return &m;
    return nullptr;
  }

  // Reads the row back from storage, so it shows what was saved and not the state of a message
  // object still in memory.
  static std::string transcript(const std::string& id) { return stored(id).at("Transact"); }

  // The stored many-member messages as "type list: ids".
  static std::set<std::string> stored_notices() {
    // A set, because the order in which lists are handled does not matter here. The ids of one
    // stored message are separated by a blank, so a notice to members 12 and 15 of mylist reads
    // "deleted-member mylist: 12 15".
    std::set<std::string> out;
    for (tovel_StringMap& row : outmail_rows()) out.insert(row["Type"] + " " + row["List"] + ": " + row["ID_ToSend"]);
    return out;
  }

  // Deletes the stored rows one at a time by their message id. Without this between table cases,
  // documents_of and stored_notices would count the messages of earlier cases too.
  static void clear_outmail() {
    for (tovel_StringMap& row : outmail_rows()) {
      tovel_OutMail gone(false);
      gone.setMessageID(row["MessageID"]);
      gone.deleteFromMessageID();
    }
  }

  // The row of the address on the list, empty when there is none.
  static tovel_StringMap row_of(const std::string& list, const std::string& address) {
    // A failed lookup and a missing row look the same to the caller: both give an empty map.
    // Reading a field of that map with [] yields "", so a test that needs to know whether the row
    // exists has to check empty().
    tovel_Members member;
    member.setList(list);
    member.setEmailAddr(address);
    tovel_StringMap row;
    if (member.getMemberByEmailAddrAndList() == tovel_success) member.getAll(row);
    return row;
  }

  // "-" marks a missing row and so differs from a member whose type is empty. An unsubscribed
  // member still has a row and gives "unsub".
  static std::string type_of(const std::string& list, const std::string& address) {
    tovel_StringMap row = row_of(list, address);
    return row.empty() ? "-" : row["MemberType"];
  }

  // Creates a normal member with the administrator flag, then sets the password in a second update
  // so that "login pw" works for this address. Returns the member id, or "" when the row could not
  // be created.
  static std::string list_admin(const std::string& list, const std::string& address) {
    return member_of(list, address, "normal", "", "IsListAdm", "T") == "<not created>"
               ? ""
               : set_password(list, address, "pw");
  }

  // The member must already exist on the list. The row is loaded before the change, so the update
  // writes back the other fields as they were read. The returned id comes from that loaded row.
  static std::string set_password(const std::string& list, const std::string& address, const std::string& pw) {
    tovel_Members member;
    member.setList(list);
    member.setEmailAddr(address);
    EXPECT_EQ(member.getMemberByEmailAddrAndList(), tovel_success);
    member.setPassword(pw);
    EXPECT_EQ(member.updateDatabase(), tovel_success);
    return member.getMemberID();
  }

  // A further list of site Main, known to the cache.
  static void make_list(const std::string& name, const std::string& goodbye = "") {
    // An empty goodbye leaves the list without a farewell document. The document named by a title
    // need not exist yet: the purge test creates the list first and the document after it.
    tovel_Lists row;
    row.setName(name);
    row.setTopic("T");
    row.setGoodbye(goodbye);
    ASSERT_EQ(row.createNew(), tovel_success);
    // SetUp filled this lookup before the new row existed, so without a second refresh the
    // commands would not know the list.
    ASSERT_EQ(Cache->refreshListSiteLookup(), tovel_success);
  }

  static void empty_lists() {
    for (const char* list : {"mylist", "my-list"}) {
      tovel_Members member;
      member.setList(list);
      member.deleteAllFromList(true);
    }
  }

  // A list points to this document by its title. The native title turns up as the subject of the
  // farewell and HdrAdd as an extra header, which is what the del and purge tests look for.
  static void goodbye_document(const std::string& title) {
    tovel_Docs doc;
    doc.setTitle(title);
    doc.setLanguage("English");
    doc.setDocType("text");
    doc.setNativTitle("Farewell from mylist");
    doc.setBody("We are sorry to see you go.");
    doc.setAuthor("owner");
    doc.setSite("Main");
    doc.setHdrAdd("X-Goodbye: 1");
    ASSERT_EQ(doc.createNew(), tovel_success);
  }
};

// ---- add ----

// How many welcome and confirmation sends the message made: one stored or
// sent message per list.
struct document_sends {
  // Both counts are of lists, not of members. The defaulted comparison lets a test check the pair
  // in one EXPECT_EQ, written in the tables as {welcome, confirmation}.
  size_t welcome = 0, confirmation = 0;
  bool operator==(const document_sends&) const = default;
};

// Besides the rows passed in, this reads the global sent_messages, so both sources must be cleared
// before the message under test. Collecting list names in sets is what makes two welcomes on the
// same list count as one.
document_sends documents_of(const std::vector<tovel_StringMap>& outmail) {
  std::set<std::string> welcome_lists, confirmation_lists;
  for (const tovel_StringMap& row : outmail) {
    if (row.at("Type") == "hello") welcome_lists.insert(row.at("List"));
    if (row.at("Type") == "confirm-request") confirmation_lists.insert(row.at("List"));
  }
  // A document may have been stored for many members or sent straight away. A list found in both
  // places still counts once, because the same sets are filled.
  for (const sent_message& m : sent_messages) {
    if (m.type == "hello") welcome_lists.insert(m.list);
    if (m.type == "confirm-request") confirmation_lists.insert(m.list);
  }
  return {welcome_lists.size(), confirmation_lists.size()};
}

// The results must end with a newline of their own; two more follow. With one result line the part
// therefore closes with three newlines.
std::string add_reply(const std::string& line, const std::string& results) {
  return part("Re: your add request", line, "The following was the result of your ADD command:\n\n" + results +
                                                "\n\n");
}

// Words ahead of the first address are read as lists and options, and words after it as parts of
// names. Hence "sendconfirm" before Bob makes him a "confirm" member, while the same word between
// Amy and Zed gives a member named "sendconfirm Zed". A closing "quiet" still works as an option,
// although other trailing words are dropped.
TEST_F(AdminCommands, AddParsesNamesAddressesOptionsAndLists) {
  // One table row: who logs in, the line mailed, and what must then be found in the reply, in the
  // member rows and among the documents sent. Only the member rows named here are checked, so a
  // row that must not exist has to be listed with "-".
  struct add_case {
    const char* name;
    std::string admin;   // the login's address
    std::string line;
    std::string results;  // the lines of the reply's result text
    // "list address" -> "FullName/MemberType", "-" for no row
    std::vector<std::pair<std::string, std::string>> rows;
    // With two lists, {2, 0} is a welcome on each, {1, 0} a welcome on one only, and {0, 2} a
    // confirmation request on each.
    document_sends documents;
  };
  const std::string R = "root@example.org";
  const add_case cases[] = {
      {"name before the address in brackets", R, "add mylist Bob Smith <bob@example.org>",
       "Added: bob@example.org (Bob Smith) to 'mylist'\n",
       {{"mylist bob@example.org", "Bob Smith/normal"}}, {1, 0}},
      {"name after a single address", R, "add mylist bob@example.org Bob Smith",
       "Added: bob@example.org (Bob Smith) to 'mylist'\n", {{"mylist bob@example.org", "Bob Smith/normal"}},
       {1, 0}},
      {"quoted name", R, "add mylist \"Bob Smith\" <bob@example.org>",
       "Added: bob@example.org (Bob Smith) to 'mylist'\n", {{"mylist bob@example.org", "Bob Smith/normal"}},
       {1, 0}},
      {"name in parentheses", R, "add mylist (Bob Smith) bob@example.org",
       "Added: bob@example.org (Bob Smith) to 'mylist'\n", {{"mylist bob@example.org", "Bob Smith/normal"}},
       {1, 0}},
      {"two addresses in address order, trailing words dropped", R,
       "add mylist Zed <zed@example.org> Amy <amy@example.org> left over",
       "Added: amy@example.org (Amy) to 'mylist'\nAdded: zed@example.org (Zed) to 'mylist'\n",
       {{"mylist amy@example.org", "Amy/normal"}, {"mylist zed@example.org", "Zed/normal"}}, {1, 0}},
      {"the last name of an address given twice wins", R, "add mylist Bob <bob@example.org> Robert bob@example.org",
       "Added: bob@example.org (Robert) to 'mylist'\n", {{"mylist bob@example.org", "Robert/normal"}}, {1, 0}},
      {"quiet after the address", R, "add mylist Bob <bob@example.org> quiet",
       "Added (quiet): bob@example.org (Bob) to 'mylist'\n", {{"mylist bob@example.org", "Bob/normal"}}, {0, 0}},
      {"an option after the first address is part of the next name", R,
       "add mylist Amy <amy@example.org> sendconfirm Zed <zed@example.org>",
       "Added: amy@example.org (Amy) to 'mylist'\nAdded: zed@example.org (sendconfirm Zed) to 'mylist'\n",
       {{"mylist zed@example.org", "sendconfirm Zed/normal"}}, {1, 0}},
      {"a list after the first address is part of the next name", R,
       "add mylist Amy <amy@example.org> my-list Zed <zed@example.org>",
       "Added: amy@example.org (Amy) to 'mylist'\nAdded: zed@example.org (my-list Zed) to 'mylist'\n",
       {{"my-list zed@example.org", "-"}}, {1, 0}},
      {"sendconfirm before the address", R, "add mylist sendconfirm Bob <bob@example.org>",
       "Added: bob@example.org (Bob) to 'mylist'\n", {{"mylist bob@example.org", "Bob/confirm"}}, {0, 1}},
      {"a further list", R, "add mylist my-list Bob <bob@example.org>",
       "Added: bob@example.org (Bob) to 'mylist'\nAdded: bob@example.org (Bob) to 'my-list'\n",
       {{"mylist bob@example.org", "Bob/normal"}, {"my-list bob@example.org", "Bob/normal"}}, {2, 0}},
      {"onehello welcomes on the first list only", R, "add mylist my-list onehello Bob <bob@example.org>",
       "Added: bob@example.org (Bob) to 'mylist'\nAdded: bob@example.org (Bob) to 'my-list'\n",
       {{"my-list bob@example.org", "Bob/normal"}}, {1, 0}},
      {"oneconfirm confirms on the first list only", R, "add mylist my-list oneconfirm Bob <bob@example.org>",
       "Added: bob@example.org (Bob) to 'mylist'\nAdded: bob@example.org (Bob) to 'my-list'\n",
       {{"mylist bob@example.org", "Bob/confirm"}, {"my-list bob@example.org", "Bob/confirm"}}, {0, 1}},
      {"sendconfirm with quiet confirms everywhere", R, "add mylist quiet my-list sendconfirm Bob <bob@example.org>",
       "Added (quiet): bob@example.org (Bob) to 'mylist'\nAdded (quiet): bob@example.org (Bob) to 'my-list'\n",
       {{"my-list bob@example.org", "Bob/confirm"}}, {0, 2}},
      {"a further list the login may not administer", "owner@example.org",
       "add mylist my-list Bob <bob@example.org>",
       "Added: bob@example.org (Bob) to 'mylist'\n* You do not have security rights to the 'my-list' mailing "
       "list.\n",
       {{"mylist bob@example.org", "Bob/normal"}, {"my-list bob@example.org", "-"}}, {1, 0}},
      {"a command address is refused on its own line", R,
       "add mylist Daemon <MAILER-DAEMON@example.org> Bob <bob@example.org>",
       "Unable to add: MAILER-DAEMON@example.org (Daemon) to 'mylist'\nAdded: bob@example.org (Bob) to 'mylist'\n",
       {{"mylist MAILER-DAEMON@example.org", "-"}, {"mylist bob@example.org", "Bob/normal"}}, {1, 0}},
      {"no acceptable address", R, "add mylist my-list Bob Smith bob@", 
       "No valid e-mail addresses to add to list: mylist.\nNo valid e-mail addresses to add to list: my-list.\n",
       {}, {0, 0}},
      {"a normal member stays", R, "add mylist Ann <ann@example.org>", "Already a member: ann@example.org (Ann) of "
       "'mylist'\n", {{"mylist ann@example.org", "Ann Example/normal"}}, {0, 0}},
      {"a pending private member is made anew", R, "add mylist Carol <carol@example.org>",
       "Added: carol@example.org (Carol) to 'mylist'\n", {{"mylist carol@example.org", "Carol/normal"}}, {1, 0}},
  };
  // Each case starts from the same members and from no mail, so the cases do not depend on their
  // order in the table.
  for (const add_case& c : cases) {
    SCOPED_TRACE(c.name);
    empty_lists();
    clear_outmail();
    sent_messages.clear();
    // The owner has rights on mylist and none on my-list. That is how the case with this login
    // gets one list accepted and the other refused in a single command.
    list_admin("mylist", "owner@example.org");
    // Ann's stored name differs from the "Ann" in the command, so the expected "Ann
    // Example/normal" shows that an existing member's name is not overwritten, even though the
    // reply prints the name as typed.
    member_of("mylist", "ann@example.org", "normal", "Ann Example");
    // The id is kept so that the case adding Carol can tell a new row from an updated one: after
    // the command her address must carry a different member id.
    const std::string carol = member_of("mylist", "carol@example.org", "private", "C");
    const std::string id = run_as(c.admin, "login pw\n" + c.line);
    EXPECT_EQ(reply(), add_reply(c.line, c.results));
    ASSERT_NE(notice_of("command-notify"), nullptr);
    EXPECT_EQ(notice_of("command-notify")->to, c.admin);
    for (const auto& [key, expected] : c.rows) {
      const std::string list = key.substr(0, key.find(' ')), address = key.substr(key.find(' ') + 1);
      tovel_StringMap row = row_of(list, address);
      EXPECT_EQ(row.empty() ? "-" : row["FullName"] + "/" + row["MemberType"], expected) << key;
      // Ann's row was made by the test setup and not by the add command, so it is left out of the
      // check on the subscription type that add gives.
      if (!row.empty() && std::string(c.name) != "a normal member stays") EXPECT_EQ(row["SubType"], "mail") << key;
    }
    EXPECT_EQ(documents_of(outmail_rows()), c.documents);
    if (std::string(c.name) == "a pending private member is made anew") {
      EXPECT_NE(row_of("mylist", "carol@example.org")["MemberID"], carol);
      EXPECT_TRUE(holds(transcript(id), "Email address: 'carol@example.org' was a previously unapproved private "
                                        "list member, so immediately deleted them at id #:" + carol));
    }
  }
}

// Words split an address written with a blank in it; taking the piece that
// holds the "@" would add someone nobody named, so the whole is refused.
TEST_F(AdminCommands, AnAddressWithABlankIsRefusedWhole) {
  // The first text follows each refused address. The second comes only when no address is left to
  // add: with Bob in the same command, his "Added" line takes its place.
  const std::string blank = ": an e-mail address cannot hold a blank\n";
  const std::string none = "No valid e-mail addresses to add to list: mylist.\n";
  const struct {
    const char* name;
    std::string line, results;
    // Must keep the order in which the loop below probes the addresses, because the two vectors
    // are compared element by element.
    std::vector<std::string> rows;  // the addresses on mylist afterwards, besides the owner
  } cases[] = {
      {"a blank inside the brackets", "add mylist Two Words <two words@example.org>",
       "Not added: <two words@example.org> (Two Words)" + blank + none, {}},
      {"a blank after the at sign", "add mylist Ann Two <two@ example.org>",
       "Not added: <two@ example.org> (Ann Two)" + blank + none, {}},
      {"a quoted address with a blank", "add mylist \"two words@example.org\"",
       "Not added: \"two words@example.org\"" + blank + none, {}},
      {"the next address is still added", "add mylist Two Words <two words@example.org> Bob <bob@example.org>",
       "Not added: <two words@example.org> (Two Words)" + blank + "Added: bob@example.org (Bob) to 'mylist'\n",
       {"bob@example.org"}},
      {"an unclosed bracket in one word is the address", "add mylist Bob <bob@example.org",
       "Added: bob@example.org (Bob) to 'mylist'\n", {"bob@example.org"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    empty_lists();
    clear_outmail();
    sent_messages.clear();
    list_admin("mylist", "owner@example.org");
    run_as("root@example.org", "login pw\n" + c.line);
    EXPECT_EQ(reply(), add_reply(c.line, c.results));
    std::vector<std::string> addresses;
    for (const char* address : {"two@example.org", "words@example.org", "two words@example.org", "bob@example.org",
                                "\"two words@example.org\"", "<two words@example.org>"})
      if (!row_of("mylist", address).empty()) addresses.push_back(address);
    EXPECT_EQ(addresses, c.rows);
  }
  // Runs on top of what the last case left behind. That does no harm, since only the transcript of
  // this one message is read and reply() is not called again.
  EXPECT_TRUE(holds(transcript(run_as("root@example.org", "login pw\nadd mylist X <x y@example.org>")),
                    "ADD refused '<x y@example.org>' because an e-mail address cannot hold a blank"));
}

// Four addresses go to two lists, and only mylist has a small limit. The test shows that reaching
// the limit ends the work on that list alone, while the next list still takes all four.
TEST_F(AdminCommands, AFullListEndsItsAddressesAndANearlyFullOneWarns) {
  set_list({{"MaxMembers", "20"}});
  for (int i = 0; i < 18; ++i) member_of("mylist", "m" + std::to_string(i) + "@example.org", "normal");
  // Makes 19 rows on a list limited to 20. If this row were counted, only Amy would fit; it is
  // not, so Bob gets in as well.
  member_of("mylist", "gone@example.org", "unsub");
  const std::string line = "add mylist my-list amy@example.org bob@example.org cat@example.org dan@example.org";
  const std::string id = run_as("root@example.org", "login pw\n" + line);
  // Traced on mylist: Amy is the 19th member and Bob the 20th, Cat meets the full list, and Dan is
  // not tried and has no line of his own. The warning and the refusal are separate parts placed
  // ahead of this result, under the subject of a subscribe request.
  const std::string results =
      "Added: amy@example.org to 'mylist'\nAdded: bob@example.org to 'mylist'\n"
      "This list has reached its maximum subscriber limit. Add aborted.\n"
      "Added: amy@example.org to 'my-list'\nAdded: bob@example.org to 'my-list'\n"
      "Added: cat@example.org to 'my-list'\nAdded: dan@example.org to 'my-list'\n";
  // Unsubscribed rows do not count: 18 normal members of 20, then 19 (one
  // free position), then none.
  EXPECT_EQ(reply(), part("Re: your subscribe request", line,
                          "Note: this list is close to its maximum subscriber limit, with only\n1 new subscriber "
                          "positions available.") +
                         kSep +
                         part("Re: your subscribe request", line,
                              "Sorry, but this mailing list has reached its maximum subscriber limit.\n\n") +
                         kSep + add_reply(line, results));
  // Cat was refused and Dan came after the abort, so neither may have a row on mylist. Dan's row
  // on my-list shows that the abort did not carry over.
  EXPECT_EQ(type_of("mylist", "cat@example.org"), "-");
  EXPECT_EQ(type_of("mylist", "dan@example.org"), "-");
  EXPECT_EQ(type_of("my-list", "dan@example.org"), "normal");
  const std::string t = transcript(id);
  EXPECT_TRUE(holds(t, "This list is close to its maximum subscriber limit, with only 1 new subscriber positions "
                       "available."));
  EXPECT_TRUE(holds(t, "ADD command failed because this list has reached its maximum subscriber limit"));
  // The full list leaves the flag of the last address created as it was.
  EXPECT_EQ(occurrences(t, "Notification was sent to admin that ADD command succeeded"), 2u);
}

// The two settings go on mylist only, with my-list as the control: the same command adds the same
// two people there, and they must get neither a password nor a number of needed approvals.
TEST_F(AdminCommands, APasswordListGivesEveryNewMemberARandomPassword) {
  set_list({{"PasswdReqd", "2"}});
  set_list({{"ApproveNum", "3"}});
  const std::string id = run_as("root@example.org", "login pw\nadd mylist my-list amy@example.org bob@example.org");
  // Two lower-case words joined by a hyphen. regex_match compares the whole password, so anything
  // before or after the pair fails.
  const std::regex two_words("[a-z]+-[a-z]+");
  std::string transcript_text = transcript(id);
  for (const char* address : {"amy@example.org", "bob@example.org"}) {
    tovel_StringMap row = row_of("mylist", address);
    EXPECT_TRUE(std::regex_match(row["Password"], two_words)) << row["Password"];
    // The password must show up neither in the stored transcript nor in the administrator's reply.
    // The transcript says only that one was assigned, and the member learns it from the welcome.
    EXPECT_FALSE(holds(transcript_text, row["Password"]));
    EXPECT_FALSE(holds(reply(), row["Password"]));
    EXPECT_EQ(row["NumAppNeed"], "3");
    // The other list asks for no password.
    EXPECT_EQ(row_of("my-list", address)["Password"], "");
    EXPECT_EQ(row_of("my-list", address)["NumAppNeed"], "0");
  }
  // One line for each of the two addresses on mylist. A count of four would mean that my-list had
  // assigned passwords as well.
  EXPECT_EQ(occurrences(transcript_text, "A random password was assigned to '"), 2u);
  // Where the welcome text exists, it names the password through the merge tag.
  for (const tovel_StringMap& row : outmail_rows())
    if (row.at("Type") == "hello" && row.at("List") == "mylist")
      EXPECT_TRUE(holds(row.at("Body"), "Note: the password \"$subst('recip.password')\" has been assigned to you."));
}

// Covers three ways to be turned away: a login without rights on the list, a list that does not
// exist, and a command without arguments.
TEST_F(AdminCommands, AddToAnUnknownListOrWithoutRightsIsRefused) {
  list_admin("mylist", "owner@example.org");
  run_as("owner@example.org", "login pw\nadd my-list Bob <bob@example.org>");
  EXPECT_TRUE(holds(reply(), "You must first login and have admin rights before using an administrator command."))
      << reply();
  EXPECT_EQ(type_of("my-list", "bob@example.org"), "-");
  sent_messages.clear();
  // Straight to the handler, as a caller that skipped the interpreter's test would.
  tovel_OneIncoming message(queued({{"To", "tovel@lists.example"}, {"HdrFromSpc", "root@example.org"}}));
  // The handler is given the split words with the command word itself first. No mailed line has
  // been interpreted, so the expected reply part has no "> " line under its subject.
  EXPECT_EQ(message.do_command_Add("nolist", {"add", "bob@example.org"}, "root@example.org"), tovel_success);
  ASSERT_EQ(message.responseParts.size(), 1u);
  EXPECT_EQ(message.responseParts[0], "Re: your add request\n\nSorry, there is no list by the name of 'nolist'");
  // With nothing after the command word the handler returns a failure, while an unknown list
  // counts as success because it is answered in the reply.
  EXPECT_EQ(message.do_command_Add("mylist", {"add"}, "root@example.org"), tovel_failure);
}

// ---- del ----

TEST_F(AdminCommands, DelUnsubscribesByAddressAndMemberIdAndTellsTheMembers) {
  // The table covers how the argument is read and who is told. An argument is taken as a member id
  // only if it is a plain number without a leading zero: with Ann's id being 12, "12" finds her,
  // while "012" and "12abc" are looked up as addresses and find nobody.
  struct del_case {
    const char* name;
    std::string admin;
    // Member ids are known only once the rows of a case exist, so the table holds tags that are
    // filled in inside the loop. {bob2} is Bob's separate membership on my-list.
    std::string line;     // {ann}, {bob}, {zed}, {own} stand for member ids
    std::string results;  // the reply's text, same placeholders
    std::set<std::string> unsubscribed;  // "list address"
    std::set<std::string> notices;       // stored: "type list: ids"
  };
  const std::string R = "root@example.org";
  // The heading also stands above lines that only report a problem, such as an address not found
  // on a named list. The other text is used when there is nothing at all to report, as for an
  // unknown member id or an address missing from every list.
  const std::string heading = "Your delete command unsubscribed members from the following lists: \n\n";
  const std::string none = "Your delete command did not find any members to unsubscribe.";
  // "all" leaves administrators alone, so mylist with its owner, Ann and Bob reports 2 members;
  // the owner goes only when named. "all" also tells nobody unless "noquiet" is given, the reverse
  // of a single address, which is announced unless "quiet" is. With "*" the reply gives a count
  // for each list and no line for the members.
  const del_case cases[] = {
      {"one address", R, "del mylist ann@example.org",
       heading + "mylist: 1 members unsubscribed\ndeleted member: ( {ann} ) ann@example.org\r\n\n",
       {"mylist ann@example.org"}, {"deleted-member mylist: {ann}"}},
      {"quiet", R, "del mylist ann@example.org quiet",
       heading + "mylist: 1 members unsubscribed\ndeleted member: ( {ann} ) ann@example.org\r\n\n",
       {"mylist ann@example.org"}, {}},
      {"brackets and letter case", R, "del mylist <ANN@Example.org>",
       heading + "mylist: 1 members unsubscribed\ndeleted member: ( {ann} ) ann@example.org\r\n\n",
       {"mylist ann@example.org"}, {"deleted-member mylist: {ann}"}},
      {"a member id", R, "del mylist {ann}",
       heading + "mylist: 1 members unsubscribed\ndeleted member: ( {ann} ) ann@example.org\r\n\n",
       {"mylist ann@example.org"}, {"deleted-member mylist: {ann}"}},
      {"a leading zero makes an address", R, "del mylist 0{ann}",
       heading + "* No member found with the email address '0{ann}' on list: 'mylist'\n\n", {}, {}},
      {"trailing letters make an address", R, "del mylist {ann}abc",
       heading + "* No member found with the email address '{ann}abc' on list: 'mylist'\n\n", {}, {}},
      {"a member id of another list", R, "del mylist {zed}",
       heading + "* Member number '{zed}' with email address 'zed@example.org' belongs to a different list: "
                 "'my-list'\nand therefore could not be deleted.\n\n",
       {}, {}},
      {"a member id without a row", R, "del mylist 99999", none, {}, {}},
      {"a list administrator named on the list", R, "del mylist owner@example.org",
       heading + "mylist: 1 members unsubscribed\ndeleted member: ( {own} ) owner@example.org\r\n\n",
       {"mylist owner@example.org"}, {"deleted-member mylist: {own}"}},
      {"all is quiet", R, "del mylist all",
       heading + "mylist: 2 members unsubscribed\ndeleted member: ( {ann} ) ann@example.org\r\n"
                 "deleted member: ( {bob} ) bob@example.org\r\n\n",
       {"mylist ann@example.org", "mylist bob@example.org"}, {}},
      {"all with noquiet", R, "del mylist noquiet all",
       heading + "mylist: 2 members unsubscribed\ndeleted member: ( {ann} ) ann@example.org\r\n"
                 "deleted member: ( {bob} ) bob@example.org\r\n\n",
       {"mylist ann@example.org", "mylist bob@example.org"}, {"deleted-member mylist: {ann} {bob}"}},
      {"every list", R, "del * bob@example.org",
       heading + "my-list: 1 members unsubscribed\nmylist: 1 members unsubscribed\n\n",
       {"mylist bob@example.org", "my-list bob@example.org"},
       {"deleted-member mylist: {bob}", "deleted-member my-list: {bob2}"}},
      {"every list the login may administer", "owner@example.org", "del * bob@example.org",
       heading + "mylist: 1 members unsubscribed\n\n", {"mylist bob@example.org"},
       {"deleted-member mylist: {bob}"}},
      {"every list with quiet", R, "del * bob@example.org quiet",
       heading + "my-list: 1 members unsubscribed\nmylist: 1 members unsubscribed\n\n",
       {"mylist bob@example.org", "my-list bob@example.org"}, {}},
      {"nobody found on every list", R, "del * nobody@example.org", none, {}, {}},
  };
  for (const del_case& c : cases) {
    SCOPED_TRACE(c.name);
    empty_lists();
    clear_outmail();
    sent_messages.clear();
    // Made anew for each case, since the case that names the owner takes his administrator rights
    // away.
    const std::string own = list_admin("mylist", "owner@example.org");
    const std::map<std::string, std::string> ids = {
        {"{ann}", member_of("mylist", "ann@example.org", "normal")},
        {"{bob}", member_of("mylist", "bob@example.org", "normal")},
        {"{bob2}", member_of("my-list", "bob@example.org", "normal")},
        {"{zed}", member_of("my-list", "zed@example.org", "normal")},
        {"{own}", own}};
    // Replaces each tag until none is left, which ends because an id contains no tag. The closing
    // brace belongs to the tag, so "{bob}" does not match inside "{bob2}".
    auto fill = [&](std::string text) {
      for (const auto& [tag, id] : ids)
        for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag)) text.replace(at, tag.size(), id);
      return text;
    };
    // Filled before sending, because the reply quotes the line with the real ids and the expected
    // text has to do the same.
    const std::string line = fill(c.line);
    run_as(c.admin, "login pw\n" + line);
    EXPECT_EQ(reply(), part("Re: your delete request", line, fill(c.results)));
    // Goes over each list and address in turn, not just those the case removes, so a member
    // unsubscribed by mistake is caught as well.
    for (const char* list : {"mylist", "my-list"})
      for (const char* address : {"ann@example.org", "bob@example.org", "zed@example.org", "owner@example.org"}) {
        const std::string key = std::string(list) + " " + address, type = type_of(list, address);
        // Some pairs have no row in this setup, such as Zed on mylist, and there is nothing to
        // compare for them.
        if (type == "-") continue;
        EXPECT_EQ(type, c.unsubscribed.count(key) ? "unsub" : "normal") << key;
        if (type == "unsub") EXPECT_FALSE(row_of(list, address)["DateUnsub"].empty()) << key;
      }
    // The expected notices carry tags too. An empty set is a check of its own: a quiet case must
    // have stored no message for the members.
    std::set<std::string> expected;
    for (const std::string& notice : c.notices) expected.insert(fill(notice));
    EXPECT_EQ(stored_notices(), expected);
    // An administrator removed by name keeps no rights.
    EXPECT_EQ(row_of("mylist", "owner@example.org")["IsListAdm"],
              c.unsubscribed.count("mylist owner@example.org") ? "F" : "T");
  }
}

// The login is root, who has rights on both lists, so what stops the removal is the administrator
// flag on the target's own row. The same address is an ordinary member of my-list and is removed
// there, which gives one reply with a refusal and a success.
TEST_F(AdminCommands, DelOnEveryListProtectsListAdministrators) {
  list_admin("mylist", "owner@example.org");
  member_of("my-list", "owner@example.org", "normal");
  const std::string line = "del * owner@example.org";
  run_as("root@example.org", "login pw\n" + line);
  EXPECT_EQ(reply(), part("Re: your delete request", line,
                          "Sorry, but because 'owner@example.org' is a list administrator of mylist\nyou cannot "
                          "delete this member by email.  This is a security precaution.\n\nTo delete this member, "
                          "please specify a list name in 'delete', and do not use '*'.") +
                         kSep +
                         part("Re: your delete request", line,
                              "Your delete command unsubscribed members from the following lists: \n\nmy-list: 1 "
                              "members unsubscribed\n\n"));
  EXPECT_EQ(type_of("mylist", "owner@example.org"), "normal");
  EXPECT_EQ(row_of("mylist", "owner@example.org")["IsListAdm"], "T");
  EXPECT_EQ(type_of("my-list", "owner@example.org"), "unsub");
}

// One command removes Ann from two lists, one with a goodbye document and one whose setting names
// a title that does not exist.
TEST_F(AdminCommands, DelSendsTheListsGoodbyeDocumentWhenItHasOne) {
  goodbye_document("mylist goodbye");
  set_list({{"Goodbye", "mylist goodbye"}});
  set_list({{"Goodbye", "no such document"}}, "my-list");
  const std::string ann = member_of("mylist", "ann@example.org", "normal");
  const std::string ann2 = member_of("my-list", "ann@example.org", "normal");
  // Exactly one stored message is expected afterwards. The goodbye takes the place of the
  // "deleted-member" notice that lists without a goodbye setting send, so no such notice may
  // appear for either list.
  const std::string id = run_as("root@example.org", "login pw\ndel * ann@example.org");
  // A list whose goodbye document has no copy sends nothing at all.
  EXPECT_EQ(stored_notices(), std::set<std::string>{"goodbye mylist: " + ann});
  const tovel_StringMap row = outmail_rows().front();
  EXPECT_TRUE(holds(row.at("HdrAll"), "Subject: Farewell from mylist")) << row.at("HdrAll");
  EXPECT_TRUE(holds(row.at("HdrAll"), "X-Goodbye: 1")) << row.at("HdrAll");
  EXPECT_EQ(row.at("Priority"), "6");
  EXPECT_TRUE(holds(transcript(id), "Sent goodbye document titled 'mylist goodbye' to 1 unsubscribed members of "
                                    "list 'mylist'"));
  // The missing document affects only the mail; the membership itself is still ended.
  EXPECT_EQ(type_of("my-list", "ann@example.org"), "unsub");
  (void)ann2;
}

// ---- purge ----

TEST_F(AdminCommands, PurgeOfAnotherAddressNeedsProofOrIsConfirmedFirst) {
  // The table sorts out when a purge takes effect at once. That happens for the sender's own
  // address, for a personal purge address with the right check, and for a login on the lists it
  // has rights on. Otherwise the target is asked and the memberships stay "normal".
  struct purge_case {
    const char* name;
    std::string sender;
    std::string body;  // {ann} stands for ann's mylist member id
    // The check is joined to the member id without a separator. A wrong one makes the address
    // prove nothing: the request then falls back to the sender, so Joe is told that he is not a
    // member and Ann is left alone.
    std::string to;    // "" for the server's command address; {check} for ann's keyed check
    // ann's MemberType on mylist and my-list afterwards
    std::string on_mylist, on_my_list;
    // A bare "purge" sends no "purged" notice, while a purge of an address given by argument or by
    // personal purge address does, even when that address is the sender's own in another letter
    // case.
    std::vector<std::string> notices;  // "type to subject" of the server messages besides the reply
    std::string reply_holds;
  };
  const std::string purged = "purged ann@example.org Re: your purge request";
  const std::string confirm = "purge-conf-req ann@example.org Your confirmation is needed";
  const std::string asked = "A confirmation request was sent to 'ann@example.org'.";
  // The cases append the list names and the closing rule to this text. "done" followed by mylist
  // and the rule thus also proves that my-list was not purged, although the reply is only searched
  // for the text.
  const std::string done = "ann@example.org\nhas been unsubscribed from the following mailing lists:\n\n";
  const purge_case cases[] = {
      {"own address", "ann@example.org", "purge", "", "unsub", "unsub", {},
       done + " * mylist\n * my-list\n\n\n---\n\n"},
      {"own address named, any case", "Ann@Example.org", "purge ann@example.org", "", "unsub", "unsub", {purged},
       done + " * mylist\n * my-list\n\n\n---\n\n"},
      {"another address by argument", "joe@example.org", "purge ann@example.org", "", "normal", "normal", {confirm},
       asked},
      {"another address by member id", "joe@example.org", "purge {ann}", "", "normal", "normal", {confirm}, asked},
      {"the purge address with an identifier in the body", "joe@example.org", "please remove [ann@example.org]",
       "purge-mylist@lists.example", "normal", "normal", {confirm}, asked},
      {"the member's personal purge address", "joe@example.org", "bye",
       "purge-mylist-{ann}{check}@lists.example", "unsub", "unsub", {purged},
       done + " * mylist\n * my-list\n\n\n---\n\n"},
      {"a personal purge address with a wrong check purges the sender", "joe@example.org", "bye",
       "purge-mylist-{ann}QQQQQQQQ@lists.example", "normal", "normal", {},
       "Sorry, but your email address: joe@example.org\nis not listed as a member of a mailing list."},
      {"a login with rights on one of the lists", "owner@example.org", "login pw\npurge ann@example.org", "",
       "unsub", "normal", {purged}, done + " * mylist\n\n\n---\n\n"},
      {"a become does not make the address the sender's own", "owner@example.org",
       "login pw\nbecome ann@example.org\npurge", "", "unsub", "normal", {}, done + " * mylist\n\n\n---\n\n"},
      {"a login without rights on the lists", "other@example.org", "login pw\npurge ann@example.org", "", "normal",
       "normal", {confirm}, asked},
      {"a server administrator", "root@example.org", "login pw\npurge ann@example.org", "", "unsub", "unsub",
       {purged}, done + " * mylist\n * my-list\n\n\n---\n\n"},
      {"neither address nor member id", "ann@example.org", "purge abc", "", "normal", "normal", {},
       "Sorry, your purge request couldn't be completed because the purge argument: 'abc' was neither an e-mail "
       "address nor a member ID."},
      {"a number that is no member's id", "ann@example.org", "purge 99999", "", "normal", "normal", {},
       "the purge argument: '99999' was neither"},
  };
  // other@example.org administers a list of its own, none of ann's.
  make_list("third");
  // A login that is valid but has no rights on Ann's lists. It must be treated like any stranger,
  // with a confirmation request sent to Ann.
  list_admin("third", "other@example.org");
  for (const purge_case& c : cases) {
    SCOPED_TRACE(c.name);
    empty_lists();
    sent_messages.clear();
    // The owner has rights on mylist only, which is why the purges under this login leave Ann's
    // my-list membership "normal".
    list_admin("mylist", "owner@example.org");
    const std::string ann = member_of("mylist", "ann@example.org", "normal");
    member_of("my-list", "ann@example.org", "normal");
    // The check depends on the list name and on Ann's member id, so it is worked out again in each
    // case, after her row has been made.
    auto fill = [&](std::string text) {
      for (const auto& [tag, value] :
           {std::pair<std::string, std::string>{"{ann}", ann}, {"{check}", PersonalAddressCheck("mylist", ann)}})
        for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag))
          text.replace(at, tag.size(), value);
      return text;
    };
    // The address is filled in like the body, since the personal purge address contains both tags.
    // An empty one stands for the server's command address.
    run_as(c.sender, fill(c.body), c.to.empty() ? "tovel@lists.example" : fill(c.to));
    EXPECT_EQ(type_of("mylist", "ann@example.org"), c.on_mylist);
    EXPECT_EQ(type_of("my-list", "ann@example.org"), c.on_my_list);
    EXPECT_EQ(notices(), c.notices);
    EXPECT_TRUE(holds(reply(), c.reply_holds)) << reply();
  }
}

TEST_F(AdminCommands, TheConfirmationRequestNamesTheTargetsPurgeAddress) {
  // The first membership a purge would change gives the address.
  list_admin("mylist", "ann@example.org");
  member_of("my-list", "ann@example.org", "unsub");
  make_list("third");
  const std::string on_third = member_of("third", "ann@example.org", "normal");
  const std::string id = run_as("joe@example.org", "purge ann@example.org");
  const sent_message* request = notice_of("purge-conf-req");
  ASSERT_NE(request, nullptr);
  // Built the way the command must build it: "purge-", the list, "-", the member id, and directly
  // after it the check for that list and member. It is used again below as the recipient of the
  // answer.
  const std::string address = "purge-third-" + on_third + PersonalAddressCheck("third", on_third) + "@lists.example";
  const tovel_StringMap row = stored(id);
  // After the rule the request carries the headers and body of the message that asked for the
  // purge, so the target can see who wrote and what was sent.
  EXPECT_EQ(request->body, "Your email address 'ann@example.org' was submitted by 'joe@example.org' to be\n"
                           "unsubscribed from all mailing lists.\n\nTo confirm, send an email message to\n" +
                               address + "\n\nIf you do not want this, do nothing.\n\n---\n\n" + row.at("HdrAll") +
                               "\n\n" + row.at("Body"));
  EXPECT_EQ(request->priority, "7");
  EXPECT_EQ(request->from, "tovel@lists.example");
  EXPECT_EQ(request->to, "ann@example.org");
  EXPECT_EQ(reply(), part("Re: your purge request", "purge ann@example.org",
                          "A confirmation request was sent to 'ann@example.org'."));
  // Asking alone changes nothing; the membership must still be in place before the answer is
  // mailed.
  EXPECT_EQ(type_of("third", "ann@example.org"), "normal");

  // Mail to that address carries out the purge.
  sent_messages.clear();
  // The text "yes" plays no part; the address carries the proof. Joe sends it and not Ann, so it
  // is not the sender who authorizes the purge.
  run_as("joe@example.org", "yes", address);
  EXPECT_EQ(type_of("third", "ann@example.org"), "unsub");
  // The confirmed purge still leaves an administrator's membership untouched.
  EXPECT_EQ(type_of("mylist", "ann@example.org"), "normal");
}

// Ann purges herself while holding three kinds of membership: administrator on mylist,
// unsubscribed on my-list and normal on third. The first is refused in a part of its own, the
// second is only listed as already unsubscribed, and the third is really ended.
TEST_F(AdminCommands, PurgeRefusesAdministratorRowsAndSkipsUnsubscribedOnes) {
  list_admin("mylist", "ann@example.org");
  member_of("my-list", "ann@example.org", "unsub");
  make_list("third", "mylist goodbye");
  goodbye_document("mylist goodbye");
  const std::string on_third = member_of("third", "ann@example.org", "normal");
  run_as("ann@example.org", "purge");
  EXPECT_EQ(reply(), part("Re: your purge request", "purge",
                          "Sorry, but because 'ann@example.org' is a list administrator of mylist\nyou cannot "
                          "unsubscribe by email.\n\nThis is a security precaution, to prevent others from\n"
                          "unsubscribing you.\n\nTo unsubscribe, you can either use the Tovel Pendrake Web "
                          "interface, or\nyou can send the following command to tovel@lists.example\n\n   login "
                          "(enter your password here)\n   delete mylist ann@example.org\n\n") +
                         kSep +
                         part("Re: your purge request", "purge",
                              "ann@example.org\nhas been unsubscribed from the following mailing lists:\n\n * "
                              "my-list (already unsubscribed)\n * third\n\n\n---\n\n"));
  EXPECT_EQ(type_of("mylist", "ann@example.org"), "normal");
  EXPECT_EQ(type_of("third", "ann@example.org"), "unsub");
  // Here the farewell is a sent message to a single member id, whereas del stores a row with a
  // list of ids. That is why this test looks in sent_messages and not in the outmail rows.
  const sent_message* goodbye = notice_of("goodbye");
  ASSERT_NE(goodbye, nullptr);
  EXPECT_EQ(goodbye->member_id, on_third);
  EXPECT_EQ(goodbye->subject, "Farewell from mylist");
  EXPECT_EQ(goodbye->headers, "X-Goodbye: 1");
  EXPECT_EQ(goodbye->priority, "6");
  // The goodbye is the only notice. Ann gave no argument, so no "purged" message is added, and the
  // list she had already left sends no second farewell.
  EXPECT_EQ(notices().size(), 1u);
}

// ---- search ----

class ArchiveSearch : public AdminCommands {
 protected:
  // The base setup must come first, as it makes the tables and caches. The three members are the
  // requesters of the search table: one active, one unsubscribed, and one belonging to the other
  // list.
  void SetUp() override {
    AdminCommands::SetUp();
    member_of("mylist", "ann@example.org", "normal", "Ann Example");
    member_of("mylist", "gone@example.org", "unsub");
    member_of("my-list", "zed@example.org", "normal", "Zed");
  }

  // The row is created before its words are indexed. Without a date the search result shows no
  // "Date:" line at all, which is why only one of the expected results below has one.
  static std::string archive(const std::string& list, const std::string& subject, const std::string& body,
                             const std::string& date = "") {
    tovel_Messages message;
    message.setAll({{"List", list},
                    {"HdrAll", "Subject: " + subject},
                    {"HdrSubject", subject},
                    {"HdrFrom", "poster@example.org"},
                    {"HdrDate", date},
                    {"Body", body}});
    EXPECT_EQ(message.createNew(), tovel_success);
    EXPECT_EQ(message.saveWordIndex(), tovel_success);
    return message.getMessageID();
  }
};

// Four postings, two of them to be found. "Plums" has none of the words, and "Elsewhere" has both
// of them but lies in my-list. "Apples" lacks "pear" and is still found, so a posting need not
// hold each word.
TEST_F(ArchiveSearch, MembersByNameOrAddressGetTheMatchingPostings) {
  archive("mylist", "Apples", "apple pie");
  archive("mylist", "Pears and apples", "pear apple tart", "Thu, 1 Jan 2026 10:00:00 +0000");
  archive("mylist", "Plums", "plum");
  archive("my-list", "Elsewhere", "apple pear");
  const std::string sep = "\n" + std::string(72, '-') + "\n\n";
  // The words are echoed as typed, with "apple" twice, but the repetition neither changes the
  // count of 2 nor lists a posting twice. The numbered subjects and the full texts below them come
  // in the same order.
  const std::string found =
      "Here are the results of your mylist search for:\n> apple, pear, apple\n\n2 messages were found: \n\n"
      "1. Pears and apples\n2. Apples\n\n" +
      sep + "Date: Thu, 1 Jan 2026 10:00:00 +0000\nFrom: poster@example.org\nSubject: Pears and apples\n\n"
            "pear apple tart\n" +
      sep + "From: poster@example.org\nSubject: Apples\n\napple pie\n";
  const std::string refused = "Sorry, but no one with your name or email address is listed\nas a member of "
                              "'mylist'.\nOnly members are allowed to search.";
  // The requester is given as a complete From header, so that a name and an address can be tried
  // independently of each other.
  struct search_case {
    const char* name;
    std::string from;  // HdrFrom, the sender's name and address
    std::string line;
    std::string text;
    std::string transcript_holds;
  };
  // An unsubscribed member may still search, since the row on the list is enough. Ann is
  // recognized by her full name under an address the list does not know; Zed matches by name and
  // address, but only on another list.
  const search_case cases[] = {
      {"a member by address, words repeated", "ann@example.org", "search mylist apple pear apple", found,
       "SEARCH command succeeded"},
      {"a member's full name from another address", "Ann Example <elsewhere@example.org>",
       "search mylist apple pear apple", found, "SEARCH command succeeded"},
      {"an unsubscribed member", "gone@example.org", "search mylist apple pear apple", found, ""},
      {"a member of another list", "Zed <zed@example.org>", "search mylist apple pear apple", refused,
       "SEARCH failed because no one with this name or email address is listed as a member of 'mylist'. Only members "
       "are allowed to search."},
      {"no words", "ann@example.org", "search mylist", "Sorry, but you did not specify any words to search for.",
       "SEARCH failed because no search words were specified"},
      {"nothing found", "ann@example.org", "search mylist kiwi",
       "Sorry, there were no messages found with your search words:\n> kiwi", ""},
  };
  for (const search_case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_messages.clear();
    // HdrFromSpc holds an address that is on no list, so a requester can be recognized only
    // through HdrFrom.
    const std::string id = queued({{"To", "tovel@lists.example"},
                                   {"HdrFromSpc", "bounce@example.net"},
                                   {"HdrFrom", c.from},
                                   {"HdrAll", "From: " + c.from + "\nSubject: "},
                                   {"Body", c.line}});
    {
      // The inner block ends the message object before the stored transcript is read, just as
      // run_as does by returning.
      tovel_OneIncoming message(id);
      EXPECT_EQ(message.process_listserv(), tovel_success);
    }
    EXPECT_EQ(reply(), part("Re: your search request", c.line, c.text));
    // An empty expectation means that the transcript is not checked for that case; the reply has
    // been compared in full either way.
    if (!c.transcript_holds.empty()) EXPECT_TRUE(holds(transcript(id), c.transcript_holds)) << transcript(id);
  }
}

// Each text has 600000 characters. One stays below a megabyte and two make 1200000, so the listing
// stops after the second. The limit is tested after a text has been added, and the text that
// passes it is still shown whole.
TEST_F(ArchiveSearch, TheListingStopsOnceTheTextsPassTheSizeLimit) {
  const std::string big(600000, 'x');
  // The bodies are nothing but the letter x, so the word "giant" can be found only through the
  // subjects.
  for (const char* subject : {"First giant", "Second giant", "Third giant"}) archive("mylist", subject, big);
  run_as("ann@example.org", "search mylist giant");
  const std::string text = reply();
  // The numbered list names all three postings, the last archived first. The size limit cuts only
  // the texts that follow and not the count or the list.
  EXPECT_TRUE(holds(text, "3 messages were found: \n\n1. Third giant\n2. Second giant\n3. First giant\n\n\n" +
                              std::string(72, '-') + "\n\n"))
      << text.substr(0, 300);
  // One rule stands ahead of each text shown, so two rules mean two texts. The third posting
  // appears in the numbered list but must have no "Subject:" line of its own.
  EXPECT_EQ(occurrences(text, std::string(72, '-')), 2u);
  EXPECT_TRUE(text.ends_with("\n1 megabyte message size reached.\n\nNo more message bodies displayed.\n"));
  EXPECT_FALSE(holds(text, "Subject: First giant"));
}

}  // namespace
