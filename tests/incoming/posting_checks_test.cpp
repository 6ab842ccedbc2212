// The three posting checks: this server's Message-Id or a List-Unsubscribe
// mail link in a posting's own header (refused, told, counted as a bounce;
// not on a list fed by another list), a body that begins like a command, and
// the auto-responder header.
#include <gtest/gtest.h>

#include "foundation/mailfilters.h"
#include "incoming/one_incoming.h"
#include "incoming_fixture.h"

namespace {

class PostingChecks : public IncomingTest {
 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    tovel_Regex::InitRegexp();
    tovel_Regex::SetDisableRegexBadFirstLines(false);
    ann_ = member_of("mylist", "ann@example.org", "normal");
  }
  void TearDown() override {
    tovel_Regex::SetDisableRegexBadFirstLines(false);
    IncomingTest::TearDown();
  }

  static bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  std::string posting(const std::string& header, const std::string& body, const std::string& subject = "") {
    return queued({{"To", "mylist@lists.example"}, {"HdrFromSpc", "env@example.org"}, {"HdrAll", header},
                   {"Body", body}, {"HdrSubject", subject}});
  }

  std::string ann_;
};

TEST_F(PostingChecks, OwnMessageIdsAndListUnsubscribeLinksAreRefusedAsAutomatedPostings) {
  struct automated_case {
    const char* what;
    std::string header;
    bool child;
    std::string notice;  // "" when the posting passes
  } cases[] = {
      {"Message-Id of this server, any text after the name", "Message-Id: <TOVELX.42@elsewhere>", false,
       "bad-post-mid"},
      {"the same on a list fed by another list", "Message-Id: <TOVELX.42@elsewhere>", true, ""},
      {"a second Message-Id value", "Message-Id: <a@b>\nMessage-ID: <TOVEL-9>", false, "bad-post-mid"},
      {"lower-case name is someone else's", "Message-Id: <tovel-9@b>", false, ""},
      {"List-Unsubscribe with a mail link", "list-UNSUBSCRIBE: <mailto:leave@other.example>", false, "bad-post-lu"},
      {"List-Unsubscribe with only a web link", "List-Unsubscribe: <https://other.example/leave>", false, ""},
      {"nothing of the kind", "Subject: hello", false, ""},
  };
  for (const automated_case& c : cases) {
    tovel_OneIncoming message(posting(c.header, "the text"));
    // Only what the check itself sends and counts.
    sent_messages.clear();
    counted_bounces.clear();
    tovel_Members member;
    member.setMemberID(ann_);
    ASSERT_EQ(member.retrieveFromMemberID(), tovel_success);
    tovel_Lists list;
    list.setName("mylist");
    ASSERT_EQ(list.retrieveFromName(), tovel_success);
    list.setChild(c.child ? "T" : "F");
    tovel_mail_header header(message.inMail.getHdrAll());
    bool rejected = false;
    EXPECT_EQ(message.process_list_check_automated_message(member, list, header, rejected), tovel_success);
    EXPECT_EQ(rejected, !c.notice.empty()) << c.what;
    if (c.notice.empty()) {
      EXPECT_TRUE(sent_messages.empty()) << c.what;
      EXPECT_TRUE(counted_bounces.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(sent_messages.size(), 1u) << c.what;
    const sent_message& m = sent_messages[0];
    EXPECT_EQ(m.type, c.notice) << c.what;
    EXPECT_EQ(m.member_id, ann_) << c.what;
    EXPECT_EQ(m.to, "env@example.org") << c.what;
    EXPECT_EQ(m.from + " " + m.reply_to, "tovel-admin@lists.example tovel-admin@lists.example") << c.what;
    EXPECT_EQ(m.subject, "Message rejected") << c.what;
    EXPECT_TRUE(m.body.ends_with(message.inMail.getHdrAll() + "\n\nthe text")) << c.what;
    ASSERT_EQ(counted_bounces.size(), 1u) << c.what;
    EXPECT_EQ(counted_bounces[0].member_id, ann_) << c.what;
    const std::string named = c.notice == "bad-post-mid" ? "Found Message-Id in body of list posting"
                                                         : "Found 'List-Unsubscribe: <mailto:' in body of list posting";
    EXPECT_TRUE(holds(message.inMail.getTransact(),
                      named + ", so informing sender (ann@example.org) and discarding mail.\r\n"))
        << c.what;
  }
}

// A stranger who typed a member's display name must not have its automated
// mail counted against that member, nor receive that member's addresses.
TEST_F(PostingChecks, APosterMatchedByNameAloneIsRefusedWithoutTheMembersIdentity) {
  tovel_OneIncoming message(posting("Message-Id: <TOVEL-9@b>", "the text"));
  message.posterFoundByName = true;
  sent_messages.clear();
  counted_bounces.clear();
  tovel_Members member;
  member.setMemberID(ann_);
  ASSERT_EQ(member.retrieveFromMemberID(), tovel_success);
  tovel_Lists list;
  tovel_mail_header header(message.inMail.getHdrAll());
  bool rejected = false;
  message.process_list_check_automated_message(member, list, header, rejected);
  EXPECT_TRUE(rejected);
  ASSERT_EQ(sent_messages.size(), 1u);
  EXPECT_EQ(sent_messages[0].member_id, "0");
  EXPECT_TRUE(counted_bounces.empty());
}

TEST_F(PostingChecks, TheListUnsubscribeNoticeIsWordForWord) {
  tovel_OneIncoming message(posting("List-Unsubscribe: <mailto:x@y>", "b"));
  tovel_Members member;
  member.setMemberID(ann_);
  ASSERT_EQ(member.retrieveFromMemberID(), tovel_success);
  tovel_Lists list;
  tovel_mail_header header(message.inMail.getHdrAll());
  bool rejected = false;
  message.process_list_check_automated_message(member, list, header, rejected);
  ASSERT_EQ(sent_messages.size(), 1u);
  EXPECT_EQ(sent_messages[0].body,
            "Your message posting was rejected because the List-Unsubscribe header\n"
            "was detected in the body of the message you sent.\n\n"
            "This header is usually only included by mailing list programs.\n\n"
            "For this reason, Tovel Pendrake does not accept messages\n"
            "which contain this header, because it is highly likely that they are\n"
            "automated messages, and not appropriate for this mailing list.  \n\n"
            "If you are receiving this message, it means that you accidentally set off\n"
            "this safeguard, by including the List-Unsubscribe text in your message.\n\n"
            "Please resubmit your email message, without including the headers of a\n"
            "previous message (specifically, do not include the List-Unsubscribe:\n"
            "line).\n\n---\n\nFor your convenience, the message is question in reproduced below:\n\n"
            "List-Unsubscribe: <mailto:x@y>\n\nb");
}

TEST_F(PostingChecks, ABodyBeginningLikeACommandIsRefusedWithWhereToSendIt) {
  const std::string late = std::string(260, 'x') + " unsubscribe";
  struct command_case {
    std::string body;
    bool refused;
    bool switched_off = false;
  } cases[] = {
      {"\r\n\r\n  unsubscribe me please", true},
      {"Please remove me", true},
      {"\tLOGIN secret", true},
      {"Pleased to remove the item", false},
      {"Hello, please unsubscribe me", false},
      {late, false},
      {"unsubscribe me please", false, true},
  };
  for (const command_case& c : cases) {
    sent_messages.clear();
    tovel_Regex::SetDisableRegexBadFirstLines(c.switched_off);
    tovel_OneIncoming message(posting("Subject: hi", c.body, "hi"));
    bool rejected = false;
    EXPECT_EQ(message.process_list_check_for_command("ann@example.org", ann_, rejected), tovel_success);
    EXPECT_EQ(rejected, c.refused) << c.body;
    EXPECT_EQ(sent_messages.size(), c.refused ? 1u : 0u) << c.body;
    EXPECT_EQ(holds(message.inMail.getTransact(),
                    "Rejected because first word of message body appears to be a system command\r\n"),
              c.refused)
        << c.body;
  }
}

TEST_F(PostingChecks, TheCommandRefusalQuotesTheFirst250Characters) {
  const std::string body = "remove me " + std::string(300, 'y');
  tovel_OneIncoming message(posting("Subject: hi", body, "hi"));
  bool rejected = false;
  message.process_list_check_for_command("ann@example.org", ann_, rejected);
  ASSERT_EQ(sent_messages.size(), 1u);
  const sent_message& m = sent_messages[0];
  EXPECT_EQ(m.list + " " + m.type + " " + m.member_id, "mylist post-failed " + ann_);
  EXPECT_EQ(m.to, "ann@example.org");
  EXPECT_EQ(m.from + " " + m.reply_to, "tovel@lists.example tovel@lists.example");
  EXPECT_EQ(m.subject, "Re: hi");
  EXPECT_EQ(m.priority, "7");
  EXPECT_EQ(m.body, "Sorry, your message was not sent out to 'mylist'\n"
                    "because the first word of your message looks very similar to a system command.\n\n"
                    "If it is a command, you should email it to: tovel@lists.example\n\n"
                    "If your message is definitely not a command, and is instead an email message that\n"
                    "everyone on mylist should receive, then you should re-send your message, \n"
                    "changing the first word so that it does not cause this warning.\n\n---\n\n"
                    "The rejected text was: \n" +
                        body.substr(0, 250) + "\n\n---\n\nSubject: hi\n\n" + body);
}

TEST_F(PostingChecks, TheAutoResponderHeaderIsDroppedWithoutAReply) {
  struct hint_case {
    const char* header;
    bool dropped;
  } cases[] = {
      {"Subject: hi\nX-Fundi: 1", true},
      {"Subject: hi\nx-fundi: 1", false},
      {"Subject: about X-Fundi headers", true},
      {"Subject: hi", false},
  };
  for (const hint_case& c : cases) {
    tovel_OneIncoming message(posting(c.header, "text"));
    bool rejected = false;
    EXPECT_EQ(message.process_list_check_for_autoresponder_hints(rejected), tovel_success);
    EXPECT_EQ(rejected, c.dropped) << c.header;
    EXPECT_EQ(holds(message.inMail.getTransact(),
                    "Rejected because X-Fundi header found, indicating an automated message\r\n"),
              c.dropped)
        << c.header;
  }
  EXPECT_TRUE(sent_messages.empty());
}

}  // namespace
