/*
 * Checks EncodeBase64 and DecodeBase64 in both alphabets with fixed texts, round trips of growing
 * length and texts the decoder must refuse. The encoder writes no padding and the decoder accepts
 * none, so both must change together.
 */
#include "config/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace tw::config {
namespace {

TEST(Base64Test, EncodesWithoutPadding) {
  struct Case {
    std::string bytes;
    std::string std_text;
    std::string url_text;
  };
  // The vectors of RFC 4648 with the padding dropped, plus bytes that differ
  // between the two alphabets.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg"},
      {"fo", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg", "Zm9vYg"},
      {"fooba", "Zm9vYmE", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\0\0", 2), "AAA", "AAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.std_text);
    EXPECT_EQ(EncodeBase64(c.bytes, Base64Alphabet::kStd), c.std_text);
    EXPECT_EQ(EncodeBase64(c.bytes, Base64Alphabet::kUrl), c.url_text);
    EXPECT_EQ(DecodeBase64(c.std_text, Base64Alphabet::kStd), c.bytes);
    EXPECT_EQ(DecodeBase64(c.url_text, Base64Alphabet::kUrl), c.bytes);
  }
}

TEST(Base64Test, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    SCOPED_TRACE(n);
    for (auto alphabet : {Base64Alphabet::kStd, Base64Alphabet::kUrl}) {
      std::string text = EncodeBase64(bytes, alphabet);
      // Rounded up without padding: 1 byte gives 6 / 3 = 2 characters, 2 bytes 10 / 3 = 3, 3 bytes
      // 14 / 3 = 4.
      EXPECT_EQ(text.size(), (4 * bytes.size() + 2) / 3);
      EXPECT_EQ(text.find('='), std::string::npos);
      EXPECT_EQ(DecodeBase64(text, alphabet), bytes);
    }
    // Added after the checks, so round n tests n bytes. The cast wraps: 250, then 287 - 256 = 31.
    bytes.push_back(static_cast<char>(n * 37 + 250));
  }
}

TEST(Base64Test, RefusesWhatIsNotUnpaddedBase64) {
  struct Case {
    std::string text;
    Base64Alphabet alphabet;
  };
  // "Z" and "Zm9vY" leave a single character over, whose 6 bits cannot fill a byte. "+/8" and
  // "-_8" are each valid in the other alphabet only. The last text is given its length so that the
  // zero byte stays inside.
  const Case cases[] = {
      {"Zg==", Base64Alphabet::kStd},
      {"Zg=", Base64Alphabet::kStd},
      {"Zm9vYg==", Base64Alphabet::kUrl},
      {"Zm8=", Base64Alphabet::kStd},
      {"====", Base64Alphabet::kStd},
      {" Zm9v", Base64Alphabet::kStd},
      {"Zm9v ", Base64Alphabet::kStd},
      {"Zm9v\n", Base64Alphabet::kStd},
      {"Zm\r\n9v", Base64Alphabet::kStd},
      {"Z", Base64Alphabet::kStd},
      {"Zm9vY", Base64Alphabet::kStd},
      {"Zm9v!", Base64Alphabet::kStd},
      {"+/8", Base64Alphabet::kUrl},
      {"-_8", Base64Alphabet::kStd},
      {std::string("Zm\0v", 4), Base64Alphabet::kStd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeBase64(c.text, c.alphabet), std::nullopt);
  }
}

}  // namespace
}  // namespace tw::config
