/*
 * Tests password hashes and tokens by their written form as well as by behaviour. A stored hash is
 * four fields joined by '$': scheme, iteration count, salt and key, the last two in unpadded
 * base64. Round trips through HashPassword and CheckPassword would miss a mistake common to both,
 * so keys derived by other tools pin the format too. In the same way NewToken's digest is compared
 * with HashToken, which is itself held to known SHA-256 values. The tests share constants and two
 * helpers but no mutable state, so their order does not matter.
 */
#include "config/credentials.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/base64.h"

namespace tw::config {
namespace {

// Keeps empty fields, so a stray separator changes the count: "a$" gives {"a", ""} and "" gives
// one empty field. Dropping empties would let a hash with an extra '$' pass the four-field check.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1) {
    fields.push_back(text.substr(start, at - start));
  }
  // The rest after the last separator. When the text ends in one, start equals the size and substr
  // returns an empty string rather than throwing.
  fields.push_back(text.substr(start));
  return fields;
}

// Accepts the URL-safe base64 alphabet without '=', '+' or '/'. Empty text passes, so callers
// check the length as well.
bool onlyUrlSafe(const std::string& text) {
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Made with Python, independently of this code:
//   salt = bytes(range(16))
//   key = hashlib.pbkdf2_hmac("sha256", b"tidewatch fixture", salt, 100000, 32)
//   "pbkdf2$100000$" + b64encode(salt).rstrip("=") + "$" + b64encode(key).rstrip("=")
// and checked against `openssl kdf -keylen 32 -kdfopt digest:SHA256
// -kdfopt pass:"tidewatch fixture" -kdfopt hexsalt:000102...0f -kdfopt iter:100000 PBKDF2`.
constexpr char kForeignHash[] =
    "pbkdf2$100000$AAECAwQFBgcICQoLDA0ODw$eG8pnST95Ga0ctiX+naJe07DWf7YZWd+nrLYLeZvl2E";
constexpr char kForeignPassword[] = "tidewatch fixture";

TEST(CredentialsTest, HashPasswordForm) {
  auto a = HashPassword("hunter2 hunter2");
  auto b = HashPassword("hunter2 hunter2");
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_NE(*a, *b) << "each hash has a fresh salt";
  for (const std::string& hash : {*a, *b}) {
    SCOPED_TRACE(hash);
    auto fields = split(hash, '$');
    // Must be an ASSERT: the lines below index fields 0 to 3.
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], "pbkdf2");
    EXPECT_EQ(fields[1], "600000");
    // Unpadded base64 carries 6 bits a character: 16 bytes are 128 bits, hence 22 characters, and
    // 32 bytes are 256 bits, hence 43.
    EXPECT_EQ(fields[2].size(), 22u);
    EXPECT_EQ(fields[3].size(), 43u);
    // A failed decode becomes an empty string, so it shows up as size 0 against 16.
    EXPECT_EQ(DecodeBase64(fields[2], Base64Alphabet::kStd).value_or("").size(), 16u);
    EXPECT_EQ(DecodeBase64(fields[3], Base64Alphabet::kStd).value_or("").size(), 32u);
    EXPECT_TRUE(CheckPassword(hash, "hunter2 hunter2"));
    EXPECT_FALSE(CheckPassword(hash, "hunter2 hunter2 "));
    EXPECT_FALSE(CheckPassword(hash, "hunter2 hunter"));
    EXPECT_FALSE(CheckPassword(hash, ""));
  }
}

TEST(CredentialsTest, HashPasswordKeepsEveryByte) {
  // Multi-byte UTF-8, an embedded NUL and blanks are all part of the password.
  const std::string passwords[] = {"pässwörd ünïcode", std::string("ab\0cdefgh", 9), "        "};
  for (const auto& pw : passwords) {
    SCOPED_TRACE(pw);
    auto hash = HashPassword(pw);
    ASSERT_TRUE(hash.ok());
    EXPECT_TRUE(CheckPassword(*hash, pw));
    // Dropping the last byte must matter. If hashing stopped at the NUL, both forms of the second
    // password would shrink to "ab" and match; if blanks were trimmed, eight and seven of them
    // would match.
    EXPECT_FALSE(CheckPassword(*hash, pw.substr(0, pw.size() - 1)));
  }
}

TEST(CredentialsTest, ChecksHashesMadeElsewhere) {
  EXPECT_TRUE(CheckPassword(kForeignHash, kForeignPassword));
  EXPECT_FALSE(CheckPassword(kForeignHash, "tidewatch fixture "));
  EXPECT_FALSE(CheckPassword(kForeignHash, "Tidewatch fixture"));

  // Same tool: one iteration, a 20-byte key, a non-ASCII password. The
  // derived key is as long as the stored one.
  //   hashlib.pbkdf2_hmac("sha256", "pässwörd ünïcode".encode(), b"NaCl-salt-16byte", 1, 20)
  EXPECT_TRUE(CheckPassword("pbkdf2$1$TmFDbC1zYWx0LTE2Ynl0ZQ$nZSF56q1FS1JsmdiODX7KmBBUo8",
                            "pässwörd ünïcode"));
  // An empty salt: hashlib.pbkdf2_hmac("sha256", b"x", b"", 3, 32)
  EXPECT_TRUE(CheckPassword("pbkdf2$3$$rQwkLZ0NklD2Qr+4SCI1dEh/4GRoP6L6r5w3yIes55A", "x"));
  // The iteration count may carry a plus sign or leading zeros.
  EXPECT_TRUE(CheckPassword("pbkdf2$+3$$rQwkLZ0NklD2Qr+4SCI1dEh/4GRoP6L6r5w3yIes55A", "x"));
  EXPECT_TRUE(CheckPassword("pbkdf2$003$$rQwkLZ0NklD2Qr+4SCI1dEh/4GRoP6L6r5w3yIes55A", "x"));
  // The key belongs to 3 iterations, so a count of 4 must fail. This shows that the count read
  // from the hash drives the derivation.
  EXPECT_FALSE(CheckPassword("pbkdf2$4$$rQwkLZ0NklD2Qr+4SCI1dEh/4GRoP6L6r5w3yIes55A", "x"));
}

TEST(CredentialsTest, RefusesMalformedHashes) {
  // The salt and key of kForeignHash. Cases that keep them intact with a count of 100000 would
  // match the password if parsed leniently: "1e5" and "0x186a0" both mean 100000, so only strict
  // parsing refuses them.
  const std::string salt = "AAECAwQFBgcICQoLDA0ODw";
  const std::string key = "eG8pnST95Ga0ctiX+naJe07DWf7YZWd+nrLYLeZvl2E";
  const std::string cases[] = {
      "",
      "$$$",
      "sha256$100000$" + salt + "$" + key,
      "PBKDF2$100000$" + salt + "$" + key,
      " pbkdf2$100000$" + salt + "$" + key,
      "pbkdf2$" + salt + "$" + key,
      "pbkdf2$100000$" + salt + "$" + key + "$",
      "pbkdf2$100000$" + salt + "$" + key + "$extra",
      "pbkdf2$0$" + salt + "$" + key,
      "pbkdf2$-100000$" + salt + "$" + key,
      "pbkdf2$10000001$" + salt + "$" + key,
      "pbkdf2$99999999999999999999999$" + salt + "$" + key,
      "pbkdf2$$" + salt + "$" + key,
      "pbkdf2$+$" + salt + "$" + key,
      "pbkdf2$+-100000$" + salt + "$" + key,
      "pbkdf2$ 100000$" + salt + "$" + key,
      "pbkdf2$100000 $" + salt + "$" + key,
      "pbkdf2$1e5$" + salt + "$" + key,
      "pbkdf2$0x186a0$" + salt + "$" + key,
      "pbkdf2$100000$" + salt + "==$" + key,
      "pbkdf2$100000$" + salt + "$" + key + "=",
      "pbkdf2$100000$" + salt + "$ " + key,
      "pbkdf2$100000$" + salt + "$" + key.substr(0, 42) + "-",
      "pbkdf2$100000$" + salt + "$",
      "pbkdf2$100000$" + salt + "$A",
      "pbkdf2$100000$!" + salt + "$" + key,
  };
  for (const auto& hash : cases) {
    SCOPED_TRACE(hash);
    // Uses the password that fits the key, so that a wrong password is not the reason for the
    // refusal.
    EXPECT_FALSE(CheckPassword(hash, kForeignPassword));
  }
}

TEST(CredentialsTest, IterationLimitsAreInclusive) {
  // Both ends of the accepted range derive a key rather than being refused;
  // one past either end is refused above.
  //   hashlib.pbkdf2_hmac("sha256", b"x", b"", 10000000, 16)
  EXPECT_TRUE(CheckPassword("pbkdf2$10000000$$luLzizJP9Feql9Va8GoMBA", "x"));
  EXPECT_TRUE(CheckPassword("pbkdf2$1$TmFDbC1zYWx0LTE2Ynl0ZQ$nZSF56q1FS1JsmdiODX7KmBBUo8",
                            "pässwörd ünïcode"));
}

TEST(CredentialsTest, NewTokenForm) {
  auto a = NewToken();
  auto b = NewToken();
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_NE(a->token, b->token);
  EXPECT_NE(a->digest, b->digest);
  for (const auto& t : {*a, *b}) {
    SCOPED_TRACE(t.token);
    // The 4-character prefix plus 43 characters of unpadded base64 for 32 random bytes.
    EXPECT_EQ(t.token.size(), 47u);
    EXPECT_EQ(t.token.substr(0, 4), kTokenPrefix);
    EXPECT_TRUE(onlyUrlSafe(t.token.substr(4)));
    EXPECT_EQ(DecodeBase64(t.token.substr(4), Base64Alphabet::kUrl).value_or("").size(), 32u);
    // The digest covers the whole token, prefix included.
    EXPECT_EQ(t.digest, HashToken(t.token));
    EXPECT_EQ(t.digest.size(), 64u);
    EXPECT_EQ(t.digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(CredentialsTest, TokenPrefixIsThreeLowerCaseLettersAndUnderscore) {
  // Guards the indexing below, and the other token test cuts the prefix off at 4.
  ASSERT_EQ(kTokenPrefix.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(kTokenPrefix[i] >= 'a' && kTokenPrefix[i] <= 'z');
  EXPECT_EQ(kTokenPrefix[3], '_');
}

TEST(CredentialsTest, HashTokenIsSha256Hex) {
  struct Case {
    std::string text;
    std::string digest;
  };
  // Digests from `printf %s TEXT | sha256sum`.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"twk_abc", "00ff9cd0f07431c66b3860f0d76580cd818514d03509e713d19567199604da2a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HashToken(c.text), c.digest);
  }
}

TEST(CredentialsTest, RandomPasswordForm) {
  std::string a = RandomPassword();
  std::string b = RandomPassword();
  EXPECT_NE(a, b);
  for (const auto& pw : {a, b}) {
    SCOPED_TRACE(pw);
    EXPECT_EQ(pw.size(), 16u);
    EXPECT_TRUE(onlyUrlSafe(pw));
  }
}

}  // namespace
}  // namespace tw::config
