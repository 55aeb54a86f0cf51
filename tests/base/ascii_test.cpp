/*
 * Checks ASCII lowercasing and blank trimming, mainly that bytes outside the named sets come back
 * unchanged.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(AsciiTest, LowerTouchesOnlyAsciiCapitals) {
  EXPECT_EQ(AsciiLower("ListPlayers"), "listplayers");
  // The four signs are the direct neighbours of A to Z and a to z, so a range check off by one
  // would show.
  EXPECT_EQ(AsciiLower("X-Forwarded-FOR @[`{"), "x-forwarded-for @[`{");
  // UTF-8 bytes of a capital with an accent stay as they are.
  EXPECT_EQ(AsciiLower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(AsciiLower(""), "");
  EXPECT_EQ(AsciiLower('Q'), 'q');
  EXPECT_EQ(AsciiLower('\xC3'), '\xC3');
}

TEST(AsciiTest, TrimDropsTheSixBlanksAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Zero bytes and the UTF-8 no-break space are not blanks. The explicit length 3 keeps the zeros
  // in the view.
  for (const Case& c : {Case{"  a b  ", "a b"}, Case{"\t\r\n\f\vword\v\f\n\r\t", "word"},
                        Case{"   ", ""}, Case{"", ""}, Case{"x", "x"},
                        Case{std::string_view("\0a\0", 3), std::string_view("\0a\0", 3)},
                        Case{"\xC2\xA0nbsp\xC2\xA0", "\xC2\xA0nbsp\xC2\xA0"}}) {
    EXPECT_EQ(TrimAscii(c.in), c.want) << c.in;
  }
}

TEST(AsciiTest, TrimTakesItsOwnBlanks) {
  // Given its own set, trimming stops at the vertical tab.
  EXPECT_EQ(TrimAscii(" \t\va\v\t ", " \t"), "\va\v");
  EXPECT_EQ(TrimAscii("\r\n", " \t"), "\r\n");
  EXPECT_EQ(TrimAscii(" \t \t", " \t"), "");
}

}  // namespace
}  // namespace tw
