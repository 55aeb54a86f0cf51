// Fleets of simulated servers on one runtime.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "fakeark/fakeark.h"
#include "fakeark/raw_conn.h"
#include "support/scratch.h"

namespace tw::fakeark {
namespace {

using testing::RawConn;
using testing::RawUdp;

// Signs in and runs ListPlayers on one server; the reply, or "<none>".
std::string listPlayers(const Server& s, const std::string& password) {
  auto conn = RawConn::Dial(s.RconPort());
  if (!conn || !conn->SendPacket(1, kTypeAuth, password)) return "<none>";
  // The first packet after a sign-in is the empty response; the verdict follows in the second.
  conn->ReadPacket();
  auto answer = conn->ReadPacket();
  // A refused password is answered with an id other than the request's. A verdict that never
  // arrives is reported as "<refused>" too.
  if (!answer || answer->id != 1) return "<refused>";
  if (!conn->SendPacket(2, kTypeCommand, "ListPlayers")) return "<none>";
  auto reply = conn->ReadPacket();
  return reply ? reply->body : "<none>";
}

TEST(FleetTest, AThousandServers) {
  FleetOptions fo;
  fo.count = 1000;
  // These options are the pattern for every server of the fleet, so one password opens them all.
  fo.server.password = "pw";
  auto fleet = Fleet::Start(fo);
  ASSERT_TRUE(fleet.ok()) << fleet.error().message();
  // The reference points into the fleet that the result owns, so it is good only while `fleet`
  // lives.
  Fleet& f = **fleet;
  ASSERT_EQ(f.Size(), 1000u);

  // Sets drop duplicates, so a size of 1000 proves that all ports differ. TCP and UDP are kept
  // apart because the same number may be in use in both.
  std::set<uint16_t> tcp, udp;
  for (size_t i = 0; i < f.Size(); ++i) {
    tcp.insert(f.At(i).RconPort());
    udp.insert(f.At(i).QueryPort());
  }
  EXPECT_EQ(tcp.size(), 1000u);
  EXPECT_EQ(udp.size(), 1000u);

  for (size_t i : {size_t{0}, size_t{1}, size_t{499}, size_t{998}, size_t{999}}) {
    SCOPED_TRACE(i);
    Server& s = f.At(i);
    // Every sampled server gets the same player id, which works because each has its own list of
    // players.
    s.AddPlayer("Player " + std::to_string(i), "76561198000000001");
    EXPECT_EQ(listPlayers(s, "pw"), "0. Player " + std::to_string(i) + ", 76561198000000001\n");
    // With the challenge on, the first query is answered by a challenge and not by the info, and
    // Ask sends just one.
    s.SetChallenge(false);
    RawUdp udp(s.QueryPort());
    const auto info = udp.Ask(InfoRequest());
    ASSERT_TRUE(info.has_value());
    // Names are numbered from 1.
    const std::string name = "Tidewatch Test Server " + std::to_string(i + 1);
    // The name begins after four 0xFF bytes, the type byte and the protocol byte. Its closing zero
    // is compared as well, or "Tidewatch Test Server 1" would also match server 10.
    EXPECT_EQ(info->substr(6, name.size() + 1), name + '\0');
  }
  // Servers are independent of each other.
  // (A freed port may be taken by another process at once, so the stopped
  // server is checked through a connection it had.)
  EXPECT_EQ(listPlayers(f.At(2), "pw"), std::string(kNoPlayers));
  auto held = RawConn::Dial(f.At(3).RconPort());
  ASSERT_NE(held, nullptr);
  f.At(3).Stop();
  EXPECT_TRUE(held->WaitClosed());
  EXPECT_FALSE(f.At(3).Running());
  EXPECT_TRUE(f.At(4).Running());
  EXPECT_EQ(listPlayers(f.At(4), "pw"), std::string(kNoPlayers));
}

TEST(FleetTest, ConsecutivePorts) {
  // Fixed ports may be taken on a busy machine: try a few random bases.
  std::mt19937 rng(std::random_device{}());
  // The highest port this can lead to is 50000 + 1000 + 4 = 51004, well below 65535.
  std::uniform_int_distribution<int> base(20000, 50000);
  // Starts out as an error so that the loop runs at least once.
  Result<std::unique_ptr<Fleet>> fleet = Error("not tried");
  int rcon = 0, query = 0;
  for (int attempt = 0; attempt < 50 && !fleet.ok(); ++attempt) {
    rcon = base(rng);
    query = rcon + 1000;
    FleetOptions fo;
    fo.count = 5;
    fo.rcon_base = rcon;
    fo.query_base = query;
    // One taken port fails the whole start, so each attempt draws a new base for all five servers.
    fleet = Fleet::Start(fo);
  }
  ASSERT_TRUE(fleet.ok()) << fleet.error().message();
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*fleet)->At(i).RconPort(), rcon + static_cast<int>(i));
    EXPECT_EQ((*fleet)->At(i).QueryPort(), query + static_cast<int>(i));
  }
}

TEST(FleetTest, OneServerKeepsItsName) {
  FleetOptions fo;
  fo.server.name = "Solo";
  fo.server.challenge = false;
  auto fleet = Fleet::Start(fo);
  ASSERT_TRUE(fleet.ok());
  RawUdp udp((*fleet)->At(0).QueryPort());
  const auto info = udp.Ask(InfoRequest());
  ASSERT_TRUE(info.has_value());
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // The zero right after "Solo" shows that a single server gets no number.
  EXPECT_EQ(info->substr(6, 5), std::string("Solo\0", 5));
}

TEST(FleetTest, WithoutQueryPorts) {
  FleetOptions fo;
  fo.count = 2;
  fo.query_base = kNoQuery;
  auto fleet = Fleet::Start(fo);
  ASSERT_TRUE(fleet.ok());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*fleet)->At(i).QueryPort(), 0);
    // Only the query port is dropped; an RCON port is still assigned.
    EXPECT_NE((*fleet)->At(i).RconPort(), 0);
  }
}

// Each server of a fleet writes its own game log, in the folder of its number.
TEST(FleetTest, EachServerHasItsOwnInstallationFolder) {
  // Declared before the fleet, so it is destroyed after the servers that write into it.
  tw::testing::TempDir dir;
  FleetOptions fo;
  fo.count = 2;
  fo.server.install_dir = dir.path();
  auto fleet = Fleet::Start(fo);
  ASSERT_TRUE(fleet.ok()) << fleet.error().message();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto log =
        dir.path() / std::to_string(i + 1) / "ShooterGame" / "Saved" / "Logs" / "ShooterGame.log";
    EXPECT_EQ((*fleet)->At(i).GameLogPath(), log);
    const std::string name = "Tidewatch Test Server " + std::to_string(i + 1);
    // The "]" closes the frame number, so the message must begin right there.
    EXPECT_NE(
        tw::testing::ReadWhole(log).find("]Server: \"" + name + "\" has successfully started!"),
        std::string::npos);
  }
}

TEST(FleetTest, ATakenPortFailsTheWholeFleet) {
  auto taken = Server::Start({});
  ASSERT_TRUE(taken.ok());
  FleetOptions fo;
  fo.count = 3;
  // The first server of the fleet collides with the running one, which has to stay alive until the
  // start has failed.
  fo.rcon_base = (*taken)->RconPort();
  fo.query_base = kNoQuery;
  auto fleet = Fleet::Start(fo);
  ASSERT_FALSE(fleet.ok());
  EXPECT_NE(fleet.error().message().find(std::to_string((*taken)->RconPort())), std::string::npos)
      << fleet.error().message();
}

}  // namespace
}  // namespace tw::fakeark
