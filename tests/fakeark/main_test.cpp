// The tidewatch-fakeark program, run as a child process.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fakeark/fakeark.h"
#include "fakeark/raw_conn.h"
#include "support/scratch.h"
#include "support/subprocess.h"

namespace tw::fakeark {
namespace {

using testing::RawConn;
using testing::RawUdp;
using tw::testing::RunProcess;
using tw::testing::Subprocess;

const std::string kProgram = std::string(TW_BINARY_DIR) + "/tidewatch-fakeark";

// The port after "rcon=127.0.0.1:" in the line of server `n`; 0 if missing.
uint16_t rconPortOf(const std::string& out, int n) {
  const std::string line_start = "server " + std::to_string(n) + " rcon=127.0.0.1:";
  const auto at = out.find(line_start);
  if (at == std::string::npos) return 0;
  return static_cast<uint16_t>(std::stoi(out.substr(at + line_start.size())));
}

// The comma-separated numbers after "KEY=" in `line`.
std::vector<uint16_t> portsAfter(const std::string& line, const std::string& key) {
  std::vector<uint16_t> out;
  auto at = line.find(key + "=");
  if (at == std::string::npos) return out;
  at += key.size() + 1;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
    size_t used = 0;
    out.push_back(static_cast<uint16_t>(std::stoi(line.substr(at), &used)));
    at += used;
    if (at < line.size() && line[at] == ',') ++at;
  }
  return out;
}

// Signs in and sends `command`: the reply's body, "<refused>" when the
// password is refused, or "<none>".
std::string sendCommand(uint16_t port, const std::string& command,
                        const std::string& password = "secret") {
  auto conn = RawConn::Dial(port);
  if (!conn || !conn->SendPacket(1, kTypeAuth, password)) return "<none>";
  conn->ReadPacket();
  auto answer = conn->ReadPacket();
  if (!answer || answer->id != 1) return "<refused>";
  if (!conn->SendPacket(2, kTypeCommand, command)) return "<none>";
  auto reply = conn->ReadPacket();
  return reply ? reply->body : "<none>";
}

std::string listPlayers(uint16_t port, const std::string& password) {
  return sendCommand(port, "ListPlayers", password);
}

TEST(FakeArkMainTest, ServesEveryServerAsAsked) {
  auto p = Subprocess::Start(kProgram, {"-rcon-port", "0", "-query-port", "-1", "-password", "pw",
                                        "-players", "2", "-count", "3", "-name", "Demo"});
  ASSERT_TRUE(p.ok()) << p.error().message();
  Subprocess& child = **p;
  ASSERT_TRUE(child.WaitForOut("server 3 ")) << child.out() << child.err();
  ASSERT_TRUE(child.WaitForOut("\n", 3));
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_NE(child.out().find("query=off name=Demo " + std::to_string(n) + "\n"),
              std::string::npos)
        << child.out();
    const uint16_t port = rconPortOf(child.out(), n);
    ASSERT_NE(port, 0);
    EXPECT_EQ(listPlayers(port, "pw"),
              "0. Survivor 1, 76561198000000001\n1. Survivor 2, 76561198000000002\n");
    EXPECT_EQ(listPlayers(port, "secret"), "<refused>");
  }
}

TEST(FakeArkMainTest, OneServerKeepsTheNameAndTheDefaultPassword) {
  auto p = Subprocess::Start(kProgram, {"-rcon-port=0", "-no-query"});
  ASSERT_TRUE(p.ok()) << p.error().message();
  Subprocess& child = **p;
  ASSERT_TRUE(child.WaitForOut("\n")) << child.err();
  EXPECT_NE(child.out().find("query=off name=Tidewatch Test Server\n"), std::string::npos)
      << child.out();
  EXPECT_EQ(listPlayers(rconPortOf(child.out(), 1), "secret"), std::string(kNoPlayers));
}

// How a test asks the program to stop: Subprocess::Interrupt or Terminate.
using StopRequest = bool (Subprocess::*)();

// Either stop request (SIGTERM or SIGINT; the console's events on Windows) ends the
// program with status 0, while it serves with connections open, and as soon
// as it has printed its lines.
TEST(FakeArkMainTest, ServesUntilAskedToStop) {
  struct Case {
    std::string name;
    StopRequest request;
    bool connected;  // A signed-in connection stays open meanwhile.
  };
  const Case cases[] = {
      {"terminate while serving", &Subprocess::Terminate, true},
      {"interrupt while serving", &Subprocess::Interrupt, true},
      {"terminate right after the lines", &Subprocess::Terminate, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Subprocess::Start(kProgram, {"-rcon-port", "0", "-no-query", "-count", "2"});
    ASSERT_TRUE(p.ok()) << p.error().message();
    Subprocess& child = **p;
    ASSERT_TRUE(child.WaitForOut("\n", 3)) << child.out() << child.err();
    std::unique_ptr<RawConn> held;
    if (c.connected) {
      EXPECT_EQ(listPlayers(rconPortOf(child.out(), 2), "secret"), std::string(kNoPlayers));
      held = RawConn::Dial(rconPortOf(child.out(), 1));
      ASSERT_NE(held, nullptr);
      ASSERT_TRUE(held->SendPacket(1, kTypeAuth, "secret"));
      ASSERT_TRUE(held->ReadPacket().has_value());
    }
    ASSERT_TRUE((child.*c.request)());
    const auto r = child.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    if (held) EXPECT_TRUE(held->WaitClosed());
  }
}

// Ports left to the operating system are read from the first line, in server
// order, and each one answers: RCON on its TCP port, A2S_INFO on its UDP port.
TEST(FakeArkMainTest, TheFirstLineGivesThePortsBound) {
  auto p = Subprocess::Start(kProgram,
                             {"-rcon-port", "0", "-query-port", "0", "-count", "2", "-name", "P"});
  ASSERT_TRUE(p.ok()) << p.error().message();
  Subprocess& child = **p;
  ASSERT_TRUE(child.WaitForOut("\n", 3)) << child.out() << child.err();
  const std::string out = child.out();
  const std::string first = out.substr(0, out.find('\n'));
  ASSERT_EQ(first.rfind("ports rcon=", 0), 0u) << out;
  const auto rcon = portsAfter(first, "rcon");
  const auto query = portsAfter(first, "query");
  ASSERT_EQ(rcon.size(), 2u) << first;
  ASSERT_EQ(query.size(), 2u) << first;
  EXPECT_EQ(first,
            fmt::format("ports rcon={},{} query={},{}", rcon[0], rcon[1], query[0], query[1]));
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    const size_t i = static_cast<size_t>(n - 1);
    EXPECT_NE(query[i], 0);
    EXPECT_EQ(rconPortOf(out, n), rcon[i]);
    EXPECT_NE(out.find(fmt::format("server {} rcon=127.0.0.1:{} query=127.0.0.1:{} name=P {}\n", n,
                                   rcon[i], query[i], n)),
              std::string::npos)
        << out;
    EXPECT_EQ(listPlayers(rcon[i], "secret"), std::string(kNoPlayers));
    RawUdp udp(query[i]);
    const auto answer = udp.Ask(InfoRequest());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->substr(0, 5), std::string("\xFF\xFF\xFF\xFF"
                                                "A",
                                                5));
  }
  // How the program ends is the business of the stop tests above; the child
  // is ended with its process group (its job on Windows) when it goes.
}

// With -print-commands each command is printed with its server's number,
// quoted, by the time its answer arrives; without it no command is printed.
TEST(FakeArkMainTest, PrintCommandsPrintsEachCommandByItsAnswer) {
  for (const bool print : {true, false}) {
    SCOPED_TRACE(print);
    std::vector<std::string> args{"-rcon-port", "0", "-no-query", "-count", "2", "-players", "1"};
    if (print) args.push_back("-print-commands");
    auto p = Subprocess::Start(kProgram, args);
    ASSERT_TRUE(p.ok()) << p.error().message();
    Subprocess& child = **p;
    ASSERT_TRUE(child.WaitForOut("\n", 3)) << child.out() << child.err();
    const std::string lines = child.out();
    ASSERT_EQ(sendCommand(rconPortOf(lines, 2), "KickPlayer 76561198000000001"),
              "Kicked Survivor 1");
    ASSERT_EQ(sendCommand(rconPortOf(lines, 1), "ServerChat say \"hi\"\nbye"),
              std::string(kNoResponse));
    const std::string printed =
        "server 2 command \"KickPlayer 76561198000000001\"\n"
        "server 1 command \"ServerChat say \\\"hi\\\"\\nbye\"\n";
    ASSERT_TRUE(child.Terminate());
    const auto r = child.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, lines + (print ? printed : ""));
  }
}

// -query-port -1 and -no-query both mean servers without a query port.
TEST(FakeArkMainTest, NoQueryPorts) {
  for (const auto& args :
       {std::vector<std::string>{"-rcon-port", "0", "-query-port", "-1"},
        std::vector<std::string>{"-rcon-port", "0", "-no-query"},
        std::vector<std::string>{"-rcon-port", "0", "-query-port", "0", "-no-query"}}) {
    SCOPED_TRACE(args.back());
    auto p = Subprocess::Start(kProgram, args);
    ASSERT_TRUE(p.ok()) << p.error().message();
    Subprocess& child = **p;
    ASSERT_TRUE(child.WaitForOut("\n", 2)) << child.out() << child.err();
    const std::string out = child.out();
    const uint16_t port = rconPortOf(out, 1);
    ASSERT_NE(port, 0) << out;
    EXPECT_EQ(out, fmt::format("ports rcon={} query=off\nserver 1 rcon=127.0.0.1:{} query=off "
                               "name=Tidewatch Test Server\n",
                               port, port));
    EXPECT_EQ(listPlayers(port, "secret"), std::string(kNoPlayers));
    // How the program ends is the business of the stop tests above.
  }
}

// -game asa: no query port, EOS ids, and the game's log in -install-dir,
// moved aside when the next run starts.
TEST(FakeArkMainTest, AsaWritesItsLogAndMovesTheLastOneAside) {
  tw::testing::TempDir dir;
  const std::filesystem::path log =
      dir.path() / "ShooterGame" / "Saved" / "Logs" / "ShooterGame.log";
  const std::vector<std::string> args = {
      "-game",         "asa",      "-rcon-port",   "0",
      "-players",      "1",        "-install-dir", dir.path().string(),
      "-session-name", "My Server"};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    auto p = Subprocess::Start(kProgram, args);
    ASSERT_TRUE(p.ok()) << p.error().message();
    Subprocess& child = **p;
    ASSERT_TRUE(child.WaitForOut("\n", 2)) << child.out() << child.err();
    const std::string out = child.out();
    EXPECT_NE(out.find(" query=off name=My Server\n"), std::string::npos) << out;
    EXPECT_EQ(listPlayers(rconPortOf(out, 1), "secret"),
              "\n0. Survivor 1, 00020000000000000000000000000001\n");
    const std::string text = tw::testing::ReadWhole(log);
    EXPECT_NE(text.find("]LogInit: Command Line: TheIsland_WP?listen?SessionName=\"My "
                        "Server\"?Port=7777?MaxPlayers=70 -server -log\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("]ARK Version: 25.49\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("]Survivor 1 [UniqueNetId:00020000000000000000000000000001 "
                        "Platform:Steam] joined this ARK!\r\n"),
              std::string::npos)
        << text;
    size_t backups = 0;
    for (const auto& e : std::filesystem::directory_iterator(log.parent_path())) {
      backups += e.path().filename().string().starts_with("ShooterGame-backup-") ? 1 : 0;
    }
    EXPECT_EQ(backups, static_cast<size_t>(run - 1));
    ASSERT_TRUE(child.Terminate());
    EXPECT_FALSE(child.Wait().timed_out);
  }
}

TEST(FakeArkMainTest, BadStarts) {
  auto taken = Server::Start({});
  ASSERT_TRUE(taken.ok());
  const std::string port = std::to_string((*taken)->RconPort());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // the start of stderr
  };
  const Case cases[] = {
      {{"-no-such-option"}, 2, "flag provided but not defined: -no-such-option"},
      {{"-count", "0"}, 2, "tidewatch-fakeark: -count must lie between 1 and 20000"},
      {{"-rcon-port", "65535", "-count", "2"},
       2,
       "tidewatch-fakeark: the ports must lie between 0 and 65535"},
      {{"-query-port", "-2"}, 2, "tidewatch-fakeark: the ports must lie between 0 and 65535"},
      {{"-rcon-port", port, "-query-port", "0"},
       1,
       "tidewatch-fakeark: listen tcp 127.0.0.1:" + port + ": "},
      {{"-game", "ark3"}, 2, "tidewatch-fakeark: -game must be ase or asa"},
      {{"-h"}, 0, "Usage of tidewatch-fakeark:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto r = RunProcess(kProgram, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace tw::fakeark
