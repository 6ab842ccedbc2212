// The recipient filters of a posting: the cross-posting purge against the
// "mail" rows of the other lists, and the previous-message purge against the
// Recips of postings in a real archive.
#include <vector>

#include "data/members.h"
#include "data/messages.h"
#include "db/id.h"
#include "foundation/stringlists.h"
#include "member_fixture.h"
#include "planted_rows.h"

namespace {

struct FilterCase {
  const char* name;
  bool cross_posting;  // else the previous-message purge
  // Lists, or message ids: "@N" is the N-th posting of the fixture.
  std::vector<std::string> against;
  // Cross-posting: "address=id" pairs; previous-message: ids; blank-separated.
  std::string input;
  std::string expected;
  uint32_t removed = 0;  // cross-posting only
};

// The purge for messages also reorders: number 5 is Alice and 12 is bob, so "12 5" comes back as
// "5 12". Numbers 3 and 20 are Carol and carol, one address once lower-cased; as text "20" sorts
// before "3", so 3 is the later one and stays. With "@1" the posting went to number 7, Dave in
// another list, and number 8 has the same address but for case, so 8 is taken out.
const FilterCase kCases[] = {
    {"CrossPostKeysCompareExactly", true, {"other"}, "A@example.org=1", "A@example.org=1", 0},
    {"CrossPostHeldMemberSetToMailIsRemoved", true, {"other"}, "b@example.org=2 z@example.org=9", "z@example.org=9",
     1},
    {"CrossPostNomailMemberStays", true, {"other"}, "c@example.org=3", "c@example.org=3", 0},
    {"CrossPostListNamesLowerCasedListsWithoutMailSkipped", true, {"nobody", "OTHER"},
     "a@example.org=1 b@example.org=2", "", 2},
    {"NoMessagesOrdersByLowerCasedAddress", false, {}, "12 5", "5 12"},
    {"AddressesEqualButForCaseKeepTheLaterIdInTextOrder", false, {}, "3 20", "3"},
    {"EmptyRecipsRemovesNothing", false, {"@0"}, "12 5", "5 12"},
    {"RecipientAddressMatchesWithoutCase", false, {"@1"}, "8 5", "5"},
    {"UnknownAndEmptyMessageIdsAreSkipped", false, {"999", "", "@2"}, "12 5 8", "5 8"},
    {"NoIdResolvesKeepsTheInput", false, {"@1"}, "99 0042", "99 0042"},
    {"UnresolvedIdDroppedPaddedIdUnpadded", false, {}, "005 99 12", "5 12"},
};

class RecipientFilters : public MemberTest, public ::testing::WithParamInterface<FilterCase> {
 protected:
  void SetUp() override {
    MemberTest::SetUp();
    // These two tables must exist before the postings are stored at the end of the set-up.
    create_table("messages");
    create_table("words");
    const struct {
      const char *id, *address, *list, *type, *subtype;
    } members[] = {
        {"21", "a@example.org", "other", "normal", "mail"}, {"22", "b@example.org", "other", "held", "mail"},
        {"23", "c@example.org", "other", "normal", "nomail"}, {"24", "d@example.org", "nobody", "normal", "nomail"},
        {"5", "Alice@example.org", "sales", "normal", "mail"}, {"12", "bob@example.org", "sales", "normal", "mail"},
        {"3", "Carol@example.org", "sales", "normal", "mail"}, {"20", "carol@example.org", "sales", "normal", "mail"},
        {"7", "Dave@example.org", "old", "normal", "mail"},    {"8", "dave@example.org", "sales", "normal", "mail"},
    };
    for (const auto& m : members)
      plant_row(path_of("members"), {{"MemberID", m.id}, {"EmailAddr", m.address}, {"List", m.list},
                                     {"MemberType", m.type}, {"SubType", m.subtype}});
    // Three postings, reached as "@0" to "@2": one without recipients, one whose single number has
    // blanks around it, and one that names a number no member has beside that of bob.
    for (const char* recips : {"", " 7  ", "404 12"}) postings_.push_back(post(recips));
  }

  static std::string post(const std::string& recips) {
    tovel_Messages message;
    message.setAll({{"List", "old"}, {"HdrAll", "Subject: s\r\n"}, {"Body", "b"}, {"Recips", recips}});
    // This function returns a value, so it cannot use ASSERT, which would need a plain return; a
    // failed store is noted and the test goes on.
    EXPECT_EQ(message.createNew(), tovel_success);
    return message.getMessageID();
  }

  std::vector<std::string> postings_;
};

TEST_P(RecipientFilters, ThinTheRecipientsAsTheCaseSays) {
  const FilterCase& c = GetParam();
  tovel_StringList against, words;
  // An item such as "@2" is swapped for the real id of that posting, known only once the set-up
  // has run. at() throws if a case names a posting that does not exist.
  for (const std::string& item : c.against)
    against.push_back(item.rfind('@', 0) == 0 ? postings_.at(std::stoul(item.substr(1))) : item);
  Split(' ', false, c.input, words);
  tovel_Members member;
  std::string got;
  if (c.cross_posting) {
    tovel_StringMap recipients;
    for (const std::string& pair : words) recipients[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
    // Starts at 99, so that an expected 0 must have been written by the call.
    uint32_t removed = 99;
    ASSERT_EQ(member.ReturnMemberIdsAfterCrossPostingPurge(against, removed, recipients), tovel_success);
    EXPECT_EQ(removed, c.removed);
    for (const auto& [address, id] : recipients) got += (got.empty() ? "" : " ") + address + "=" + id;
  } else {
    // An ASSERT inside the lambda leaves the lambda alone, so after a failure the comparison below
    // still runs.
    captured_stderr([&] { ASSERT_EQ(member.ReturnMemberIdsAfterMessagePurge(against, words), tovel_success); });
    Collapse2String(words, " ", got);
  }
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecipientFilters, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

// A list named twice takes each address out once, from a short map and from
// one many times the size of the list.
using CrossPosting = RecipientFilters;

TEST_F(CrossPosting, AListNamedTwiceTakesEachAddressOutOnce) {
  for (int fillers : {0, 60}) {
    tovel_StringMap recipients{{"a@example.org", "1"}, {"A@example.org", "2"}, {"b@example.org", "3"}};
    for (int i = 0; i < fillers; ++i) recipients["r" + std::to_string(i) + "@example.org"] = std::to_string(100 + i);
    tovel_Members member;
    uint32_t removed = 0;
    ASSERT_EQ(member.ReturnMemberIdsAfterCrossPostingPurge({"other", "other"}, removed, recipients), tovel_success);
    EXPECT_EQ(removed, 2u) << fillers;
    EXPECT_EQ(recipients.size(), static_cast<size_t>(fillers) + 1) << fillers;
    EXPECT_EQ(recipients.count("A@example.org"), 1u) << fillers;
  }
}

using MailQuery = MemberTest;

TEST_F(MailQuery, TheListFormGivesEveryMailRowWhateverItsTypeAndFailsForNone) {
  for (const char* type : {"normal", "held", "unsub", "confirm"})
    member_of("sales", std::string(type) + "@example.org", type, "", "SubType", "mail");
  member_of("sales", "quiet@example.org", "normal", "", "SubType", "nomail");
  tovel_Members member;
  // The entry put in beforehand must be gone afterwards, so the call has to replace the list and
  // not add to it.
  tovel_StringList addresses{"stale"};
  member.setList("Sales");
  ASSERT_EQ(member.getAllFromListMail(addresses), tovel_success);
  std::string got;
  Collapse2String(addresses, " ", got);
  // The addresses come in the order the rows were stored. The nomail member is left out, while
  // held, unsub and confirm are all given.
  EXPECT_EQ(got, "normal@example.org held@example.org unsub@example.org confirm@example.org");
  member.setList("empty");
  // A list without rows is a failure, not an empty success, and it still clears what the previous
  // call had left in the list.
  EXPECT_EQ(member.getAllFromListMail(addresses), tovel_failure);
  EXPECT_TRUE(addresses.empty());
  member.setList("");
  EXPECT_EQ(member.getAllFromListMail(addresses), tovel_failure);
}

}  // namespace
