#include "data/address_check.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <mutex>

#include "data/config.h"
#include "db/table.h"
#include "foundation/password_hash.h"
#include "foundation/conversions.h"
#include "foundation/vocab.h"

namespace {

// 256 bits, as the database creation makes it.
constexpr size_t kSecretDigits = 64;

struct held_secret {
  std::recursive_mutex lock;  // re-entered when storing a new secret forgets the old one
  std::string directory;  // the database the secret belongs to
  std::string secret;
};

held_secret& secret_store() {
  static held_secret store;
  return store;
}

// The secret of the current database, read or made under the store's lock.
std::string current_secret() {
  held_secret& store = secret_store();
  const std::string directory = tovel_Table::GetDatabaseDirectory();
  std::lock_guard<std::recursive_mutex> guard(store.lock);
  if (!store.secret.empty() && store.directory == directory) return store.secret;
  tovel_Config config;
  std::string secret = config.QuickValue(str.config.AddressKey, "");
  if (secret.empty()) {
    secret = RandomHexDigits(kSecretDigits);
    if (secret.size() != kSecretDigits) return "";
    tovel_Config writer;
    // Stored before use: a check issued from a secret that is not stored
    // would never match after a restart.
    if (writer.QuickSet(str.config.AddressKey, secret) != tovel_success) return "";
  }
  store.directory = directory;
  store.secret = secret;
  return secret;
}

}  // namespace

std::string PersonalAddressCheck(const std::string& list_part, const std::string& member_id) {
  const std::string secret = current_secret();
  if (secret.empty()) return "";
  const std::string text = ToLowerCase(list_part) + "-" + member_id;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &digest_length) == nullptr ||
      digest_length < kPersonalAddressCheckLength)
    return "";
  std::string check(kPersonalAddressCheckLength, 'A');
  for (size_t i = 0; i < kPersonalAddressCheckLength; ++i) check[i] = static_cast<char>('A' + digest[i] % 26);
  return check;
}

bool PersonalAddressCheckMatches(const std::string& list_part, const std::string& member_id,
                                 const std::string& check) {
  if (member_id.empty() || check.size() != kPersonalAddressCheckLength) return false;
  const std::string expected = PersonalAddressCheck(list_part, member_id);
  if (expected.empty()) return false;
  // Constant-time over the 8 letters: the check guards membership changes.
  unsigned char difference = 0;
  for (size_t i = 0; i < kPersonalAddressCheckLength; ++i) {
    char c = check[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    difference |= static_cast<unsigned char>(c ^ expected[i]);
  }
  return difference == 0;
}

void ForgetAddressKey() {
  held_secret& store = secret_store();
  std::lock_guard<std::recursive_mutex> guard(store.lock);
  store.secret.clear();
  store.directory.clear();
}
