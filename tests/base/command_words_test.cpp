/*
 * Checks how JoinCommandWords turns a word list into one shell line, which words it refuses, and,
 * on POSIX, that a real shell splits the line back into the same words.
 */
#include "base/platform/command_words.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"

namespace tw::platform {
namespace {

using namespace std::chrono_literals;

TEST(CommandWordsTest, Lines) {
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
#ifdef _WIN32
  // The whole line gets a second pair of quotes, and a backslash before a closing quote is doubled
  // so that it does not escape it.
  const Case cases[] = {
      {{"steamcmd.exe", "+quit"}, R"(""steamcmd.exe" "+quit"")"},
      {{R"(C:\Program Files (x86)\steamcmd\steamcmd.exe)", "a&b"},
       R"(""C:\Program Files (x86)\steamcmd\steamcmd.exe" "a&b"")"},
      {{R"(C:\dir\)"}, R"(""C:\dir\\"")"},
  };
#else
  // Nothing can be escaped inside single quotes, so it's closes the quotes, adds \' and opens them
  // again.
  const Case cases[] = {
      {{"steamcmd", "+login", "anonymous"}, "steamcmd +login anonymous"},
      {{"/opt/steam cmd/steamcmd.sh", "+quit"}, "'/opt/steam cmd/steamcmd.sh' +quit"},
      {{"/opt/it's/steamcmd", "$HOME"}, R"('/opt/it'\''s/steamcmd' '$HOME')"},
      {{"a;b", ""}, "'a;b' ''"},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto line = JoinCommandWords(c.words);
    ASSERT_TRUE(line.ok()) << line.error().message();
    EXPECT_EQ(*line, c.line);
  }
  // The explicit length keeps the NUL and the b; the literal alone would end at "a".
  auto nul = JoinCommandWords({std::string("a\0b", 3)});
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().message(), "command word holds a NUL byte");
#ifdef _WIN32
  auto percent = JoinCommandWords({"%PATH%"});
  ASSERT_FALSE(percent.ok());
  EXPECT_EQ(percent.error().message(),
            "command word \"%PATH%\" holds a double quote, a percent sign or a line break");
  EXPECT_EQ(ProgramFileName("steamcmd"), "steamcmd.exe");
#else
  EXPECT_EQ(ProgramFileName("steamcmd"), "steamcmd");
#endif
}

#ifndef _WIN32
// The shell hands every word to the program unchanged, whatever it holds.
TEST(CommandWordsTest, TheShellPassesEachWordUnchanged) {
  // printf repeats its format for each further word, so the brackets show where each one ends,
  // even the empty one.
  const std::vector<std::string> words = {"printf", "[%s]", "it's", "$HOME `id`", "a\nb", "*", ""};
  auto line = JoinCommandWords(words);
  ASSERT_TRUE(line.ok());
  ProcessOutcome run = RunCommandLine(*line, 30s);
  ASSERT_TRUE(run.status.ok()) << run.status.message();
  EXPECT_EQ(run.output, "[it's][$HOME `id`][a\nb][*][]");
}
#endif

}  // namespace
}  // namespace tw::platform
