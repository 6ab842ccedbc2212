// Documents: the row class (numbers, dates, lists per site and type) and the
// best-language lookup with the document cache in front of it.
#include "data/docs.h"

#include <regex>

#include "db/id.h"
#include "foundation/dates.h"
#include "seeded_fixture.h"

namespace {

// Lookups and hits run on from test to test, so tests compare the difference between two readings.
// The size can be compared as it stands, because SetUp empties the cache.
struct cache_figures {
  uint64_t lookups = 0, hits = 0, size = 0;
};

// The figures of the cache's report.
cache_figures figures() {
  // The figures are only available as text. A line that the report lacks leaves its figure at 0
  // instead of failing the test.
  const std::string report = tovel_Docs::getStats();
  std::smatch m;
  cache_figures f;
  if (std::regex_search(report, m, std::regex("total lookups: ([0-9]+)\n"))) f.lookups = std::stoull(m[1]);
  if (std::regex_search(report, m, std::regex("cached lookups: ([0-9]+)\n"))) f.hits = std::stoull(m[1]);
  if (std::regex_search(report, m, std::regex("cache size: ([0-9]+) items\n"))) f.size = std::stoull(m[1]);
  return f;
}

class Documents : public SeededDataTest {
 protected:
  void SetUp() override {
    SeededDataTest::SetUp();
    // With the counters reset, the first stored document gets DocID 1, which lets tests name ids
    // as plain text. The cache is static, so without the erase a lookup could be answered with a
    // document of an earlier test.
    tovel_ID::resetIDs();
    tovel_Docs::CachedDocEraseAll();
  }

  // Stores a document and gives its DocID.
  static std::string add(const std::string& title, const std::string& language, const std::string& site = "main",
                         const std::string& doctype = "HELLO") {
    tovel_Docs doc;
    // Body and NativTitle are built from the title and language, so a test can tell which copy it
    // got: add("Welcome", "German") stores the body "Welcome in German" and the native title
    // "Welcome/German".
    doc.setAll({{"Title", title},
                {"Language", language},
                {"DocType", doctype},
                {"Body", title + " in " + language},
                {"NativTitle", title + "/" + language},
                {"Author", "tester"},
                {"Site", site}});
    // EXPECT and not ASSERT, because an ASSERT returns without a value and does not compile in a
    // function that gives a string.
    EXPECT_EQ(doc.createNew(), tovel_success);
    return doc.getDocID();
  }

  // The language of the best copy of the title for the address, "" when none.
  static std::string best(const std::string& title, const std::string& address) {
    // No language is set: the lookup chooses it and fills the object with the whole document,
    // which is why the body is checked too.
    tovel_Docs doc;
    doc.setTitle(title);
    if (doc.getBestDocumentForTopDomain(address) != tovel_success) return "";
    EXPECT_FALSE(doc.getBody().empty());
    return doc.getLanguage();
  }
};

struct best_case {
  const char* name;
  std::vector<const char*> stored;  // languages of the stored copies of "Welcome"
  const char* address;
  const char* chosen;
  // Codes that name no country are saved under the key of no code, so a
  // second lookup under such a code misses again.
  bool second_lookup_hits = true;
};

void PrintTo(const best_case& c, std::ostream* out) { *out << c.name; }

// The stored order never decides where the country has a preference: for ch German wins although
// French was stored first, and French wins over Italian. German alone is taken for fr because
// there is neither a French nor an English copy. In "anne.smith@localhost" the text after the last
// dot is "smith@localhost", a code of no country, so the second lookup misses; "anne@localhost"
// has no code at all, and its second lookup hits.
const best_case kBestCases[] = {
    {"german_only_for_france", {"German"}, "anne@example.fr", "German"},
    {"german_only_without_code", {"German"}, "anne@localhost", "German"},
    {"german_for_de", {"English", "German"}, "anne@example.de", "German"},
    {"german_for_upper_case_DE", {"English", "German"}, "anne@example.DE", "German"},
    {"english_for_fr", {"English", "German"}, "anne@example.fr", "English"},
    {"english_for_org", {"German", "English"}, "anne@example.org", "English"},
    {"english_without_dot", {"English", "German"}, "anne@localhost", "English"},
    {"english_for_trailing_dot", {"English", "German"}, "anne@example.de.", "English"},
    {"english_for_dot_in_local_part", {"English", "German"}, "anne.smith@localhost", "English", false},
    {"english_for_unknown_code", {"English", "German"}, "anne@example.zz", "English", false},
    {"priority_order_for_ch", {"French", "German"}, "anne@example.ch", "German"},
    {"second_language_for_ch", {"Italian", "French"}, "anne@example.ch", "French"},
    {"none_stored", {}, "anne@example.de", "", false},
};

class BestDocument : public Documents, public ::testing::WithParamInterface<best_case> {};

}  // namespace

TEST_P(BestDocument, TakesTheFirstLanguageOfTheCountryThenEnglishThenAny) {
  for (const char* language : GetParam().stored) add("Welcome", language);
  // A document of another title must never be chosen. It also means that none_stored runs against
  // a table that is not empty and still gets "".
  add("Other", "German");
  EXPECT_EQ(best("Welcome", GetParam().address), GetParam().chosen);
  // The same answer again, now from the cache.
  const cache_figures before = figures();
  EXPECT_EQ(best("Welcome", GetParam().address), GetParam().chosen);
  // Only the second lookup lies between the two readings, so the hits grow by exactly 1 or stay as
  // they were.
  EXPECT_EQ(figures().hits, before.hits + (GetParam().second_lookup_hits ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, BestDocument, ::testing::ValuesIn(kBestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Documents, AnEmptyTitleFailsWithoutCounting) {
  add("Welcome", "English");
  const cache_figures before = figures();
  tovel_Docs doc;
  // The missing title is refused before the lookup is counted, so such calls do not distort the
  // figures.
  EXPECT_EQ(doc.getBestDocumentForTopDomain("anne@example.de"), tovel_failure);
  EXPECT_EQ(figures().lookups, before.lookups);
}

TEST_F(Documents, CodesInTwoLettercasesGiveTwoEntriesCodesOfNoCountryShareOne) {
  add("Welcome", "German");
  // The code is part of the key as it is written, so "de" and "DE" take an entry each although
  // both lead to the German copy.
  best("Welcome", "anne@example.de");
  best("Welcome", "anne@example.DE");
  EXPECT_EQ(figures().size, 2u);
  best("Welcome", "anne@localhost");
  // A trailing dot leaves no code, just like an address without a dot, so both share one entry and
  // the size goes from 2 to 3, not 4.
  best("Welcome", "anne@example.de.");
  EXPECT_EQ(figures().size, 3u);
  // The codes q0 to q999 name no country and all use the entry of no code. With a key for each,
  // the cache would grow with every odd address.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(best("Welcome", "anne@example.q" + std::to_string(i)), "German");
  EXPECT_EQ(figures().size, 3u);
}

TEST_F(Documents, AFailedLookupIsNotRemembered) {
  const cache_figures before = figures();
  EXPECT_EQ(best("Welcome", "anne@example.de"), "");
  EXPECT_EQ(best("Welcome", "anne@example.de"), "");
  // Both failures count as lookups, but neither leaves an entry. A remembered failure would hide
  // the document added below.
  EXPECT_EQ(figures().lookups, before.lookups + 2);
  EXPECT_EQ(figures().hits, before.hits);
  EXPECT_EQ(figures().size, 0u);
  add("Welcome", "English");
  EXPECT_EQ(best("Welcome", "anne@example.de"), "English");
}

TEST_F(Documents, EveryChangeMakesTheNextLookupAMiss) {
  const std::string id = add("Welcome", "English");
  // The call also refills the cache after a miss. So a false result is followed by true unless
  // something changed in between, and each check below tests only the change just before it.
  auto next_lookup_hits = [] {
    const cache_figures before = figures();
    best("Welcome", "anne@example.fr");
    return figures().hits == before.hits + 1;
  };
  best("Welcome", "anne@example.fr");
  EXPECT_TRUE(next_lookup_hits());
  // Even a document of another title empties the cache: a change clears all entries, not just
  // those of the title concerned.
  add("Unrelated", "English");
  EXPECT_FALSE(next_lookup_hits());
  EXPECT_TRUE(next_lookup_hits());
  tovel_Docs update;
  update.setDocID(id);
  ASSERT_EQ(update.getDocumentByDocID(), tovel_success);
  update.setBody("changed");
  ASSERT_EQ(update.updateDatabase(), tovel_success);
  EXPECT_FALSE(next_lookup_hits());
  tovel_Docs failing;
  // No document has the number 999, so this update changes nothing, yet the cache is emptied all
  // the same. The check above had refilled it, so the miss can only come from this call.
  failing.setDocID("999");
  EXPECT_EQ(failing.updateDatabase(), tovel_failure);
  EXPECT_FALSE(next_lookup_hits());
  tovel_Docs remove;
  remove.setTitle("Unrelated");
  remove.setLanguage("English");
  ASSERT_EQ(remove.deleteDocumentByTitleAndLanguage(), tovel_success);
  EXPECT_FALSE(next_lookup_hits());
  // The last check has refilled the cache, so this lookup shows that the entry made after the
  // changes carries the new body.
  tovel_Docs body;
  body.setTitle("Welcome");
  ASSERT_EQ(body.getBestDocumentForTopDomain("anne@example.fr"), tovel_success);
  EXPECT_EQ(body.getBody(), "changed");
}

TEST_F(Documents, ASaveAfterTheCacheWasEmptiedIsDropped) {
  add("Welcome", "English");
  tovel_Docs reader;
  reader.setTitle("Welcome");
  // A save is accepted only if the cache was not emptied since this object's last missed lookup.
  // The sequence lookup, erase, save is dropped; lookup, save is kept.
  EXPECT_EQ(reader.CachedDocLookup("Welcome", "fr"), tovel_failure);
  ASSERT_EQ(reader.getDocumentByTitleAndLanguage(), tovel_failure);  // no Language set
  reader.setLanguage("English");
  ASSERT_EQ(reader.getDocumentByTitleAndLanguage(), tovel_success);
  tovel_Docs::CachedDocEraseAll();  // another thread changed a document meanwhile
  // The document was read before the erase and may be out of date. Were it saved now, later
  // lookups would go on getting the old text.
  EXPECT_EQ(reader.CachedDocSave("Welcome", "fr"), tovel_failure);
  EXPECT_EQ(figures().size, 0u);
  // This new miss starts over, so the save that follows is accepted although the same object was
  // refused before.
  EXPECT_EQ(reader.CachedDocLookup("Welcome", "fr"), tovel_failure);
  EXPECT_EQ(reader.CachedDocSave("Welcome", "fr"), tovel_success);
  EXPECT_EQ(figures().size, 1u);
}

TEST_F(Documents, TheReportShowsTheSpeedUpOnlyAfterAMiss) {
  // The counters run from start, so this test reads the report's shape.
  const std::string report = tovel_Docs::getStats();
  EXPECT_TRUE(std::regex_match(report, std::regex("Doc info total lookups: [0-9]+\n"
                                                  "Doc info cached lookups: [0-9]+\n"
                                                  "(Doc info cache speed up: [0-9]+%\n)?"
                                                  "Doc info cache size: 0 items\n")))
      << report;
  add("Welcome", "English");
  const cache_figures before = figures();
  // The first of the four lookups misses and saves the document, the other three hit.
  for (int i = 0; i < 4; ++i) best("Welcome", "anne@example.fr");
  const cache_figures after = figures();
  EXPECT_EQ(after.lookups - before.lookups, 4u);
  EXPECT_EQ(after.hits - before.hits, 3u);
  // The percentage covers all lookups of the process, not just these four, and is rounded down: 3
  // hits in 4 lookups would show 75%, 2 in 3 would show 66%.
  EXPECT_NE(tovel_Docs::getStats().find("Doc info cache speed up: " +
                                        std::to_string(after.hits * 100 / after.lookups) + "%\n"),
            std::string::npos);
}

TEST_F(Documents, AnUpdateAfterACacheHitWritesTheDocumentItLoaded) {
  const std::string first = add("First", "English");
  const std::string second = add("Second", "English");
  // Puts the document "Second" into the cache under the code fr, so that the lookup further down
  // is a hit and does not read the table.
  best("Second", "anne@example.fr");
  tovel_Docs doc;
  doc.setDocID(first);
  ASSERT_EQ(doc.getDocumentByDocID(), tovel_success);
  // The object now holds the row of the first document under the title of the second. The hit must
  // replace all of it, DocID included; if the object still pointed at the row it read first, the
  // update below would overwrite "First".
  doc.setTitle("Second");
  ASSERT_EQ(doc.getBestDocumentForTopDomain("anne@example.fr"), tovel_success);  // a hit
  ASSERT_EQ(doc.getDocID(), second);
  doc.setBody("second changed");
  ASSERT_EQ(doc.updateDatabase(), tovel_success);
  // Both rows are read again by number, since a wrong target would show in the first document as
  // well as in the second.
  tovel_Docs check;
  check.setDocID(first);
  ASSERT_EQ(check.getDocumentByDocID(), tovel_success);
  EXPECT_EQ(check.getTitle(), "First");
  EXPECT_EQ(check.getBody(), "First in English");
  check.setDocID(second);
  ASSERT_EQ(check.getDocumentByDocID(), tovel_success);
  EXPECT_EQ(check.getBody(), "second changed");
}

TEST_F(Documents, NetCodesAreTheTextAfterTheLastDot) {
  struct code_case {
    const char* text;
    tovel_result result;
    const char* code;
  };
  // Codes are cut to 50 characters, so the 60 given here come back as 50.
  const std::string long_code(60, 'x');
  const std::string long_text = "a@b." + long_code;
  // The function looks only for the last dot and knows nothing of the @, so "a.b@localhost"
  // succeeds with "b@localhost". On failure the caller's string stays untouched, which the preset
  // "kept" proves.
  const code_case cases[] = {{"anne@example.de", tovel_success, "de"}, {"anne@example.DE", tovel_success, "DE"},
                             {"anne@localhost", tovel_failure, "kept"}, {"anne@example.", tovel_failure, "kept"},
                             {"a.b@localhost", tovel_success, "b@localhost"}, {"", tovel_failure, "kept"}};
  for (const code_case& c : cases) {
    std::string code = "kept";
    EXPECT_EQ(tovel_Docs::ExtractNetCode(c.text, code), c.result) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
  }
  std::string code;
  ASSERT_EQ(tovel_Docs::ExtractNetCode(long_text, code), tovel_success);
  EXPECT_EQ(code, std::string(50, 'x'));
}

TEST_F(Documents, ACreateTakesItsNumberFirstAndStampsTheDate) {
  tovel_Docs refused;
  refused.setAll({{"Title", "T"}, {"Language", "English"}, {"DocType", "HELP"}, {"Body", "b"},
                  {"NativTitle", "T"}, {"Site", "main"}, {"DocID", "5"}, {"Created", "19990101"}});
  // The number is taken before the fields are checked. The refused create therefore replaces the
  // given DocID 5 with 1 and uses that number up, and the next document gets 2.
  EXPECT_EQ(refused.createNew(), tovel_failure);  // no Author
  EXPECT_EQ(refused.getDocID(), "1");
  EXPECT_EQ(add("Welcome", "English"), "2");
  tovel_Docs doc;
  doc.setDocID("0002");
  // Leading zeros are dropped as soon as the number is set, so "0002" and "2" find the same row.
  EXPECT_EQ(doc.getDocID(), "2");
  ASSERT_EQ(doc.getDocumentByDocID(), tovel_success);
  EXPECT_EQ(doc.getCreated(), DateStamp());
  tovel_StringMap all;
  doc.getAll(all);
  EXPECT_EQ(all.size(), 12u);
  EXPECT_EQ(all.count("Creator"), 0u);
  doc.setDocID("000123");
  EXPECT_EQ(doc.getDocID(), "123");
  // The limit is exclusive: 49 characters pass, 50 raise the assertion.
  std::string err = captured_stderr([&] { doc.setDocID(std::string(50, '1')); });
  EXPECT_EQ(err, "\nAssertion: \"Setting.size() < 50\" docs.cpp N\n");
}

TEST_F(Documents, ListsPerSiteAndType) {
  add("Welcome", "English");
  add("Welcome", "German");
  add("Help", "English", "main", "HELP");
  // This document gets DocID 4 and belongs to another site, so it must appear in none of the lists
  // below.
  add("Elsewhere", "English", "other");
  tovel_Docs doc;
  doc.setSite("main");
  tovel_StringList titles;
  ASSERT_EQ(doc.fetchAllDocTitles(titles), tovel_success);
  // One title is listed per document, not per name, so the two languages of Welcome give it twice.
  EXPECT_EQ(titles, (tovel_StringList{"Help", "Welcome", "Welcome"}));
  tovel_StringList ids;
  ASSERT_EQ(doc.fetchAllDocTitlesID(ids), tovel_success);
  EXPECT_EQ(ids, (tovel_StringList{"1", "2", "3"}));
  // The stale entry shows that the map is emptied before it is filled.
  tovel_StringMap labels{{"stale", "x"}};
  ASSERT_EQ(doc.fetchAllDocIDLangTitle(labels), tovel_success);
  EXPECT_EQ(labels, (tovel_StringMap{{"1", "HELLO: Welcome (English)"},
                                     {"2", "HELLO: Welcome (German)"},
                                     {"3", "HELP: Help (English)"}}));
  doc.setDocType("HELLO");
  tovel_StringMap by_type;
  ASSERT_EQ(doc.getAllIDNativTitlesByDocType(by_type), tovel_success);
  EXPECT_EQ(by_type, (tovel_StringMap{{"1", "Welcome/English"}, {"2", "Welcome/German"}}));
  tovel_StringList natives;
  ASSERT_EQ(doc.getAllNativTitlesByDocType(natives), tovel_success);
  EXPECT_EQ(natives, (tovel_StringList{"Welcome/English", "Welcome/German"}));
  doc.setSite("nobody");
  // The map is emptied on failure too, so a caller never sees the labels of the site asked for
  // before.
  labels = {{"stale", "x"}};
  EXPECT_EQ(doc.fetchAllDocIDLangTitle(labels), tovel_failure);
  EXPECT_TRUE(labels.empty());
  EXPECT_EQ(doc.fetchAllDocTitles(titles), tovel_failure);
  doc.setSite("");
  EXPECT_EQ(doc.fetchAllTitlesAndNativTitles(by_type), tovel_failure);
}

TEST_F(Documents, DeletesByEitherKey) {
  const std::string id = add("Welcome", "English");
  add("Welcome", "German");
  tovel_Docs doc;
  // Title and language are matched without regard to letter case; the row is stored as "Welcome"
  // and "German".
  doc.setTitle("welcome");
  doc.setLanguage("german");
  ASSERT_EQ(doc.deleteDocumentByTitleAndLanguage(), tovel_success);
  EXPECT_EQ(doc.deleteDocumentByTitleAndLanguage(), tovel_failure);
  doc.setDocID("00" + id);
  ASSERT_EQ(doc.deleteDocumentByDocID(), tovel_success);
  EXPECT_EQ(doc.getDocumentByDocID(), tovel_failure);
  // With the German copy deleted by title and the English one by number, nothing is left to fall
  // back on, and no cached copy may answer either.
  EXPECT_EQ(best("Welcome", "anne@example.de"), "");
  tovel_Docs empty;
  EXPECT_EQ(empty.deleteDocumentByDocID(), tovel_failure);
}

TEST_F(Documents, AnInsertIntoAMissingTableReportsFailure) {
  // A table consists of three files; all are removed after SetUp has created them, so the insert
  // finds no table at all.
  for (const char* extension : {".dbf", ".cdx", ".fpt"}) std::filesystem::remove(path_of("docs") + extension);
  captured_stderr([] {
    tovel_Docs doc;
    doc.setAll({{"Title", "T"}, {"Language", "English"}, {"DocType", "HELP"}, {"Body", "b"},
                {"NativTitle", "T"}, {"Author", "a"}, {"Site", "main"}});
    EXPECT_EQ(doc.createNew(), tovel_failure);
  });
}
