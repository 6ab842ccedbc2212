// HTML merge tags: reading the settings, the message pass (once-per-message
// pages, tags put on one line, the 200-tag limit), the recipient pass (pages
// per recipient, tags that insert nothing), error texts with the cookie
// hidden, and disarmed tags that fetch nothing. Pages come from the local web
// server of tests/net/http_peer.py.
#include "outgoing/mail_merge_html.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/debug.h"
#include "outgoing/disarm_merge.h"
#include "tests/net/http_peer.h"

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Stepping on by the length of the part counts matches that do not overlap. The part must not be
  // empty, or the search would stay at one place for ever.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// No blank is added before the closing marker, so a caller that wants one ends the settings with
// it, as page does.
std::string tag(const std::string& settings) { return "<!-- merge " + settings + "-->"; }

// A tag is found only with the lower-case opening, the blank after "<!--" and the closing marker.
// Setting names may be written in any case (TYPE is read as type), but values keep theirs.
TEST(HtmlMergeSettings, ReadAsTheMarkersAndPairsAreWritten) {
  const struct {
    const char* text;
    bool found;
    const char* type;
    const char* url;
    const char* settings_text;
  } cases[] = {
      {"a <!-- merge type=\"httpget\" url=\"http://h/p\" --> b", true, "httpget", "http://h/p",
       "type=\"httpget\" url=\"http://h/p\" "},
      {"<!-- merge TYPE=\"httpget\"-->", true, "httpget", "", "TYPE=\"httpget\""},
      {"<!-- merge type=\"HTTPGET\"-->", true, "HTTPGET", "", "type=\"HTTPGET\""},
      // A blank after "=" belongs to the value, so the type matches nothing.
      {"<!-- merge type= \"httpget\"-->", true, " httpget", "", "type= \"httpget\""},
      // Quoted-printable bodies write "=3D" for "=".
      {"<!-- merge type=3D\"httpget\" url=3D\"http://h/?a=3Db\"-->", true, "httpget", "http://h/?a=b",
       "type=3D\"httpget\" url=3D\"http://h/?a=3Db\""},
      {"<!-- merge type=\"httpget\"", false, "", "", ""},
      {"<!--merge type=\"httpget\"-->", false, "", "", ""},
      {"<!-- MERGE type=\"httpget\"-->", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    mapStringString settings;
    std::string settings_text;
    // Each text in the table is shorter than 99 characters, so if the call left these two unset,
    // the substr below would throw and the case would fail.
    size_t start = 99, length = 99;
    ASSERT_EQ(tovel_MailMerge_Html::extractHTMLSubstitutionToken(0, c.text, settings, settings_text, start, length),
              c.found);
    if (!c.found) continue;
    EXPECT_EQ(settings["type"], c.type);
    EXPECT_EQ(settings["url"], c.url);
    EXPECT_EQ(settings_text, c.settings_text);
    // The range covers the whole tag with both markers, so replacing it leaves nothing of the tag
    // behind; in the first case it starts at 2, just after "a ".
    const std::string text = c.text;
    EXPECT_EQ(text.substr(start, length), "<!-- merge " + settings_text + "-->");
  }
}

class HtmlMerge : public HttpPeerTest {
 protected:
  // The extra settings must bring their own leading blank, because they follow the quote that
  // closes the url.
  std::string page(const std::string& path, const std::string& type, const std::string& extra = "") const {
    return tag("type=\"" + type + "\" url=\"http://127.0.0.64:" + std::to_string(port_) + path + "\"" + extra + " ");
  }
  // The count includes requests made by earlier cases, so the tests compare it before and after a
  // call.
  size_t fetched(const std::string& path) const { return count_of(requests(), "GET " + path + " HTTP/1.0"); }
};

// This pass uses up the httpgetonce tags: an http page is inserted, while an ftp address or a
// missing url removes the tag without a request. The httpget and sqlselect tags stay for the
// recipient pass.
TEST_F(HtmlMerge, TheMessagePassFetchesOncePagesAndLeavesTheRestOnOneLine) {
  // Each line break and the blank after it leave one blank in the merged tag. Having the tag on
  // one line matters because DetermineWhichLinesNeedMailMerge does not list a line that holds only
  // its opening half.
  const std::string split = "<!-- merge type=\"httpget\"\r\n url=\"http://127.0.0.64/ok\"\n -->";
  const struct {
    std::string text;
    std::string merged;
    size_t requests;
  } cases[] = {
      {"A " + page("/ok", "httpgetonce") + " B", "A one\r\ntwo B", 1},
      {"A " + tag("type=\"httpgetonce\" url=\"ftp://127.0.0.64/ok\"") + " B", "A  B", 0},
      {"A " + tag("type=\"httpgetonce\"") + " B", "A  B", 0},
      {"A " + split + " B", "A <!-- merge type=\"httpget\" url=\"http://127.0.0.64/ok\" --> B", 0},
      {"A " + page("/ok", "httpget") + " B", "A " + page("/ok", "httpget") + " B", 0},
      {"A " + page("/ok", "sqlselect") + " B", "A " + page("/ok", "sqlselect") + " B", 0},
      // A fetched page is not searched for tags of its own.
      {page("/tagged", "httpgetonce"),
       "before <!-- merge type=\"httpgetonce\" url=\"http://127.0.0.64/ok\" --> after", 0},
      {"A <!-- merge type=\"httpgetonce\" url=\"http://x/\" B", "A <!-- merge type=\"httpgetonce\" url=\"http://x/\" B",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t before = fetched("/ok");
    std::string text = c.text;
    ASSERT_EQ(tovel_MailMerge_Html::PerformHTMLSubstitutions(text), tovel_success);
    EXPECT_EQ(text, c.merged);
    EXPECT_EQ(fetched("/ok") - before, c.requests);
  }
}

TEST_F(HtmlMerge, TheMessagePassHandlesAtMostTwoHundredTags) {
  std::string text;
  // With ftp addresses each handled tag simply vanishes and no request is made. The number in the
  // url shows which one is left: 200 is the 201st tag.
  for (int i = 0; i < 201; ++i) text += tag("type=\"httpgetonce\" url=\"ftp://h/" + std::to_string(i) + "\"") + "|";
  testing::internal::CaptureStderr();
  tovel_MailMerge_Html::PerformHTMLSubstitutions(text);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, std::string(200, '|') + tag("type=\"httpgetonce\" url=\"ftp://h/200\"") + "|");
  EXPECT_NE(errors.find("Notice: mail_merge_html.cpp"), std::string::npos) << errors;
}

// Only the exact type httpget with an http address inserts a page. The other types, the upper-case
// value, the value with a leading blank and the https address all give the empty text, so these
// tags do not show up in the recipient's mail.
TEST_F(HtmlMerge, TheRecipientPassFetchesPerRecipientAndDropsOtherTags) {
  const struct {
    std::string text;
    std::string merged;
    size_t requests;
  } cases[] = {
      {"A " + page("/ok", "httpget") + " B", "A one\r\ntwo B", 1},
      {"A " + page("/ok", "sqlselect") + " B", "A  B", 0},
      {"A " + page("/ok", "httpgetonce") + " B", "A  B", 0},
      {"A " + tag("TYPE=\"httpget\" URL=\"http://127.0.0.64:" + std::to_string(port_) + "/ok\"") + " B",
       "A one\r\ntwo B", 1},
      {"A " + tag("type=\"HTTPGET\" url=\"http://127.0.0.64:" + std::to_string(port_) + "/ok\"") + " B", "A  B", 0},
      {"A " + tag("type= \"httpget\" url=\"http://127.0.0.64:" + std::to_string(port_) + "/ok\"") + " B", "A  B", 0},
      {"A " + tag("type=\"httpget\" url=\"https://127.0.0.64/ok\"") + " B", "A  B", 0},
      {page("/ok", "httpget") + page("/ok", "httpget"), "one\r\ntwoone\r\ntwo", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The second round shows that no page is kept from one recipient to the next: each round has
    // to ask again, and the last row, with its tag written twice, asks twice per round.
    for (int recipient = 0; recipient < 2; ++recipient) {
      const size_t before = fetched("/ok");
      std::string out;
      ASSERT_EQ(tovel_MailMerge_Html::SubstituteHTMLRecipFields(c.text, out), tovel_success);
      EXPECT_EQ(out, c.merged);
      EXPECT_EQ(fetched("/ok") - before, c.requests);
    }
  }
}

TEST_F(HtmlMerge, AFailedPageInsertsTheErrorTextWithTheCookieHidden) {
  const std::string text = "A " + page("/missing", "httpget", " cookie=\"session=secret42\"") + " B";
  // Tracing is on so that the debug output is searched for the cookie as well. It goes off again
  // before the checks, so that later tests run without it.
  debug_trace_is_on = true;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string out;
  tovel_MailMerge_Html::SubstituteHTMLRecipFields(text, out);
  const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  debug_trace_is_on = false;
  // Searching backwards from position 0 can match only at the very start, so this tests the
  // prefix.
  EXPECT_EQ(out.rfind("A [ERROR: ", 0), 0u) << out;
  EXPECT_NE(out.find("HTTP/1.0 404 Not"), std::string::npos) << out;
  EXPECT_NE(out.find("Cookie: XXXXX"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret42"), std::string::npos) << out;
  // Finding the mask first proves that the request was written out at all; otherwise the absence
  // of the cookie below would show nothing.
  EXPECT_NE(output.find("XXXXX"), std::string::npos) << output;
  EXPECT_EQ(output.find("secret42"), std::string::npos) << output;
  // The web server itself gets the cookie.
  EXPECT_NE(requests().find("Cookie: session=secret42"), std::string::npos);
}

TEST_F(HtmlMerge, ADisarmedTagFetchesNothing) {
  // Left armed, the first tag would be fetched by the message pass and the second by the recipient
  // pass, so the text has to go through both.
  const std::string received = "Hi " + page("/ok", "httpgetonce") + page("/ok", "httpget") + " bye";
  std::string text = DisarmMergeTags(received);
  ASSERT_FALSE(tovel_MailMerge_Html::StringContainsHTMLMergeTag(text));
  tovel_MailMerge_Html::PerformHTMLSubstitutions(text);
  std::string out;
  tovel_MailMerge_Html::SubstituteHTMLRecipFields(text, out);
  // The remains of the tags come through as ordinary text, whereas a tag still recognised would
  // have been replaced or dropped.
  EXPECT_EQ(out, DisarmMergeTags(received));
  EXPECT_EQ(fetched("/ok"), 0u);
}

}  // namespace
