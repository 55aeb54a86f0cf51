/*
 * Checks how times are written and read as RFC 3339 text, how log stamps are formed, and how whole
 * log lines reach stderr. Instants are given as nanoseconds since the Unix epoch and compared with
 * fixed text, in time zones that the fixture sets for the process. A round trip then ties the
 * formatter to the parser. The log tests capture stderr, split it into lines and check the shape
 * of each stamp, since the actual time is not known.
 */
#include "base/time_text.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/scratch.h"

namespace tw {
namespace {

constexpr int64_t kSec = 1'000'000'000;

// The nanoseconds are added after scaling and may be negative: At(-1, -500'000'000) is 1.5 seconds
// before the epoch, 23:59:58.5 on the last day of 1969.
WallTime At(int64_t unix_seconds, int64_t nanos = 0) {
  return WallTime(std::chrono::nanoseconds(unix_seconds * kSec + nanos));
}

int64_t NanosOf(WallTime t) { return t.time_since_epoch().count(); }

// POSIX zone rules that need no zone database: UTC, a fixed +01:00, a fixed
// -05:00, half-hour offsets both ways and a zone with summer time.
constexpr const char* kUTC = "UTC0";
// POSIX rules give the offset to add to local time to reach UTC, so the sign is the reverse of RFC
// 3339: CET-1 is written +01:00 and EST5 is written -05:00.
constexpr const char* kPlusOne = "CET-1";
constexpr const char* kMinusFive = "EST5";
// The angle brackets are needed because the zone name itself contains a sign and digits.
constexpr const char* kPlusFiveThirty = "<+0530>-5:30";
constexpr const char* kMinusThreeThirty = "<-0330>3:30";
// Summer time runs from the last Sunday in March to the last Sunday in October at 03:00. So 1
// March is still +01:00 and 1 July is +02:00.
constexpr const char* kBerlinRules = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets the process zone for one test and puts the old one back afterwards.
class TimeTextTest : public ::testing::Test {
 protected:
  // May be called repeatedly in one test: emplace destroys the previous ScopedZone before it
  // builds the next, so the zones never nest.
  void SetZone(const char* tz) { zone_.emplace(tz); }

 private:
  // Empty until SetZone is called. The tests that only parse leave it so, because the text carries
  // its own offset.
  std::optional<testing::ScopedZone> zone_;
};

// Trailing zeros of the fraction are dropped, and a whole second has no fraction at all:
// 500'000'000 gives ".5" and 10 gives ".00000001". Before the epoch the seconds round down, so one
// nanosecond before zero is 23:59:59.999999999. The last two rows are the ends of the int64_t
// range.
TEST_F(TimeTextTest, FormatRFC3339InLocalZone) {
  struct Case {
    const char* tz;
    WallTime t;
    std::string text;
  };
  // 1740848645 is 2025-03-01T17:04:05Z; 1751364000 is 2025-07-01T10:00:00Z.
  const Case cases[] = {
      {kUTC, At(0), "1970-01-01T00:00:00Z"},
      {kUTC, At(1740848645), "2025-03-01T17:04:05Z"},
      {kUTC, At(1740848645, 500'000'000), "2025-03-01T17:04:05.5Z"},
      {kUTC, At(1740848645, 120'000'000), "2025-03-01T17:04:05.12Z"},
      {kUTC, At(1740848645, 123'456'789), "2025-03-01T17:04:05.123456789Z"},
      {kUTC, At(1740848645, 1), "2025-03-01T17:04:05.000000001Z"},
      {kUTC, At(1740848645, 10), "2025-03-01T17:04:05.00000001Z"},
      {kUTC, At(0, -1), "1969-12-31T23:59:59.999999999Z"},
      {kUTC, At(-1, -500'000'000), "1969-12-31T23:59:58.5Z"},
      {kPlusOne, At(1740848645, 500'000'000), "2025-03-01T18:04:05.5+01:00"},
      {kPlusOne, At(946684799), "2000-01-01T00:59:59+01:00"},
      {kMinusFive, At(1740848645), "2025-03-01T12:04:05-05:00"},
      {kMinusFive, At(0), "1969-12-31T19:00:00-05:00"},
      {kPlusFiveThirty, At(1740848645), "2025-03-01T22:34:05+05:30"},
      {kMinusThreeThirty, At(1740848645), "2025-03-01T13:34:05-03:30"},
      {kBerlinRules, At(1740848645), "2025-03-01T18:04:05+01:00"},
      {kBerlinRules, At(1751364000), "2025-07-01T12:00:00+02:00"},
      {kUTC, WallTime(std::chrono::nanoseconds(std::numeric_limits<int64_t>::max())),
       "2262-04-11T23:47:16.854775807Z"},
      {kUTC, WallTime(std::chrono::nanoseconds(std::numeric_limits<int64_t>::min())),
       "1677-09-21T00:12:43.145224192Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.text);
    // The zone must be set before formatting, because the text depends on the process zone in
    // force at the call.
    SetZone(c.tz);
    EXPECT_EQ(FormatRFC3339(c.t), c.text);
  }
}

TEST_F(TimeTextTest, ParseRFC3339Accepts) {
  struct Case {
    std::string text;
    int64_t nanos;
  };
  // The offset is subtracted to reach UTC: 16:04:05+23:00 on 2 March is 17:04:05Z on 1 March. A
  // fraction counts from the left, so ".12" is 120'000'000 nanoseconds. It moves forward in time
  // even before the epoch: 23:59:58.5 is -2 s plus 0.5 s, or -1'500'000'000.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00+00:00", 0},
      {"1970-01-01T00:00:00-00:00", 0},
      {"1970-01-01t00:00:00z", 0},
      {"2025-03-01T17:04:05Z", 1740848645 * kSec},
      {"2025-03-01T18:04:05.5+01:00", 1740848645 * kSec + 500'000'000},
      {"2025-03-01T12:04:05-05:00", 1740848645 * kSec},
      {"2025-03-01T22:34:05+05:30", 1740848645 * kSec},
      {"2025-03-01T13:34:05-03:30", 1740848645 * kSec},
      {"2025-03-02T16:04:05+23:00", 1740848645 * kSec},
      {"2025-03-01T17:04:05.1Z", 1740848645 * kSec + 100'000'000},
      {"2025-03-01T17:04:05.12Z", 1740848645 * kSec + 120'000'000},
      {"2025-03-01T17:04:05.000000001Z", 1740848645 * kSec + 1},
      {"2025-03-01T17:04:05.123456789Z", 1740848645 * kSec + 123'456'789},
      {"2025-03-01T17:04:05.000Z", 1740848645 * kSec},
      {"2024-02-29T12:00:00Z", 1709208000 * kSec},
      {"2000-01-01T00:59:59+01:00", 946684799 * kSec},
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"1969-12-31T23:59:58.5Z", -1'500'000'000},
      {"2262-04-11T23:47:16.854775807Z", std::numeric_limits<int64_t>::max()},
      {"1677-09-21T00:12:43.145224192Z", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseRFC3339(c.text);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(NanosOf(*got), c.nanos);
  }
}

TEST_F(TimeTextTest, ParseRFC3339Refuses) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string bad = "not an RFC 3339 time";
  // Text of the wrong shape gets the one general message, while well-formed text with an
  // impossible field gets a message naming that field. Leap seconds and hour 24 are refused. The
  // rows with plain "out of range" are real dates that do not fit in int64_t nanoseconds, the
  // first two by a single nanosecond.
  const Case cases[] = {
      {"", bad},
      {"now", bad},
      {"2025-03-01", bad},
      {"2025-03-01T17:04:05", bad},   // no zone
      {"2025-03-01 17:04:05Z", bad},  // space for T
      {"2025-03-01T17:04Z", bad},
      {"2025-3-01T17:04:05Z", bad},
      {"25-03-01T17:04:05Z", bad},
      {"2025/03/01T17:04:05Z", bad},
      {"2025-03-01T17:04:05.Z", bad},
      {"2025-03-01T17:04:05,5Z", bad},
      {"2025-03-01T17:04:05.1234567891Z", bad},  // more than nine digits
      {"2025-03-01T17:04:05+0100", bad},
      {"2025-03-01T17:04:05+01", bad},
      {"2025-03-01T17:04:05+1:00", bad},
      {"2025-03-01T17:04:05UTC", bad},
      {"2025-03-01T17:04:05Z ", bad},
      {" 2025-03-01T17:04:05Z", bad},
      {"2025-03-01T17:04:05ZZ", bad},
      {"+025-03-01T17:04:05Z", bad},
      {"2025-03-01T17:04:05+01:00x", bad},
      {"2025-00-01T17:04:05Z", "month out of range"},
      {"2025-13-01T17:04:05Z", "month out of range"},
      {"2025-01-00T17:04:05Z", "day out of range"},
      {"2025-01-32T17:04:05Z", "day out of range"},
      {"2025-02-29T17:04:05Z", "day out of range"},
      {"1900-02-29T17:04:05Z", "day out of range"},
      {"2025-04-31T17:04:05Z", "day out of range"},
      {"2025-03-01T24:00:00Z", "hour out of range"},
      {"2025-03-01T17:60:05Z", "minute out of range"},
      {"2025-03-01T17:04:60Z", "second out of range"},
      {"2025-03-01T17:04:05+24:00", "time zone offset out of range"},
      {"2025-03-01T17:04:05+01:60", "time zone offset out of range"},
      {"2262-04-11T23:47:16.854775808Z", "out of range"},
      {"1677-09-21T00:12:43.145224191Z", "out of range"},
      {"9999-12-31T23:59:59Z", "out of range"},
      {"0000-01-01T00:00:00Z", "out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseRFC3339(c.text);
    // The streamed value is evaluated only if the assertion fails, which is when `got` really
    // holds a time.
    ASSERT_FALSE(got.ok()) << NanosOf(*got);
    // The text can be pasted in unchanged because no row contains a character that quoting would
    // escape.
    EXPECT_EQ(got.error().message(), "parsing time \"" + c.text + "\": " + c.error);
  }
}

TEST_F(TimeTextTest, ParseRFC3339QuotesTheTextInItsError) {
  // A quote, a newline and a byte that is not UTF-8 must each come out escaped, which also keeps
  // the error on one line.
  auto got = ParseRFC3339("\"\n\xff");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), R"(parsing time "\"\n\xff": not an RFC 3339 time)");
}

TEST_F(TimeTextTest, FormattedTimesParseBack) {
  // In zones east of UTC the local reading of the largest value lies past the int64_t limit,
  // though the instant itself fits. Parsing has to allow for that until the offset is taken off.
  const int64_t values[] = {
      0,
      1,
      -1,
      999'999'999,
      1740848645 * kSec + 500'000'000,
      1751364000 * kSec + 7,
      -86400 * kSec - 3,
      std::numeric_limits<int64_t>::max(),
      std::numeric_limits<int64_t>::min() + 2 * 86400 * kSec,
  };
  for (const char* tz :
       {kUTC, kPlusOne, kMinusFive, kPlusFiveThirty, kMinusThreeThirty, kBerlinRules}) {
    SetZone(tz);
    for (int64_t v : values) {
      WallTime t{std::chrono::nanoseconds(v)};
      std::string text = FormatRFC3339(t);
      SCOPED_TRACE(std::string(tz) + " " + text);
      auto back = ParseRFC3339(text);
      ASSERT_TRUE(back.ok()) << back.error().message();
      EXPECT_EQ(NanosOf(*back), v);
    }
  }
}

// The stamp carries neither offset nor fraction, so one instant reads 17:04:05, 18:04:05 or
// 12:04:05 depending on the zone.
TEST_F(TimeTextTest, FormatLogStamp) {
  struct Case {
    const char* tz;
    WallTime t;
    std::string text;
  };
  const Case cases[] = {
      {kUTC, At(1740848645), "2025/03/01 17:04:05"},
      {kUTC, At(1740848645, 999'999'999), "2025/03/01 17:04:05"},  // cut, not rounded
      {kPlusOne, At(1740848645), "2025/03/01 18:04:05"},
      {kMinusFive, At(1740848645), "2025/03/01 12:04:05"},
      {kMinusFive, At(0), "1969/12/31 19:00:00"},
      {kBerlinRules, At(1751364000), "2025/07/01 12:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.text);
    SetZone(c.tz);
    EXPECT_EQ(FormatLogStamp(c.t), c.text);
  }
}

// True when `line` is "YYYY/MM/DD HH:MM:SS " followed by `message`.
bool IsLogLine(const std::string& line, const std::string& message) {
  // A '0' here stands for any digit; every other character must match exactly.
  const std::string shape = "0000/00/00 00:00:00 ";
  // Comparing sizes first keeps line[i] within the string and also rejects extra text after the
  // message.
  if (line.size() != shape.size() + message.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool ok = shape[i] == '0' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
    if (!ok) return false;
  }
  return line.compare(shape.size(), std::string::npos, message) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the newline, and one at the very end adds no empty line: "a\nb\n" gives two
  // lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(TimeTextTest, LogLineWritesStampedLines) {
  SetZone(kPlusOne);
  ::testing::internal::CaptureStderr();
  LogLine(LogLevel::kInfo, "listening on 127.0.0.1:8080");
  // A newline already ending the message must not be doubled; an extra blank line would break the
  // count of four below.
  LogLine(LogLevel::kWarn, "already ended\n");
  // An empty message still produces a line, ending in the space after the level.
  LogLine(LogLevel::kError, "");
  Logf(LogLevel::kInfo, "first run: user {} with password {}", "admin", "s3cret");
  std::string out = ::testing::internal::GetCapturedStderr();

  // Stops the test here on empty output, since back() on an empty string is undefined.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_TRUE(IsLogLine(lines[0], "info listening on 127.0.0.1:8080")) << lines[0];
  EXPECT_TRUE(IsLogLine(lines[1], "warn already ended")) << lines[1];
  EXPECT_TRUE(IsLogLine(lines[2], "error ")) << lines[2];
  EXPECT_TRUE(IsLogLine(lines[3], "info first run: user admin with password s3cret")) << lines[3];
}

TEST_F(TimeTextTest, LogLinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 50;
  const std::string payload(300, 'x');
  ::testing::internal::CaptureStderr();
  {
    // The threads join when this vector goes out of scope, so all lines are written before the
    // capture is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // `i` is copied because the loop changes it while threads run; what is captured by reference
      // outlives them.
      threads.emplace_back([&, i] {
        for (int j = 0; j < kLinesEach; ++j)
          LogLine(LogLevel::kInfo, std::to_string(i) + " " + payload);
      });
    }
  }
  std::string out = ::testing::internal::GetCapturedStderr();
  auto lines = Lines(out);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
  std::vector<int> per_thread(kThreads, 0);
  for (const auto& line : lines) {
    bool whole = false;
    // A line counts only if it equals one thread's full message. Text from two writers mixed
    // together matches none.
    for (int i = 0; i < kThreads && !whole; ++i) {
      if (IsLogLine(line, "info " + std::to_string(i) + " " + payload)) {
        whole = true;
        ++per_thread[i];
      }
    }
    EXPECT_TRUE(whole) << line;
  }
  // The total of 400 alone could hide one thread's missing line behind another's duplicate, so
  // each thread must have exactly 50.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(per_thread[i], kLinesEach) << "thread " << i;
}

}  // namespace
}  // namespace tw
