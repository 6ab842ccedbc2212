// The stored password form: salted, verified in constant time, never matched
// by an empty password, recognised so that it is not hashed twice.
#include "foundation/password_hash.h"

#include <gtest/gtest.h>

TEST(PasswordHash, VerifiesOnlyTheRightPasswordAndSaltsEachHash) {
  const std::string stored = HashPassword("open sesame");
  // Searching backwards from position 0 can match only at the start, so the prefix must open the
  // string.
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$100000$", 0), 0u) << stored;
  EXPECT_TRUE(IsStoredPasswordHash(stored));
  EXPECT_TRUE(VerifyPassword("open sesame", stored));
  EXPECT_FALSE(VerifyPassword("open sesamE", stored));
  EXPECT_FALSE(VerifyPassword("", stored));
  // A second hash of the same password differs, so stored forms cannot be compared with each
  // other; VerifyPassword has to do it.
  EXPECT_NE(HashPassword("open sesame"), stored);
}

TEST(PasswordHash, EmptyAndMalformedFormsNeverMatch) {
  EXPECT_EQ(HashPassword(""), "");
  const std::string good = HashPassword("x");
  // The last entry is a valid hash of "x" with its first 13 characters, the length of
  // "pbkdf2-sha256", put in capitals: the case of that name alone must make it fail.
  const std::string malformed[] = {
      "", "x", "pbkdf2-sha256$", "pbkdf2-sha256$0$00$" + std::string(64, '0'),
      "pbkdf2-sha256$100$zz$" + std::string(64, '0'), "pbkdf2-sha256$100$00$" + std::string(63, '0'),
      "pbkdf2-sha256$99999999999$00$" + std::string(64, '0'), "PBKDF2-SHA256" + good.substr(13)};
  for (const std::string& text : malformed) {
    EXPECT_FALSE(IsStoredPasswordHash(text)) << text;
    EXPECT_FALSE(VerifyPassword("x", text)) << text;
  }
}

TEST(PasswordHash, RandomHexDigitsHaveTheLengthAsked) {
  EXPECT_EQ(RandomHexDigits(64).size(), 64u);
  EXPECT_EQ(RandomHexDigits(7).size(), 7u);
  EXPECT_NE(RandomHexDigits(32), RandomHexDigits(32));
}
