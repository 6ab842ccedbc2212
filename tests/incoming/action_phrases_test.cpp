// Action phrases as a table of phrase rows and messages: the action, the
// rewritten texts, the transcript line and the mail sent. Then the
// notification forwarded to the Notify addresses, the programs run before
// and after, and the destinations without phrases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "data/address_check.h"
#include "data/docs.h"
#include "data/phrases.h"
#include "foundation/conversions.h"
#include "incoming/one_incoming.h"
#include "incoming_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using I = tovel_OneIncoming;

// One call of the forwarding hook. The members stand in the order of the hook's arguments, because
// record_forward fills them by position.
struct forwarded_message {
  std::string list, type, member_id, from, to, header, body;
};
// Kept outside the fixture because the hook is a plain function and has no access to the test
// object; SetUp empties it for each test.
std::vector<forwarded_message> forwarded;

// Takes the place of the real forwarder: it notes the arguments and reports success, so the code
// under test carries on as if the message had been forwarded.
tovel_result record_forward(const std::string& list, const std::string& type, const std::string& member_id,
                            const std::string& from, const std::string& to, const std::string& header,
                            const std::string& body) {
  forwarded.push_back({list, type, member_id, from, to, header, body});
  return tovel_success;
}

class ActionPhrases : public IncomingTest {
 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    forwarded.clear();
    // The hook is shared by the whole process, so the earlier value is kept for TearDown to put
    // back; otherwise later tests would go on recording instead of forwarding.
    saved_forward_ = ForwardIncomingMessage;
    ForwardIncomingMessage = record_forward;
    // The document that phrases with DocTitle "price-list" mail back. Its title is what the phrase
    // refers to, while the native title becomes the subject of the mail, the body its text and
    // HdrAdd its extra headers.
    tovel_Docs document;
    document.setTitle("price-list");
    document.setLanguage("English");
    document.setDocType("general");
    document.setBody("Our prices");
    document.setNativTitle("Price list");
    document.setAuthor("admin");
    document.setSite("Main");
    document.setHdrAdd("X-Doc: 1");
    ASSERT_EQ(document.createNew(), tovel_success);
  }
  void TearDown() override {
    ForwardIncomingMessage = saved_forward_;
    IncomingTest::TearDown();
  }

  // A phrase of mylist on site Main unless the columns say otherwise.
  static std::string phrase(const tovel_StringMap& columns) {
    // With the default DocTitle "nothing" a match on a stored message rejects it without naming a
    // document. Columns given by the caller replace these defaults or are added to them.
    tovel_StringMap values = {{"Context", "mylist"}, {"Site", "Main"}, {"DocTitle", "nothing"},
                              {"AppliesTo", "body"}};
    for (const auto& [column, value] : columns) values[column] = value;
    tovel_Phrases row;
    row.setAll(values);
    EXPECT_EQ(row.createNew(), tovel_success);
    return row.getPhraseID();
  }

  // Deletes by id, so a table case can take away exactly the rows it made.
  static void remove_phrase(const std::string& id) {
    tovel_Phrases row;
    row.setPhraseID(id);
    row.deleteFromPhraseID();
  }

  // A posting to mylist from joe, stored or held in memory.
  static std::unique_ptr<I> posting(bool in_memory, const std::string& subject, const std::string& body) {
    // The subject goes both into the header text and into its own field, as the tests expect a
    // rewrite to change the two together.
    const std::string header = "From: joe@example.org\nSubject: " + subject;
    if (!in_memory)
      return std::make_unique<I>(queued({{"To", "mylist@lists.example"}, {"HdrFromSpc", "joe@example.org"},
                                         {"HdrFrom", "joe@example.org"}, {"HdrAll", header},
                                         {"HdrSubject", subject}, {"Body", body}}));
    // This record is filled but not created in the table here. Its fixed message id is the one the
    // test of the programs expects to read back.
    tovel_InMail record;
    record.setMessageID("9999999555");
    record.setTo("mylist@lists.example");
    record.setHdrFromSpc("joe@example.org");
    record.setHdrFrom("joe@example.org");
    record.setByEmail("T");
    record.setHdrAll(header);
    record.setHdrSubject(subject);
    record.setBody(body);
    return std::make_unique<I>(record);
  }

  static bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  message_forwarder saved_forward_ = nullptr;
};

TEST_F(ActionPhrases, PhrasesRewriteAnswerAndRejectAsTheirRowsSay) {
  // One table row: the phrases to create, the message to check, and what must hold afterwards.
  // Trailing members a row leaves out are empty strings, which here means that no such line or
  // mail is expected.
  struct phrase_case {
    const char* what;
    // Created in this order, which matters when one phrase ends the scan: "hello" with not-subject
    // is contradicted by the subject "Hello there", so "text" is not tried although the body holds
    // it.
    std::vector<tovel_StringMap> phrases;
    std::string subject, body;
    // A positive match in memory rewrites but does not reject: "free beer" becomes "gratis beer"
    // with action "none", though the phrase's DocTitle is "nothing". A negative phrase that fires
    // rejects in memory too.
    bool in_memory;
    // Either "none", when the message may go on, or "reject". DocTitle "continue" gives "none"
    // even after a match; a missing document still gives "reject".
    std::string action;
    // A Replace works in any case and on each occurrence: "Get FREE money now, free Money!"
    // becomes "Get [removed] now, [removed]!". The scope picks the text, so a subject phrase
    // leaves the body alone.
    std::string body_after, subject_after;
    // Names the phrase in capitals. Of several lines it gives the one that matched, as "WIN NOW",
    // and for a negative phrase the last one, as "BETA" of "alpha" and "beta".
    std::string transcript;    // the action line, "" for none
    std::string sent_subject;  // of the one message sent, "" for none
  } cases[] = {
      {"continue with Replace",
       {{{"Phrase", "free money"}, {"DocTitle", "continue"}, {"Replace", "[removed]"}}},
       "hi", "Get FREE money now, free Money!", false, "none", "Get [removed] now, [removed]!", "hi",
       "Action phrase match on: 'FREE MONEY', Action taken: 'continue'"},
      {"lines in any case",
       {{{"Phrase", "FREE MONEY\r\n\r\nWIN NOW"}}},
       "hi", "please Win Now", false, "reject", "please Win Now", "hi",
       "Action phrase match on: 'WIN NOW', Action taken: 'nothing'"},
      {"a regular-expression line",
       {{{"Phrase", "/CHEAP.*PILLS/"}}},
       "hi", "cheap blue pills", false, "reject", "cheap blue pills", "hi",
       "Action phrase match on: '/CHEAP.*PILLS/', Action taken: 'nothing'"},
      {"a contradicted negative phrase stops the scan",
       {{{"Phrase", "hello"}, {"AppliesTo", "not-subject"}}, {{"Phrase", "text"}}},
       "Hello there", "the text", false, "none", "the text", "Hello there", ""},
      {"a firing negative phrase names its last line",
       {{{"Phrase", "alpha\nbeta"}, {"AppliesTo", "not-body"}, {"DocTitle", "missing-doc"}}},
       "hi", "gamma", false, "reject", "gamma", "hi",
       "Action phrase match on: 'BETA', Action taken: 'Warning: no document was found by the name of "
       "'missing-doc''",
       "Your use of \"BETA\""},
      {"a document is mailed back",
       {{{"Phrase", "order"}, {"DocTitle", "price-list"}}},
       "hi", "I want to order", false, "reject", "I want to order", "hi",
       "Action phrase match on: 'ORDER', Action taken: 'Sent document named: 'price-list''", "Price list"},
      {"subject scope rewrites the subject",
       {{{"Phrase", "spam"}, {"AppliesTo", "subject"}, {"DocTitle", "continue"}, {"Replace", "ham"}}},
       "Spam offer", "body", false, "none", "body", "ham offer",
       "Action phrase match on: 'SPAM', Action taken: 'continue'"},
      {"an unknown scope word is skipped",
       {{{"Phrase", "body"}, {"AppliesTo", "Body"}}},
       "hi", "body", false, "none", "body", "hi", ""},
      {"in memory a match only rewrites",
       {{{"Phrase", "free"}, {"Replace", "gratis"}}},
       "hi", "free beer", true, "none", "gratis beer", "hi", ""},
      {"in memory a firing negative phrase still acts",
       {{{"Phrase", "signature"}, {"AppliesTo", "not-body"}}},
       "hi", "no sig", true, "reject", "no sig", "hi",
       "Action phrase match on: 'SIGNATURE', Action taken: 'nothing'"},
      {"site-wide phrase of all lists",
       {{{"Phrase", "casino"}, {"Context", "all lists"}}},
       "hi", "casino night", false, "reject", "casino night", "hi",
       "Action phrase match on: 'CASINO', Action taken: 'nothing'"},
      {"another list's phrase",
       {{{"Phrase", "casino"}, {"Context", "my-list"}}},
       "hi", "casino night", false, "none", "casino night", "hi", ""},
  };
  for (const phrase_case& c : cases) {
    std::vector<std::string> ids;
    for (const tovel_StringMap& columns : c.phrases) ids.push_back(phrase(columns));
    std::unique_ptr<I> message = posting(c.in_memory, c.subject, c.body);
    ASSERT_EQ(message->destination, I::DEST_LIST) << c.what;
    // Emptied after the message is built, so that only mail sent by the phrase check is counted.
    sent_messages.clear();
    // A value the check does not give shows that the action is set even when no phrase matches.
    std::string action = "unset";
    EXPECT_EQ(message->CheckForActionPhrases("mylist", action), tovel_success) << c.what;
    EXPECT_EQ(action, c.action) << c.what;
    EXPECT_EQ(message->inMail.getBody(), c.body_after) << c.what;
    EXPECT_EQ(message->inMail.getHdrSubject(), c.subject_after) << c.what;
    // The subject is held twice, in its own field and in the header text, and a rewrite must leave
    // both the same.
    EXPECT_EQ(tovel_mail_header(message->inMail.getHdrAll()).get("Subject"), c.subject_after) << c.what;
    // The rewritten body must also reach the stored row, not only the object. A message held in
    // memory was given no row to compare.
    if (!c.in_memory) EXPECT_EQ(stored(message->inMail.getMessageID()).at("Body"), c.body_after) << c.what;
    if (c.transcript.empty())
      EXPECT_FALSE(holds(message->inMail.getTransact(), "Action phrase match")) << c.what;
    else
      EXPECT_TRUE(holds(message->inMail.getTransact(), "- " + c.transcript + "\r\n"))
          << c.what << "\n" << message->inMail.getTransact();
    if (c.sent_subject.empty()) {
      EXPECT_TRUE(sent_messages.empty()) << c.what;
    } else {
      // Stops the test here if the count is wrong, since the first element is read next.
      ASSERT_EQ(sent_messages.size(), 1u) << c.what;
      const sent_message& m = sent_messages[0];
      EXPECT_EQ(m.type + " " + m.list + " " + m.member_id, "action-phrase mylist 0") << c.what;
      EXPECT_EQ(m.to, "joe@example.org") << c.what;
      EXPECT_EQ(m.from + " " + m.reply_to, "tovel@lists.example tovel@lists.example") << c.what;
      EXPECT_EQ(m.subject, c.sent_subject) << c.what;
    }
    message.reset();
    // Phrases left behind would act on later cases: the "casino" row for all lists would reject
    // the last case, which expects another list's phrase to do nothing.
    for (const std::string& id : ids) remove_phrase(id);
  }
}

TEST_F(ActionPhrases, TheRefusalAndTheDocumentAreWordForWord) {
  // Both phrases stand while both messages are checked, but each body holds only one of them, so
  // each message gets its own kind of answer.
  phrase({{"Phrase", "beta"}, {"DocTitle", "missing-doc"}});
  phrase({{"Phrase", "order"}, {"DocTitle", "price-list"}});
  std::unique_ptr<I> refused = posting(false, "hi", "beta test");
  std::string action;
  refused->CheckForActionPhrases("mylist", action);
  ASSERT_EQ(sent_messages.size(), 1u);
  // With no document of that name, the sender gets the built-in refusal, which quotes the phrase
  // in capitals and names the list.
  EXPECT_EQ(sent_messages[0].body,
            "Sorry, but the phrase \"BETA\" is listed as an 'action phrase' \n"
            "which prevents your email message from being sent to mylist\n"
            "If you believe you are receiving this message in error, \n"
            "please resend your message with this phrase removed.\n");
  EXPECT_EQ(sent_messages[0].headers, "");
  sent_messages.clear();
  std::unique_ptr<I> answered = posting(false, "hi", "an order");
  answered->CheckForActionPhrases("mylist", action);
  ASSERT_EQ(sent_messages.size(), 1u);
  // The document's text and its added header line are sent as they were stored, without the
  // refusal text.
  EXPECT_EQ(sent_messages[0].body, "Our prices");
  EXPECT_EQ(sent_messages[0].headers, "X-Doc: 1");
  EXPECT_EQ(sent_messages[0].priority, "7");
}

TEST_F(ActionPhrases, NotifyAddressesGetTheMessageForwardedWithTheNotification) {
  // The blank line, the blanks before the second address and the final line end must not count as
  // addresses: two messages are expected, the second to the trimmed address.
  phrase({{"Phrase", "secret"}, {"Notify", "boss@example.org\r\n\r\n  audit@example.org\n"}});
  std::unique_ptr<I> message = posting(false, "hi", "the secret plan");
  std::string action;
  message->CheckForActionPhrases("mylist", action);
  EXPECT_EQ(action, "reject");
  ASSERT_EQ(forwarded.size(), 2u);
  EXPECT_EQ(forwarded[0].to, "boss@example.org");
  EXPECT_EQ(forwarded[1].to, "audit@example.org");
  const forwarded_message& f = forwarded[0];
  EXPECT_EQ(f.list + " " + f.type + " " + f.member_id + " " + f.from, "mylist notify-action 0 tovel@lists.example");
  EXPECT_EQ(f.header, message->inMail.getHdrAll());
  // The notice gives the phrase in capitals and the DocTitle as the action taken; after the dashes
  // come the original header, an empty line and the original body.
  EXPECT_EQ(f.body, "ACTION PHRASE NOTIFICATION\n\nThis email message is a notification that an action phrase was "
                    "used.\n\nAction phrase text: SECRET\nAction taken: nothing\nEmail address of user: "
                    "joe@example.org\nTovel Server: tovel@lists.example\n\n---\n\n" +
                        message->inMail.getHdrAll() + "\n\nthe secret plan\n");
}

TEST_F(ActionPhrases, ProgramsRunBeforeAndAfterButNotAfterForMailInMemory) {
  const TempDir scratch;
  const std::filesystem::path& directory = scratch.path();
  const std::string before = (directory / "before").string(), after = (directory / "after").string();
  // Both programs append to their files, so a second run would show up as an extra line.
  phrase({{"Phrase", "run"},
          {"PgmBefore", "echo $MESSAGEID >> " + before},
          {"PgmAfter", "echo done >> " + after}});
  // A file that was never written reads as an empty string, so a program that did not run fails
  // the comparison rather than the reading.
  const auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::string action;
  std::unique_ptr<I> stored_message = posting(false, "hi", "run it");
  stored_message->CheckForActionPhrases("mylist", action);
  // Without the placeholder the id follows the program's text.
  const std::string id = stored_message->inMail.getMessageID();
  EXPECT_EQ(read(before), id + "\n");
  // The id added at the end of the command comes after the file name, yet the shell still passes
  // it to echo as a further argument, which gives "done" and the id on one line.
  EXPECT_EQ(read(after), "done " + id + "\n");
  // In memory a positive match takes no action at all; a negative one runs
  // only the program before.
  phrase({{"Phrase", "signature"}, {"AppliesTo", "not-body"}, {"PgmBefore", "echo mem >> " + before},
          {"PgmAfter", "echo mem >> " + after}});
  // The body holds neither "run" nor "signature", so the first phrase stays quiet and only the
  // negative one fires.
  std::unique_ptr<I> in_memory = posting(true, "hi", "nothing here");
  in_memory->CheckForActionPhrases("mylist", action);
  EXPECT_EQ(action, "reject");
  EXPECT_EQ(read(before), id + "\nmem 9999999555\n");
  // Unchanged from the stored message: the negative phrase's program after was not run.
  EXPECT_EQ(read(after), "done " + id + "\n");
}

TEST_F(ActionPhrases, DestinationsWithoutPhrasesAndResponderAddressesWithoutARow) {
  // The phrase would match this body, so a destination that wrongly used the list's phrases would
  // be noticed by its action, its mail or its transcript.
  phrase({{"Phrase", "x"}});
  std::unique_ptr<I> message = posting(false, "hi", "x");
  sent_messages.clear();
  struct destination_case {
    I::MessageDestination destination;
    tovel_result result;
  } cases[] = {
      {I::DEST_CONFIRM, tovel_failure}, {I::DEST_ERROR, tovel_failure}, {I::DEST_OWNER, tovel_failure},
      {I::DEST_RESPONDER, tovel_success}, {I::DEST_COMMAND, tovel_success},
  };
  // Keeps what the calls write to stderr out of the test's output; the text itself is not checked.
  testing::internal::CaptureStderr();
  for (const destination_case& c : cases) {
    // The same message is used for each case and only its destination is changed, so differing
    // results come from the destination alone.
    message->destination = c.destination;
    std::string action = "unset";
    EXPECT_EQ(message->CheckForActionPhrases("", action), c.result) << c.destination;
    EXPECT_EQ(action, "none") << c.destination;
  }
  // Ends the capture begun above; the returned text is dropped.
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sent_messages.empty());
  EXPECT_FALSE(holds(message->inMail.getTransact(), "Action phrase match"));
}

// A Replace classifies the rewritten message again; mail to a command-word
// address was turned into commands when it was first classified, and is not
// turned again: one notice, one command block.
TEST_F(ActionPhrases, AReplaceOnMailToACommandWordAddressConvertsItOnce) {
  // DocTitle "continue" lets the message through after the rewrite, so the test reaches the second
  // classification instead of a rejection.
  phrase({{"Phrase", "bye"}, {"Context", "tovel@"}, {"DocTitle", "continue"}, {"Replace", "ciao"}});
  // The member must exist long enough to supply an id and its check letters for the leave address.
  // Deleting the row then makes that address point to nobody, which is what causes the notice.
  const std::string gone = member_of("mylist", "gone@example.org", "normal");
  const std::string leave = "leave-mylist-" + gone + PersonalAddressCheck("mylist", gone) + "@lists.example";
  delete_row(gone);
  const struct {
    std::string to;
    size_t notices;
  } cases[] = {{leave, 1}, {"mylist-unsubscribe@lists.example", 0}, {"mylist-digest@lists.example", 0}};
  for (const auto& c : cases) {
    // Emptied before the message is built, unlike in the table test above, because notices sent by
    // the first classification must be counted along with those of the second.
    sent_messages.clear();
    I message(queued({{"To", c.to}, {"HdrFromSpc", "joe@example.org"}, {"HdrAll", "Subject: s"},
                      {"Body", "bye"}}));
    ASSERT_EQ(message.destination, I::DEST_LIST_COMMAND) << c.to;
    std::string action;
    EXPECT_EQ(message.CheckForActionPhrases("", action), tovel_success) << c.to;
    EXPECT_EQ(action, "none") << c.to;
    EXPECT_EQ(message.destination, I::DEST_LIST_COMMAND) << c.to;
    EXPECT_EQ(message.listName, "mylist") << c.to;
    size_t notices = 0;
    for (const sent_message& m : sent_messages) notices += m.type == "unsub-not-existing" ? 1 : 0;
    EXPECT_EQ(notices, c.notices) << c.to;
    const std::string& body = message.inMail.getBody();
    const std::string block = "was converted to these commands:";
    // Must hold before the next search, which starts one character past this first find and so
    // sees only a second block.
    ASSERT_NE(body.find(block), std::string::npos) << c.to;
    EXPECT_EQ(body.find(block, body.find(block) + 1), std::string::npos) << c.to << "\n" << body;
    EXPECT_TRUE(holds(body, "ciao")) << c.to;
    // Compared in lower case so that a "bye" left in any spelling is found.
    EXPECT_FALSE(holds(ToLowerCase(body), "bye")) << c.to;
  }
}

// The list name passed in is empty; the phrase is found through its context "tovel@", and its
// default DocTitle "nothing" turns the match into a rejection.
TEST_F(ActionPhrases, CommandMailUsesTheServersOwnPhrases) {
  phrase({{"Phrase", "subscribe"}, {"Context", "tovel@"}});
  std::unique_ptr<I> message = std::make_unique<I>(queued(
      {{"To", "tovel@lists.example"}, {"HdrFromSpc", "joe@example.org"}, {"HdrAll", "Subject: x"},
       {"Body", "subscribe mylist"}}));
  ASSERT_EQ(message->destination, I::DEST_COMMAND);
  std::string action;
  EXPECT_EQ(message->CheckForActionPhrases("", action), tovel_success);
  EXPECT_EQ(action, "reject");
}

}  // namespace
