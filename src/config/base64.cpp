#include "config/base64.h"

#include <openssl/evp.h>

namespace tw::config {
namespace {

// OpenSSL takes lengths as int; longer texts are refused rather than cut.
constexpr size_t kMaxText = 1 << 30;

bool inAlphabet(char c, Base64Alphabet alphabet) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (alphabet == Base64Alphabet::kStd) return c == '+' || c == '/';
  return c == '-' || c == '_';
}

}  // namespace

std::string EncodeBase64(std::string_view bytes, Base64Alphabet alphabet) {
  // EVP_EncodeBlock writes 4 characters per started group of 3 bytes and a
  // terminating NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  if (alphabet == Base64Alphabet::kUrl) {
    for (char& c : out) {
      if (c == '+') c = '-';
      if (c == '/') c = '_';
    }
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text, Base64Alphabet alphabet) {
  // EVP_DecodeBlock would skip surrounding white space and accept padding,
  // so the alphabet is checked here first.
  for (char c : text) {
    if (!inAlphabet(c, alphabet)) return std::nullopt;
  }
  if (text.size() % 4 == 1 || text.size() > kMaxText) return std::nullopt;
  size_t pad = (4 - text.size() % 4) % 4;
  std::string padded(text);
  padded.append(pad, '=');
  if (alphabet == Base64Alphabet::kUrl) {
    for (char& c : padded) {
      if (c == '-') c = '+';
      if (c == '_') c = '/';
    }
  }
  std::string out(padded.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts the padding as zero bytes; they are not part of the data.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace tw::config
