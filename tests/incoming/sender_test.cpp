// The sender of a message from its headers or envelope, the accepted and
// banned rule lines with their exceptions, the configured sender rewrites,
// and the notice to a list's owners, one message per owner merged for that
// owner.
#include <gtest/gtest.h>

#include "data/config.h"
#include "foundation/vocab.h"
#include "incoming/one_incoming.h"
#include "incoming_fixture.h"

namespace {

class Sender : public IncomingTest {
 protected:
  // The sender of a stored row with those columns, "<none>" when it has none.
  static std::string sender_of(std::initializer_list<std::pair<const char*, std::string>> columns) {
    const std::string id = queued(columns);
    tovel_OneIncoming message(id);
    std::string address = "<none>", name = "<none>";
    if (message.ExtractNameAndEmail(address, name) != tovel_success) return "<none>";
    return address + "|" + name;
  }
};

TEST_F(Sender, TheFirstOfFromReplyToHeaderFromAndEnvelopeNamesTheSender) {
  EXPECT_EQ(sender_of({{"To", "x@y.example"},
                       {"HdrAll", "From: \"Ann Lee\" <ann@example.org>\nReply-To: bob@example.org\n"},
                       {"HdrFromSpc", "env@example.org"}}),
            "ann@example.org|Ann Lee");
  EXPECT_EQ(sender_of({{"To", "x@y.example"}, {"HdrAll", "Reply-To: bob@example.org\n"}, {"HdrFrom", "c@d.org"}}),
            "bob@example.org|");
  EXPECT_EQ(sender_of({{"To", "x@y.example"}, {"HdrFrom", "Cy <cy@example.org>"}, {"HdrFromSpc", "e@f.org"}}),
            "cy@example.org|Cy");
  EXPECT_EQ(sender_of({{"To", "x@y.example"}, {"HdrFromSpc", " env@example.org "}}), "env@example.org|");
  EXPECT_EQ(sender_of({{"To", "x@y.example"}, {"ByEmail", "F"}}), "<none>");
}

TEST_F(Sender, ABareFromGetsTheDefaultDomain) {
  ASSERT_EQ(tovel_Config().QuickSet(str.config.DefaultDomain, "home.example"), tovel_success);
  ASSERT_EQ(Cache->refreshConfig(), tovel_success);
  EXPECT_EQ(sender_of({{"To", "x@y.example"}, {"HdrAll", "From: joe\n"}}), "joe@home.example|");
}

TEST_F(Sender, TheConfiguredRewriteRulesChangeTheSenderAddress) {
  // Patterns are tried in ascending order and the first that replaces wins;
  // a pattern between slashes is a regular expression.
  ASSERT_EQ(tovel_Config().QuickSet(str.config.Rewrite,
                                    "old.example new.example\n/^b[a-z]*@z\\.example/ boss@z.example\n"
                                    "ann@ anne@\nsolo"),
            tovel_success);
  captured_stdout([] { ASSERT_EQ(Cache->Init(), tovel_success); });
  struct rewrite_case {
    const char* from;
    const char* sender;
  } const cases[] = {
      {"From: \"Ann Lee\" <ann@old.example>\n", "anne@old.example|Ann Lee"},  // "ann@" sorts before "old..."
      {"From: me@old.example\n", "me@new.example|"},
      {"From: bob@z.example\n", "boss@z.example|"},
      {"From: xbob@z.example\n", "xbob@z.example|"},
      {"From: cy@other.example\n", "cy@other.example|"},
  };
  for (const rewrite_case& c : cases)
    EXPECT_EQ(sender_of({{"To", "x@y.example"}, {"HdrAll", c.from}}), c.sender) << c.from;
  // The envelope sender, the last source, is rewritten the same way.
  EXPECT_EQ(sender_of({{"To", "x@y.example"}, {"HdrFromSpc", "env@old.example"}}), "env@new.example|");
  // Once the rules are gone the address stays as it came.
  ASSERT_EQ(tovel_Config().QuickSet(str.config.Rewrite, ""), tovel_success);
  ASSERT_EQ(Cache->Init(), tovel_success);
  EXPECT_EQ(sender_of({{"To", "x@y.example"}, {"HdrAll", "From: me@old.example\n"}}), "me@old.example|");
}

TEST_F(Sender, RuleLinesAreSubstringsAndExceptionsCountUntilARuleCatches) {
  struct rule_case {
    const char* rules;
    const char* address;
    bool caught;
    const char* matched;
  } cases[] = {
      {"~friend\nexample", "myfriend@example.org", false, ""},
      {"example\n~friend", "myfriend@example.org", true, "example"},
      {"example\r\norg", "ann@example.org", true, "org"},
      {"x\nEXAMPLE", "Ann@Example.org", true, "example"},
      {"x\n\n~", "x@y.org", false, ""},
      {"", "ann@example.org", false, ""},
      {"spam.example", "ann@example.org", false, ""},
  };
  for (const rule_case& c : cases) {
    std::string matched;
    EXPECT_EQ(tovel_OneIncoming::IsThisPersonBanned(c.rules, c.address, matched), c.caught) << c.rules;
    EXPECT_EQ(matched, c.matched) << c.rules;
  }
}

TEST_F(Sender, EachOwnerGetsASeparateOwnerMessage) {
  std::vector<std::string> owners;
  for (const char* address : {"c@example.org", "a@example.org", "b@example.org"})
    owners.push_back(member_of("mylist", address, "normal", "", "RcvAdmMail", "T"));
  member_of("mylist", "plain@example.org", "normal");
  EXPECT_EQ(sendMessageToListOwners("mylist", "reply@example.org", "Subject", "Body"), tovel_success);
  ASSERT_EQ(sent_messages.size(), 3u);
  const char* in_order[] = {"a@example.org", "b@example.org", "c@example.org"};
  for (size_t i = 0; i < 3; ++i) {
    const sent_message& m = sent_messages[i];
    EXPECT_EQ(m.to, in_order[i]);
    EXPECT_EQ(m.list + "|" + m.type + "|" + m.reply_to + "|" + m.from + "|" + m.subject + "|" + m.body,
              "mylist|owner|reply@example.org|tovel@lists.example|Subject|Body");
    EXPECT_EQ(m.reply_to_name + m.from_name + m.headers, "");
    EXPECT_FALSE(m.try_once);
    EXPECT_EQ(m.priority, "7");
  }
  EXPECT_EQ(sent_messages[0].member_id, owners[1]);
  EXPECT_EQ(sent_messages[1].member_id, owners[2]);
  EXPECT_EQ(sent_messages[2].member_id, owners[0]);
  sent_messages.clear();
  EXPECT_EQ(sendMessageToListOwners("my-list", "reply@example.org", "Subject", "Body"), tovel_success);
  EXPECT_TRUE(sent_messages.empty());
}

}  // namespace
