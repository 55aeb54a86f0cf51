// The simulated server speaking ARK: Survival Ascended, spoken to with raw
// sockets: its reply forms, its chat lines and its missing query port.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fakeark/fakeark.h"
#include "fakeark/raw_conn.h"
#include "support/eventually.h"

namespace tw::fakeark {
namespace {

using testing::RawConn;
using testing::RawUdp;

const std::string kSilent(kNoResponse);
const std::string kBob = "0002a1b2c3d4e5f60718293a4b5c6d7e";
const std::string kAnn = "00020000000000000000000000000002";

// Gives each test its own server and a connection that is already signed in, so a test can begin
// with exec() at once.
class AsaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.game = Game::kAsa;
    o.password = "pw";
    auto s = Server::Start(o);
    ASSERT_TRUE(s.ok()) << s.error().message();
    server_ = std::move(*s);
    conn_ = RawConn::Dial(server_->RconPort());
    ASSERT_NE(conn_, nullptr);
    ASSERT_TRUE(conn_->SendPacket(1, kTypeAuth, "pw"));
    // A sign-in is answered by two packets, an empty response and then the verdict, both with the
    // request's id. Both must be read here, or the first exec() would take one of them for its own
    // reply. The verdict's type has the same number as a command's, hence kTypeCommand.
    ASSERT_EQ(conn_->ReadPacket(), (Packet{1, kTypeResponse, ""}));
    ASSERT_EQ(conn_->ReadPacket(), (Packet{1, kTypeCommand, ""}));
  }

  // Sends one command and reads one reply packet; its body, or "<none>".
  std::string exec(std::string_view command) {
    // Ids go on from 2 because the sign-in used 1. A fresh id for each command exposes a late
    // reply to an earlier one.
    const int32_t id = next_id_++;
    EXPECT_TRUE(conn_->SendPacket(id, kTypeCommand, command));
    auto p = conn_->ReadPacket();
    if (!p) return "<none>";
    EXPECT_EQ(p->id, id);
    return p->body;
  }

  std::unique_ptr<Server> server_;
  std::unique_ptr<RawConn> conn_;
  int32_t next_id_ = 2;
};

TEST_F(AsaTest, ReplyForms) {
  struct Case {
    std::string command;
    std::string reply;
  };
  // An empty server answers with this sentence, without the line breaks that surround a list of
  // players.
  EXPECT_EQ(exec("ListPlayers"), "No Players Connected");
  server_->AddPlayer("Bob", kBob);
  server_->AddPlayer("Ann, the Brave", kAnn, "PS5");
  // In order: each case sees the effects of those before it.
  const Case cases[] = {
      {"ListPlayers", "\n0. Bob, " + kBob + "\n1. Ann, the Brave, " + kAnn + "\n"},
      {"listplayers", "\n0. Bob, " + kBob + "\n1. Ann, the Brave, " + kAnn + "\n"},
      {"SaveWorld", kSilent},
      {"Broadcast Restart in 5 minutes", kSilent},
      {"ServerChat hello all", kSilent},
      {"ServerChatTo \"" + kBob + "\" hi Bob", kSilent},
      {"KickPlayer " + kBob, "Kicked Bob"},
      {"KickPlayer " + kBob, std::string(kPlayerNotFound)},
      {"BanPlayer " + kAnn, "Banned " + kAnn},
      {"ListPlayers", "No Players Connected"},
      {"UnbanPlayer " + kAnn, "Unbanned " + kAnn},
      {"NoSuchCommand", kSilent},
  };
  // The order carries meaning: the second kick finds no Bob because the first removed him, and the
  // list is empty again because the ban removed Ann as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(exec(c.command), c.reply);
  }
  // Ann's ban was lifted by the unban in the table.
  EXPECT_TRUE(server_->Bans().empty());
  EXPECT_EQ(server_->Whispers(), (std::vector<Whisper>{{kBob, "hi Bob"}}));
  // Only ServerChat reaches the chat buffer, with its "SERVER: " prefix. The broadcast and the
  // whisper leave nothing there.
  EXPECT_EQ(server_->PendingChat(), std::vector<std::string>{"SERVER: hello all"});
}

TEST_F(AsaTest, DoExitAnswersWithoutOutputAndGoesDown) {
  EXPECT_EQ(exec("DoExit"), kSilent);
  // The reply comes before the connection closes, so exec() above must read it first.
  EXPECT_TRUE(conn_->WaitClosed());
  EXPECT_TRUE(server_->WaitDown(testing::kWait));
}

TEST_F(AsaTest, ServerChatToCanBeRefusedAsAnUnknownCommand) {
  server_->RefuseServerChatTo(true);
  // The two calls may run in either order, which does no harm: each finishes its own exchange
  // before it returns.
  EXPECT_EQ(exec("ServerChatTo \"" + kBob + "\" hi"), exec("NoSuchCommand \"" + kBob + "\" hi"));
  EXPECT_TRUE(server_->Whispers().empty());
  server_->RefuseServerChatTo(false);
  // The id may also stand without quotes. Only the first space after it separates it from the
  // message, so the double space inside the message must survive.
  EXPECT_EQ(exec("ServerChatTo " + kAnn + " unquoted  id"), kSilent);
  EXPECT_EQ(server_->Whispers(), (std::vector<Whisper>{{kAnn, "unquoted  id"}}));
}

TEST_F(AsaTest, ChatLineKinds) {
  using namespace std::chrono;
  // Milliseconds are part of the stamp: 410ms shows up as ":410" after the seconds.
  const auto stamp_time = sys_days{year{2026} / 1 / 14} + 22h + 50min + 19s + 410ms;
  struct Case {
    std::string name;
    // Puts the line into the server's chat buffer. It is called twice, once for the single check
    // and once for the joint one, so it must be repeatable.
    std::function<void()> queue;
    std::string line;
  };
  // The stamp's second bracket holds the frame number modulo 1000, padded with spaces to three
  // places: 852 stays "852", while 1007 becomes "  7".
  const Case cases[] = {
      {"tribe",
       [&] {
         server_->SayTribe("Raptors", 1234567890, 12, "08:15:32", "Rex tamed a Level 30 Raptor!");
       },
       "Tribe Raptors, ID 1234567890: Day 12, 08:15:32: Rex tamed a Level 30 Raptor!"},
      {"admin command",
       [&] { server_->SayAdminCommand("SetTimeOfDay 12:00", "Alice", "123456789", kBob); },
       "AdminCmd: SetTimeOfDay 12:00 (PlayerName: Alice, ARKID: 123456789, SteamID: " + kBob + ")"},
      {"joined", [&] { server_->SayJoined("Alice"); }, "Alice joined this ARK!"},
      {"left", [&] { server_->SayLeft("Alice"); }, "Alice left this ARK!"},
      {"rich colour", [&] { server_->QueueChat(RichColor("1, 0, 0, 1", "SERVER: red alert")); },
       "<RichColor Color=\"1, 0, 0, 1\">SERVER: red alert</>"},
      {"log stamp", [&] { server_->QueueChat(ChatLogStamp(stamp_time, 852) + "Bob (Rex): hi"); },
       "[2026.01.14-22.50.19:410][852]2026.01.14_22.50.19: Bob (Rex): hi"},
      {"frame mod 1000", [&] { server_->QueueChat(ChatLogStamp(stamp_time, 1007) + "x"); },
       "[2026.01.14-22.50.19:410][  7]2026.01.14_22.50.19: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.queue();
    // GetChat empties the buffer, so each case starts with none of the lines before it.
    EXPECT_EQ(exec("GetChat"), c.line);
  }
  // Queued together, they come back in one buffer in order.
  std::string all;
  for (const auto& c : cases) {
    c.queue();
    // The line break goes between lines only; the buffer has none at its end.
    all += (all.empty() ? "" : "\n") + c.line;
  }
  EXPECT_EQ(exec("GetChat"), all);
  // With the buffer drained, GetChat gives the same reply as a command without output.
  EXPECT_EQ(exec("GetChat"), kSilent);
}

TEST(AsaQueryTest, NoQueryPortIsOpened) {
  // A port that was free a moment ago, asked for as the query port.
  uint16_t asked;
  {
    // Bound without a given port, the probe gets a free one. The inner scope closes it again, so
    // that the server could take that port if it tried.
    RawUdp probe;
    asked = probe.Port();
  }
  Options o;
  o.game = Game::kAsa;
  o.query_port = asked;
  auto s = Server::Start(o);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ((*s)->QueryPort(), 0);
  EXPECT_EQ((*s)->QueryAddr(), "");
  RawUdp udp(asked);
  // Silence can only be shown by waiting, so a passing run spends the full 300 ms here.
  EXPECT_EQ(udp.Ask(InfoRequest(), testing::Ms(300)), std::nullopt);
  EXPECT_EQ((*s)->Counts().query_requests, 0u);
  // Still none after going down and coming back.
  (*s)->Stop();
  // A restart binds the ports anew, so the missing query port is checked a second time.
  ASSERT_TRUE((*s)->Start().ok());
  EXPECT_EQ((*s)->QueryPort(), 0);
}

TEST(AsaIdTest, NumberedIdsHaveTheGamesForm) {
  EXPECT_EQ(NumberedPlayerId(Game::kAse, 1), "76561198000000001");
  EXPECT_EQ(NumberedPlayerId(Game::kAsa, 1), "00020000000000000000000000000001");
  // The number is written in lower-case hex and filled with zeros to 32 characters after the
  // "0002" prefix. The other game's ids are decimal.
  EXPECT_EQ(NumberedPlayerId(Game::kAsa, 0xabcdef), "00020000000000000000000000abcdef");
}

TEST(AsaLivelyTest, LivelyPlayersHaveEosIds) {
  Options o;
  o.game = Game::kAsa;
  auto s = Server::Start(o);
  ASSERT_TRUE(s.ok());
  (*s)->SetLively(4, testing::Ms(2));
  // Players arrive in the background after SetLively, so the test polls until there is at least
  // one.
  ASSERT_TRUE(tw::testing::Eventually([&] { return !(*s)->Players().empty(); }, testing::kWait));
  (*s)->SetLively(0);
  for (const auto& p : (*s)->Players()) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.steam_id.size(), 32u);
    EXPECT_EQ(p.steam_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

}  // namespace
}  // namespace tw::fakeark
