#include "config/credentials.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/random_bytes.h"
#include "config/base64.h"

namespace tw::config {
namespace {

constexpr std::string_view kHashScheme = "pbkdf2";
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
constexpr size_t kTokenBytes = 32;
constexpr size_t kGeneratedPasswordBytes = 12;

// Fills `key` (its size is the length wanted) with PBKDF2-HMAC-SHA-256;
// false when OpenSSL refuses the parameters.
bool derive(std::string_view password, std::string_view salt, int iterations, std::string& key) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(),
                           static_cast<int>(key.size()),
                           reinterpret_cast<unsigned char*>(key.data())) == 1;
}

// The iteration field: decimal digits with an optional sign, in range.
bool parseIterations(std::string_view text, int& out) {
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars rejects a leading '+'. The digit loop
  // then refuses a second sign, as in "+-5".
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits too many for int64_t pass the loop above but set ec here.
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  // Checked before the narrowing cast, so the value fits an int: "+600000" gives 600000, while
  // "0", "-5" and "10000001" are refused.
  if (negative || value < 1 || value > kMaxPasswordIterations) return false;
  out = static_cast<int>(value);
  return true;
}

// Keeps empty fields, so n separators give n + 1 fields: "a$$b" yields "a", "" and "b". The views
// point into `text`, which must outlive them.
std::vector<std::string_view> splitDollar(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t at = text.find('$', start);
    if (at == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  TW_ASSIGN_OR_RETURN(const std::string salt, RandomBytes(kSaltBytes));
  std::string key(kKeyBytes, '\0');
  if (!derive(password, salt, kPasswordIterations, key)) {
    return Error("pbkdf2: the derivation failed");
  }
  return fmt::format("{}${}${}${}", kHashScheme, kPasswordIterations,
                     EncodeBase64(salt, Base64Alphabet::kStd),
                     EncodeBase64(key, Base64Alphabet::kStd));
}

bool CheckPassword(std::string_view hash, std::string_view password) {
  auto fields = splitDollar(hash);
  if (fields.size() != 4 || fields[0] != kHashScheme) return false;
  int iterations = 0;
  if (!parseIterations(fields[1], iterations)) return false;
  auto salt = DecodeBase64(fields[2], Base64Alphabet::kStd);
  auto stored = DecodeBase64(fields[3], Base64Alphabet::kStd);
  // An empty stored key must be refused: comparing zero bytes reports equality, so any password
  // would match.
  if (!salt || !stored || stored->empty()) return false;
  // Sized from the stored key, since CRYPTO_memcmp takes one length for both buffers.
  std::string derived(stored->size(), '\0');
  if (!derive(password, *salt, iterations, derived)) return false;
  return CRYPTO_memcmp(derived.data(), stored->data(), derived.size()) == 0;
}

Result<NewTokenResult> NewToken() {
  TW_ASSIGN_OR_RETURN(const std::string bytes, RandomBytes(kTokenBytes));
  NewTokenResult out;
  out.token = std::string(kTokenPrefix) + EncodeBase64(bytes, Base64Alphabet::kUrl);
  out.digest = HashToken(out.token);
  return out;
}

std::string HashToken(std::string_view token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(token.data(), token.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    // SHA-256 in the default provider does not fail; if it ever did, an
    // empty digest matches no stored token.
    return {};
  }
  std::string hex;
  hex.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // Padding to two digits keeps the length fixed: byte 10 becomes "0a", not "a".
    fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  }
  return hex;
}

std::string RandomPassword() {
  auto bytes = RandomBytes(kGeneratedPasswordBytes);
  if (!bytes) {
    std::fprintf(stderr, "tidewatch: %s\n", bytes.error().message().c_str());
    std::abort();
  }
  return EncodeBase64(*bytes, Base64Alphabet::kUrl);
}

}  // namespace tw::config
