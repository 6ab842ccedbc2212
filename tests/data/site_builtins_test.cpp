// The Site, Topic, Respond and Phrase built-ins run as programs against a
// fresh database, and what they write as other FoxPro readers see it.
#include <string>

#include "data/sites.h"
#include "db/id.h"
#include "site_programs.h"
#include "tests/support/process.h"

namespace {

// Each program case runs as a test of its own, with a fresh database, id counters started over and
// an emptied site cache. Counters and cache are reset through static calls, so without this a case
// could see what an earlier one in the same process left.
class SiteDataPrograms : public DataTest, public ::testing::WithParamInterface<WcpProgramCase> {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    tovel_ID::resetIDs();
    tovel_Sites::EmptyCacheForNewDatabase();
  }
};

// Shares the SetUp above but runs under TEST_F without a parameter, so its tests must not call
// GetParam.
class SiteDataBuiltins : public SiteDataPrograms {
 protected:
  // A table's file as python3-dbfread reads it.
  std::string file_text(const std::string& table) {
    ProcessResult read = RunProcess(
        {"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/data/dbf_rows.py", path_of(table) + ".dbf"});
    EXPECT_EQ(read.status, 0) << read.err;
    return read.out;
  }
};

// Becomes the last part of the test's name, so GoogleTest needs the names within one list to be
// unique and made of letters, digits or underscores.
std::string case_name(const ::testing::TestParamInfo<WcpProgramCase>& info) { return info.param.name; }

}  // namespace

TEST_P(SiteDataPrograms, GiveExactOutput) {
  std::string out;
  captured_stderr([&] { captured_stdout([&] { out = run(GetParam().program); }); });
  EXPECT_EQ(out, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Site, SiteDataPrograms, ::testing::ValuesIn(kSitePrograms), case_name);
INSTANTIATE_TEST_SUITE_P(Topic, SiteDataPrograms, ::testing::ValuesIn(kTopicPrograms), case_name);
INSTANTIATE_TEST_SUITE_P(Respond, SiteDataPrograms, ::testing::ValuesIn(kRespondPrograms), case_name);
INSTANTIATE_TEST_SUITE_P(Phrase, SiteDataPrograms, ::testing::ValuesIn(kPhrasePrograms), case_name);

TEST_F(SiteDataBuiltins, TheRefusalOfAllReachesTheConsoleWordWrapped) {
  std::string console = captured_stdout([] { run("$h{'Name'} = 'all'\n&SiteCreate(%h)"); });
  EXPECT_EQ(console,
            "An attempt to create a site named 'all' was prevented: 'all' is not a valid \nsite name.\n");
}

// Memo texts longer than a memo block, with line breaks, are stored whole
// (line ends as CR LF, as FoxPro keeps them).
TEST_F(SiteDataBuiltins, RowsWrittenByProgramsAreInTheTableFilesWithTheirMemosWhole) {
  std::string header;
  // The doubled backslash leaves a backslash and an n, which the program's own double-quoted
  // string turns into a line break. With CR LF ends the 40 lines come to 1550 bytes.
  for (int i = 0; i < 40; ++i) header += "Header line " + std::to_string(i) + " of the site's postings\\n";
  captured_stderr([&] {
    run("$h{'Name'} = 'Main'\n$h{'DomainName'} = 'main.example'\n$h{'MessageHdr'} = \"" + header +
        "\"\n$h{'WWWPort'} = '8080'\n&SiteCreate(%h)\n"
        "$p{'Phrase'} = \"buy now\\ncheap\"\n$p{'Context'} = 'all lists'\n$p{'DocTitle'} = 'reject'\n"
        "$p{'AppliesTo'} = 'body'\n$p{'Site'} = 'Main'\n&PhraseCreate(%p)\n"
        "$r{'EmailAddr'} = 'info'\n$r{'DocTitle'} = 'Welcome'\n$r{'Notify'} = \"a@x\\nb@x\"\n&RespondCreate(%r)\n"
        "$t{'Title'} = 'Sales'\n$t{'SiteName'} = 'Main'\n$t{'Hidden'} = 'T'\n&TopicCreate(%t)\n");
  });
  std::string expected_header = header;
  // The search restarts at the replaced spot and still moves on, because CR LF contains no
  // backslash.
  for (size_t at = expected_header.find("\\n"); at != std::string::npos; at = expected_header.find("\\n", at))
    expected_header.replace(at, 2, "\r\n");
  const std::string sites = file_text("sites");
  // The leading line break keeps NAME from matching inside DOMAINNAME.
  EXPECT_NE(sites.find("\nNAME=Main\n"), std::string::npos) << sites;
  EXPECT_NE(sites.find("DOMAINNAME=main.example\n"), std::string::npos) << sites;
  EXPECT_NE(sites.find("MESSAGEHDR=" + expected_header + "\n"), std::string::npos) << sites;
  EXPECT_NE(sites.find("WWWPORT=8080\n"), std::string::npos) << sites;
  const std::string phrases = file_text("phrases");
  // PHRASEID directly after the text shows that nothing was added to the memo; id 1 comes from the
  // counters reset in SetUp.
  EXPECT_NE(phrases.find("PHRASE=buy now\r\ncheap\nPHRASEID=1\n"), std::string::npos) << phrases;
  EXPECT_NE(phrases.find("CONTEXT=all lists\n"), std::string::npos) << phrases;
  const std::string respond = file_text("respond");
  EXPECT_NE(respond.find("NOTIFY=a@x\r\nb@x\n"), std::string::npos) << respond;
  const std::string topics = file_text("topics");
  EXPECT_NE(topics.find("TITLE=Sales\n"), std::string::npos) << topics;
  // The program gives T, and the column reads back as Python's True.
  EXPECT_NE(topics.find("HIDDEN=True\n"), std::string::npos) << topics;
}
