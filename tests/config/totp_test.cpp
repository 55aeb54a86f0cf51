/*
 * Checks one-time codes, Base32, secret creation and the otpauth URI against published vectors and
 * hand-made cases. The vectors run through TotpCode, TotpStep and AcceptTotp, so that all three
 * must agree on the step. AcceptTotp takes the last used step and returns the step it matched;
 * feeding that result into the next call is what refuses a replay. The AcceptTotpTest cases share
 * one key and one fixed instant, so nothing depends on the real time.
 */
#include "config/totp.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace tw::config {
namespace {

// RFC 6238's SHA-1 key: the ASCII digits "1234567890" twice.
const std::string kRfcKey = "12345678901234567890";

// A signed 64-bit count of nanoseconds ends near second 9,223,372,036. This bound lies just below
// it, so the vector at 20,000,000,000 is checked by step number only and never becomes a WallTime.
constexpr int64_t kLastWallSecond = 9'000'000'000;

WallTime at(int64_t unix_seconds) { return WallTime(std::chrono::seconds(unix_seconds)); }

TEST(TotpTest, Rfc6238Sha1Vectors) {
  struct Case {
    int64_t time;
    std::string code8;
  };
  // Appendix B of RFC 6238, the SHA-1 rows.
  const Case cases[] = {
      {59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
      {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    const int64_t step = c.time / kTotpStepSeconds;
    EXPECT_EQ(TotpCode(kRfcKey, step, 8), c.code8);
    // Six digits are the same truncation, kept to its last six.
    EXPECT_EQ(TotpCode(kRfcKey, step), c.code8.substr(2));
    // WallTime counts nanoseconds in 64 bits, which end in 2262.
    if (c.time < kLastWallSecond) {
      EXPECT_EQ(TotpStep(at(c.time)), step);
      // The last argument is the last step already used. -1 is below every real step, so it means
      // that no code was used yet.
      EXPECT_EQ(AcceptTotp(EncodeBase32(kRfcKey), c.code8.substr(2), at(c.time), -1), step);
    }
  }
}

TEST(TotpTest, Base32RoundTripsAndRefusesWhatNoEncoderWrites) {
  // RFC 4648's own examples, without the padding.
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {{"", ""},
                        {"f", "MY"},
                        {"fo", "MZXQ"},
                        {"foo", "MZXW6"},
                        {"foob", "MZXW6YQ"},
                        {"fooba", "MZXW6YTB"},
                        {"foobar", "MZXW6YTBOI"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(EncodeBase32(c.bytes), c.text);
    EXPECT_EQ(DecodeBase32(c.text), c.bytes);
  }
  // Refused for padding, lower case, impossible lengths (1, 3 or 6 characters past a full group),
  // characters outside the alphabet, or leftover bits that are not zero. "MZXW6YT" has 35 bits for
  // four bytes, and T (10011) leaves 011 over, where the valid "MZXW6YQ" leaves 000.
  for (const char* bad :
       {"MY======", "my", "MZXW6YT", "MZ======", "MZXW6YR", "M", "MZX", "MZXW6Y", "MZ1W", "MZ W"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DecodeBase32(bad), std::nullopt);
  }
}

TEST(TotpTest, NewSecretIsTwentyRandomBytesInBase32) {
  auto a = NewTotpSecret();
  auto b = NewTotpSecret();
  ASSERT_TRUE(a.ok() && b.ok());
  // 20 bytes are 160 bits, at 5 bits a character exactly 32, so no padding question arises.
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  auto key = DecodeBase32(*a);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), kTotpSecretBytes);
}

TEST(TotpTest, UriEncodesTheAccountName) {
  EXPECT_EQ(TotpUri("JBFHX9CSUMMI2IFV", "alice"),
            "otpauth://totp/Tidewatch:alice?secret=JBFHX9CSUMMI2IFV&issuer=Tidewatch");
  // The colon after the issuer stays literal while the one in the name becomes %3A, so the label
  // still splits in one place. The é is escaped byte by byte, as its two UTF-8 bytes.
  EXPECT_EQ(TotpUri("JBFHX9CSUMMI2IFV", "Bob Smith:x&y?é"),
            "otpauth://totp/Tidewatch:Bob%20Smith%3Ax%26y%3F%C3%A9?secret=JBFHX9CSUMMI2IFV"
            "&issuer=Tidewatch");
}

class AcceptTotpTest : public ::testing::Test {
 protected:
  const std::string secret_ = EncodeBase32(kRfcKey);
  const WallTime now_ = at(1111111111);
  // Initialised from now_, so it must stay declared after it.
  const int64_t step_ = TotpStep(now_);

  std::string codeOf(int64_t step) const { return TotpCode(kRfcKey, step); }
};

TEST_F(AcceptTotpTest, OneStepOfDriftEitherWayIsAcceptedTwoAreNot) {
  struct Case {
    int64_t offset;
    bool accepted;
  };
  const Case cases[] = {{-2, false}, {-1, true}, {0, true}, {1, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    auto got = AcceptTotp(secret_, codeOf(step_ + c.offset), now_, -1);
    if (c.accepted) {
      EXPECT_EQ(got, step_ + c.offset);
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

TEST_F(AcceptTotpTest, AUsedCodeIsRefusedInsideItsWindow) {
  auto first = AcceptTotp(secret_, codeOf(step_), now_, -1);
  // now_ is one second into its 30-second step, so the replay 20 seconds later falls in the same
  // step. Only the remembered step can refuse it.
  ASSERT_EQ(first, step_);
  // Replayed 20 seconds later, still inside the window of drift.
  EXPECT_EQ(AcceptTotp(secret_, codeOf(step_), now_ + std::chrono::seconds(20), *first),
            std::nullopt);
  // An earlier step's code after a later one was used.
  EXPECT_EQ(AcceptTotp(secret_, codeOf(step_ - 1), now_, *first), std::nullopt);
  // The next step's code is still good.
  EXPECT_EQ(AcceptTotp(secret_, codeOf(step_ + 1), now_, *first), step_ + 1);
}

TEST_F(AcceptTotpTest, MalformedCodesAndSecretsAreRefused) {
  const std::string good = codeOf(step_);
  // Several of these are six bytes long, so a length check alone would let them through. The last
  // is six full-width digits, 18 bytes in UTF-8.
  for (const std::string& code :
       {std::string(""), good.substr(0, 5), good + "0", std::string("12345a"), " " + good.substr(1),
        good.substr(0, 3) + " " + good.substr(3), std::string("-12345"),
        std::string("１２３４５６")}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(AcceptTotp(secret_, code, now_, -1), std::nullopt);
  }
  EXPECT_EQ(AcceptTotp("not base32!", good, now_, -1), std::nullopt);
  // An empty text decodes successfully to an empty key, so AcceptTotp has to refuse it by itself
  // and can't rely on the decoder.
  EXPECT_EQ(AcceptTotp("", good, now_, -1), std::nullopt);
}

}  // namespace
}  // namespace tw::config
