// Countries, languages and their links: lookups by code and by name, a
// country's languages by priority, the creates with and without checks, and
// the inserts that report failure.
#include "seeded_fixture.h"

namespace {

// The tests work on seeded countries, languages and the links between them. A tovel_Country gets
// its search key from a setter; a successful retrieve then fills the other fields and fixes the
// row that updateDatabase may write. Links are found by country name and do not need the country's
// own row, so they outlive it and can exist for a name no country has.
class CountryTable : public SeededDataTest {
 protected:
  // Only the name is set, with no retrieve first, which is why this also works for a deleted or
  // unknown country.
  static tovel_StringList languages_of(const std::string& desc, tovel_result expected = tovel_success) {
    tovel_Country country;
    country.setDesc(desc);
    tovel_StringList languages;
    EXPECT_EQ(country.getAllLanguages(languages), expected) << desc;
    return languages;
  }
};

}  // namespace

TEST_F(CountryTable, ANetCodeFindsItsCountryInAnyCaseAndIsKeptAsSet) {
  tovel_Country country;
  country.setNetCode("DE");
  std::string err = captured_stderr([&] { EXPECT_EQ(country.retrieveFromNetCode(), tovel_success); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(country.getDesc(), "Germany");
  // The caller's spelling stays, unlike a config key, which is replaced by the stored one; the
  // other three columns come from the row found.
  EXPECT_EQ(country.getNetCode(), "DE");
  tovel_StringMap all;
  country.getAll(all);
  EXPECT_EQ(all, (tovel_StringMap{{"Desc", "Germany"},
                                  {"DescLong", "Federal Republic of Germany"},
                                  {"DescNative", "Bundesrepublik Deutschland"},
                                  {"NetCode", "DE"}}));
}

// The seeds include a country with no code, Ivory Coast. An empty code must not match that row, so
// getDesc has to stay empty, and nothing is reported on stderr.
TEST_F(CountryTable, AnEmptyOrUnknownNetCodeFindsNothing) {
  for (const char* code : {"", "xx", "Deutschland.example"}) {
    tovel_Country country;
    country.setNetCode(code);
    std::string err = captured_stderr([&] { EXPECT_EQ(country.retrieveFromNetCode(), tovel_failure) << code; });
    EXPECT_EQ(err, "") << code;
    EXPECT_EQ(country.getDesc(), "") << code;
  }
  // The country without a code is found by name.
  tovel_Country ivory;
  ivory.setDesc("Ivory Coast");
  EXPECT_EQ(ivory.retrieveFromDesc(), tovel_success);
  EXPECT_EQ(ivory.getDescLong(), "Republic of the Ivory Coast");
}

TEST_F(CountryTable, LanguagesComeInPriorityOrder) {
  EXPECT_EQ(languages_of("Switzerland"), (tovel_StringList{"German", "French", "Italian"}));
  EXPECT_EQ(languages_of("Spain"), (tovel_StringList{"Spanish", "Catalan", "Basque", "Galician"}));
  EXPECT_EQ(languages_of("Bosnia and Herzegowina"), (tovel_StringList{"Serbo-Croation", "Slovenian"}));
  tovel_StringList zambia = languages_of("Zambia");
  // Zambia's two languages come in no fixed order, so they are sorted before the comparison.
  std::sort(zambia.begin(), zambia.end());
  EXPECT_EQ(zambia, (tovel_StringList{"Bantu", "English"}));
}

TEST_F(CountryTable, ACountryWithoutLinksHasNoLanguagesAndNoFailure) {
  // An empty list counts as success here, for a seeded country without links and for an unknown
  // name alike, whereas getPrimaryLanguage fails when there is no link.
  EXPECT_EQ(languages_of("USA Organization"), tovel_StringList{});
  EXPECT_EQ(languages_of("Atlantis"), tovel_StringList{});
}

TEST_F(CountryTable, ThePrimaryLanguageIsAPriorityOneRow) {
  tovel_Country country;
  std::string language;
  country.setDesc("Zambia");
  ASSERT_EQ(country.getPrimaryLanguage(language), tovel_success);
  // Either language is a correct answer; code that relies on one of them would depend on row
  // order.
  EXPECT_TRUE(language == "English" || language == "Bantu") << language;
  country.setDesc("USA Organization");
  EXPECT_EQ(country.getPrimaryLanguage(language), tovel_failure);
}

TEST_F(CountryTable, TheCheckedCreateRefusesAnEmptyColumnTheOtherDoesNot) {
  tovel_Country refused;
  // Only NetCode is missing, and that alone makes the checked create fail. The create with four
  // arguments stores the row even with three empty columns.
  refused.setAll({{"Desc", "Nowhere"}, {"DescLong", "Nowhere Land"}, {"DescNative", "Nowhere"}});
  EXPECT_EQ(refused.createNew(), tovel_failure);
  tovel_Country lookup;
  lookup.setDesc("Nowhere");
  EXPECT_EQ(lookup.retrieveFromDesc(), tovel_failure);
  EXPECT_EQ(tovel_Country().createNew("Nowhere", "", "", ""), tovel_success);
  EXPECT_EQ(lookup.retrieveFromDesc(), tovel_success);
}

TEST_F(CountryTable, DeletingACountryLeavesItsLinks) {
  tovel_Country country;
  country.setDesc("Switzerland");
  ASSERT_EQ(country.deleteFromDesc(), tovel_success);
  EXPECT_EQ(country.retrieveFromDesc(), tovel_failure);
  EXPECT_EQ(country.deleteFromDesc(), tovel_failure);
  // The new row has the same name, so the old links belong to it again without being written anew.
  ASSERT_EQ(tovel_Country().createNew("Switzerland", "Swiss Confederation", "Schweiz", "ch"), tovel_success);
  EXPECT_EQ(languages_of("Switzerland"), (tovel_StringList{"German", "French", "Italian"}));
}

TEST_F(CountryTable, AnUpdateWritesIntoTheRetrievedRowOnly) {
  tovel_Country country;
  country.setDesc("France");
  ASSERT_EQ(country.retrieveFromDesc(), tovel_success);
  country.setDescNative("La France");
  ASSERT_EQ(country.updateDatabase(), tovel_success);
  tovel_Country check;
  // A second object, searching by the other key, shows that the new native name was stored and the
  // long name was left alone.
  check.setNetCode("fr");
  ASSERT_EQ(check.retrieveFromNetCode(), tovel_success);
  EXPECT_EQ(check.getDescNative(), "La France");
  EXPECT_EQ(check.getDescLong(), "French Republic");
  // After a failed retrieve, or a scan of the table, nothing is written.
  country.setDesc("Atlantis");
  EXPECT_EQ(country.retrieveFromDesc(), tovel_failure);
  EXPECT_EQ(country.updateDatabase(), tovel_failure);
  country.setDesc("France");
  ASSERT_EQ(country.retrieveFromDesc(), tovel_success);
  tovel_StringList all;
  // Scanning the table gives up the row just retrieved, so the update below must fail although the
  // retrieve of France succeeded.
  country.fetchAllCountries(all);
  EXPECT_EQ(all.size(), 180u);
  country.setDescNative("Overwritten");
  EXPECT_EQ(country.updateDatabase(), tovel_failure);
}

TEST_F(CountryTable, TheLanguageTableIsFoundByEitherName) {
  tovel_Language language;
  language.setDesc("german");
  ASSERT_EQ(language.retrieveFromDesc(), tovel_success);
  EXPECT_EQ(language.getDescNative(), "Deutsch");
  tovel_Language native;
  native.setDescNative("Moneqasque");
  ASSERT_EQ(native.retrieveFromDescNative(), tovel_success);
  EXPECT_EQ(native.getDesc(), "Monegasque");
  tovel_Language missing;
  missing.setDesc("Klingon");
  std::string err = captured_stderr([&] { EXPECT_EQ(missing.retrieveFromDesc(), tovel_failure); });
  // An unknown language also reports an assertion, while an unknown net code fails silently.
  EXPECT_EQ(err, "\nAssertion: \"retval == tovel_success\" language.cpp N\n");
  tovel_StringMap names;
  EXPECT_EQ(tovel_Country().getLanguageListEngNat(names), tovel_success);
  EXPECT_EQ(names.size(), 119u);
  EXPECT_EQ(names["Spanish"], "Espanol");
}

TEST_F(CountryTable, ALinkOutsideThePriorityRangeIsInsertedWithItsAssertion) {
  // The assertion only reports: both rows are inserted with success, and they come back in
  // priority order, L0 before L10.
  for (const char* priority : {"0", "10"}) {
    std::string err = captured_stderr(
        [&] { EXPECT_EQ(tovel_CtryLang().createNew("Atlantis", std::string("L") + priority, priority, 400), tovel_success); });
    EXPECT_NE(err.find("Assertion: \"String2ULong(Priority)"), std::string::npos) << err;
  }
  EXPECT_EQ(languages_of("Atlantis"), (tovel_StringList{"L0", "L10"}));
}

TEST_F(CountryTable, AnInsertIntoAMissingTableReportsFailure) {
  // Just the country table's files go; std::filesystem::remove returns false for a file that does
  // not exist, so the loop does not depend on all three being there.
  for (const char* extension : {".dbf", ".cdx", ".fpt"}) std::filesystem::remove(path_of("country") + extension);
  captured_stderr([] {
    EXPECT_EQ(tovel_Country().createNew("A", "B", "C", "d"), tovel_failure);
    tovel_Country checked;
    // All four columns are filled, so the failure comes from the insert and not from the check for
    // empty columns.
    checked.setAll({{"Desc", "A"}, {"DescLong", "B"}, {"DescNative", "C"}, {"NetCode", "d"}});
    EXPECT_EQ(checked.createNew(), tovel_failure);
    // The language table still has its files, so the failure stays limited to countries.
    EXPECT_EQ(tovel_Language().createNewRow("A", "B"), tovel_success);
  });
}
