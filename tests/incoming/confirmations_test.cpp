// Answers to confirmation requests, from the queued row through the
// classification: a subscription is confirmed only by the member's personal
// confirmation address with its check or by "ok" + id + check in the subject;
// an unsubscription only by "ok" + id + check. Anything else gets its one
// failure reply and leaves the member rows as they were.
#include <gtest/gtest.h>

#include "data/address_check.h"
#include "data/docs.h"
#include "foundation/conversions.h"
#include "incoming/one_incoming.h"
#include "incoming_fixture.h"
#include "outgoing/server_messages.h"

namespace {

// Welcomes are caught here through the sending hook, while the other replies are read from
// sent_messages. The vector outlives a test, so SetUp has to empty it.
std::vector<TovelMessageToMultiple> welcomes;

tovel_result record_welcome(const TovelMessageToMultiple& message) {
  welcomes.push_back(message);
  return tovel_success;
}

class Confirmations : public IncomingTest {
 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    welcomes.clear();
    SendToMultipleForTests = record_welcome;
  }
  void TearDown() override {
    // The hook is a global, so it is taken out again before the base fixture closes down;
    // otherwise tests that run later in the same program would still send into welcomes.
    SendToMultipleForTests = nullptr;
    IncomingTest::TearDown();
  }

  // Queues, classifies, handles and finishes one message; its row's List.
  // A message held in memory keeps a subject's trailing blank, which the
  // stored row loses.
  static std::string answer(const std::string& to, const std::string& subject, bool in_memory = false) {
    // Both ways of delivering the message take their columns from this one list, so they differ in
    // storage and not in content.
    const std::initializer_list<std::pair<const char*, std::string>> columns = {
        {"To", to},
        {"HdrFromSpc", "ann@example.org"},
        {"HdrSubject", subject},
        {"HdrAll", "From: ann@example.org\r\nSubject: " + subject},
        {"Body", "the reply"}};
    // No row is queued on this path, so the message id and the ByEmail flag are filled in by hand,
    // and the resulting List is read from the object instead of the table.
    if (in_memory) {
      tovel_InMail record;
      tovel_StringMap values = {{"MessageID", "9999999001"}, {"ByEmail", "T"}};
      for (const auto& [column, value] : columns) values[column] = value;
      record.setAll(values);
      tovel_OneIncoming message(record);
      message.go();
      return message.inMail.getList();
    }
    const std::string id = queued(columns);
    {
      tovel_OneIncoming message(id);
      message.go();
    }
    const tovel_StringMap row = stored(id);
    // A row without a List column and one with an empty List both come back as an empty string,
    // which the unsubscription test expects after a failed check.
    return row.count("List") > 0 ? row.at("List") : "";
  }

  static std::string type_of(const std::string& id) { return in_table(id).at("MemberType"); }
  // The check depends on the label as well as the id, and the label need not be a list: the
  // personal confirmation address uses "confirm", while the code in a subject uses the name of the
  // member's list. The two are not interchangeable.
  static std::string check_of(const std::string& list, const std::string& id) { return PersonalAddressCheck(list, id); }
  // The check with its last letter changed.
  static std::string changed(std::string check) {
    // A final A becomes B and another final letter becomes A, so the result differs from the
    // input. The check must not be empty, since back() needs a character.
    check.back() = check.back() == 'A' ? 'B' : 'A';
    return check;
  }
};

const char kTextA[] = "Sorry, your confirmation request did not work because you sent email to the\nwrong email";
const char kTextB[] = "Sorry, your confirmation request did not work because the text you\nmailed in did not have";
// Sent when something follows the OK but is not an accepted code. kTextB covers a subject without
// OK and one that ends right after it; even a single trailing blank moves the subject from B to C.
const char kTextC[] = "Sorry, your confirmation request did not work because the text \nafter \"OK\" in your";

TEST_F(Confirmations, OnlyTheCheckedFormsConfirmASubscription) {
  struct confirm_case {
    const char* name;
    // Functions of the id, because the member row is created later, inside the loop. With a
    // personal address the check in the address decides alone: the changed letter fails although
    // the subject holds a valid code. In a subject, "Re:", leading zeros, lower-case letters and
    // trailing words are accepted, but the "ok" inside "Look" does not count.
    std::function<std::string(const std::string& id)> to, subject;
    bool confirmed;
    // Follows the form of the address and not the outcome: a personal address gives
    // "confirm-admin" even when its check is wrong, and the plain one gives "-admin" whether or
    // not the subject is accepted.
    const char* inmail_list;
    const char* failure_label;  // list label of the "confirm-failed" reply
  } cases[] = {
      {"personal address", [](auto& id) { return "tovel-confirm-" + id + check_of("confirm", id) + "@lists.example"; },
       [](auto&) { return "anything"; }, true, "confirm-admin", ""},
      {"personal address, changed letter",
       [](auto& id) { return "tovel-confirm-" + id + changed(check_of("confirm", id)) + "@lists.example"; },
       [](auto& id) { return "ok " + id + check_of("mylist", id); }, false, "confirm-admin", "confirm"},
      {"subject with its check", [](auto&) { return "tovel-confirm@lists.example"; },
       [](auto& id) { return "Re: ok 00" + id + check_of("mylist", id) + " thanks"; }, true, "-admin", ""},
      {"subject, lower-case check", [](auto&) { return "tovel-confirm@lists.example"; },
       [](auto& id) { return "ok " + id + ToLowerCase(check_of("mylist", id)); }, true, "-admin", ""},
      {"subject, check of another list", [](auto&) { return "tovel-confirm@lists.example"; },
       [](auto& id) { return "ok " + id + check_of("my-list", id); }, false, "-admin", ""},
      {"bare number", [](auto&) { return "tovel-confirm@lists.example"; },
       [](auto& id) { return "ok " + id; }, false, "-admin", ""},
      {"letters inside a word", [](auto&) { return "tovel-confirm@lists.example"; },
       [](auto&) { return "Look here"; }, false, "-admin", ""},
      {"no OK at all", [](auto&) { return "tovel-confirm@lists.example"; },
       [](auto&) { return "subscribe me"; }, false, "-admin", ""},
  };
  int round = 0;
  for (const confirm_case& c : cases) {
    sent_messages.clear();
    welcomes.clear();
    // Each case has members of its own; the sender is always ann.
    const std::string address = "m" + std::to_string(++round) + "@example.org";
    const std::string id = member_of("mylist", address, "confirm");
    // The same address waiting on a second list. One valid confirmation turns this row normal too,
    // though its id is not among the welcomed members; the stranger row, with a different address
    // on that list, must stay unconfirmed.
    const std::string other = member_of("my-list", address, "confirm");
    const std::string stranger = member_of("my-list", "other" + address, "confirm");
    EXPECT_EQ(answer(c.to(id), c.subject(id)), c.inmail_list) << c.name;
    EXPECT_EQ(type_of(id), c.confirmed ? "normal" : "confirm") << c.name;
    EXPECT_EQ(type_of(other), c.confirmed ? "normal" : "confirm") << c.name;
    EXPECT_EQ(type_of(stranger), "confirm") << c.name;
    if (c.confirmed) {
      EXPECT_TRUE(sent_messages.empty()) << c.name;
      // The welcome goes to the confirming member alone.
      ASSERT_EQ(welcomes.size(), 1u) << c.name;
      EXPECT_EQ(welcomes[0].type, "hello") << c.name;
      EXPECT_EQ(welcomes[0].members, deqString{id}) << c.name;
      EXPECT_NE(in_table(id).at("ConfirmDat"), "") << c.name;
      continue;
    }
    EXPECT_TRUE(welcomes.empty()) << c.name;
    ASSERT_EQ(sent_messages.size(), 1u) << c.name;
    const sent_message& m = sent_messages[0];
    EXPECT_EQ(m.type, "confirm-failed") << c.name;
    EXPECT_EQ(m.list, c.failure_label) << c.name;
    // A failed confirmation is not tied to a member row, even when the message held a real id. The
    // reply goes to the sender, ann, and not to the address that id belongs to.
    EXPECT_EQ(m.member_id, "0") << c.name;
    EXPECT_EQ(m.to, "ann@example.org") << c.name;
    EXPECT_EQ(m.from, "tovel@lists.example") << c.name;
    EXPECT_EQ(m.reply_to, "tovel@lists.example") << c.name;
    EXPECT_EQ(m.subject, "Confirmation did not work") << c.name;
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // a prefix.
    EXPECT_EQ(m.body.rfind(kTextA, 0), 0u) << c.name;
    // Only the incoming body is quoted, after the separator.
    EXPECT_TRUE(m.body.ends_with("subscribing again.\n\n---\n\nthe reply")) << c.name << m.body;
    EXPECT_EQ(m.priority, "7") << c.name;
  }
}

TEST_F(Confirmations, TheWelcomeCarriesThePasswordNoteOnlyWhenThereIsAPassword) {
  const std::string with = member_of("mylist", "ann@example.org", "confirm", "", "Password", "Sesame7");
  const std::string without = member_of("my-list", "carl@example.org", "confirm");
  // The empty subject shows that the personal address is enough by itself. The second answer also
  // comes from ann although the id is carl's, so the sender's address is not compared with the
  // member's.
  answer("tovel-confirm-" + with + check_of("confirm", with) + "@lists.example", "");
  answer("tovel-confirm-" + without + check_of("confirm", without) + "@lists.example", "");
  ASSERT_EQ(welcomes.size(), 2u);
  EXPECT_TRUE(welcomes[0].body.ends_with("\n\nNote: your member password is: \"Sesame7\"\n")) << welcomes[0].body;
  EXPECT_EQ(welcomes[1].body.find("Note:"), std::string::npos) << welcomes[1].body;
}

TEST_F(Confirmations, AnAlreadyNormalMemberIsWelcomedAgain) {
  const std::string id = member_of("mylist", "ann@example.org", "normal");
  // A valid code is accepted whatever the row's type is here: the member stays normal and gets a
  // second welcome, so repeating a confirmation does no harm to the membership.
  answer("tovel-confirm@lists.example", "ok " + id + check_of("mylist", id));
  EXPECT_EQ(type_of(id), "normal");
  EXPECT_EQ(welcomes.size(), 1u);
}

TEST_F(Confirmations, AnUnsubscriptionNeedsTheMembersCheck) {
  struct unsub_case {
    const char* name;
    std::function<std::string(const std::string& id)> subject;
    // The label separates the failures: no OK gives "unsub-confirm-failed", an OK with nothing
    // after it gives the "too-short" label with its own separator, and an OK followed by something
    // unacceptable gives plain "confirm-failed", the label that failed subscriptions also use.
    const char* type;  // of the one message sent
    const char* text;  // how its body starts
    const char* separator;
    bool unsubscribed;
    // Set for the "OK and a blank" case, whose trailing blank has to survive. Read back from a
    // stored row the subject would end at OK, like the "OK last" case, and get a different reply.
    bool in_memory = false;
  } cases[] = {
      {"no OK", [](auto&) { return "please take me off"; }, "unsub-confirm-failed", kTextB, "\n\n---\n\n", false},
      {"OK last", [](auto&) { return "remove me OK"; }, "unsub-confirm-failed-too-short", kTextB, "\n\n===\n\n",
       false},
      {"OK and a blank", [](auto&) { return "OK "; }, "confirm-failed", kTextC, "\n\n---\n\n", false, true},
      {"OK and a word", [](auto&) { return "OK thanks"; }, "confirm-failed", kTextC, "\n\n---\n\n", false},
      {"bare number", [](auto& id) { return "ok " + id; }, "confirm-failed", kTextC, "\n\n---\n\n", false},
      {"changed letter", [](auto& id) { return "ok " + id + changed(check_of("mylist", id)); }, "confirm-failed", kTextC,
       "\n\n---\n\n", false},
      {"with its check", [](auto& id) { return "Re: Your confirmation is needed (ok " + id + check_of("mylist", id) + ")"; },
       "unsubscribed", "As you requested and confirmed, you have been unsubscribed from 'mylist'.", "", true},
  };
  int round = 0;
  for (const unsub_case& c : cases) {
    sent_messages.clear();
    const std::string id = member_of("mylist", "m" + std::to_string(++round) + "@example.org", "normal");
    const std::string subject = c.subject(id);
    // Taken before the message is handled, so the test can ask whether the date changed without
    // knowing the clock. It must change exactly when the member is unsubscribed.
    const std::string date_before = in_table(id).at("DateUnsub");
    const std::string list = answer("unsubscribe-confirm@lists.example", subject, c.in_memory);
    EXPECT_EQ(type_of(id), c.unsubscribed ? "unsub" : "normal") << c.name;
    EXPECT_EQ(in_table(id).at("DateUnsub") == date_before, !c.unsubscribed) << c.name;
    ASSERT_EQ(sent_messages.size(), 1u) << c.name;
    const sent_message& m = sent_messages[0];
    EXPECT_EQ(m.type, c.type) << c.name;
    EXPECT_EQ(m.body.rfind(c.text, 0), 0u) << c.name << m.body;
    if (!c.unsubscribed) {
      EXPECT_EQ(list, "") << c.name;
      EXPECT_EQ(m.to, "ann@example.org") << c.name;
      EXPECT_EQ(m.subject, "Unsubscribe confirmation did not work") << c.name;
      EXPECT_EQ(m.member_id, "0") << c.name;
      EXPECT_EQ(m.priority, "7") << c.name;
      // The whole received message is quoted after the separator.
      EXPECT_TRUE(m.body.ends_with(std::string(c.separator) + "From: ann@example.org\r\nSubject: " + subject +
                                   "\n\nthe reply"))
          << c.name << m.body;
      continue;
    }
    // The address unsubscribe-confirm names no list, so the list comes from the member whose id
    // and check were accepted. After a failure it stays empty.
    EXPECT_EQ(list, "mylist-admin") << c.name;
    EXPECT_EQ(m.list, "mylist") << c.name;
    EXPECT_EQ(m.member_id, id) << c.name;
    EXPECT_EQ(m.subject, "Re: your unsubscribe request") << c.name;
    EXPECT_EQ(m.priority, "6") << c.name;
  }
}

TEST_F(Confirmations, AListAdministratorIsNotUnsubscribedByMail) {
  const std::string id = member_of("mylist", "ann@example.org", "normal", "", "IsListAdm", "T");
  // The code is valid, so the list is found and the refusal names list and member, unlike the
  // reply to a failed check. What stops the request is the IsListAdm flag on the member row.
  EXPECT_EQ(answer("unsubscribe-confirm@lists.example", "ok " + id + check_of("mylist", id)), "mylist-admin");
  EXPECT_EQ(type_of(id), "normal");
  ASSERT_EQ(sent_messages.size(), 1u);
  const sent_message& m = sent_messages[0];
  EXPECT_EQ(m.type, "unsubscribe-rejected");
  EXPECT_EQ(m.list, "mylist");
  EXPECT_EQ(m.member_id, id);
  EXPECT_EQ(m.subject, "Re: your unsubscribe request");
  EXPECT_EQ(m.body.rfind("Sorry, but because you are a list administrator of mylist\nyou cannot unsubscribe by "
                         "email.\n\nThis is a security precaution, to prevent others from\nunsubscribing you.\n\n"
                         "To unsubscribe, you can either use the Tovel Pendrake Web interface, or\nyou can send the "
                         "following command to tovel@lists.example\n\n   login (enter your password here)\n"
                         "   delete mylist ann@example.org\n\n---\n\nFrom: ann@example.org\r\n",
                         0),
            0u)
      << m.body;
}

TEST_F(Confirmations, AMemberOfAListThatIsGoneIsStillUnsubscribed) {
  // Enters a member row under a list name that the test does not create. The check can still be
  // computed, as it needs just the name and the id.
  const std::string id = member_of("gone", "ann@example.org", "normal");
  testing::internal::CaptureStderr();
  answer("unsubscribe-confirm@lists.example", "ok " + id + check_of("gone", id));
  const std::string notified = testing::internal::GetCapturedStderr();
  // The notice shows "OK" although the subject was sent with "ok", so it quotes the upper-cased
  // form. It is a report and does not stop the unsubscription.
  EXPECT_NE(notified.find("Received unsubscribe confirmation for non-existent list: 'gone', with a subject line of "
                          "'OK " + id + check_of("gone", id) + "'"),
            std::string::npos)
      << notified;
  EXPECT_EQ(type_of(id), "unsub");
  ASSERT_EQ(sent_messages.size(), 1u);
  EXPECT_EQ(sent_messages[0].type, "unsubscribed");
  EXPECT_EQ(sent_messages[0].to, "ann@example.org");
}

TEST_F(Confirmations, TheListsGoodbyeDocumentReplacesTheDefaultText) {
  {
    tovel_Lists list;
    list.setName("mylist");
    ASSERT_EQ(list.retrieveFromName(), tovel_success);
    // The list refers to the document by its title, so this value and the Title column below must
    // agree.
    list.setGoodbye("farewell");
    ASSERT_EQ(list.updateDatabase(), tovel_success);
    tovel_Docs document;
    tovel_StringMap columns = {{"Title", "farewell"}, {"Language", "english"}, {"DocType", "text"},
                               {"Body", "So long."},  {"NativTitle", "Goodbye"}, {"Author", "x"},
                               {"Site", "Main"},      {"HdrAdd", "X-Bye: yes"}};
    document.setAll(columns);
    ASSERT_EQ(document.createNew(), tovel_success);
  }
  const std::string id = member_of("mylist", "ann@example.org", "normal");
  answer("unsubscribe-confirm@lists.example", "ok " + id + check_of("mylist", id));
  ASSERT_EQ(sent_messages.size(), 1u);
  const sent_message& m = sent_messages[0];
  // With a document the type changes from "unsubscribed" to "goodbye", the subject comes from
  // NativTitle and the extra headers from HdrAdd. The priority stays the same as for the default
  // text.
  EXPECT_EQ(m.type, "goodbye");
  EXPECT_EQ(m.subject, "Goodbye");
  EXPECT_EQ(m.body, "So long.");
  EXPECT_EQ(m.headers, "X-Bye: yes");
  EXPECT_EQ(m.priority, "6");
  EXPECT_EQ(type_of(id), "unsub");
}

}  // namespace
