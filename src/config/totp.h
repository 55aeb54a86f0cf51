#pragma once

// Authenticator codes (RFC 6238 TOTP): the shared secret a user's
// authenticator app is enrolled with, the otpauth:// address its QR code
// carries, and the check of a typed code. Codes are six digits from an
// HMAC-SHA-1 of the 30-second step since the Unix epoch; a code of the step
// before or after the present one is accepted too, for clocks that drift.
// The secret's text form is base32 (RFC 4648, upper case, no padding), the
// form authenticator apps read; only Tidewatch's own secrets are decoded, so
// the decoder is strict.
//
// The caller keeps the step of the last code it accepted for each user and
// hands it back, so that a code, once used, is refused for the rest of its
// window.
//
// Pure functions; call them from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/time_text.h"

namespace tw::config {

inline constexpr int kTotpDigits = 6;
inline constexpr int64_t kTotpStepSeconds = 30;
// Steps either side of the present one whose codes are accepted.
inline constexpr int64_t kTotpDriftSteps = 1;
// The length of a new secret: the 160 bits RFC 4226 recommends for SHA-1.
inline constexpr size_t kTotpSecretBytes = 20;
// The issuer authenticator apps show beside the account name.
inline constexpr std::string_view kTotpIssuer = "Tidewatch";

// A fresh secret: kTotpSecretBytes random bytes as base32 (32 characters).
// Fails only when the random source does.
Result<std::string> NewTotpSecret();

// The bytes as base32 in RFC 4648's alphabet, upper case, without "=".
std::string EncodeBase32(std::string_view bytes);

// Decodes unpadded upper-case base32. Refuses (nullopt) any character outside
// the alphabet, "=" and lower case included, and lengths that no byte string
// encodes to (8n+1, 8n+3 and 8n+6 characters) or whose unused last bits
// are not zero.
std::optional<std::string> DecodeBase32(std::string_view text);

// The address an authenticator app enrols from:
// "otpauth://totp/Tidewatch:NAME?secret=SECRET&issuer=Tidewatch", with the
// account name percent-encoded.
std::string TotpUri(std::string_view secret, std::string_view account_name);

// The step `now` falls in: whole kTotpStepSeconds since the Unix epoch.
int64_t TotpStep(WallTime now);

// The code of `step` for the raw key bytes, `digits` long with leading zeros
// (RFC 6238 with HMAC-SHA-1; its test vectors have eight digits).
std::string TotpCode(std::string_view key, int64_t step, int digits = kTotpDigits);

// The step whose code `code` is, when `code` is kTotpDigits digits matching
// the step of `now` or one within kTotpDriftSteps of it, and that step is
// later than `last_used_step` (a code already used is refused). nullopt for a
// wrong, replayed or malformed code or an undecodable secret. Every candidate
// step is computed and compared in constant time.
std::optional<int64_t> AcceptTotp(std::string_view secret, std::string_view code, WallTime now,
                                  int64_t last_used_step);

}  // namespace tw::config
