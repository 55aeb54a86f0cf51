// The process log's line forms and how it recognises the journal's stream.

#include "base/log.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scratch.h"

namespace tw {
namespace {

TEST(LogTest, EachLevelInATerminalAndInTheJournal) {
  const WallTime now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const std::string stamp = FormatLogStamp(now);
  struct Case {
    LogLevel level;
    std::string message;
    std::string terminal;  // After the stamp and its space.
    std::string journal;
  };
  const Case cases[] = {
      {LogLevel::kError, "cannot bind", "error cannot bind\n", "<3>cannot bind\n"},
      {LogLevel::kWarn, "note: not on loopback", "warn note: not on loopback\n",
       "<4>note: not on loopback\n"},
      {LogLevel::kInfo, "stopped", "info stopped\n", "<6>stopped\n"},
      // A message with its own line feed gets no second one.
      {LogLevel::kInfo, "done\n", "info done\n", "<6>done\n"},
      {LogLevel::kInfo, "", "info \n", "<6>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FormatLogLine(c.level, c.message, false, now), stamp + " " + c.terminal);
    EXPECT_EQ(FormatLogLine(c.level, c.message, true, now), c.journal);
  }
}

// Sets JOURNAL_STREAM for one test and takes it away again.
class JournalStreamTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::SetEnv("JOURNAL_STREAM", nullptr); }
};

TEST_F(JournalStreamTest, OnlyTheDeviceAndInodeOfStandardErrorMatch) {
  struct stat st {};
  ASSERT_EQ(::fstat(2, &st), 0);
  const auto dev = static_cast<unsigned long long>(st.st_dev);
  const auto ino = static_cast<unsigned long long>(st.st_ino);
  struct Case {
    std::string value;
    bool journal;
  };
  const Case cases[] = {
      {fmt::format("{}:{}", dev, ino), true},
      {fmt::format("{}:{}", dev, ino + 1), false},  // Another stream, as after a redirection.
      {fmt::format("{}:{}", dev + 1, ino), false},
      {fmt::format("{}:{}x", dev, ino), false},
      {fmt::format("{}", dev), false},
      {fmt::format(":{}", ino), false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    testing::SetEnv("JOURNAL_STREAM", c.value.c_str());
    EXPECT_EQ(StderrIsJournal(), c.journal);
  }
  testing::SetEnv("JOURNAL_STREAM", nullptr);
  EXPECT_FALSE(StderrIsJournal());
}

}  // namespace
}  // namespace tw
