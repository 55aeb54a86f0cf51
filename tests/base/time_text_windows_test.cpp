// Local time text on Windows, where the zone comes from the Windows
// time-zone settings rather than TZ: times format and parse back to the same
// instant, before 1970 too, and the log stamp shows the same local fields.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/time_text.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

WallTime at(int64_t unix_seconds, int64_t nanos = 0) {
  return WallTime(std::chrono::seconds(unix_seconds) + std::chrono::nanoseconds(nanos));
}

TEST(TimeTextWindowsTest, LocalTimesParseBackToTheSameInstant) {
  const WallTime cases[] = {
      at(0),
      at(1'740'852'245, 500'000'000),  // 2025-03-01
      at(1'751'371'200),               // 2025-07-01, daylight saving in many zones
      at(-1),                          // 1969-12-31T23:59:59Z
      at(-315'619'200, 123),           // 1960-01-01
      at(-2'208'988'800),              // 1900-01-01
  };
  for (WallTime t : cases) {
    std::string text = FormatRFC3339(t);
    SCOPED_TRACE(text);
    auto back = ParseRFC3339(text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, t);
  }
}

TEST(TimeTextWindowsTest, DatesBefore1970KeepTheirYear) {
  // Whatever the zone, 1960-06-15 noon UTC is 1960-06-15 or a neighbour day.
  std::string text = FormatRFC3339(at(-301'665'600));
  EXPECT_EQ(text.substr(0, 8), "1960-06-") << text;
}

TEST(TimeTextWindowsTest, LogStampShowsTheLocalFields) {
  const WallTime t = at(1'740'852'245);
  std::string rfc = FormatRFC3339(t);
  std::string stamp = FormatLogStamp(t);
  // "YYYY-MM-DDTHH:MM:SS" and "YYYY/MM/DD HH:MM:SS" carry the same fields.
  std::string expected = rfc.substr(0, 19);
  expected[4] = '/';
  expected[7] = '/';
  expected[10] = ' ';
  EXPECT_EQ(stamp, expected);
}

}  // namespace
}  // namespace tw
