/*
 * Turns a password into self-describing text and checks passwords against such text. Hashing draws
 * a hex salt, decodes it, derives the key and joins scheme, iteration count, salt and hash with
 * "$". Verification splits the text and derives again with the count and salt found there, not
 * with the current constants, so older entries still verify after kIterations changes.
 */
#include "foundation/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <vector>

#include "foundation/conversions.h"

namespace {

const char kScheme[] = "pbkdf2-sha256";
constexpr uint32_t kIterations = 100000;
// Stored forms naming more work than this are refused rather than run.
constexpr uint32_t kMostIterations = 10000000;
constexpr size_t kSaltBytes = 16;
// Parsing demands exactly twice this many hex digits, so changing it makes existing stored forms
// unreadable.
constexpr size_t kHashBytes = 32;

std::string to_hex(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0f];
  }
  return hex;
}

bool is_hex(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Nine digits at most keeps the value within 32 bits: 4294967297 would otherwise narrow to 1 and
// slip under the iteration cap.
bool all_digits(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Needs text that passed is_hex: nibble maps only 0-9 and a-f. "3f" gives 3 << 4 | 15 = 63.
std::vector<unsigned char> from_hex(const std::string& hex) {
  std::vector<unsigned char> bytes(hex.size() / 2);
  auto nibble = [](char c) { return static_cast<unsigned char>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return bytes;
}

bool derive(const std::string& password, const std::vector<unsigned char>& salt, uint32_t iterations,
            unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(kHashBytes), out) == 1;
}

struct stored_parts {
  uint32_t iterations = 0;
  std::string salt;
  std::string hash;
};

// On false, parts may already be partly filled. A further "$" lands in the hash field, where
// is_hex refuses it.
bool split_stored(const std::string& text, stored_parts& parts) {
  const std::string prefix = std::string(kScheme) + "$";
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  size_t second = text.find('$', prefix.size());
  if (second == std::string::npos) return false;
  size_t third = text.find('$', second + 1);
  if (third == std::string::npos) return false;
  std::string iterations = text.substr(prefix.size(), second - prefix.size());
  parts.salt = text.substr(second + 1, third - second - 1);
  parts.hash = text.substr(third + 1);
  if (!all_digits(iterations) || !is_hex(parts.salt) || !is_hex(parts.hash)) return false;
  if (parts.hash.size() != kHashBytes * 2) return false;
  parts.iterations = String2ULong(iterations);
  return parts.iterations > 0 && parts.iterations <= kMostIterations;
}

}  // namespace

std::string RandomHexDigits(size_t count) {
  // Rounds up for odd counts: 5 digits take 3 bytes, giving 6 digits, and substr drops the last.
  std::vector<unsigned char> bytes((count + 1) / 2);
  if (!bytes.empty() && RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return "";
  return to_hex(bytes.data(), bytes.size()).substr(0, count);
}

std::string HashPassword(const std::string& password) {
  if (password.empty()) return "";
  std::string salt_hex = RandomHexDigits(kSaltBytes * 2);
  if (salt_hex.empty()) return "";
  unsigned char hash[kHashBytes];
  // The key is derived from the 16 decoded salt bytes, not their 32 hex digits; VerifyPassword
  // must decode likewise or nothing matches.
  if (!derive(password, from_hex(salt_hex), kIterations, hash)) return "";
  return std::string(kScheme) + "$" + ULong2String(kIterations) + "$" + salt_hex + "$" +
         to_hex(hash, kHashBytes);
}

bool VerifyPassword(const std::string& password, const std::string& stored) {
  stored_parts parts;
  if (password.empty() || !split_stored(stored, parts)) return false;
  unsigned char hash[kHashBytes];
  if (!derive(password, from_hex(parts.salt), parts.iterations, hash)) return false;
  std::vector<unsigned char> expected = from_hex(parts.hash);
  // split_stored has fixed the hash at 64 digits, so expected holds the full 32 bytes read here.
  return CRYPTO_memcmp(hash, expected.data(), kHashBytes) == 0;
}

bool IsStoredPasswordHash(const std::string& text) {
  stored_parts parts;
  return split_stored(text, parts);
}
