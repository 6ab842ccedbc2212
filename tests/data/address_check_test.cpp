// The keyed check of personal addresses: the letters follow the HMAC over the
// lower-cased list part and the id under the stored secret; a database without
// a secret gets one stored at first need; a changed secret changes the checks.
#include "data/address_check.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "data/config.h"
#include "data_fixture.h"
#include "foundation/vocab.h"

namespace {

class AddressCheck : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    // Each test starts without a key remembered from an earlier one, so its checks depend on the
    // secret in its own database.
    ForgetAddressKey();
  }

  // Computes the check independently: HMAC-SHA256 of the text under the key, then one letter for
  // each of the first eight digest bytes. A byte of 200 gives 200 % 26 = 18, the letter S. The
  // caller passes the text already lower-cased and joined with a hyphen.
  static std::string expected_check(const std::string& key, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &length);
    std::string check;
    for (int i = 0; i < 8; ++i) check.push_back(static_cast<char>('A' + digest[i] % 26));
    return check;
  }
};

TEST_F(AddressCheck, LettersFollowTheKeyedHashOfTheLoweredListAndId) {
  tovel_Config config;
  ASSERT_EQ(config.QuickSet(str.config.AddressKey, "00112233"), tovel_success);
  const std::string check = PersonalAddressCheck("My-List", "123");
  // The secret is used as its eight characters, not decoded from hexadecimal.
  EXPECT_EQ(check, expected_check("00112233", "my-list-123"));
  EXPECT_EQ(check.size(), 8u);
  EXPECT_NE(check, PersonalAddressCheck("my-list", "124"));
  EXPECT_NE(check, PersonalAddressCheck("confirm", "123"));
}

TEST_F(AddressCheck, MatchesInAnyCaseButNeverAWrongShortOrEmptyCheck) {
  const std::string check = PersonalAddressCheck("list", "7");
  ASSERT_EQ(check.size(), 8u);
  std::string lowered = check;
  // The check holds only A to Z, so a fixed offset lowers it.
  for (char& c : lowered) c = static_cast<char>(c - 'A' + 'a');
  std::string changed = check;
  // Takes the next letter, with Z wrapping to A, so that the check is wrong in one place but keeps
  // its length and alphabet.
  changed[3] = changed[3] == 'Z' ? 'A' : static_cast<char>(changed[3] + 1);
  // Each false row spoils one thing: a letter, the length (7, 9 or 0), the id or the list.
  struct Case {
    std::string list, id, check;
    bool matches;
  } cases[] = {{"list", "7", check, true},         {"LIST", "7", lowered, true},
               {"list", "7", changed, false},      {"list", "7", check.substr(0, 7), false},
               {"list", "7", check + "A", false},  {"list", "7", "", false},
               {"list", "", check, false},         {"other", "7", check, false}};
  for (const Case& c : cases)
    EXPECT_EQ(PersonalAddressCheckMatches(c.list, c.id, c.check), c.matches) << c.list << " " << c.id << " " << c.check;
}

TEST_F(AddressCheck, AMissingSecretIsMadeAndStoredOnce) {
  tovel_Config config;
  ASSERT_EQ(config.QuickValue(str.config.AddressKey, ""), "");
  const std::string first = PersonalAddressCheck("list", "1");
  ASSERT_EQ(first.size(), 8u);
  const std::string stored = config.QuickValue(str.config.AddressKey, "");
  EXPECT_EQ(stored.size(), 64u);
  EXPECT_EQ(first, expected_check(stored, "list-1"));
  ForgetAddressKey();
  // Only the stored secret can give the same letters again; a newly made one would change them.
  EXPECT_EQ(PersonalAddressCheck("list", "1"), first);
}

TEST_F(AddressCheck, AWrittenSecretIsSeenAtOnce) {
  tovel_Config config;
  ASSERT_EQ(config.QuickSet(str.config.AddressKey, "aaaa"), tovel_success);
  const std::string before = PersonalAddressCheck("list", "1");
  // No ForgetAddressKey follows: the write alone must make the next check use the new secret.
  ASSERT_EQ(config.QuickSet(str.config.AddressKey, "bbbb"), tovel_success);
  EXPECT_EQ(PersonalAddressCheck("list", "1"), expected_check("bbbb", "list-1"));
  EXPECT_NE(PersonalAddressCheck("list", "1"), before);
}

}  // namespace
