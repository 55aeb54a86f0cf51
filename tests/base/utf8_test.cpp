#include "base/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/quote.h"

namespace tw::utf8 {
namespace {

// The replacement character as UTF-8 bytes.
const std::string kFFFD = "\xef\xbf\xbd";

TEST(Utf8Test, Valid) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"abc", true},
      {"\xc3\xa9", true},              // é
      {"\xe2\x82\xac", true},          // €
      {"\xf0\x9f\x98\x80", true},      // 😀
      {"\xef\xbf\xbd", true},          // an encoded U+FFFD is valid text
      {std::string("a\0b", 3), true},  // NUL is a code point
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {"\xff", false},
      {"\x80", false},              // lone continuation byte
      {"\xc3", false},              // cut off
      {"\xe2\x82", false},          // cut off
      {"\xf0\x9f\x98", false},      // cut off
      {"\xc0\x80", false},          // overlong NUL
      {"\xc1\xbf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong '/'
      {"\xf0\x80\x80\xaf", false},  // overlong '/'
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xed\xbf\xbf", false},      // surrogate U+DFFF
      {"\xf4\x90\x80\x80", false},  // U+110000
      {"\xf5\x80\x80\x80", false},
      {"abc\xc3", false},
      {"\xc3(", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.text));
    EXPECT_EQ(Valid(c.text), c.valid);
  }
}

TEST(Utf8Test, RepairReplacesEachRunOnce) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"h\xc3\xa9llo \xf0\x9f\x98\x80", "h\xc3\xa9llo \xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       "a" + kFFFD + "b"},
      {"a\xff\xfe\xfd"
       "b",
       "a" + kFFFD + "b"},  // one run, one replacement
      {"\xff"
       "a\xfe",
       kFFFD + "a" + kFFFD},  // two runs
      {"\xff\xc3\xa9\xfe", kFFFD + "\xc3\xa9" + kFFFD},
      {"\xe2\x82", kFFFD},  // cut-off sequence is one run
      {"x\xe2\x82", "x" + kFFFD},
      {"\xc0\x80", kFFFD},
      {"\xed\xa0\x80", kFFFD},
      {"\xf0\x9f\x98"
       "a",
       kFFFD + "a"},
      {kFFFD + "\xff", kFFFD + kFFFD},  // a real U+FFFD stays apart
      {"\xff" + kFFFD, kFFFD + kFFFD},
      {std::string("\0\xff", 2), std::string("\0", 1) + kFFFD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    std::string got = Repair(c.in);
    EXPECT_EQ(got, c.out);
    EXPECT_TRUE(Valid(got));
  }
}

TEST(Utf8Test, NextWalksCodePointsAndInvalidBytes) {
  struct Case {
    std::string text;
    std::vector<char32_t> code_points;
    std::vector<size_t> positions;  // pos after each step
  };
  const Case cases[] = {
      {"ab", {'a', 'b'}, {1, 2}},
      {"\xc3\xa9x", {0xE9, 'x'}, {2, 3}},
      {"\xe2\x82\xac", {0x20AC}, {3}},
      {"\xf0\x9f\x98\x80!", {0x1F600, '!'}, {4, 5}},
      {"\xff\xfe", {kReplacement, kReplacement}, {1, 2}},
      {"\xe2\x82", {kReplacement, kReplacement}, {1, 2}},
      {"\xe2\x82"
       "a",
       {kReplacement, kReplacement, 'a'},
       {1, 2, 3}},
      {"\xc0\x80", {kReplacement, kReplacement}, {1, 2}},
      {"\xed\xa0\x80", {kReplacement, kReplacement, kReplacement}, {1, 2, 3}},
      {"\xef\xbf\xbd", {kReplacement}, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.text));
    std::vector<char32_t> cps;
    std::vector<size_t> positions;
    size_t pos = 0;
    while (pos < c.text.size()) {
      cps.push_back(Next(c.text, pos));
      positions.push_back(pos);
    }
    EXPECT_EQ(cps, c.code_points);
    EXPECT_EQ(positions, c.positions);
  }
}

TEST(Utf8Test, NextStartsAtTheGivenPosition) {
  std::string text =
      "a\xc3\xa9"
      "b";
  size_t pos = 1;
  EXPECT_EQ(Next(text, pos), char32_t{0xE9});
  EXPECT_EQ(pos, 3u);
  // Starting inside a sequence reads a lone continuation byte.
  pos = 2;
  EXPECT_EQ(Next(text, pos), kReplacement);
  EXPECT_EQ(pos, 3u);
}

TEST(Utf8Test, Append) {
  struct Case {
    char32_t cp;
    std::string out;
  };
  const Case cases[] = {
      {0, std::string("\0", 1)},
      {'A', "A"},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0xE9, "\xc3\xa9"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0x20AC, "\xe2\x82\xac"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x1F600, "\xf0\x9f\x98\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      // Values that are no code points are written as U+FFFD, never as bytes
      // that would make the text invalid.
      {0xD800, kFFFD},
      {0xDFFF, kFFFD},
      {0x110000, kFFFD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.cp));
    std::string out = "x";
    Append(out, c.cp);
    EXPECT_EQ(out, "x" + c.out);
  }
}

TEST(Utf8Test, CountAndPrefix) {
  struct Case {
    std::string text;
    size_t count;
    size_t n;
    std::string prefix;
  };
  const Case cases[] = {
      {"", 0, 3, ""},
      {"abc", 3, 0, ""},
      {"abc", 3, 2, "ab"},
      {"abc", 3, 3, "abc"},
      {"abc", 3, 10, "abc"},
      {"h\xc3\xa9llo", 5, 2, "h\xc3\xa9"},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 2, 1, "\xf0\x9f\x98\x80"},
      // Each invalid byte counts as one code point and is kept as it is.
      {"\xff\xfe"
       "ab",
       4, 1, "\xff"},
      {"\xff\xfe"
       "ab",
       4, 3,
       "\xff\xfe"
       "a"},
      {"\xe2\x82", 2, 1, "\xe2"},
      {"\xc0\x80", 2, 2, "\xc0\x80"},
      {"a\xe2\x82\xac"
       "b",
       3, 2, "a\xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.text) + " n=" + std::to_string(c.n));
    EXPECT_EQ(Count(c.text), c.count);
    EXPECT_EQ(Prefix(c.text, c.n), c.prefix);
  }
}

TEST(Utf8Test, UpperFirst) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"sign in required", "Sign in required"},
      {"Already", "Already"},
      {"x", "X"},
      {"1 player", "1 player"},
      {"\xc3\xa9lan", "\xc3\x89lan"},    // élan -> Élan
      {"\xcf\x89mega", "\xce\xa9mega"},  // ω -> Ω
      {"\xc7\x86"
       "emal",
       "\xc7\x84"
       "emal"},  // ǆ -> Ǆ (upper, not title case)
      {"\xc3\x9f"
       "a",
       "\xc3\x9f"
       "a"},                     // ß has no simple upper case
      {"\xd1\x8f", "\xd0\xaf"},  // я -> Я
      {"aBC", "ABC"},
      {"ab\xff", "Ab\xff"},  // the rest is untouched
      {"\xff"
       "abc",
       "\xff"
       "abc"},  // no upper case for a bad byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(UpperFirst(c.in), c.out);
  }
}

TEST(Utf8Test, Lower) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"HeLLo World 42", "hello world 42"},
      {"\xc3\x80\xc3\x89\xc3\x8e", "\xc3\xa0\xc3\xa9\xc3\xae"},  // ÀÉÎ
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x83"},  // ΣΑΣ -> σασ (simple)
      {"\xc4\xb0", "i"},                                         // İ -> i (simple)
      {"\xe2\x84\xaa", "k"},                                     // Kelvin sign
      {"\xe1\xba\x9e", "\xc3\x9f"},                              // ẞ -> ß
      {"\xc7\x84", "\xc7\x86"},                                  // Ǆ -> ǆ
      {"\xff"
       "A",
       kFFFD + "a"},
      {"A\xe2\x82", "a" + kFFFD + kFFFD},  // one per invalid byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(Lower(c.in), c.out);
  }
}

TEST(Utf8Test, Fold) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello", "hello"},
      {"Stra\xc3\x9f"
       "e",
       "strasse"},                                               // ß folds to ss
      {"\xce\xa3\xce\x91\xcf\x82", "\xcf\x83\xce\xb1\xcf\x83"},  // ΣΑς -> σασ
      {"\xe2\x84\xaa", "k"},                                     // Kelvin sign
      {"\xc5\xbf", "s"},                                         // long s
      {"\xc2\xb5", "\xce\xbc"},                                  // micro sign -> μ
      {"\xff", kFFFD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(Fold(c.in), c.out);
  }
}

TEST(Utf8Test, EqualFold) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"alice", "alice", true},
      {"alice", "ALICE", true},
      {"Alice", "aLiCe", true},
      {"\xc3\x85lice", "\xc3\xa5LICE", true},  // Ålice / åLICE
      {"\xcf\x83", "\xcf\x82", true},          // σ / ς
      {"\xce\xa3", "\xcf\x82", true},          // Σ / ς
      {"Kelvin",
       "\xe2\x84\xaa"
       "elvin",
       true},
      {"Stra\xc3\x9f"
       "e",
       "STRASSE", true},
      {"bob", "bobby", false},
      {"bob", "rob", false},
      {"a", "", false},
      {"alice ", "alice", false},
      {"\xc3\xa9", "e", false},        // no accent stripping
      {"\xff", "\xef\xbf\xbd", true},  // bad byte reads as U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.a) + " vs " + Quote(c.b));
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal);
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal);
  }
}

}  // namespace
TEST(TrimSpaceTest, BothEnds) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"exit", "exit"},
      {"  exit  ", "exit"},
      {"\t\r\n\v\f exit \r\n", "exit"},
      {"   ", ""},
      {"a  b", "a  b"},
      {" ServerChat  hi ", "ServerChat  hi"},
      {"\u00a0exit\u3000", "exit"},          // no-break and ideographic space
      {"\u2028exit\u0085", "exit"},          // line separator and next line
      {"\xff exit \xff", "\xff exit \xff"},  // invalid bytes are not white space
      {"é ", "é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TrimSpace(c.text), c.want);
  }
}

}  // namespace tw::utf8
