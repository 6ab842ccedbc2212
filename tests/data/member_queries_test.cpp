// The member-id cache, the member queries and the state changes: the cache's
// report and switch, what each query needs, filters and gives back, the
// logins that never take an empty password, and the walks that move members
// between states.
#include <vector>

#include "data/docs.h"
#include "foundation/dates.h"
#include "foundation/vocab.h"
#include "member_fixture.h"
#include "outgoing/server_messages.h"

namespace {

using MemberIdCache = MemberTest;
using MemberQueries = MemberTest;
using MemberStates = MemberTest;

// Number 1 is saved first, so each lookup of it hits, while each lookup of 2 misses because
// nothing here saves that number. The caller has to empty the cache before each call, or totals
// from an earlier case would add up.
void lookups(int hits, int misses) {
  tovel_Members::CachedMemberIdSave("1", "a@example.org");
  std::string address;
  for (int i = 0; i < hits; ++i) tovel_Members::CachedMemberIdLookup("1", address);
  for (int i = 0; i < misses; ++i) tovel_Members::CachedMemberIdLookup("2", address);
}

TEST_F(MemberIdCache, TheSpeedUpIsTheShareOfLookupsAnsweredFromOneHundredOn) {
  // The speed up is the cached share in percent: 150 of 200 lookups gives 75. It is expected from
  // 100 lookups on, so 0 of 100 still reads 0%, while the case with 99 lookups has a null here and
  // adds no such line to the expected text.
  const struct {
    int hits, misses;
    const char* speed_up;
  } cases[] = {{199, 0, "100"}, {99, 0, nullptr}, {150, 50, "75"}, {0, 100, "0"}};
  for (const auto& c : cases) {
    // Emptying must reset the counters as well as the entries: the second case expects 99 lookups,
    // not the 199 of the first case on top.
    tovel_Members::EmptyCacheForNewDatabase();
    lookups(c.hits, c.misses);
    std::string expected = "Member ID total lookups: " + std::to_string(c.hits + c.misses) +
                           "\nMember ID cached lookups: " + std::to_string(c.hits) + "\n";
    if (c.speed_up != nullptr) expected += std::string("Member ID cache speed up: ") + c.speed_up + "%\n";
    // One entry: the capacity of its short address plus 116 bytes.
    const std::string stats = tovel_Members::getStats();
    // Only the start of the report is compared exactly, because the size that follows depends on
    // the standard library.
    EXPECT_EQ(stats.substr(0, expected.size()), expected) << c.hits << "/" << c.misses;
    // The size is matched by its first digit alone. A short string may have a capacity of 15 or 22
    // depending on the library, which gives 131 or 138 bytes.
    EXPECT_NE(stats.find("Member ID cache elements: 1 items using a total of 1"), std::string::npos) << stats;
    EXPECT_NE(stats.find(" bytes\n"), std::string::npos) << stats;
  }
}

// Leading zeros do not make a new key: "007" is found as "7". In the bulk add, "08" and "8" both
// mean number 8, and "08" comes first in the braces as well as in text order, so the address
// paired with "8" is the one that stays.
TEST_F(MemberIdCache, NumbersAreKeysByValueAndBulkAddsKeepTheLaterEntry) {
  tovel_Members::CachedMemberIdSave("007", "seven@example.org");
  EXPECT_EQ(cached_address("7"), "seven@example.org");
  tovel_Members::CachedMemberBulkAdd({{"08", "old@example.org"}, {"8", "new@example.org"}});
  EXPECT_EQ(cached_address("8"), "new@example.org");
  // The reversed form takes pairs of address and number, the other way round from the bulk add
  // above.
  tovel_Members::CachedMemberBulkAddReversed({{"r@example.org", "9"}});
  EXPECT_EQ(cached_address("9"), "r@example.org");
}

TEST_F(MemberIdCache, AChangeWhileTheSwitchIsOffIsNotUndoneWhenItIsBackOn) {
  const std::string id = member_of("sales", "old@example.org", "normal");
  // The switch is static and shared by all tests. An ASSERT that leaves this test early does not
  // leave it off, since the fixture's TearDown sets it on again.
  tovel_Members::UseMemberIdCache = false;
  {
    tovel_Members member;
    member.setMemberID(id);
    ASSERT_EQ(member.retrieveFromMemberID(), tovel_success);
    member.setEmailAddr("new@example.org");
    // The address changes while the cache is out of use. An entry still holding the old address
    // would come back into view as soon as the switch is on again.
    ASSERT_EQ(member.updateDatabase(), tovel_success);
    // Off: the table answers, nothing is counted or saved.
    tovel_Members reader;
    reader.setMemberID(id);
    ASSERT_EQ(reader.retrieveEmailFromMemberID(), tovel_success);
    EXPECT_EQ(reader.getEmailAddr(), "new@example.org");
  }
  tovel_Members::UseMemberIdCache = true;
  tovel_Members reader;
  // This is the one lookup the report below may count. It must miss and go to the table, which
  // gives the new address; a hit would mean that an entry from before the change had survived.
  ASSERT_EQ(reader.RetrieveMinimalMemberInfo(false, id), tovel_success);
  EXPECT_EQ(reader.getEmailAddr(), "new@example.org");
  const std::string counted = "Member ID total lookups: 1\nMember ID cached lookups: 0\n";
  EXPECT_EQ(tovel_Members::getStats().substr(0, counted.size()), counted);
}

// Deleting a whole list has to drop its numbers from the cache too, or RetrieveMinimalMemberInfo
// would go on answering for rows that are gone.
TEST_F(MemberIdCache, ANumberWhoseRowWasDeletedWithItsListNoLongerResolves) {
  const std::string admin = member_of("sales", "admin@example.org", "normal", "", "IsListAdm", "T");
  const std::string plain = member_of("sales", "plain@example.org", "normal", "", "IsListAdm", "F");
  tovel_Members list;
  list.setList("sales");
  // With false the list administrator is spared, so only the plain member goes and the count is 1.
  // The later call with true takes the administrator as well.
  EXPECT_EQ(list.deleteAllFromList(false), 1u);
  tovel_Members reader;
  EXPECT_EQ(reader.RetrieveMinimalMemberInfo(false, plain), tovel_failure);
  EXPECT_EQ(reader.RetrieveMinimalMemberInfo(false, admin), tovel_success);
  EXPECT_EQ(list.deleteAllFromList(true), 1u);
  EXPECT_EQ(reader.RetrieveMinimalMemberInfo(false, admin), tovel_failure);
  // No list is set here, so nothing may be deleted and the answer is 0 rather than every member of
  // the table.
  tovel_Members none;
  EXPECT_EQ(none.deleteAllFromList(true), 0u);
}

// Each query runs on an object with no column set. The list and the map must still hold exactly
// what they held before the calls.
TEST_F(MemberQueries, RequiredColumnsLeftEmptyFailWithoutTouchingTheOutput) {
  tovel_Members member;
  tovel_StringList ids = {"kept"};
  tovel_StringMap map = {{"kept", "1"}};
  uint32_t n = 5;
  EXPECT_EQ(member.getAllFromList(ids), tovel_failure);
  EXPECT_EQ(member.getAllIdFromListSubtype(ids), tovel_failure);
  EXPECT_EQ(member.getAllFromListMail(map), tovel_failure);
  EXPECT_EQ(member.getAllMemberIDFromEmail(ids), tovel_failure);
  EXPECT_EQ(member.CountAllUsers(n), tovel_failure);
  EXPECT_EQ(ids, tovel_StringList{"kept"});
  EXPECT_EQ(map.size(), 1u);
  // The count is the exception: a failed CountAllUsers still sets it to 0, so the 5 from before is
  // lost.
  EXPECT_EQ(n, 0u);
}

// The two counts treat a list without members differently. CountAllUsers fails and gives 0, while
// CountMembersByMemberType succeeds with an empty map, the stale entry removed.
TEST_F(MemberQueries, CountsOfAListWithoutMembers) {
  tovel_Members member;
  member.setList("empty");
  uint32_t n = 9;
  EXPECT_EQ(member.CountAllUsers(n), tovel_failure);
  EXPECT_EQ(n, 0u);
  tovel_MemberCountMap counts = {{"stale", 1}};
  EXPECT_EQ(member.CountMembersByMemberType(counts), tovel_success);
  EXPECT_TRUE(counts.empty());
}

TEST_F(MemberQueries, RecipientsAreNormalMembersOfTheSubTypeInNumberTextOrderAndAreCached) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 10; ++i)
    ids.push_back(member_of("sales", "m" + std::to_string(i) + "@example.org", i == 3 ? "held" : "normal", "",
                            "SubType", i % 2 == 0 ? "mail" : "digest"));
  // This digest member of another list gets number 11. It would show up in the digest result if
  // the query did not filter by list.
  member_of("other", "x@example.org", "normal", "", "SubType", "digest");
  // Drops whatever creating the members may have cached, so the address found for number 10
  // further down must come from the query itself.
  tovel_Members::EmptyCacheForNewDatabase();
  tovel_Members member;
  member.setList("sales");
  member.setSubType("digest");
  tovel_StringList found = {"stale"};
  ASSERT_EQ(member.getAllIdFromListSubtype(found), tovel_success);
  // Odd numbers are digest members, but number 3 is held and therefore missing. The stale entry is
  // gone as well, so the query replaces the list instead of adding to it.
  EXPECT_EQ(found, (tovel_StringList{"1", "5", "7", "9"}));
  member.setSubType("mail");
  ASSERT_EQ(member.getAllIdFromListSubtype(found), tovel_success);
  // The numbers are sorted as text, which puts "10" before "2".
  EXPECT_EQ(found, (tovel_StringList{"10", "2", "4", "6", "8"}));
  EXPECT_EQ(cached_address("10"), "m10@example.org");

  tovel_StringMap mail;
  ASSERT_EQ(member.getAllFromListMail(mail), tovel_success);
  EXPECT_EQ(mail.size(), 5u);
  EXPECT_EQ(mail["m4@example.org"], "4");
  uint32_t n = 0;
  ASSERT_EQ(member.CountAllUsers(n), tovel_success);
  // CountAllUsers looks at the list alone: the held member counts and the SubType still set on the
  // object does not narrow it. CountAllUsersOfType below adds the member type, which leaves only
  // number 3.
  EXPECT_EQ(n, 10u);
  member.setMemberType("held");
  ASSERT_EQ(member.CountAllUsersOfType(n), tovel_success);
  EXPECT_EQ(n, 1u);
}

TEST_F(MemberQueries, PagesComeInAddressOrder) {
  // Members are created from p12 down to p01, so number 1 has the last address and number order is
  // the reverse of address order. The zero in front keeps p02 before p10 in text order.
  for (int i = 12; i >= 1; --i) member_of("sales", "p" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                                                       "@example.org", "normal", "P" + std::to_string(i));
  tovel_Members member;
  member.setList("sales");
  tovel_StringMap page = {{"stale", ""}};
  // The arguments are the page size and the number of addresses to skip. Skipping 10 of 12 leaves
  // only p11 and p12, numbers 2 and 1, though five were asked for.
  ASSERT_EQ(member.getAllFromListText(5, 10, page), tovel_success);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page["2"], "e[p11@example.org]e n[P11]n d[" + DateStamp() + "]d");
  EXPECT_EQ(page["1"], "e[p12@example.org]e n[P12]n d[" + DateStamp() + "]d");
  member.setEmailAddr("p05@example.org");
  uint32_t place = 0;
  ASSERT_EQ(member.getMemberRelativeNumber(place), tovel_success);
  // The place counts the addresses that come before this one: p01 to p04 precede p05, so it is 4
  // and the first address would have place 0.
  EXPECT_EQ(place, 4u);
}

TEST_F(MemberQueries, AnEmptyPasswordNeverLogsIn) {
  // This row matches by name, address and administrator flag but has no password. Comparing an
  // empty password with its empty column would let the login through.
  member_of("sales", "admin@example.org", "normal", "Ada", "IsListAdm", "T");
  {
    tovel_Members with_password;
    with_password.setList("news");
    with_password.setEmailAddr("admin@example.org");
    with_password.setMemberType("normal");
    with_password.setFullName("Ada");
    with_password.setIsListAdm("T");
    with_password.setPassword("Sesame");
    ASSERT_EQ(with_password.createNew(false), tovel_success);
  }
  using login = tovel_result (tovel_Members::*)(tovel_StringList&);
  for (login query : {&tovel_Members::getListFromEmailPassword, &tovel_Members::getListAdminFromEmailPassword,
                      &tovel_Members::getListFromNamePassword}) {
    tovel_Members member;
    member.setEmailAddr("admin@example.org");
    member.setFullName("Ada");
    tovel_StringList lists;
    EXPECT_EQ((member.*query)(lists), tovel_failure);
    EXPECT_TRUE(lists.empty());
    // The stored password is "Sesame", so the match ignores case. Only news comes back, since the
    // sales row has no password to match.
    member.setPassword("sesame");
    EXPECT_EQ((member.*query)(lists), tovel_success);
    EXPECT_EQ(lists, tovel_StringList{"news"});
  }
}

TEST_F(MemberQueries, AddressesOfManyNumbersLeaveOutTheMissingOnes) {
  const std::string a = member_of("sales", "a@example.org", "normal");
  const std::string b = member_of("sales", "b@example.org", "normal");
  delete_row(b);
  tovel_Members member;
  tovel_StringMap found = {{"stale", ""}};
  // The deleted number is left out without making the call fail. The result is keyed by the plain
  // number, so "001" comes back as "1".
  ASSERT_EQ(member.fetchMultiEmailAddresses({"00" + a, b}, found), tovel_success);
  EXPECT_EQ(found, (tovel_StringMap{{a, "a@example.org"}}));
}

TEST_F(MemberStates, ConfirmUnholdAndExpireWriteTheirColumns) {
  const std::string unsub = member_of("sales", "u@example.org", "unsub");
  const std::string held = member_of("sales", "h@example.org", "held", "", "NumBounces", "4");
  const std::string due = member_of("sales", "d@example.org", "normal", "", "ExpireDate", DateStamp());
  const std::string later = member_of("sales", "l@example.org", "normal", "", "ExpireDate", "29991231");
  const std::string no_date = member_of("sales", "n@example.org", "normal");
  const std::string held_due = member_of("sales", "x@example.org", "held", "", "ExpireDate", "20000101");
  tovel_Members member;
  // No member has number 999; it is passed over and the call still succeeds for the others.
  ASSERT_EQ(member.ConfirmMembersByMemberID({unsub, "999"}), tovel_success);
  EXPECT_EQ(in_table(unsub).at("MemberType"), "normal");
  EXPECT_EQ(in_table(unsub).at("ConfirmDat"), DateStamp());
  ASSERT_EQ(member.UnholdMembersByMemberID({held}), tovel_success);
  EXPECT_EQ(in_table(held).at("MemberType"), "normal");
  EXPECT_EQ(in_table(held).at("NumBounces"), "0");

  tovel_Members expiry;
  tovel_StringList ids;
  // Without an ExpireDate there is no limit to compare with, so the query refuses.
  captured_stderr([&] { EXPECT_EQ(expiry.findExpiringMembers(ids), tovel_failure); });
  expiry.setExpireDate(DateStamp());
  ASSERT_EQ(expiry.findExpiringMembers(ids), tovel_success);
  // A date equal to the limit counts as due. The member without a date is not taken as long
  // expired, and the held one is left out although its date is in the past.
  EXPECT_EQ(ids, tovel_StringList{due});
  ids.push_back("999");
  captured_stderr([&] { EXPECT_EQ(expiry.ExpireTheseMembers(ids), tovel_success); });
  EXPECT_EQ(in_table(due).at("MemberType"), "expired");
  for (const std::string& id : {later, no_date}) EXPECT_EQ(in_table(id).at("MemberType"), "normal");
  EXPECT_EQ(in_table(held_due).at("MemberType"), "held");
}

TEST_F(MemberStates, UnsubscribingWritesTypeAndDateIntoTheLoadedRow) {
  const std::string id = member_of("sales", "u@example.org", "normal");
  tovel_Members member;
  // Nothing is loaded and no number is set, so there is no row to write to.
  captured_stderr([&] { EXPECT_EQ(member.unsubCurrent(), tovel_failure); });
  member.setMemberID(id);
  ASSERT_EQ(member.retrieveFromMemberID(), tovel_success);
  uint32_t n = 0;
  member.CountAllUsers(n);  // moves the cursor: the write finds the row again
  ASSERT_EQ(member.unsubCurrent(), tovel_success);
  // The write goes to the table only: the object keeps the type it was loaded with, so callers
  // must not read the new state from it.
  EXPECT_EQ(member.getMemberType(), "normal");
  EXPECT_EQ(in_table(id).at("MemberType"), "unsub");
  EXPECT_EQ(in_table(id).at("DateUnsub"), DateStamp());
  tovel_Members gone;
  gone.setMemberID("999");
  EXPECT_EQ(gone.unsubCurrent(), tovel_failure);
}

// The recording function has no object of its own to keep messages in, so they are held here.
// SetUp clears them, because they would otherwise last from one test to the next.
std::vector<TovelMessageToMultiple> sent;
// Takes the place of the real send and reports success, so the caller goes on as if the message
// had been queued.
tovel_result record_send(const TovelMessageToMultiple& message) {
  sent.push_back(message);
  return tovel_success;
}

class HeldNotice : public MemberTest {
 protected:
  void SetUp() override {
    MemberTest::SetUp();
    sent.clear();
    SendToMultipleForTests = record_send;
  }
  void TearDown() override {
    // The hook is global; left in place it would catch the messages of later tests as well.
    SendToMultipleForTests = nullptr;
    MemberTest::TearDown();
  }
};

TEST_F(HeldNotice, HeldMembersSinceTheDateGetTheStoredDocument) {
  {
    tovel_Docs doc;
    doc.setTitle("held notice");
    doc.setLanguage("English");
    // The native title becomes the subject of the notice. The plain title set above serves only to
    // find the document.
    doc.setNativTitle("You are held");
    doc.setBody("Please check your address.");
    doc.setHdrAdd("X-Extra: 1");
    doc.setSite("all");
    doc.setDocType("notice");
    doc.setAuthor("admin");
    ASSERT_EQ(doc.createNew(), tovel_success);
  }
  const std::string early = member_of("sales", "e@example.org", "held", "", "DateHeld", "20240101");
  const std::string recent = member_of("sales", "r@example.org", "held", "", "DateHeld", "20240301");
  const std::string on_day = member_of("sales", "o@example.org", "held", "", "DateHeld", "20240201");
  member_of("sales", "n@example.org", "normal", "", "DateHeld", "20240301");
  member_of("other", "x@example.org", "held", "", "DateHeld", "20240301");
  tovel_Members member;
  member.setList("sales");
  member.setDateHeld("20240201");
  ASSERT_EQ(member.NotifyAllSinceDateHeld("held notice"), tovel_success);
  ASSERT_EQ(sent.size(), 1u);
  // The date itself counts, so 1 February is in and 1 January is out. The normal member and the
  // one on the other list are also left out. The order follows the member numbers, 2 and then 3,
  // not the dates.
  EXPECT_EQ(sent[0].members, (deqString{recent, on_day}));
  EXPECT_EQ(sent[0].type, "held-notify");
  EXPECT_EQ(sent[0].priority, "7");
  EXPECT_EQ(sent[0].list, "sales");
  EXPECT_EQ(sent[0].subject, "You are held");
  EXPECT_EQ(sent[0].body, "Please check your address.");
  EXPECT_EQ(sent[0].headers, "X-Extra: 1");
  EXPECT_EQ(sent[0].from, "tovel@" + std::string(kPlaceholderMailDomain));
  EXPECT_EQ(sent[0].reply_to, sent[0].from);
  EXPECT_EQ(sent[0].from_name, "");
  (void)early;

  // Cleared so that the last check covers both calls below. An unknown document is a failure,
  // while a list with nobody to notify is a success that sends nothing.
  sent.clear();
  EXPECT_EQ(member.NotifyAllSinceDateHeld("no such document"), tovel_failure);
  member.setList("empty");
  EXPECT_EQ(member.NotifyAllSinceDateHeld("held notice"), tovel_success);
  EXPECT_TRUE(sent.empty());
}

TEST_F(HeldNotice, WithoutTheOutgoingQueueTheSendFailsPlainly) {
  // Without the hook the call takes the real path to the outgoing queue.
  SendToMultipleForTests = nullptr;
  std::string err;
  // Starts as success, so the failure checked below can only come from the call.
  tovel_result retval = tovel_success;
  err = captured_stderr([&] { retval = sendTovelMessageToMultiple(nullptr, "sales", "held-notify", {"1"}, "", "",
                                                                  "", "", "", "", "", "7"); });
  // This database has no outmail table: the message cannot be stored.
  EXPECT_EQ(retval, tovel_failure);
  EXPECT_NE(err.find("could not be stored"), std::string::npos) << err;
}

}  // namespace
