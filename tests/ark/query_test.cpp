/*
 * Tests the A2S_INFO query in two layers. ParseInfo gets ready-made datagrams with no network,
 * which pins how each field is read and which of two errors a bad reply gives. Query then runs
 * against a simulated server, started by the fixture, which can demand a challenge, play scripted
 * answers or stay silent, and which logs the requests it receives. The tests set the server's
 * behaviour first, call query(), and then compare the result and, where the exchange matters, the
 * log.
 */
#include "ark/query.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakeark/fakeark.h"

namespace tw::ark {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Generous, so a loaded machine never turns a quick answer into a time-out.
constexpr auto kTimeout = seconds(10);

// The four bytes that open a datagram in these tests; the type byte follows at index 4.
const std::string kHeader("\xFF\xFF\xFF\xFF", 4);

// The base that the cases alter. The expected Info values repeat these fields as literals, such as
// 3 players and 70 slots, so a change here must be made there too.
fakeark::InfoFields someFields() {
  fakeark::InfoFields f;
  f.name = "Tidewatch Island";
  f.map = "TheIsland";
  f.players = 3;
  f.max_players = 70;
  f.version = "1.0.0";
  return f;
}

// The answer without its final zero byte.
std::string withoutFinalZero(std::string datagram) {
  // pop_back on an empty string is undefined, so the datagram must hold at least one byte.
  datagram.pop_back();
  return datagram;
}

TEST(ParseInfoTest, Answers) {
  struct Case {
    std::string name;
    std::string datagram;
    Info want;
  };
  // Starts from fresh fields on each call, so a change made for one row can't reach the next.
  auto fields = [](auto change) {
    fakeark::InfoFields f = someFields();
    change(f);
    return fakeark::InfoDatagram(f);
  };
  const std::string game = "ARK: Survival Evolved";
  const Case cases[] = {
      {"all fields",
       fakeark::InfoDatagram(someFields()),
       {"Tidewatch Island", "TheIsland", game, "1.0.0", 3, 70, 0}},
      {"version in the name wins",
       fields([](auto& f) { f.name = "Tidewatch Island (v358.24)"; }),
       {"Tidewatch Island (v358.24)", "TheIsland", game, "358.24", 3, 70, 0}},
      {"version in the name without a version field",
       fields([](auto& f) {
         f.name = "(v1)";
         f.version = "";
       }),
       {"(v1)", "TheIsland", game, "1", 3, 70, 0}},
      {"first version group in the name",
       fields([](auto& f) { f.name = "A (v1.2.3.4) B (v5)"; }),
       {"A (v1.2.3.4) B (v5)", "TheIsland", game, "1.2.3.4", 3, 70, 0}},
      {"not a version group: no digits after the stop",
       fields([](auto& f) { f.name = "A (v1.)"; }),
       {"A (v1.)", "TheIsland", game, "1.0.0", 3, 70, 0}},
      {"not a version group: capital V",
       fields([](auto& f) { f.name = "A (V358)"; }),
       {"A (V358)", "TheIsland", game, "1.0.0", 3, 70, 0}},
      {"not a version group: no brackets",
       fields([](auto& f) { f.name = "A v358.24"; }),
       {"A v358.24", "TheIsland", game, "1.0.0", 3, 70, 0}},
      {"255 players and slots",
       fields([](auto& f) {
         f.players = 255;
         f.max_players = 255;
       }),
       {"Tidewatch Island", "TheIsland", game, "1.0.0", 255, 255, 0}},
      {"no players",
       fields([](auto& f) {
         f.players = 0;
         f.max_players = 0;
       }),
       {"Tidewatch Island", "TheIsland", game, "1.0.0", 0, 0, 0}},
      {"version without final zero",
       withoutFinalZero(fakeark::InfoDatagram(someFields())),
       {"Tidewatch Island", "TheIsland", game, "1.0.0", 3, 70, 0}},
      {"empty version field",
       fields([](auto& f) { f.version = ""; }),
       {"Tidewatch Island", "TheIsland", game, "", 3, 70, 0}},
      {"nothing after the fixed bytes",
       kHeader + "I\x11" + std::string("n\0m\0f\0g\0", 8) + std::string(9, '\x01'),
       {"n", "m", "g", "", 1, 1, 0}},
      {"texts taken byte for byte",
       fields([](auto& f) {
         f.name = "Bad\xFF\xFE (v2)";
         f.map = "J\xC3\xB6rd";
       }),
       {"Bad\xFF\xFE (v2)", "J\xC3\xB6rd", game, "2", 3, 70, 0}},
      {"empty texts",
       kHeader + "I\x11" + std::string(4, '\0') + std::string(9, '\0') + '\0',
       {"", "", "", "", 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseInfo(c.datagram);
    // ASSERT leaves the whole test, not just this row, because *got below needs a value.
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseInfoTest, Unreadable) {
  struct Case {
    std::string name;
    std::string datagram;
    std::string want;
  };
  const std::string info = fakeark::InfoDatagram(someFields());
  // Two messages divide the failures. A datagram of fewer than six bytes, with another header or
  // with another type byte, is "not an A2S_INFO reply"; one that passes those checks but ends too
  // early is "short". Eight bytes after the texts fail where nine pass, and the last row cuts two
  // bytes before the version, which leaves seven of the nine.
  const Case cases[] = {
      {"empty", "", "not an A2S_INFO reply"},
      {"header only", kHeader, "not an A2S_INFO reply"},
      {"five bytes", kHeader + "I", "not an A2S_INFO reply"},
      {"header FF FF FF FE", "\xFF\xFF\xFF\xFE" + info.substr(4), "not an A2S_INFO reply"},
      {"header FE FF FF FF", "\xFE\xFF\xFF\xFF" + info.substr(4), "not an A2S_INFO reply"},
      {"challenge type", fakeark::ChallengeDatagram(0x01020304), "not an A2S_INFO reply"},
      {"other type", kHeader + "m" + info.substr(5), "not an A2S_INFO reply"},
      {"six bytes", kHeader + "I\x11", "short A2S_INFO reply"},
      {"texts without terminator", kHeader + "I\x11" + "name and more", "short A2S_INFO reply"},
      {"eight bytes after the texts",
       kHeader + "I\x11" + std::string("n\0m\0f\0g\0", 8) + std::string(8, '\x01'),
       "short A2S_INFO reply"},
      {"cut inside the fixed bytes", info.substr(0, info.find("1.0.0") - 2),
       "short A2S_INFO reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseInfo(c.datagram);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// The whole text is compared, so the order of the keys counts as well. Zero numbers are still
// written; they don't drop out as an empty version does.
TEST(InfoJsonTest, VersionLeftOutWhenEmpty) {
  EXPECT_EQ(json::Marshal(Info{"N", "M", "G", "358.24", 3, 70, 12}),
            R"({"name":"N","map":"M","game":"G","version":"358.24","players":3,)"
            R"("max_players":70,"ping_ms":12})");
  EXPECT_EQ(json::Marshal(Info{"N", "M", "G", "", 0, 0, 0}),
            R"({"name":"N","map":"M","game":"G","players":0,"max_players":0,"ping_ms":0})");
}

// A simulated server whose query port the tests ask.
class QueryTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use server_ without
  // a null check. GoogleTest builds a new fixture for each test, so settings and logged requests
  // don't carry over from one test to another.
  void SetUp() override {
    fakeark::Options options;
    options.name = "Tidewatch Test Server";
    options.map = "Ragnarok";
    options.max_players = 70;
    options.version = "1.0.0";
    auto server = fakeark::Server::Start(options);
    ASSERT_TRUE(server.ok()) << server.error().message();
    server_ = std::move(*server);
  }

  Result<Info> query(Nanos timeout = kTimeout) { return Query(server_->QueryAddr(), timeout); }

  std::unique_ptr<fakeark::Server> server_;
};

TEST_F(QueryTest, WithoutChallenge) {
  server_->SetChallenge(false);
  server_->AddPlayer("Bob", "76561198000000001");
  server_->AddPlayer("Ann", "76561198000000002");
  // The two clock readings enclose the call, so their difference in whole milliseconds is an upper
  // bound for ping_ms.
  const auto before = Clock::now();
  auto info = query();
  const auto elapsed = Clock::now() - before;
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->name, "Tidewatch Test Server");
  EXPECT_EQ(info->map, "Ragnarok");
  EXPECT_EQ(info->game, "ARK: Survival Evolved");
  EXPECT_EQ(info->version, "1.0.0");
  EXPECT_EQ(info->players, 2);
  EXPECT_EQ(info->max_players, 70);
  EXPECT_GE(info->ping_ms, 0);
  EXPECT_LE(info->ping_ms, std::chrono::duration_cast<milliseconds>(elapsed).count());
  // One logged request, equal to the plain form, shows that there was no second round trip.
  EXPECT_EQ(server_->QueryRequests(), std::vector<std::string>{fakeark::InfoRequest()});
}

TEST_F(QueryTest, AnswersOneChallenge) {
  server_->SetChallenge(true);
  auto info = query();
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->name, "Tidewatch Test Server");
  EXPECT_EQ(info->map, "Ragnarok");

  const auto requests = server_->QueryRequests();
  // The size must hold before requests[1] is read. The plain request has 25 bytes, and the second
  // repeats it with the four challenge bytes added: 25 + 4 = 29.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].size(), 25u);
  EXPECT_EQ(requests[0], fakeark::InfoRequest());
  EXPECT_EQ(requests[1].size(), 29u);
  EXPECT_EQ(requests[1], fakeark::InfoRequest(server_->Challenge()));
}

TEST_F(QueryTest, ChallengeBytesSentBackAsReceived) {
  // Four different bytes, so a changed byte order on the way back would show.
  const std::string challenge = fakeark::ChallengeDatagram(0xA1B2C3D4);
  server_->ScriptQuery({challenge, fakeark::InfoDatagram(someFields())});
  auto info = query();
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->name, "Tidewatch Island");

  const auto requests = server_->QueryRequests();
  ASSERT_EQ(requests.size(), 2u);
  // A challenge datagram is four header bytes, one type byte and four challenge bytes, so
  // substr(5, 4) takes the challenge itself. Cutting it from the raw datagram compares bytes, with
  // no number conversion in between.
  EXPECT_EQ(requests[1], fakeark::InfoRequest() + challenge.substr(5, 4));
}

TEST_F(QueryTest, VersionFromName) {
  struct Case {
    std::string name;
    std::string want;
  };
  // Both rows set the version field to 1.0.0, so 358.24 can only come from the name.
  const Case cases[] = {
      {"Tidewatch Island (v358.24)", "358.24"},
      {"Tidewatch Island", "1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->SetName(c.name);
    server_->SetVersion("1.0.0");
    auto info = query();
    ASSERT_TRUE(info.ok()) << info.error().message();
    EXPECT_EQ(info->name, c.name);
    EXPECT_EQ(info->version, c.want);
  }
}

TEST_F(QueryTest, ScriptedAnswers) {
  struct Case {
    std::string name;
    std::vector<fakeark::QueryAnswer> answers;
    std::string want_error;  // Empty: the answer parses.
    size_t want_requests;
    Info want{};
  };
  fakeark::InfoFields full = someFields();
  full.players = 255;
  full.max_players = 255;
  const std::string challenge = fakeark::ChallengeDatagram(7);
  // The request count tells how far each exchange went. One challenge is answered, which makes two
  // requests; a second challenge ends the query with an error instead of a third request, and a
  // challenge cut to 8 bytes is not answered at all.
  const Case cases[] = {
      {"short reply", {kHeader + "I\x11"}, "short A2S_INFO reply", 1},
      {"wrong type",
       {kHeader + "X" + fakeark::InfoDatagram(someFields()).substr(5)},
       "not an A2S_INFO reply",
       1},
      {"header FF FF FF FE",
       {"\xFF\xFF\xFF\xFE" + fakeark::InfoDatagram(someFields()).substr(4)},
       "not an A2S_INFO reply",
       1},
      {"a second challenge",
       {challenge, fakeark::ChallengeDatagram(8)},
       "not an A2S_INFO reply",
       2},
      {"challenge shorter than 9 bytes", {challenge.substr(0, 8)}, "not an A2S_INFO reply", 1},
      {"version without final zero",
       {withoutFinalZero(fakeark::InfoDatagram(someFields()))},
       "",
       1,
       {"Tidewatch Island", "TheIsland", "ARK: Survival Evolved", "1.0.0", 3, 70, 0}},
      {"255 players after a challenge",
       {challenge, fakeark::InfoDatagram(full)},
       "",
       2,
       {"Tidewatch Island", "TheIsland", "ARK: Survival Evolved", "1.0.0", 255, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one server, so its log has to be emptied first; otherwise the second row,
    // which expects 1 request, would count 2.
    server_->ClearLog();
    server_->ScriptQuery(c.answers);
    auto info = query();
    // Checked before the error branch, so that rows expecting an error have their request count
    // tested too.
    EXPECT_EQ(server_->QueryRequests().size(), c.want_requests);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(info.ok());
      EXPECT_EQ(info.error().message(), c.want_error);
      continue;
    }
    ASSERT_TRUE(info.ok()) << info.error().message();
    // The measured ping differs from run to run, so it is set to the 0 of the expected value
    // before the whole struct is compared.
    info->ping_ms = 0;
    EXPECT_EQ(*info, c.want);
  }
}

TEST_F(QueryTest, NoAnswerTimesOut) {
  struct Case {
    std::string name;
    std::vector<fakeark::QueryAnswer> answers;
  };
  // std::nullopt scripts silence. The second row sends a challenge first, so the wait after the
  // repeated request must time out as well.
  const Case cases[] = {
      {"no answer", {std::nullopt}},
      {"no answer after the challenge", {fakeark::ChallengeDatagram(7), std::nullopt}},
  };
  constexpr auto timeout = milliseconds(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ScriptQuery(c.answers);
    const auto before = Clock::now();
    auto info = query(timeout);
    const auto elapsed = Clock::now() - before;
    ASSERT_FALSE(info.ok());
    EXPECT_TRUE(info.error().IsTimeout()) << info.error().message();
    // An error that came back early would fail this lower bound, so the query must have waited out
    // its 300 ms.
    EXPECT_GE(elapsed, timeout);
    EXPECT_LT(elapsed, seconds(10));  // Generous: only a hang fails this.
  }
}

TEST_F(QueryTest, HangingServerTimesOut) {
  server_->HangQuery(true);
  const auto before = Clock::now();
  auto info = query(milliseconds(200));
  const auto elapsed = Clock::now() - before;
  ASSERT_FALSE(info.ok());
  EXPECT_TRUE(info.error().IsTimeout()) << info.error().message();
  EXPECT_GE(elapsed, milliseconds(200));
  EXPECT_LT(elapsed, seconds(10));
}

TEST(QueryAddressTest, BadAddressFails) {
  // An empty text, a missing port, a port that is no number and an unclosed IPv6 bracket must each
  // give an error with some text; the wording is left open.
  for (const char* addr : {"", "no-port", "127.0.0.1:notaport", "[::1"}) {
    SCOPED_TRACE(addr);
    auto info = Query(addr, seconds(1));
    EXPECT_FALSE(info.ok());
    EXPECT_FALSE(info.error().message().empty());
  }
}

TEST(QueryAddressTest, ServerDownFails) {
  auto server = fakeark::Server::Start(fakeark::Options{});
  ASSERT_TRUE(server.ok()) << server.error().message();
  // Taken before Stop, while the server is still running. The test asks just for failure, not for
  // a time-out, because a refused datagram is a valid outcome too.
  const std::string addr = (*server)->QueryAddr();
  (*server)->Stop();
  // Nobody listens: the kernel refuses the datagram or nothing comes back.
  auto info = Query(addr, milliseconds(500));
  EXPECT_FALSE(info.ok());
}

// Many queries from many threads at once share nothing and all succeed.
TEST_F(QueryTest, ConcurrentQueries) {
  std::vector<std::jthread> threads;
  // All eight slots exist before a thread starts, so the vector never reallocates under the
  // threads and each writes its own element. The "not run" error makes a slot that was never
  // filled fail below.
  std::vector<Result<Info>> results(8, Result<Info>(Error("not run")));
  for (size_t i = 0; i < results.size(); ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { results[i] = query(); });
  }
  // Destroying a std::jthread joins it, so after this line the results are complete and can be
  // read without a lock. Leaving it to the end of the scope would be too late: results is declared
  // after threads and so is destroyed before them.
  threads.clear();
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->name, "Tidewatch Test Server");
  }
}

}  // namespace
}  // namespace tw::ark
