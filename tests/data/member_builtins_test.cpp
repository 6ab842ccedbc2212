// The Member writing and login built-ins run as programs against a fresh
// database whose server cache knows the list "sales", and the rows they
// write as python3-dbfread reads them.
#include <string>
#include <vector>

#include "foundation/dates.h"
#include "foundation/fieldvalues.h"
#include "member_fixture.h"
#include "tests/support/process.h"
#include "wcp/subsystem_facade.h"

namespace {

// Prints the value, then $err in brackets.
#define SHOW(expr) "$v = " expr "\nprint $v . \"[\" . $err . \"]\\n\"\n"
// Sets three keys and leaves the rest of %h alone, so what an earlier member was given passes on
// to the next until the program overwrites it. In "delete_all_keeps_administrators_unless_asked"
// IsListAdm 'T' is set for a1 and still stands when a2 is created; it turns 'F' before m1. That
// makes two administrators and five others, hence the answers 5, then 2 with 'all', then 0. The
// list is written 'Sales' while the cache holds "sales", so the creates also check that letter
// case does not matter.
#define MEMBER(address, type) "$h{'EmailAddr'} = '" address "'\n$h{'List'} = 'Sales'\n$h{'MemberType'} = '" type "'\n"

const WcpProgramCase kMemberPrograms[] = {
    {"create_needs_a_known_list",
     "$h{'EmailAddr'} = 'a@example.org'\n$h{'MemberType'} = 'normal'\n" SHOW("&MemberCreate(%h)")
     "$h{'List'} = 'nowhere'\n" SHOW("&MemberCreate(%h)") "$h{'List'} = 'SALES'\n$h{'MemberID'} = '77'\n"
     SHOW("&MemberCreate(%h)"),
     "[Must provide a valid List name in the 'List' element of your array.]\n"
     "[Must provide a valid List name in the 'List' element of your array.]\n1[]\n"},
    {"create_over_unsub_and_over_normal",
     MEMBER("a@example.org", "normal") SHOW("&MemberCreate(%h)") SHOW("&MemberUnsub('1')")
     SHOW("&MemberCreate(%h)") SHOW("&MemberCreate(%h)") SHOW("&MemberUnsub('')") SHOW("&MemberUnsub('9')"),
     "1[]\nTRUE[]\n2[]\n[aMember::createNew() failed]\n[Must provide a member ID.]\n"
     "[aMember::retrieveFromMemberID() failed]\n"},
    {"update_checks_address_then_number",
     MEMBER("a@example.org", "normal") "&MemberCreate(%h)\n$u{'MemberID'} = '007'\n" SHOW("&MemberUpdate(%u)")
     "$u{'EmailAddr'} = 'b@example.org'\n$u{'MemberID'} = ''\n" SHOW("&MemberUpdate(%u)")
     "$u{'MemberID'} = '007'\n" SHOW("&MemberUpdate(%u)") "$u{'MemberID'} = '001'\n" SHOW("&MemberUpdate(%u)"),
     "[Array: %u has an invalid email address (EmailAddr): '' element.]\n"
     "[Array: %u must contain a 'MemberID' element.]\n[aMember::retrieveFromMemberID() failed]\nTRUE[]\n"},
    {"deletes",
     MEMBER("a@example.org", "normal") "$h{'FullName'} = 'Ann'\n&MemberCreate(%h)\n"
     MEMBER("b@example.org", "normal") "$h{'FullName'} = 'Bob'\n&MemberCreate(%h)\n"
     MEMBER("c@example.org", "normal") "$h{'FullName'} = 'Cy'\n&MemberCreate(%h)\n"
     SHOW("&MemberDelNameList('Ann', '')") SHOW("&MemberDelNameList('Ann', 'SALES')")
     SHOW("&MemberDelNameList('Ann', 'sales')") SHOW("&MemberDelEmailList('', 'sales')")
     SHOW("&MemberDelEmailList('B@Example.org', 'sales')") SHOW("&MemberDelete('')") SHOW("&MemberDelete('003')")
     SHOW("&MemberDelete('3')") SHOW("&MemberDelAllList('', '')"),
     "[Must provide both a full name and a list]\nTRUE[]\n[aMember::deleteMemberByFullNameAndList() failed]\n"
     "[Must provide both a email address and a list]\nTRUE[]\n[Must provide a member ID.]\nTRUE[]\n"
     "[aMember::deleteFromMemberID() failed]\n[Must provide a list name.]\n"},
    {"delete_all_keeps_administrators_unless_asked",
     MEMBER("a1@example.org", "normal") "$h{'IsListAdm'} = 'T'\n&MemberCreate(%h)\n"
     MEMBER("a2@example.org", "normal") "&MemberCreate(%h)\n$h{'IsListAdm'} = 'F'\n"
     MEMBER("m1@example.org", "normal") "&MemberCreate(%h)\n" MEMBER("m2@example.org", "normal") "&MemberCreate(%h)\n"
     MEMBER("m3@example.org", "normal") "&MemberCreate(%h)\n" MEMBER("m4@example.org", "normal") "&MemberCreate(%h)\n"
     MEMBER("m5@example.org", "normal") "&MemberCreate(%h)\n"
     SHOW("&MemberDelAllList('Sales', '')") SHOW("&MemberDelAllList('sales', 'all')")
     SHOW("&MemberDelAllList('sales', 'all')"),
     "5[]\n2[]\n0[]\n"},
    {"logins",
     MEMBER("Ann@Example.org", "normal") "$h{'FullName'} = 'Ann Lee'\n$h{'Password'} = 'Secret'\n&MemberCreate(%h)\n"
     MEMBER("bob@example.org", "normal") "$h{'FullName'} = 'Bob'\n$h{'Password'} = ''\n$h{'IsListAdm'} = 'T'\n"
     "&MemberCreate(%h)\n"
     SHOW("&MemberLogin('', 'Ann Lee', 'secret')") SHOW("&MemberLogin('SALES', 'Ann Lee', 'sECRET')")
     SHOW("&MemberLogin('sales', 'ann@example.ORG', 'secret')") SHOW("&MemberLogin('sales', 'Ann Lee', 'wrong')")
     SHOW("&MemberLogin('sales', 'Ann Lee', '')") SHOW("&MemberLogin('sales', 'Bob', '')")
     SHOW("&MemberLogin('sales', 'nobody@example.org', 'x')"),
     "[Must provide a full name and a list.]\n1[]\n1[]\n[aMember::getPassword() failed to produce match]\n"
     "[aMember::getPassword() failed to produce match]\n[aMember::getPassword() failed to produce match]\n"
     "[aMember::getMemberByEmailAddrAndList() failed]\n"},
    {"batch_records_carry_their_columns",
     "$e = 'x'\n&SiteDelete('')\n"
     SHOW("&MemberBatchCreate(\"EmailAddr:a@example.org\\nList:sales\\nMemberType:normal\\n---\\n"
          "EmailAddr:b@example.org\\n---\\n\\n:x\\nabc\\nFullName:Dr: Who\\n---\\nEmailAddr:c@example.org\", '')"),
     "1 - a@example.org\n2 - b@example.org\n0 - [Must provide a site name.]\n"},
    {"batch_without_address_and_with_replacing_off",
     MEMBER("a@example.org", "normal") "&MemberCreate(%h)\n"
     SHOW("&MemberBatchCreate(\"List:sales\\nMemberType:normal\\n---\\nemailaddr:z@example.org\\n---\\n"
          "EmailAddr:a@example.org\\n---\\n---\\n\", 'No')")
     SHOW("&MemberBatchCreate(\"List:sales\\nMemberType:normal\\nEmailAddr:a@example.org\\n---\\n\", 'no')")
     SHOW("&MemberBatchCreate('', 'no')"),
     "0 - a@example.org\n0 - []\n2 - a@example.org[]\n[]\n"},
};

// The case name becomes the last part of the test's name, so it must be unique in the table and
// made of letters, digits and underscores, as googletest demands.
std::string case_name(const ::testing::TestParamInfo<WcpProgramCase>& info) { return info.param.name; }

// Serves both the table of programs and the single tests further down. Those use it through the
// alias MemberBuiltins, since googletest does not let TEST_P and TEST_F share one suite name. A
// test run under the alias has no parameter and must not call GetParam().
class MemberPrograms : public MemberTest, public ::testing::WithParamInterface<WcpProgramCase> {
 protected:
  void SetUp() override {
    MemberTest::SetUp();
    // Without this entry each create for the list would be refused with "Must provide a valid List
    // name", as the one for 'nowhere' is.
    Cache->ListSiteLookupMap["sales"] = "Main";
  }

  // Returns the table's rows as text, one "COLUMN=value" line per column and an empty line after
  // each row. A separate Python process reads the file from disk, so the checks do not lean on the
  // storage code they are testing. If the script fails, the test is marked failed but carries on
  // with whatever was printed.
  std::string file_text(const std::string& table) {
    ProcessResult read = RunProcess(
        {"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/data/dbf_rows.py", path_of(table) + ".dbf"});
    EXPECT_EQ(read.status, 0) << read.err;
    return read.out;
  }
  // The row of one member in the file, from its MEMBERID line to the empty line after it.
  std::string record_of(const std::string& file, const std::string& id) {
    // The newline after the id keeps "1" from matching "MEMBERID=12". From there the search runs
    // backwards to the empty line that ends the row before, because a row may have columns ahead
    // of MEMBERID, as the subtopic rows have LIST. For an id that is not there, the search starts
    // from the end of the text and lands on the last empty line, which gives an empty record.
    const size_t row_start = file.rfind("\n\n", file.find("MEMBERID=" + id + "\n"));
    // The first row has no empty line before it and starts at 0; for the others the two newline
    // characters are stepped over.
    const size_t start = row_start == std::string::npos ? 0 : row_start + 2;
    // When no empty line follows, the length comes out larger than the text and substr stops at
    // its end.
    return file.substr(start, file.find("\n\n", start) - start);
  }
};

using MemberBuiltins = MemberPrograms;

TEST_P(MemberPrograms, GiveExactOutput) {
  std::string out;
  // The text to compare is what run returns. The two captures keep whatever the built-ins write to
  // the console out of the test log, and their results are dropped on purpose.
  captured_stderr([&] { captured_stdout([&] { out = run(GetParam().program); }); });
  EXPECT_EQ(out, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Member, MemberPrograms, ::testing::ValuesIn(kMemberPrograms), case_name);

// Turns the leading YYYYMMDD of the date stamp into the form in which the file reader prints
// dates: "20240131" becomes "2024-01-31".
const std::string iso_today() {
  const std::string today = DateStamp();
  return today.substr(0, 4) + "-" + today.substr(4, 2) + "-" + today.substr(6, 2);
}

// The row's own checks are told by the element they refuse, before the row
// draws a member number: after every refusal the first member made is 1.
TEST_F(MemberBuiltins, ACreateRefusedForAnElementNamesItAndUsesNoNumber) {
  struct refusal_case {
    std::string address;
    std::string type;
    std::string err;
  };
  // The five refused addresses each break one part of this rule: no "@", no dot in the domain, no
  // user part, a second "@", and a tab as control character. An empty address is told by a message
  // of its own.
  const std::string bad_address = "is not an e-mail address: it needs a user part, \"@\" and a domain holding a \".\", "
                                  "and no control character.";
  const std::vector<refusal_case> cases = {
      {"nobody", "normal", "aMember::createNew() failed: 'nobody' in the 'EmailAddr' element " + bad_address},
      {"a@localhost", "normal", "aMember::createNew() failed: 'a@localhost' in the 'EmailAddr' element " + bad_address},
      {"@example.org", "normal", "aMember::createNew() failed: '@example.org' in the 'EmailAddr' element " + bad_address},
      {"a@b@example.org", "normal",
       "aMember::createNew() failed: 'a@b@example.org' in the 'EmailAddr' element " + bad_address},
      {"a\tb@example.org", "normal",
       "aMember::createNew() failed: 'a\tb@example.org' in the 'EmailAddr' element " + bad_address},
      {"", "normal", "aMember::createNew() failed: the 'EmailAddr' element is empty."},
      {"a@example.org", "", "aMember::createNew() failed: the 'MemberType' element is empty."},
  };
  // All refusals run against the same database, one after the other. That is what lets the create
  // after the loop show that none of them used up a number.
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.address + "/" + c.type);
    std::string out;
    captured_stderr([&] {
      out = run("$h{'EmailAddr'} = \"" + c.address + "\"\n$h{'List'} = 'sales'\n$h{'MemberType'} = '" + c.type +
                "'\n$v = &MemberCreate(%h)\nprint $v . '[' . $err . ']'");
    });
    // Nothing may stand before the bracket: a refused create answers an empty value, not 0.
    EXPECT_EQ(out, "[" + c.err + "]");
  }
  std::string out;
  captured_stderr([&] { out = run(MEMBER("a@example.org", "normal") "print &MemberCreate(%h)"); });
  EXPECT_EQ(out, "1");
}

// MemberType and SubType are written only as values the server acts on:
// MemberType exactly as the server compares it, in lower case; SubType in
// any letter case, as the delivery and digest queries read it, or empty. A
// refused create or batch record draws no member number, and a refused
// update leaves the row as it was; an update keeps a stored value as it is.
TEST_F(MemberBuiltins, MemberTypeAndSubTypeAreValuesTheServerActsOn) {
  // A full refusal is put together from three pieces: the opening of create or update, which ends
  // with a quote, the refused value, and one of these tails, which starts with the closing quote.
  // A change to one piece has to keep the quotes paired.
  const std::string type_refused = "' in the 'MemberType' element is not a member type: one of normal, confirm, "
                                   "private, expired, held, unsub, in lower case.";
  const std::string sub_type_refused = "' in the 'SubType' element is not a subscription type: one of mail, nomail, "
                                       "digest, mimedigest, index, or none (the member then receives nothing).";
  const std::string create = "aMember::createNew() failed: '";
  const std::string update = "aMember::updateDatabase() failed: '";
  // Stored through the fixture's helper, this row holds two values that a create now refuses. It
  // takes number 1, so the first create accepted below must answer 2.
  const std::string legacy = member_of("sales", "old@example.org", "member", "", "SubType", "digestt");
  ASSERT_EQ(legacy, "1");
  // A create from fresh variables; a value of "" is an element that is
  // there and empty, nullptr one that is absent.
  auto created = [](const std::string& address, const char* type, const char* sub_type) {
    std::string program = "$h{'EmailAddr'} = '" + address + "'\n$h{'List'} = 'Sales'\n";
    // The null test has to come first, as building a std::string from a null pointer is undefined.
    if (type != nullptr) program += "$h{'MemberType'} = '" + std::string(type) + "'\n";
    if (sub_type != nullptr) program += "$h{'SubType'} = '" + std::string(sub_type) + "'\n";
    return program + SHOW("&MemberCreate(%h)");
  };
  // Reads the whole row into %h, changes at most one element and writes everything back, because
  // an update empties the columns that its array leaves out. Then it reads the row again, so the
  // output shows both the answer and what is stored, such as "TRUE[]" followed by "normal/mail". A
  // null column makes it a plain round trip.
  auto changed = [](const std::string& id, const char* column, const char* value) {
    std::string program = "%h = &MemberAttribs('" + id + "')\n";
    if (column != nullptr) program += "$h{'" + std::string(column) + "'} = '" + value + "'\n";
    return program + SHOW("&MemberUpdate(%h)") "%a = &MemberAttribs('" + id +
           "')\nprint $a{'MemberType'} . '/' . $a{'SubType'}";
  };
  auto refused = [](const std::string& failure, const std::string& value, const std::string& why) {
    return "[" + failure + value + why + "]\n";
  };
  struct step {
    std::string program;
    std::string output;
  };
  const std::vector<step> steps = {
      {created("a@example.org", "member", nullptr), refused(create, "member", type_refused)},
      {created("a@example.org", "Normal", "mail"), refused(create, "Normal", type_refused)},
      {created("a@example.org", "UNSUB", nullptr), refused(create, "UNSUB", type_refused)},
      {created("a@example.org", "normal", "digestt"), refused(create, "digestt", sub_type_refused)},
      {created("a@example.org", "normal", " mail"), refused(create, " mail", sub_type_refused)},
      // The number the refusals left unused, with each value the server acts on.
      {created("a@example.org", "normal", "mail"), "2[]\n"},
      {created("b@example.org", "confirm", ""), "3[]\n"},
      {created("c@example.org", "private", nullptr), "4[]\n"},
      {created("d@example.org", "expired", "nomail"), "5[]\n"},
      {created("e@example.org", "held", "mimedigest"), "6[]\n"},
      {created("f@example.org", "unsub", "index"), "7[]\n"},
      {created("g@example.org", "normal", "Digest"), "8[]\n"},
      // A batch record with a value the server never acts on fails as any other record.
      {SHOW("&MemberBatchCreate(\"List:sales\\nEmailAddr:h@example.org\\nMemberType:Normal\\n---\\n"
            "EmailAddr:i@example.org\\nMemberType:normal\\nSubType:digestt\\n---\\n"
            "EmailAddr:j@example.org\\nSubType:mail\\n---\\n\", '')"),
       "0 - h@example.org\n0 - i@example.org\n9 - j@example.org[]\n"},
      // Updates: a round trip, a refused value, a value in another case, an emptied SubType.
      {changed("2", nullptr, nullptr), "TRUE[]\nnormal/mail"},
      {changed("2", "MemberType", "members"), refused(update, "members", type_refused) + "normal/mail"},
      {changed("2", "SubType", "digestt"), refused(update, "digestt", sub_type_refused) + "normal/mail"},
      {changed("2", "SubType", "INDEX"), "TRUE[]\nnormal/INDEX"},
      {changed("2", "SubType", ""), "TRUE[]\nnormal/"},
      // A row stored before values were checked keeps them through a round trip.
      {changed(legacy, nullptr, nullptr), "TRUE[]\nmember/digestt"},
      {changed(legacy, "MemberType", "normal"), "TRUE[]\nnormal/digestt"},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.program);
    std::string out;
    captured_stderr([&] { captured_stdout([&] { out = run(s.program); }); });
    EXPECT_EQ(out, s.output);
  }
  // The refusals stored nothing, and a SubType in another case is read as its own word.
  std::string count;
  captured_stderr([&] { count = run("print &MemberCount('sales')"); });
  // Nine rows are the old one, the seven creates numbered 2 to 8, and j from the batch; a refusal
  // that had stored a row would raise the count.
  EXPECT_EQ(count, "9");
  // Number 8 was stored as "Digest" and must be found under the digest type. The old row's
  // "digestt" and the "mimedigest" of number 6 must not be.
  tovel_Members digests;
  digests.setList("sales");
  digests.setSubType(SubType_digest);
  tovel_StringList ids;
  ASSERT_EQ(digests.getAllIdFromListSubtype(ids), tovel_success);
  EXPECT_EQ(ids, tovel_StringList{"8"});
}

TEST_F(MemberBuiltins, ANewMemberHasTheDefaultsAndTodayAsItsJoinDate) {
  // A batch record starts from a cleared member (a created assoc replaces every column).
  captured_stderr([&] {
    run("&MemberBatchCreate(\"EmailAddr:a@example.org\\nList:sales\\nMemberType:normal\\n"
        "SubTopics:a;;b\\n---\\n\", '')\n");
  });
  const std::string record = record_of(file_text("members"), "1");
  // Each expected line is looked up with a newline on both sides, so that it must match a whole
  // line and "MEMBERID=1" cannot be met by "MEMBERID=12". The columns not given differ: some are
  // stored as False or 0, while ISLISTADM and EXPIREDATE stay unset and read as None.
  for (const std::string& line : std::vector<std::string>{
           "MEMBERID=1", "EMAILADDR=a@example.org", "LIST=sales", "MEMBERTYPE=normal", "DATEJOINED=" + iso_today(),
           "APPNEEDED=False", "NUMAPPNEED=0", "NUMBOUNCES=0", "RCVADMMAIL=False", "ISLISTADM=None", "EXPIREDATE=None",
        "SUBTOPICS=a;;b"})
    EXPECT_NE(("\n" + record + "\n").find("\n" + line + "\n"), std::string::npos) << line << "\n" << record;
  // The member row keeps "a;;b" as it was typed, while the subtopic table gets one row for each
  // name; the empty piece between the semicolons makes none.
  std::string subtopics = file_text("subtopic");
  EXPECT_EQ(subtopics,
            "LIST=sales\nMEMBERID=1\nSUBTOPIC=a\nERASED=False\n\nLIST=sales\nMEMBERID=1\nSUBTOPIC=b\nERASED=False\n\n");

  // Going from "a;;b" to "b;c" must drop the row for a, keep one for b and add one for c.
  captured_stderr([&] { run("$u{'MemberID'} = '1'\n$u{'EmailAddr'} = 'a@example.org'\n$u{'List'} = 'sales'\n"
                            "$u{'SubTopics'} = 'b;c'\n&MemberUpdate(%u)\n"); });
  subtopics = file_text("subtopic");
  EXPECT_EQ(subtopics.find("SUBTOPIC=a\n"), std::string::npos) << subtopics;
  EXPECT_NE(subtopics.find("SUBTOPIC=b\n"), std::string::npos) << subtopics;
  EXPECT_NE(subtopics.find("SUBTOPIC=c\n"), std::string::npos) << subtopics;
  // An update of three elements empties the rest, except the join date.
  const std::string updated = record_of(file_text("members"), "1");
  // MemberType is left out of this update and ends up empty without a refusal, whereas a create
  // with an empty one is refused.
  for (const std::string& line :
       std::vector<std::string>{"MEMBERTYPE=", "NUMBOUNCES=None", "APPNEEDED=False", "DATEJOINED=" + iso_today()})
    EXPECT_NE(("\n" + updated + "\n").find("\n" + line + "\n"), std::string::npos) << line << "\n" << updated;
}

TEST_F(MemberBuiltins, ABatchRecordAfterAnAdministratorGetsNeitherPasswordNorRights) {
  // The second record gives an address and nothing else, so whatever else its row holds was either
  // carried over from the administrator or cleared in between.
  const std::string out = run(
      "print &MemberBatchCreate(\"List:sales\\nMemberType:normal\\nEmailAddr:boss@example.org\\nPassword:Secret\\n"
      "IsListAdm:T\\nRcvAdmMail:T\\nNotifyErr:T\\nNotifySubm:T\\nCanAppPend:T\\nCanDelUser:T\\nChangeSets:T\\n"
      "SubType:digest\\n---\\nEmailAddr:next@example.org\\n---\\n\", 'no')\n");
  EXPECT_EQ(out, "1 - boss@example.org\n2 - next@example.org");
  const std::string file = file_text("members");
  const std::string boss = "\n" + record_of(file, "1") + "\n";
  const std::string next = "\n" + record_of(file, "2") + "\n";
  // The next member's rights must read False, not just differ from True: a column left unset would
  // read None and fail here.
  for (const char* right : {"ISLISTADM", "RCVADMMAIL", "NOTIFYERR", "NOTIFYSUBM", "CANAPPPEND", "CANDELUSER",
                            "CHANGESETS"}) {
    EXPECT_NE(boss.find("\n" + std::string(right) + "=True\n"), std::string::npos) << right << boss;
    EXPECT_NE(next.find("\n" + std::string(right) + "=False\n"), std::string::npos) << right << next;
  }
  // The password is stored with its letter case as given, although a login accepts it in any case.
  EXPECT_NE(boss.find("\nPASSWORD=Secret\n"), std::string::npos) << boss;
  EXPECT_NE(next.find("\nPASSWORD=\n"), std::string::npos) << next;
  // Other columns carry on to the next record.
  EXPECT_NE(next.find("\nSUBTYPE=digest\n"), std::string::npos) << next;
  EXPECT_NE(next.find("\nLIST=sales\n"), std::string::npos) << next;
}

TEST_F(MemberBuiltins, StatisticsShowTheMemberIdCache) {
  // The text from the server's side must be exactly the one the member class gives, and the full
  // report must contain its line too.
  EXPECT_EQ(StatsMemberIdCache(), tovel_Members::getStats());
  EXPECT_NE(WcpStatisticsReport(true).find("Member ID cache elements: "), std::string::npos);
}

}  // namespace
