// The long lists over real HTTP a page at a time: GET /api/players and GET
// /api/sessions with `limit`, `before` and `before_id`, their default and
// largest pages, the limits refused, and the sessions of an unknown server.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "base/time_text.h"
#include "manager/player_db.h"
#include "manager/session_log.h"
#include "support/http_client.h"
#include "support/web_fixture.h"
#include "web/page_query.h"

namespace tw::web {
namespace {

using namespace std::chrono_literals;
using testing::WebEnv;
using testing::WebOptions;
using testing::WebReply;

// A Steam ID made from a small number.
std::string steamIdOf(int n) { return "765611980000" + std::to_string(10000 + n); }

// A time as a query value ('+' of an offset would read as a space).
std::string queryTime(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '+') {
      out += "%2B";
    } else {
      out += c;
    }
  }
  return out;
}

class ListPagingTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  // Starts Tidewatch on two servers with `stored` in players.json.
  void Start(const std::vector<manager::PlayerRecord>& stored) {
    env_.reset();
    env_ = std::make_unique<WebEnv>(
        WebOptions{.servers = 2, .configure = [&](config::Config& c) {
                     if (stored.empty()) return;
                     std::filesystem::create_directories(c.data_dir);
                     std::ofstream(std::filesystem::path(c.data_dir) / manager::kPlayersFile)
                         << json::Marshal(stored);
                   }});
    ASSERT_TRUE(env_->ok());
  }

  manager::PlayerDB& players() { return env_->manager().Players(); }
  manager::SessionLog& sessions() { return env_->manager().Sessions(); }

  // A finished session of player `n` on `server` from `at` for `length`.
  void Played(std::string_view server, int n, WallTime at, std::chrono::seconds length) {
    sessions().Joined(server, steamIdOf(n), "Player", at);
    ASSERT_TRUE(sessions().Left(server, steamIdOf(n), at + length).ok());
  }

  // The answer of `path` as a moderator, which must be a JSON list.
  boost::json::array List(const std::string& path) {
    WebReply r = env_->AsToken("moderator", {.path = path});
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    boost::json::value v = boost::json::parse(r.body);
    return v.is_array() ? v.as_array() : boost::json::array();
  }

  // Reads `path` in pages of `limit`, each asked before the last item of the
  // page before (its first, with `cursor_at_front`), until a page is short;
  // answers the pages in the order asked.
  std::vector<boost::json::array> Pages(const std::string& path, int limit,
                                        std::string_view time_key, bool cursor_at_front) {
    std::vector<boost::json::array> pages;
    std::string next = path + "&limit=" + std::to_string(limit);
    for (int guard = 0; guard < 100; ++guard) {
      pages.push_back(List(next));
      const boost::json::array& page = pages.back();
      if (page.size() < static_cast<size_t>(limit)) break;
      const boost::json::object& last = (cursor_at_front ? page.front() : page.back()).as_object();
      next = path + "&limit=" + std::to_string(limit) +
             "&before=" + queryTime(last.at(time_key).as_string()) +
             "&before_id=" + std::string(last.at("steam_id").as_string());
    }
    return pages;
  }

  static std::vector<std::string> IdsOf(const boost::json::array& list) {
    std::vector<std::string> ids;
    for (const auto& item : list) ids.emplace_back(item.at("steam_id").as_string());
    return ids;
  }

  std::unique_ptr<WebEnv> env_;
  // A recent moment: the log keeps 90 days.
  const WallTime t0_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                       std::chrono::hours(48);
};

// Players seen at the same moment sort by Steam ID, so a page that ends
// among them neither skips nor repeats one.
TEST_F(ListPagingTest, PlayersPageThroughTiesWithoutSkipOrRepeat) {
  std::vector<manager::PlayerRecord> stored;
  auto seen = [&](int n, WallTime at) {
    stored.push_back({.steam_id = steamIdOf(n), .name = "P", .first_seen = at, .last_seen = at});
  };
  seen(1, t0_);
  for (int n : {4, 2, 6, 3, 5}) seen(n, t0_ + 1min);  // One poll listed five players.
  seen(7, t0_ + 2min);
  Start(stored);
  const std::vector<std::string> want = {steamIdOf(7), steamIdOf(6), steamIdOf(5), steamIdOf(4),
                                         steamIdOf(3), steamIdOf(2), steamIdOf(1)};
  EXPECT_EQ(IdsOf(List("/api/players")), want);
  for (int limit : {1, 2, 3, 7}) {
    SCOPED_TRACE(limit);
    std::vector<std::string> got;
    for (const auto& page : Pages("/api/players?", limit, "last_seen", false)) {
      EXPECT_LE(page.size(), static_cast<size_t>(limit));
      for (const std::string& id : IdsOf(page)) got.push_back(id);
    }
    EXPECT_EQ(got, want);
  }
  // A time alone leaves out everyone seen at that moment.
  const std::string poll = queryTime(FormatRFC3339(t0_ + 1min));
  EXPECT_THAT(IdsOf(List("/api/players?before=" + poll)), ::testing::ElementsAre(steamIdOf(1)));
}

// The first page of a window holds the sessions that joined last, in join
// order; the next one is asked before the first session of the page.
TEST_F(ListPagingTest, SessionsPageBackThroughAWindow) {
  Played("s1", 1, t0_, 1h);
  for (int n : {3, 2, 4}) Played("s1", n, t0_ + 10min, 1h);  // Listed by the same poll.
  Played("s1", 5, t0_ + 20min, 1h);
  sessions().Joined("s1", steamIdOf(6), "Still on", t0_ + 30min);
  Played("s2", 7, t0_ + 20min, 1h);  // Another server.
  Played("s1", 8, t0_ + 3h, 1h);     // After the window.
  const std::string window = "/api/sessions?server=s1&from=" + queryTime(FormatRFC3339(t0_)) +
                             "&to=" + queryTime(FormatRFC3339(t0_ + 1h));
  const std::vector<std::string> whole = IdsOf(List(window));
  EXPECT_EQ(whole, (std::vector<std::string>{steamIdOf(1), steamIdOf(2), steamIdOf(3), steamIdOf(4),
                                             steamIdOf(5), steamIdOf(6)}));

  const std::vector<boost::json::array> pages = Pages(window, 2, "joined", true);
  ASSERT_EQ(pages.size(), 4u);  // The last, asked after a full page, is empty.
  EXPECT_THAT(IdsOf(pages[0]), ::testing::ElementsAre(steamIdOf(5), steamIdOf(6)));
  EXPECT_THAT(IdsOf(pages[1]), ::testing::ElementsAre(steamIdOf(3), steamIdOf(4)));
  EXPECT_THAT(IdsOf(pages[2]), ::testing::ElementsAre(steamIdOf(1), steamIdOf(2)));
  EXPECT_TRUE(pages[3].empty());
  EXPECT_FALSE(pages[0].back().as_object().contains("left"));
}

TEST_F(ListPagingTest, DefaultAndLargestPages) {
  const int many = static_cast<int>(kMaxPageLimit) + 1;
  for (int n = 0; n < many; ++n) {
    players().Seen(steamIdOf(n), "P", "s1", 1s, true);
    sessions().Joined("s1", steamIdOf(n), "P", t0_ + n * 1s);
  }
  const std::string at = "&from=" + queryTime(FormatRFC3339(t0_ + many * 1s));
  struct Case {
    std::string limit;
    size_t want;
  };
  const Case cases[] = {
      {"", kDefaultPageLimit},
      {"&limit=", kDefaultPageLimit},
      {"&limit=10", 10},
      {"&limit=5000", kMaxPageLimit},
      {"&limit=5001", kMaxPageLimit},
      {"&limit=0018446744073709551616000", kMaxPageLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(List("/api/players?" + c.limit).size(), c.want);
    EXPECT_EQ(List("/api/sessions?server=s1" + at + c.limit).size(), c.want);
  }
  // The first page of the window is its newest sessions.
  const boost::json::array page = List("/api/sessions?server=s1" + at + "&limit=3");
  EXPECT_EQ(IdsOf(page), (std::vector<std::string>{steamIdOf(many - 3), steamIdOf(many - 2),
                                                   steamIdOf(many - 1)}));
}

TEST_F(ListPagingTest, BadPageQueriesAreRefused) {
  struct Case {
    std::string query;
    std::string error;
  };
  const std::string kBadLimit = "Limit must be a whole number of at least 1";
  const Case cases[] = {
      {"limit=0", kBadLimit},
      {"limit=-1", kBadLimit},
      {"limit=%2B3", kBadLimit},
      {"limit=ten", kBadLimit},
      {"limit=1.5", kBadLimit},
      {"limit=%202", kBadLimit},
      {"before=yesterday", "Before must be a time such as 2024-05-01T20:00:00Z"},
      {"before_id=" + steamIdOf(1), "Before_id needs before"},
  };
  for (const Case& c : cases) {
    for (const std::string path : {"/api/players?", "/api/sessions?server=s1&"}) {
      SCOPED_TRACE(path + c.query);
      WebReply r = env_->AsToken("moderator", {.path = path + c.query});
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(testing::ErrorOf(r), c.error);
    }
  }
}

// A server that is not configured is refused, so a mistyped id never reads as
// "nobody was online"; a configured server nobody played on is an empty list.
TEST_F(ListPagingTest, SessionsOfAnUnknownServerAreNotFound) {
  Played("gone", 1, t0_, 1h);  // Kept in the log after its server was removed.
  const std::string at = "&from=" + queryTime(FormatRFC3339(t0_ + 30min));
  for (const char* server : {"s9", "S1", "gone"}) {
    SCOPED_TRACE(server);
    WebReply r =
        env_->AsToken("moderator", {.path = "/api/sessions?server=" + std::string(server) + at});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(testing::ErrorOf(r), "No such server");
  }
  EXPECT_TRUE(List("/api/sessions?server=s2" + at).empty());
}

}  // namespace
}  // namespace tw::web
