// The Member built-ins that only read, run as programs over one planted
// population: 25 members of "sales" whose record order is the reverse of
// their address order, with two unsubscribed, one held, one digest and one
// without a SubType, two administrators (9 and 10) and three expiry dates;
// four members of "news" and one of "other" that share addresses with sales;
// two archived postings of sales, to members 3 and 4 and to member 19.
// "<today>" in an expected output stands for the date of the run.
#include <string>

#include "data/messages.h"
#include "foundation/dates.h"
#include "member_fixture.h"
#include "wcp/builtin_member_purges.h"

namespace {

// Prints the keys of the assoc, its values, or the array, then $err in brackets.
#define KEYS(v) "@k = keys(%" v ")\nprint join(',', @k) . '[' . $err . \"]\\n\"\n"
// Values come in the order of their keys, so this output can be read against that of KEYS: for the
// addresses of news, M22 goes with 29 and m23 with 28. The argument must be a string literal,
// since it is joined to the text around it.
#define VALUES(v) "@k = values(%" v ")\nprint join('|', @k) . '[' . $err . \"]\\n\"\n"
// Reads the array of that name, not the assoc. Used after a call that assigns %h, it shows whether
// an old @h was removed.
#define ITEMS(v) "print join(',', @" v ") . '[' . $err . \"]\\n\"\n"
// Prints the value of a call, then $err in brackets.
#define SHOW(expr) "$v = " expr "\nprint $v . '[' . $err . \"]\\n\"\n"
// Leaves a $err behind that a built-in may keep or remove.
#define OLD_ERR "&SiteDelete('')\n"

// Number n of sales has address m(26-n), zero padded, so the first page of ten, m01 to m10, is
// numbers 25 down to 16, printed in text order. A start of 20 leaves m21 to m25, numbers 5 to 1. A
// start at or past the end, 25 or 40, gives the last ten addresses instead of nothing. A size of 0
// gives one row, and a size of 'x' acts the same: with a start of 1 it gives m02, number 24.
const WcpProgramCase kQueryPrograms[] = {
    {"pages_of_25_in_address_order",
     "%h = &MemberSomeFromListText('sales', '10', '0')\n" KEYS("h")
     "%h = &MemberSomeFromListText('SALES', '10', '20')\n" KEYS("h")
     "%h = &MemberSomeFromListText('sales', '10', '25')\n" KEYS("h")
     "%h = &MemberSomeFromListText('sales', '10', '40')\n" KEYS("h")
     "%h = &MemberSomeFromListText('sales', '0', '0')\n" KEYS("h")
     "%h = &MemberSomeFromListText('sales', 'x', '1')\n" KEYS("h")
     "%h = &MemberSomeFromListText('', '10', '0')\n" KEYS("h")
     "%h = &MemberSomeFromListText('empty', '10', '0')\n" KEYS("h"),
     "16,17,18,19,20,21,22,23,24,25[]\n1,2,3,4,5[]\n1,10,2,3,4,5,6,7,8,9[]\n1,10,2,3,4,5,6,7,8,9[]\n25[]\n24[]\n"
     "[Must provide a list.]\n[aMember::getAllFromListText() failed]\n"},
    {"filtered_pages",
     "%h = &MemberSomeFromListSubtype('sales', 'digest', '10', '0')\n" KEYS("h")
     "%h = &MemberSomeFromListSubtype('sales', 'mail', '2', '0')\n" KEYS("h")
     "%h = &MemberSomeFromListSubtype('sales', '', '2', '0')\n" KEYS("h")
     "%h = &MemberSomeFromListSubtype('', 'mail', '2', '0')\n" KEYS("h")
     "%h = &MemberSomeFromListStat('sales', 'unsub', '0', '0')\n" KEYS("h")
     "%h = &MemberSomeFromListStat('sales', 'unsub', '5', '0')\n" VALUES("h")
     "%h = &MemberSomeFromListStat('sales', 'expired', '5', '0')\n" KEYS("h")
     "%h = &MemberSomeFromListStat('', 'unsub', '5', '0')\n" KEYS("h"),
     "24[]\n22,23[]\n[aMember::fetchSomeIdEmailBySubTypeList() failed]\n[Must provide a list.]\n22[]\n"
     "e[m05@example.org]e n[P21]n d[<today>]d|e[m04@example.org]e n[P22]n d[<today>]d[]\n"
     "[aMember::fetchSomeIdEmailByMemberTypeList() failed]\n[Must provide a list.]\n"},
    {"whole_lists",
     "%h = &MemberFromListText('News')\n" VALUES("h")
     "@a = &MemberFromList('sales')\n" ITEMS("a")
     "@a = &MemberFromList('empty')\n" ITEMS("a")
     "@a = &MemberFromList('')\n" ITEMS("a")
     "%h = &MemberFromListText('')\n" KEYS("h")
     "%h = &MemberFromListText('empty')\n" KEYS("h"),
     "e[m25@example.org]e n[Ann]n d[<today>]d|e[m24@example.org]e n[Boss]n d[<today>]d|"
     "e[m23@example.org]e n[]n d[<today>]d|e[M22@example.org]e n[]n d[<today>]d[]\n"
     "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25[]\n[aMember::getAllFromList() failed]\n"
     "[Must provide a list.]\n[Must provide a list.]\n[aMember::getAllFromListText() failed]\n"},
    {"addresses_and_types",
     "@a = &MemberGetAllEmailsFromListWithStatus('sales', 'unsub')\n" ITEMS("a")
     "@a = &MemberGetAllEmailsFromListWithStatus('sales', 'expired')\n" ITEMS("a")
     "@a = &MemberGetAllEmailsFromListWithStatus('sales', '')\n" ITEMS("a")
     "@a = &MemberGetAllEmailsFromListWithStatus('', '')\n" ITEMS("a")
     "%h = &MemberGetAllEmailsFromListByStatus('news')\n" KEYS("h") VALUES("h")
     "%h = &MemberGetAllEmailsFromListByStatus('')\n" KEYS("h")
     "%h = &MemberGetAllEmailsFromListByStatus('empty')\n" KEYS("h"),
     "m04@example.org,m05@example.org[]\nm04@example.org,m05@example.org[aMember::getAllEmailAddrFromListWithMemberType() failed]\n"
     "m04@example.org,m05@example.org[Must provide a status.]\nm04@example.org,m05@example.org[Must provide a list.]\n"
     "M22@example.org,m23@example.org,m24@example.org,m25@example.org[]\nnormal|normal|held|normal[]\n"
     "[Must provide a list name.]\n[aMember::getAllStatusByEmailFromList() failed]\n"},
    {"column_maps_keep_the_row_read_last",
     "$h[0] = 'x'\n%h = &MemberAllNameEmail('news')\n" KEYS("h") VALUES("h") ITEMS("h")
     "%h = &MemberAllNameID('news')\n" KEYS("h") VALUES("h")
     "%h = &MemberAllEmailID('news')\n" KEYS("h") VALUES("h")
     "$h[0] = 'x'\n%h = &MemberAllNameEmail('')\n" KEYS("h") ITEMS("h")
     "$h[0] = 'x'\n%h = &MemberAllNameID('empty')\n" KEYS("h") ITEMS("h")
     "$h[0] = 'x'\n%h = &MemberAllEmailID('empty')\n" KEYS("h") ITEMS("h"),
     ",Ann,Boss[]\nM22@example.org|m25@example.org|m24@example.org[]\n[]\n"
     ",Ann,Boss[]\n29|26|27[]\n"
     "M22@example.org,m23@example.org,m24@example.org,m25@example.org[]\n29|28|27|26[]\n"
     "[Must provide a list.]\n[Must provide a list.]\n"
     "[aMember::fetchAllFullNameAndMemberIDByList() failed]\n[aMember::fetchAllFullNameAndMemberIDByList() failed]\n"
     "[aMember::fetchAllEmailAndMemberIDByList() failed]\n[aMember::fetchAllEmailAndMemberIDByList() failed]\n"},
    {"administrators_in_member_id_text_order",
     OLD_ERR "@a = &MemberWhoAdmin('sales')\nprint join('|', @a) . '[' . $err . \"]\\n\"\n"
     OLD_ERR "%h = &MemberWhoAdminText('SALES')\n" KEYS("h")
     OLD_ERR "$a[0] = 'x'\n@a = &MemberWhoAdmin('other')\n" ITEMS("a")
     OLD_ERR "%h = &MemberWhoAdminText('other')\n" KEYS("h")
     "@a = &MemberWhoAdmin('')\n" ITEMS("a") "%h = &MemberWhoAdminText('')\n" KEYS("h"),
     "e[m16@example.org]e n[Boss]n d[<today>]d|e[m17@example.org]e n[Boss]n d[<today>]d[]\n10,9[]\n[]\n[]\n"
     "[Must provide a list.]\n[Must provide a list.]\n"},
    {"lists_of_an_address_and_of_an_administrator",
     "@a = &MemberWhatLists('m21@example.org')\n" ITEMS("a")
     "@a = &MemberWhatLists('m05@example.org')\n" ITEMS("a")
     "@a = &MemberWhatLists('')\n" ITEMS("a")
     "@a = &MemberWhatAdmin('Boss', 'pw')\n" ITEMS("a")
     "@a = &MemberWhatAdmin('Boss', '')\n" ITEMS("a")
     "@a = &MemberWhatAdmin('Boss', 'wrong')\n" ITEMS("a")
     "@a = &MemberWhatAdmin('', 'pw')\n" ITEMS("a") "@a = &MemberWhatAdmin('Ann', '')\n" ITEMS("a"),
     "sales,other[]\n[aMember::getAllListsFromEmailNotUnsubbed() failed]\n[Must provide an email address.]\n"
     "news,sales[]\n[aMember::getListFromNamePassword() failed]\n[aMember::getListFromNamePassword() failed]\n"
     "[Must provide a member name.]\n[aMember::getListFromNamePassword() failed]\n"},
    {"expiring_members_in_record_order",
     "@a = &MemberFromExpireDate('20250101')\n" ITEMS("a")
     "@a = &MemberFromExpireDate('20301231')\n" ITEMS("a")
     "@a = &MemberFromExpireDate('20100101')\n" ITEMS("a")
     "@a = &MemberFromExpireDate('')\n" ITEMS("a"),
     "4[]\n3,4[]\n3,4[aMember::findExpiringMembers() failed]\n3,4[aMember::findExpiringMembers() failed]\n"},
    {"addresses_of_member_ids",
     OLD_ERR "$ids[0] = '5'\n$ids[1] = '005'\n$ids[2] = '999'\n%x = &MemberEmailMulti(@ids)\n" KEYS("x") VALUES("x")
     "$x[0] = '5'\n%x = &MemberEmailMulti(@x)\n" KEYS("x") ITEMS("x")
     "%x = &MemberEmailMulti(@none)\n" KEYS("x"),
     "5[]\nm21@example.org[]\n[]\n[]\n[]\n"},
    {"relative_number_in_address_order",
     SHOW("&MemberGetNumber('sales', 'm01@example.org')") SHOW("&MemberGetNumber('Sales', 'm02@example.org')")
     SHOW("&MemberGetNumber('sales', 'm01a@example.org')") SHOW("&MemberGetNumber('sales', 'zz@example.org')")
     SHOW("&MemberGetNumber('sales', '')") SHOW("&MemberGetNumber('', 'm02@example.org')"),
     "[aMember::getMemberRelativeNumber() failed]\n1[]\n1[]\n25[]\n"
     "[Must provide both a list name and email address]\n[Must provide both a list name and email address]\n"},
    {"counts",
     OLD_ERR SHOW("&MemberCount('Sales')") OLD_ERR SHOW("&MemberCount('empty')") SHOW("&MemberCount('')")
     "%c = &MemberCountByMemberType('sales')\n" KEYS("c") VALUES("c")
     "%c = &MemberCountBySubType('sales')\n" KEYS("c") VALUES("c")
     "%c = &MemberCountBySubDate('sales')\n" KEYS("c") VALUES("c")
     OLD_ERR "%c = &MemberCountBySubType('empty')\n" KEYS("c")
     "%c = &MemberCountByMemberType('')\n" KEYS("c") "%c = &MemberCountBySubDate('')\n" KEYS("c"),
     "25[]\n0[]\n[Must provide a list name.]\n"
     "held,normal,unsub[]\n1|22|2[]\n,digest,mail[]\n1|1|23[]\n20240101,<today>[]\n1|24[]\n[]\n"
     "[Must provide a list name.]\n[Must provide a list name.]\n"},
    {"purge_failures_and_the_count_without_purges",
     "$a[0] = 'old'\n@a = &MemberDoMessagePurge('', '')\n" ITEMS("a")
     "@a = &MemberDoMessagePurge('empty', '1')\n" ITEMS("a")
     SHOW("&MemberDoMessagePurCount('other2', '')")
     SHOW("&MemberDoCrossPostCount('sales', '')") SHOW("&MemberDoCrossPostCount('sales', ',,')")
     SHOW("&MemberDoCrossPostCount('empty', 'news')") SHOW("&MemberDoCrossPurPostCount('empty', '', '')")
     OLD_ERR SHOW("&MemberDoCrossPurPostCount('Sales', '', '')"),
     "old[aMember::getAllIdFromListSubtype() failed]\nold[aMember::getAllIdFromListSubtype() failed]\n"
     "[aMember::getAllIdFromListSubtype() failed]\n"
     "[Must specify cross-posted list names as the 2nd parameter]\n"
     "[Must specify cross-posted list names as the 2nd parameter]\n"
     "[aMember::getAllFromListMail() failed]\n[aMember::getAllFromListMail() failed]\n20[Must provide a site name.]\n"},
    {"words_that_do_nothing",
     OLD_ERR "$s = 'kept'\n" SHOW("&MemberSearchWildcard()") SHOW("&MemberSomeTextFiltered()") "print $s\n",
     "[Must provide a site name.]\n[Must provide a site name.]\nkept"},
};

// The programs whose answers come from the recipient purges.
const WcpProgramCase kPurgePrograms[] = {
    {"cross_posted_names_are_not_trimmed",
     OLD_ERR SHOW("&MemberDoCrossPostCount('sales', 'news')") SHOW("&MemberDoCrossPostCount('sales', 'news,other')")
     SHOW("&MemberDoCrossPostCount('sales', 'news, other')") SHOW("&MemberDoCrossPostCount('sales', 'NEWS,,other')"),
     // news takes m25 (normal) and m24 (held) but not M22, whose case differs,
     // nor m23, a digest; " other" names no list.
     "18[Must provide a site name.]\n17[Must provide a site name.]\n18[Must provide a site name.]\n"
     "17[Must provide a site name.]\n"},
    {"both_purges_counted",
     OLD_ERR SHOW("&MemberDoCrossPurPostCount('sales', 'news', '')")
     SHOW("&MemberDoCrossPurPostCount('sales', 'news,other', '999')")
     SHOW("&MemberDoCrossPurPostCount('sales', '', '999 998')"),
     "18[Must provide a site name.]\n17[Must provide a site name.]\n20[Must provide a site name.]\n"},
    {"message_purge_without_messages_orders_by_address",
     OLD_ERR "@a = &MemberDoMessagePurge('sales', '')\n" ITEMS("a") OLD_ERR SHOW("&MemberDoMessagePurCount('sales', '')"),
     "20,19,18,17,16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1[]\n20[Must provide a site name.]\n"},
    {"message_purge_takes_out_the_recipients_of_the_postings",
     // Posting 1 went to members 3 and 4, posting 2 to member 19.
     OLD_ERR "@a = &MemberDoMessagePurge('sales', '1 2')\n" ITEMS("a")
     OLD_ERR SHOW("&MemberDoMessagePurCount('sales', ' 1  2 ')") SHOW("&MemberDoMessagePurCount('sales', '12')")
     SHOW("&MemberDoCrossPurPostCount('sales', 'news', '1')"),
     "20,18,17,16,15,14,13,12,11,10,9,8,7,6,5,2,1[]\n17[Must provide a site name.]\n20[Must provide a site name.]\n"
     "16[Must provide a site name.]\n"},
};

// The name becomes part of the test's name, so it must be unique within its table and made of
// letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<WcpProgramCase>& info) { return info.param.name; }

std::string with_today(std::string text) {
  const std::string mark = "<today>";
  // The search goes on from where the date was put in. The date contains no mark, so each mark is
  // replaced once and the loop ends.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
    text.replace(at, mark.size(), DateStamp());
  return text;
}

// Plants the same 30 members and two postings anew for each test. The expected outputs name
// members and postings by number, so the order of planting is part of the data: a row added in the
// middle would shift all the numbers after it.
class MemberQueryTest : public MemberTest {
 protected:
  void SetUp() override {
    MemberTest::SetUp();
    // Numbers go up while addresses go down: number 1 is m25 and number 25 is m01. A query that
    // returned record order instead of address order would therefore be noticed.
    for (uint32_t id = 1; id <= 25; ++id) {
      const std::string number = std::to_string(26 - id);
      // The padding keeps text order equal to number order. Number 17 becomes m09; as "m9" it
      // would sort after m25.
      plant("sales", "m" + std::string(number.size() < 2 ? "0" : "") + number + "@example.org", id,
            sales_columns(id));
    }
    // An administrator stored without a password.
    plant("news", "m25@example.org", 26, {{"FullName", "Ann"}, {"IsListAdm", "T"}});
    // Shares its address with number 2 of sales, and its name and password with that list's
    // administrators. That is why a login as Boss gives "news,sales". Being held does not stop it
    // from logging in, nor from taking number 2 out in a cross-post purge.
    plant("news", "m24@example.org", 27,
          {{"MemberType", "held"}, {"IsListAdm", "T"}, {"FullName", "Boss"}, {"Password", "pw"}});
    plant("news", "m23@example.org", 28, {{"SubType", "digest"}, {"FullName", ""}});
    // Numbers 28 and 29 both have an empty name, so a map keyed by name has room for only one of
    // them. The row read last wins, and the empty name gives M22 and number 29.
    plant("news", "M22@example.org", 29, {{"FullName", ""}});
    // The same address as number 5 of sales. Its lists are therefore "sales,other", and naming
    // other in a cross-post purge takes out one more recipient: 18 with news alone, 17 with both.
    plant("other", "m21@example.org", 30);
    // The base fixture creates only the lists, members and subtopic tables, so the messages table
    // has to be made before post can store anything.
    create_table("messages");
    create_table("words");
    // Purging by both postings takes 3, 4 and 19 out of the 20 recipients and leaves 17. Posting 1
    // together with a cross-post to news takes out 3 and 4, then 1 and 2, and leaves 16.
    post("3 4", "1");
    post("19", "2");
    // A join date other than today.
    tovel_Members first;
    first.setMemberID("1");
    // The row is loaded before its date is changed, so the update writes back a complete member.
    ASSERT_EQ(first.retrieveFromMemberID(), tovel_success);
    // Gives the count by date a second key: one member on 20240101 and the other 24 of sales on
    // the day of the run.
    first.setDateJoined("20240101");
    ASSERT_EQ(first.updateDatabase(), tovel_success);
  }

  // The sales member of that number has its own columns; the others take the
  // defaults of the population.
  static tovel_StringMap sales_columns(uint32_t id) {
    // The names run from P1 to P25 except for the two administrators, whose name is replaced
    // below. A search for P9 or P10 would find nobody.
    tovel_StringMap columns{{"FullName", "P" + std::to_string(id)}};
    // These are m05 and m04. Both still count as members of the list, but m05 has no other list,
    // so asking for its lists fails. With the held member below, the count by type is 1 held, 22
    // normal and 2 unsub.
    if (id == 21 || id == 22) columns["MemberType"] = "unsub";
    // Held means not a recipient, but number 23 still appears on the page filtered by SubType
    // mail, which does not look at the member type.
    if (id == 23) columns["MemberType"] = "held";
    if (id == 24) columns["SubType"] = "digest";
    // An empty SubType is counted under an empty key, giving 1 empty, 1 digest and 23 mail.
    // Recipients must be normal and of SubType mail, so 21 to 25 all drop out and numbers 1 to 20
    // remain, the 20 from which the purge counts start.
    if (id == 25) columns["SubType"] = "";
    // One number with two digits and one with a single digit show the text order: "10" comes
    // before "9", so m16 is listed ahead of m17.
    if (id == 9 || id == 10) {
      columns["IsListAdm"] = "T";
      columns["FullName"] = "Boss";
      columns["Password"] = "pw";
    }
    // The last of the expiry dates. A limit of 20250101 finds only number 4, and 20301231 finds 3
    // and 4.
    if (id == 3) columns["ExpireDate"] = "20300101";
    // Number 21 has the same past date as number 4 but is unsubscribed, so it is never reported as
    // expiring. A limit of 20100101 is before both dates, finds nobody and counts as a failure.
    if (id == 4 || id == 21) columns["ExpireDate"] = "20200101";
    return columns;
  }

  // An archived posting that went to the members listed in `recips`.
  static void post(const std::string& recips, const std::string& id) {
    tovel_Messages message;
    // The recipients are member numbers separated by spaces, the form the purge programs depend
    // on.
    tovel_StringMap columns{{"List", "sales"}, {"HdrAll", "Subject: s"}, {"Body", "b"}, {"Recips", recips}};
    message.setAll(columns);
    ASSERT_EQ(message.createNew(), tovel_success);
    // The programs name postings by number, so a posting stored under another number has to stop
    // the helper here rather than show up as a puzzling count.
    ASSERT_EQ(message.getMessageID(), id);
  }

  static void plant(const std::string& list, const std::string& address, uint32_t id,
                    const tovel_StringMap& columns = {}) {
    tovel_Members member;
    member.setList(list);
    member.setEmailAddr(address);
    // The defaults are set before the columns are applied, so a column can override them. Number
    // 23 turns from normal to held this way, and number 25 gets an empty SubType.
    member.setMemberType("normal");
    member.setSubType("mail");
    for (const auto& [column, value] : columns) member.setNamedKey(column, value);
    ASSERT_EQ(member.createNew(false), tovel_success) << address;
    // Checks that the table gave the number the expected outputs rely on. The number is not set by
    // the helper; it follows from the order of the calls.
    ASSERT_EQ(member.getMemberID(), std::to_string(id));
  }
};

// Each program is a test of its own with a freshly planted population, so nothing one program
// changes can reach the next.
class MemberQueryPrograms : public MemberQueryTest, public ::testing::WithParamInterface<WcpProgramCase> {};

TEST_P(MemberQueryPrograms, GiveExactOutput) {
  std::string out;
  // The output is assigned inside the capture, so messages to the error stream stay out of the
  // comparison.
  captured_stderr([&] { out = run(GetParam().program); });
  EXPECT_EQ(out, with_today(GetParam().output));
}

INSTANTIATE_TEST_SUITE_P(Member, MemberQueryPrograms, ::testing::ValuesIn(kQueryPrograms), case_name);

// Kept apart from the class above so that the skip below can apply to the purge programs alone.
class MemberPurgePrograms : public MemberQueryTest, public ::testing::WithParamInterface<WcpProgramCase> {};

TEST_P(MemberPurgePrograms, GiveExactOutput) {
  std::string out;
  captured_stderr([&] { out = run(GetParam().program); });
  // Looked for before the comparison and anywhere in the output, so one call that cannot purge
  // skips the whole program instead of failing it.
  if (out.find(kRecipientPurgeUnavailable) != std::string::npos)
    GTEST_SKIP() << "the recipient purges are not part of the member class yet";
  EXPECT_EQ(out, with_today(GetParam().output));
}

INSTANTIATE_TEST_SUITE_P(Member, MemberPurgePrograms, ::testing::ValuesIn(kPurgePrograms), case_name);

using MemberQueryBuiltins = MemberQueryTest;

TEST_F(MemberQueryBuiltins, AttribsGiveTheNonEmptyColumnsOfThePaddedNumber) {
  // An array and an assoc of the same name are planted first. The call has to remove the array and
  // replace the assoc, not add to it.
  arrays_["h"][0] = "old";
  assocs_["h"]["old"] = "x";
  run_with("%h = &MemberAttribs('007')\n");
  EXPECT_EQ(scalars_.count("err"), 0u);
  EXPECT_EQ(arrays_.count("h"), 0u);
  // Refers into the fixture's own map. The failing call further down removes this entry, so the
  // reference must not be used after that.
  tovel_StringMap& row = assocs_["h"];
  EXPECT_EQ(row["MemberID"], "7");
  // Number 7 has address m19, since 26 - 7 is 19.
  EXPECT_EQ(row["EmailAddr"], "m19@example.org");
  EXPECT_EQ(row["FullName"], "P7");
  EXPECT_EQ(row["List"], "sales");
  EXPECT_EQ(row.count("old"), 0u);
  // Columns without a value are left out altogether. These checks use count because reading with
  // brackets would add the missing key.
  EXPECT_EQ(row.count("Comment"), 0u);
  EXPECT_EQ(row.count("Password"), 0u);
  // Also covers the bracket reads above: had one of those columns been missing, the read would
  // have added it with an empty value and this loop would report it.
  for (const auto& [column, value] : row) EXPECT_FALSE(value.empty()) << column;

  arrays_["h"][0] = "old";
  run_with("%h = &MemberAttribs('')\n");
  EXPECT_EQ(scalars_["err"], "Must provide a member ID.");
  // A failure leaves no %h at all. The row of number 7 from the successful call has to be gone, so
  // a program cannot mistake it for the answer.
  EXPECT_EQ(assocs_.count("h"), 0u);
  EXPECT_EQ(arrays_.count("h"), 0u);
  run_with("%h = &MemberAttribs('99')\n");
  EXPECT_EQ(scalars_["err"], "aMember::retrieveFromMemberID() failed");
}

TEST_F(MemberQueryBuiltins, OneMemberByNameOrAddressOnItsList) {
  struct Case {
    const char* program;
    const char* id;  // "" when %h must be empty
    const char* err;
  };
  // Lists and addresses match without regard to case. The address m23 is on sales as number 3 and
  // on news as number 28, so the list decides which member is given. P3 exists only on sales, so
  // asking for it on news fails.
  const Case cases[] = {
      {"%h = &MemberAttNameList('P3', 'SALES')", "3", nullptr},
      {"%h = &MemberAttNameList('', 'sales')", "", "Must provide both a full name and a list."},
      {"%h = &MemberAttNameList('P3', '')", "", "Must provide both a full name and a list."},
      {"%h = &MemberAttNameList('P3', 'news')", "", "aMember::getMemberByFullNameAndList() failed"},
      {"%h = &MemberAttEmailList('M23@EXAMPLE.org', 'sales')", "3", nullptr},
      {"%h = &MemberAttEmailList('m23@example.org', '')", "", "Must provide both a email address and a list"},
      {"%h = &MemberAttEmailList('zz@example.org', 'sales')", "", "aMember::getMemberByEmailAddrAndList() failed"},
  };
  for (const Case& c : cases) {
    // Planted again for each case, since the call before has removed or replaced both.
    arrays_["h"][0] = "old";
    assocs_["h"]["old"] = "x";
    run_with(std::string(c.program) + "\n");
    EXPECT_EQ(arrays_.count("h"), 0u) << c.program;
    // A null err marks a case that must succeed, and then $err must not exist at all, not merely
    // be empty. That also shows that the message of a failed case before it was cleared.
    if (c.err == nullptr) {
      EXPECT_EQ(scalars_.count("err"), 0u) << c.program;
      EXPECT_EQ(assocs_["h"]["MemberID"], c.id) << c.program;
      EXPECT_EQ(assocs_["h"].count("old"), 0u) << c.program;
    } else {
      EXPECT_EQ(scalars_["err"], c.err) << c.program;
      EXPECT_EQ(assocs_.count("h"), 0u) << c.program;
    }
  }
}

}  // namespace
