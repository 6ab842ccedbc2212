// The welcome and confirmation request as the outgoing queue stores them:
// golden header blocks and bodies of the default texts (with and without a
// short description), one row per list with the document lists first, a
// document chosen by the language of the first member's domain, and the
// confirmation's "ok" code and addresses merged per member into what the
// confirmation handler accepts.
#include <gtest/gtest.h>

#include <regex>

#include "../data/seeded_fixture.h"
#include "data/address_check.h"
#include "data/docs.h"
#include "data/outmail.h"
#include "incoming/one_incoming.h"
#include "incoming_fixture.h"
#include "foundation/mail_header.h"
#include "outgoing/mail_merge.h"

namespace {

// The columns of one outgoing row that the tests compare. rows() fills it by position, so the
// order of the fields must match the values there; ids holds the member ids separated by blanks.
struct stored_row {
  std::string type, list, hdr_all, body, ids, priority;
};

class Documents : public IncomingTest {
 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    // The language of a document is found from a mail domain through these tables, so the German
    // cases depend on the default rows being present.
    ASSERT_EQ(tovel_Language().MakeDefaultsForLanguageTable(), tovel_success);
    ASSERT_EQ(tovel_Country().MakeDefaultsForCountryTable(), tovel_success);
    ASSERT_EQ(tovel_CtryLang().MakeDefaultsForCtryLangTable(), tovel_success);
    // Several tests use the title "greeting", so cached documents are dropped to keep one test
    // from being served the text of another.
    tovel_Docs::CachedDocEraseAll();
  }

  // A command message to the server address: the context the commands send from.
  static std::string context() { return queued({{"To", "tovel@lists.example"}, {"HdrFromSpc", "ann@example.org"}}); }

  // The same title may be added once per language. The language is also written into the extra
  // X-Doc header, so a test can tell from the stored header block which variant was chosen.
  static void add_document(const std::string& title, const std::string& language, const std::string& native,
                           const std::string& body) {
    tovel_Docs document;
    document.setAll({{"Title", title}, {"Language", language}, {"DocType", "HELLO"}, {"Body", body},
                     {"NativTitle", native}, {"Author", "x"}, {"Site", "Main"}, {"HdrAdd", "X-Doc: " + language}});
    ASSERT_EQ(document.createNew(), tovel_success);
  }

  // The stored rows in creation order, line ends as LF; the clock's parts
  // of the header block written as <date> and <time>.
  static std::vector<stored_row> rows() {
    tovel_StringList ids;
    tovel_OutMail finder;
    finder.getAllIDs(ids);
    std::vector<stored_row> out;
    for (const std::string& id : ids) {
      tovel_OutMail row;
      row.setMessageID(id);
      EXPECT_EQ(row.retrieveFromMessageID(), tovel_success);
      // Runs before the date is replaced: that pattern takes everything up to the LF and would
      // otherwise swallow the CR of the line end as well.
      const auto lf = [](std::string text) { return std::regex_replace(text, std::regex("\r\n"), "\n"); };
      std::string header = lf(row.getHdrAll());
      header = std::regex_replace(header, std::regex("\nDate: [^\n]*"), "\nDate: <date>");
      // Replaces the two clock parts of the Message-Id, for example "-123.4-567--" by "-<time>--".
      // The merge tags in front of them contain letters, so the pattern leaves them alone.
      header = std::regex_replace(header, std::regex("-[0-9.]+-[0-9.]+--"), "-<time>--");
      out.push_back({row.getType(), row.getList(), header, lf(row.getBody()), row.getID_ToSend(), row.getPriority()});
    }
    return out;
  }

  // SendConfirmDocument takes a list row that the caller has loaded, whereas SendHelloDocument
  // gets just the ids and works out the lists from the members.
  static void load(tovel_Lists& list, const std::string& name) {
    list.setName(name);
    EXPECT_EQ(list.retrieveFromName(), tovel_success);
  }
};

// The merge tags are expected unresolved, because one stored row serves all recipients and is
// filled in per member when it is sent. The text names the list as mylist even when a short
// description is set, and the caller's note ends it.
const char kConfirmationBody[] =
    "Please reply to this email message to confirm your subscription to\nmylist.\n\n"
    "Your email address has been entered for a subscription to the\nmylist mailing list. However, your new "
    "subscription requires\na confirmation that you received this email message and want\nto join this mailing "
    "list.\n\nIf you do not want to join, do nothing.  You will be automatically \nremoved.\n\n"
    "To confirm that you do want to join, simply reply to this message.\nMake sure that your message is addressed "
    "to\ntovel-confirm-$subst('Recip.MemberIDChar')@lists.example\n"
    "or send a message to tovel-confirm@lists.example\nwith the words \"ok $subst('Recip.OkCode')\" on its subject "
    "line.\n\n"
    "To unsubscribe immediately, you send an email message to\n"
    "leave-mylist-$subst('Recip.MemberIDChar')@lists.example\n(the note)";

// From and Reply-To carry the same personal confirmation address, so a plain reply already
// confirms. The short description changes the display name alone; without one the list's name is
// used.
std::string confirmation_header(const std::string& name) {
  const std::string address = "\"" + name + "\" <tovel-confirm-$subst('Recip.MemberIDChar')@lists.example>";
  return "Message-Id: <TOVEL-$subst('Recip.MemberIDChar')-$subst('Outmail.MessageID')-<time>--"
         "$subst('recip.poundemail')@lists.example>\n"
         "X-tovel-type: confirm-request\nFrom: " + address + "\nReply-To: " + address +
         "\nTo: $subst('Recip.EmailAddr')\nSubject: Your confirmation is needed (ok $subst('Recip.OkCode'))\n"
         "Date: <date>";
}

TEST_F(Documents, TheDefaultConfirmationRequestIsOneRowForAllIds) {
  struct name_case {
    const char* desc_short;
    const char* display_name;
  } cases[] = {
      {"", "mylist Confirmation from Tovel Pendrake"},
      {"My Little List", "My Little List Confirmation from Tovel Pendrake"},
  };
  for (const name_case& c : cases) {
    set_list({{"DescShort", c.desc_short}});
    const deqString ids = {member_of("mylist", "a@example.org", "confirm"), member_of("mylist", "b@example.org", "confirm"),
                           member_of("mylist", "c@example.org", "confirm")};
    const std::string id = context();
    {
      tovel_OneIncoming message(id);
      tovel_Lists list;
      load(list, "mylist");
      EXPECT_EQ(message.SendConfirmDocument(ids, "(the note)", list), tovel_success);
    }
    const std::vector<stored_row> stored_rows = rows();
    // Rows pile up over the two rounds, and rows() returns them in creation order, so the last one
    // belongs to the current case.
    ASSERT_FALSE(stored_rows.empty());
    const stored_row& row = stored_rows.back();
    EXPECT_EQ(row.type, "confirm-request") << c.desc_short;
    EXPECT_EQ(row.list, "mylist") << c.desc_short;
    EXPECT_EQ(row.priority, "4") << c.desc_short;
    EXPECT_EQ(row.ids, ids[0] + " " + ids[1] + " " + ids[2]) << c.desc_short;
    EXPECT_EQ(row.hdr_all, confirmation_header(c.display_name)) << c.desc_short;
    EXPECT_EQ(row.body, kConfirmationBody) << c.desc_short;
    EXPECT_NE(stored(id).at("Transact").find("Confirmation email message request was sent to: 3 members"),
              std::string::npos);
  }
}

TEST_F(Documents, TheMergedConfirmationConfirmsItsOwnMemberOnly) {
  const std::string ann = member_of("mylist", "ann@example.org", "confirm");
  const std::string bob = member_of("mylist", "bob@example.org", "confirm");
  {
    tovel_OneIncoming message(context());
    tovel_Lists list;
    load(list, "mylist");
    message.SendConfirmDocument({ann, bob}, "", list);
  }
  const stored_row row = rows().back();
  // The send job loads whole member rows for this tag: its check needs the List.
  EXPECT_TRUE(tovel_MailMerge::DetermineIfSubstitutionRequiresFullMemberLookup("Recip.OkCode"));
  tovel_Members member;
  ASSERT_EQ(member.RetrieveMinimalMemberInfo(true, ann), tovel_success);
  std::string header, body;
  // Header and body are merged separately for the same member, as both contain tags that depend on
  // the recipient.
  tovel_MailMerge::SubstituteRecipFields("77", member, row.hdr_all, header);
  tovel_MailMerge::SubstituteRecipFields("77", member, row.body, body);
  const tovel_mail_header merged(header);
  const std::string subject = merged.get("Subject");
  EXPECT_EQ(subject, "Your confirmation is needed (ok " + ann + PersonalAddressCheck("mylist", ann) + ")");
  // The same MemberIDChar tag yields different checks depending on the address around it: the
  // label "confirm" after tovel-confirm, and the list's name after leave-mylist. The OkCode tag
  // uses the list's name too, which is what the confirmation handler expects in a subject.
  EXPECT_NE(merged.get("From").find("<tovel-confirm-" + ann + PersonalAddressCheck("confirm", ann) + "@"),
            std::string::npos);
  EXPECT_NE(body.find("leave-mylist-" + ann + PersonalAddressCheck("mylist", ann) + "@lists.example"),
            std::string::npos);
  EXPECT_NE(body.find("the words \"ok " + ann + PersonalAddressCheck("mylist", ann) + "\""), std::string::npos);

  // Ann's reply, with the subject as her mailer quotes it.
  const std::string reply = queued({{"To", "tovel-confirm@lists.example"},
                                    {"HdrFromSpc", "ann@example.org"},
                                    {"HdrSubject", "Re: " + subject}});
  {
    tovel_OneIncoming message(reply);
    message.go();
  }
  // The reply went to the plain confirmation address, so the code in the subject did the work. Bob
  // was a recipient of the same stored row and must stay unconfirmed.
  EXPECT_EQ(in_table(ann).at("MemberType"), "normal");
  EXPECT_EQ(in_table(bob).at("MemberType"), "confirm");
}

TEST_F(Documents, TheDefaultWelcomeEndsWithTheNote) {
  const std::string ann = member_of("mylist", "ann@example.org", "normal");
  {
    tovel_OneIncoming message(context());
    EXPECT_EQ(message.SendHelloDocument({ann}, "\n\nNote: your member password is: \"pw\"\n"), tovel_success);
  }
  const std::vector<stored_row> stored_rows = rows();
  ASSERT_EQ(stored_rows.size(), 1u);
  const stored_row& row = stored_rows[0];
  EXPECT_EQ(row.type, "hello");
  EXPECT_EQ(row.priority, "6");
  EXPECT_EQ(row.ids, ann);
  // One recipient: the To header is the member's own address.
  EXPECT_EQ(row.hdr_all,
            "Message-Id: <TOVEL-$subst('Recip.MemberIDChar')-$subst('Outmail.MessageID')-<time>--"
            "$subst('recip.poundemail')@lists.example>\n"
            "X-tovel-type: hello\nFrom: \"Tovel Pendrake\" <tovel@lists.example>\n"
            "Reply-To: \"Tovel Pendrake\" <tovel@lists.example>\nTo: ann@example.org\nSubject: Re: mylist\n"
            "Date: <date>");
  // The note is added unchanged after the text's own blank line, so its two leading newlines
  // follow two others.
  EXPECT_EQ(row.body,
            "You have been subscribed to mylist with the email address \n\"$subst('Recip.EmailAddr')\"\n\n"
            "To unsubscribe, send a blank email to leave-mylist-$subst('Recip.MemberIDChar')@lists.example\n\n"
            "\n\nNote: your member password is: \"pw\"\n");
}

TEST_F(Documents, WelcomesGoOutPerListDocumentListsFirst) {
  set_list({{"Hello", "greeting"}});
  add_document("greeting", "English", "Welcome aboard", "Hello from the document.");
  add_document("greeting", "German", "Willkommen", "Hallo aus dem Dokument.");
  // Names a document that this test does not create, so my-list counts as a list without one.
  set_list({{"Hello", "missing"}}, "my-list");
  const std::string a = member_of("my-list", "a@example.org", "normal");
  const std::string b = member_of("mylist", "b@example.de", "normal");
  // An id without a member row. It is left out of both rows and does not keep the members after it
  // from getting their welcome.
  const std::string gone = "999";
  const std::string c = member_of("mylist", "c@example.org", "normal");
  const std::string d = member_of("my-list", "d@example.org", "normal");
  {
    tovel_OneIncoming message(context());
    // The first id belongs to my-list, yet the row for mylist is written first because mylist has
    // a usable document. Within a list the ids keep the order given here: b and c for mylist, a
    // and d for my-list.
    message.SendHelloDocument({a, b, gone, c, d}, "(note)");
  }
  const std::vector<stored_row> stored_rows = rows();
  ASSERT_EQ(stored_rows.size(), 2u);
  // The first member's domain picks the language for the whole list.
  EXPECT_EQ(stored_rows[0].list, "mylist");
  EXPECT_EQ(stored_rows[0].ids, b + " " + c);
  EXPECT_NE(stored_rows[0].hdr_all.find("\nSubject: Willkommen\n"), std::string::npos) << stored_rows[0].hdr_all;
  EXPECT_TRUE(stored_rows[0].hdr_all.ends_with("\nX-Doc: German")) << stored_rows[0].hdr_all;
  // The body is exactly the document's text, without the note passed above; the note reaches the
  // reader through the default text alone.
  EXPECT_EQ(stored_rows[0].body, "Hallo aus dem Dokument.");
  // A welcome document that does not exist falls back on the default text.
  EXPECT_EQ(stored_rows[1].list, "my-list");
  EXPECT_EQ(stored_rows[1].ids, a + " " + d);
  EXPECT_NE(stored_rows[1].hdr_all.find("\nSubject: Re: my-list\n"), std::string::npos);
  EXPECT_TRUE(stored_rows[1].body.ends_with("@lists.example\n\n(note)"));
}

TEST_F(Documents, TheFirstMembersDomainPicksTheDocumentsLanguage) {
  set_list({{"Hello", "greeting"}});
  add_document("greeting", "English", "Welcome aboard", "Hello from the document.");
  add_document("greeting", "German", "Willkommen", "Hallo aus dem Dokument.");
  // The .de address finds the German document. The .org domain belongs to no country, and for .fr
  // no French document was added; both end with the English one.
  const struct {
    const char* first;
    const char* subject;
    const char* body;
  } cases[] = {
      {"first@example.de", "Willkommen", "Hallo aus dem Dokument."},
      {"first@example.org", "Welcome aboard", "Hello from the document."},
      {"first@example.fr", "Welcome aboard", "Hello from the document."},
  };
  for (const auto& c : cases) {
    // The second member shares the first one's domain, so just the position of the first address
    // matters to the choice of language.
    const deqString ids = {member_of("mylist", c.first, "normal"), member_of("mylist", std::string("x") + c.first,
                                                                             "normal")};
    {
      tovel_OneIncoming message(context());
      message.SendHelloDocument(ids, "");
    }
    const stored_row row = rows().back();
    EXPECT_NE(row.hdr_all.find(std::string("\nSubject: ") + c.subject + "\n"), std::string::npos) << c.first;
    EXPECT_EQ(row.body, c.body) << c.first;
    EXPECT_EQ(row.ids, ids[0] + " " + ids[1]) << c.first;
  }
}

TEST_F(Documents, AConfirmationDocumentIsSentWithoutTheNote) {
  set_list({{"ConfirmDoc", "please-confirm"}});
  add_document("please-confirm", "English", "Please confirm", "Reply to confirm.");
  const std::string ann = member_of("mylist", "ann@example.org", "confirm");
  {
    tovel_OneIncoming message(context());
    tovel_Lists list;
    load(list, "mylist");
    message.SendConfirmDocument({ann}, "(note)", list);
  }
  const stored_row row = rows().back();
  // A list's own document replaces the whole default text, so the note is dropped and the document
  // has to carry its own instructions. The priority below is the one the default request uses.
  EXPECT_EQ(row.body, "Reply to confirm.");
  EXPECT_NE(row.hdr_all.find("\nSubject: Please confirm\n"), std::string::npos);
  EXPECT_TRUE(row.hdr_all.ends_with("\nX-Doc: English"));
  EXPECT_EQ(row.priority, "4");
}

TEST_F(Documents, NothingIsSentForNoIdsOrAMissingMember) {
  // The capture spans the three calls, since their notices on the error stream are checked
  // together afterwards.
  testing::internal::CaptureStderr();
  {
    tovel_OneIncoming message(context());
    tovel_Lists list;
    load(list, "mylist");
    // Having nothing to send counts as success, for an empty list of ids as for an id without a
    // member row. A caller cannot tell this from the result; the notice is the sign of it.
    EXPECT_EQ(message.SendHelloDocument({}, ""), tovel_success);
    EXPECT_EQ(message.SendConfirmDocument({}, "", list), tovel_success);
    EXPECT_EQ(message.SendConfirmDocument({"4242"}, "", list), tovel_success);
  }
  const std::string notified = testing::internal::GetCapturedStderr();
  EXPECT_NE(notified.find("SendHelloDocument accessed with zero member ids"), std::string::npos);
  EXPECT_NE(notified.find("SendConfirmDocument accessed with zero member ids"), std::string::npos);
  EXPECT_NE(notified.find("Unable to find member id: 4242 in order to send confirmation message"), std::string::npos);
  // Confirms that success did not come from queuing a row without recipients.
  EXPECT_TRUE(rows().empty());
}

}  // namespace
