// The cluster endpoints over real HTTP: the ban list that game servers fetch
// (its answer, the key, the throttle, off without a key), the key's admin
// routes, a player's sessions with paging and play time, who was online on
// a server in a window, chat events found by Steam ID, and players of both
// games.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time_text.h"
#include "manager/ban_db.h"
#include "manager/event.h"
#include "manager/session_log.h"
#include "support/http_client.h"
#include "support/scratch.h"
#include "support/web_fixture.h"
#include "web/ban_list_cache.h"

namespace tw::web {
namespace {

using namespace std::chrono_literals;
using testing::WebCall;
using testing::WebEnv;
using testing::WebOptions;
using testing::WebReply;

// Runs two groups of tests, each test against a new WebEnv. BanListTest stores five bans and then
// fetches the list by a path that carries the key in place of a sign-in. SessionsApiTest writes
// sessions straight into the session log, or publishes chat events, and reads them back through
// the API as JSON. The groups use different clocks: bans follow the environment's clock, which
// tests advance, while session times are counted back from the real one.
constexpr char kKey[] = "k3y-0f-the_ban-list-for-tests";
// The names tell which ban each ID gets in BanListTest. The session tests use the same IDs as
// plain players, and there the names mean nothing.
constexpr char kPermanent[] = "76561198000000001";
constexpr char kTimed[] = "76561198000000002";
constexpr char kExpired[] = "76561198000000003";
constexpr char kOnS1[] = "76561198000000004";
constexpr char kOnS2[] = "76561198000000005";

class BanListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<WebEnv>(
        WebOptions{.servers = 2, .configure = [](config::Config& c) { c.ban_list_key = kKey; }});
    ASSERT_TRUE(env_->ok());
    const WallTime now = env_->clock().Now();
    auto add = [&](const char* id, std::optional<WallTime> expires,
                   std::vector<std::string> servers) {
      manager::Ban b{.steam_id = id,
                     .by = "moderator",
                     .at = now,
                     .expires = expires,
                     .servers = std::move(servers)};
      ASSERT_TRUE(env_->manager().Bans().Add(b).ok());
    };
    add(kPermanent, std::nullopt, {});
    add(kTimed, now + 1h, {});
    add(kExpired, now - 1min, {});
    add(kOnS1, std::nullopt, {"s1"});
    add(kOnS2, now + 1h, {"s2"});
  }

  // The lines of a text answer, sorted: the list's order is not promised.
  static std::vector<std::string> Lines(const std::string& body) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < body.size()) {
      size_t lf = body.find('\n', start);
      out.push_back(body.substr(start, lf - start));
      start = lf + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // A GET of `path` with only its head read.
  static Request Head(const std::string& path) {
    Request req;
    req.method = "GET";
    req.target = path;
    req.path = path;
    req.remote_addr = "127.0.0.1:40000";
    return req;
  }

  // A GET of `path` answered on this thread by the web Server's handler, as
  // a worker (`may_block`) or the I/O thread would answer it; the answer's
  // bytes are as the HTTP server would send them.
  Response Serve(const std::string& path, bool may_block = true) {
    Request req = Head(path);
    req.may_block = may_block;
    Response resp;
    env_->server().RequestHandler()(req, resp);
    return resp;
  }

  std::unique_ptr<WebEnv> env_;
};

// Two of the five bans are left: kExpired ran out a minute ago, and the other two are limited to
// s1 or s2.
TEST_F(BanListTest, ListsTheActiveBansOfEveryServerWithoutSignIn) {
  WebReply r = env_->Get(std::string("/banlist/") + kKey + ".txt");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  // A ban limited to some servers stays out of the list every server reads.
  EXPECT_THAT(Lines(r.body), ::testing::ElementsAre(kPermanent, kTimed));
  EXPECT_TRUE(r.body.ends_with("\n"));
}

TEST_F(BanListTest, AServersListAddsTheBansCoveringIt) {
  struct Case {
    std::string server;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"s1", {kPermanent, kTimed, kOnS1}},
      {"s2", {kPermanent, kTimed, kOnS2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    WebReply r = env_->Get(std::string("/banlist/") + kKey + "/" + c.server + ".txt");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Lines(r.body), c.want);
  }
  EXPECT_EQ(env_->Get(std::string("/banlist/") + kKey + "/s9.txt").status, 404);
}

TEST_F(BanListTest, ATimedBanLeavesTheListWhenItExpires) {
  // The ban was set to end one hour after SetUp, and the clock now stands exactly there: a ban no
  // longer holds at the moment of its expiry.
  env_->clock().Advance(1h);
  WebReply r = env_->Get(std::string("/banlist/") + kKey + ".txt");
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(Lines(r.body), ::testing::ElementsAre(kPermanent));
}

// One address, in order: wrong ban list keys are throttled on their own,
// apart from sign-ins, and a right key is answered whatever either throttle
// says of the address.
TEST_F(BanListTest, KeysAndTheTwoThrottles) {
  const std::string list = std::string("/banlist/") + kKey + ".txt";
  const std::string s1 = std::string("/banlist/") + kKey + "/s1.txt";
  auto get = [&](std::string path) { return [this, path] { return env_->Get(path).status; }; };
  auto login = [&](std::string password) {
    return [this, password] { return env_->Login("admin", password).status; };
  };
  struct Step {
    std::string what;
    std::function<int()> call;
    int status;
  };
  const Step steps[] = {
      {"wrong key", get("/banlist/wrong.txt"), 404},
      {"key and more", get(std::string("/banlist/") + kKey + "x.txt"), 404},
      {"no list named", get(std::string("/banlist/") + kKey), 404},
      {"empty key", get("/banlist/.txt"), 404},
      {"wrong key, server list", get("/banlist/wrong/s1.txt"), 404},
      {"key cut short", get(std::string("/banlist/") + std::string(kKey).substr(1) + ".txt"), 404},
      {"wrong keys throttled", get("/banlist/wrong.txt"), 429},
      {"right key while wrong keys are throttled", get(list), 200},
      {"sign-in untouched by wrong keys", login(testing::kWebPassword), 200},
      {"wrong password 1", login("nope"), 401},
      {"wrong password 2", login("nope"), 401},
      {"wrong password 3", login("nope"), 401},
      {"wrong password 4", login("nope"), 401},
      {"wrong password 5", login("nope"), 401},
      {"wrong password 6", login("nope"), 401},
      {"sign-in throttled", login(testing::kWebPassword), 429},
      {"right key while sign-in is throttled", get(list), 200},
      {"server list while sign-in is throttled", get(s1), 200},
      {"wrong keys still throttled", get("/banlist/wrong.txt"), 429},
      {"right key, unknown server", get(std::string("/banlist/") + kKey + "/s9.txt"), 404},
      {"right key, empty server", get(std::string("/banlist/") + kKey + "/.txt"), 404},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.call(), step.status);
  }
  // The wrong keys above were counted; the unknown servers were not.
  WebReply metrics = env_->AsToken("viewer", {.path = "/metrics"});
  EXPECT_NE(metrics.body.find("\n# TYPE tidewatch_ban_list_refused_total counter\n"
                              "tidewatch_ban_list_refused_total 8\n"),
            std::string::npos)
      << metrics.body;

  env_->clock().Advance(kBanListMissWindow + 1min);
  EXPECT_EQ(env_->Get("/banlist/wrong.txt").status, 404);
  EXPECT_EQ(env_->Login("admin", testing::kWebPassword).status, 200);
}

TEST_F(BanListTest, TheAnswerIsNeverStored) {
  for (const std::string& path :
       {std::string("/banlist/") + kKey + ".txt", std::string("/banlist/") + kKey + "/s1.txt"}) {
    SCOPED_TRACE(path);
    WebReply r = env_->Get(path);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Cache-Control"), "no-store");
  }
}

// The bytes of every answer are the list's own, kept until the bans change
// or a timed ban in it ends: the same object from one fetch to the next.
TEST_F(BanListTest, TheListIsBuiltOncePerChange) {
  const std::string list = std::string("/banlist/") + kKey + ".txt";
  const std::string s1 = std::string("/banlist/") + kKey + "/s1.txt";
  Response first = Serve(list);
  ASSERT_EQ(first.status, 200);
  ASSERT_NE(first.shared_body, nullptr);
  EXPECT_THAT(Lines(*first.shared_body), ::testing::ElementsAre(kPermanent, kTimed));
  EXPECT_EQ(Serve(list).shared_body.get(), first.shared_body.get());
  {
    // Each server's list is kept apart.
    const Response on_s1 = Serve(s1);
    EXPECT_NE(on_s1.shared_body.get(), first.shared_body.get());
    EXPECT_EQ(Serve(s1).shared_body.get(), on_s1.shared_body.get());
  }

  const manager::Ban added{
      .steam_id = "76561198000000009", .by = "moderator", .at = env_->clock().Now()};
  ASSERT_TRUE(env_->manager().Bans().Add(added).ok());
  const Response after_add = Serve(list);
  EXPECT_NE(after_add.shared_body.get(), first.shared_body.get());
  EXPECT_THAT(Lines(*after_add.shared_body),
              ::testing::ElementsAre(kPermanent, kTimed, added.steam_id));
  EXPECT_EQ(Serve(list).shared_body.get(), after_add.shared_body.get());
  // Each answer held holds a place among the fetches being sent.
  first = Response();

  // A timed ban ends without a change of the store.
  env_->clock().Advance(1h);
  const Response after_end = Serve(list);
  EXPECT_NE(after_end.shared_body.get(), after_add.shared_body.get());
  EXPECT_THAT(Lines(*after_end.shared_body), ::testing::ElementsAre(kPermanent, added.steam_id));
  EXPECT_EQ(Serve(list).shared_body.get(), after_end.shared_body.get());

  ASSERT_TRUE(env_->manager().Bans().Remove(added.steam_id).has_value());
  EXPECT_THAT(Lines(*Serve(list).shared_body), ::testing::ElementsAre(kPermanent));
}

// A fetch goes to a worker only when its list must be built; otherwise the
// I/O thread sends the kept bytes. One that reaches the I/O thread after a
// change gets the list as it was planned, and never builds there.
TEST_F(BanListTest, OnlyAFetchThatMustBuildGoesToAWorker) {
  const std::string list = std::string("/banlist/") + kKey + ".txt";
  auto blocks = [&](const std::string& path) {
    return env_->server().RequestPlanner()(Head(path)).blocking;
  };
  EXPECT_TRUE(blocks(list));
  // A wrong key never needs a worker, whatever the list.
  EXPECT_FALSE(blocks("/banlist/wrong.txt"));
  EXPECT_FALSE(blocks("/banlist/wrong/s1.txt"));
  EXPECT_TRUE(blocks(std::string("/banlist/") + kKey + "/s1.txt"));
  Response io = Serve(list, /*may_block=*/false);
  EXPECT_EQ(io.status, 503);
  EXPECT_EQ(io.Header("Retry-After"), kBanListRetryAfter);

  const Response built = Serve(list);
  ASSERT_EQ(built.status, 200);
  EXPECT_FALSE(blocks(list));
  EXPECT_EQ(Serve(list, false).shared_body.get(), built.shared_body.get());

  const manager::Ban added{
      .steam_id = "76561198000000009", .by = "moderator", .at = env_->clock().Now()};
  ASSERT_TRUE(env_->manager().Bans().Add(added).ok());
  EXPECT_TRUE(blocks(list));
  EXPECT_EQ(Serve(list, false).shared_body.get(), built.shared_body.get());
  EXPECT_NE(Serve(list).shared_body.get(), built.shared_body.get());
  EXPECT_FALSE(blocks(list));
}

// Answers whose bytes are still being sent hold their places; past
// kMaxBanListFetches the next fetch is told to come back.
TEST_F(BanListTest, FetchesAtOnceAreCapped) {
  const std::string list = std::string("/banlist/") + kKey + ".txt";
  std::vector<Response> sending;
  for (size_t i = 0; i < kMaxBanListFetches; ++i) {
    sending.push_back(Serve(list));
    ASSERT_EQ(sending.back().status, 200);
  }
  Response refused = Serve(list);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.Header("Retry-After"), kBanListRetryAfter);
  EXPECT_EQ(refused.body, "{\"error\":\"Too many ban list fetches at once; try again\"}\n");
  // A wrong key is judged before any place is asked for.
  EXPECT_EQ(Serve("/banlist/wrong.txt").status, 404);

  sending.pop_back();
  EXPECT_EQ(Serve(list).status, 200);
  sending.clear();
  // Over HTTP each answer gives its place back once it is sent.
  for (size_t i = 0; i < 2 * kMaxBanListFetches; ++i) {
    EXPECT_EQ(env_->Get(list).status, 200);
  }
}

TEST_F(BanListTest, OffWithoutAKey) {
  ASSERT_TRUE(env_->Configure([](config::Config& c) { c.ban_list_key.clear(); }));
  // Eight tries are more than the six that led to 429 in the test before, so a counted failure
  // would show here or in the sign-in below.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(env_->Get(std::string("/banlist/") + kKey + ".txt").status, 404);
  }
  // Nothing to guess while it is off, so nothing was counted.
  EXPECT_EQ(env_->Login("admin", testing::kWebPassword).status, 200);
}

TEST_F(BanListTest, AdminsMakeAndDeleteTheKey) {
  EXPECT_EQ(env_->AsToken("moderator", {.method = "POST", .path = "/api/banlist/key"}).status, 403);
  WebReply made = env_->AsToken("admin", {.method = "POST", .path = "/api/banlist/key"});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string key(boost::json::parse(made.body).at("key").as_string());
  EXPECT_EQ(key.size(), 43u);  // 32 bytes in base64url, no padding.
  EXPECT_EQ(env_->holder().Get().ban_list_key, key);
  EXPECT_EQ(env_->Get("/banlist/" + key + ".txt").status, 200);
  EXPECT_EQ(env_->Get(std::string("/banlist/") + kKey + ".txt").status, 404);
  WebReply shown = env_->AsToken("admin", {.path = "/api/banlist/key"});
  EXPECT_EQ(shown.body, "{\"key\":\"" + key + "\"}\n");

  ASSERT_EQ(env_->AsToken("admin", {.method = "DELETE", .path = "/api/banlist/key"}).status, 200);
  EXPECT_EQ(env_->holder().Get().ban_list_key, "");
  EXPECT_EQ(env_->Get("/banlist/" + key + ".txt").status, 404);
  // The key is left out of the file once deleted.
  EXPECT_EQ(json::Marshal(env_->holder().Get()).find("ban_list_key"), std::string::npos);
}

class SessionsApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment has one server, yet tests also log sessions on s2: the log takes the
    // server's name as it is given.
    env_ = std::make_unique<WebEnv>(WebOptions{.servers = 1});
    ASSERT_TRUE(env_->ok());
  }

  manager::SessionLog& log() { return env_->manager().Sessions(); }

  // A finished session of `steam_id` on `server` from `at` for `length`.
  void Played(std::string_view server, std::string_view steam_id, WallTime at,
              std::chrono::seconds length) {
    // The name is the same for each player, so sessions are told apart by Steam ID and server.
    // Left closes the session that Joined opened; a test that wants an open session calls Joined
    // alone.
    log().Joined(server, steam_id, "Alice", at);
    ASSERT_TRUE(log().Left(server, steam_id, at + length).ok());
  }

  static boost::json::value Parse(const WebReply& r) { return boost::json::parse(r.body); }

  std::unique_ptr<WebEnv> env_;
  // A recent moment: the log keeps 90 days back from the real clock.
  const WallTime t0_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                       std::chrono::hours(48);
};

TEST_F(SessionsApiTest, APlayersPageCarriesSessionsNewestFirstAndPlayTime) {
  Played("s1", kPermanent, t0_, 1h);
  Played("s2", kPermanent, t0_ + 2h, 30min);
  Played("s1", kPermanent, t0_ + 4h, 2h);
  Played("s1", kTimed, t0_, 5h);  // Someone else.
  WebReply r = env_->AsToken("viewer", {.path = std::string("/api/players/") + kPermanent});
  ASSERT_EQ(r.status, 200) << r.body;
  boost::json::value v = Parse(r);
  EXPECT_EQ(v.at("steam_id").as_string(), kPermanent);
  const auto& sessions = v.at("sessions").as_array();
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].at("joined").as_string(), FormatRFC3339(t0_ + 4h));
  EXPECT_EQ(sessions[1].at("server").as_string(), "s2");
  EXPECT_EQ(sessions[2].at("left").as_string(), FormatRFC3339(t0_ + 1h));
  // Play time is summed per server: 1 h and 2 h on s1 are 10800 s, 30 min on s2 are 1800 s. The 5
  // h of kTimed must not be in it.
  EXPECT_EQ(json::Marshal(v.at("play_time")),
            R"([{"server":"s1","seconds":10800},{"server":"s2","seconds":1800}])");
}

TEST_F(SessionsApiTest, PagingWithBefore) {
  // Sessions start at minutes 0 to 249 and are answered newest first. The first page holds 200,
  // minutes 249 down to 50. The before time is exclusive, so passing minute 50 starts the second
  // page at 49 and leaves the last 50 sessions, with none repeated or lost.
  for (int i = 0; i < 250; ++i) Played("s1", kPermanent, t0_ + i * 1min, 30s);
  const std::string path = std::string("/api/players/") + kPermanent;
  WebReply first = env_->AsToken("viewer", {.path = path});
  ASSERT_EQ(first.status, 200);
  const boost::json::value v1 = Parse(first);
  const auto& page1 = v1.at("sessions").as_array();
  ASSERT_EQ(page1.size(), 200u);
  const std::string last(page1.back().at("joined").as_string());
  EXPECT_EQ(last, FormatRFC3339(t0_ + 50min));
  WebReply second = env_->AsToken("viewer", {.path = path + "?before=" + last});
  ASSERT_EQ(second.status, 200);
  const boost::json::value v2 = Parse(second);
  const auto& page2 = v2.at("sessions").as_array();
  ASSERT_EQ(page2.size(), 50u);
  EXPECT_EQ(page2.front().at("joined").as_string(), FormatRFC3339(t0_ + 49min));
  EXPECT_EQ(page2.back().at("joined").as_string(), FormatRFC3339(t0_));

  EXPECT_EQ(env_->AsToken("viewer", {.path = path + "?before=yesterday"}).status, 400);
  EXPECT_EQ(env_->AsToken("viewer", {.path = "/api/players/76561198000000099"}).status, 404);
}

TEST_F(SessionsApiTest, WhoWasOnlineInAWindow) {
  Played("s1", kPermanent, t0_, 1h);                    // 00:00-01:00
  Played("s1", kTimed, t0_ + 30min, 1h);                // 00:30-01:30
  Played("s1", kExpired, t0_ + 2h, 1h);                 // 02:00-03:00
  Played("s2", kOnS1, t0_, 3h);                         // another server
  log().Joined("s1", kOnS2, "Still on", t0_ + 150min);  // 02:30-, open

  auto who = [&](const std::string& query) {
    WebReply r = env_->AsToken("moderator", {.path = "/api/sessions?" + query});
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> ids;
    const boost::json::value v = Parse(r);
    for (const auto& s : v.as_array()) ids.emplace_back(s.at("steam_id").as_string());
    return ids;
  };
  const std::string at45 = FormatRFC3339(t0_ + 45min);
  EXPECT_THAT(who("server=s1&from=" + at45 + "&to=" + at45),
              ::testing::ElementsAre(kPermanent, kTimed));
  EXPECT_THAT(
      who("server=s1&from=" + FormatRFC3339(t0_ + 80min) + "&to=" + FormatRFC3339(t0_ + 160min)),
      ::testing::ElementsAre(kTimed, kExpired, kOnS2));
  EXPECT_THAT(who("server=s1&to=" + FormatRFC3339(t0_ + 170min)),
              ::testing::ElementsAre(kExpired, kOnS2));

  WebReply open = env_->AsToken(
      "moderator", {.path = "/api/sessions?server=s1&from=" + FormatRFC3339(t0_ + 170min)});
  ASSERT_EQ(open.status, 200);
  const boost::json::value list = Parse(open);
  EXPECT_FALSE(list.as_array().back().as_object().contains("left"));

  EXPECT_EQ(env_->AsToken("viewer", {.path = "/api/sessions?server=s1"}).status, 403);
  EXPECT_EQ(env_->AsToken("moderator", {.path = "/api/sessions"}).status, 400);
  EXPECT_EQ(env_->AsToken("moderator", {.path = "/api/sessions?server=s1&from=soon"}).status, 400);
  EXPECT_EQ(env_->AsToken("moderator",
                          {.path = "/api/sessions?server=s1&from=" + FormatRFC3339(t0_ + 1h) +
                                   "&to=" + FormatRFC3339(t0_)})
                .status,
            400);
}

TEST_F(SessionsApiTest, ChatEventsFoundBySteamID) {
  auto chat = [&](std::string steam_id, std::string message) {
    manager::Event e;
    e.server = "s1";
    e.type = manager::kEventChat;
    e.actor = "Alice";
    e.message = std::move(message);
    e.steam_id = std::move(steam_id);
    env_->Publish(std::move(e));
  };
  chat(kPermanent, "one");
  chat(kTimed, "other player");
  chat("", "nobody known");
  chat(kPermanent, "two");
  WebReply r = env_->AsToken("viewer",
                             {.path = std::string("/api/events?type=chat&steam_id=") + kPermanent});
  ASSERT_EQ(r.status, 200);
  std::vector<std::string> said;
  const boost::json::value v = Parse(r);
  for (const auto& e : v.as_array()) said.emplace_back(e.at("message").as_string());
  EXPECT_THAT(said, ::testing::ElementsAre("two", "one"));
}

}  // namespace
}  // namespace tw::web

// Players of either game through the API, in a fleet of one ARK: Survival
// Evolved server (s1) and one ARK: Survival Ascended server (s2): each
// server's actions take its game's kind of id, bans go only to the servers of
// their id's game, the ban lists hold only the ids a server's game knows, and
// answers name each id's kind.
namespace tw::web::game_api {
namespace {

using ::testing::ElementsAre;
using testing::WebCall;
using testing::WebEnv;
using testing::WebOptions;
using testing::WebReply;

constexpr char kKey[] = "k3y-0f-the_ban-list-for-tests-2";
constexpr char kSteam[] = "76561198000000001";
constexpr char kEosTyped[] = "0002ABCDEF0123456789ABCDEF012345";
constexpr char kEos[] = "0002abcdef0123456789abcdef012345";

class GameApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<WebEnv>(WebOptions{
        .servers = 2, .asa = {1}, .configure = [](config::Config& c) { c.ban_list_key = kKey; }});
    ASSERT_TRUE(env_->ok());
  }

  WebReply As(std::string role, std::string method, std::string path, std::string body = "") {
    return env_->AsToken(
        role,
        WebCall{.method = std::move(method), .path = std::move(path), .body = std::move(body)});
  }

  static boost::json::value Parse(const WebReply& r) { return boost::json::parse(r.body); }

  std::unique_ptr<WebEnv> env_;
};

TEST_F(GameApiTest, AKickOnAnAscendedServerTakesAnEosIdInEitherCase) {
  WebReply r = As("moderator", "POST", "/api/servers/s2/action",
                  std::string(R"({"action":"kick","steam_id":")") + kEosTyped + "\"}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Parse(r).at(0).at("server"), "s2");
  EXPECT_THAT(env_->game(1).Commands(), ::testing::Contains(std::string("KickPlayer ") + kEos));

  r = As("moderator", "POST", "/api/servers/s2/action",
         std::string(R"({"action":"kick","steam_id":")") + kSteam + "\"}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Parse(r).at(0).at("ok"), false);
  EXPECT_EQ(Parse(r).at(0).at("error"), "not an EOS ID");
  r = As("moderator", "POST", "/api/servers/s1/action",
         std::string(R"({"action":"kick","steam_id":")") + kEos + "\"}");
  EXPECT_EQ(Parse(r).at(0).at("error"), "not a Steam ID");
  for (const std::string& c : env_->game(1).Commands())
    EXPECT_EQ(c.find(kSteam), std::string::npos);
}

TEST_F(GameApiTest, BansGoToTheServersOfTheirIdsGameAndNameTheKind) {
  WebReply r = As("moderator", "POST", "/api/actions",
                  std::string(R"({"action":"ban","steam_id":")") + kEosTyped + "\"}");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(Parse(r).as_array().size(), 1u) << r.body;
  EXPECT_EQ(Parse(r).at(0).at("server"), "s2");
  r = As("moderator", "POST", "/api/actions",
         std::string(R"({"action":"ban","steam_id":")") + kSteam + R"(","servers":["s2"]})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(Parse(r).at("error"), "Not an EOS ID") << r.body;
  r = As("moderator", "POST", "/api/actions",
         std::string(R"({"action":"ban","steam_id":")") + kSteam + R"(","servers":["s1"]})");
  ASSERT_EQ(r.status, 200) << r.body;

  r = As("moderator", "GET", "/api/bans");
  ASSERT_EQ(r.status, 200);
  boost::json::value bans = Parse(r);
  ASSERT_EQ(bans.as_array().size(), 2u);
  std::vector<std::string> kinds;
  for (const auto& b : bans.as_array()) {
    kinds.push_back(std::string(b.at("steam_id").as_string()) + " " +
                    std::string(b.at("id_kind").as_string()));
  }
  EXPECT_THAT(kinds, ::testing::UnorderedElementsAre(std::string(kSteam) + " steam",
                                                     std::string(kEos) + " eos"));
}

TEST_F(GameApiTest, EachServersBanListHoldsOnlyItsGamesIds) {
  for (const char* id : {kSteam, kEos}) {
    ASSERT_TRUE(env_->manager()
                    .Bans()
                    .Add(manager::Ban{.steam_id = id, .by = "m", .at = env_->clock().Now()})
                    .ok());
  }
  auto lines = [&](const std::string& path) {
    WebReply r = env_->Get(path);
    EXPECT_EQ(r.status, 200) << path;
    std::vector<std::string> out;
    for (size_t start = 0; start < r.body.size();) {
      size_t lf = r.body.find('\n', start);
      out.push_back(r.body.substr(start, lf - start));
      start = lf + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string base = std::string("/banlist/") + kKey;
  EXPECT_THAT(lines(base + ".txt"), ElementsAre(kEos, kSteam));
  EXPECT_THAT(lines(base + "/s1.txt"), ElementsAre(kSteam));
  EXPECT_THAT(lines(base + "/s2.txt"), ElementsAre(kEos));
  // A server whose game changes gets the other game's list at once.
  ASSERT_TRUE(env_->Configure([](config::Config& c) { c.servers[1].game = ""; }));
  EXPECT_THAT(lines(base + "/s2.txt"), ElementsAre(kSteam));
}

TEST_F(GameApiTest, PlayerRecordsTakeEitherKindAndNameIt) {
  WebReply r = As("moderator", "PUT", std::string("/api/players/") + kEosTyped,
                  R"({"notes":"on PS5","watch":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  r = As("moderator", "PUT", "/api/players/123", R"({"notes":"x","watch":true})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Parse(r).at("error"), "Not a Steam or EOS ID");

  r = As("moderator", "GET", "/api/players");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(Parse(r).as_array().size(), 1u);
  EXPECT_EQ(Parse(r).at(0).at("steam_id"), kEos);
  EXPECT_EQ(Parse(r).at(0).at("id_kind"), "eos");
  r = As("viewer", "GET", std::string("/api/players/") + kEosTyped);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Parse(r).at("steam_id"), kEos);
  EXPECT_EQ(Parse(r).at("id_kind"), "eos");
}

TEST_F(GameApiTest, TheServerViewAndSettingsCarryTheGame) {
  WebReply r = As("viewer", "GET", "/api/servers");
  ASSERT_EQ(r.status, 200);
  boost::json::value list = Parse(r);
  EXPECT_EQ(list.at(0).as_object().if_contains("game"), nullptr);
  EXPECT_EQ(list.at(1).at("game"), "asa");

  // An edit without the game or the installation folder keeps them.
  const std::string dir = testing::AbsoluteDir("srv/asa");
  ASSERT_TRUE(env_->Configure([&](config::Config& c) { c.servers[1].install_dir = dir; }));
  const int64_t port = env_->holder().Get().servers[1].rcon_port;
  r = As("admin", "PUT", "/api/servers/s2",
         fmt::format(R"({{"name":"S2","host":"127.0.0.1","rcon_port":{}}})", port));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(env_->holder().Get().servers[1].game, "asa");
  EXPECT_EQ(env_->holder().Get().servers[1].install_dir, dir);
  r = As(
      "admin", "PUT", "/api/servers/s2",
      fmt::format(R"({{"name":"S2","host":"127.0.0.1","rcon_port":{},"query_port":27015}})", port));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Parse(r).at("error"),
            "Server s2: ARK: Survival Ascended servers answer no query; leave query_port empty");
}

}  // namespace
}  // namespace tw::web::game_api
