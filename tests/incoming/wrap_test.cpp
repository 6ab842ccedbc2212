// Header and footer wrapping against golden files, the alternatives that are
// damaged or drawn at random, and the mailing-list headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/lists.h"
#include "data/sites.h"
#include "foundation/semaphores.h"
#include "incoming/wrap.h"
#include "foundation/mail_header.h"
#include "tests/data/data_fixture.h"

namespace fs = std::filesystem;

namespace {

// Built from the source directory, not the working directory, so a run that rewrites the golden
// files changes the ones in the source tree wherever the test binary is started.
const fs::path kCases = fs::path(TOVEL_SOURCE_DIR) / "tests/incoming/wrap_cases";

// Binary mode keeps CR LF pairs as they are, which the comparisons depend on. A file that can't be
// opened is not reported: the result is the empty string, so a missing .expected file shows up as
// a mismatch against empty text, and a missing .body is wrapped as an empty message.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class WrapEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The object is created only when none exists yet, so one set up elsewhere in the same test
    // program is kept. It is not deleted here and lives until the process ends.
    if (Semaphores == nullptr) Semaphores = new tovel_Semaphores;
  }
};
// The variable exists only to make the registration run during static initialization, before the
// tests start. GoogleTest takes ownership of the environment object, so nothing here may delete
// it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WrapEnvironment);

// One golden case: <name>.head is the message header text ("digest_tag"
// when absent), <name>.body the body, <name>.expected the wrapped body.
// TOVEL_UPDATE_GOLDEN=1 rewrites the expected files from the results.
struct GoldenCase {
  // Serves both as the stem of the case's files and as the test's name suffix, so it must be
  // unique and made of letters, digits and underscores.
  const char* name;
  const char* header_text;
  const char* footer_text;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

// Absence is tested by existence, not by content: an empty .head file yields an empty message
// header, while only a missing one yields "digest_tag".
std::string message_header_of(const std::string& name) {
  const fs::path head = kCases / (name + ".head");
  return fs::exists(head) ? read_file(head) : "digest_tag";
}

// WrapHdrFooterAroundMessage edits its last argument in place, so the body is read into a local
// string that becomes the result. Each call starts again from the file, which lets a test wrap the
// same case repeatedly.
std::string wrapped(const std::string& name, const std::string& header_text, const std::string& footer_text) {
  std::string body = read_file(kCases / (name + ".body"));
  WrapHdrFooterAroundMessage(header_text, footer_text, message_header_of(name), body);
  return body;
}

class WrapGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(WrapGolden, BodyMatchesItsGoldenFile) {
  const GoldenCase& c = GetParam();
  // The captured text is thrown away below: a damaged case may write a diagnostic, and this test
  // judges the body alone.
  testing::internal::CaptureStderr();
  const std::string result = wrapped(c.name, c.header_text, c.footer_text);
  testing::internal::GetCapturedStderr();
  const fs::path expected = kCases / (std::string(c.name) + ".expected");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next line reads it back. In update mode the comparison therefore passes
  // whenever the write succeeded, so the changed files have to be checked by eye.
  if (std::getenv("TOVEL_UPDATE_GOLDEN") != nullptr) std::ofstream(expected, std::ios::binary) << result;
  EXPECT_EQ(result, read_file(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapGolden,
    ::testing::Values(
        GoldenCase{"plain", "Tom & Jerry <list@example.org>", "Leave: \"leave\" here\r\nsecond line"},
        GoldenCase{"html_body", "Tom & \"Jerry\" <list@example.org>\r\nsecond line", "a > b & c"},
        GoldenCase{"html_no_body", "Header", "Footer"},
        GoldenCase{"html_header_text", "<html><b>Bold header</b></HTML>", "plain & footer"},
        GoldenCase{"quoted_printable", "x=1 & y", "<HTML><a href=\"http://x/?a=b\">leave</a></HTML>"},
        GoldenCase{"multipart_mixed", "Header text", "Footer text"},
        GoldenCase{"alternative", "Header <text>", "Footer & more"},
        GoldenCase{"alternative_plain_without_blank_line", "Header <text>", "Footer & more"},
        GoldenCase{"digest", "Digest header <b>", "Digest footer"}),
    [](const testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

// Only the diagnostic is checked here and the wrapped body is dropped; the golden case of the same
// name compares the body.
TEST(Wrap, APlainAlternativeWithoutItsBlankLineIsReportedAndLeftAlone) {
  testing::internal::CaptureStderr();
  wrapped("alternative_plain_without_blank_line", "H", "F");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Corrupt multipart/alternative message received, no plain section start found"),
            std::string::npos);
}

// The two golden files must differ. If they were equal, every result would count as the first one,
// saw_second would stay false and the test would fail.
TEST(Wrap, EachCallDrawsOneOfTheFooterAlternatives) {
  const std::string first = read_file(kCases / "or_footer.1.expected");
  const std::string second = read_file(kCases / "or_footer.2.expected");
  bool saw_first = false, saw_second = false;
  // The draw is random, so the loop runs until both results have been seen, with 200 calls as the
  // bound. With two equally likely footers, the chance of missing one in all 200 calls is 2 *
  // (1/2)^200, which is negligible.
  for (int call = 0; call < 200 && !(saw_first && saw_second); ++call) {
    const std::string result = wrapped("or_footer", "", "Footer one[OR]\r\nFooter two");
    // Any third outcome, such as both footers together or a leftover [OR] mark, ends the test at
    // once and prints the body.
    ASSERT_TRUE(result == first || result == second) << result;
    (result == first ? saw_first : saw_second) = true;
  }
  EXPECT_TRUE(saw_first);
  EXPECT_TRUE(saw_second);
}

// Messages built in place, for the rules that need no golden file.
struct InlineCase {
  const char* name;
  const char* header_text;
  const char* footer_text;
  const char* message_header;
  const char* body;
  const char* expected;
};

void PrintTo(const InlineCase& c, std::ostream* out) { *out << c.name; }

class WrapInline : public ::testing::TestWithParam<InlineCase> {};

TEST_P(WrapInline, Wraps) {
  const InlineCase& c = GetParam();
  // A copy is needed because the case data is constant and the wrapping changes the string it is
  // given.
  std::string body = c.body;
  testing::internal::CaptureStderr();
  WrapHdrFooterAroundMessage(c.header_text, c.footer_text, c.message_header, body);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(body, c.expected);
}

// The expected texts fix the exact separators. Header "H" on "body" gives "H\nbody" with no line
// end added after it. In a multipart/mixed message the text becomes a part of its own, a header
// before the first delimiter and a footer before the closing one. In quoted-printable, "a=b"
// becomes "a=3Db" while the body's existing "c=3Dd" is not encoded a second time.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapInline,
    ::testing::Values(
        InlineCase{"NothingToAdd", "", "", "Content-Type: text/plain", "body\n", "body\n"},
        InlineCase{"HeaderOnly", "H", "", "", "body", "H\nbody"},
        InlineCase{"FooterOnly", "", "F", "", "body", "body\nF"},
        // Alternatives also give the empty text when one piece is empty.
        InlineCase{"AnEmptyAlternativeAddsNothingElse", "[OR]\r\n[OR]\r\n", "", "", "body", "body"},
        InlineCase{"BoundaryNotInTheBodyIsOneSection", "H", "F", "Content-Type: multipart/mixed; boundary=QQ",
                   "no parts here", "H\nno parts here\nF"},
        InlineCase{"AnEmptyBoundaryIsOneSection", "H", "", "Content-Type: multipart/mixed; boundary=\"\"",
                   "body", "H\nbody"},
        InlineCase{"MixedWithAFooterOnlyGetsNoHeaderPart", "", "F", "Content-Type: multipart/mixed; boundary=B",
                   "--B\nContent-Type: text/plain\n\nx\n--B--\n",
                   "--B\nContent-Type: text/plain\n\nx\n\n--B\nContent-Type: text/plain; "
                   "charset=\"us-ascii\"\nContent-description: footer\n\nF\n\n--B--\n"},
        // The plain part has no delimiter after it: only the HTML part changes.
        InlineCase{"APlainPartWithoutADelimiterAfterItIsLeftAlone", "H", "F",
                   "Content-Type: multipart/alternative; boundary=B",
                   "--B\r\nContent-Type: text/html\r\n\r\n<html><body>x</body></html>\r\n--B\r\n"
                   "Content-Type: text/plain\r\n\r\nplain, never closed\r\n",
                   "--B\r\nContent-Type: text/html\r\n\r\n<html><body>H\r\nx\nF\n</BODY></html>\r\n\r\n--B\r\n"
                   "Content-Type: text/plain\r\n\r\nplain, never closed\r\n"},
        // A part whose text cannot be told stops the wrapping of the message;
        // only the line ends have been made CR LF by then.
        InlineCase{"APartWithoutTextStopsTheWrapping", "H", "F",
                   "Content-Type: multipart/alternative; boundary=B",
                   "--BContent-Type: text/plain--B\n--B\nContent-Type: text/html\n\n<html><body>x</body></html>\n--B--\n",
                   "--BContent-Type: text/plain--B\r\n--B\r\nContent-Type: text/html\r\n\r\n"
                   "<html><body>x</body></html>\r\n--B--\r\n"},
        InlineCase{"QuotedPrintablePlainTextGetsItsEqualSignsEncoded", "a=b", "",
                   "Content-Transfer-Encoding: quoted-printable", "c=3Dd", "a=3Db\nc=3Dd"},
        // The parameter is found in any letter case and ends at its closing quote.
        InlineCase{"TheBoundaryParameterIsFoundInAnyCase", "H", "",
                   "Content-Type: multipart/mixed; BOUNDARY=\"b1\"; charset=x", "--b1\n\nx\n--b1--\n",
                   "--b1\nContent-Type: text/plain; charset=\"us-ascii\"\nContent-description: header\n\nH\n\n"
                   "--b1\n\nx\n--b1--\n"}),
    [](const testing::TestParamInfo<InlineCase>& info) { return std::string(info.param.name); });

// Calls the section function directly, with the part's own header as third argument. The header
// text lands after the whole opening tag, attributes included, and the second closing tag comes
// out as </BODY> although it went in as </body>.
TEST(Wrap, TheSectionOfAnHtmlPartWithBothElementsWrapsInsideTheBody) {
  std::string body = "<HTML><BODY class=a>x</BODY><body>y</body></HTML>";
  WrapHdrFooterAroundSection("H", "F", "Content-Type: text/html", body);
  // Every closing body tag gets the footer; the header goes in once.
  EXPECT_EQ(body, "<HTML><BODY class=a>H\r\nx\nF\n</BODY><body>y\nF\n</BODY></HTML>");
}

// The list and site rows of these tests are never stored; what a changed row
// would refresh is not wanted here.
tovel_result no_refresh() { return tovel_success; }

// Swaps two process-wide function pointers for the length of one test, so changing a list or site
// row triggers no real refresh.
class HelpfulHeaders : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    // Runs before the pointers are replaced, so this set-up still works with the original refresh
    // functions.
    start_lists();
    saved_list_refresh_ = tovel_Lists::RefreshAfterChange;
    saved_site_refresh_ = tovel_Sites::RefreshAfterChange;
    tovel_Lists::RefreshAfterChange = no_refresh;
    tovel_Sites::RefreshAfterChange = no_refresh;
  }
  void TearDown() override {
    // The originals go back before the base class tears down, so neither that step nor a later
    // test in the same process meets the stub.
    tovel_Lists::RefreshAfterChange = saved_list_refresh_;
    tovel_Sites::RefreshAfterChange = saved_site_refresh_;
    DataTest::TearDown();
  }
  tovel_result (*saved_list_refresh_)() = nullptr;
  tovel_result (*saved_site_refresh_)() = nullptr;
};

// url_list goes into the list row, while desc and url_owner go into the site row. An empty string
// stands for a value that is not set.
struct HeadersCase {
  const char* name;
  bool full_set;
  const char* url_list;
  const char* desc;
  const char* url_owner;
  // The complete rendered header block, so the order of the lines and the absence of unwanted ones
  // are checked as well.
  const char* expected;
  // The value of X-List-Host as read back on its own, empty when the header must be missing. It is
  // kept apart from the rendered block because the two can differ by a trailing blank.
  const char* host;
};

void PrintTo(const HeadersCase& c, std::ostream* out) { *out << c.name; }

// The parameter comes in through WithParamInterface because the fixture already derives from a
// GoogleTest test class; TestWithParam would bring in a second one.
class HelpfulHeadersCases : public HelpfulHeaders, public ::testing::WithParamInterface<HeadersCase> {};

TEST_P(HelpfulHeadersCases, SetsTheHeaders) {
  const HeadersCase& c = GetParam();
  tovel_Lists list;
  list.setName("Cooks");
  list.setURLList(c.url_list);
  tovel_Sites site;
  site.setName("main");
  site.setDomainName("lists.example.org");
  site.setDesc(c.desc);
  site.setURLOwner(c.url_owner);
  // Starts with old List-Unsubscribe and List-Owner lines to show that a header already present is
  // replaced where it stands, not added twice. Without the full set, List-Owner must keep
  // <mailto:x@y>.
  tovel_mail_header header("Subject: s\nList-Unsubscribe: <mailto:old@example.org>\nList-Owner: <mailto:x@y>");
  AppendHelpfulHeaders(site, list, c.full_set, header);
  EXPECT_EQ(header.getHeader(), c.expected);
  EXPECT_EQ(header.get("X-List-Host"), c.host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HelpfulHeadersCases,
    ::testing::Values(
        HeadersCase{"OnlyListUnsubscribeWithoutTheFullSet", false, "http://cooks", "Desc", "http://owner",
                    "Subject: s\nList-Unsubscribe: <mailto:$subst('Email.Unsub')>\nList-Owner: <mailto:x@y>", ""},
        HeadersCase{"FullSet", true, "http://cooks", "Our lists", "http://owner",
                    "Subject: s\nList-Unsubscribe: <mailto:$subst('Email.Unsub')>\n"
                    "List-Owner: <mailto:owner-cooks@lists.example.org>\n"
                    "List-Subscribe: <mailto:subscribe-cooks@lists.example.org>\nX-URL: <http://cooks>\n"
                    "X-List-Host: Our lists <http://owner>", "Our lists <http://owner>"},
        HeadersCase{"NoUrlNoHost", true, "", "", "",
                    "Subject: s\nList-Unsubscribe: <mailto:$subst('Email.Unsub')>\n"
                    "List-Owner: <mailto:owner-cooks@lists.example.org>\n"
                    "List-Subscribe: <mailto:subscribe-cooks@lists.example.org>", ""},
        HeadersCase{"HostFromTheOwnerUrlAlone", true, "", "", "http://owner",
                    "Subject: s\nList-Unsubscribe: <mailto:$subst('Email.Unsub')>\n"
                    "List-Owner: <mailto:owner-cooks@lists.example.org>\n"
                    "List-Subscribe: <mailto:subscribe-cooks@lists.example.org>\nX-List-Host: <http://owner>", "<http://owner>"},
        // The description keeps the blank that would separate it from the URL
        // (the rendered block loses it only as the block's trailing space).
        HeadersCase{"HostFromTheDescriptionAlone", true, "", "Our lists", "",
                    "Subject: s\nList-Unsubscribe: <mailto:$subst('Email.Unsub')>\n"
                    "List-Owner: <mailto:owner-cooks@lists.example.org>\n"
                    "List-Subscribe: <mailto:subscribe-cooks@lists.example.org>\nX-List-Host: Our lists",
                    "Our lists "}),
    [](const testing::TestParamInfo<HeadersCase>& info) { return std::string(info.param.name); });

}  // namespace
