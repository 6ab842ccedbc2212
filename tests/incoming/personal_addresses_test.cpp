// Personal addresses read back: every form the server issues (id followed by
// its 8-letter check) gives its id and list; a changed letter, a missing or
// one-letter check, a trailing "-" or the check of another list are still the
// form but give an empty id; unknown lists and id 0 are not the form. Also
// the member-id trace and the Message-Id template.
#include "incoming/personal_addresses.h"

#include <gtest/gtest.h>

#include "foundation/conversions.h"

#include "incoming/one_incoming.h"
#include "incoming_fixture.h"

namespace {

class PersonalAddresses : public IncomingTest {};

using parser = bool (*)(const std::string&, std::string&, std::string&);

struct address_case {
  const char* what;
  parser parse;
  std::string address;
  bool recognised;
  std::string id, list;
};

std::string changed_letter(std::string check) {
  check[2] = check[2] == 'Z' ? 'A' : static_cast<char>(check[2] + 1);
  return check;
}

TEST_F(PersonalAddresses, EachIssuedFormParsesBackAndOthersGiveAnEmptyIdOrNothing) {
  const std::string my = PersonalAddressCheck("mylist", "1234");
  const std::string dashed = PersonalAddressCheck("my-list", "77");
  const std::string confirm = PersonalAddressCheck("confirm", "1234");
  const std::string message = PersonalAddressCheck("message", "1234");
  ASSERT_EQ(my.size(), 8u);
  const address_case cases[] = {
      {"leave", IsUnsubMail, "leave-mylist-1234" + my + "@lists.example", true, "1234", "mylist"},
      {"leave in capitals", IsUnsubMail, "LEAVE-MYLIST-1234" + my + "@LISTS.EXAMPLE", true, "1234", "mylist"},
      {"leave, lower-case check", IsUnsubMail, "leave-mylist-1234" + ToLowerCase(my), true, "1234", "mylist"},
      {"leave, leading zeros", IsUnsubMail, "leave-mylist-001234" + my, true, "1234", "mylist"},
      {"leave, list with a dash", IsUnsubMail, "leave-my-list-77" + dashed + "@x.example", true, "77", "my-list"},
      {"purge", IsPurgeMail, "purge-mylist-1234" + my + "@lists.example", true, "1234", "mylist"},
      {"confirm", IsConfirmMail, "tovel-confirm-1234" + confirm + "@lists.example", true, "1234", "confirm"},
      {"list bounce", IsBounceMail, "bounce-mylist-1234" + my + "@lists.example", true, "1234", "mylist"},
      {"server bounce", IsBounceMail, "bounce-message-1234" + message + "@lists.example", true, "1234", "message"},
      {"changed letter", IsUnsubMail, "leave-mylist-1234" + changed_letter(my), true, "", "mylist"},
      {"no check", IsUnsubMail, "leave-mylist-1234@lists.example", true, "", "mylist"},
      {"one-letter check", IsUnsubMail, "leave-mylist-1234" + my.substr(0, 1), true, "", "mylist"},
      {"trailing dash", IsUnsubMail, "leave-mylist-1234-@lists.example", true, "", "mylist"},
      {"check of another list", IsUnsubMail, "leave-my-list-1234" + my, true, "", "my-list"},
      {"check of another id", IsPurgeMail, "purge-mylist-1235" + my, true, "", "mylist"},
      {"bounce without check", IsBounceMail, "bounce-mylist-1234@lists.example", true, "", "mylist"},
      {"bounce, confirm check", IsBounceMail, "bounce-message-1234" + confirm, true, "", "message"},
      {"unknown list", IsUnsubMail, "leave-other-1234" + my, false, "", ""},
      {"empty list", IsUnsubMail, "leave--1234" + my, false, "", ""},
      {"id 0", IsUnsubMail, "leave-mylist-0" + my, false, "", ""},
      {"no id", IsUnsubMail, "leave-mylist-" + my, false, "", ""},
      {"signed id", IsUnsubMail, "leave-mylist-+1234" + my, false, "", ""},
      {"one-character id piece", IsUnsubMail, "leave-mylist-5@lists.example", false, "", ""},
      {"other prefix", IsUnsubMail, "purge-mylist-1234" + my, false, "", ""},
      {"text before the prefix", IsBounceMail, "x-bounce-mylist-1234" + my, false, "", ""},
      {"too short", IsBounceMail, "b-1", false, "", ""},
  };
  for (const address_case& c : cases) {
    std::string id = "untouched", list = "untouched";
    const bool recognised = c.parse(c.address, id, list);
    EXPECT_EQ(recognised, c.recognised) << c.what;
    if (!c.recognised || !recognised) continue;
    EXPECT_EQ(id, c.id) << c.what;
    EXPECT_EQ(list, c.list) << c.what;
  }
}

TEST_F(PersonalAddresses, TheServerCacheFallsBackToThePersonalForms) {
  const std::string check = PersonalAddressCheck("mylist", "42");
  std::string list, type, priority;
  ASSERT_EQ(Cache->CommandAddressLookup("leave-mylist-42" + check, list, type, priority), tovel_success);
  EXPECT_EQ(list + "|" + type, "mylist|unsubscribe");
  ASSERT_EQ(Cache->CommandAddressLookup("purge-mylist-42", list, type, priority), tovel_success);
  EXPECT_EQ(list + "|" + type, "mylist|purge");
  ASSERT_EQ(Cache->CommandAddressLookup("tovel-confirm-42" + PersonalAddressCheck("confirm", "42"), list, type,
                                        priority),
            tovel_success);
  EXPECT_EQ(list + "|" + type, "confirm|confirm");
  EXPECT_NE(Cache->CommandAddressLookup("leave-nolist-42" + check, list, type, priority), tovel_success);
}

TEST_F(PersonalAddresses, TheMemberIdTraceIsTheNumberAfterItsMarker) {
  struct trace_case {
    bool in_body;
    std::string text;
    bool found;
    std::string id;
  } cases[] = {
      {true, "quoted <TOVEL-0042-17-2026.01.01 and more", true, "42"},
      {true, "<TOVEL-no digit", true, "0"},
      {true, "<TOVEL--25-1", true, "0"},
      {true, "<TOVEL-+25-1", true, "0"},
      {true, "only <tovel-42- in lower case", false, ""},
      {false, "Subject: x\nMessage-Id: <TOVEL-9-1-x@y>\n", true, "9"},
      {false, "Message-ID: <TOVEL-9-1-x@y>", false, ""},
      {true, "Message-Id: <TOVEL-9-1-x@y>", true, "9"},
  };
  for (const trace_case& c : cases) {
    std::string id = "untouched";
    EXPECT_EQ(tovel_OneIncoming::ExtractMemberId(c.in_body, c.text, id), c.found) << c.text;
    EXPECT_EQ(id, c.id) << c.text;
  }
}

TEST_F(PersonalAddresses, TraceChecksFollowTheDigitsAndHoldForTheMembersOwnList) {
  const std::string id = member_of("mylist", "ann@example.org", "normal");
  const std::string right = PersonalAddressCheck("mylist", id);
  EXPECT_EQ(MemberTraceCheck(true, "<TOVEL-" + id + right + "-5-x>"), right);
  EXPECT_EQ(MemberTraceCheck(true, "<TOVEL-" + id + "-5-x>"), "");
  EXPECT_TRUE(MemberTraceIsChecked(id, right));
  EXPECT_FALSE(MemberTraceIsChecked(id, PersonalAddressCheck("my-list", id)));
  EXPECT_FALSE(MemberTraceIsChecked(id, ""));
  EXPECT_FALSE(MemberTraceIsChecked("999", PersonalAddressCheck("mylist", "999")));
}

TEST_F(PersonalAddresses, TheMessageIdTemplateLeavesItsTagsForTheMerge) {
  const std::string first = DefaultMessageId();
  EXPECT_EQ(first.rfind("<TOVEL-$subst('Recip.MemberIDChar')-$subst('Outmail.MessageID')-", 0), 0u) << first;
  EXPECT_NE(first.find("--$subst('recip.poundemail')@$subst('site.domainname')>"), std::string::npos) << first;
  // "<E-" + tags, then "%Y.%m.%d-%H.%M.%S" (19 characters) before the "--".
  const size_t stamp = first.find("$subst('Outmail.MessageID')-") + 28;
  EXPECT_EQ(first.substr(stamp + 19, 2), "--") << first;
  EXPECT_EQ(first[stamp + 4], '.');
  EXPECT_EQ(first[stamp + 10], '-');
}

}  // namespace
