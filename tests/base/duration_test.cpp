/*
 * Holds ParseDuration and FormatDuration to Go's duration texts, with signed 64-bit nanoseconds as
 * the value on both sides. Three tables pin accepted texts, refusals and formatted output; the
 * last test feeds formatted values back to the parser, so the two must agree on units, signs and
 * fractions. Many texts may parse to one value, but each value has a single written form: 90
 * minutes can be read from "1.5h" and is written "1h30m0s".
 */
#include "base/duration.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/quote.h"

namespace tw {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// The negative end reaches one nanosecond further than the positive one: 9223372036854775808ns is
// refused, but accepted with a minus sign. Code that reads the size before applying the sign, or
// negates a value to format it, has to allow for that.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Inputs and values as Go's time.ParseDuration gives them.
TEST(DurationTest, ParseAccepts) {
  struct Case {
    std::string text;
    Nanos want;
  };
  // Only a single 0, signed or not, may go without a unit. One sign covers the whole text, so
  // "-2m3.4s" is minus 123.4 seconds. 2^53 + 1 is the first whole number a double cannot hold, so
  // whole parts must stay integers. Worked out exactly, 0.3333333333333333333h is
  // 1199999999999.99999988 ns, yet the full 20 minutes is wanted: exact arithmetic that cuts the
  // rest would give one nanosecond less.
  const Case cases[] = {
      {"0", Nanos(0)},
      {"+0", Nanos(0)},
      {"-0", Nanos(0)},
      {"0s", Nanos(0)},
      {"-0s", Nanos(0)},
      {"0.0s", Nanos(0)},
      {"5s", seconds(5)},
      {"30s", seconds(30)},
      {"1478s", seconds(1478)},
      {"-5s", seconds(-5)},
      {"+5s", seconds(5)},
      {"-0.5s", milliseconds(-500)},
      {"90s", seconds(90)},
      {"30m", minutes(30)},
      {"6h", hours(6)},
      {"1h30m", minutes(90)},
      {"1.5h", minutes(90)},
      {"-1.5h", minutes(-90)},
      {"2.5h", minutes(150)},
      {"5.0s", seconds(5)},
      {"5.6s", milliseconds(5600)},
      {"5.s", seconds(5)},
      {".5s", milliseconds(500)},
      {"1.0s", seconds(1)},
      {"1.00s", seconds(1)},
      {"1.004s", milliseconds(1004)},
      {"1.0040s", milliseconds(1004)},
      {"100.00100s", seconds(100) + milliseconds(1)},
      {"10ns", Nanos(10)},
      {"11us", microseconds(11)},
      {"12\xc2\xb5s", microseconds(12)},  // micro sign U+00B5
      {"12\xce\xbcs", microseconds(12)},  // Greek mu U+03BC
      {"13ms", milliseconds(13)},
      {"14s", seconds(14)},
      {"15m", minutes(15)},
      {"16h", hours(16)},
      {"3h30m", hours(3) + minutes(30)},
      {"10.5s4m", minutes(4) + seconds(10) + milliseconds(500)},
      {"-2m3.4s", -(minutes(2) + seconds(3) + milliseconds(400))},
      {"1h2m3s4ms5us6ns",
       hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + Nanos(6)},
      {"39h9m14.425s", hours(39) + minutes(9) + seconds(14) + milliseconds(425)},
      {"1m1m", minutes(2)},  // units may repeat and come in any order
      {"1s1h", hours(1) + seconds(1)},
      {"007s", seconds(7)},
      {"52763797000ns", Nanos(52763797000)},
      {"0.3333333333333333333h", minutes(20)},
      {"9007199254740993ns", Nanos((int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", Nanos(kMax)},
      {"9223372036854775.807us", Nanos(kMax)},
      {"9223372036s854ms775us807ns", Nanos(kMax)},
      {"2562047h47m16.854775807s", Nanos(kMax)},
      {"-9223372036854775808ns", Nanos(kMin)},
      {"-9223372036854775.808us", Nanos(kMin)},
      {"-9223372036s854ms775us808ns", Nanos(kMin)},
      {"-2562047h47m16.854775808s", Nanos(kMin)},
      // Fractions past nanosecond precision are cut, not rounded.
      {"0.100000000000000000000h", minutes(6)},
      {"0.830103483285477580700h", minutes(49) + seconds(48) + Nanos(372539827)},
      {"1.0000000001s", seconds(1)},
      {"1.9999999999s", Nanos(1999999999)},
      {"0.5ns", Nanos(0)},
      {"1.5ns", Nanos(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.text));
    auto got = ParseDuration(c.text);
    // A refused text ends the test here, as there is no value to compare.
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->count(), c.want.count());
  }
}

// Error texts exactly as Go's time.ParseDuration writes them.
TEST(DurationTest, ParseRefuses) {
  struct Case {
    std::string text;
    // The message quotes the whole input, with bytes from 0x80 up written as \x escapes even where
    // they form valid UTF-8.
    std::string error;
  };
  // A unit runs up to the next digit or period, so "1h-1m" reports "h-". In "1.2.3s" a period
  // follows 1.2 directly, which leaves the unit empty and so missing. "\xff" and "ff" are separate
  // literals because the hex escape would otherwise take in the letters after it. Terms that fit
  // alone can still overflow together: 9223372036854ms775us808ns adds up to 2^63, one too many.
  // Wrapped to signed 64 bits, 5124095576030431h would pass for minus 16 seconds.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"+", R"(time: invalid duration "+")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"--1s", R"(time: invalid duration "--1s")"},
      {"+-1s", R"(time: invalid duration "+-1s")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"1h-1m", R"(time: unknown unit "h-" in duration "1h-1m")"},
      {"a\"b", R"(time: invalid duration "a\"b")"},
      {"a\\b", R"(time: invalid duration "a\\b")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"\xff"
       "ff",
       R"(time: invalid duration "\xffff")"},
      {"hello \xff"
       "ff world",
       R"(time: invalid duration "hello \xffff world")"},
      {"\xef\xbf\xbd", R"(time: invalid duration "\xef\xbf\xbd")"},
      {"\xef\xbf\xbd hello \xef\xbf\xbd world",
       R"(time: invalid duration "\xef\xbf\xbd hello \xef\xbf\xbd world")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"-00", R"(time: missing unit in duration "-00")"},
      {"1h30", R"(time: missing unit in duration "1h30")"},
      {"1.2.3s", R"(time: missing unit in duration "1.2.3s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1H", R"(time: unknown unit "H" in duration "1H")"},
      {"1hour", R"(time: unknown unit "hour" in duration "1hour")"},
      {"1h 2m", R"(time: unknown unit "h " in duration "1h 2m")"},
      {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
      {"1e3s", R"(time: unknown unit "e" in duration "1e3s")"},
      {"0x10s", R"(time: unknown unit "x" in duration "0x10s")"},
      {"1\"", R"(time: unknown unit "\"" in duration "1\"")"},
      {"1\t", R"(time: unknown unit "\x09" in duration "1\x09")"},
      {"\x7f", "time: invalid duration \"\x7f\""},  // DEL is written as it is
      {"1\xc2\xb5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      {"1\xc3\xa9", R"(time: unknown unit "\xc3\xa9" in duration "1\xc3\xa9")"},
      // Out of the range of int64 nanoseconds.
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775810ns", R"(time: invalid duration "9223372036854775810ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036s854ms775us808ns", R"(time: invalid duration "9223372036s854ms775us808ns")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"5124095576030431h", R"(time: invalid duration "5124095576030431h")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.text));
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.ok()) << got->count();
    EXPECT_EQ(got.error().message(), c.error);
    // A malformed text is a general error, not a kind such as not found or timeout.
    EXPECT_EQ(got.error().code(), Status::Code::kError);
  }
}

// Texts as Go's Duration.String gives them.
TEST(DurationTest, Format) {
  struct Case {
    Nanos d;
    std::string text;
  };
  // Below one second a single unit is chosen by size, so 999999999 ns stays "999.999999ms" and is
  // not rounded up to 1s. From one second on, leading zero units are left out but the smaller ones
  // are kept: one hour is "1h0m0s". Zeros at the end of a fraction are dropped, and hours are the
  // largest unit, so two days are "48h0m0s".
  const Case cases[] = {
      {Nanos(0), "0s"},
      {Nanos(1), "1ns"},
      {Nanos(-1), "-1ns"},
      {Nanos(999), "999ns"},
      {Nanos(1000), "1\xc2\xb5s"},
      {Nanos(1100), "1.1\xc2\xb5s"},
      {Nanos(1001), "1.001\xc2\xb5s"},
      {Nanos(999999), "999.999\xc2\xb5s"},
      {milliseconds(1), "1ms"},
      {microseconds(2200), "2.2ms"},
      {Nanos(999999999), "999.999999ms"},
      {Nanos(-1500000), "-1.5ms"},
      {seconds(1), "1s"},
      {milliseconds(3300), "3.3s"},
      {milliseconds(-1500), "-1.5s"},
      {milliseconds(59900), "59.9s"},
      {minutes(1), "1m0s"},
      {seconds(90), "1m30s"},
      {milliseconds(60500), "1m0.5s"},
      {minutes(4) + seconds(5), "4m5s"},
      {minutes(4) + milliseconds(5001), "4m5.001s"},
      {hours(1), "1h0m0s"},
      {minutes(90), "1h30m0s"},
      {-minutes(2), "-2m0s"},
      {hours(5) + minutes(6) + milliseconds(7001), "5h6m7.001s"},
      {minutes(8) + Nanos(1), "8m0.000000001s"},
      {hours(48), "48h0m0s"},
      {Nanos(kMax), "2562047h47m16.854775807s"},
      {Nanos(kMin), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatDuration(c.d), c.text);
  }
}

TEST(DurationTest, FormatParsesBack) {
  // Values sit on both sides of the points where the unit changes: 59999999999 gives
  // "59.999999999s" and 60000000000 gives "1m0s". 1000 is written with the micro sign, which the
  // parser must therefore accept. 123456789012345678 becomes "34293h33m9.012345678s" and lies
  // beyond 2^53, so a detour of the whole value through a double would change its last digits.
  const int64_t values[] = {
      0,
      1,
      -1,
      999,
      1000,
      1001,
      123456,
      999999,
      1000000,
      1234567,
      999999999,
      1000000000,
      1000000001,
      59999999999,
      60000000000,
      3599999999999,
      3600000000000,
      5400000000000,
      86400000000000,
      123456789012345678,
      kMax,
      kMax - 1,
      kMin,
      kMin + 1,
      -5400000000000,
  };
  for (int64_t v : values) {
    SCOPED_TRACE(v);
    std::string text = FormatDuration(Nanos(v));
    auto back = ParseDuration(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().message();
    EXPECT_EQ(back->count(), v) << text;
  }
}

}  // namespace
}  // namespace tw
