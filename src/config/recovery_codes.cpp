#include "config/recovery_codes.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "config/base64.h"
#include "config/credentials.h"

namespace tw::config {
namespace {

constexpr size_t kRecoverySaltBytes = 16;
constexpr size_t kGroupLength = 5;
// Random bytes at or above this are drawn again, so that every character
// of the alphabet is equally likely (256 is no multiple of its size).
constexpr unsigned kUnbiasedLimit = 256 - 256 % kRecoveryAlphabet.size();

Status randomFill(std::string& out) {
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size())) == 1) {
    return {};
  }
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return Errorf("random source: {}", text);
}

// One code in its bare form: kRecoveryCodeLength characters of the alphabet.
Result<std::string> randomCode() {
  std::string code;
  std::string pool(2 * kRecoveryCodeLength, '\0');
  while (code.size() < kRecoveryCodeLength) {
    if (Status st = randomFill(pool); !st.ok()) return st;
    for (unsigned char b : pool) {
      if (b >= kUnbiasedLimit || code.size() == kRecoveryCodeLength) continue;
      code += kRecoveryAlphabet[b % kRecoveryAlphabet.size()];
    }
  }
  return code;
}

std::string grouped(std::string_view code) {
  return std::string(code.substr(0, kGroupLength)) + "-" + std::string(code.substr(kGroupLength));
}

// The typed text in the bare form: lower case, without spaces and dashes.
std::string bare(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    if (c == ' ' || c == '-' || c == '\t') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// The stored digest of a bare code: the SHA-256 that API token digests use,
// of the salt's bytes and the code.
std::string digestOf(std::string_view salt, std::string_view code) {
  std::string input(salt);
  input += code;
  return HashToken(input);
}

}  // namespace

Result<NewRecoveryCodesResult> NewRecoveryCodes() {
  std::string salt(kRecoverySaltBytes, '\0');
  if (Status st = randomFill(salt); !st.ok()) return st;
  NewRecoveryCodesResult out;
  out.stored.salt = EncodeBase64(salt, Base64Alphabet::kStd);
  for (size_t i = 0; i < kRecoveryCodeCount; ++i) {
    auto code = randomCode();
    if (!code) return code.error();
    out.codes.push_back(grouped(*code));
    out.stored.digests.push_back(digestOf(salt, *code));
  }
  return out;
}

std::optional<size_t> MatchRecoveryCode(const RecoveryCodes& stored, std::string_view typed) {
  const std::string code = bare(typed);
  if (code.size() != kRecoveryCodeLength) return std::nullopt;
  const std::optional<std::string> salt = DecodeBase64(stored.salt, Base64Alphabet::kStd);
  if (!salt) return std::nullopt;
  const std::string digest = digestOf(*salt, code);
  std::optional<size_t> matched;
  for (size_t i = 0; i < stored.digests.size(); ++i) {
    const std::string& d = stored.digests[i];
    if (d.size() == digest.size() && CRYPTO_memcmp(d.data(), digest.data(), digest.size()) == 0) {
      matched = i;
    }
  }
  return matched;
}

}  // namespace tw::config
