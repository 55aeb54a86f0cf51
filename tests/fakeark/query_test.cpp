// The simulated server's A2S_INFO answers, asked over a raw UDP socket.

#include <gtest/gtest.h>

#include "fakeark/fakeark.h"
#include "fakeark/raw_conn.h"

namespace tw::fakeark {
namespace {

using namespace std::string_literals;
using testing::Ms;
using testing::RawUdp;

// Checks the server's UDP replies byte for byte. One plain test pins the datagram builders to
// literal bytes, and the fixture tests then use those builders to state what they expect, so a
// broken builder shows up there first. Each fixture test starts its own server with fixed options
// and aims a raw socket at its query port. In the normal exchange a bare request earns a
// challenge, and the request repeated with that challenge earns the info. Other tests switch the
// challenge off, script the replies or silence the server.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.name = "Island One";
    o.map = "Ragnarok";
    o.max_players = 40;
    o.version = "358.24";
    auto s = Server::Start(o);
    // A failed ASSERT in SetUp skips the test body, so tests may use server_ without a null check.
    ASSERT_TRUE(s.ok()) << s.error().message();
    server_ = std::move(*s);
    udp_ = std::make_unique<RawUdp>(server_->QueryPort());
  }

  // Repeats the options given in SetUp, so the two must change together.
  InfoFields expected(uint8_t players) const {
    InfoFields f;
    f.name = "Island One";
    f.map = "Ragnarok";
    f.players = players;
    f.max_players = 40;
    f.version = "358.24";
    return f;
  }

  std::unique_ptr<Server> server_;
  std::unique_ptr<RawUdp> udp_;
};

TEST(QueryDatagramTest, Layout) {
  InfoFields f;
  f.name = "N";
  f.map = "M";
  f.players = 255;
  f.max_players = 70;
  f.version = "1.0.0";
  // The s suffix keeps the embedded NULs. The version is a separate literal because a hex escape
  // takes every hex digit after it: "\x01" followed directly by "1.0.0" would read as \x011.
  const std::string want =
      "\xff\xff\xff\xffI\x11N\0M\0ark_survival_evolved\0ARK: Survival Evolved\0"s + "\xfe\x47"s +
      "\xff\x46\0dw\0\x01"s + "1.0.0\0"s;
  EXPECT_EQ(InfoDatagram(f), want);
  // The challenge travels low byte first, so 0x04030201 becomes 01 02 03 04.
  EXPECT_EQ(ChallengeDatagram(0x04030201), "\xff\xff\xff\xff\x41\x01\x02\x03\x04"s);
  EXPECT_EQ(InfoRequest(), "\xff\xff\xff\xffTSource Engine Query\0"s);
  // 4 bytes of \xff, 20 of text and the closing NUL make 25; a challenge goes after that NUL.
  EXPECT_EQ(InfoRequest().size(), 25u);
  EXPECT_EQ(InfoRequest(0x04030201), "\xff\xff\xff\xffTSource Engine Query\0\x01\x02\x03\x04"s);
}

TEST_F(QueryTest, ChallengeThenInfo) {
  server_->AddPlayer("Bob", "76561198000000001");
  server_->AddPlayer("Eve", "76561198000000002");
  const uint32_t ch = server_->Challenge();
  EXPECT_EQ(udp_->Ask(InfoRequest()), ChallengeDatagram(ch));
  EXPECT_EQ(udp_->Ask(InfoRequest(ch)), InfoDatagram(expected(2)));
  // A wrong challenge is answered with the right one.
  EXPECT_EQ(udp_->Ask(InfoRequest(ch + 1)), ChallengeDatagram(ch));
  // The log keeps whole datagrams in order of arrival, including the one with the wrong challenge.
  EXPECT_EQ(server_->QueryRequests(),
            (std::vector<std::string>{InfoRequest(), InfoRequest(ch), InfoRequest(ch + 1)}));
  EXPECT_EQ(server_->Counts().query_requests, 3u);
}

TEST_F(QueryTest, WithoutChallenge) {
  server_->SetChallenge(false);
  EXPECT_EQ(udp_->Ask(InfoRequest()), InfoDatagram(expected(0)));
  server_->SetName("Renamed (v1.2)");
  server_->SetMap("Aberration");
  server_->SetMaxPlayers(300);  // the field holds one byte
  server_->SetVersion("2.0");
  InfoFields f = expected(0);
  f.name = "Renamed (v1.2)";
  f.map = "Aberration";
  f.max_players = 255;
  f.version = "2.0";
  EXPECT_EQ(udp_->Ask(InfoRequest()), InfoDatagram(f));
}

// 300 players must read as 255; plain truncation to a byte would give 300 - 256 = 44.
TEST_F(QueryTest, PlayerCountIsCappedAt255) {
  server_->SetChallenge(false);
  for (int i = 0; i < 300; ++i) server_->AddPlayer("P", std::to_string(76561198000000000 + i));
  const auto answer = udp_->Ask(InfoRequest());
  EXPECT_EQ(answer, InfoDatagram(expected(255)));
}

TEST_F(QueryTest, NotARequestIsIgnored) {
  // No header, a text cut short, and a wrong letter after the header.
  for (const std::string& d : {"hello"s, "\xff\xff\xff\xffTSource Engine Quer"s,
                               "\xff\xff\xff\xffUSource Engine Query\0"s}) {
    SCOPED_TRACE(d);
    ASSERT_TRUE(udp_->Send(d));
  }
  // Answers come in order, so the first datagram back answers this request.
  EXPECT_EQ(udp_->Ask(InfoRequest()), ChallengeDatagram(server_->Challenge()));
}

TEST_F(QueryTest, ScriptedAnswers) {
  const uint32_t ch = server_->Challenge();
  // Each request uses up one entry, and nullopt means silence.
  server_->ScriptQuery(
      {"\xff\xff\xff\xffI\x11"s, "\xff\xff\xff\xffX"s, std::nullopt, ChallengeDatagram(7)});
  EXPECT_EQ(udp_->Ask(InfoRequest()), "\xff\xff\xff\xffI\x11"s);  // a short reply
  EXPECT_EQ(udp_->Ask(InfoRequest()), "\xff\xff\xff\xffX"s);      // a wrong type
  EXPECT_EQ(udp_->Ask(InfoRequest(), Ms(300)), std::nullopt);     // no answer
  EXPECT_EQ(udp_->Ask(InfoRequest()), ChallengeDatagram(7));      // a second challenge
  // The script is used up, and its challenge of 7 has not replaced the server's own.
  EXPECT_EQ(udp_->Ask(InfoRequest(ch)), InfoDatagram(expected(0)));
}

TEST_F(QueryTest, HangQuery) {
  server_->HangQuery(true);
  EXPECT_EQ(udp_->Ask(InfoRequest(), Ms(300)), std::nullopt);
  server_->HangQuery(false);
  EXPECT_EQ(udp_->Ask(InfoRequest()), ChallengeDatagram(server_->Challenge()));
}

TEST_F(QueryTest, DownMeansNoAnswer) {
  const uint16_t port = server_->QueryPort();
  server_->Stop();
  EXPECT_EQ(udp_->Ask(InfoRequest(), Ms(300)), std::nullopt);
  ASSERT_TRUE(server_->Start().ok());
  EXPECT_EQ(server_->QueryPort(), port);
  // Aimed at the port number saved before the stop, as a client with a fixed address would be.
  RawUdp again(port);
  EXPECT_EQ(again.Ask(InfoRequest()), ChallengeDatagram(server_->Challenge()));
}

}  // namespace
}  // namespace tw::fakeark
