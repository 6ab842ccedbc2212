// The schema: every table's field map as the definitions give it, and the
// checks InitOneTable makes on a definition list.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "db/tablefield.h"
#include "db/tablefields.h"

namespace {

struct table_shape {
  // A pointer to member, so the rows can be written before any schema object exists. The loop in
  // the first test joins it to a live object with ->*.
  const tovel_FieldMap tovel_Tablefields::*map;
  const char* name;
  size_t columns;
  // Counts the columns whose Sort flag is set, the primary key among them: config has 2 columns
  // and 1 sorted, which is its key.
  size_t sorted;
  const char* primary_key;
};

// Adding, dropping or indexing a column means changing its row here too. The rows for members and
// messages stand at 16 sorted columns, the highest count InitOneTable takes without writing its
// assertion line.
const table_shape kShapes[] = {
    {&tovel_Tablefields::config, "config", 2, 1, "Key"},
    {&tovel_Tablefields::ctrylang, "ctrylang", 4, 4, "CtryLangID"},
    {&tovel_Tablefields::country, "country", 4, 3, "Desc"},
    {&tovel_Tablefields::docs, "docs", 13, 6, "DocID"},
    {&tovel_Tablefields::doctypes, "doctypes", 2, 1, "DocType"},
    {&tovel_Tablefields::files, "files", 8, 2, "Title"},
    {&tovel_Tablefields::filetype, "filetype", 5, 1, "FileType"},
    {&tovel_Tablefields::id, "id", 2, 2, "Name"},
    {&tovel_Tablefields::inmail, "inmail", 23, 12, "MessageID"},
    {&tovel_Tablefields::moderate, "moderate", 21, 10, "MessageID"},
    {&tovel_Tablefields::language, "language", 2, 2, "Desc"},
    {&tovel_Tablefields::lists, "lists", 109, 7, "Name"},
    {&tovel_Tablefields::log, "log", 9, 8, "LogID"},
    {&tovel_Tablefields::members, "members", 37, 16, "MemberID"},
    {&tovel_Tablefields::messages, "messages", 20, 16, "MessageID"},
    {&tovel_Tablefields::outmail, "outmail", 31, 13, "MessageID"},
    {&tovel_Tablefields::people, "people", 12, 6, "Name"},
    {&tovel_Tablefields::phrases, "phrases", 10, 4, "PhraseID"},
    {&tovel_Tablefields::respond, "respond", 8, 4, "RespondID"},
    {&tovel_Tablefields::sites, "sites", 20, 2, "Name"},
    {&tovel_Tablefields::subtopic, "subtopic", 3, 3, "MemberID"},
    {&tovel_Tablefields::topics, "topics", 15, 4, "Title"},
    {&tovel_Tablefields::words, "words", 5, 4, "WordID"},
};

// The assertion and notice lines written while running `work`, with the
// line numbers replaced by N so that the texts can be compared exactly.
template <class Work>
std::string report_lines(Work work) {
  // GoogleTest allows one stderr capture at a time, so work must not start a capture of its own.
  testing::internal::CaptureStderr();
  work();
  std::string text = testing::internal::GetCapturedStderr();
  // The pattern needs a space before the digits and a line end after them, so numbers inside a
  // condition survive: in "Length <= 40" the 40 is followed by a quote, and just the number
  // closing the line becomes N.
  return std::regex_replace(text, std::regex(" [0-9]+\n"), " N\n");
}

// The text is compared whole, including the empty line in front, so the condition must match what
// InitOneTable writes character by character.
std::string assertion(const std::string& condition) {
  return "\nAssertion: \"" + condition + "\" tablefield.cpp N\n";
}

}  // namespace

TEST(Tablefields, EveryTableHasItsColumnsIndexesAndPrimaryKeyWithoutComplaint) {
  tovel_Tablefields* schema = nullptr;
  // The object is built inside the captured call because the field maps are filled during
  // construction. An empty report means that no table broke a rule.
  EXPECT_EQ(report_lines([&] { schema = new tovel_Tablefields(); }), "");
  for (const table_shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const tovel_FieldMap& fields = schema->*(shape.map);
    EXPECT_EQ(fields.size(), shape.columns);
    size_t sorted = 0;
    std::vector<std::string> keys;
    for (const auto& [name, field] : fields) {
      EXPECT_EQ(name, field.Name);
      EXPECT_EQ(field.DecimalPrecision, 0);
      if (field.Sort) ++sorted;
      // Collecting the names, instead of counting, lets one comparison below prove both that there
      // is exactly one key and that it is the expected column.
      if (field.PrimaryKey) keys.push_back(name);
      // A memo column may not be indexed, the same rule that InitOneTable reports as "Sort ==
      // Not_Sorted".
      EXPECT_FALSE(field.DataType == DATATYPE_MEMO && field.Sort) << name;
    }
    EXPECT_EQ(sorted, shape.sorted);
    EXPECT_EQ(keys, std::vector<std::string>{shape.primary_key});
  }
  // The checks above are EXPECTs, which do not leave the test on a mismatch, so this line is still
  // reached after one.
  delete schema;
}

TEST(Tablefields, ColumnsOfOneTableComeInByteOrderOfTheirNames) {
  tovel_Tablefields schema;
  std::vector<std::string> first_ten;
  // The map hands out its entries in key order, not in the order of the definition list. Ten of
  // the 31 outmail columns are enough to show it: "E_Serious" comes before "E_Success" because e
  // sorts before u.
  for (const auto& entry : schema.outmail) {
    if (first_ten.size() == 10) break;
    first_ten.push_back(entry.first);
  }
  EXPECT_EQ(first_ten, (std::vector<std::string>{"Body", "Created", "Domain", "E_Serious",
                                                  "E_Success", "E_ToSend", "E_Trans",
                                                  "E_Unreach", "Finished", "From"}));
  // at() throws for an unknown column, so a renamed column fails the test instead of quietly
  // adding an empty entry.
  const One_Table_Field& from = schema.inmail.at("HdrFrom");
  EXPECT_EQ(from.DataType, 'C');
  EXPECT_EQ(from.Length, 238u);
  EXPECT_EQ(schema.inmail.at("RecipType").Length, 2u);
  EXPECT_EQ(schema.members.at("WebEnv").Length, SIZE_MEMO);
  // A column can refuse duplicates without being the primary key; the key of country is Desc.
  EXPECT_FALSE(schema.country.at("DescNative").PrimaryKey);
  EXPECT_FALSE(schema.country.at("DescNative").AllowDuplicates);
  EXPECT_EQ(schema.id.at("Number").DataType, 'N');
  EXPECT_EQ(schema.id.at("Number").Length, 24u);
}

// Equality here does not mean the same definition. Code that needs to know whether two columns are
// alike has to compare their names, types and flags itself.
TEST(OneTableField, DefinitionsCompareByLengthAlone) {
  One_Table_Field a("Alpha", 'C', 10, true, true, false);
  // Differs from a in name, type and all three flags and shares just the length 10, yet compares
  // equal.
  One_Table_Field b("Beta", 'N', 10, false, false, true);
  One_Table_Field c("Alpha", 'C', 11, true, true, false);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a < c);
  EXPECT_FALSE(c < a);
  // A default-made field has no name, type 0, length 0 and all flags off.
  One_Table_Field empty;
  EXPECT_TRUE(empty.Name.empty());
  EXPECT_EQ(empty.DataType, 0);
  EXPECT_EQ(empty.Length, 0u);
  EXPECT_FALSE(empty.PrimaryKey || empty.Sort || empty.AllowDuplicates);
  One_Table_Field copy = a;
  EXPECT_EQ(copy.Name, "Alpha");
  EXPECT_TRUE(copy.PrimaryKey);
}

// A broken rule is a report, not a refusal: InitOneTable still returns success, and the faulty
// column is stored with the length and sort flag it was given.
TEST(InitOneTable, EachBrokenRuleWritesItsLineAndTheEntryIsStillTaken) {
  struct rule_case {
    // After name, type and length come three flags: primary key, sort, and duplicates allowed.
    struct_Table_fields entry;
    std::string lines;
  };
  const std::string none;
  // Limits are tested from both sides where they are ranges: 240 passes and 241 complains for
  // text, 40 passes and 41 complains for numbers. Each faulty row breaks a single rule, so one
  // line is expected; the sorted memo, for example, has the right length.
  const rule_case cases[] = {
      {{"Text", 'C', 240, 0, 0, 1}, none},
      {{"Text", 'C', 241, 0, 0, 1}, assertion("Length <= MAX_LENGTH_OF_CHAR_FIELD")},
      {{"Memo", 'M', 100, 0, 0, 1}, assertion("Length == SIZE_MEMO")},
      {{"Memo", 'M', SIZE_MEMO, 0, 1, 1}, assertion("Sort == Not_Sorted")},
      {{"Flag", 'L', 2, 0, 0, 1}, assertion("Length == SIZE_YESNO")},
      {{"When", 'D', 10, 0, 0, 1}, assertion("Length == SIZE_DATE")},
      {{"Count", 'N', 41, 0, 0, 1}, assertion("Length <= 40")},
      {{"Count", 'N', 40, 0, 0, 1}, none},
      {{"X", 'C', 5, 0, 0, 1}, assertion("Name.size() > 1")},
  };
  // Put in front of each case because a list without a primary key writes a line of its own, which
  // would mix with the one under test.
  const struct_Table_fields key = {"Key", 'N', 10, 1, 1, 0};
  for (const rule_case& c : cases) {
    SCOPED_TRACE(c.entry.Name);
    // The entry with a null name ends the list; InitOneTable gets no count.
    const struct_Table_fields definition[] = {key, c.entry, {nullptr, 0, 0, 0, 0, 0}};
    tovel_FieldMap fields;
    // Starts as failure so that the success checked below must come from the call.
    tovel_result result = tovel_failure;
    EXPECT_EQ(report_lines([&] { result = InitOneTable(definition, fields); }), c.lines);
    EXPECT_EQ(result, tovel_success);
    // Must stop the case when the entry is missing, since at() below would throw.
    ASSERT_EQ(fields.count(c.entry.Name), 1u);
    EXPECT_EQ(fields.at(c.entry.Name).Length, c.entry.Length);
    EXPECT_EQ(fields.at(c.entry.Name).Sort, c.entry.Sort != 0);
  }
}

TEST(InitOneTable, PrimaryKeyRules) {
  // One key breaks two rules at once, unsorted and with duplicates allowed, and each gives its own
  // line in this order.
  const struct_Table_fields unsorted_key[] = {{"Key", 'C', 10, 1, 0, 1}, {nullptr, 0, 0, 0, 0, 0}};
  tovel_FieldMap fields;
  EXPECT_EQ(report_lines([&] { InitOneTable(unsorted_key, fields); }),
            assertion("Sort == Is_Sorted") + assertion("AllowDuplicates == No_Duplicates"));
  const struct_Table_fields no_key[] = {{"Name", 'C', 10, 0, 1, 1}, {nullptr, 0, 0, 0, 0, 0}};
  // Emptied so that the size of 1 checked below counts the entry of this list alone.
  fields.clear();
  EXPECT_EQ(report_lines([&] { InitOneTable(no_key, fields); }),
            assertion("found_primary_key == tovel_yes"));
  EXPECT_EQ(fields.size(), 1u);
}

TEST(InitOneTable, SeventeenthAndEighteenthIndexedColumnsEachWriteTheLine) {
  std::vector<std::string> names;
  std::vector<struct_Table_fields> definition;
  // Counting from 10 keeps the names at five characters, Col10 to Col27.
  for (int i = 0; i < 18; ++i) names.push_back("Col" + std::to_string(10 + i));
  // A second loop, because c_str() pointers are taken here: growing names after that could move
  // the strings and leave the definitions pointing at freed memory.
  for (int i = 0; i < 18; ++i)
    definition.push_back({names[i].c_str(), 'N', 5, i == 0 ? 1 : 0, 1, i == 0 ? 0 : 1});
  definition.push_back({nullptr, 0, 0, 0, 0, 0});
  tovel_FieldMap fields;
  // All 18 columns are sorted, the key included. The line is written once for each column beyond
  // the sixteenth, not once per table.
  EXPECT_EQ(report_lines([&] { InitOneTable(definition.data(), fields); }),
            assertion("number_of_indexed_fields <= 16") +
                assertion("number_of_indexed_fields <= 16"));
  EXPECT_EQ(fields.size(), 18u);
  // Removes the columns at index 16 and 17. The terminator moves up behind the remaining 16, which
  // are exactly at the limit and write nothing.
  definition.erase(definition.begin() + 16, definition.begin() + 18);
  fields.clear();
  EXPECT_EQ(report_lines([&] { InitOneTable(definition.data(), fields); }), "");
}

TEST(InitOneTable, TenCharacterNamesAlikeInTheirFirstNineGiveANotice) {
  // Both names have ten characters and share "ListNameA", differing just in the last one. That
  // gives a notice, which carries no condition text, and not an assertion.
  const struct_Table_fields alike[] = {{"Key", 'N', 5, 1, 1, 0},
                                       {"ListNameAB", 'C', 5, 0, 0, 1},
                                       {"ListNameAC", 'C', 5, 0, 0, 1},
                                       {nullptr, 0, 0, 0, 0, 0}};
  tovel_FieldMap fields;
  EXPECT_EQ(report_lines([&] { InitOneTable(alike, fields); }), "\nNotice: tablefield.cpp N\n");
  // Here the nine shared characters are the whole of the first name, and no notice follows.
  const struct_Table_fields prefix[] = {{"Key", 'N', 5, 1, 1, 0},
                                        {"ListNameA", 'C', 5, 0, 0, 1},
                                        {"ListNameAB", 'C', 5, 0, 0, 1},
                                        {nullptr, 0, 0, 0, 0, 0}};
  fields.clear();
  EXPECT_EQ(report_lines([&] { InitOneTable(prefix, fields); }), "");
}

TEST(InitOneTable, ARepeatedNameKeepsTheFirstDefinition) {
  const struct_Table_fields twice[] = {{"Key", 'N', 5, 1, 1, 0},
                                       {"Name", 'C', 5, 0, 0, 1},
                                       {"Name", 'C', 9, 0, 0, 1},
                                       {nullptr, 0, 0, 0, 0, 0}};
  tovel_FieldMap fields;
  // Standard error is not captured, so this test says nothing about whether the repeat is
  // reported; it checks that length 5 stays and 9 is dropped.
  InitOneTable(twice, fields);
  EXPECT_EQ(fields.at("Name").Length, 5u);
}
