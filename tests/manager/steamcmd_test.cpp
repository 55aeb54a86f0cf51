/*
 * Checks how the public build id of a Steam app is found, first on text alone and then by running
 * a program. The text tests hand PublicBuildFromAppInfo output put together from kNoise, block and
 * publicBranch, and compare either the build or the exact error message. The fixture tests run a
 * copied script through LatestBuild, which takes a program, an app id, a stop token and a time
 * limit. The script learns what to do from environment variables, so a test sets them before it
 * calls LatestBuild.
 */
#include "manager/steamcmd.h"

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/quote.h"
#include "support/scratch.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using tw::testing::SetEnv;
using tw::testing::TempDir;

#ifdef _WIN32
// Must be the name of a script in tests/support, because the fixture copies it from there and
// keeps the name.
constexpr char kFakeName[] = "fake_steamcmd.cmd";
#else
constexpr char kFakeName[] = "fake_steamcmd.sh";
#endif

// steamcmd's log lines before the block, as it prints them.
constexpr std::string_view kNoise =
    "Redirecting stderr to '/home/steam/Steam/logs/stderr.txt'\n"
    "[  0%] Checking for available updates...\n"
    "Loading Steam API...OK\n"
    "Waiting for user info...OK\n"
    "AppID : 376030, change number : 23939191/0, last change : Tue Nov 19 18:13:28 2024\n";

// The app id stands alone on its line with the brace on the next, which is the form the reader
// looks for. `branches` goes in as it is, so it must bring its own tabs and final newline. Doubled
// braces are fmt's escape for single ones.
std::string block(std::string_view app, std::string_view branches) {
  return fmt::format(
      "\"{}\"\n{{\n\t\"common\"\n\t{{\n\t\t\"name\"\t\t\"ARK\"\n\t}}\n\t\"depots\"\n\t{{\n"
      "\t\t\"branches\"\n\t\t{{\n{}\t\t}}\n\t}}\n}}\n",
      app, branches);
}

std::string publicBranch(std::string_view build) {
  return fmt::format("\t\t\t\"public\"\n\t\t\t{{\n\t\t\t\t\"buildid\"\t\t\"{}\"\n\t\t\t}}\n",
                     build);
}

TEST(PublicBuildTest, Outputs) {
  struct Case {
    const char* name;
    std::string output;
    std::string build;  // empty: `error` expected
    std::string error;
  };
  // The same text as the first case's noise and block, with a carriage return put before each
  // newline, so a reader that keeps the \r at a line's end fails here.
  std::string crlf;
  for (char c : std::string(kNoise) + block("376030", publicBranch("18190011"))) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // With two blocks for the app the later one counts, so builds 1 and 2 give 2. An id that shares
  // its line with the brace does not open a block. The line in the "broken block" error counts
  // from the start of the whole output and is where the section is named: five lines of noise, the
  // id on 6, its brace on 7, "depots" on 8.
  const Case cases[] = {
      {"log noise before",
       std::string(kNoise) + block("376030", publicBranch("18190011")) +
           "Unloading Steam API...OK\n",
       "18190011", ""},
      {"CRLF", crlf, "18190011", ""},
      {"a cached block first",
       std::string(kNoise) + block("376030", publicBranch("1")) +
           block("376030", publicBranch("2")),
       "2", ""},
      {"other branches beside",
       block("376030", "\t\t\t\"beta\" { \"buildid\" \"7\" }\n" + publicBranch("8")), "8", ""},
      {"garbage", "Loading Steam API...OK\nERROR\n", "",
       "steamcmd: no app info for 376030 in its output"},
      {"empty", "", "", "steamcmd: no app info for 376030 in its output"},
      {"another app's block", block("2430930", publicBranch("3")), "",
       "steamcmd: no app info for 376030 in its output"},
      {"app id inside a line", "\"376030\" {\n}\n", "",
       "steamcmd: no app info for 376030 in its output"},
      {"broken block", std::string(kNoise) + "\"376030\"\n{\n\t\"depots\"\n\t{\n", "",
       "steamcmd: app info for 376030: line 8: section \"depots\" is not closed"},
      {"no public branch", block("376030", "\t\t\t\"beta\" { \"buildid\" \"7\" }\n"), "",
       "steamcmd: no public build of app 376030"},
      {"no depots", "\"376030\"\n{\n\t\"common\" { }\n}\n", "",
       "steamcmd: no public build of app 376030"},
      {"build not a number", block("376030", publicBranch("12x")), "",
       "steamcmd: public build id \"12x\" of app 376030 is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto build = PublicBuildFromAppInfo(c.output, "376030");
    // The ASSERTs leave the test function, so the first case with the wrong kind of result also
    // ends the cases after it; a wrong text or build lets them go on.
    if (c.build.empty()) {
      ASSERT_FALSE(build.ok());
      EXPECT_EQ(build.error().message(), c.error);
    } else {
      ASSERT_TRUE(build.ok()) << build.error().message();
      EXPECT_EQ(*build, c.build);
    }
  }
}

TEST(SteamcmdCommandTest, TheAppIdMustBeANumber) {
  auto command = SteamcmdAppInfoCommand("steamcmd", "376030; rm -rf /");
  ASSERT_FALSE(command.ok());
  EXPECT_EQ(command.error().message(), "steamcmd: app id \"376030; rm -rf /\" is not a number");
  // An empty program name stands for the default one, so the command line must contain
  // DefaultSteamcmd().
  auto line = SteamcmdAppInfoCommand("", "376030");
  ASSERT_TRUE(line.ok());
  EXPECT_NE(line->find(DefaultSteamcmd()), std::string::npos);
}

// The fake steamcmd copied into a folder whose name needs quoting, with its
// behaviour and build id set through its environment for the test's life.
class SteamcmdTest : public ::testing::Test {
 protected:
  SteamcmdTest() {
    // The space, the apostrophe and the parentheses each have a meaning to a shell, so a run works
    // only if the program's path is quoted correctly.
    const auto dir = tmp_.path() / "steam cmd's (dir)";
    std::filesystem::create_directories(dir);
    program_ = dir / kFakeName;
    std::filesystem::copy_file(
        std::filesystem::path(TW_SOURCE_DIR) / "tests" / "support" / kFakeName, program_);
    // Replaces the copy's permissions with read, write and execute for the owner, so the script
    // can be run whatever bits the source file has.
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    SetEnv("FAKE_STEAMCMD_BUILD", "18190011");
    SetEnv("FAKE_STEAMCMD_MODE", "ok");
  }
  ~SteamcmdTest() override {
    // The environment belongs to the whole process, so a mode such as "hang" would otherwise
    // outlast the test that set it.
    SetEnv("FAKE_STEAMCMD_BUILD", nullptr);
    SetEnv("FAKE_STEAMCMD_MODE", nullptr);
  }

  std::string program() const { return program_.string(); }

  TempDir tmp_;
  std::filesystem::path program_;
};

TEST_F(SteamcmdTest, ReadsThePublicBuild) {
  SetEnv("FAKE_STEAMCMD_BUILD", "19000042");
  auto build = LatestBuild(program(), "376030");
  ASSERT_TRUE(build.ok()) << build.error().message();
  EXPECT_EQ(*build, "19000042");
  auto asa = LatestBuild(program(), "2430930");
  ASSERT_TRUE(asa.ok()) << asa.error().message();
  EXPECT_EQ(*asa, "19000042");
}

TEST_F(SteamcmdTest, Failures) {
  struct Case {
    const char* mode;
    std::string error;
  };
  // A failed exit puts the status and the reason in the message. The other two modes give the same
  // messages as the text tests above.
  const Case cases[] = {
      {"fail",
       "steamcmd: exit status 1: ERROR! Failed to request AppInfo update, not online or not "
       "logged in to Steam."},
      {"garbage", "steamcmd: no app info for 376030 in its output"},
      {"nopublic", "steamcmd: no public build of app 376030"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SetEnv("FAKE_STEAMCMD_MODE", c.mode);
    auto build = LatestBuild(program(), "376030");
    ASSERT_FALSE(build.ok());
    EXPECT_EQ(build.error().message(), c.error);
  }
}

TEST_F(SteamcmdTest, AHangingSteamcmdIsKilledAtTheLimit) {
  SetEnv("FAKE_STEAMCMD_MODE", "hang");
  // The empty stop token can never be stopped, so only the 300ms limit can end this run, and the
  // message repeats that limit.
  auto build = LatestBuild(program(), "376030", {}, 300ms);
  ASSERT_FALSE(build.ok());
  EXPECT_TRUE(build.error().IsTimeout());
  EXPECT_EQ(build.error().message(), "steamcmd: no answer within 300ms");
}

TEST_F(SteamcmdTest, AStopEndsTheRun) {
  SetEnv("FAKE_STEAMCMD_MODE", "hang");
  std::stop_source stop;
  // Declared after `stop`, so it is joined before `stop` is destroyed and its reference stays
  // valid. The stop comes after 200ms, far below the 60s limit, so the error must be a
  // cancellation and not a timeout.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto build = LatestBuild(program(), "376030", stop.get_token(), 60s);
  ASSERT_FALSE(build.ok());
  EXPECT_TRUE(build.error().IsCancelled()) << build.error().message();
}

TEST(SteamcmdMissingTest, AMissingProgramIsNamed) {
  TempDir tmp;
  const std::string missing = (tmp.path() / "no-steamcmd-here").string();
  const std::string unknown = "no-such-steamcmd-for-tidewatch";
  // One is a full path to a file that does not exist, the other a bare name without a folder; both
  // must give the same message, with the program quoted as it was passed in.
  for (const std::string& program : {missing, unknown}) {
    SCOPED_TRACE(program);
    auto build = LatestBuild(program, "376030");
    ASSERT_FALSE(build.ok());
    EXPECT_EQ(build.error().message(), "steamcmd: program " + Quote(program) + " not found");
  }
}

}  // namespace
}  // namespace tw::manager
