/*
 * Tests how ParseLogLine turns one line of the server's log into a LogLine, a variant of version,
 * command line, started, join, leave and other. A table covers each form along with near misses,
 * which come back as LogOther instead of an error. Further tests feed it long names, bytes that
 * are not UTF-8 and lines of five megabytes. Small builder functions make the expected values, and
 * comparing variants checks both the form and its fields.
 */
#include "ark/server_log.h"

#include <string>

#include <gtest/gtest.h>

#include "ark/console.h"

namespace tw::ark::server_log_test {
namespace {

// Put before some lines and left off others, since the stamp is optional and must not end up in a
// parsed value.
const std::string kStamp = "[2026.01.05-10.00.00:001][  0]";
const std::string kEos = "0002a1b2c3d4e5f60718293a4b5c6d7e";

// The inner braces fill the part that holds name, id and platform. leave() fills the same shape in
// another type, so a join never equals a leave with the same player.
LogJoin join(std::string name, std::string id, std::string platform) {
  return LogJoin{{std::move(name), std::move(id), std::move(platform)}};
}

LogLeave leave(std::string name, std::string id, std::string platform) {
  return LogLeave{{std::move(name), std::move(id), std::move(platform)}};
}

// An empty max stands for a limit that was absent or could not be read, and an empty map or
// session for one that was not given.
LogCommandLine commandLine(std::string map, std::string session, std::optional<int> max) {
  return LogCommandLine{std::move(map), std::move(session), max};
}

TEST(ParseLogLineTest, Forms) {
  struct Case {
    std::string name;
    std::string line;
    LogLine want;
  };
  // Options follow a question mark or a dash, and quotes shield both: in "Who? Me -MaxPlayers=9"
  // the 9 belongs to the name, and the limit is the later 3. When a key repeats, the last value
  // wins, so 10 and then 12 gives 12. A limit that is no number, negative or too large for an int,
  // such as 99999999999, leaves max empty but still yields the command line. A started server's
  // name loses its outer quotes and keeps inner ones. In a join the id block is the last bracket
  // group, so "Sir [Bob] Two" stays whole.
  const Case cases[] = {
      // The version.
      {"version", kStamp + "ARK Version: 25.49", LogVersion{"25.49"}},
      {"version without stamp", "ARK Version: 358.24", LogVersion{"358.24"}},
      {"version with a category and CR", kStamp + "LogShooterGame: ARK Version: 25.49\r",
       LogVersion{"25.49"}},
      {"version's first word", "ARK Version:  25.49 (build)", LogVersion{"25.49"}},
      {"version without a value", "ARK Version: ", LogOther{}},
      // The command line.
      {"command line",
       kStamp +
           R"(LogInit: Command Line: TheIsland_WP?listen?SessionName="My Server"?Port=7777?MaxPlayers=70 -server -log)",
       commandLine("TheIsland_WP", "My Server", 70)},
      {"unquoted name and options in any order",
       "LogInit: Command Line: ScorchedEarth_WP?MaxPlayers=20?listen?SessionName=Plain",
       commandLine("ScorchedEarth_WP", "Plain", 20)},
      {"dash options",
       R"(LogInit: Command Line:  TheIsland_WP?listen -MaxPlayers=50 -SessionName="A B" -log)",
       commandLine("TheIsland_WP", "A B", 50)},
      {"option names in any case", "LogInit: Command Line: Map?sessionname=x?MAXPLAYERS=5",
       commandLine("Map", "x", 5)},
      {"question mark and blanks inside quotes",
       R"(LogInit: Command Line: TheIsland?SessionName="Who? Me -MaxPlayers=9"?MaxPlayers=3)",
       commandLine("TheIsland", "Who? Me -MaxPlayers=9", 3)},
      {"the last value wins", "LogInit: Command Line: Map?MaxPlayers=10 -MaxPlayers=12",
       commandLine("Map", "", 12)},
      {"max players not a number", "LogInit: Command Line: Map?MaxPlayers=ten",
       commandLine("Map", "", {})},
      {"max players too large", "LogInit: Command Line: Map?MaxPlayers=99999999999",
       commandLine("Map", "", {})},
      {"max players negative", "LogInit: Command Line: Map?MaxPlayers=-1",
       commandLine("Map", "", {})},
      {"dash option first", "LogInit: Command Line: -server -MaxPlayers=4", commandLine("", "", 4)},
      {"empty command line", "LogInit: Command Line: ", commandLine("", "", {})},
      {"unclosed quote", R"(LogInit: Command Line: Map?SessionName="Open -log)",
       commandLine("Map", "Open -log", {})},
      // Started.
      {"started", kStamp + R"(Server: "My Server" has successfully started!)",
       LogStarted{"My Server"}},
      {"started, name with quotes", R"(Server: "A "B" C" has successfully started!)",
       LogStarted{R"(A "B" C)"}},
      {"started without quotes", "Server: My Server has successfully started!", LogOther{}},
      // Joins and leaves.
      {"join", kStamp + "Alice [UniqueNetId:" + kEos + " Platform:Steam] joined this ARK!",
       join("Alice", kEos, "Steam")},
      {"leave", kStamp + "Alice [UniqueNetId:" + kEos + " Platform:PS5] left this ARK!",
       leave("Alice", kEos, "PS5")},
      {"upper-case id lowered",
       "Bob [UniqueNetId:0002A1B2C3D4E5F60718293A4B5C6D7E Platform:Xbox] joined this ARK!",
       join("Bob", kEos, "Xbox")},
      {"Steam ID", "Bob [UniqueNetId:76561198000000001 Platform:WinGDK] left this ARK!",
       leave("Bob", "76561198000000001", "WinGDK")},
      {"platform None", "Bob [UniqueNetId:" + kEos + " Platform:None] joined this ARK!",
       join("Bob", kEos, "None")},
      {"name with blanks and brackets",
       "Sir [Bob] Two [UniqueNetId:" + kEos + " Platform:Steam] joined this ARK!",
       join("Sir [Bob] Two", kEos, "Steam")},
      {"join with a category and CR",
       "LogNet: Alice [UniqueNetId:" + kEos + " Platform:Steam] joined this ARK!\r",
       join("Alice", kEos, "Steam")},
      {"id that is no id", "Bob [UniqueNetId:1234 Platform:Steam] joined this ARK!", LogOther{}},
      {"join without an id", "Bob joined this ARK!", LogOther{}},
      // Other lines.
      {"other", kStamp + "LogWorld: Bringing World /Game/Maps/TheIsland up for play", LogOther{}},
      {"empty", "", LogOther{}},
      {"stamp alone", kStamp, LogOther{}},
      {"CR alone", "\r", LogOther{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseLogLine(c.line), c.want);
  }
}

TEST(ParseLogLineTest, LongJoinNamesAreCutLikeTheListsNames) {
  // The expected name is cut by CutPlayerName too, so the limit has one definition and this test
  // follows when it changes.
  const std::string name(1000, 'n');
  EXPECT_EQ(ParseLogLine(name + " [UniqueNetId:" + kEos + " Platform:Steam] joined this ARK!"),
            LogLine(join(std::string(CutPlayerName(name)), kEos, "Steam")));
}

// Bytes that are not UTF-8 stay as they are, wherever they stand.
TEST(ParseLogLineTest, BytesThatAreNotUtf8) {
  // FF and FE occur nowhere in UTF-8, and C3 opens a two-byte sequence that is never completed in
  // these lines.
  const std::string bad = "\xFF\xFE\xC3";
  EXPECT_EQ(ParseLogLine(bad + " [UniqueNetId:" + kEos + " Platform:Steam] left this ARK!"),
            LogLine(leave(bad, kEos, "Steam")));
  EXPECT_EQ(ParseLogLine("Server: \"" + bad + "\" has successfully started!"),
            LogLine(LogStarted{bad}));
  EXPECT_EQ(ParseLogLine("LogInit: Command Line: " + bad + "?SessionName=" + bad),
            LogLine(commandLine(bad, bad, {})));
  // The explicit length of 8 is needed because the text starts with a zero byte, where
  // construction from the pointer alone would stop and give an empty string.
  EXPECT_EQ(ParseLogLine(std::string("\0\xFF\x80[2026", 8)), LogLine(LogOther{}));
}

// A line of megabytes reads like a short one, for each form.
TEST(ParseLogLineTest, FiveMegabyteLines) {
  // 5 << 20 is 5,242,880 bytes. A parser whose work grew with the square of the length would need
  // more than 10^13 steps, so it would show up as a hang.
  const std::string big(5 << 20, 'x');
  EXPECT_EQ(ParseLogLine(kStamp + big), LogLine(LogOther{}));
  EXPECT_EQ(ParseLogLine(kStamp + "ARK Version: " + big), LogLine(LogVersion{big}));
  EXPECT_EQ(ParseLogLine("LogInit: Command Line: Map?SessionName=" + big + "?MaxPlayers=7"),
            LogLine(commandLine("Map", big, 7)));
  EXPECT_EQ(ParseLogLine(big + " [UniqueNetId:" + kEos + " Platform:Steam] joined this ARK!"),
            LogLine(join(std::string(CutPlayerName(big)), kEos, "Steam")));
  // Has the ending of a join but no id block, so it must fall back to LogOther even at this
  // length.
  EXPECT_EQ(ParseLogLine(big + " joined this ARK!"), LogLine(LogOther{}));
  EXPECT_EQ(ParseLogLine("Server: \"" + big + "\" has successfully started!"),
            LogLine(LogStarted{big}));
  std::string blanks_and_quotes;
  // Four characters added 1,310,720 times make the same 5,242,880 bytes. Blank, quote, question
  // mark and dash are the characters that steer the splitting of options, so the parser meets one
  // at each step. Just the form is checked afterwards, not the fields.
  for (int i = 0; i < (5 << 20) / 4; ++i) blanks_and_quotes += " \"?-";
  EXPECT_EQ(std::holds_alternative<LogCommandLine>(
                ParseLogLine("LogInit: Command Line: " + blanks_and_quotes)),
            true);
}

TEST(ServerLogTest, PathUnderTheInstallationFolder) {
  // The path is relative and uses forward slashes, so it has to be joined to an installation
  // folder before use.
  EXPECT_EQ(kServerLogFile, "ShooterGame/Saved/Logs/ShooterGame.log");
}

}  // namespace
}  // namespace tw::ark::server_log_test
