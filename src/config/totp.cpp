#include "config/totp.h"

#include <array>
#include <chrono>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace tw::config {
namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int kBase32Bits = 5;
// Powers of ten up to the longest code RFC 6238 defines (its vectors have 8).
constexpr std::array<uint32_t, 10> kPowersOfTen = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// The value of one base32 character; -1 outside the alphabet.
int base32Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

bool allDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Result<std::string> NewTotpSecret() {
  std::string key(kTotpSecretBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return Errorf("random source: {}", text);
  }
  return EncodeBase32(key);
}

std::string EncodeBase32(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + kBase32Bits - 1) / kBase32Bits);
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= kBase32Bits) {
      bits -= kBase32Bits;
      out += kBase32Alphabet[(buffer >> bits) & 0x1f];
    }
  }
  if (bits > 0) out += kBase32Alphabet[(buffer << (kBase32Bits - bits)) & 0x1f];
  return out;
}

std::optional<std::string> DecodeBase32(std::string_view text) {
  // A last group of 1, 3 or 6 characters carries too few bits for a byte
  // more than the group before it, so no encoder writes one.
  const size_t tail = text.size() % 8;
  if (tail == 1 || tail == 3 || tail == 6) return std::nullopt;
  std::string out;
  out.reserve(text.size() * kBase32Bits / 8);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base32Value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << kBase32Bits) | static_cast<uint32_t>(v);
    bits += kBase32Bits;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  // The bits past the last whole byte are zero in what an encoder writes.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string TotpUri(std::string_view secret, std::string_view account_name) {
  // The label's issuer prefix and the name are one path segment; the name
  // is encoded whole, its colons and spaces included, so that it cannot
  // pose as another issuer.
  const std::string name = boost::urls::encode(account_name, boost::urls::unreserved_chars);
  std::string uri = "otpauth://totp/";
  uri += kTotpIssuer;
  uri += ':';
  uri += name;
  uri += "?secret=";
  uri += secret;  // base32 needs no encoding
  uri += "&issuer=";
  uri += kTotpIssuer;
  return uri;
}

int64_t TotpStep(WallTime now) {
  const int64_t seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  // Floor division, so that a moment before 1970 is no step of its own.
  return seconds >= 0 ? seconds / kTotpStepSeconds
                      : (seconds - kTotpStepSeconds + 1) / kTotpStepSeconds;
}

std::string TotpCode(std::string_view key, int64_t step, int digits) {
  std::array<unsigned char, 8> counter{};
  const auto value = static_cast<uint64_t>(step);
  for (size_t i = 0; i < counter.size(); ++i) {
    counter[counter.size() - 1 - i] = static_cast<unsigned char>(value >> (8 * i));
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter.data(), counter.size(),
           mac, &mac_len) == nullptr ||
      mac_len < 20) {
    // HMAC-SHA-1 of the default provider does not fail; if it ever did, an
    // empty code matches no typed one.
    return {};
  }
  // RFC 4226's dynamic truncation: four bytes at the offset the last
  // nibble names, without the top bit.
  const unsigned offset = mac[mac_len - 1] & 0x0f;
  const uint32_t binary = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) |
                          (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                          (static_cast<uint32_t>(mac[offset + 2]) << 8) |
                          static_cast<uint32_t>(mac[offset + 3]);
  const int width = digits < 1 ? 1 : (digits > 9 ? 9 : digits);
  std::string code = std::to_string(binary % kPowersOfTen[static_cast<size_t>(width)]);
  code.insert(0, static_cast<size_t>(width) - code.size(), '0');
  return code;
}

std::optional<int64_t> AcceptTotp(std::string_view secret, std::string_view code, WallTime now,
                                  int64_t last_used_step) {
  if (code.size() != static_cast<size_t>(kTotpDigits) || !allDigits(code)) return std::nullopt;
  const std::optional<std::string> key = DecodeBase32(secret);
  if (!key || key->empty()) return std::nullopt;
  const int64_t present = TotpStep(now);
  std::optional<int64_t> matched;
  for (int64_t step = present - kTotpDriftSteps; step <= present + kTotpDriftSteps; ++step) {
    const std::string expected = TotpCode(*key, step);
    const bool same = expected.size() == code.size() &&
                      CRYPTO_memcmp(expected.data(), code.data(), code.size()) == 0;
    if (same && step > last_used_step) matched = step;
  }
  return matched;
}

}  // namespace tw::config
