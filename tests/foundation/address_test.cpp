/*
 * Runs tables of addresses through the parsing, validating and name-extracting helpers and
 * compares the strings they hand back as well as their verdicts. The default domain that completes
 * a bare user name is state of the whole process, so the tests that set it clear it before they
 * end and later tests start without one. Extraction takes its default domain as an argument
 * instead.
 */
#include "foundation/address.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/host.h"

namespace {

// The expected user and domain count for refused rows too: "joe@" fails, yet still yields the user
// "joe".
struct ParseCase {
  const char* default_domain;
  std::string address;
  bool ok;
  const char* user;
  const char* domain;
};

TEST(ParseEmailAddress, Cases) {
  const ParseCase cases[] = {
      {"d.x", "abc", false, "", ""},
      {"d.x", "@abc", false, "", ""},
      {"d.x", "joe@", false, "joe", ""},
      {"d.x", "joebloggs", true, "joebloggs", "d.x"},
      {"dx", "joebloggs", true, "joebloggs", "dx.dx"},
      {"", "joebloggs", false, "joebloggs", ""},
      {"d.x", "Joe@HX ", true, "Joe", "hx.d.x"},
      {"", "Joe@HX.COM", true, "Joe", "hx.com"},
      {"", "joe@h x.com", false, "joe", "h x.com"},
      {"", "jo e@hx.com", true, "jo e", "hx.com"},
      {"", "a@b@hx.com", true, "a@b", "hx.com"},
      {"", "joe@hx", false, "joe", "hx"},
      {"", "joe@hx.com\t", false, "", ""},
      {"d.x", "abcd", true, "abcd", "d.x"},
      {"", "a@b.", true, "a", "b."},
  };
  for (const auto& c : cases) {
    setDefaultDomainName(c.default_domain);
    std::string user, domain;
    EXPECT_EQ(parseEmailAddress(c.address, user, domain), c.ok ? tovel_success : tovel_failure)
        << c.address << " with " << c.default_domain;
    EXPECT_EQ(user, c.user) << c.address;
    EXPECT_EQ(domain, c.domain) << c.address;
    // Has to run while this row's default domain is still set: "joebloggs" is accepted under "d.x"
    // and refused under "".
    EXPECT_EQ(validateEmailAddress(c.address), c.ok ? tovel_success : tovel_failure);
  }
  setDefaultDomainName("");
}

TEST(ParseEmailAddress, DefaultDomainIsStoredLowerCase) {
  setDefaultDomainName("Example.ORG");
  std::string domain;
  EXPECT_EQ(getDomainFromEmailAddress("joey", domain), tovel_success);
  EXPECT_EQ(domain, "example.org");
  setDefaultDomainName("");
}

TEST(ParseEmailAddress, ControlCharactersAreRefusedEverywhere) {
  // The explicit length of 11 keeps the embedded NUL; built from the bare literal, the string
  // would end after "jo".
  const std::string bad[] = {"joe\r@hx.com", "joe@hx.com\r\nRCPT TO:<x@y.z>", std::string("jo\0e@hx.com", 11),
                             "joe@hx.com\n", "jo\te@hx.com", "joe\x7f@hx.com", "joe@hx\x01.com"};
  for (const auto& address : bad) {
    std::string user = "untouched", domain = "untouched";
    EXPECT_EQ(parseEmailAddress(address, user, domain), tovel_failure);
    // The old value survives, so the refusal comes before the user is written, unlike "joe@",
    // which fails with its user filled in.
    EXPECT_EQ(user, "untouched");
    EXPECT_EQ(parseEmailAddressUserNameOnly(address, user), tovel_failure);
    EXPECT_FALSE(IsValidEmailAdress(address));
  }
}

// Needs no usable domain: "joe@" passes here though the full parse refuses it. A user must still
// be found, so "@abcd" fails.
TEST(ParseEmailAddressUserNameOnly, Cases) {
  struct {
    const char* address;
    bool ok;
    const char* user;
  } cases[] = {{"abc", false, ""},       {"@abcd", false, ""},      {"joe@", true, "joe"},
               {"joebloggs", true, "joebloggs"}, {"a@b@c.d", true, "a@b"}, {"Joe@HX", true, "Joe"}};
  for (const auto& c : cases) {
    std::string user;
    EXPECT_EQ(parseEmailAddressUserNameOnly(c.address, user), c.ok ? tovel_success : tovel_failure) << c.address;
    EXPECT_EQ(user, c.user) << c.address;
  }
}

TEST(IsValidEmailAdress, Cases) {
  struct {
    const char* address;
    bool valid;
  } cases[] = {{"", false},           {"a@hx", false},        {"a@hx.com", true},    {"a@@hx.com", true},
               {"a@hx.com@", true},   {"a@b@hx.com", false},  {"@hx.com", false},    {"a hx.com", false},
               {"a@h x.com", true},   {"a@hx.com\t", false},  {"a@hx.com\n", false}, {"a@hx.com\r", false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidEmailAdress(c.address), c.valid) << c.address;
}

struct ExtractCase {
  const char* default_domain;
  const char* value;
  const char* address;
  const char* name;
};

TEST(ExtractEmailAddressAndName, Cases) {
  // The default domain is added only where no @ is present, so "jb" under "hx" becomes "jb@hx".
  // Unclosed brackets, quotes and parentheses still give a result, and blanks inside the angle
  // brackets stay in the address.
  const ExtractCase cases[] = {
      {"", "Joe Bloggs <jb@hx>", "jb@hx", "Joe Bloggs"},
      {"", "\"Joe Bloggs\" <jb@hx>", "jb@hx", "Joe Bloggs"},
      {"", "jb@hx (Joe)", "jb@hx", "Joe"},
      {"", "jb@hx", "jb@hx", ""},
      {"", "Joe <jb@hx", "jb@hx", "Joe"},
      {"", "<jb@hx", "jb@hx", ""},
      {"hx", "Joe <jb>", "jb@hx", "Joe"},
      {"hx", "jb", "jb@hx", ""},
      {"", "\" <jb@hx>", "jb@hx", "\""},
      {"", " <<jb@hx>> ", "jb@hx", ">"},
      {"", "Joe (the man) <jb@hx>", "jb@hx", "Joe (the man)"},
      {"", " jb@hx  (Joe (J) Bloggs) ", "jb@hx", "Joe (J) Bloggs"},
      {"", "jb@hx (Joe", "jb@hx", "Joe"},
      {"", "Joe < jb@hx >", " jb@hx ", "Joe"},
      {"", "jb@hx>>>", "jb@hx", ""},
      {"", "<", "", ""},
      {"", "", "", ""},
      {"", "<>", "", ""},
      {"", "\"Joe", "\"Joe", ""},
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that both outputs are overwritten, even when the result is empty.
    std::string address = "x", name = "x";
    ExtractEmailAddressAndName(c.default_domain, c.value, address, name);
    EXPECT_EQ(address, c.address) << "[" << c.value << "]";
    EXPECT_EQ(name, c.name) << "[" << c.value << "]";
  }
}

TEST(ExtractEmailAddressAndName, QuotedNameIsCutAtAThousandCharacters) {
  std::string long_name(1500, 'n');
  std::string address, name;
  // Only the name is shortened; the address after the closing quote is still found.
  ExtractEmailAddressAndName("", "\"" + long_name + "\" <jb@hx>", address, name);
  EXPECT_EQ(name, std::string(1000, 'n'));
  EXPECT_EQ(address, "jb@hx");
}

TEST(ExtractFirstNameFromString, Cases) {
  // Leading blanks are skipped and a blank ends the name, but a tab does not; a string of blanks
  // alone comes back whole.
  struct {
    const char* full;
    const char* first;
  } cases[] = {{"  Mary Ann Smith", "Mary"}, {"   ", "   "}, {"", ""}, {"Joe", "Joe"}, {"Joe\tB", "Joe\tB"}};
  for (const auto& c : cases) {
    std::string first = "x";
    ExtractFirstNameFromString(c.full, first);
    EXPECT_EQ(first, c.first) << c.full;
  }
}

}  // namespace
