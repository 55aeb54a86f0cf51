// The simulated server's RCON side, spoken to with raw sockets.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include "fakeark/fakeark.h"
#include "fakeark/raw_conn.h"
#include "support/eventually.h"

namespace tw::fakeark {
namespace {

using testing::kWait;
using testing::Ms;
using testing::RawConn;
using tw::testing::Eventually;

// Exercises the server's RCON side over real TCP connections, comparing whole packets and, where
// framing matters, raw bytes. The fixture starts a fresh server for each test; a test then dials,
// signs in and runs commands through the helpers, while it steers and inspects the same server
// through direct calls. Sign-in yields two packets and both must be read before the first command,
// or later reads are off by one. Later tests script replies, make the server hang, and stop and
// restart it, also while many client threads talk to it.
const std::string kNoResp(kNoResponse);

class FakeArkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.password = "pw";
    auto s = Server::Start(o);
    ASSERT_TRUE(s.ok()) << s.error().message();
    server_ = std::move(*s);
  }

  // Reports a refused connection as a test failure and still returns null. EXPECT is used because
  // ASSERT only works in functions that return void.
  std::unique_ptr<RawConn> dial() {
    auto c = RawConn::Dial(server_->RconPort());
    EXPECT_NE(c, nullptr);
    return c;
  }

  // A connection that has signed in with the right password.
  std::unique_ptr<RawConn> signedIn() {
    auto c = dial();
    if (!c) return c;
    EXPECT_TRUE(c->SendPacket(1, kTypeAuth, "pw"));
    // An empty response comes first and the verdict second. Reading both here leaves the stream
    // clean, so that the next packet answers the caller's first command.
    EXPECT_EQ(c->ReadPacket(), (Packet{1, kTypeResponse, ""}));
    EXPECT_EQ(c->ReadPacket(), (Packet{1, kTypeCommand, ""}));
    return c;
  }

  // Sends one command and reads one reply packet; its body, or "<none>".
  static std::string exec(RawConn& c, int32_t id, std::string_view command) {
    EXPECT_TRUE(c.SendPacket(id, kTypeCommand, command));
    // Reads a single packet. A reply longer than 4000 bytes comes in several, and the rest would
    // be taken for the answer to the next command, so such replies need their own loop.
    auto p = c.ReadPacket();
    // A marker rather than an empty string, since a reply with an empty body is possible too.
    if (!p) return "<none>";
    EXPECT_EQ(p->id, id);
    EXPECT_EQ(p->type, kTypeResponse);
    return p->body;
  }

  std::unique_ptr<Server> server_;
};

TEST(PacketTest, Encoding) {
  using namespace std::string_literals;
  // The size field counts what follows it: 4 for the id, 4 for the type, 2 for "pw" and 2 closing
  // NULs make 12, or 0x0c.
  EXPECT_EQ(EncodePacket(1, 3, "pw"), "\x0c\0\0\0\x01\0\0\0\x03\0\0\0pw\0\0"s);
  // An empty body gives the smallest size, 10. The id -1, which marks a refused sign-in, is four
  // bytes of \xff.
  EXPECT_EQ(EncodePacket(-1, 2, ""), "\x0a\0\0\0\xff\xff\xff\xff\x02\0\0\0\0\0"s);
  // 1048577 is 0x00100001, so low byte first it is 01 00 10 00.
  EXPECT_EQ(Int32LE(1048577), "\x01\0\x10\0"s);
  EXPECT_EQ(Int32LE(-2), "\xfe\xff\xff\xff"s);
}

TEST_F(FakeArkTest, SignIn) {
  struct Case {
    std::string name;
    std::string password;
    bool refuse_all;
    int32_t id;
    // The id in the second packet: the request's own when accepted, -1 when refused.
    int32_t answer_id;
  };
  // "PW" against "pw" shows that passwords, unlike command words, are matched with case.
  const Case cases[] = {
      {"right password", "pw", false, 1, 1},         {"request id echoed", "pw", false, 77, 77},
      {"wrong password", "PW", false, 1, -1},        {"empty password", "", false, 1, -1},
      {"every password refused", "pw", true, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in every round, so that no case depends on the one before it.
    server_->RefuseAllPasswords(c.refuse_all);
    // Each case needs its own connection, because a refused one is closed by the command sent at
    // the end.
    auto conn = dial();
    ASSERT_TRUE(conn->SendPacket(c.id, kTypeAuth, c.password));
    // The first packet carries the request's id even when the password is wrong, so a client can't
    // tell success from it.
    EXPECT_EQ(conn->ReadPacket(), (Packet{c.id, kTypeResponse, ""}));
    EXPECT_EQ(conn->ReadPacket(), (Packet{c.answer_id, kTypeCommand, ""}));
    // A refused connection stays open but may not run commands.
    ASSERT_TRUE(conn->SendPacket(2, kTypeCommand, "SaveWorld"));
    if (c.answer_id == -1) {
      EXPECT_TRUE(conn->WaitClosed());
    } else {
      EXPECT_EQ(conn->ReadPacket(), (Packet{2, kTypeResponse, "World Saved"}));
    }
  }
}

TEST_F(FakeArkTest, SetPasswordAppliesToLaterSignIns) {
  // The server is already running, so this replaces the password it was started with.
  server_->SetPassword("new");
  auto conn = dial();
  ASSERT_TRUE(conn->SendPacket(1, kTypeAuth, "pw"));
  // Skips the empty response; the verdict is in the packet after it.
  conn->ReadPacket();
  EXPECT_EQ(conn->ReadPacket()->id, -1);
  // Sent on the same connection: a refused sign-in may be tried again.
  ASSERT_TRUE(conn->SendPacket(1, kTypeAuth, "new"));
  conn->ReadPacket();
  EXPECT_EQ(conn->ReadPacket()->id, 1);
  EXPECT_EQ(exec(*conn, 2, "SaveWorld"), "World Saved");
}

TEST_F(FakeArkTest, CommandBeforeSignInClosesTheConnection) {
  auto conn = dial();
  ASSERT_TRUE(conn->SendPacket(2, kTypeCommand, "ListPlayers"));
  EXPECT_TRUE(conn->WaitClosed());
  // The rejected command doesn't reach the log either.
  EXPECT_TRUE(server_->Commands().empty());
}

TEST_F(FakeArkTest, BadSizeFieldClosesTheConnection) {
  // 9 is one below the smallest valid size and kMaxPacketSize + 1 is one above the largest; 0 and
  // -1 cover an empty and a negative field.
  for (int32_t size : {9, 0, -1, kMaxPacketSize + 1}) {
    SCOPED_TRACE(size);
    // Every bad size costs the connection, so each round signs in anew.
    auto conn = signedIn();
    // The 16 bytes are more than a size of 9 asks for, so in that case the server isn't merely
    // waiting for the rest of a packet.
    ASSERT_TRUE(conn->Send(Int32LE(size) + std::string(16, '\0')));
    EXPECT_TRUE(conn->WaitClosed());
  }
}

TEST_F(FakeArkTest, ListPlayers) {
  auto conn = signedIn();
  EXPECT_EQ(exec(*conn, 2, "ListPlayers"), "No Players Connected");
  server_->AddPlayer("Bob", "76561198000000001");
  // A name may itself contain ", ", so only the last one in a line separates the name from the id.
  server_->AddPlayer("Ann, the Brave", "76561198000000002");
  // Numbering starts at 0 and every line, the last included, ends with a newline.
  const std::string both = "0. Bob, 76561198000000001\n1. Ann, the Brave, 76561198000000002\n";
  EXPECT_EQ(exec(*conn, 3, "ListPlayers"), both);
  // The game matches command words case-insensitively and ignores blanks.
  EXPECT_EQ(exec(*conn, 4, "listplayers"), both);
  EXPECT_EQ(exec(*conn, 5, "  LISTPLAYERS \n"), both);
  EXPECT_TRUE(server_->RemovePlayer("76561198000000001"));
  // The id is gone by now, so a second removal reports false.
  EXPECT_FALSE(server_->RemovePlayer("76561198000000001"));
  // Numbers are positions, not identities: Ann moves from 1 to 0 once Bob has left.
  EXPECT_EQ(exec(*conn, 6, "ListPlayers"), "0. Ann, the Brave, 76561198000000002\n");
  server_->ClearPlayers();
  EXPECT_EQ(exec(*conn, 7, "ListPlayers"), "No Players Connected");
}

TEST_F(FakeArkTest, GetChatIsEmptiedByEachCall) {
  auto conn = signedIn();
  // An empty chat is answered with the fixed text, not with an empty body.
  EXPECT_EQ(exec(*conn, 2, "GetChat"), kNoResp);
  server_->Say("Bob", "Rex", "hello there");
  // With an empty second argument the parentheses are left out as well, giving "Ann: hi".
  server_->Say("Ann", "", "hi");
  server_->QueueChat("SERVER: restart soon");
  EXPECT_EQ(server_->PendingChat().size(), 3u);
  // Chat lines are joined by newlines with none after the last, unlike the player list.
  EXPECT_EQ(exec(*conn, 3, "getchat"), "Bob (Rex): hello there\nAnn: hi\nSERVER: restart soon");
  EXPECT_TRUE(server_->PendingChat().empty());
  EXPECT_EQ(exec(*conn, 4, "GetChat"), kNoResp);
  // ServerChat shows up in the chat as the game echoes it.
  EXPECT_EQ(exec(*conn, 5, "ServerChat Welcome all"), kNoResp);
  // The echo gets the prefix "SERVER: ", which the plain echo below does without.
  EXPECT_EQ(exec(*conn, 6, "GetChat"), "SERVER: Welcome all");
  // A game whose echo reads like a player's line.
  server_->EchoServerChatPlain(true);
  EXPECT_EQ(exec(*conn, 7, "ServerChat [Island] Bob: hi"), kNoResp);
  EXPECT_EQ(exec(*conn, 8, "GetChat"), "[Island] Bob: hi");
}

TEST_F(FakeArkTest, ConsoleCommands) {
  server_->AddPlayer("Bob", "76561198000000001");
  server_->AddPlayer("Eve", "76561198000000002");
  auto conn = signedIn();
  struct Case {
    std::string command;
    std::string reply;
  };
  // The cases share one server and run in order. The second kick of the same id finds nobody; one
  // ban hits a player who is online and the other an absent one, who is then unbanned; of the two
  // allowed ids, one is taken off again. The checks after the loop rest on what remains.
  const Case cases[] = {
      {"SaveWorld", "World Saved"},
      {"saveworld", "World Saved"},
      {"Broadcast Restart in 5 minutes", kNoResp},
      {"ServerChatTo \"76561198000000001\" hi Bob", kNoResp},
      {"SetMessageOfTheDay Be nice", kNoResp},
      {"SetTimeOfDay 06:30:00", kNoResp},
      {"DestroyWildDinos", kNoResp},
      {"AllowPlayerToJoinNoCheck 76561198000000009", kNoResp},
      {"AllowPlayerToJoinNoCheck 76561198000000008", kNoResp},
      {"DisallowPlayerToJoinNoCheck 76561198000000008", kNoResp},
      {"KickPlayer 76561198000000001", "Kicked Bob"},
      {"KickPlayer 76561198000000001", std::string(kPlayerNotFound)},
      {"BanPlayer 76561198000000002", "Banned 76561198000000002"},
      {"BanPlayer 76561198000000003", "Banned 76561198000000003"},
      {"UnbanPlayer 76561198000000003", "Unbanned 76561198000000003"},
      {"NoSuchCommand at all", kNoResp},
      {"", kNoResp},
  };
  // Id 1 was used by the sign-in.
  int32_t id = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(exec(*conn, id++, c.command), c.reply);
  }
  EXPECT_TRUE(server_->Players().empty());  // one kicked, one banned
  EXPECT_EQ(server_->Bans(), std::vector<std::string>{"76561198000000002"});
  EXPECT_EQ(server_->Allowed(), std::vector<std::string>{"76561198000000009"});
  EXPECT_EQ(server_->Motd(), "Be nice");
  EXPECT_EQ(server_->TimeOfDay(), "06:30:00");
  // Unknown and empty commands are logged too; the sign-in is not a command.
  EXPECT_EQ(server_->Commands().size(), std::size(cases));
}

TEST_F(FakeArkTest, LongRepliesAreSplitAt4000Bytes) {
  struct Case {
    size_t length;
    // The body size of each packet, in order.
    std::vector<size_t> packets;
  };
  // The cases sit around the limit: 4000 fits in one packet and 4001 spills one byte into a
  // second. An exact multiple such as 8000 is not followed by an empty packet.
  const Case cases[] = {
      {1, {1}},
      {3999, {3999}},
      {4000, {4000}},
      {4001, {4000, 1}},
      {4120, {4000, 120}},
      {8000, {4000, 4000}},
      {10000, {4000, 4000, 2000}},
  };
  auto conn = signedIn();
  int32_t id = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text;
    // A repeating alphabet shows up lost or swapped pieces. 4000 % 26 is 22, so the second packet
    // starts with 'w', not 'a'.
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    server_->QueueChat(text);
    const int32_t chat_id = id++;
    ASSERT_TRUE(conn->SendPacket(chat_id, kTypeCommand, "GetChat"));
    std::string joined;
    for (size_t want : c.packets) {
      auto p = conn->ReadPacket();
      // Fatal, because the lines below dereference the packet.
      ASSERT_TRUE(p.has_value());
      // All pieces of a reply carry the id of the one request.
      EXPECT_EQ(p->id, chat_id);
      EXPECT_EQ(p->type, kTypeResponse);
      EXPECT_EQ(p->body.size(), want);
      joined += p->body;
    }
    EXPECT_EQ(joined, text);
    // Nothing more belongs to that reply: the next packet answers the next command.
    EXPECT_EQ(exec(*conn, id, "SaveWorld"), "World Saved");
    // Each case uses two ids, one for GetChat and one for SaveWorld: 2 and 3, then 4 and 5.
    ++id;
  }
}

TEST_F(FakeArkTest, StopAndStartOnTheSamePorts) {
  server_->AddPlayer("Bob", "76561198000000001");
  // The ports are noted before the stop, to compare with those after the restart.
  const uint16_t rcon = server_->RconPort();
  const uint16_t query = server_->QueryPort();
  auto conn = signedIn();
  ASSERT_TRUE(server_->Running());

  server_->Stop();
  EXPECT_FALSE(server_->Running());
  EXPECT_TRUE(conn->WaitClosed());
  // Nothing listens any more, so the dial is refused and gives null.
  EXPECT_EQ(RawConn::Dial(rcon), nullptr);
  server_->Stop();  // a no-op when down

  ASSERT_TRUE(server_->Start().ok());
  ASSERT_TRUE(server_->Start().ok());  // a no-op when up
  EXPECT_TRUE(server_->Running());
  EXPECT_EQ(server_->RconPort(), rcon);
  EXPECT_EQ(server_->QueryPort(), query);
  auto again = signedIn();
  // Stop and Start keep the players, whereas DoExit clears them.
  EXPECT_EQ(exec(*again, 2, "ListPlayers"), "0. Bob, 76561198000000001\n");
  // The count runs on across the restart: one connection before it and one after. The refused dial
  // isn't counted.
  EXPECT_EQ(server_->Counts().connections, 2u);
  EXPECT_EQ(server_->Counts().open_connections, 1u);
}

TEST_F(FakeArkTest, DoExitGoesDownUntilStarted) {
  server_->AddPlayer("Bob", "76561198000000001");
  server_->QueueChat("Bob: bye");
  auto conn = signedIn();
  // A second client, to show that the exit closes every connection and not just the one that
  // asked.
  auto other = signedIn();
  // The answer still arrives before the connection is closed.
  EXPECT_EQ(exec(*conn, 2, "DoExit"), "Exiting...");
  EXPECT_TRUE(conn->WaitClosed());
  EXPECT_TRUE(other->WaitClosed());
  // The port is tried only once the server reports that it is down.
  EXPECT_TRUE(server_->WaitDown(kWait));
  EXPECT_EQ(RawConn::Dial(server_->RconPort()), nullptr);
  // The game process ended: nobody is online and the chat is gone.
  EXPECT_TRUE(server_->Players().empty());
  EXPECT_TRUE(server_->PendingChat().empty());

  // Without restart_after in the options, the server stays down until it is started by hand.
  ASSERT_TRUE(server_->Start().ok());
  auto back = signedIn();
  EXPECT_EQ(exec(*back, 2, "ListPlayers"), "No Players Connected");
}

TEST(FakeArkRestartTest, DoExitComesBackByItselfWhenAsked) {
  Options o;
  // This option is what brings the server back without a call to Start.
  o.restart_after = Ms(50);
  auto s = Server::Start(o);
  ASSERT_TRUE(s.ok());
  // The first star opens the result and the second the pointer inside it; s keeps ownership and
  // must outlive the reference.
  Server& server = **s;
  auto conn = RawConn::Dial(server.RconPort());
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(conn->SendPacket(1, kTypeAuth, o.password));
  conn->ReadPacket();
  conn->ReadPacket();
  ASSERT_TRUE(conn->SendPacket(2, kTypeCommand, "DoExit"));
  EXPECT_EQ(conn->ReadPacket(), (Packet{2, kTypeResponse, "Exiting..."}));
  // Waiting for the close first makes sure that the exit is under way, so that WaitUp isn't
  // satisfied by the run that is about to end.
  EXPECT_TRUE(conn->WaitClosed());
  EXPECT_TRUE(server.WaitUp(kWait));
  EXPECT_NE(RawConn::Dial(server.RconPort()), nullptr);
}

TEST_F(FakeArkTest, LogAndStats) {
  auto a = signedIn();
  auto b = signedIn();
  // exec waits for each reply before the next command goes out, so the log order is fixed although
  // two connections take part.
  exec(*a, 2, "ListPlayers");
  exec(*b, 2, "SaveWorld");
  exec(*a, 3, "GetChat");
  const auto log = server_->Log();
  // Fatal, since the entries are indexed below.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].command, "ListPlayers");
  EXPECT_EQ(log[1].command, "SaveWorld");
  EXPECT_EQ(log[2].command, "GetChat");
  EXPECT_EQ(log[0].connection, log[2].connection);
  EXPECT_NE(log[0].connection, log[1].connection);
  // Not strictly less, because two commands may get the same clock reading.
  EXPECT_LE(log[0].time, log[2].time);
  EXPECT_EQ(server_->Commands(), (std::vector<std::string>{"ListPlayers", "SaveWorld", "GetChat"}));

  auto refused = dial();
  ASSERT_TRUE(refused->SendPacket(1, kTypeAuth, "nope"));
  refused->ReadPacket();
  refused->ReadPacket();
  const Stats st = server_->Counts();
  // The refused connection counts as well, and it is still open because it has sent no command.
  // That gives three sign-in requests but two sign-ins.
  EXPECT_EQ(st.connections, 3u);
  EXPECT_EQ(st.open_connections, 3u);
  EXPECT_EQ(st.sign_in_requests, 3u);
  EXPECT_EQ(st.sign_ins, 2u);
  EXPECT_EQ(st.commands, 3u);

  server_->ClearLog();
  EXPECT_TRUE(server_->Log().empty());
  exec(*b, 3, "SaveWorld");
  EXPECT_TRUE(server_->WaitForCommands(1, kWait));
  EXPECT_EQ(server_->Commands(), std::vector<std::string>{"SaveWorld"});
}

// The watch sees each command once, in order, after its effect and before
// its answer, also one that is never answered; it may call the server.
TEST_F(FakeArkTest, WatchCommandsSeesEachCommandBeforeItsAnswer) {
  server_->AddPlayer("Alice", "76561198000000001");
  // The callback and the test body may run on different threads, so both touch the list under this
  // lock.
  std::mutex mu;
  std::vector<std::pair<std::string, size_t>> seen;  // command, players online then
  server_->WatchCommands([&](const Received& r) {
    // Asked before the lock is taken, so the test's mutex is never held during a call into the
    // server.
    const size_t online = server_->Players().size();
    std::lock_guard lock(mu);
    seen.emplace_back(r.command, online);
  });
  // Returns a copy made under the lock, which can be compared without holding it.
  const auto seenNow = [&] {
    std::lock_guard lock(mu);
    return seen;
  };
  using Seen = std::vector<std::pair<std::string, size_t>>;
  auto conn = signedIn();
  EXPECT_EQ(exec(*conn, 2, "ListPlayers"), "0. Alice, 76561198000000001\n");
  // No waiting is needed: the watch runs before the answer goes out, so once exec returns the
  // entry is there.
  EXPECT_EQ(seenNow(), (Seen{{"ListPlayers", 1}}));
  EXPECT_EQ(exec(*conn, 3, "KickPlayer 76561198000000001"), "Kicked Alice");
  // The 0 shows that the kick had taken effect when the watch was called.
  EXPECT_EQ(seenNow(), (Seen{{"ListPlayers", 1}, {"KickPlayer 76561198000000001", 0}}));

  server_->HangCommands(true);
  ASSERT_TRUE(conn->SendPacket(4, kTypeCommand, "SaveWorld"));
  // No answer marks the moment here, so the list has to be polled.
  EXPECT_TRUE(Eventually([&] { return seenNow().size() == 3; }, kWait));
  server_->HangCommands(false);

  // An empty function ends the watch, so the GetChat below adds no entry.
  server_->WatchCommands({});
  EXPECT_EQ(exec(*conn, 5, "GetChat"), kNoResp);
  EXPECT_EQ(seenNow(),
            (Seen{{"ListPlayers", 1}, {"KickPlayer 76561198000000001", 0}, {"SaveWorld", 0}}));
}

TEST_F(FakeArkTest, HangSignIn) {
  server_->HangSignIn(true);
  auto conn = dial();
  ASSERT_TRUE(conn->SendPacket(1, kTypeAuth, "pw"));
  // Silence can only be shown by waiting it out, so the window is kept short.
  EXPECT_TRUE(conn->Quiet(Ms(300)));
  server_->HangSignIn(false);
  // Still read: a second sign-in on the same connection is answered.
  ASSERT_TRUE(conn->SendPacket(1, kTypeAuth, "pw"));
  EXPECT_EQ(conn->ReadPacket(), (Packet{1, kTypeResponse, ""}));
  // The sign-in that was never answered is counted too.
  EXPECT_EQ(server_->Counts().sign_in_requests, 2u);
}

TEST_F(FakeArkTest, HangCommandsLogsButNeverAnswers) {
  auto conn = signedIn();
  server_->HangCommands(true);
  ASSERT_TRUE(conn->SendPacket(2, kTypeCommand, "ListPlayers"));
  // Waits until the command is logged, so that the quiet period measures a withheld answer and not
  // a command still on its way.
  EXPECT_TRUE(server_->WaitForCommands(1, kWait));
  EXPECT_TRUE(conn->Quiet(Ms(300)));
  server_->HangCommands(false);
  // exec also checks the id, so a late answer to command 2 would fail here.
  EXPECT_EQ(exec(*conn, 3, "SaveWorld"), "World Saved");
  EXPECT_EQ(server_->Commands(), (std::vector<std::string>{"ListPlayers", "SaveWorld"}));
}

TEST_F(FakeArkTest, ScriptedSignIn) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    Reply reply;
    std::string bytes;  // exactly what the client receives
  };
  // Echo answers with the id of the request, here 5; Packet uses the id it is given, and Raw sends
  // bytes with no framing added. The malformed sizes can only be made with Raw.
  const Case cases[] = {
      {"without the empty packet", Reply().Echo(kTypeCommand, ""), EncodePacket(5, 2, "")},
      {"refused", Reply().Echo(kTypeResponse, "").Packet(-1, kTypeCommand, ""),
       EncodePacket(5, 0, "") + EncodePacket(-1, 2, "")},
      {"four non-answers", Reply().Echo(0, "").Echo(0, "a").Echo(0, "b").Echo(0, "c"),
       EncodePacket(5, 0, "") + EncodePacket(5, 0, "a") + EncodePacket(5, 0, "b") +
           EncodePacket(5, 0, "c")},
      {"size 9", Reply().Raw(Int32LE(9) + std::string(9, '\0')),
       "\x09\0\0\0"s + std::string(9, '\0')},
      {"size -1", Reply().Raw(Int32LE(-1)), "\xff\xff\xff\xff"s},
      {"size too large", Reply().Raw(Int32LE(1048577)), "\x01\0\x10\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A script without a count never runs out, so the previous case's has to be removed.
    server_->ClearScripts();
    server_->ScriptSignIn(c.reply);
    auto conn = dial();
    // The password doesn't matter, as the script takes the place of the check.
    ASSERT_TRUE(conn->SendPacket(5, kTypeAuth, "anything"));
    std::string got;
    ASSERT_EQ(conn->ReadExactly(c.bytes.size(), got), RawConn::Read::kOk);
    EXPECT_EQ(got, c.bytes);
    // Nothing may follow the scripted bytes, such as the server's own verdict.
    EXPECT_TRUE(conn->Quiet(Ms(50)));
  }
}

TEST_F(FakeArkTest, ScriptedSignInCountsDown) {
  // The 1 limits the script to a single sign-in.
  server_->ScriptSignIn(Reply().Packet(-1, kTypeCommand, ""), 1);
  auto first = dial();
  ASSERT_TRUE(first->SendPacket(1, kTypeAuth, "pw"));
  EXPECT_EQ(first->ReadPacket(), (Packet{-1, kTypeCommand, ""}));
  signedIn();  // the server's own answer again
}

TEST_F(FakeArkTest, ScriptedCommands) {
  server_->AddPlayer("Bob", "76561198000000001");
  // A stray answer to an older request before the real one; a byte that is
  // not UTF-8.
  server_->ScriptCommand("listplayers",
                         Reply().Echo(kTypeResponse, "stale", -1).Echo(kTypeResponse, "\xff"), 1);
  // A long reply whose second part comes late: 4000 bytes, a pause of 20 ms, then 120 more.
  server_->ScriptCommand("SaveWorld", Reply()
                                          .Echo(kTypeResponse, std::string(4000, 'x'))
                                          .Pause(Ms(20))
                                          .Echo(kTypeResponse, std::string(120, 'y')));
  auto conn = signedIn();
  ASSERT_TRUE(conn->SendPacket(9, kTypeCommand, "ListPlayers"));
  // The last argument of Echo shifts the id: 9 - 1 = 8. The script was given in lower case and
  // still matches.
  EXPECT_EQ(conn->ReadPacket(), (Packet{8, kTypeResponse, "stale"}));
  EXPECT_EQ(conn->ReadPacket(), (Packet{9, kTypeResponse, "\xff"}));
  // Used up: the game's own answer returns.
  EXPECT_EQ(exec(*conn, 10, "ListPlayers"), "0. Bob, 76561198000000001\n");

  for (int32_t id : {11, 12}) {  // no count: every time
    ASSERT_TRUE(conn->SendPacket(id, kTypeCommand, "saveworld"));
    EXPECT_EQ(conn->ReadPacket(), (Packet{id, kTypeResponse, std::string(4000, 'x')}));
    EXPECT_EQ(conn->ReadPacket(), (Packet{id, kTypeResponse, std::string(120, 'y')}));
  }
  // The whole text must match, not just the word; scripted commands are
  // logged but not carried out.
  EXPECT_EQ(exec(*conn, 13, "SaveWorld now"), "World Saved");
  // Ids 9 to 13 make five commands, scripted ones included.
  EXPECT_EQ(server_->Commands().size(), 5u);

  // An empty match answers every command; the newest script wins.
  server_->ScriptCommand("", Reply().Echo(kTypeResponse, "any"));
  EXPECT_EQ(exec(*conn, 14, "GetChat"), "any");
  // The older SaveWorld script is still in place but is outranked by the newer one.
  EXPECT_EQ(exec(*conn, 15, "SaveWorld"), "any");
  server_->ClearScripts();
  EXPECT_EQ(exec(*conn, 16, "SaveWorld"), "World Saved");
}

TEST_F(FakeArkTest, ScriptedCloseAndRawBytes) {
  using namespace std::string_literals;
  // Steps after Close are not sent, so "never" doesn't reach the client.
  server_->ScriptCommand("Quit", Reply().Echo(kTypeResponse, "bye").Close().Echo(0, "never"));
  // A valid empty packet built by hand: size 10, id 2, type 0 and two NULs. The id is fixed in the
  // bytes, so the request below has to use 2 as well.
  server_->ScriptCommand("Garbage", Reply().Raw(Int32LE(10) + "\x02\0\0\0\0\0\0\0\0\0"s));
  auto conn = signedIn();
  ASSERT_TRUE(conn->SendPacket(2, kTypeCommand, "Garbage"));
  EXPECT_EQ(conn->ReadPacket(), (Packet{2, kTypeResponse, ""}));
  EXPECT_EQ(exec(*conn, 3, "Quit"), "bye");
  EXPECT_TRUE(conn->WaitClosed());
}

TEST_F(FakeArkTest, CloseAfterCommands) {
  // The connection is closed after the answer to its second command; the sign-in doesn't count.
  server_->CloseAfterCommands(2);
  auto conn = signedIn();
  EXPECT_EQ(exec(*conn, 2, "SaveWorld"), "World Saved");
  EXPECT_EQ(exec(*conn, 3, "SaveWorld"), "World Saved");
  EXPECT_TRUE(conn->WaitClosed());
  // Every new connection gets its own count.
  auto next = signedIn();
  EXPECT_EQ(exec(*next, 2, "SaveWorld"), "World Saved");
  // Zero lifts the limit, also for a connection already open. This one has used one of its two
  // commands and goes on to answer a third.
  server_->CloseAfterCommands(0);
  EXPECT_EQ(exec(*next, 3, "SaveWorld"), "World Saved");
  EXPECT_EQ(exec(*next, 4, "SaveWorld"), "World Saved");
}

TEST_F(FakeArkTest, ManyConnectionsAtOnce) {
  constexpr int kClients = 16;
  constexpr int kRounds = 25;
  server_->AddPlayer("Bob", "76561198000000001");
  std::atomic<int> good{0};
  {
    // A jthread joins when destroyed, so the end of this block waits for every client before the
    // totals are read.
    std::vector<std::jthread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&] {
        auto conn = RawConn::Dial(server_->RconPort());
        // A client that fails just leaves; its missing rounds make the total fall short.
        if (!conn || !conn->SendPacket(1, kTypeAuth, "pw")) return;
        conn->ReadPacket();
        conn->ReadPacket();
        for (int r = 0; r < kRounds; ++r) {
          if (!conn->SendPacket(r + 2, kTypeCommand, "ListPlayers")) return;
          auto p = conn->ReadPacket();
          // Checking the id and the whole body catches answers that went to the wrong connection
          // or got mixed up.
          if (p && p->id == r + 2 && p->body == "0. Bob, 76561198000000001\n") ++good;
        }
      });
    }
  }
  // 16 clients with 25 rounds each make 400.
  EXPECT_EQ(good.load(), kClients * kRounds);
  EXPECT_EQ(server_->Counts().commands, static_cast<uint64_t>(kClients * kRounds));
}

// Stop and Start racing with clients and with other controls must neither
// crash nor hang (run under the sanitizers).
TEST_F(FakeArkTest, StopStartWhileClientsTalk) {
  std::atomic<bool> done{false};
  std::vector<std::jthread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      while (!done) {
        auto conn = RawConn::Dial(server_->RconPort());
        // Being refused is expected while the server is down, so the client simply tries again.
        if (!conn) continue;
        if (!conn->SendPacket(1, kTypeAuth, "pw")) continue;
        // Results are ignored on purpose: a stop may cut the exchange at any point. The time limit
        // keeps a client from waiting forever.
        conn->ReadPacket(Ms(1000));
        conn->ReadPacket(Ms(1000));
        conn->SendPacket(2, kTypeCommand, "ListPlayers");
        conn->ReadPacket(Ms(1000));
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    server_->AddPlayer("P", "76561198000000001");
    server_->Stop();
    ASSERT_TRUE(server_->Start().ok());
    server_->ClearPlayers();
  }
  // Must come before clear(), which joins the threads; their loops end only once the flag is set.
  done = true;
  clients.clear();
  auto conn = signedIn();
  // After all the restarts the server must still answer, with the player list as last cleared.
  EXPECT_EQ(exec(*conn, 2, "ListPlayers"), "No Players Connected");
}

TEST(FakeArkPortTest, PortInUseFails) {
  auto first = Server::Start({});
  ASSERT_TRUE(first.ok());
  Options o;
  // Asks for a port that the first server, still alive, is listening on.
  o.rcon_port = (*first)->RconPort();
  auto second = Server::Start(o);
  ASSERT_FALSE(second.ok());
  // rfind with position 0 tests for a prefix. The text after it is left open because the system's
  // reason can differ.
  EXPECT_EQ(second.error().message().rfind(
                "listen tcp 127.0.0.1:" + std::to_string(o.rcon_port) + ": ", 0),
            0u)
      << second.error().message();
}

TEST(FakeArkPortTest, NoQueryPort) {
  Options o;
  o.query_port = kNoQuery;
  auto s = Server::Start(o);
  ASSERT_TRUE(s.ok());
  // With the query side off, the port reads 0 and the address is empty, while RCON works as usual.
  EXPECT_EQ((*s)->QueryPort(), 0);
  EXPECT_EQ((*s)->QueryAddr(), "");
  EXPECT_EQ((*s)->RconAddr(), "127.0.0.1:" + std::to_string((*s)->RconPort()));
}

TEST(FakeArkLivelyTest, PlayersJoinAndChat) {
  auto s = Server::Start({});
  ASSERT_TRUE(s.ok());
  Server& server = **s;
  server.SetLively(3, Ms(5));
  // Players and chat turn up over time, so the test polls until both are there.
  ASSERT_TRUE(tw::testing::Eventually(
      [&] { return !server.Players().empty() && !server.PendingChat().empty(); }, kWait));
  for (const auto& p : server.Players()) {
    // Made-up ids have 17 characters, like those used in the other tests.
    EXPECT_EQ(p.steam_id.size(), 17u) << p.steam_id;
  }
  server.SetLively(0);
}

}  // namespace
}  // namespace tw::fakeark
