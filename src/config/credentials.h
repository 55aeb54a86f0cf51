#pragma once

// Credentials: salted password hashes, API tokens with their digests, and the
// generated first administrator's password. Only hashes and digests are ever
// stored in the configuration; randomness comes from OpenSSL's
// cryptographically secure generator.
//
// Password hash text: "pbkdf2$ITERATIONS$SALT$KEY", where SALT is 16 random
// bytes and KEY the 32-byte PBKDF2-HMAC-SHA-256 of the password, both in
// standard base64 without padding.
//
// Pure functions; call them from any thread.

#include <string>
#include <string_view>

#include "base/status.h"

namespace tw::config {

// Every hash this system writes uses this many iterations.
inline constexpr int kPasswordIterations = 600000;
// Stored hashes with more iterations than this are refused, so that a hash
// cannot make a sign-in check run for minutes.
inline constexpr int kMaxPasswordIterations = 10000000;
// Every API token begins with this prefix.
inline constexpr std::string_view kTokenPrefix = "twk_";

// A fresh salted hash of the password. Fails only when the random source does.
Result<std::string> HashPassword(std::string_view password);

// Whether `password` matches `hash`. A malformed or foreign hash is simply no
// match. The keys are compared in constant time.
bool CheckPassword(std::string_view hash, std::string_view password);

struct NewTokenResult {
  std::string token;   // shown to the operator once
  std::string digest;  // HashToken(token), the only part stored
};

// A fresh API token: kTokenPrefix and 32 random bytes in URL-safe base64
// without padding (47 characters). Fails only when the random source does.
Result<NewTokenResult> NewToken();

// SHA-256 of the whole token text as 64 lower-case hexadecimal digits.
std::string HashToken(std::string_view token);

// 12 random bytes in URL-safe base64 without padding: 16 characters. The
// process aborts if the random source fails, since a predictable password
// would be worse than no start.
std::string RandomPassword();

}  // namespace tw::config
