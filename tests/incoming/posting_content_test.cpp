// The checks of a posting's text and of the list's limits, as a poster
// meets them: each refusal is exactly one stored server message to the
// poster (type, sender, subject, body) and nothing for the list; each
// accepted posting is one row for the list. Covered: the four pattern tests
// and their order, blank bodies, quoting runs, repeats and cross-postings
// (also across month and year ends, under faketime), the daily limits of
// the list and of one sender, and the posting password, which never shows
// in a reply, a transcript or the posting the list receives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "data/address_check.h"
#include "data/messages.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/mailfilters.h"
#include "incoming/posting_rewrite.h"
#include "foundation/mail_header.h"
#include "outgoing/mail_merge.h"
#include "posting_fixture.h"

namespace {

// One stored message: its type, the address in its From header, its subject, its body.
struct stored_message {
  std::string type, from, subject, body;
};

stored_message message_of(const tovel_StringMap& row) {
  const tovel_mail_header header(lf(row.at("HdrAll")));
  const std::string from = header.get("From");
  const size_t open = from.rfind('<');
  const std::string address = open == std::string::npos ? from : from.substr(open + 1, from.size() - open - 2);
  return {row.at("Type"), address, header.get("Subject"), row.count("Body") ? lf(row.at("Body")) : ""};
}

const char kAdmin[] = "tovel-admin@lists.example";
const char kServer[] = "tovel@lists.example";

struct check_case {
  const char* what;
  std::vector<std::pair<const char*, std::string>> list;
  std::vector<std::pair<const char*, std::string>> posting;
  const char* type;  // "list" when the posting is accepted
  const char* from;
  const char* body;  // the start of the reply's body
  const char* line;  // the transcript line of the refusal
};

class PostingChecks : public PostingTest {
 protected:
  void SetUp() override {
    PostingTest::SetUp();
    // Server messages as the server stores them: one outmail row each.
    SendIncomingServerMessage = saved_sender_;
    set_config("NoFastSendMail", "T");
    pat_ = member({{"EmailAddr", "pat@example.org"}, {"Password", "Secret9"}});
  }

  // Posts and answers the one row it left: the list's posting or the reply.
  static stored_message post_one(const columns& overrides, std::string* inmail_id = nullptr) {
    const size_t before = outmail_rows().size();
    const std::string id = post(overrides);
    if (inmail_id != nullptr) *inmail_id = id;
    const auto rows = outmail_rows();
    EXPECT_EQ(rows.size(), before + 1) << transcript(id);
    if (rows.size() != before + 1) return {};
    return message_of(rows.back());
  }

  static void run_cases(const std::vector<check_case>& cases, const columns& reset) {
    for (const check_case& c : cases) {
      SCOPED_TRACE(c.what);
      for (const auto& [column, value] : reset) set_list({{column, value}});
      for (const auto& [column, value] : c.list) set_list({{column, value}});
      // A text of its own, so that no case repeats another's posting.
      columns posting = {{"Body", std::string("Case: ") + c.what + "\n"}};
      posting.insert(posting.end(), c.posting.begin(), c.posting.end());
      std::string id;
      const stored_message m = post_one(posting, &id);
      EXPECT_EQ(m.type, c.type);
      if (std::string(c.type) == "list") continue;
      EXPECT_EQ(m.from, c.from);
      EXPECT_EQ(m.subject, "Re: " + stored(id).at("HdrSubject"));
      EXPECT_TRUE(m.body.starts_with(c.body)) << m.body;
      EXPECT_TRUE(holds(transcript(id), std::string("- ") + c.line + "\r\n")) << transcript(id);
    }
  }

  // A posting refused with a "post-failed" reply from the server address.
  static void expect_refusal(const columns& posting, const std::string& body_start, const std::string& line) {
    std::string id;
    const stored_message m = post_one(posting, &id);
    EXPECT_EQ(m.type, "post-failed");
    EXPECT_EQ(m.from, kServer);
    EXPECT_TRUE(m.body.starts_with(body_start)) << m.body;
    EXPECT_TRUE(holds(transcript(id), "- " + line + "\r\n")) << transcript(id);
  }

  // Archives Ann's posting of the text as made on the date, then posts the
  // text again today.
  static std::string repeat_of_archived_on(const std::string& created, const std::string& text) {
    tovel_Messages archived;
    archived.setList("mylist");
    archived.setHdrFrom("Ann Example <ann@example.org>");
    archived.setHdrAll("From: Ann Example <ann@example.org>\nSubject: hello");
    archived.setBody(text);
    archived.setCreated(created);
    archived.setFirstLine(DuplicateKey(text));
    EXPECT_EQ(archived.createNew(), tovel_success);
    return post_one({{"Body", text}}).type;
  }

  std::string pat_;
};

// The classification turns away most automated senders before any list
// sees them, so the pattern tests are called here on the columns to test.
TEST_F(PostingChecks, ThePatternTestsRunInOrderAndAnswerFromTheirOwnAddress) {
  struct pattern_case {
    const char* what;
    columns set;
    const char* from;  // "" when the posting passes
    const char* body;
    const char* line;
  } cases[] = {
      {"automated envelope sender", {{"HdrFromSpc", "mailer-daemon@example.org"}}, kAdmin,
       "Sorry, your message was not sent out to 'mylist'\n because the MAIL FROM line of your message looks \n"
       "similar to an automated program.\n\nThe rejected line was: \nmailer-daemon@example.org\n\n---\n\n"
       "From: Ann Example <ann@example.org>\nSubject: hello\n\nHi all\n",
       "Message rejected because MAIL FROM appears to be an automated program"},
      {"automated From", {{"HdrFrom", "Post Master <postmaster@example.org>"}}, kAdmin,
       "Sorry, your message was not sent out to 'mylist'\n because the From: line of your message looks \n"
       "similar to an automated program.\n\nThe rejected line was: \nPost Master <postmaster@example.org>\n\n---\n\n",
       "Message rejected because From: appears to be an automated program"},
      {"automated subject", {{"HdrSubject", "Delivery error report"}}, kAdmin,
       "Sorry, your message was not sent out to 'mylist'\n because the Subject: line of your message looks \n"
       "similar to an automated program.\n\nThe rejected line was: \nDelivery error report\n\n---\n\n",
       "Message rejected because Subject: appears to be an automated program"},
      {"command subject", {{"HdrSubject", "Unsubscribe me please"}}, kServer,
       "Sorry, your message was not sent out to 'mylist'\nbecause the first word of your subject looks very "
       "similar to a system command.\n\nIf it is a command, you should email it to: tovel@lists.example\n\n"
       "Or, if you want to unsubscribe, send email to:\nleave-mylist-$subst('Recip.MemberIDChar')@lists.example"
       "\n\nIf your message is definitely not a command, and is instead an email message that\neveryone on "
       "mylist should receive, then you should re-send your message, \nchanging the first word so that it does "
       "not cause this warning.\n\n---\n\nThe rejected text was: \nUnsubscribe me please\n\n---\n\n",
       "Message rejected because first line appears to be a system command"},
      {"the envelope before the subject",
       {{"HdrFromSpc", "mailer-daemon@example.org"}, {"HdrSubject", "unsubscribe"}}, kAdmin,
       "Sorry, your message was not sent out to 'mylist'\n because the MAIL FROM line",
       "Message rejected because MAIL FROM appears to be an automated program"},
      {"the From header before the subject",
       {{"HdrFrom", "mailer-daemon@example.org"}, {"HdrSubject", "Returned mail"}}, kAdmin,
       "Sorry, your message was not sent out to 'mylist'\n because the From: line", ""},
      {"a command word inside the subject", {{"HdrSubject", "Please do not unsubscribe"}}, "", "", ""},
      {"an ordinary posting", {}, "", "", ""},
  };
  for (const pattern_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = queued({{"To", "mylist@lists.example"},
                                   {"HdrFromSpc", "ann@example.org"},
                                   {"HdrFrom", "Ann Example <ann@example.org>"},
                                   {"HdrSubject", "hello"},
                                   {"HdrAll", "From: Ann Example <ann@example.org>\nSubject: hello"},
                                   {"Body", "Hi all\n"}});
    tovel_OneIncoming message(id);
    tovel_StringMap all;
    message.inMail.getAll(all);
    for (const auto& [column, value] : c.set) all[column] = value;
    message.inMail.setAll(all);
    tovel_Members poster;
    poster.setMemberID(ann_);
    const size_t before = outmail_rows().size();
    bool rejected = false;
    EXPECT_EQ(message.process_list_regex_checks(poster, "ann@example.org", rejected), tovel_success);
    const auto rows = outmail_rows();
    if (std::string(c.from).empty()) {
      EXPECT_FALSE(rejected);
      EXPECT_EQ(rows.size(), before);
      continue;
    }
    EXPECT_TRUE(rejected);
    ASSERT_EQ(rows.size(), before + 1);
    const stored_message m = message_of(rows.back());
    EXPECT_EQ(m.type, "post-failed");
    EXPECT_EQ(m.from, c.from);
    EXPECT_EQ(m.subject, "Re: " + message.inMail.getHdrSubject());
    EXPECT_EQ(rows.back().at("ID_ToSend"), ann_);
    EXPECT_TRUE(m.body.starts_with(c.body)) << m.body;
    if (*c.line) EXPECT_TRUE(holds(message.inMail.getTransact(), std::string("- ") + c.line + "\r\n"));
  }
}

TEST_F(PostingChecks, TheCommandSubjectReplyNamesThePostersOwnLeaveAddress) {
  const stored_message m = post_one({{"HdrSubject", "remove"}});
  const auto rows = outmail_rows();
  tovel_Members ann;
  ann.setMemberID(ann_);
  ASSERT_EQ(ann.retrieveFromMemberID(), tovel_success);
  std::string delivered;
  ASSERT_EQ(tovel_MailMerge::SubstituteRecipFields(rows.back().at("MessageID"), ann, m.body, delivered),
            tovel_success);
  const std::string leave = "leave-mylist-" + ann_ + PersonalAddressCheck("mylist", ann_) + "@lists.example";
  EXPECT_TRUE(holds(delivered, "send email to:\n" + leave + "\n\nIf your message is definitely not a command"))
      << delivered;
  EXPECT_TRUE(holds(m.body, "\n\n---\n\nThe rejected text was: \nremove\n\n---\n\nFrom: Ann Example")) << m.body;
}

TEST_F(PostingChecks, ASwitchedOffMatcherNeverRefuses) {
  tovel_Regex::SetDisableRegexBadFrom(true);
  tovel_Regex::SetDisableRegexBadFirstLines(true);
  EXPECT_EQ(post_one({{"HdrFromSpc", "mailer-daemon@example.org"}, {"HdrSubject", "unsubscribe"}}).type, "list");
  tovel_Regex::SetDisableRegexBadFrom(false);
  tovel_Regex::SetDisableRegexBadFirstLines(false);
}

TEST_F(PostingChecks, BlankBodiesAreRefusedUnlessTheListTakesThem) {
  const char* blank_reply =
      "Sorry, your message was not sent out to 'mylist'\nbecause it appears to be a blank (empty) message.  \n\n"
      "If you believe you are receiving this message in error, resend\nyour message with some text in the body "
      "of the message.\n\n---\n\nFrom: Ann Example <ann@example.org>\nSubject: hello\nMessage-Id: <abc@example.org>";
  const char* line = "Message rejected because body appears blank";
  const std::vector<check_case> cases = {
      {"empty", {}, {{"Body", ""}}, "post-failed", kServer, blank_reply, line},
      {"white space", {}, {{"Body", " \r\n\t \n"}}, "post-failed", kServer, blank_reply, line},
      {"NoBodyOk", {{"NoBodyOk", "T"}}, {{"Body", " \n"}}, "list", "", "", ""},
      {"one character", {}, {{"Body", "."}}, "list", "", "", ""},
  };
  run_cases(cases, {{"NoBodyOk", "F"}});
  // The empty body is not returned: the reply ends with the header block.
  set_list({{"NoBodyOk", "F"}});
  EXPECT_EQ(post_one({{"Body", "\n"}}).body, blank_reply);
}

TEST_F(PostingChecks, QuotingRunsLongerThanTheLimitAreRefused) {
  const char* line = "Rejected because of max quoted lines limit";
  const std::string four_quoted = "> a\n> b\n> c\n> d\n";
  const std::vector<check_case> cases = {
      {"three quoted lines", {}, {{"Body", "my answer\n> a\n> b\n> c\nmore\n> e\n"}}, "list", "", "", ""},
      {"four quoted lines", {}, {{"Body", four_quoted}}, "post-failed", kServer,
       "Sorry, your message was not sent out to 'mylist'.\nYour message quotes too many continuous lines of a "
       "previous message.\n\nYou quoted 4 lines, and this mailing list is set to reject messages\nwhich quote "
       "more than 3 continuous lines of a previous message.\n\nPlease resubmit your message, this time quoting "
       "fewer lines of the previous message.\n\n---\n\n> a\n> b\n> c\n> d\n",
       line},
      {"empty lines between", {}, {{"Body", "> a\n\n> b\r\n\r\n> c\r> d\n"}}, "post-failed", kServer,
       "Sorry, your message was not sent out to 'mylist'.\nYour message quotes too many continuous lines of a "
       "previous message.\n\nYou quoted 4 lines",
       line},
      {"a blank before the mark breaks the run", {}, {{"Body", "> a\n> b\n > c\n> d\n"}}, "list", "", "", ""},
      {"no limit", {{"MaxQuoting", "0"}}, {{"Body", "> 1\n" + four_quoted}}, "list", "", "", ""},
  };
  run_cases(cases, {{"MaxQuoting", "3"}});
}

TEST_F(PostingChecks, ARecentRepeatIsRefusedUnlessTheListAllowsIt) {
  const std::string repeat_start =
      "Sorry, your message was not sent out to 'mylist'\nbecause the first line of the message is identical\n"
      "to a message you sent to mylist recently.\n\nIf you believe you are receiving this message in error, \n"
      "resend your message with a different first line.\n\nThe matching message and your message are reproduced "
      "below.\n\n---\n\nThe matching message, from the list archives: (MESSAGE-ID:1)\n\n";
  const char* line = "Message rejected because duplicate post of recent message";
  EXPECT_EQ(post_one({{"Body", "The same text\n"}}).type, "list");
  std::string id;
  const stored_message repeat = post_one({{"Body", "The same text\n"}}, &id);
  EXPECT_EQ(repeat.type, "post-failed");
  EXPECT_EQ(repeat.from, kServer);
  EXPECT_TRUE(repeat.body.starts_with(repeat_start)) << repeat.body;
  EXPECT_TRUE(repeat.body.ends_with("The same text\n\n---\n\nYour message: (INMAIL-ID:" + id +
                                    ")\n\nFrom: Ann Example <ann@example.org>\nSubject: hello\n"
                                    "Message-Id: <abc@example.org>\n\nThe same text\n"))
      << repeat.body;
  EXPECT_TRUE(holds(transcript(id), line));

  const std::vector<check_case> cases = {
      {"case and blanks only", {}, {{"Body", "THE\tsame  TEXT\r\n"}}, "post-failed", kServer, repeat_start.c_str(),
       line},
      {"another sender", {}, {{"HdrAll", "From: bob@example.org\nSubject: hello"}, {"Body", "The same text\n"}},
       "list", "", "", ""},
      {"a display name makes another sender", {},
       {{"HdrAll", "From: \"Ann\" <ann@example.org>\nSubject: hello"}, {"Body", "The same text\n"}}, "list", "", "",
       ""},
      {"AllowDupe", {{"AllowDupe", "T"}}, {{"Body", "The same text\n"}}, "list", "", "", ""},
      {"a difference after the key", {},
       {{"Body", "The same text" + std::string(300, '.') + "one\n"}}, "list", "", "", ""},
      {"the same after the key", {},
       {{"Body", "The same text" + std::string(300, '.') + "two\n"}}, "post-failed", kServer,
       "Sorry, your message was not sent out to 'mylist'\nbecause the first line", line},
  };
  run_cases(cases, {{"AllowDupe", "F"}});
}

TEST_F(PostingChecks, TheSameTextOnAnotherListIsACrossPosting) {
  member({{"EmailAddr", "ann@example.org"}}, "my-list");
  const columns to_other = {{"To", "my-list@lists.example"}, {"Body", "News for all\n"}};
  EXPECT_EQ(post_one({{"Body", "News for all\n"}}).type, "list");
  const stored_message refused = post_one(to_other);
  EXPECT_EQ(refused.type, "post-failed");
  EXPECT_TRUE(refused.body.starts_with("Sorry, your message was not sent out to 'my-list'\nbecause the first "
                                       "line of the message is identical\nto a message you sent to mylist recently."))
      << refused.body;

  // What the check gives the choice of recipients: the lists that carry the text.
  struct cross_case {
    const char* what;
    const char* allow_cross;
    const char* list_admin;
    bool found_by_name;
    bool rejected;
    deqString lists;
  } cases[] = {
      {"AllowCross", "T", "F", false, false, {"mylist"}},
      {"a list administrator", "F", "T", false, false, {"mylist"}},
      {"an administrator's display name alone", "F", "T", true, true, {}},
      {"neither", "F", "F", false, true, {}},
  };
  for (const cross_case& c : cases) {
    SCOPED_TRACE(c.what);
    set_list({{"AllowCross", c.allow_cross}}, "my-list");
    const std::string id = queued({{"To", "my-list@lists.example"},
                                   {"HdrFromSpc", "ann@example.org"},
                                   {"HdrFrom", "Ann Example <ann@example.org>"},
                                   {"HdrAll", "From: Ann Example <ann@example.org>\nSubject: hello"},
                                   {"Body", "News for all\n"}});
    tovel_OneIncoming message(id);
    message.posterFoundByName = c.found_by_name;
    tovel_Lists list;
    list.setName("my-list");
    ASSERT_EQ(list.retrieveFromName(), tovel_success);
    tovel_Members poster;
    poster.setIsListAdm(c.list_admin);
    deqString lists;
    bool rejected = false;
    EXPECT_EQ(message.process_list_check_crossposting(poster, list, "ann@example.org", lists, rejected),
              tovel_success);
    EXPECT_EQ(rejected, c.rejected);
    EXPECT_EQ(lists, c.lists);
  }
  // Accepted through the pipeline too, with the first list's members cleaned off.
  set_list({{"AllowCross", "T"}}, "my-list");
  EXPECT_EQ(post_one(to_other).type, "list");
}

TEST_F(PostingChecks, AMessageWithoutFromIsMatchedByThePostersAddress) {
  const std::string id = queued({{"To", "mylist@lists.example"}, {"HdrAll", "Subject: hello"},
                                 {"Body", "Archived text\n"}});
  tovel_Messages archived;
  archived.setList("mylist");
  archived.setHdrFrom("ann@example.org");
  archived.setHdrAll("From: ann@example.org");
  archived.setBody("Archived text\n");
  archived.setFirstLine(DuplicateKey("Archived text\n"));
  ASSERT_EQ(archived.createNew(), tovel_success);
  tovel_OneIncoming message(id);
  tovel_Lists list;
  list.setName("mylist");
  ASSERT_EQ(list.retrieveFromName(), tovel_success);
  tovel_Members poster;
  deqString lists;
  bool rejected = false;
  message.process_list_check_crossposting(poster, list, "ann@example.org", lists, rejected);
  EXPECT_TRUE(rejected);
  rejected = false;
  message.process_list_check_crossposting(poster, list, "", lists, rejected);
  EXPECT_FALSE(rejected);
}

TEST_F(PostingChecks, TheListTakesMaxMessNumPostingsADay) {
  set_list({{"MaxMessNum", "5"}});
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(post_one({{"Body", "posting " + std::to_string(i)}}).type, "list") << i;
  expect_refusal({{"Body", "posting 6"}},
                 "Sorry, your message was not sent out to 'mylist' because the \nmaximum number of messages per day "
                 "has been reached. The maximum \nnumber of messages is 5.\n\nIf you believe you are receiving this "
                 "message in error, wait until\ntomorrow and resend your message.\n\n\n---\n\nFrom: Ann Example",
                 "Message rejected because maximum number of messages per day has been reached");
  for (const char* no_limit : {"0", "", "none"}) {
    set_list({{"MaxMessNum", no_limit}});
    EXPECT_EQ(post_one({{"Body", std::string("unlimited ") + no_limit}}).type, "list") << no_limit;
  }
}

TEST_F(PostingChecks, ASenderTakesMaxPerUserPostingsADayWhileTheListHasALimit) {
  set_list({{"MaxMessNum", "100"}, {"MaxPerUser", "2"}});
  EXPECT_EQ(post_one({{"Body", "first"}}).type, "list");
  EXPECT_EQ(post_one({{"Body", "second"}}).type, "list");
  expect_refusal({{"Body", "third"}},
                 "Sorry, your message was not sent out to 'mylist' because you \nhave exceeded the maximum number of "
                 "messages per day, per user. \nThe maximum number of messages per day, per user is 2\n\nYou will "
                 "not be allowed to post any more messages today.\n\n",
                 "Rejected because of max message per user limit");
  // Senders are told apart by the exact From text.
  EXPECT_EQ(post_one({{"HdrFrom", "A. Example <ann@example.org>"}, {"Body", "other name"}}).type, "list");
  EXPECT_EQ(post_one({{"HdrFrom", "bob@example.org"},
                      {"HdrAll", "From: bob@example.org\nSubject: hello"},
                      {"Body", "bob's first"}})
                .type,
            "list");
  // Without a list-wide limit the sender's limit is not enforced.
  set_list({{"MaxMessNum", "0"}});
  EXPECT_EQ(post_one({{"Body", "fourth"}}).type, "list");
}

TEST_F(PostingChecks, ThePostingPasswordIsRequiredAndTakenOutOfTheBody) {
  const columns from_pat = {{"HdrFromSpc", "pat@example.org"},
                            {"HdrFrom", "pat@example.org"},
                            {"HdrAll", "From: pat@example.org\nSubject: hello"}};
  const auto by_pat = [&](const std::string& body, const columns& more = {}) {
    columns posting = from_pat;
    posting.push_back({"Body", body});
    posting.insert(posting.end(), more.begin(), more.end());
    return posting;
  };
  const char* missing = "Sorry, your message was not distributed to \"mylist\" because you \ndid not include your "
                        "member password in the message body.\n\nThis mailing list requires that people include a "
                        "copy of their member \n";
  const char* none_set = "Sorry, your message was not distributed to mylist because you \ndid not include your "
                         "member password in the message body, and you currently do \nnot have a password defined "
                         "for yourself.\n\n";
  struct password_case {
    const char* what;
    const char* post_pass;
    columns posting;
    const char* type;
    const char* body;  // the reply's start, or the body the list receives
    const char* line;
  } cases[] = {
      {"no password asked", "0", by_pat("no password here\n"), "list", "no password here\n", ""},
      {"a member without one under 1", "1", {{"Body", "from ann\n"}}, "list", "from ann\n", ""},
      {"a member with one under 1", "1", by_pat("forgot it\n"), "no-password", missing,
       "Rejected posting because member password was not found in the message body"},
      {"the password in another case", "1", by_pat("hello\nsecret9\n"), "list", "hello\n\n", ""},
      {"inside a word, twice", "2", by_pat("aSECRET9b and Secret9\n"), "list", "ab and \n", ""},
      {"a member without one under 2", "2", {{"Body", "from ann again\n"}}, "no-password", none_set,
       "Rejected posting because member has no password defined"},
      {"approved by a moderator", "2", by_pat("approved text\n", {{"ModerApp", "T"}}), "list", "approved text\n",
       ""},
  };
  for (const password_case& c : cases) {
    SCOPED_TRACE(c.what);
    set_list({{"PostPass", c.post_pass}});
    std::string id;
    const stored_message m = post_one(c.posting, &id);
    EXPECT_EQ(m.type, c.type);
    EXPECT_TRUE(m.body.starts_with(c.body)) << m.body;
    EXPECT_FALSE(holds(ToLowerCase(m.body), "secret9")) << m.body;
    EXPECT_FALSE(holds(ToLowerCase(transcript(id)), "secret9")) << transcript(id);
    if (std::string(c.type) == "list") continue;
    EXPECT_EQ(m.from, kServer);
    EXPECT_TRUE(holds(transcript(id), std::string("- ") + c.line + "\r\n")) << transcript(id);
  }
}

TEST_F(PostingChecks, ThePasswordRepliesTellHowToGetOrSetOne) {
  set_list({{"PostPass", "2"}});
  const stored_message none = post_one({{"Body", "no password\n"}});
  EXPECT_TRUE(none.body.ends_with(
      "Since you do not have a password set for your membership, you will first \nneed to set one. You can do "
      "this by sending email to tovel@lists.example and put \nthis command in the body of the message:\n\n"
      "   set mylist pw=yourpassword\n\nNote your password must be a single word, and cannot have any space in "
      "it.\n"))
      << none.body;
  EXPECT_FALSE(holds(none.body, "no password\n\n"));
  const stored_message missing =
      post_one({{"HdrAll", "From: pat@example.org\nSubject: hello"}, {"Body", "still none\n"}});
  EXPECT_TRUE(missing.body.ends_with(
      "others will not see it.\n\nIf you do not know your password, you can obtain your password by email \nby "
      "sending a blank email message to mylist-query@lists.example\n\n\n---\n\nstill none\n"))
      << missing.body;
}

// The dated cases run in a child under faketime, at the moment named here.
const std::vector<dated_run> kDatedRuns = {
    {"2026-02-01 12:00:00", "PostingChecks.RepeatsAcrossAMonthEnd"},
    {"2027-01-01 12:00:00", "PostingChecks.RepeatsAcrossAYearEnd"},
};

TEST_F(PostingChecks, RepeatsAcrossAMonthEnd) {
  if (!running_at(kDatedRuns[0].moment)) GTEST_SKIP() << "runs in a child under faketime";
  ASSERT_EQ(DateStamp(), "20260201");
  EXPECT_EQ(repeat_of_archived_on("20260131", "from the last of January\n"), "post-failed");
  EXPECT_EQ(repeat_of_archived_on("20260201", "from today\n"), "post-failed");
  EXPECT_EQ(repeat_of_archived_on("20260130", "two days ago\n"), "list");
  EXPECT_EQ(repeat_of_archived_on("20260202", "from tomorrow\n"), "list");
}

TEST_F(PostingChecks, RepeatsAcrossAYearEnd) {
  if (!running_at(kDatedRuns[1].moment)) GTEST_SKIP() << "runs in a child under faketime";
  ASSERT_EQ(DateStamp(), "20270101");
  EXPECT_EQ(repeat_of_archived_on("20261231", "from new year's eve\n"), "post-failed");
  EXPECT_EQ(repeat_of_archived_on("20261230", "two days before\n"), "list");
}

TEST(PostingClock, RunsTheDatedCasesUnderFaketime) {
  run_dated_cases(kDatedRuns);
}

}  // namespace
