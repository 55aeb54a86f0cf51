// The watch loop of an ARK: Survival Ascended server against the simulated
// one on 127.0.0.1: players with EOS ids, the chat buffer as the game fills
// it (admin commands, tribe logs, joins, colours and stamps), no query, and
// the server's own log under its installation folder, read and followed on
// disk: the server's information and its players' platforms from it, a log
// moved aside at a restart, a line of megabytes, a missing folder, and the
// health it tells while RCON is deaf. Then whispers that fall back to the
// server chat, and the tail of a log file on its own.

#include "manager/server_log_tail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/json_record.h"
#include "base/mutex.h"
#include "fakeark/fakeark.h"
#include "manager/event.h"
#include "manager/health.h"
#include "manager/instance.h"
#include "support/scratch.h"
#include "support/watch_rig.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Rig;
using ::testing::SizeIs;
using testing::TempDir;

const std::string kAliceEos = fakeark::NumberedPlayerId(fakeark::Game::kAsa, 1);
const std::string kBobEos = fakeark::NumberedPlayerId(fakeark::Game::kAsa, 2);
const std::string kAdminEos = fakeark::NumberedPlayerId(fakeark::Game::kAsa, 9);

// "type: message" of every event but the chat events' own, oldest first.
std::vector<std::string> briefs(const std::vector<Event>& events, std::string_view type = "") {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (type.empty() || e.type == type) out.push_back(e.type + ": " + e.message);
  }
  return out;
}

// The messages handed to the chat relay; only the loop thread writes them,
// and a test reads them once the loop has settled.
class RecordingRelay final : public ChatForwarder {
 public:
  void Relay(const config::Server&, const ark::ChatLine& line, std::string_view) override {
    MutexLock lock(mu_);
    relayed_.push_back(line.message);
  }
  std::vector<std::string> Relayed() const {
    MutexLock lock(mu_);
    return relayed_;
  }

 private:
  mutable Mutex mu_;
  std::vector<std::string> relayed_ TW_GUARDED_BY(mu_);
};

class AsaWatchTest : public ::testing::Test {
 protected:
  // An ARK: Survival Ascended server, with its log in the test's folder when
  // `with_log`.
  fakeark::Options asaOptions(bool with_log) {
    fakeark::Options o = Rig::PrivateArkOptions();
    o.game = fakeark::Game::kAsa;
    o.query_port = 0;  // The game answers none whatever it is asked.
    o.clock = &r_.clock;
    if (with_log) o.install_dir = install_dir_;
    return o;
  }

  config::Server asaSettings(bool with_log) {
    config::Server s = r_.Settings();
    s.password = password_;
    s.game = "asa";
    if (with_log) s.install_dir = install_dir_.string();
    return s;
  }

  void Init(bool with_log) {
    fakeark::Options o = asaOptions(with_log);
    password_ = o.password;
    ASSERT_NO_FATAL_FAILURE(r_.Init(std::move(o)));
  }

  void Launch(bool with_log) { ASSERT_NO_FATAL_FAILURE(r_.Launch(asaSettings(with_log))); }

  std::vector<std::string> events(std::string_view type = "") const {
    return briefs(r_.Events(), type);
  }

  TempDir dir_{"tw-asa"};
  const std::filesystem::path install_dir_ = dir_.path() / "server";
  std::string password_;
  Rig r_;
};

TEST_F(AsaWatchTest, PlayersAreListedWithEosIdsAndBansUseThem) {
  ASSERT_NO_FATAL_FAILURE(Init(false));
  r_.ark->AddPlayer("Alice", kAliceEos);
  r_.ark->AddPlayer("Bob", kBobEos);
  Ban ban;
  ban.steam_id = kBobEos;
  ban.name = "Bob";
  ban.reason = "griefing";
  ASSERT_TRUE(r_.env->bans().Add(ban).ok());
  ASSERT_NO_FATAL_FAILURE(Launch(false));
  const State st = r_.State();
  ASSERT_THAT(st.players, SizeIs(2));
  EXPECT_EQ(st.players[0].player.steam_id, kAliceEos);
  EXPECT_EQ(st.players[1].player.steam_id, kBobEos);
  EXPECT_TRUE(st.players[1].banned);
  EXPECT_THAT(r_.Commands("BanPlayer"), ElementsAre("BanPlayer " + kBobEos));
  EXPECT_THAT(events(kEventKick), ElementsAre("kick: Removed banned player Bob (griefing)"));
}

// A query port in the settings of a game that answers no query is never
// asked: the port here belongs to a server that would answer.
TEST_F(AsaWatchTest, NoQueryIsSentForAGameWithoutOne) {
  ASSERT_NO_FATAL_FAILURE(Init(false));
  fakeark::Options ase = Rig::ArkOptions();
  ase.query_port = 0;
  auto answering = fakeark::Server::Start(ase);
  ASSERT_TRUE(answering.ok()) << answering.error().message();
  config::Server s = asaSettings(false);
  s.query_port = (*answering)->QueryPort();
  ASSERT_NO_FATAL_FAILURE(r_.Launch(s));
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_TRUE(r_.State().online);
  EXPECT_EQ(r_.State().health, Health::kOk);
  EXPECT_FALSE(r_.State().info.has_value());
  EXPECT_THAT((*answering)->QueryRequests(), IsEmpty());
}

TEST_F(AsaWatchTest, AMixedChatBufferIsSortedIntoItsEvents) {
  ASSERT_NO_FATAL_FAILURE(Init(false));
  r_.env->Configure([](config::Config& c) {
    c.chat_filter.enabled = true;
    c.chat_filter.words = {"bad"};
    c.chat_filter.action = "warn";
    c.chat_filter.strikes = 3;
  });
  r_.ark->AddPlayer("Alice", kAliceEos);
  RecordingRelay relay;
  r_.inst = std::make_unique<Instance>(r_.env->services(),
                                       Peers{.relay = relay, .banner = r_.env->peers().banner},
                                       asaSettings(false));
  r_.inst->Start(r_.parent.get_token());
  ASSERT_TRUE(r_.clock.Settle(1));
  const auto stamp = fakeark::ChatLogStamp(r_.clock.Now(), 852);
  r_.ark->QueueChat(stamp + "Alice (Rex): " + fakeark::RichColor("1, 0, 0, 1", "hello all"));
  r_.ark->SayAdminCommand("SetTimeOfDay 12:00", "Admin", "123", kAdminEos);
  r_.ark->SayTribe("Raptors", 1234567890, 12, "08:15:32", "Rex tamed a bad Raptor!");
  r_.ark->SayJoined("Carol");
  r_.ark->SayLeft("Carol");
  r_.ark->QueueChat("SERVER: restart soon");
  r_.ark->QueueChat("a line without a speaker");
  ASSERT_NO_FATAL_FAILURE(r_.Step(3s));

  EXPECT_THAT(events(),
              ElementsAre("chat: hello all", "admin_command: Admin ran SetTimeOfDay 12:00",
                          "tribe: Raptors: Day 12, 08:15:32: Rex tamed a bad Raptor!",
                          "chat: restart soon", "chat: a line without a speaker"));
  const std::vector<Event> all = r_.Events();
  EXPECT_EQ(all[0].steam_id, kAliceEos);
  EXPECT_EQ(all[1].actor, "Admin");
  EXPECT_EQ(all[1].detail, "ARK id 123, eos id " + kAdminEos);
  EXPECT_EQ(all[1].steam_id, kAdminEos);
  EXPECT_EQ(all[2].detail, "tribe id 1234567890");
  // The filtered word stood in the tribe's log, not in a player's line.
  EXPECT_THAT(r_.Commands("ServerChatTo"), IsEmpty());
  EXPECT_THAT(relay.Relayed(), ElementsAre("hello all"));

  // A player's line with the word is filtered as on any game, by the EOS id.
  r_.ark->Say("Alice", "Rex", "bad idea");
  ASSERT_NO_FATAL_FAILURE(r_.Step(3s));
  EXPECT_THAT(events(kEventFilter), SizeIs(1));
  EXPECT_THAT(r_.Commands("ServerChatTo"), ElementsAre(HasSubstr(kAliceEos)));
  EXPECT_THAT(relay.Relayed(), ElementsAre("hello all"));
  r_.inst.reset();
}

TEST_F(AsaWatchTest, InfoAndPlatformsComeFromTheServerLog) {
  ASSERT_NO_FATAL_FAILURE(Init(true));
  r_.ark->AddPlayer("Alice", kAliceEos, "PS5");
  ASSERT_NO_FATAL_FAILURE(Launch(true));
  State st = r_.State();
  ASSERT_TRUE(st.info.has_value());
  EXPECT_EQ(*st.info, (ark::Info{.name = "Tidewatch Test Server",
                                 .map = "TheIsland",
                                 .game = "ARK: Survival Ascended",
                                 .version = "1.0.0",
                                 .players = 1,
                                 .max_players = 70,
                                 .ping_ms = 0}));
  ASSERT_TRUE(st.started_at.has_value());
  EXPECT_LE(*st.started_at, r_.clock.Now());
  EXPECT_GT(*st.started_at, r_.clock.Now() - 1min);
  ASSERT_THAT(st.players, SizeIs(1));
  EXPECT_EQ(st.players[0].platform, "PS5");

  r_.ark->AddPlayer("Bob", kBobEos, "Xbox");
  r_.ark->AddPlayer("Carol", fakeark::NumberedPlayerId(fakeark::Game::kAsa, 3), "None");
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  st = r_.State();
  ASSERT_THAT(st.players, SizeIs(3));
  EXPECT_EQ(st.players[0].platform, "PS5");
  EXPECT_EQ(st.players[1].platform, "Xbox");
  EXPECT_EQ(st.info->players, 3);
  const std::string view = json::Marshal(r_.inst->CurrentView());
  EXPECT_THAT(view, HasSubstr(R"("platform":"Xbox")"));
  EXPECT_THAT(view, HasSubstr(R"("started_at":)"));
  // The player records keep the platforms too, also of players the store
  // did not know when the log showed their joins.
  for (const auto& [id, platform] : {std::pair{kAliceEos, "PS5"}, std::pair{kBobEos, "Xbox"}}) {
    SCOPED_TRACE(id);
    std::optional<PlayerRecord> rec = r_.env->players().Get(id);
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->platform, platform);
  }
  EXPECT_THAT(events(kEventError), IsEmpty());
}

TEST_F(AsaWatchTest, ALogMovedAsideAtARestartIsFollowedIntoTheNewFile) {
  ASSERT_NO_FATAL_FAILURE(Init(true));
  ASSERT_NO_FATAL_FAILURE(Launch(true));
  ASSERT_TRUE(r_.ark->LogLine("ARK Version: 9.9").ok());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_EQ(r_.State().info->version, "9.9");

  // The restart moves the log aside and begins a new, shorter one.
  r_.ark->Stop();
  ASSERT_TRUE(r_.ark->Start().ok());
  r_.ark->AddPlayer("Bob", kBobEos, "Xbox");
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  const State st = r_.State();
  EXPECT_EQ(st.info->version, "1.0.0");
  ASSERT_THAT(st.players, SizeIs(1));
  EXPECT_EQ(st.players[0].platform, "Xbox");
  int logs = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(r_.ark->GameLogPath().parent_path())) {
    logs += entry.path().extension() == ".log";
  }
  EXPECT_EQ(logs, 2);
}

TEST_F(AsaWatchTest, ALineOfFiveMegabytesDoesNotStopTheTail) {
  ASSERT_NO_FATAL_FAILURE(Init(true));
  ASSERT_NO_FATAL_FAILURE(Launch(true));
  ASSERT_TRUE(r_.ark->LogRaw("ARK Version: " + std::string(5 * 1024 * 1024, '7') + "\r\n").ok());
  ASSERT_TRUE(r_.ark->LogRaw(std::string("\xff\xfe\0garbage\r\n", 12)).ok());
  r_.ark->AddPlayer("Bob", kBobEos, "WinGDK");
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  const State st = r_.State();
  // The long line was read as its first part, cut at the bound.
  EXPECT_LE(st.info->version.size(), kMaxServerLogLine);
  ASSERT_THAT(st.players, SizeIs(1));
  EXPECT_EQ(st.players[0].platform, "WinGDK");
  ASSERT_TRUE(r_.ark->LogLine("ARK Version: 2.5").ok());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_EQ(r_.State().info->version, "2.5");
}

// A folder that is missing is one error event per change, and the polls go on.
TEST_F(AsaWatchTest, AMissingInstallationFolderIsOneErrorEventAndPollsGoOn) {
  ASSERT_NO_FATAL_FAILURE(Init(false));
  config::Server s = asaSettings(false);
  s.install_dir = (dir_.path() / "nowhere").string();
  r_.ark->AddPlayer("Alice", kAliceEos);
  ASSERT_NO_FATAL_FAILURE(r_.Launch(s));
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_TRUE(r_.State().online);
  EXPECT_THAT(r_.State().players, SizeIs(1));
  EXPECT_EQ(r_.State().last_error, "");
  const std::string missing =
      "error: Server log: installation folder " + s.install_dir + " not found";
  EXPECT_THAT(events(kEventError), ElementsAre(missing));

  // The folder comes (the log not yet), and goes again.
  std::filesystem::create_directories(s.install_dir);
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  std::filesystem::remove_all(s.install_dir);
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_THAT(events(kEventError), ElementsAre(missing, missing));
}

TEST_F(AsaWatchTest, TheLogShowsTheGameRunningWhileRconIsDeaf) {
  ASSERT_NO_FATAL_FAILURE(Init(true));
  ASSERT_NO_FATAL_FAILURE(Launch(true));
  EXPECT_EQ(r_.State().health, Health::kOk);
  r_.ark->RefuseAllPasswords(true);
  ASSERT_TRUE(r_.inst->Rcon().Close().ok());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_FALSE(r_.State().online);
  EXPECT_EQ(r_.State().health, Health::kRconDown);
  // The game closes its log as it ends: down.
  ASSERT_TRUE(r_.ark->LogRaw("Log file closed, 01/05/26 10:00:00\r\n").ok());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_EQ(r_.State().health, Health::kDown);
  EXPECT_THAT(
      events(kEventHealth),
      ElementsAre("health: RCON is not answering, but the server log shows the game running"));
}

TEST_F(AsaWatchTest, WithoutTheLogOnlyRconTellsTheHealth) {
  ASSERT_NO_FATAL_FAILURE(Init(false));
  ASSERT_NO_FATAL_FAILURE(Launch(false));
  r_.ark->RefuseAllPasswords(true);
  ASSERT_TRUE(r_.inst->Rcon().Close().ok());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_EQ(r_.State().health, Health::kDown);
  EXPECT_THAT(events(kEventHealth), IsEmpty());
}

TEST_F(AsaWatchTest, AnUnknownWhisperFallsBackToTheServerChatByName) {
  ASSERT_NO_FATAL_FAILURE(Init(false));
  r_.env->Configure([](config::Config& c) { c.welcome.enabled = true; });
  // The server answers the whispers to Alice and Bob as a game without the
  // command does.
  const ark::GameForms& asa = ark::FormsOf(ark::Game::kAsa);
  for (const auto& [id, text] : {std::pair{kAliceEos, "Welcome to Island One, Alice! 1 online."},
                                 std::pair{kBobEos, "Welcome to Island One, Bob! 2 online."}}) {
    r_.ark->ScriptCommand(*asa.ServerChatTo(id, text),
                          fakeark::Reply().Echo(fakeark::kTypeResponse, "Unknown command"));
  }
  ASSERT_NO_FATAL_FAILURE(Launch(false));
  r_.ark->AddPlayer("Alice", kAliceEos);
  ASSERT_NO_FATAL_FAILURE(r_.Step(testing::kRigPoll, 2));
  ASSERT_NO_FATAL_FAILURE(r_.Step(kWelcomeDelay, 1));
  EXPECT_EQ(r_.AwaitCommand("ServerChat "),
            "ServerChat @Alice: Welcome to Island One, Alice! 1 online.");
  EXPECT_THAT(r_.Commands("ServerChatTo"), ElementsAre(HasSubstr(kAliceEos)));

  r_.ark->AddPlayer("Bob", kBobEos);
  ASSERT_NO_FATAL_FAILURE(r_.Step(testing::kRigPoll, 2));
  ASSERT_NO_FATAL_FAILURE(r_.Step(kWelcomeDelay, 1));
  ASSERT_TRUE(testing::Eventually([&] { return r_.Commands("ServerChat ").size() == 2; },
                                  testing::kSettleTimeout));
  // The fallback is told once per server.
  EXPECT_THAT(events(kEventHealth), ElementsAre(HasSubstr("whispers are said in the server chat")));

  // A whisper the server knows is said once.
  r_.ark->AddPlayer("Carol", fakeark::NumberedPlayerId(fakeark::Game::kAsa, 3));
  ASSERT_NO_FATAL_FAILURE(r_.Step(testing::kRigPoll, 2));
  ASSERT_NO_FATAL_FAILURE(r_.Step(kWelcomeDelay, 1));
  ASSERT_TRUE(
      testing::Eventually([&] { return r_.ark->Whispers().size() == 1; }, testing::kSettleTimeout));
  EXPECT_THAT(r_.Commands("ServerChat "), SizeIs(2));
}

// The tail on its own, on a file this test writes.
class ServerLogTailTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(log_.parent_path()); }
  void append(std::string_view bytes) {
    std::ofstream(log_, std::ios::binary | std::ios::app) << bytes;
  }

  TempDir dir_{"tw-tail"};
  const std::filesystem::path log_ = dir_.path() / ark::kServerLogFile;
  ServerLogTail tail_{dir_.path(), ark::kServerLogFile};
};

TEST_F(ServerLogTailTest, ALineIsReadOnceItsEndHasCome) {
  append("[2026.01.05-10.00.00:001][  0]ARK Vers");
  ASSERT_TRUE(tail_.Read().ok());
  EXPECT_EQ(tail_.Facts().version, "");
  append(
      "ion: 25.49\r\n[2026.01.05-10.00.02:500][  1]Server: \"Isle\" has successfully started!\r\n");
  ASSERT_TRUE(tail_.Read().ok());
  EXPECT_EQ(tail_.Facts().version, "25.49");
  EXPECT_EQ(tail_.Facts().session_name, "Isle");
  EXPECT_TRUE(tail_.Facts().Running());
  ASSERT_TRUE(tail_.Facts().started_at.has_value());
  EXPECT_EQ(FormatRFC3339(*tail_.Facts().started_at).substr(0, 10), "2026-01-05");
}

TEST_F(ServerLogTailTest, AFileCutShorterInPlaceIsReadFromItsBeginning) {
  append("ARK Version: 1.0\r\n" + std::string(100, '#') + "\r\n");
  ASSERT_TRUE(tail_.Read().ok());
  EXPECT_EQ(tail_.Facts().version, "1.0");
  std::ofstream(log_, std::ios::binary | std::ios::trunc) << "ARK Version: 2.0\r\n";
  ASSERT_TRUE(tail_.Read().ok());
  EXPECT_EQ(tail_.Facts().version, "2.0");
}

TEST_F(ServerLogTailTest, LinesAtTheBoundAreCutAndTheNextLineIsRead) {
  const std::string at_bound = "ARK Version: " + std::string(kMaxServerLogLine - 13, '1');
  append(at_bound);
  ASSERT_TRUE(tail_.Read().ok());
  EXPECT_EQ(tail_.Facts().version.size(), ark::kMaxTextCodePoints);
  // The line feed of a line read at the bound ends it; the next is read.
  append("\r\nARK Version: 2.0" + std::string(kMaxServerLogLine, ' ') + "\r\n");
  ASSERT_TRUE(tail_.Read().ok());
  EXPECT_EQ(tail_.Facts().version, "2.0");
  // What stands beyond the bound is dropped, never read as a line of its own.
  append(std::string(kMaxServerLogLine, 'x') + "ARK Version: 3.0\r\nX [UniqueNetId:" + kAliceEos +
         " Platform:PS5] joined this ARK!\r\n");
  Result<std::vector<ark::LogJoin>> joins = tail_.Read();
  ASSERT_TRUE(joins.ok());
  ASSERT_THAT(*joins, SizeIs(1));
  EXPECT_EQ((*joins)[0].platform, "PS5");
  EXPECT_EQ(tail_.Facts().version, "2.0");
}

TEST_F(ServerLogTailTest, AMissingLogInAnExistingFolderIsNoFailure) {
  std::filesystem::remove(log_);
  Result<std::vector<ark::LogJoin>> joins = tail_.Read();
  ASSERT_TRUE(joins.ok()) << joins.error().message();
  EXPECT_THAT(*joins, IsEmpty());
  ServerLogTail nowhere(dir_.path() / "gone", ark::kServerLogFile);
  EXPECT_EQ(nowhere.Read().error().message(),
            "installation folder " + (dir_.path() / "gone").string() + " not found");
}

}  // namespace
}  // namespace tw::manager
