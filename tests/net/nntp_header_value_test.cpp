// The one-scan field lookup of overview and header lines gives what the full
// header parse gives, for the header blocks where the two could part: line
// breaks of every kind, folding, repeated and colon-less lines, long values.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "net/nntp_header_value.h"
#include "foundation/mail_header.h"

namespace {

// The yardstick for the scan: it parses the whole block into a header object and then asks for one
// field, which comes back as an empty string when the block lacks it.
std::string parsed_value(const std::string& block, const std::string& name) {
  tovel_mail_header header;
  header.ParseMessageHeader(block);
  return header.get(name);
}

std::string scanned_value(const std::string& block, const std::string& name) {
  // The value starts non-empty so that a lookup that finds nothing must empty it itself; a scan
  // that merely left it alone would fail the "absent" and "empty block" rows.
  std::string value = "left over";
  first_header_value(block, name, value);
  return value;
}

TEST(FirstHeaderValue, GivesWhatTheHeaderParseGives) {
  // Longer than the 1000 characters kept of a first line, so the cut shows: the last but one row
  // wants 1000 characters, CR LF, a blank and then all 1500 of the fold.
  const std::string long_line(1500, 'x');
  struct Case {
    const char* what;
    std::string block;
    std::string want;  // of "references"
  };
  // In the wanted values folds are joined by CR LF whatever break the block used, and keep their
  // own leading blank or TAB. The character after the colon is dropped unseen, so
  // "References:<1@x>" gives "1@x>".
  const Case cases[] = {
      {"plain", "From: a\nReferences: <1@x>\nSubject: s", "<1@x>"},
      {"absent", "From: a\nSubject: s", ""},
      {"empty block", "", ""},
      {"name in other case, CR LF breaks", "From: a\r\nREFERENCES: <1@x>\r\nSubject: s\r\n", "<1@x>"},
      {"folded with blank and TAB", "References: <1@x>\n  <2@x>\n\t<3@x>\nSubject: s", "<1@x>\r\n  <2@x>\r\n\t<3@x>"},
      {"folded at the end of the block", "Subject: s\nReferences: <1@x>\n <2@x>", "<1@x>\r\n <2@x>"},
      {"bare CR breaks", "Subject: s\rReferences: <1@x>\r <2@x>\r", "<1@x>\r\n <2@x>"},
      {"empty lines inside", "References: <1@x>\n\n\n <2@x>\nSubject: s", "<1@x>\r\n <2@x>"},
      {"a line of one blank is no continuation", "References: <1@x>\n \n <2@x>", "<1@x>"},
      {"a colon line goes between the folds", "References: <1@x>\n: odd\n <2@x>\nSubject: s", "<1@x>\r\n <2@x>"},
      {"the first of two", "References: <1@x>\nSubject: s\nReferences: <2@x>", "<1@x>"},
      {"a repeat's fold stays with the repeat", "References: <1@x>\nReferences: <2@x>\n <3@x>", "<1@x>"},
      {"no blank after the colon", "References:<1@x>\nSubject: s", "1@x>"},
      {"nothing after the colon", "References:\n <2@x>", "\r\n <2@x>"},
      {"two characters after the colon", "References: x\nSubject: s", "x"},
      {"only the colon and one blank", "References: \nSubject: s", ""},
      {"a colon-less line named like the field", "references\n <1@x>", "\r\n <1@x>"},
      {"a blank before the colon is part of the name", "References : <1@x>", ""},
      {"a first line that begins with a blank", " References: <1@x>", ""},
      {"a fold before any field", " <0@x>\nReferences: <1@x>", "<1@x>"},
      {"a long first line is cut", "References: " + long_line + "\n " + long_line,
       long_line.substr(0, 1000) + "\r\n " + long_line},
      {"a longer name that begins alike", "References-Extra: <9@x>\nReferences: <1@x>", "<1@x>"},
  };
  // Both ways are held to the written value, not just to each other, so an error they share still
  // fails.
  for (const Case& c : cases) {
    EXPECT_EQ(parsed_value(c.block, "references"), c.want) << c.what;
    EXPECT_EQ(scanned_value(c.block, "references"), c.want) << c.what;
  }
}

// Blocks made of the pieces where the two ways could part, compared for
// every field name the pieces use.
TEST(FirstHeaderValue, AgreesWithTheHeaderParseOnMixedBlocks) {
  const char* const pieces[] = {"Subject: a", "SUBJECT: b", "subject:c", "Subject:", "Subject: ", "From: x",
                                "X-A: 1",     " fold",      "\tfold",    " ",        ":colon",    "noname",
                                "",           "References: <1@x>",      "Subject : d", "x-a:  2"};
  const char* const breaks[] = {"\n", "\r\n", "\r", "\n\n"};
  // Asked for in lower case, though the pieces vary it. "subject " matches the piece with a blank
  // before its colon, and "fold" occurs only behind a blank or TAB.
  const char* const names[] = {"subject", "from", "x-a", "references", "noname", "subject ", "fold"};
  // The fixed seed gives the same blocks on every run, so a failure can be repeated.
  std::mt19937 random(5);
  for (int round = 0; round < 3000; ++round) {
    std::string block;
    // From 0 to 7 lines, so the empty block comes up too.
    const int lines = int(random() % 8);
    for (int i = 0; i < lines; ++i) {
      block += pieces[random() % std::size(pieces)];
      block += breaks[random() % std::size(breaks)];
    }
    // About half the blocks get a last piece with no line break behind it.
    if (random() % 2) block += pieces[random() % std::size(pieces)];
    for (const char* name : names) ASSERT_EQ(scanned_value(block, name), parsed_value(block, name)) << block;
  }
}

}  // namespace
