// Population samples of the watch loop: one a minute, the bound in memory,
// the append-only file and its reload with the one-day cut-off.

#include "manager/samples.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json_record.h"
#include "manager/instance.h"
#include "support/manager_fixture.h"
#include "support/players.h"
#include "support/scratch.h"
#include "support/watch_rig.h"

namespace tw::manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using testing::FileMode;
using ::testing::IsEmpty;
using testing::ReadLines;
using testing::Rig;

using testing::kAlice;

// Whole seconds since the epoch, the unit of Sample::t. The cast drops any fraction, so expected
// times compare as plain integers.
int64_t unix(WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Built with the same SampleFileName that the encoding test pins down, under the data directory of
// this rig, so each Rig has to be initialised before the call.
fs::path samplePath(const Rig& r) {
  return r.env->data_dir() / SampleFileName(testing::kRigServerId);
}

// One JSON text per sample, in order. Comparing these with the lines of the file checks the exact
// bytes and the order, not just the parsed values.
std::vector<std::string> encoded(const std::vector<Sample>& samples) {
  std::vector<std::string> out;
  for (const Sample& s : samples) out.push_back(json::Marshal(s));
  return out;
}

// The parent directory is created first, because these files are planted before an instance has
// been made.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  testing::WriteWhole(p, bytes);
}

// Zero and false are written out rather than omitted, and the comparison is on text, so key order
// and the lack of spaces are fixed too.
TEST(SampleTest, AllThreeKeysAreAlwaysWritten) {
  EXPECT_EQ(json::Marshal(Sample{.t = 1700000000, .n = 0, .up = false}),
            R"({"t":1700000000,"n":0,"up":false})");
  EXPECT_EQ(json::Marshal(Sample{.t = 1700000060, .n = 12, .up = true}),
            R"({"t":1700000060,"n":12,"up":true})");
  EXPECT_EQ(SampleFileName("ark-1"), "samples-ark-1.jsonl");
}

// The minute is counted from the last kept sample, not from a fixed grid. Polling every 7 s, the
// first poll at least 60 s after 0 is at 63, then 126, then 189; a grid of whole minutes would
// have taken 182 instead.
TEST(SamplesTest, AtMostOneSampleAMinute) {
  struct Case {
    const char* name;
    int64_t poll_seconds;
    bool up;
    std::vector<int64_t> offsets;  // Seconds after the first poll of the kept samples.
  };
  const Case cases[] = {
      {"every 10 s", 10, true, {0, 60, 120, 180, 240, 300}},
      {"every 7 s", 7, true, {0, 63, 126, 189, 252}},
      {"never answering", 10, false, {0, 60, 120, 180, 240, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Init());
    r.env->Configure([&](config::Config& cfg) { cfg.poll_seconds = c.poll_seconds; });
    r.ark->AddPlayer("Alice", kAlice);
    // Stopped before the launch, so no poll ever gets an answer. Samples are still due at the same
    // pace, with n at 0 and up false.
    if (!c.up) r.ark->Stop();
    // Read before Launch, whose own poll gives the sample at offset 0. The loop below adds the
    // later polls up to 300 s.
    const int64_t t0 = unix(r.clock.Now());
    ASSERT_NO_FATAL_FAILURE(r.Launch());
    for (int64_t t = c.poll_seconds; t <= 300; t += c.poll_seconds) {
      ASSERT_NO_FATAL_FAILURE(r.Step(std::chrono::seconds(c.poll_seconds)));
    }
    std::vector<Sample> want;
    for (int64_t off : c.offsets) want.push_back({.t = t0 + off, .n = c.up ? 1 : 0, .up = c.up});
    EXPECT_EQ(r.inst->Samples(), want);
    EXPECT_THAT(ReadLines(samplePath(r)), ElementsAreArray(encoded(want)));
    EXPECT_EQ(FileMode(samplePath(r)), 0600);
  }
}

// Launch and 1499 steps give 1500 samples. Memory drops the 60 oldest, so its front is the sample
// of minute 60 and its back that of minute 1499. The file is not trimmed while the instance runs.
TEST(SamplesTest, MemoryKeepsTheNewest1440WhileTheFileKeepsEverything) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(r.Init());
  r.env->Configure([](config::Config& cfg) { cfg.poll_seconds = 60; });
  const int64_t t0 = unix(r.clock.Now());
  ASSERT_NO_FATAL_FAILURE(r.Launch());
  for (int i = 1; i < 1500; ++i) ASSERT_NO_FATAL_FAILURE(r.Step(60s));

  std::vector<Sample> samples = r.inst->Samples();
  ASSERT_EQ(samples.size(), kMaxSamples);
  EXPECT_EQ(samples.front().t, t0 + 60 * 60);
  EXPECT_EQ(samples.back().t, t0 + 1499 * 60);
  // Equal gaps show that the drop took only the oldest samples and left no hole in the middle.
  for (size_t i = 1; i < samples.size(); ++i) {
    ASSERT_EQ(samples[i].t - samples[i - 1].t, 60) << i;
  }
  EXPECT_EQ(ReadLines(samplePath(r)).size(), 1500u);
}

TEST(SamplesTest, MakingAnInstanceKeepsTheLastDayAndRewritesTheFile) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(r.Init());
  const int64_t now = unix(r.clock.Now());
  const int64_t cutoff = now - 24 * 60 * 60;
  struct Line {
    std::string text;
    bool kept;
  };
  // The cut-off is inclusive: a sample exactly a day old stays, one a second older goes. A bad
  // line is skipped without ending the read. Keys match in any letter case, unknown keys are
  // ignored and a trailing carriage return is accepted, but other text after the object rejects
  // the line, and null gives no sample.
  const Line file[] = {
      {R"({"t":)" + std::to_string(cutoff - 1) + R"(,"n":4,"up":true})", false},
      {R"({"t":)" + std::to_string(cutoff) + R"(,"n":5,"up":true})", true},
      {"not json", false},
      {R"({"t":"soon","n":1,"up":true})", false},
      {"", false},
      {R"({"t":)" + std::to_string(now - 600) + R"(,"n":0,"up":false})", true},
      {R"({"t":)" + std::to_string(now - 300) + R"(,"n":2,"up":true,"extra":[1]})", true},
      {R"({"T":)" + std::to_string(now - 120) + R"(,"N":3,"UP":true})", true},
      {R"({"t":)" + std::to_string(now - 60) + R"(,"n":1,"up":true} trailing)", false},
      {"null", false},
      {R"({"t":)" + std::to_string(now - 30) + R"(,"n":7,"up":true})" + "\r", true},
  };
  std::string text;
  std::vector<Sample> want;
  for (const Line& l : file) {
    text += l.text + "\n";
    if (!l.kept) continue;
    Sample s;
    // The expected values come from the same parser, so this test is about which lines survive.
    // The rewritten file must hold their plain encoding, without the extra key, the capitals or
    // the carriage return.
    ASSERT_TRUE(json::Unmarshal(l.text, s).ok()) << l.text;
    want.push_back(s);
  }
  put(samplePath(r), text);
  ASSERT_NO_FATAL_FAILURE(r.Make(r.Settings()));
  EXPECT_EQ(r.inst->Samples(), want);
  EXPECT_THAT(ReadLines(samplePath(r)), ElementsAreArray(encoded(want)));
  EXPECT_EQ(FileMode(samplePath(r)), 0600);
}

// Unlike a malformed line, an overlong one stops the read: the valid third line is lost as well,
// and the rewrite leaves just the first in the file.
TEST(SamplesTest, ALineLongerThanTheBufferEndsTheReading) {
  struct Case {
    const char* name;
    size_t length;  // Of the padded middle line, line feed excluded.
    size_t kept;    // Samples read.
  };
  const Case cases[] = {
      {"just fits", kMaxSampleLine, 3},
      {"one byte too long", kMaxSampleLine + 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Init());
    // A minute old, well inside the day, so the cut-off plays no part. All three lines share this
    // time, which also shows that a reload does not apply the one-a-minute rule.
    const std::string t = std::to_string(unix(r.clock.Now()) - 60);
    std::string padded = R"({"t":)" + t + R"(,"n":2,"up":true})";
    // Trailing spaces keep the JSON valid, so length is the sole difference between the two cases.
    padded.resize(c.length, ' ');
    put(samplePath(r), R"({"t":)" + t + R"(,"n":1,"up":true})" + "\n" + padded + "\n" + R"({"t":)" +
                           t + R"(,"n":3,"up":true})" + "\n");
    ASSERT_NO_FATAL_FAILURE(r.Make(r.Settings()));
    EXPECT_EQ(r.inst->Samples().size(), c.kept);
    EXPECT_EQ(ReadLines(samplePath(r)).size(), c.kept);
  }
}

// Make loads history but does not poll, so with nothing to load it leaves no file behind. Launch
// polls once, and that first sample creates the file.
TEST(SamplesTest, NoFileIsMadeUntilTheFirstPoll) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(r.Init());
  ASSERT_NO_FATAL_FAILURE(r.Make(r.Settings()));
  EXPECT_THAT(r.inst->Samples(), IsEmpty());
  EXPECT_FALSE(fs::exists(samplePath(r)));
  r.inst.reset();
  ASSERT_NO_FATAL_FAILURE(r.Launch());
  EXPECT_EQ(ReadLines(samplePath(r)).size(), 1u);
  EXPECT_EQ(FileMode(samplePath(r)), 0600);
}

TEST(SamplesTest, ANewInstanceContinuesTheHistoryOfTheLastDay) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(r.Init());
  const int64_t t0 = unix(r.clock.Now());
  ASSERT_NO_FATAL_FAILURE(r.Launch());
  // The default step is 10 s, so 18 of them reach 180 s and the samples fall at 0, 60, 120 and
  // 180.
  for (int i = 0; i < 18; ++i) ASSERT_NO_FATAL_FAILURE(r.Step());  // Three minutes.
  ASSERT_EQ(r.inst->Samples().size(), 4u);
  r.inst->Stop();

  // A day less a minute and a half later, only the two newest are a day old
  // or less.
  r.clock.Advance(24h - 90s);
  r.inst.reset();
  ASSERT_NO_FATAL_FAILURE(r.Make(r.Settings()));
  // The clock now stands at t0 + 180 + 86400 - 90, which puts the cut-off at t0 + 90: the samples
  // at 0 and 60 go, those at 120 and 180 stay.
  const std::vector<Sample> kept = {{.t = t0 + 120, .n = 0, .up = true},
                                    {.t = t0 + 180, .n = 0, .up = true}};
  EXPECT_EQ(r.inst->Samples(), kept);
  EXPECT_THAT(ReadLines(samplePath(r)), ElementsAreArray(encoded(kept)));

  // The first poll of the new instance records at once and appends.
  r.inst.reset();
  // The clock has not moved since Make, so Launch reloads the same two samples from the rewritten
  // file before adding its own at t1.
  const int64_t t1 = unix(r.clock.Now());
  ASSERT_NO_FATAL_FAILURE(r.Launch());
  std::vector<Sample> want = kept;
  want.push_back({.t = t1, .n = 0, .up = true});
  EXPECT_EQ(r.inst->Samples(), want);
  EXPECT_THAT(ReadLines(samplePath(r)), ElementsAreArray(encoded(want)));
}

}  // namespace
}  // namespace tw::manager
