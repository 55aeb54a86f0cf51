// The game's log that a simulated server writes into its installation
// folder: its lines, their CRLF ends and stamps, and the move aside at each
// start.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fakeark/fakeark.h"
#include "fakeark/raw_conn.h"
#include "support/manual_clock.h"
#include "support/scratch.h"

namespace tw::fakeark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RawConn;
using tw::testing::ManualClock;
using tw::testing::ReadWhole;
using tw::testing::TempDir;
using tw::testing::WriteWhole;

const std::string kLogBob = "0002a1b2c3d4e5f60718293a4b5c6d7e";
const std::string kLogAnn = "00020000000000000000000000000002";

// 2026-01-05 10:00:00.001 UTC.
WallTime startTime() {
  return WallTime(std::chrono::sys_days{std::chrono::year{2026} / 1 / 5}.time_since_epoch() + 10h +
                  1ms);
}

// Has to agree with startTime(). The manual clock stands still until a test advances it, so every
// stamped line carries this same text.
const std::string kStamp = "[2026.01.05-10.00.00:001]";

// The opening lines of a log begun at startTime(), up to the started line.
std::string opening(const std::string& map, const std::string& name, int max_players,
                    const std::string& version) {
  // The first line has no stamp and writes its date as month/day/year. The next three use frames
  // 0, 0 and 1, so the first line a test adds has frame 2. The name goes in as it is, without
  // escaping quotes inside it.
  return "Log file open, 01/05/26 10:00:00\r\n" + kStamp + "[  0]LogInit: Command Line: " + map +
         "?listen?SessionName=\"" + name +
         "\"?Port=7777?MaxPlayers=" + std::to_string(max_players) + " -server -log\r\n" + kStamp +
         "[  0]ARK Version: " + version + "\r\n" + kStamp + "[  1]Server: \"" + name +
         "\" has successfully started!\r\n";
}

// Holds the folder and the clock that the servers use. Tests keep their servers in local
// variables, which are gone before these members are destroyed.
class GameLogTest : public ::testing::Test {
 protected:
  Options options(Game game) {
    Options o;
    o.game = game;
    o.password = "pw";
    // This subfolder does not exist at first; the server has to create the whole path down to the
    // log.
    o.install_dir = dir_.path() / "ark";
    // The server gets a pointer to the fixture's clock, so Advance() also changes the time of a
    // server that already runs.
    o.clock = &clock_;
    return o;
  }

  std::unique_ptr<Server> start(Options o) {
    auto s = Server::Start(std::move(o));
    // An ASSERT can't be used in a function that returns a value. Callers get null on failure and
    // must check for it.
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? std::move(*s) : nullptr;
  }

  fs::path logs() const { return dir_.path() / "ark" / "ShooterGame" / "Saved" / "Logs"; }
  std::string log() const { return ReadWhole(logs() / "ShooterGame.log"); }

  // Signs in and sends one command; the reply's body.
  static std::string send(const Server& s, const std::string& command) {
    // Opens a connection of its own for each command and signs in with the password set by
    // options(). The two packets that answer the sign-in are read and dropped, so the third is the
    // command's reply.
    auto c = RawConn::Dial(s.RconPort());
    if (!c || !c->SendPacket(1, kTypeAuth, "pw")) return "<none>";
    c->ReadPacket();
    c->ReadPacket();
    if (!c->SendPacket(2, kTypeCommand, command)) return "<none>";
    auto p = c->ReadPacket();
    return p ? p->body : "<none>";
  }

  TempDir dir_;
  ManualClock clock_{startTime()};
};

TEST_F(GameLogTest, OpeningLinesFollowTheOptions) {
  struct Case {
    Game game;
    std::string map;
    std::string name;
    int max_players;
    std::string version;
  };
  const Case cases[] = {
      {Game::kAsa, "TheIsland_WP", "My Server", 70, "25.49"},
      {Game::kAse, "Ragnarok", "Tidewatch \"Main\"", 20, "358.24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the case before left behind, so each start has to make its folders anew. That
    // case's server is already gone, as it lived inside the loop body.
    fs::remove_all(dir_.path() / "ark");
    Options o = options(c.game);
    o.map = c.map;
    o.name = c.name;
    o.max_players = c.max_players;
    o.version = c.version;
    auto s = start(o);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GameLogPath(), logs() / "ShooterGame.log");
    EXPECT_EQ(log(), opening(c.map, c.name, c.max_players, c.version));
  }
}

TEST_F(GameLogTest, JoinsAndLeavesWithTheirPlatforms) {
  auto s = start(options(Game::kAsa));
  ASSERT_NE(s, nullptr);
  const std::string before = log();
  struct Case {
    std::string name;
    std::string id;
    std::string platform;
  };
  const Case cases[] = {
      {"Bob", kLogBob, "Steam"},
      {"Ann, the Brave", kLogAnn, "PS5"},
      {"Xa", "0002000000000000000000000000000a", "Xbox"},
      {"Wi", "0002000000000000000000000000000b", "WinGDK"},
      {"No", "0002000000000000000000000000000c", "None"},
  };
  std::string want = before;
  // The started line had frame 1. The five joins therefore take frames 2 to 6 and the five leaves
  // 7 to 11, padded as "[  2]" and "[ 10]".
  int frame = 1;
  for (const auto& c : cases) {
    s->AddPlayer(c.name, c.id, c.platform);
    want += fmt::format("{}[{:>3}]{} [UniqueNetId:{} Platform:{}] joined this ARK!\r\n", kStamp,
                        ++frame, c.name, c.id, c.platform);
    // On disk as soon as the call returns: a reader tailing the log sees it.
    EXPECT_EQ(log(), want) << c.platform;
  }
  // Every way of leaving writes its line: a test's removal, a kick, a ban
  // and clearing the rest.
  EXPECT_TRUE(s->RemovePlayer(kLogBob));
  // A second removal finds nobody and must not write a line, or the comparison at the end would be
  // one line off.
  EXPECT_FALSE(s->RemovePlayer(kLogBob));
  EXPECT_EQ(send(*s, "KickPlayer " + kLogAnn), "Kicked Ann, the Brave");
  EXPECT_EQ(send(*s, "BanPlayer 0002000000000000000000000000000a"),
            "Banned 0002000000000000000000000000000a");
  s->ClearPlayers();
  // The players were removed in the order they joined, so the same table gives the lines of
  // leaving in the right order.
  for (const auto& c : cases) {
    want += fmt::format("{}[{:>3}]{} [UniqueNetId:{} Platform:{}] left this ARK!\r\n", kStamp,
                        ++frame, c.name, c.id, c.platform);
  }
  EXPECT_EQ(log(), want);
}

TEST_F(GameLogTest, EveryLineEndsInCrlf) {
  auto s = start(options(Game::kAse));
  ASSERT_NE(s, nullptr);
  s->AddPlayer("Bob", "76561198000000001");
  ASSERT_TRUE(s->LogLine("LogNet: something").ok());
  const std::string text = log();
  ASSERT_FALSE(text.empty());
  ASSERT_TRUE(text.ends_with("\r\n"));
  size_t lines = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    ++lines;
    // A bare line feed anywhere in the file fails here, with the number of its line.
    EXPECT_EQ(text[at - 1], '\r') << "line " << lines;
  }
  // Four opening lines, one join and the line from LogLine.
  EXPECT_EQ(lines, 6u);
  // Every line but the first begins with the engine's stamp.
  EXPECT_NE(text.find("\r\n" + kStamp + "[  3]LogNet: something\r\n"), std::string::npos) << text;
}

TEST_F(GameLogTest, OverLongLinesAndBytesThatAreNotUtf8) {
  auto s = start(options(Game::kAsa));
  ASSERT_NE(s, nullptr);
  const std::string before = log();
  // 5 << 20 is 5,242,880 bytes, all in a single line.
  const std::string long_line = std::string(5 << 20, 'x') + "\r\n";
  // The 0xC3 would begin a two-byte character, but a space follows it. The bytes must reach the
  // file unchanged.
  const std::string bad_bytes = "Bob (Rex): \xff\xfe\xc3 half\r\n";
  ASSERT_TRUE(s->LogRaw(long_line).ok());
  ASSERT_TRUE(s->LogRaw(bad_bytes).ok());
  ASSERT_TRUE(s->LogLine("after").ok());
  // LogRaw adds no stamp, no line end and no frame number, so LogLine still gets frame 2. The
  // comparison sits inside EXPECT_TRUE because EXPECT_EQ would print the megabytes of text on a
  // failure.
  EXPECT_TRUE(log() == before + long_line + bad_bytes + kStamp + "[  2]after\r\n");
}

TEST_F(GameLogTest, EachStartMovesTheOldLogAside) {
  auto s = start(options(Game::kAsa));
  ASSERT_NE(s, nullptr);
  s->AddPlayer("Bob", kLogBob);
  const std::string first = log();

  s->Stop();
  clock_.Advance(5min);
  ASSERT_TRUE(s->Start().ok());
  // The backup is named after the moment of the move, 10:05:00, and not after the time at which
  // the old log began.
  EXPECT_EQ(ReadWhole(logs() / "ShooterGame-backup-2026.01.05-10.05.00.log"), first);
  const std::string second = log();
  EXPECT_TRUE(second.starts_with("Log file open, 01/05/26 10:05:00\r\n")) << second;
  EXPECT_EQ(second.find("joined"), std::string::npos);

  // A second restart within the same second keeps both backups.
  s->Stop();
  // The clock has not moved since the last start, so the backup's name is already taken and this
  // one gets "-2".
  ASSERT_TRUE(s->Start().ok());
  EXPECT_EQ(ReadWhole(logs() / "ShooterGame-backup-2026.01.05-10.05.00.log"), first);
  EXPECT_EQ(ReadWhole(logs() / "ShooterGame-backup-2026.01.05-10.05.00-2.log"), second);
  // Start on a running server is a no-op: nothing is moved.
  ASSERT_TRUE(s->Start().ok());
  EXPECT_FALSE(fs::exists(logs() / "ShooterGame-backup-2026.01.05-10.05.00-3.log"));
}

TEST_F(GameLogTest, DoExitAndComingBackBeginsANewLog) {
  Options o = options(Game::kAsa);
  // clock_ is never advanced in this test, so the wait before coming back must not depend on it.
  // It also keeps the stamps of both logs equal.
  o.restart_after = 20ms;
  auto s = start(o);
  ASSERT_NE(s, nullptr);
  const std::string first = log();
  EXPECT_EQ(send(*s, "DoExit"), std::string(kNoResponse));
  // Waiting for the way down has to come first; WaitUp alone could be satisfied by the server that
  // has not gone yet.
  ASSERT_TRUE(s->WaitDown(testing::kWait));
  ASSERT_TRUE(s->WaitUp(testing::kWait));
  EXPECT_EQ(ReadWhole(logs() / "ShooterGame-backup-2026.01.05-10.00.00.log"), first);
  EXPECT_EQ(log(), first);  // the same opening lines, in a new file
}

TEST_F(GameLogTest, AnExistingLogIsMovedAsideAtTheFirstStart) {
  fs::create_directories(logs());
  // Written before any server exists, as a run that ended earlier would have left it.
  WriteWhole(logs() / "ShooterGame.log", "from the last run\r\n");
  auto s = start(options(Game::kAse));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadWhole(logs() / "ShooterGame-backup-2026.01.05-10.00.00.log"),
            "from the last run\r\n");
  EXPECT_TRUE(log().starts_with("Log file open, ")) << log();
}

TEST_F(GameLogTest, AnInstallationFolderThatCannotBeMadeFailsTheStart) {
  // A plain file sits where the folder should go, so the directories below it can't be created.
  WriteWhole(dir_.path() / "ark", "a file, not a folder");
  // Calls Server::Start directly, because the fixture's start() would count the expected failure
  // as an error.
  auto s = Server::Start(options(Game::kAsa));
  ASSERT_FALSE(s.ok());
  // Only the beginning is compared, since the reason after the path comes from the system and
  // differs between platforms.
  EXPECT_TRUE(s.error().message().starts_with("create " + logs().string() + ": "))
      << s.error().message();
}

TEST(GameLogOffTest, WithoutAnInstallationFolderNothingIsWritten) {
  auto s = Server::Start({});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->GameLogPath(), fs::path());
  // Without a log both calls still report success, so a caller need not ask first whether one is
  // being written.
  EXPECT_TRUE((*s)->LogLine("nowhere").ok());
  EXPECT_TRUE((*s)->LogRaw("nowhere").ok());
}

}  // namespace
}  // namespace tw::fakeark
