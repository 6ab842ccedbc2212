// The People and Log built-ins run as programs against a fresh database:
// each word's success and $err paths in check order, what an update without
// some elements leaves, the range deletes' bounds, the one-line texts of a
// range and the lists by column.
#include <string>

#include "data_fixture.h"
#include "db/id.h"
#include "foundation/dates.h"

namespace {

// Prints the value, then $err in brackets.
#define SHOW(expr) "$v = " expr "\nprint $v . \"[\" . $err . \"]\\n\"\n"
// Prints @a joined by commas, then $err in brackets.
#define LIST_A(expr) "@a = " expr "\nprint join(',', @a) . '[' . $err . ']' . \"\\n\"\n"
// The caller gives two plain literals, which the compiler joins with the pieces around them, so
// neither may hold a single quote. %p is not cleared between uses: elements a case sets
// beforehand, such as Password or TelNum, go into the create along with Name and Site. The
// create's result is dropped, so a refusal shows only in what the case prints later.
#define PERSON(name, site) "$p{'Name'} = '" name "'\n$p{'Site'} = '" site "'\n&PeopleCreate(%p)\n"
// Works like PERSON, but on %e. No id is passed: the entries are numbered in the order of the
// creates, so three uses in a fresh case make 1, 2 and 3, the ids the range cases then delete and
// list.
#define ENTRY(title, user) "$e{'Title'} = '" title "'\n$e{'UserName'} = '" user "'\n&LogCreate(%e)\n"

// This must stay above the two definitions that read it. Objects at namespace scope in one file
// are built in order of definition, so below them it would still be an unbuilt string when they
// use it.
const std::string kToday = DateStamp();
// Cuts the eight-digit date into month, day and two-digit year: 20240229 becomes 02/29/24. The
// range texts show dates in this form, and an entry whose Created is empty shows only the two
// slashes.
const std::string kShownToday = kToday.substr(4, 2) + "/" + kToday.substr(6, 2) + "/" + kToday.substr(2, 2);

// Each case holds a name, a program and the exact text it must print. Variables live on through a
// program, so its statements depend on their order. In log_delete_ranges the entries are 1, 2 and
// 3, and '002' deletes entry 2, so a second delete of '2' fails. A range from 10 to 5 deletes 0,
// and so does 1 to 1000002, which leaves 1 and 3 in place. 1 to 1000001 is accepted and deletes
// both, so the ends may lie at most 1000000 apart.
const WcpProgramCase kPeopleLogPrograms[] = {
    {"people_create_needs_a_site",
     LIST_A("&PeopleAll('')") "$p{'Name'} = 'ann'\n" SHOW("&PeopleCreate(%p)") LIST_A("&PeopleAll('')")
     "$p{'Site'} = 'main'\n" SHOW("&PeopleCreate(%p)") LIST_A("&PeopleAll('')"),
     "[aPeople::fetchEveryName() failed]\n[aPeople::VerifyFields() failed: the 'Site' element is empty.]\n[aPeople::fetchEveryName() failed]\n"
     "TRUE[]\nann[]\n"},
    {"people_update_with_two_elements_empties_the_rest",
     "$p{'Password'} = 'pw'\n$p{'TelNum'} = '555'\n$p{'SiteAdmin'} = 'T'\n$p{'EmailAddr'} = 'a@example.org'\n"
     PERSON("ann", "main") "$u{'EmailAddr'} = 'new@example.org'\n" SHOW("&PeopleUpdate(%u)")
     "$u{'Name'} = 'zed'\n" SHOW("&PeopleUpdate(%u)") "$u{'Name'} = 'ann'\n" SHOW("&PeopleUpdate(%u)")
     "%a = &PeopleAttribs('ann')\n&DisplayAssoc(%a)\n" LIST_A("&PeopleAll('')"),
     "[Array: %u must contain a 'Name' element.]\n[aPeople::retrieveFromName() failed]\nTRUE[]\n"
     "EmailAddr: new@example.org\nName: ann\nServerAdm: F\nSiteAdmin: F\nann[]\n"},
    {"people_all_with_and_without_site",
     PERSON("cy", "main") PERSON("bob", "other") PERSON("ann", "Main") LIST_A("&PeopleAll('main')")
     LIST_A("&PeopleAll('')") LIST_A("&PeopleAll('none')"),
     "ann,cy[]\nann,bob,cy[]\n[aPeople::fetchAllNames() failed]\n"},
    {"people_attribs_delete_and_addresses",
     "%n = &PeopleNameEmail()\nprint '[' . $err . \"]\\n\"\n&DisplayAssoc(%n)\n" PERSON("ann", "main")
     "$a[0] = 'x'\n$a{'y'} = 'y'\n%a = &PeopleAttribs('')\nprint '[' . $err . ']' . join(',', @a)\n"
     "print &Assoc2String(%a)\n%a = &PeopleAttribs('bob')\nprint '[' . $err . \"]\\n\"\n"
     "%n = &PeopleNameEmail()\n&DisplayAssoc(%n)\n" SHOW("&PeopleDelete('')") SHOW("&PeopleDelete('bob')")
     SHOW("&PeopleDelete('ANN')") SHOW("&PeopleDelete('ann')"),
     "[aPeople::fetchAllNamesAndEmailAddr() failed]\n[Must provide a name.]~~E\n"
     "[aPeople::retrieveFromName() failed]\nann: \n[Must provide a person name.]\n"
     "[aPeople::deleteFromName() failed]\nTRUE[]\n[aPeople::deleteFromName() failed]\n"},
    {"log_create_needs_a_title",
     "$e{'Source'} = 'wcp'\n" SHOW("&LogCreate(%e)") "$e{'Title'} = 'Welcome'\n$e{'LogID'} = '77'\n"
     "$e{'Created'} = '19990101'\n" SHOW("&LogCreate(%e)")
     "%a = &LogAttribs('002')\nprint $a{'LogID'} . ' ' . $a{'Created'} . ' ' . $a{'Source'} . \"\\n\"\n"
     "$a[0] = 'x'\n%a = &LogAttribs('')\nprint join(',', @a) . '[' . $err . \"]\\n\"\n"
     "%a = &LogAttribs('1')\nprint '[' . $err . \"]\\n\"\n",
     "[aLog::createNew() failed]\n2[]\n2 " + kToday + " wcp\n[Must provide a log ID.]\n"
     "[aLog::retrieveFromLogID() failed]\n"},
    {"log_delete_ranges",
     ENTRY("a", "") ENTRY("b", "") ENTRY("c", "") SHOW("&LogDelete('')") SHOW("&LogDelete('002')")
     SHOW("&LogDelete('2')") SHOW("&LogDeleteRange('', '3')") SHOW("&LogDeleteRange('1', '')")
     SHOW("&LogDeleteRange('10', '5')") SHOW("&LogDeleteRange('1', '1000002')") LIST_A("&LogAll()")
     SHOW("&LogDeleteRange('1', '1000001')") LIST_A("&LogAll()"),
     "[Must provide a log ID.]\nTRUE[]\n[aLog::deleteFromLogID() failed]\n[Must provide a starting log ID.]\n"
     "[Must provide an ending log ID.]\n0[]\n0[]\n1,3[]\n2[]\n[aLog::getAllLogIDs() failed]\n"},
    {"log_min_max",
     LIST_A("&LogMinMax()") ENTRY("a", "") ENTRY("b", "") ENTRY("c", "") "&LogDelete('3')\n"
     LIST_A("&LogMinMax()"),
     "0,0[]\n1,2[]\n"},
    {"log_range_text_after_an_update_without_created",
     ENTRY("Welcome", "ann") ENTRY("Second", "") "$u{'Title'} = 'Renamed'\n" SHOW("&LogUpdate(%u)")
     "$u{'LogID'} = '9'\n" SHOW("&LogUpdate(%u)") "$u{'LogID'} = '001'\n" SHOW("&LogUpdate(%u)")
     "$t[0] = 'kept'\n%t = &LogAllRangeText('0', '5')\n&DisplayAssoc(%t)\nprint $t[0] . '[' . $err . \"]\\n\"\n"
     "%t = &LogAllRangeText('5', '1')\nprint &Assoc2String(%t) . '[' . $err . \"]\\n\"\n"
     LIST_A("&LogAllRange('5', '1')") LIST_A("&LogAllRange('', '2')") LIST_A("&LogFromUser('ann')"),
     "[Array: %u must contain a 'LogID' element.]\n[aLog::retrieveFromLogID() failed]\nTRUE[]\n"
     "1: //: Renamed\n2: " + kShownToday + ": Second\nkept[]\n~~E\n[]\n"
     "[aLog::getAllLogIDForRange() failed]\n1,2[]\n[aLog::getAllFromUserName(() failed]\n"},
    {"log_lists_by_column",
     ENTRY("a", "ann") ENTRY("b", "bob") ENTRY("c", "Ann")
     "$u{'LogID'} = '2'\n$u{'Title'} = 'b'\n$u{'Site'} = 'main'\n$u{'List'} = 'sales'\n$u{'Source'} = 'digest'\n"
     "$u{'Referer'} = 'Hello'\n$u{'Created'} = '20240229'\n&LogUpdate(%u)\n"
     LIST_A("&LogFromUser('')") LIST_A("&LogFromUser('ANN')") LIST_A("&LogFromSite('')") LIST_A("&LogFromSite('Main')")
     LIST_A("&LogFromList('')") LIST_A("&LogFromList('sales')") LIST_A("&LogFromList('other')")
     LIST_A("&LogFromSource('')") LIST_A("&LogFromSource('digest')") LIST_A("&LogFromReferer('')")
     LIST_A("&LogFromReferer('hello')") LIST_A("&LogFromCreated('')") LIST_A("&LogFromCreated('" + kToday + "')")
     LIST_A("&LogFromCreatedRange('', '20240101')") LIST_A("&LogFromCreatedRange('20240101', '')")
     LIST_A("&LogFromCreatedRange('20241231', '20240101')") LIST_A("&LogFromCreatedRange('20240101', '20241231')"),
     "[Must provide a user name.]\n1,3[]\n[Must provide a Site.]\n2[]\n[Must provide a list.]\n2[]\n"
     "[aLog::getAllFromList() failed]\n[Must provide a source.]\n2[]\n[Must provide a referer.]\n2[]\n"
     "[Must provide a created date.]\n1,3[]\n[Must provide an initial date.]\n[Must provide an ending date.]\n"
     "[aLog::getAllLogIDForDateRange() failed]\n2[]\n"},
};

// GoogleTest uses the result as the last part of the test's name, so case names must be unique
// within the table and hold only letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<WcpProgramCase>& info) { return info.param.name; }

class PeopleLogPrograms : public DataTest, public ::testing::WithParamInterface<WcpProgramCase> {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    create_table("people");
    create_table("log");
    // Without this the ids would run on from cases run earlier in the same process, and expected
    // ids such as 1,3 would not match. A refused create uses up an id as well:
    // log_create_needs_a_title fails once, and its first stored entry is number 2, not the 77 it
    // asked for.
    tovel_ID::resetIDs();
  }
};

TEST_P(PeopleLogPrograms, GiveExactOutput) {
  std::string out;
  // The program's text comes back as run's return value, and that alone is compared. What is
  // written to the two streams meanwhile is captured and dropped, so it does not clutter the test
  // log.
  captured_stderr([&] { captured_stdout([&] { out = run(GetParam().program); }); });
  EXPECT_EQ(out, GetParam().output);
}

// Makes one test for each table row, for example
// PeopleAndLog/PeopleLogPrograms.GiveExactOutput/log_min_max, which can be picked out with a
// filter.
INSTANTIATE_TEST_SUITE_P(PeopleAndLog, PeopleLogPrograms, ::testing::ValuesIn(kPeopleLogPrograms), case_name);

}  // namespace
