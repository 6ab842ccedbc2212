// The seed rows of a new database as another FoxPro reader sees them: the
// seeders run in the order of the database creation, then python3-dbfread
// reads the files.
#include <map>
#include <sstream>
#include <vector>

#include "data/config.h"
#include "data/country.h"
#include "data/ctrylang.h"
#include "data_fixture.h"
#include "data/doctypes.h"
#include "data/language.h"
#include "tests/support/process.h"

namespace {

using dbf_row = std::map<std::string, std::string>;

class SeedRows : public DataTest {
 protected:
  // Seeds a fresh database ahead of each test. EXPECT in the lambda lets the later seeders run
  // after one has failed. The captured stderr must be empty, so a seeder that returns success but
  // complains on the console fails too.
  void SetUp() override {
    DataTest::SetUp();
    std::string err = captured_stderr([] {
      EXPECT_EQ(tovel_Config().MakeDefaultsForConfigTable("initial"), tovel_success);
      EXPECT_EQ(tovel_DocTypes().MakeDefaultsForDocTypesTable(), tovel_success);
      EXPECT_EQ(tovel_Language().MakeDefaultsForLanguageTable(), tovel_success);
      EXPECT_EQ(tovel_Country().MakeDefaultsForCountryTable(), tovel_success);
      EXPECT_EQ(tovel_CtryLang().MakeDefaultsForCtryLangTable(), tovel_success);
    });
    EXPECT_EQ(err, "");
  }

  // Every live row of the table's file, in record order, as python3-dbfread reads it.
  std::vector<dbf_row> read_file(const std::string& table) {
    // The script prints one COLUMN=value line per field and an empty line after each row, and the
    // parsing below relies on both.
    ProcessResult read = RunProcess({"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/data/dbf_rows.py",
                                     path_of(table) + ".dbf"});
    EXPECT_EQ(read.status, 0) << read.err;
    // Starts with one row to fill; each empty line closes it and appends the next, which leaves a
    // spare at the end for pop_back. Two rows make a vector of 3, then 2; no output makes 1, then
    // 0.
    std::vector<dbf_row> rows(1);
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) {
        rows.emplace_back();
        continue;
      }
      const size_t equals = line.find('=');
      rows.back()[line.substr(0, equals)] = line.substr(equals + 1);
    }
    rows.pop_back();
    return rows;
  }
};

}  // namespace

TEST_F(SeedRows, EachTableHoldsItsSeedCount) {
  EXPECT_EQ(read_file("doctypes").size(), 11u);
  EXPECT_EQ(read_file("language").size(), 119u);
  EXPECT_EQ(read_file("country").size(), 180u);
  EXPECT_EQ(read_file("ctrylang").size(), 303u);
}

TEST_F(SeedRows, LanguagesKeepTheirNamesLetterForLetter) {
  const std::vector<dbf_row> rows = read_file("language");
  // ASSERT, since the fixed indexes below reach 118 and a shorter file would make them read past
  // the end.
  ASSERT_EQ(rows.size(), 119u);
  EXPECT_EQ(rows[0].at("DESC"), "Sudanese languages");
  EXPECT_EQ(rows[34].at("DESC"), "English");
  EXPECT_EQ(rows[34].at("DESCNATIV"), "English");
  EXPECT_EQ(rows[118].at("DESC"), "Hausa");
  // Collects just the languages whose two names differ and compares the whole map, so a sixth
  // difference fails as surely as a missing one. The spellings are the seed's, letter for letter,
  // so a change there must be made here too.
  std::map<std::string, std::string> native;
  for (const dbf_row& row : rows)
    if (row.at("DESC") != row.at("DESCNATIV")) native[row.at("DESC")] = row.at("DESCNATIV");
  EXPECT_EQ(native, (std::map<std::string, std::string>{{"Dutch", "Dansk"},
                                                        {"French", "Francais"},
                                                        {"German", "Deutsch"},
                                                        {"Monegasque", "Moneqasque"},
                                                        {"Spanish", "Espanol"}}));
}

TEST_F(SeedRows, CountriesCarryTheirCodesAndNames) {
  const std::vector<dbf_row> rows = read_file("country");
  ASSERT_EQ(rows.size(), 180u);
  // Rows are looked up by Desc. A Desc that is not there makes operator[] add an empty row, and at
  // then throws out_of_range, which fails the test rather than comparing an empty text.
  std::map<std::string, dbf_row> by_desc;
  for (const dbf_row& row : rows) by_desc[row.at("DESC")] = row;
  EXPECT_EQ(rows[0].at("DESC"), "Afghanistan");
  EXPECT_EQ(rows[179].at("DESC"), "Zimbabwe");
  EXPECT_EQ(by_desc["Central Africal Republic"].at("NETCODE"), "cf");
  EXPECT_EQ(by_desc["Ivory Coast"].at("NETCODE"), "");
  EXPECT_EQ(by_desc["Ivory Coast"].at("DESCNATIVE"), "Republique de la Cote d'Ivoire");
  EXPECT_EQ(by_desc["Germany"].at("DESCLONG"), "Federal Republic of Germany");
  EXPECT_EQ(by_desc["USA Company"].at("DESCNATIVE"), "United States Companies (.com)");
  // A country the seed list gives no long or native name takes its Desc for both.
  EXPECT_EQ(by_desc["Zambia"].at("DESCLONG"), "Zambia");
  EXPECT_EQ(by_desc["Zambia"].at("DESCNATIVE"), "Zambia");
  for (const dbf_row& row : rows)
    for (char c : row.at("NETCODE")) EXPECT_FALSE(c >= 'A' && c <= 'Z') << row.at("DESC");
}

TEST_F(SeedRows, LinksAreNumberedInOrderWithTheirPriorities) {
  const std::vector<dbf_row> rows = read_file("ctrylang");
  ASSERT_EQ(rows.size(), 303u);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].at("CTRYLANGID"), std::to_string(i + 1));
  // Takes the link number, not the index: link(4) reads rows[3] and gives Malta/English/2.
  auto link = [&](size_t number) {
    const dbf_row& row = rows[number - 1];
    return row.at("COUNTRY") + "/" + row.at("LANGUAGE") + "/" + row.at("PRIORITY");
  };
  EXPECT_EQ(link(1), "Bulgaria/Bulgarian/1");
  EXPECT_EQ(link(4), "Malta/English/2");
  EXPECT_EQ(link(196), "Macedonia/Macedonian/1");
  EXPECT_EQ(link(197), "Bosnia and Herzegowina/Slovenian/2");
  EXPECT_EQ(link(241), "Zambia/English/1");
  EXPECT_EQ(link(242), "Zambia/Bantu/1");
  EXPECT_EQ(link(303), "Puerto Rico/English/2");
}

TEST_F(SeedRows, DocumentTypesListInCodeOrder) {
  // $err is set beforehand so that the empty brackets at the end show the call has cleared it.
  EXPECT_EQ(run("$err = 'earlier'\n@a = &DocTypesAll()\nprint join(',', @a) . '[' . $err . ']'"),
            "ABOUT,ACTION,ADDRESS,BYE,CONFIRM,FRAGMENT,HELLO,HELP,LOG,ORGANIZATION,RESPOND[]");
  EXPECT_EQ(run("%d = &DocTypesAllDesc()\nprint $d{'CONFIRM'}"),
            "Confirmation message user receives when subscribing to a list");
}

TEST_F(SeedRows, EverySeederReportsARowItCouldNotWrite) {
  // SetUp has already seeded these tables, so their files are taken away to make the writes fail.
  // remove just returns false for a file that is not there, so a table without an .fpt does no
  // harm.
  for (const char* table : {"doctypes", "language", "country", "ctrylang"})
    for (const char* extension : {".dbf", ".cdx", ".fpt"}) std::filesystem::remove(path_of(table) + extension);
  captured_stderr([] {
    EXPECT_EQ(tovel_DocTypes().MakeDefaultsForDocTypesTable(), tovel_failure);
    EXPECT_EQ(tovel_Language().MakeDefaultsForLanguageTable(), tovel_failure);
    EXPECT_EQ(tovel_Country().MakeDefaultsForCountryTable(), tovel_failure);
    EXPECT_EQ(tovel_CtryLang().MakeDefaultsForCtryLangTable(), tovel_failure);
    EXPECT_EQ(tovel_CtryLang().createNew("A", "B", "1", 1), tovel_failure);
  });
}
