#include "base/quote.h"

#include <string>

#include <gtest/gtest.h>

namespace tw {
namespace {

// Expected outputs are those of Go's strconv.Quote (and so of fmt's %q).
TEST(QuoteTest, MatchesGo) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"hello", R"("hello")"},
      {"two words", R"("two words")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\ark)", R"("C:\\ark")"},
      {"it's", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0", 1), R"("\x00")"},
      {std::string("a\0b", 3), R"("a\x00b")"},
      {"\x01\x1f", R"("\x01\x1f")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"~", R"("~")"},
      // Printable Unicode stays as it is.
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},                // été
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},  // 日本
      {"\xf0\x9f\xa6\x96", "\"\xf0\x9f\xa6\x96\""},                  // 🦖
      {"e\xcc\x81", "\"e\xcc\x81\""},                                // combining mark
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},                          // €
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                          // an encoded U+FFFD
      // Non-printable runes: controls above ASCII, spaces other than U+0020,
      // format characters, separators, private use and unassigned.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\x9f", R"("\u009f")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x80", R"("\u2000")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xe2\x80\xa9", R"("\u2029")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xcd\xb8", R"("\u0378")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\xf0\x9d\x85\xb3", R"("\U0001d173")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Bytes that are not UTF-8, each on its own.
      {"\xff", R"("\xff")"},
      {"a\xfe"
       "b",
       R"("a\xfeb")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\x80\xc3\xa9", "\"\\x80\xc3\xa9\""},
      {"Bob\n\"\xff\"", R"("Bob\n\"\xff\"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Quote(c.in), c.out);
  }
}

}  // namespace
}  // namespace tw
