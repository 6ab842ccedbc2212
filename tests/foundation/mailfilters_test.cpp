/*
 * Checks the filters that recognise mail by its sender, subject and first body lines, the search
 * for bracketed purge ids, and general searching and replacing with a caller's pattern. The
 * fixture tests run inputs through pairs of methods: Match returns a length, and Search returns
 * the text found. The final test drives os_regexp directly, where compile must succeed before
 * search or match can find anything.
 */
#include "foundation/mailfilters.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/host.h"

namespace {

class MailFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    // The disable switches are static, so they outlive the fixture object, and three tests leave
    // one set to true. Clearing them before each test keeps the results independent of the running
    // order.
    tovel_Regex::InitRegexp();
    tovel_Regex::SetDisableRegexBadFrom(false);
    tovel_Regex::SetDisableRegexBadSubject(false);
    tovel_Regex::SetDisableRegexBadFirstLines(false);
    setDefaultDomainName("");
  }
  tovel_Regex regex;
};

TEST_F(MailFilters, PatternTextsAreExact) {
  EXPECT_EQ(tovel_Regex::BadFromPattern(),
            "POST.*MASTER\\|WPUSER\\|$EMD\\|VMMAIL\\|MAIL .*SYSTEM\\|MAISER\\|MAIL.+AGENT\\|"
            "MAIL.+DAEMON\\|TCPMAIL\\|BITMAIL\\|MAILMAN\\|^PENDRAKE\\|^LISTSERV\\|^MAJORDOMO\\|"
            "^LISTPROC\\|^SERVER\\|^TOVEL$\\|^CRENLIST");
  const std::string first_lines = tovel_Regex::BadFirstLinesPattern();
  EXPECT_EQ(first_lines.substr(0, 15), "^[ \r\n\t]*LOGIN\\|");
  EXPECT_NE(first_lines.find("\\|^[ \r\n\t]*PLEASE UNSUBSCRIBE"), std::string::npos);
  // The sum is eight prefixes of 8 characters (^, the six-character bracket and *), the words run
  // together, and seven two-character separators, one fewer than the alternatives.
  EXPECT_EQ(first_lines.size(), 8 * 8 + std::string("LOGINLOGONDELETEUNSUBSCRIBEREMOVEPLEASE REMOVE"
                                                     "PLEASE DELETEPLEASE UNSUBSCRIBE").size() + 7 * 2);
  const std::string subject = tovel_Regex::BadSubjectPattern();
  EXPECT_EQ(subject.substr(0, 35), "DELIVERY.*ERROR\\|DELIVERY.*REPORT\\|");
  EXPECT_TRUE(subject.ends_with("\\|ABWESENHEITSNOTIZ\\|RECEIPT OF.*MESSAGE\\|OUT.*TOWN"));
  size_t alternatives = 1;
  for (size_t p = subject.find("\\|"); p != std::string::npos; p = subject.find("\\|", p + 1)) ++alternatives;
  EXPECT_EQ(alternatives, 46u);
  EXPECT_EQ(tovel_Regex::PurgeIdPattern(),
            "\\[\\([^ :\n\r\t<>]+@[^ \n\r\t<>]+\\.[a-zA-Z][a-zA-Z][^ \n\r\t<>]*\\)\\]");
}

TEST_F(MailFilters, BadFirstLines) {
  // A match must begin at the first character and gives its length, or -1; "\r\n\r\nlogin now"
  // gives 4 + 5 = 9. A search returns the text in upper case with its leading blanks. In
  // "hello\nlogin" only the search succeeds, because ^ also holds after a line feed. The double
  // space in "please  remove" fits no alternative.
  struct {
    const char* text;
    int32_t match;
    const char* search;
  } cases[] = {{"unsubscribe me", 11, "UNSUBSCRIBE"},
               {"login", 5, "LOGIN"},
               {"\r\n\r\nlogin now", 9, "\r\n\r\nLOGIN"},
               {"\n\nlogin", 7, "\n\nLOGIN"},
               {"hello\nlogin", -1, "LOGIN"},
               {"Please Remove me", 13, "PLEASE REMOVE"},
               {" \t please  remove", -1, ""},
               {"hello there", -1, ""},
               {"", -1, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(regex.BadFirstLinesMatch(c.text), c.match) << c.text;
    EXPECT_EQ(regex.BadFirstLinesSearch(c.text), c.search) << c.text;
  }
  tovel_Regex::SetDisableRegexBadFirstLines(true);
  EXPECT_EQ(regex.BadFirstLinesMatch("unsubscribe me"), 0);
  EXPECT_EQ(regex.BadFirstLinesSearch("unsubscribe me"), "");
}

TEST_F(MailFilters, BadFirstLinesMatchLooksAtTheFirst250CharactersOnly) {
  const std::string blanks(245, ' ');
  // 245 blanks and the 5 letters of LOGIN fill the 250 characters exactly. One more blank leaves
  // only LOGI inside the limit, so the match fails, while the search still reads the whole text.
  EXPECT_EQ(regex.BadFirstLinesMatch(blanks + "LOGIN"), 250);
  EXPECT_EQ(regex.BadFirstLinesMatch(blanks + " LOGIN"), -1);
  EXPECT_EQ(regex.BadFirstLinesSearch(blanks + " LOGIN"), blanks + " LOGIN");
}

TEST_F(MailFilters, BadFrom) {
  // Here a miss gives 0, not -1, and a hit gives the length of the matched text, not its position:
  // "the.postmaster" gives 10. "mailagent" fails because .+ needs at least one character before
  // AGENT. "tovelx" fails on the closing $ of ^TOVEL$, whereas the $ in $EMD is an ordinary
  // character.
  struct {
    const char* from;
    int32_t match;
    const char* search;
  } cases[] = {{"majordomo@hx.com", 9, "MAJORDOMO"},
               {"Lists <Majordomo@hx.com>", 9, "MAJORDOMO"},
               {"mailer-daemon@hx.com", 13, "MAILER-DAEMON"},
               {"MAILER-DAEMON@hx.com (Mail Delivery)", 13, "MAILER-DAEMON"},
               // The patterns without "^" count anywhere in the user part,
               // those with "^" only at its start.
               {"xmailer-daemon@hx.com", 13, "MAILER-DAEMON"},
               {"bounce-mailer-daemon@hx.com", 13, "MAILER-DAEMON"},
               {"owner-mailman@hx.com", 7, "MAILMAN"},
               {"the.postmaster@hx.com", 10, "POSTMASTER"},
               {"ann-tcpmail@hx.com", 7, "TCPMAIL"},
               {"owner-majordomo@hx.com", 0, ""},
               {"my-listserv@hx.com", 0, ""},
               {"mytovel@hx.com", 0, ""},
               {"joe@hx.com", 0, ""},
               {"mail@hx.com", 0, ""},
               {"postmaster@hx.com", 10, "POSTMASTER"},
               {"post-office-master@hx.com", 18, "POST-OFFICE-MASTER"},
               {"$emd@hx.com", 4, "$EMD"},
               {"tovel@hx.com", 5, "TOVEL"},
               {"tovelx@hx.com", 0, ""},
               {"mail system@hx.com", 11, "MAIL SYSTEM"},
               {"mailagent@hx.com", 0, ""},
               {"mailxagent@hx.com", 10, "MAILXAGENT"},
               {"listserv-owner@hx.com", 8, "LISTSERV"},
               {"emd@hx.com", 0, ""},
               // Cannot be split: the match gives 0, the search tests the whole value.
               {"majordomo", 0, "MAJORDOMO"},
               {"@majordomo", 0, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(regex.BadFromMatch(c.from), c.match) << c.from;
    EXPECT_EQ(regex.BadFromSearch(c.from), c.search) << c.from;
  }
  tovel_Regex::SetDisableRegexBadFrom(true);
  EXPECT_EQ(regex.BadFromMatch("majordomo@hx.com"), 0);
  EXPECT_EQ(regex.BadFromSearch("majordomo@hx.com"), "");
}

TEST_F(MailFilters, BadSubject) {
  // The match is tied to the start of the subject, so "Re: " makes it fail, while the search looks
  // further. The length ends with the pattern: "Out of Office: back Monday" gives 13.
  struct {
    const char* subject;
    int32_t match;
    const char* search;
  } cases[] = {{"delivery error", 14, "DELIVERY ERROR"},
               {"Re: delivery error", -1, "DELIVERY ERROR"},
               {"I am on vacation", 16, "I AM ON VACATION"},
               {"Out of Office: back Monday", 13, "OUT OF OFFICE"},
               {"Abwesenheitsnotiz", 17, "ABWESENHEITSNOTIZ"},
               {"Meeting tomorrow", -1, ""},
               {"", -1, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(regex.BadSubjectMatch(c.subject), c.match) << c.subject;
    EXPECT_EQ(regex.BadSubjectSearch(c.subject), c.search) << c.subject;
  }
  tovel_Regex::SetDisableRegexBadSubject(true);
  EXPECT_EQ(regex.BadSubjectMatch("delivery error"), 0);
  EXPECT_EQ(regex.BadSubjectSearch("delivery error"), "");
}

TEST_F(MailFilters, PurgeId) {
  std::string body = "this is a [joe@hx.com] test";
  EXPECT_EQ(regex.ReturnPurgeIdString(body), "[joe@hx.com]");
  EXPECT_EQ(regex.StripPurgeIdBrackets(body), 1);
  EXPECT_EQ(body, "this is a joe@hx.com test");
  EXPECT_EQ(regex.ReturnPurgeIdString("[JOE@HX.COM]"), "[JOE@HX.COM]");
  const char* no_id[] = {"[joe@hx.c]", "[jo e@hx.com]", "[j:oe@hx.com]", "[joe@hx.1com]", "joe@hx.com", "[<joe@hx.com>]"};
  for (const char* text : no_id) EXPECT_EQ(regex.ReturnPurgeIdString(text), "") << text;
}

TEST_F(MailFilters, StripPurgeIdBracketsStopsAfterThirty) {
  std::string body, expected;
  for (int i = 0; i < 31; ++i) {
    const std::string address = "m" + std::to_string(i) + "@hx.com";
    // The space after each id matters: the pattern excludes blanks but not square brackets, so ids
    // written without a gap could be matched as one.
    body += "[" + address + "] ";
    expected += (i < 30 ? address : "[" + address + "]") + " ";
  }
  EXPECT_EQ(regex.StripPurgeIdBrackets(body), 30);
  EXPECT_EQ(body, expected);
}

TEST_F(MailFilters, GeneralOperations) {
  deqString values{"kept"};
  // Results are appended, so "kept" survives. Each value is the whole match with its trailing
  // space, not just the group, and the final "string" is absent because no space follows it.
  EXPECT_EQ(regex.SearchAndReturnArray("this is a test string test string", "\\([^ ]*\\) ", values), tovel_success);
  EXPECT_EQ(values, (deqString{"kept", "this ", "is ", "a ", "test ", "string ", "test "}));
  EXPECT_EQ(regex.SearchAndReturnString("this is a test string", "test"), "test");
  EXPECT_EQ(regex.SearchAndReturnString("", "x*"), "");
  EXPECT_EQ(regex.SearchAndReturnString("abc", "x*"), "");

  std::string body = "this is a test test string";
  EXPECT_EQ(regex.ReplaceWithRegex("test", "another", body, false), 1);
  EXPECT_EQ(body, "this is a another test string");
  body = "this is a test test string";
  EXPECT_EQ(regex.ReplaceWithRegex("test", "another", body, true), 2);
  EXPECT_EQ(body, "this is a another another string");
  body = "aaa";
  EXPECT_EQ(regex.ReplaceWithRegex("a", "aa", body, true), 3);  // inserted text is not searched again
  EXPECT_EQ(body, "aaaaaa");
  body = "a.b";
  // The empty match at position 0 ends the work with nothing replaced, so body is still "a.b" for
  // the next call, where "." matches each of the three characters.
  EXPECT_EQ(regex.ReplaceWithRegex("x*", "y", body, true), 0);  // an empty match stops
  EXPECT_EQ(regex.ReplaceWithRegex(".", "\\1", body, true), 3);  // the replacement is literal
  EXPECT_EQ(body, "\\1\\1\\1");
}

// The syntax of the engine: Emacs syntax bits with line anchoring on.
TEST_F(MailFilters, SyntaxIsGnuEmacsWithLineAnchors) {
  // Several rows would give another answer under a different syntax: with intervals, "a{2}" would
  // find "aa" first. For "b\\|a*" on "xab", a* already matches the empty text at position 0, so
  // the b further on is not reached.
  struct {
    const char* pattern;
    std::string text;
    const char* found;
  } cases[] = {
      {"cat\\|dog", "hotdog", "dog"},
      {"cat|dog", "cat|dog", "cat|dog"},           // a bare bar is literal
      {"\\(ab\\)+", "xababab", "ababab"},          // groups and bare +
      {"(ab)", "(ab)", "(ab)"},                    // bare parentheses are literal
      {"colou?r", "color", "color"},               // bare ? repeats
      {"a\\+", "a+", "a+"},                        // escaped + is literal
      {"a{2}", "aa a{2}", "a{2}"},                 // no intervals
      {"x$EMD", "x$EMD", "x$EMD"},                 // $ inside is literal
      {"a^b", "a^b", "a^b"},                       // ^ inside is literal
      {"[^x]", "\n", "\n"},                        // a negated bracket matches LF
      {"a.b", "a\nb axb", "axb"},                  // . does not match LF
      {"[\\]", "\\", "\\"},                        // a backslash in brackets is literal
      {"^b", "a\nb", "b"},                         // ^ after LF
      {"a$", "a\nb", "a"},                         // $ before LF
      {"a*\\|b*\\|aab", "aab", "aab"},             // the longest at the leftmost place
      {"b\\|a*", "xab", ""},                      // the leftmost place wins, even empty
      {"x*", "abc", ""},                           // an empty first match
      {"\\[x\\]", "[x]", "[x]"},
  };
  for (const auto& c : cases) EXPECT_EQ(regex.SearchAndReturnString(c.text, c.pattern), c.found) << c.pattern;
}

TEST_F(MailFilters, AnInvalidPatternIsReportedAndGivesNothing) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(regex.SearchAndReturnString("abc", "\\(a"), "");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.substr(0, 48), "tovel_Regex::SearchAndReturnString exception: \n\n");
  EXPECT_EQ(err.back(), '\n');
  // The header takes 48 characters and the closing line feed one, so a size above 49 proves that
  // error text stands between them.
  EXPECT_GT(err.size(), 49u);

  testing::internal::CaptureStderr();
  deqString values;
  // A bad pattern still returns tovel_success and adds nothing, so the return value does not
  // reveal it; the report goes to standard error.
  EXPECT_EQ(regex.SearchAndReturnArray("abc", "[a", values), tovel_success);
  EXPECT_TRUE(values.empty());
  std::string body = "abc";
  EXPECT_EQ(regex.ReplaceWithRegex("\\)", "x", body, true), 0);
  EXPECT_EQ(body, "abc");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("tovel_Regex::SearchAndReturnArray1 exception: \n\n", 0), 0u);
  EXPECT_NE(err.find("tovel_Regex::ReplaceWithRegex exception: \n\n"), std::string::npos);
}

TEST_F(MailFilters, CompiledOnceAndSharedByThreads) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counters need no lock, and they are read after
  // all threads have been joined.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < 300; ++i) {
        if (regex.BadFromMatch("mailer-daemon@hx.com") != 13) ++failures[t];
        if (regex.BadSubjectSearch("Re: delivery error") != "DELIVERY ERROR") ++failures[t];
        if (regex.BadFirstLinesMatch("\n\nlogin") != 7) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(OsRegexp, UncompiledFindsNothing) {
  os_regexp expression;
  size_t begin = 0, end = 0;
  EXPECT_FALSE(expression.search("abc", 0, begin, end));
  EXPECT_EQ(expression.match("abc"), -1);
  std::string error;
  EXPECT_EQ(expression.compile("b", error), tovel_success);
  EXPECT_TRUE(expression.search("abc", 0, begin, end));
  // begin and end form a half-open range around the b. Starting at 2 is past the b and starting at
  // 9 is past the text; both give false.
  EXPECT_EQ(begin, 1u);
  EXPECT_EQ(end, 2u);
  EXPECT_FALSE(expression.search("abc", 2, begin, end));
  EXPECT_FALSE(expression.search("abc", 9, begin, end));
  // A failed compile also discards the earlier pattern "b", leaving the object uncompiled, so the
  // result must be checked before searching again.
  EXPECT_EQ(expression.compile("\\(", error), tovel_failure);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(expression.is_compiled());
}

}  // namespace
