// Secrets at rest. A stored password is "pbkdf2-sha256$<iterations>$<salt>$<hash>":
// PBKDF2-HMAC-SHA256 over the password with a random 16-byte salt, salt and
// 32-byte hash in lower-case hex. Verification compares in constant time,
// and an empty password never matches anything. Random material comes from
// the operating system's protected generator (OpenSSL RAND_bytes).
#pragma once

#include <cstddef>
#include <string>

// The stored form of a non-empty password; "" for "" and when the generator
// or the hash fails.
std::string HashPassword(const std::string& password);
// True when the password hashes to the stored form; false for an empty
// password and for anything that is not a stored form.
bool VerifyPassword(const std::string& password, const std::string& stored);
// True when the text has the stored form (so it must not be hashed again).
bool IsStoredPasswordHash(const std::string& text);
// `count` random lower-case hex digits; "" when the generator fails.
std::string RandomHexDigits(size_t count);
