#pragma once

// Recovery codes: the ten single-use codes a user is shown once when an
// authenticator is enrolled, to sign in with when the authenticator is lost.
// Each is ten characters of an alphabet without look-alikes (lower-case
// letters without i, l and o, digits without 0 and 1), shown as two groups of
// five ("abcde-fghjk"). Only salted SHA-256 digests are stored.
//
// Why a fast hash and not the PBKDF2 of passwords: a sign-in with a recovery
// code checks it against every code of the set, and a sign-in with a second
// factor may cost at most one PBKDF2 on top of the password's. PBKDF2 slows
// the guessing of low-entropy secrets; a recovery code is random with about
// 50 bits, which no stored digest gives away to a guesser of SHA-256, and
// the salt of the set keeps one table of digests from serving every
// installation. The authenticator's own secret is stored beside the digests
// in the same configuration file, so a slower hash would guard nothing that
// reading the file does not already give away.
//
// Pure functions; call them from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json_record.h"
#include "base/status.h"

namespace tw::config {

inline constexpr size_t kRecoveryCodeCount = 10;
inline constexpr size_t kRecoveryCodeLength = 10;
// Characters of a code; the dash of the shown form is not one of them.
inline constexpr std::string_view kRecoveryAlphabet = "23456789abcdefghjkmnpqrstuvwxyz";

// The stored form of one user's codes: the set's salt and the digests of the
// codes not yet used. A used code is struck off by erasing its digest.
struct RecoveryCodes {
  std::string salt;                  // 16 random bytes, standard base64 without padding
  std::vector<std::string> digests;  // hex SHA-256 of the salt's bytes followed by the code

  friend bool operator==(const RecoveryCodes&, const RecoveryCodes&) = default;
};

inline auto JsonFields(const RecoveryCodes*) {
  return std::make_tuple(json::Opt("salt", &RecoveryCodes::salt),
                         json::Opt("digests", &RecoveryCodes::digests));
}

struct NewRecoveryCodesResult {
  std::vector<std::string> codes;  // shown to the user once, in the grouped form
  RecoveryCodes stored;            // the only part kept
};

// A fresh set of kRecoveryCodeCount codes with a fresh salt. Fails only when
// the random source does.
Result<NewRecoveryCodesResult> NewRecoveryCodes();

// The index in `stored.digests` of the code `typed` is, or nullopt. Case,
// spaces and dashes in `typed` do not matter. The typed code is hashed once
// and compared with every digest in constant time, without stopping at a
// match.
std::optional<size_t> MatchRecoveryCode(const RecoveryCodes& stored, std::string_view typed);

}  // namespace tw::config
