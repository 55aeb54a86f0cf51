#pragma once

// Base64 without padding, in the standard ("+/") and the URL-safe ("-_")
// alphabets: the text form of salts, derived keys, API tokens and generated
// passwords. Encoding and decoding are done by OpenSSL; this layer only
// switches alphabets and drops or refuses the padding.
//
// Pure functions; call them from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace tw::config {

enum class Base64Alphabet { kStd, kUrl };

// The bytes as base64 in the given alphabet, without "=" padding.
std::string EncodeBase64(std::string_view bytes, Base64Alphabet alphabet);

// Decodes unpadded base64 of the given alphabet. Refuses (nullopt) any
// character outside the alphabet, "=" padding included, white space, and
// lengths that no byte string encodes to (4n+1 characters).
std::optional<std::string> DecodeBase64(std::string_view text, Base64Alphabet alphabet);

}  // namespace tw::config
