// The receive rules as the settings build them: banned senders, receive
// domains, forward entries, both rewrites, the forwarding rule and the
// clients it serves, with the texts shown for malformed lines.
#include <gtest/gtest.h>

#include <string>

#include "smtp_fixture.h"

namespace {

using R = tovel_SMTPServer;

// Checks how the receive settings turn into lookup rules, by calling the static functions of
// tovel_SMTPServer directly; no test here opens a connection. Each test stores setting text with
// set, rebuilds the rules with reload, then asks the lookups. The rules are shared static state,
// so a stored setting counts only after the next reload. That reload also returns the console
// text, where the complaints about malformed lines appear.
class SmtpRules : public SmtpTest {
 protected:
  // The console text of a reload.
  static std::string reload() {
    return captured_stdout([] { EXPECT_EQ(Cache->Init(), tovel_success); });
  }
};

}  // namespace

TEST_F(SmtpRules, WithEveryValueEmptyNothingIsRefusedForwardedOrRewritten) {
  // Each complaint checked in the tests below starts with this word, so one search covers rewrite
  // rules, forwarding rules and client addresses.
  EXPECT_EQ(reload().find("Invalid"), std::string::npos);
  EXPECT_FALSE(R::BannedFromLookup("a@b.example"));
  EXPECT_TRUE(R::RcvDomainLookup("anyone@anywhere.example"));
  EXPECT_FALSE(R::ToForwardDoesExist());
  std::string targets;
  EXPECT_FALSE(R::ToForwardLookup("a@b.example", targets));
  EXPECT_FALSE(R::getDoesForwardRuleExist());
  EXPECT_FALSE(R::getDoToRewritesExist());
  std::string address = "Mixed@Case.example";
  EXPECT_EQ(R::rewriteEmailAddress(address), tovel_success);
  // The result tells whether recipient rewrites exist, not whether the address changed: with a
  // rule loaded, an address that matches nothing still gives true.
  EXPECT_FALSE(R::rewriteToEmailAddress(address));
  EXPECT_EQ(address, "Mixed@Case.example");
  EXPECT_FALSE(R::MayRelayFor(0x0A000001));
}

TEST_F(SmtpRules, BannedSendersMatchInAnyCaseAndAReloadTakesEffect) {
  set(str.config.BannedFrom, "Spam@Example.COM\r\n\r\nother@x.example");
  reload();
  for (const char* sender : {"spam@example.com", "SPAM@example.com", "other@X.example"})
    EXPECT_TRUE(R::BannedFromLookup(sender)) << sender;
  // The setting has a blank line between its two entries; it must not become an entry that the
  // empty sender matches.
  EXPECT_FALSE(R::BannedFromLookup(""));
  EXPECT_FALSE(R::BannedFromLookup("fine@example.com"));
  set(str.config.BannedFrom, "fine@example.com");
  reload();
  EXPECT_TRUE(R::BannedFromLookup("fine@example.com"));
  EXPECT_FALSE(R::BannedFromLookup("spam@example.com"));
}

TEST_F(SmtpRules, ReceiveDomainsAreSubstringsTestedInOrder) {
  set(str.config.RcvDomains, "Lists.Example\rcorp");
  // A bare CR separates entries here, so this setting gives two: lists.example and corp.
  reload();
  struct domain_case {
    const char* address;
    bool taken;
  } const cases[] = {{"main@lists.example", true},  {"MAIN@LISTS.EXAMPLE", true},
                     {"corporate@other.example", true},  // a bare word also matches a user part
                     {"main@other.example", false}};
  for (const domain_case& c : cases) EXPECT_EQ(R::RcvDomainLookup(c.address), c.taken) << c.address;
}

TEST_F(SmtpRules, ForwardEntriesIgnoreOneWordLinesAndShowLongerOnes) {
  set(str.config.ToForward, "Boss@Example.org boss@home.example\nlonely\nx@y.example a b\nboss@example.org new@home.example");
  std::string out = reload();
  EXPECT_NE(out.find("Invalid forwarding rule: x@y.example a b\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("lonely"), std::string::npos) << out;
  EXPECT_TRUE(R::ToForwardDoesExist());
  std::string targets;
  EXPECT_TRUE(R::ToForwardLookup("BOSS@example.ORG", targets));
  EXPECT_EQ(targets, "new@home.example");  // the later line for the same address wins
  // The line with three words is reported and dropped whole; its first two words do not become an
  // entry.
  EXPECT_FALSE(R::ToForwardLookup("x@y.example", targets));
}

TEST_F(SmtpRules, SenderRewritesApplyTheFirstMatchingPatternAndShowBadLines) {
  set(str.config.Rewrite, "old.example new.example\nsolo\n/^b.*@z/ c@z\na b c");
  std::string out = reload();
  EXPECT_NE(out.find("Invalid rewrite rule: solo\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Invalid rewrite rule: a b c\n"), std::string::npos) << out;
  struct rewrite_case {
    const char* given;
    const char* rewritten;
  } const cases[] = {{"me@old.example", "me@new.example"}, {"bob@z", "c@z"}, {"x@y.example", "x@y.example"}};
  // A plain pattern replaces just the text it matches, so "me@" stays; the one between slashes
  // works as a regular expression and here covers all of "bob@z".
  for (const rewrite_case& c : cases) {
    std::string address = c.given;
    EXPECT_EQ(R::rewriteEmailAddress(address), tovel_success);
    EXPECT_EQ(address, c.rewritten) << c.given;
  }
}

TEST_F(SmtpRules, RecipientRewritesReplaceOnlyTheFirstOccurrenceOfTheSmallestMatchingPattern) {
  set(str.config.ToRewrite, "AA bb\nsolo\naab zz");
  std::string out = reload();
  EXPECT_EQ(out.find("solo"), std::string::npos) << out;
  EXPECT_TRUE(R::getDoToRewritesExist());
  struct rewrite_case {
    const char* given;
    const char* rewritten;
  } const cases[] = {{"xAAyaa@d", "xbbyaa@d"}, {"aab@d", "bbb@d"}, {"none@d", "none@d"}};
  // "aab@d" contains both patterns once case is ignored. AA sorts first and turns "aa" into "bb",
  // which gives "bbb@d"; the other rule would have given "zz@d".
  for (const rewrite_case& c : cases) {
    std::string address = c.given;
    EXPECT_TRUE(R::rewriteToEmailAddress(address));
    EXPECT_EQ(address, c.rewritten) << c.given;
  }
}

TEST_F(SmtpRules, AnInvalidForwardingRuleActsAsNone) {
  struct rule_case {
    const char* rule;
    bool valid;
  } const cases[] = {{"127.0.0.40 25", true}, {"1.2.3.4 25", false}, {"127.0.0.40 0", false},
                     {"127.0.0.40 25 x", false}, {"", false}};
  for (const rule_case& c : cases) {
    set(str.config.Forward, c.rule);
    reload();
    EXPECT_EQ(R::getDoesForwardRuleExist(), c.valid) << c.rule;
    // The text of a refused rule is still returned, so getDoesForwardRuleExist must be asked
    // before the rule is used.
    EXPECT_EQ(R::getForwardRule(), c.rule);
  }
}

TEST_F(SmtpRules, RelayingServesLoopbackAndTheListedClientsOnly) {
  set(str.config.ForwardClients, "10.1.2.3\n not-an-address\n192.0.2.9 ");
  std::string out = reload();
  EXPECT_NE(out.find("Invalid forwarding client address:  not-an-address\n"), std::string::npos) << out;
  struct peer_case {
    uint32_t peer;
    bool relays;
  } const cases[] = {{0x7F000001, true}, {0x7F090909, true},  {0x0A010203, true},
                     {0xC0000209, true}, {0x0A010204, false}, {0x80000001, false}};
  for (const peer_case& c : cases) EXPECT_EQ(R::MayRelayFor(c.peer), c.relays) << std::hex << c.peer;
}
