// The member database checks on rows planted with the engine past the storage
// layer: the console lines with and without fix, the answer, the repaired file
// as python3-dbfread reads it, and the member-id cache entry a fix drops.
#include <sstream>
#include <vector>

#include "../support/process.h"
#include "data/members.h"
#include "member_fixture.h"
#include "planted_rows.h"

namespace {

// One row to plant, with the number held as text just as the column is. plant() adds MemberType
// "normal" to each.
struct PlantedMember {
  const char* id;
  const char* address;
  const char* list;
  const char* name;
};
using Planted = std::vector<PlantedMember>;

// Three rows share number 7, so a repair has to find two new numbers and must not hand out the
// same one twice.
const Planted kSameNumber = {{"7", "a1@example.org", "sales", ""},
                             {"7", "a2@example.org", "sales", ""},
                             {"7", "a3@example.org", "sales", ""}};
// Two kinds of trouble in one table: one address three times in the same list, and one address in
// two lists whose names differ by case alone.
const Planted kSameAddress = {{"10", "dup@example.org", "sales", ""},
                              {"11", "dup@example.org", "sales", ""},
                              {"12", "dup@example.org", "sales", ""},
                              {"13", "same@example.org", "Sales", ""},
                              {"14", "same@example.org", "sales", ""}};
const Planted kMixedCaseOnly = {{"13", "same@example.org", "Sales", ""}, {"14", "same@example.org", "sales", ""}};
// The first row has a control character in its address, the second a tab in its name; each row is
// otherwise fine, so each repair can be told apart.
const Planted kBadCharacters = {{"15", "bad@example.org\x01", "sales", "Bo"}, {"16", "ok@example.org", "sales", "Ann\tLee"}};
// The middle row has the same address in another list and must be left alone. It also makes the
// duplicate the third row of the file, which is the row number the message has to give.
const Planted kOneList = {{"10", "dup@example.org", "sales", ""},
                          {"30", "dup@example.org", "other", ""},
                          {"11", "dup@example.org", "sales", ""}};

using Check = tovel_result (tovel_Members::*)(bool);

// One run of one check. A case may stop after the file field: it then saves no cache entry and
// leaves the object's list empty.
struct CheckCase {
  const char* name;
  Check check;
  bool fix;
  const Planted* rows;
  std::string console;
  tovel_result result;
  // The live rows afterwards ("id|address|list|name"), then the deleted ones.
  std::string file;
  const char* cached = nullptr;  // a number whose cache entry is saved first
  bool cache_kept = true;
  const char* list = "";  // the object's List, for the one-list check
};

const std::string kSameNumberLines =
    "Duplicate member id found, id: '7' email: 'a2@example.org' row: '2'\n"
    "Duplicate member id found, id: '7' email: 'a3@example.org' row: '3'\n";
const std::string kSameNumberFile = "7|a1@example.org|sales|\n7|a2@example.org|sales|\n7|a3@example.org|sales|\n";
// A later duplicate names all earlier ones: number 11 is told against 10, and number 12 against 10
// and 11. Numbers 13 and 14 are not told as duplicates of each other, since their list names
// differ; 13 gets the mixed-case line.
const std::string kSameAddressLines =
    "Duplicate member email address found, id: '11' email: 'dup@example.org' list: 'sales' row: '2' against member "
    "id: 10\n"
    "Duplicate member email address found, id: '12' email: 'dup@example.org' list: 'sales' row: '3' against member "
    "id: 10, 11\n"
    "Detected mixed-case list name: Sales for member: same@example.org id: 13\n";
const std::string kSameAddressFile =
    "10|dup@example.org|sales|\n11|dup@example.org|sales|\n12|dup@example.org|sales|\n"
    "13|same@example.org|Sales|\n14|same@example.org|sales|\n";
const std::string kMixedCaseLine = "Detected mixed-case list name: Sales for member: same@example.org id: 13\n";
const std::string kMixedCaseFile = "13|same@example.org|Sales|\n14|same@example.org|sales|\n";
// The address loses its control character, while the tab in the name is replaced by a dash. A hex
// escape takes in as many hex digits as follow it, so the character after \x01 must not be one;
// here it is a quote.
const std::string kBadAddressLine =
    "Detected bad characters row number: 1 id: 15 in email address: 'bad@example.org\x01', corrected address is "
    "'bad@example.org'\n";
const std::string kBadNameLine = "Detected bad characters in id: 16 name: 'Ann\tLee', corrected name is 'Ann-Lee'\n";
const std::string kBadCharactersFile = "15|bad@example.org\x01|sales|Bo\n16|ok@example.org|sales|Ann\tLee\n";
const std::string kOneListLine =
    "Duplicate member email found, id: '11' email: 'dup@example.org' list: 'sales' row: '3' against member id: 10\n";
const std::string kOneListFile = "10|dup@example.org|sales|\n30|dup@example.org|other|\n11|dup@example.org|sales|\n";

// The console and file texts are copied in when this table is initialised, so the strings above
// must stay defined before it. Some answers are easy to miss: the duplicate address check prints a
// mixed-case line but answers no when that is all it finds, and with fix the bad address line
// appears twice and the name line once. A fix that renumbers or deletes a row, or changes its
// address, drops the cache entry; lowering a list name keeps it.
const CheckCase kCases[] = {
    {"SameNumberReported", &tovel_Members::CheckAllMembersForDupeMemberId, false, &kSameNumber, kSameNumberLines,
     tovel_yes, kSameNumberFile, "7", true},
    {"SameNumberRenumberedTwice", &tovel_Members::CheckAllMembersForDupeMemberId, true, &kSameNumber,
     "Duplicate member id found, id: '7' email: 'a2@example.org' row: '2'\n"
     "Successfully fixed row  '2' by reassigning member id '7' to '8'\n"
     "Duplicate member id found, id: '7' email: 'a3@example.org' row: '3'\n"
     "Successfully fixed row  '3' by reassigning member id '7' to '9'\n",
     tovel_yes, "7|a1@example.org|sales|\n8|a2@example.org|sales|\n9|a3@example.org|sales|\n", "7", false},
    {"SameAddressReported", &tovel_Members::CheckAllMembersForDupeMemberEmailAddr, false, &kSameAddress,
     kSameAddressLines, tovel_yes, kSameAddressFile},
    {"SameAddressLaterRowsDeleted", &tovel_Members::CheckAllMembersForDupeMemberEmailAddr, true, &kSameAddress,
     kSameAddressLines, tovel_yes,
     "10|dup@example.org|sales|\n13|same@example.org|sales|\n14|same@example.org|sales|\n-- deleted --\n"
     "11|dup@example.org|sales|\n12|dup@example.org|sales|\n",
     "12", false},
    {"SameAddressOnlyMixedCaseAnswersNo", &tovel_Members::CheckAllMembersForDupeMemberEmailAddr, false,
     &kMixedCaseOnly, kMixedCaseLine, tovel_no, kMixedCaseFile},
    {"MixedCaseReported", &tovel_Members::CheckAllMembersForMixedCaseListName, false, &kMixedCaseOnly,
     kMixedCaseLine, tovel_yes, kMixedCaseFile},
    {"MixedCaseLowered", &tovel_Members::CheckAllMembersForMixedCaseListName, true, &kMixedCaseOnly, kMixedCaseLine,
     tovel_yes, "13|same@example.org|sales|\n14|same@example.org|sales|\n", "13", true},
    {"BadCharactersReported", &tovel_Members::CheckAllMembersForBadCharacters, false, &kBadCharacters,
     kBadAddressLine + kBadNameLine, tovel_yes, kBadCharactersFile, "15", true},
    {"BadCharactersRepaired", &tovel_Members::CheckAllMembersForBadCharacters, true, &kBadCharacters,
     kBadAddressLine + kBadAddressLine + kBadNameLine, tovel_yes,
     "15|bad@example.org|sales|Bo\n16|ok@example.org|sales|Ann-Lee\n", "15", false},
    {"OneListReported", &tovel_Members::CheckMembersInOneListForDupeMemberEmailAddr, false, &kOneList, kOneListLine,
     tovel_yes, kOneListFile, nullptr, true, "sales"},
    {"OneListLaterRowDeleted", &tovel_Members::CheckMembersInOneListForDupeMemberEmailAddr, true, &kOneList,
     kOneListLine, tovel_yes,
     "10|dup@example.org|sales|\n30|dup@example.org|other|\n-- deleted --\n11|dup@example.org|sales|\n", nullptr,
     true, "sales"},
    {"OneListWithoutAListAnswersNo", &tovel_Members::CheckMembersInOneListForDupeMemberEmailAddr, true, &kOneList, "",
     tovel_no, kOneListFile},
};

class MemberChecks : public MemberTest, public ::testing::WithParamInterface<CheckCase> {
 protected:
  // Rows go in one by one in the order given, and that order fixes the row numbers in the expected
  // messages.
  void plant(const Planted& rows) {
    for (const PlantedMember& m : rows)
      plant_row(path_of("members"), {{"MemberID", m.id}, {"EmailAddr", m.address}, {"List", m.list},
                                     {"FullName", m.name}, {"MemberType", "normal"}});
  }

  // The rows as python3-dbfread reads the file, four columns each; the
  // deleted rows after a "-- deleted --" line when there are any.
  std::string file_rows() {
    ProcessResult read = RunProcess({"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/data/dbf_rows.py",
                                     path_of("members") + ".dbf", "--deleted"});
    EXPECT_EQ(read.status, 0) << read.err;
    std::istringstream lines(read.out);
    // The values of the current row are gathered here until the empty line that ends it, in the
    // order of the column names below.
    std::string line, text, row[4];
    // The "=" belongs to the match, so that LIST= cannot take a column whose name merely starts
    // with LIST.
    const char* columns[] = {"MEMBERID=", "EMAILADDR=", "LIST=", "FULLNAME="};
    while (std::getline(lines, line)) {
      if (line == "-- deleted --") {
        text += line + "\n";
        continue;
      }
      if (line.empty()) {
        text += row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3] + "\n";
        // Without this a column absent from the next row would show the value of this one.
        for (std::string& value : row) value.clear();
        continue;
      }
      for (int at = 0; at < 4; ++at)
        if (line.rfind(columns[at], 0) == 0) row[at] = line.substr(std::string(columns[at]).size());
    }
    const std::string nothing_deleted = "-- deleted --\n";
    // The marker line is cut off when no row follows it. Cases without deleted rows can then list
    // just their live rows, and where a row was deleted the marker is not at the end and stays.
    if (text.size() >= nothing_deleted.size() && text.substr(text.size() - nothing_deleted.size()) == nothing_deleted)
      text.resize(text.size() - nothing_deleted.size());
    return text;
  }
};

TEST_P(MemberChecks, WriteTheirLinesAnswerAndRepairOnlyWithFix) {
  const CheckCase& c = GetParam();
  plant(*c.rows);
  // The saved address occurs in no planted row, so finding it afterwards shows that the entry
  // itself survived and was not filled again from the table. It has to be saved before the check
  // runs.
  if (c.cached != nullptr) tovel_Members::CachedMemberIdSave(c.cached, "cached@example.org");
  tovel_Members member;
  member.setList(c.list);
  // Starts as an answer that no case expects, so a result of yes or no must come from the check.
  tovel_result result = tovel_failure;
  const std::string console = captured_stdout([&] { result = (member.*c.check)(c.fix); });
  EXPECT_EQ(console, c.console);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(file_rows(), c.file);
  // An entry that was dropped reads as an empty address.
  if (c.cached != nullptr) EXPECT_EQ(cached_address(c.cached), c.cache_kept ? "cached@example.org" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, MemberChecks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

using CleanTable = MemberChecks;

TEST_F(CleanTable, EveryCheckWritesNothingAndAnswersNo) {
  const Check checks[] = {&tovel_Members::CheckAllMembersForDupeMemberId,
                          &tovel_Members::CheckAllMembersForDupeMemberEmailAddr,
                          &tovel_Members::CheckAllMembersForMixedCaseListName,
                          &tovel_Members::CheckAllMembersForBadCharacters,
                          &tovel_Members::CheckMembersInOneListForDupeMemberEmailAddr};
  // The first round runs on an empty table and the second on two rows in order, so neither the
  // absence of rows nor healthy rows may count as a finding.
  for (int filled = 0; filled < 2; ++filled) {
    if (filled == 1) plant({{"1", "a@example.org", "sales", "Ann"}, {"2", "b@example.org", "sales", "Bo"}});
    const std::string before = file_rows();
    for (Check check : checks) {
      tovel_Members member;
      member.setList("sales");
      // Starts at yes, so that the expected no has to come from the call.
      tovel_result result = tovel_yes;
      EXPECT_EQ(captured_stdout([&] { result = (member.*check)(false); }), "") << filled;
      EXPECT_EQ(result, tovel_no) << filled;
    }
    // The checks run without fix and must leave the file as it was.
    EXPECT_EQ(file_rows(), before);
  }
}

}  // namespace
