/*
 * Pins how a block of mail header text is split into named values and written back. A table feeds
 * raw text to the constructor and compares what getHeader returns; the single tests then cover
 * lookups, edits and parsing again on one object. Names match in any letter case, and lines
 * sharing a name are grouped at the place of the first.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/mail_header.h"

namespace {

struct RenderCase {
  const char* input;
  const char* rendered;
};

class MailHeaderRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(MailHeaderRender, ParsesAndRendersBack) {
  tovel_mail_header header(GetParam().input);
  EXPECT_EQ(header.getHeader(), GetParam().rendered);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailHeaderRender,
    ::testing::Values(
        RenderCase{"Subject: Hello", "Subject: Hello"},
        // The character after the colon is skipped whatever it is.
        RenderCase{"Subject:Hello", "Subject: ello"},
        RenderCase{"Subject:", "Subject:"},
        RenderCase{"Subject: ", "Subject:"},
        RenderCase{"garbage line", "garbage line:"},
        // A line starting with a colon is ignored, and a continuation after it
        // belongs to the header before it.
        RenderCase{"A: 1\n: skipped\n more", "A: 1\r\n more"},
        RenderCase{"Received: a\nX-Y: b\nReceived: c", "Received: a\nReceived: c\nX-Y: b"},
        RenderCase{"Subject: a\r\n more\r\n\tagain", "Subject: a\r\n more\r\n\tagain"},
        // CR LF, LF and a lone CR all end lines; empty lines are dropped.
        RenderCase{"A: 1\r\rB: 2\r\n\r\nC: 3\n", "A: 1\nB: 2\nC: 3"},
        // The first spelling of a name is used for all its lines.
        RenderCase{"To: x\nTO: y", "To: x\nTo: y"},
        RenderCase{"", ""}));

TEST(MailHeader, ValuesAndKeys) {
  tovel_mail_header header("Subject: a\n more\nFrom: Ann\nReceived: 1\nreceived: 2");
  // Inside a value the bare LF before a continuation comes back as CR LF, while getHeader puts a
  // single LF between headers.
  EXPECT_EQ(header.get("subject"), "a\r\n more");
  EXPECT_EQ(header.get("FROM"), "Ann");
  // A missing name gives the empty text, so only exists can tell it from a header without a value.
  EXPECT_EQ(header.get("missing"), "");
  EXPECT_FALSE(header.exists("missing"));
  EXPECT_TRUE(header.exists("RECEIVED"));
  // The entry already there shows that get adds to the deque and does not replace its content.
  deqString all{"kept"};
  header.get("Received", all);
  EXPECT_EQ(all, (deqString{"kept", "1", "2"}));
  EXPECT_TRUE(header.substringExists("received", "2"));
  // Letter case is ignored in the name but not in the value: From holds "Ann", so "ann" is not
  // found.
  EXPECT_FALSE(header.substringExists("from", "ann"));
}

TEST(MailHeader, ABlankAloneIsAHeaderNamedByTheBlank) {
  tovel_mail_header header("Subject: a\n \nX: b");
  EXPECT_EQ(header.get("subject"), "a");
  EXPECT_TRUE(header.exists(" "));
  EXPECT_EQ(header.getHeader(), "Subject: a\n : \nX: b");
}

TEST(MailHeader, FirstLineValueIsCutAt1000ContinuationsAreNot) {
  const std::string long_value(1500, 'v');
  const std::string continuation = " " + std::string(1500, 'c');
  tovel_mail_header header("X-Long: " + long_value + "\n" + continuation);
  // The 1500 v's are cut to 1000, yet all 1501 characters of the continuation follow.
  EXPECT_EQ(header.get("x-long"), std::string(1000, 'v') + "\r\n" + continuation);
}

TEST(MailHeader, SetKeepsPlaceAndSpellingAppendAddsDeleteRemoves) {
  tovel_mail_header header("SUBJECT: a\nTo: t");
  header.set("Subject", "b");
  header.set("X-New", "n");
  EXPECT_EQ(header.getHeader(), "SUBJECT: b\nTo: t\nX-New: n");
  // The new To line goes next to the first one and takes its spelling; a name not yet present,
  // such as Cc, goes to the end.
  header.append("to", "u");
  header.append("Cc", "c");
  EXPECT_EQ(header.getHeader(), "SUBJECT: b\nTo: t\nTo: u\nX-New: n\nCc: c");
  header.deleteKey("TO");
  header.deleteKey("absent");
  EXPECT_EQ(header.getHeader(), "SUBJECT: b\nX-New: n\nCc: c");
  // DeleteMany takes one name per line, with or without the colon, and passes over empty lines.
  header.DeleteMany("x-new:\r\n\r\nCC");
  EXPECT_EQ(header.getHeader(), "SUBJECT: b");
  header.DeleteMany("");
  EXPECT_EQ(header.getHeader(), "SUBJECT: b");
  header.clear();
  EXPECT_EQ(header.getHeader(), "");
  EXPECT_FALSE(header.exists("subject"));
}

TEST(MailHeader, ParsingReplacesWholeContent) {
  tovel_mail_header header("A: 1");
  header.ParseMessageHeader("B: 2");
  EXPECT_FALSE(header.exists("a"));
  EXPECT_EQ(header.getHeader(), "B: 2");
}

}  // namespace
