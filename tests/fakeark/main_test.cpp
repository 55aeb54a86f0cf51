// The tidewatch-fakeark program, run as a child process.

#include <gtest/gtest.h>

#include <csignal>

#include "fakeark/fakeark.h"
#include "fakeark/raw_conn.h"
#include "support/subprocess.h"

namespace tw::fakeark {
namespace {

using testing::RawConn;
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

std::string listPlayers(uint16_t port, const std::string& password) {
  auto conn = RawConn::Dial(port);
  if (!conn || !conn->SendPacket(1, kTypeAuth, password)) return "<none>";
  conn->ReadPacket();
  auto answer = conn->ReadPacket();
  if (!answer || answer->id != 1) return "<refused>";
  if (!conn->SendPacket(2, kTypeCommand, "ListPlayers")) return "<none>";
  auto reply = conn->ReadPacket();
  return reply ? reply->body : "<none>";
}

TEST(FakeArkMainTest, ServesUntilTerminated) {
  auto p = Subprocess::Start(kProgram, {"-rcon-port", "0", "-query-port", "0", "-password", "pw",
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
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const auto r = child.Wait();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(FakeArkMainTest, OneServerKeepsTheNameAndTheDefaultPassword) {
  auto p = Subprocess::Start(kProgram, {"-rcon-port=0", "-query-port=0"});
  ASSERT_TRUE(p.ok()) << p.error().message();
  Subprocess& child = **p;
  ASSERT_TRUE(child.WaitForOut("\n")) << child.err();
  EXPECT_NE(child.out().find("query=off name=Tidewatch Test Server\n"), std::string::npos)
      << child.out();
  EXPECT_EQ(listPlayers(rconPortOf(child.out(), 1), "secret"), std::string(kNoPlayers));
  ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
  EXPECT_EQ(child.Wait().exit_code, 0);
}

TEST(FakeArkMainTest, BadStarts) {
  auto taken = Server::Start({});
  ASSERT_TRUE(taken.ok());
  const std::string port = std::to_string((*taken)->rcon_port());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // the start of stderr
  };
  const Case cases[] = {
      {{"-no-such-option"}, 2, "flag provided but not defined: -no-such-option"},
      {{"-count", "0"}, 2, "tidewatch-fakeark: -count must lie between 1 and 20000"},
      {{"-rcon-port", "65535", "-count", "2"}, 2,
       "tidewatch-fakeark: the ports must lie between 0 and 65535"},
      {{"-rcon-port", port, "-query-port", "0"}, 1,
       "tidewatch-fakeark: listen tcp 127.0.0.1:" + port + ": "},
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
