/*
 * Checks the rules for servers, actions, macros and jobs twice: first by calling the helper
 * functions directly on hand-built configurations, then by sending requests to a running web
 * server. The HTTP tests share a fixture that holds one environment with a configuration holder, a
 * manager with a loop per server, and fake game servers that record the commands they receive. A
 * request is sent as a role's token or a signed-in session, and the test then compares the reply
 * with the stored configuration, the manager's views, the events or the recorded commands. Since
 * the loops poll on their own, tests wait for a polled state before relying on it.
 */
#include "web/api_servers.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/value.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "base/time_text.h"
#include "fakeark/fakeark.h"
#include "manager/action.h"
#include "manager/view.h"
#include "support/capture_http.h"
#include "support/eventually.h"
#include "support/scratch.h"
#include "support/web_fixture.h"
#include "web/json_io.h"
#include "web/server_list.h"

namespace tw::web {
namespace {

// The commands a game server received other than the watch loop's own
// polls, which may arrive at any moment.
size_t actionCommands(const fakeark::Server& game) {
  // Each comparison adds 0 or 1, so a log of ListPlayers, SaveWorld, GetChat counts as 1. Tests
  // take this number before and after a refused request; a raw count of the commands would rise
  // with any poll that fell in between.
  size_t n = 0;
  for (const std::string& c : game.Commands()) n += c != "ListPlayers" && c != "GetChat";
  return n;
}

// The roles are written out by hand here, so lowering one in the action table fails this test even
// though the next test, which reads the table, would still pass.
TEST(ActionRoleTest, ModerationActionsForModeratorsEverythingElseForAdmins) {
  struct Case {
    std::string action;
    std::string role;
  };
  // A name that does not match exactly ends at admin, the strictest role. "kick" needs a
  // moderator, while "Kick" and "kick " need an admin, so a misspelt action can't slip through
  // with a weaker check.
  const Case cases[] = {
      {"ban", "moderator"},
      {"say", "moderator"},
      {"kick", "moderator"},
      {"save", "moderator"},
      {"allow", "moderator"},
      {"unban", "moderator"},
      {"whisper", "moderator"},
      {"disallow", "moderator"},
      {"broadcast", "moderator"},
      {"exec", "admin"},
      {"restart", "admin"},
      {"stop", "admin"},
      {"cancel_restart", "admin"},
      {"start", "admin"},
      {"set_time", "admin"},
      {"motd", "admin"},
      {"destroy_wild_dinos", "admin"},
      {"fly", "admin"},
      {"", "admin"},
      // Exact and case-sensitive: neither letter case nor blanks are forgiven.
      {"Kick", "admin"},
      {"kick ", "admin"},
      {"KICK", "admin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(ActionRole(c.action).name, c.role);
  }
}

// Walks the action table itself, so an entry added later is covered without touching this test.
TEST(ActionRoleTest, IsTheLeastRoleOfTheActionTable) {
  for (const manager::ActionEntry& e : manager::Actions()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(ActionRole(e.name).name, e.least_role);
  }
}

// The bounds are 0 and 525600 minutes, which is 365 * 24 * 60, and both are allowed.
TEST(MinutesTest, BothEndsOfAYearAllowed) {
  struct Case {
    double minutes;
    bool ok;
  };
  // The fractions sit just beside the bounds on purpose. Cutting the value to a whole number
  // before comparing would turn -0.001 into 0 and 525600.5 into 525600, and both would wrongly
  // pass.
  const Case cases[] = {
      {0, true},       {0.5, true},       {525600, true}, {1e-9, true},    {-1, false},
      {-0.001, false}, {525600.5, false}, {1e300, false}, {525601, false}, {-525600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    EXPECT_EQ(MinutesInRange(c.minutes), c.ok);
  }
}

// Letters are lower-cased, a run of anything outside a-z and 0-9 becomes a single dash, and dashes
// at either end are dropped. "Scorched_Earth #2" thus has "_" turned into one dash and the two
// characters " #" into another, giving "scorched-earth-2". A name with no usable character gives
// an empty id, which the add route refuses.
TEST(ServerIDFromNameTest, RunsOfOtherCharactersBecomeOneDash) {
  struct Case {
    std::string name;
    std::string id;
  };
  // The literal with \xC3\xA9 is split in two because c and d are hex digits: written in one
  // piece, the compiler would read them as part of the escape.
  const Case cases[] = {
      {"The Island (PvE)", "the-island-pve"},
      {"ark1", "ark1"},
      {"  Ragnarok  ", "ragnarok"},
      {"--a--b--", "a-b"},
      {"Scorched_Earth #2", "scorched-earth-2"},
      {"ÄRK Zwei", "rk-zwei"},  // Ä lower-cases to ä, which is not a-z.
      {"Ab\xC3\xA9"
       "cd",
       "ab-cd"},
      {"KELVIN \xE2\x84\xAA", "kelvin-k"},  // U+212A lower-cases to an ASCII k.
      {"()!!", ""},
      {"", ""},
      {"日本", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerIDFromName(c.name), c.id);
  }
}

// Builds a record for the tests that work on a configuration alone. The id is copied and not
// moved, because the name is built from it as well. Leaving the password out gives the empty one
// that an edit sends when it means to keep the stored password.
config::Server server(std::string id, std::string password = "") {
  return config::Server{.id = id,
                        .name = "Name " + id,
                        .host = "127.0.0.1",
                        .rcon_port = 27020,
                        .password = std::move(password)};
}

// The record is found by its id and overwritten as a whole, with the password as the one exception
// when no settings are marked as kept.
TEST(ReplaceServerTest, EmptyPasswordKeepsTheStoredOneOtherFieldsAreReplaced) {
  config::Config cfg;
  cfg.servers = {server("a", "old-a"), server("b", "old-b")};
  cfg.servers[1].query_port = 27015;
  cfg.servers[1].start_command = "start.sh";

  // Query port, start command and password are left at their defaults. The first two must end up
  // at those defaults in the stored record, which shows that an edit replaces and does not merge.
  config::Server edited{.id = "b", .name = "Bee", .host = "10.0.0.2", .rcon_port = 27021};
  ASSERT_TRUE(ReplaceServer(cfg, edited));
  ASSERT_EQ(cfg.servers.size(), 2u);
  EXPECT_EQ(cfg.servers[0], server("a", "old-a"));
  config::Server want = edited;
  want.password = "old-b";  // Only the password is taken over; the rest is the body's.
  EXPECT_EQ(cfg.servers[1], want);

  // A password that is not empty wins over the stored one.
  edited.password = "new-b";
  ASSERT_TRUE(ReplaceServer(cfg, edited));
  EXPECT_EQ(cfg.servers[1].password, "new-b");
}

// A flag set in KeptSettings says that the request did not name that field, so the stored value
// stays. Without the flags an empty command could mean either "clear it" or "not mentioned", and
// ReplaceServer could not tell the two apart.
TEST(ReplaceServerTest, SettingsTheBodyDidNotNameKeepTheirStoredValues) {
  struct Case {
    std::string name;
    KeptSettings kept;
    std::string start_command;
    int64_t auto_start_sec;
  };
  const Case cases[] = {
      {"both named", {}, "", 0},
      {"start command left out", {.start_command = true}, "start.sh", 0},
      {"delay left out", {.auto_start_after = true}, "", 600},
      {"both left out", {.start_command = true, .auto_start_after = true}, "start.sh", 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg;
    cfg.servers = {server("a", "pw")};
    cfg.servers[0].start_command = "start.sh";
    cfg.servers[0].auto_start = true;
    cfg.servers[0].auto_start_sec = 600;
    // The edited record carries no start command and no delay, so "start.sh" and 600 can come only
    // from the stored record. With no flags set, the same record clears both.
    config::Server edited = server("a");
    edited.auto_start = true;
    ASSERT_TRUE(ReplaceServer(cfg, edited, c.kept));
    EXPECT_EQ(cfg.servers[0].start_command, c.start_command);
    EXPECT_EQ(cfg.servers[0].auto_start_sec, c.auto_start_sec);
    EXPECT_EQ(cfg.servers[0].password, "pw");
  }
}

// The whole configuration is compared with a copy taken beforehand, so neither a changed field nor
// a record appended under the unknown id would go unnoticed.
TEST(ReplaceServerTest, UnknownIDChangesNothing) {
  config::Config cfg;
  cfg.servers = {server("a", "pw")};
  const config::Config before = cfg;
  EXPECT_FALSE(ReplaceServer(cfg, server("zz")));
  EXPECT_EQ(cfg, before);
}

// A job with an empty server list runs on every server. Taking the last name out of a job's list
// would therefore widen it from one server to all of them, which is why such a job is disabled at
// the same moment.
TEST(RemoveServerTest, JobsLosingTheirLastServerAreDisabled) {
  config::Config cfg;
  cfg.servers = {server("a"), server("b"), server("c")};
  cfg.notify = {config::Notify{.name = "n", .kind = "json", .url = "http://x", .servers = {"a"}}};
  cfg.macros = {config::Macro{.name = "m", .commands = {"SaveWorld"}}};
  // The jobs cover the ways a list can shrink: to nothing, to a shorter list, not at all because
  // it was empty to begin with, to nothing through a duplicate, not at all because "a" is not in
  // it, and to nothing in a job that is already off.
  cfg.jobs = {
      config::Job{.id = "only-a", .enabled = true, .servers = {"a"}},
      config::Job{.id = "a-and-b", .enabled = true, .servers = {"b", "a", "c"}},
      config::Job{.id = "every", .enabled = true, .servers = {}},
      config::Job{.id = "twice-a", .enabled = true, .servers = {"a", "a"}},
      config::Job{.id = "only-b", .enabled = true, .servers = {"b"}},
      config::Job{.id = "off-a", .enabled = false, .servers = {"a"}},
  };
  const config::Config before = cfg;

  RemoveServer(cfg, "a");

  ASSERT_EQ(cfg.servers.size(), 2u);
  EXPECT_EQ(cfg.servers[0].id, "b");
  EXPECT_EQ(cfg.servers[1].id, "c");
  struct Want {
    std::vector<std::string> servers;
    bool enabled;
  };
  // In the order of the jobs above. {"b", "a", "c"} keeps its order and becomes {"b", "c"}; {"a",
  // "a"} loses both entries and counts as emptied. The third job has an empty list too but stays
  // enabled, since the removal took nothing from it.
  const Want want[] = {
      {{}, false}, {{"b", "c"}, true}, {{}, true}, {{}, false}, {{"b"}, true}, {{}, false},
  };
  ASSERT_EQ(cfg.jobs.size(), std::size(want));
  for (size_t i = 0; i < cfg.jobs.size(); ++i) {
    SCOPED_TRACE(cfg.jobs[i].id);
    EXPECT_EQ(cfg.jobs[i].servers, want[i].servers);
    EXPECT_EQ(cfg.jobs[i].enabled, want[i].enabled);
  }
  // The notification still names "a" afterwards: removal edits the servers and the jobs and leaves
  // the other sections as they are.
  EXPECT_EQ(cfg.notify, before.notify);
  EXPECT_EQ(cfg.macros, before.macros);
}

// The job stays enabled with its list intact, so an id that matches nothing must not trigger the
// disabling either.
TEST(RemoveServerTest, UnknownIDChangesNothing) {
  config::Config cfg;
  cfg.servers = {server("a")};
  cfg.jobs = {config::Job{.id = "j", .enabled = true, .servers = {"a"}}};
  const config::Config before = cfg;
  RemoveServer(cfg, "zz");
  EXPECT_EQ(cfg, before);
}

// --- The endpoints over HTTP ---

using tw::testing::ErrorOf;
using tw::testing::WebCall;
using tw::testing::WebEnv;
using tw::testing::WebOptions;
using tw::testing::WebReply;

using tw::testing::BodyJSON;
using tw::testing::ReadWhole;

// Gives each test its own environment, by default with two game servers, s1 and s2. A test that
// needs other settings calls start again, which puts a new environment in place of the first.
class ServersApiTest : public ::testing::Test {
 protected:
  // The new environment is built before the old one is destroyed by the assignment. References and
  // pointers into the old one, such as a game server or the encoded list, are dead afterwards, so
  // tests take them after calling start. ASSERT_TRUE returns from this function alone, not from
  // the test that called it.
  void start(WebOptions options) {
    env_ = std::make_unique<WebEnv>(std::move(options));
    ASSERT_TRUE(env_->ok());
  }
  void SetUp() override { start(WebOptions{.servers = 2}); }

  // Sends the request with the token that belongs to the role. Audit events therefore name the
  // caller as "token:admin-token" or "token:moderator-token", not as a user.
  WebReply as(std::string_view role, std::string method, std::string path, std::string body = "") {
    return env_->AsToken(
        role,
        WebCall{.method = std::move(method), .path = std::move(path), .body = std::move(body)});
  }

  // The audit events, oldest first, as "server|actor: message".
  std::vector<std::string> audits() const {
    // An event that belongs to no single server has an empty first part, as in
    // "|token:admin-token: removed server s1".
    std::vector<std::string> out;
    for (const manager::Event& e : env_->Events()) {
      if (e.type == "audit") out.push_back(e.server + "|" + e.actor + ": " + e.message);
    }
    return out;
  }

  // Keeps the order of the manager's views, so comparing the result with a list checks the order
  // of the servers as well as their presence.
  std::vector<std::string> viewIDs() const {
    std::vector<std::string> out;
    for (const manager::View& v : env_->manager().Views()) out.push_back(v.id);
    return out;
  }

  // Expects the request to be refused with this status and message (as on
  // the wire), leaving the configuration, the running loops and the audit
  // events as they were.
  void expectRefused(std::string_view role, std::string method, std::string path, std::string body,
                     int status, std::string message) {
    // All four snapshots are taken before the request. The file's text is compared in addition to
    // the configuration in memory, since either could change without the other.
    const config::Config before = env_->holder().Get();
    const std::string file = ReadWhole(env_->holder().Path());
    const std::vector<std::string> views = viewIDs();
    const size_t events = audits().size();
    WebReply r = as(role, std::move(method), std::move(path), std::move(body));
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(ErrorOf(r), message);
    EXPECT_EQ(env_->holder().Get(), before);
    EXPECT_EQ(ReadWhole(env_->holder().Path()), file);
    EXPECT_EQ(viewIDs(), views);
    // Comparing the number is enough, because a refused request must not add an audit event at
    // all.
    EXPECT_EQ(audits().size(), events);
  }

  // The text in extra goes in just before the closing brace and so has to start with its own
  // comma: ", \"query_port\": 70000" adds one more key. The name is inserted without escaping and
  // must hold no quotes or backslashes. The port is that of the first game server, so the
  // environment needs at least one.
  std::string serverBody(std::string_view name, std::string_view extra = "") {
    return fmt::format(R"({{"name": "{}", "host": "127.0.0.1", "rcon_port": {}{}}})", name,
                       env_->game(0).RconPort(), extra);
  }

  // Owned by the fixture and replaced by start; it lives until the test object is destroyed.
  std::unique_ptr<WebEnv> env_;
};

// A row gives the method, the path, the least role, the status that role gets and, where needed, a
// body. Bodies that aren't JSON make the permitted calls end in 400, so the gates are tried
// without changing anything. The action and macro routes are open to viewers at this level because
// the role they need depends on the body, which has to be read first.
TEST_F(ServersApiTest, EveryRouteNeedsItsLeastRole) {
  tw::testing::ExpectRoleGates(*env_,
                               {
                                   {"GET", "/api/servers", "viewer", 200},
                                   {"POST", "/api/servers", "admin", 400, "not json"},
                                   {"PUT", "/api/servers/s1", "admin", 400, "not json"},
                                   {"DELETE", "/api/servers/nope", "admin", 200},
                                   {"GET", "/api/servers/s1/samples", "viewer", 200},
                                   {"POST", "/api/notify/test", "admin", 400, "not json"},
                                   {"POST", "/api/servers/s1/action", "viewer", 400, "not json"},
                                   {"POST", "/api/servers/s1/macro", "viewer", 400, "not json"},
                                   {"POST", "/api/actions", "viewer", 400, "not json"},
                                   {"POST", "/api/jobs/nope/run", "admin", 404},
                               });
}

TEST_F(ServersApiTest, ListIsTheManagersViewsWithPlayersAsArrays) {
  WebReply r = as("viewer", "GET", "/api/servers");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  boost::json::value v = BodyJSON(r);
  ASSERT_TRUE(v.is_array());
  ASSERT_EQ(v.as_array().size(), 2u);
  EXPECT_EQ(v.as_array()[0].at("id").as_string(), "s1");
  EXPECT_EQ(v.as_array()[1].at("id").as_string(), "s2");
  // Nobody is online here, and the field must still be an array and not null or absent, so that a
  // client can loop over it without a special case.
  for (const auto& view : v.as_array()) EXPECT_TRUE(view.at("players").is_array()) << r.body;
}

// Polling once a second keeps the wait for the new player short.
TEST_F(ServersApiTest, StaffNotesOfOnlinePlayersAreForModeratorsAndUp) {
  start(WebOptions{.servers = 1, .configure = [](config::Config& c) { c.poll_seconds = 1; }});
  constexpr char kRex[] = "76561198000000001";
  // The notes are stored before the player joins, so they have to come from the store when a poll
  // lists him.
  ASSERT_TRUE(env_->manager().Annotate(kRex, "griefer", true).ok());
  env_->game(0).AddPlayer("Rex", kRex);
  // The next poll lists him with the store's notes.
  auto player = [&](std::string_view role) -> boost::json::object {
    // Answers an empty object while nobody is listed yet, so the waiting loop below can ask for
    // "notes" again and again without at(0) throwing on an empty array.
    boost::json::value v = BodyJSON(as(role, "GET", "/api/servers"));
    const auto& players = v.as_array().at(0).at("players").as_array();
    return players.empty() ? boost::json::object() : players.at(0).as_object();
  };
  EXPECT_TRUE(tw::testing::Eventually([&] { return player("moderator").contains("notes"); },
                                      std::chrono::seconds(20)));
  EXPECT_EQ(player("moderator").at("notes").as_string(), "griefer");
  EXPECT_EQ(player("admin").at("notes").as_string(), "griefer");
  // The notes are missing as a key, not sent as an empty text, while the watch mark is still shown
  // to a viewer.
  const boost::json::object seen_by_viewer = player("viewer");
  EXPECT_FALSE(seen_by_viewer.contains("notes"));
  EXPECT_TRUE(seen_by_viewer.at("watch").as_bool());
}

// The kept list answers what the views are at the time of the request: it
// is the encoding of Views() byte for byte, shared while nothing changes,
// and it follows state changes and reloads at once.
TEST_F(ServersApiTest, ListFollowsEveryChangeAndIsSharedWhileNothingChanges) {
  // One poll at the start, then none for an hour: the state stays put
  // unless the test changes it.
  start(WebOptions{.servers = 2, .configure = [](config::Config& c) { c.poll_seconds = 3600; }});
  // Taken after start, because the list belongs to the server of the current environment.
  ServerList& list = env_->server().EncodedServerList();
  // The expected text is encoded afresh from the views at each call, with the newline that ends
  // the response body. Comparing with it shows a stale copy at once.
  auto encoded = [&] { return JsonBytes(env_->manager().Views()) + "\n"; };
  // Every loop has made its one poll, after which nothing changes by itself.
  auto settled = [&] {
    auto online = [&] {
      for (const manager::View& v : env_->manager().Views()) {
        if (!v.state.online) return false;
      }
      return true;
    };
    // A server that has not been polled yet is not online, so this waits until the last of the
    // first polls is in. Without it a poll could change the state between two encodings that are
    // compared.
    return tw::testing::Eventually(online, tw::testing::kWebWait);
  };
  ASSERT_TRUE(settled());

  std::shared_ptr<const std::string> first = list.Body(true);
  EXPECT_EQ(*first, encoded());
  // Compares the pointers, not the texts: a list rebuilt with the same content would be a
  // different object and fail here.
  EXPECT_EQ(list.Body(true), first) << "rebuilt although nothing changed";
  EXPECT_EQ(*list.Body(false), *first) << "no notes, so both forms are alike";
  EXPECT_EQ(as("viewer", "GET", "/api/servers").body, *first);

  // A change of one server's state.
  auto s2 = env_->manager().FindInstance("s2");
  ASSERT_NE(s2, nullptr);
  // The restart is planned an hour ahead so that it can't happen while the test runs.
  ASSERT_TRUE(s2->ScheduleRestart("alice", std::chrono::hours(1), "patch", false).ok());
  std::shared_ptr<const std::string> planned = list.Body(true);
  EXPECT_NE(*planned, *first);
  EXPECT_EQ(*planned, encoded());
  EXPECT_NE(planned->find(R"("restart":)"), std::string::npos) << *planned;
  ASSERT_TRUE(s2->CancelRestart("alice").ok());
  // The cancelled plan has to leave no trace in the encoding, not even an empty "restart" key, for
  // the text to equal the first one again.
  EXPECT_EQ(*list.Body(true), *first);

  // Servers added, reordered and removed.
  auto reload = [&](const std::function<void(config::Config&)>& change) {
    // Configure changes the stored configuration and Reload makes the manager's loops follow it,
    // so they are needed in this order.
    ASSERT_TRUE(env_->Configure(change));
    env_->manager().Reload();
  };
  reload([&](config::Config& c) {
    // A copy keeps the address of a game server that answers, so the new loop comes online too.
    // The id has to differ, as ids are unique. Inserting it at the front also moves the existing
    // servers by one place.
    config::Server extra = c.servers[0];
    extra.id = "s0";
    extra.name = "Zero";
    c.servers.insert(c.servers.begin(), extra);
  });
  // The added server starts a loop of its own, and its first poll has to be in before the texts
  // are compared.
  ASSERT_TRUE(settled());
  EXPECT_EQ(*list.Body(true), encoded());
  EXPECT_EQ(env_->manager().Views().size(), 3u);
  // Changes nothing but the order, with the same servers and the same number of them, so a list
  // that watched only for added or removed servers would stay stale here.
  reload([](config::Config& c) { std::swap(c.servers[1], c.servers[2]); });
  EXPECT_EQ(*list.Body(true), encoded());
  reload([](config::Config& c) { c.servers.clear(); });
  EXPECT_EQ(*list.Body(true), "[]\n");
}

// An empty configuration must give "[]", not null.
TEST_F(ServersApiTest, NoServersIsAnEmptyArray) {
  start(WebOptions{});
  WebReply r = as("viewer", "GET", "/api/servers");
  EXPECT_EQ(r.body, "[]\n");
}

// The response carries the id because the caller sent only a name and could not otherwise know
// what the server is called in later paths.
TEST_F(ServersApiTest, AddDerivesTheIDFromTheNameAndStartsTheLoop) {
  WebReply r = as("admin", "POST", "/api/servers", serverBody("The Island (PvE)"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"id\":\"the-island-pve\"}\n");
  // The view is there as soon as the request returns, at the end of the list, so no separate
  // reload is needed after an add.
  EXPECT_EQ(viewIDs(), (std::vector<std::string>{"s1", "s2", "the-island-pve"}));
  const config::Config cfg = env_->holder().Get();
  EXPECT_EQ(cfg.servers.back().name, "The Island (PvE)");
  EXPECT_EQ(audits().back(), "the-island-pve|token:admin-token: added server The Island (PvE)");

  // An id in the body is used as it stands.
  r = as("admin", "POST", "/api/servers", serverBody("Whatever", R"(, "id": "x_1")"));
  // "x_1" keeps its underscore, whereas deriving an id from that text would have given "x-1".
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"id\":\"x_1\"}\n");
  EXPECT_EQ(viewIDs().back(), "x_1");
}

TEST_F(ServersApiTest, AddRefusals) {
  struct Case {
    std::string body;
    std::string error;
  };
  // The messages name the derived id, not the name that was sent: "No Host" is reported as no-host
  // and "Port" as port. "S1" is refused although no server has that spelling, because it becomes
  // s1, which is taken. An id given in the body is checked as it stands and not lower-cased, so
  // "Bad" fails.
  const Case cases[] = {
      {serverBody("()!!"), R"(Server id "": use lowercase letters, digits, - and _)"},
      {serverBody("S1"), R"(Server id "s1" is used twice)"},
      {serverBody("Ok", R"(, "id": "Bad")"),
       R"(Server id "Bad": use lowercase letters, digits, - and _)"},
      {R"({"name": "No Host"})", "Server no-host needs a host"},
      {serverBody("Port", R"(, "query_port": 70000)"), "Server port: ports must be 1-65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    expectRefused("admin", "POST", "/api/servers", c.body, 400, c.error);
  }
  // Kept out of the table because only the beginning of this message is fixed here; the rest
  // describes the parse error.
  WebReply r = as("admin", "POST", "/api/servers", R"({"rcon_port": "x"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(ErrorOf(r).starts_with("Bad request: ")) << r.body;
}

// The path decides which server is edited. The "id" in the body is dropped, otherwise an edit
// could rename a server while jobs still refer to the old id.
TEST_F(ServersApiTest, EditKeepsAnEmptyPasswordAndIgnoresTheBodysID) {
  const int port = env_->game(1).RconPort();
  WebReply r = as("admin", "PUT", "/api/servers/s2",
                  fmt::format(R"({{"id": "other", "name": "Renamed", "host": "127.0.0.1",)"
                              R"( "rcon_port": {}, "password": ""}})",
                              port));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  config::Config cfg = env_->holder().Get();
  ASSERT_EQ(cfg.servers.size(), 2u);
  EXPECT_EQ(cfg.servers[1].id, "s2");
  EXPECT_EQ(cfg.servers[1].name, "Renamed");
  // The empty password in the body left the one that the environment had given the server.
  EXPECT_EQ(cfg.servers[1].password, "secret");
  // A field left out is not taken from the stored record.
  EXPECT_EQ(cfg.servers[1].query_port, 0);
  EXPECT_EQ(audits().back(), "s2|token:admin-token: edited server settings");
  // The loop was replaced: the view shows the new name.
  EXPECT_EQ(env_->manager().Views()[1].name, "Renamed");

  // This time the password is set and the name left out, the reverse of the first edit.
  r = as("admin", "PUT", "/api/servers/s2",
         fmt::format(R"({{"host": "127.0.0.1", "rcon_port": {}, "password": "new-pw"}})", port));
  ASSERT_EQ(r.status, 200) << r.body;
  cfg = env_->holder().Get();
  EXPECT_EQ(cfg.servers[1].password, "new-pw");
  EXPECT_EQ(cfg.servers[1].name, "s2");  // Left out: the default, the id.
}

// The dashboard's form sends neither the start command nor the delay of an
// automatic start unless the admin types a command; saving it must not
// switch a server's restarts off.
TEST_F(ServersApiTest, EditKeepsTheStartSettingsItDoesNotName) {
  const std::string base = fmt::format(R"("name": "Two", "host": "127.0.0.1", "rcon_port": {})",
                                       env_->game(1).RconPort());
  struct Case {
    std::string name;
    std::string extra;  // More keys of the body.
    std::string start_command;
    int64_t auto_start_sec;
  };
  // Null counts as not named, but an empty text and a 0 count as named and clear the setting. Keys
  // are matched whatever their letter case, as "Start_Command" shows. The body calls the delay
  // auto_start_after, while the configuration stores it as auto_start_sec.
  const Case cases[] = {
      {"neither named", "", "./start.sh", 600},
      {"null is not naming", R"(, "start_command": null)", "./start.sh", 600},
      {"a new command", R"(, "Start_Command": "./other.sh")", "./other.sh", 600},
      {"both named empty", R"(, "start_command": "", "auto_start_after": 0)", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stored values are set again for each case, since the case before may have overwritten
    // them.
    ASSERT_TRUE(env_->Configure([](config::Config& cfg) {
      cfg.servers[1].start_command = "./start.sh";
      cfg.servers[1].auto_start_sec = 600;
    }));
    WebReply r = as("admin", "PUT", "/api/servers/s2",
                    "{" + base + R"(, "auto_start": true)" + c.extra + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    const config::Config cfg = env_->holder().Get();
    EXPECT_EQ(cfg.servers[1].start_command, c.start_command);
    EXPECT_EQ(cfg.servers[1].auto_start_sec, c.auto_start_sec);
    EXPECT_TRUE(cfg.servers[1].auto_start);
    EXPECT_EQ(cfg.servers[1].name, "Two");
  }
}

// The first body is valid, so its 404 can only be about the id. The second names a known server
// and fails on the missing host.
TEST_F(ServersApiTest, EditRefusals) {
  expectRefused("admin", "PUT", "/api/servers/nope", serverBody("X"), 404, "No such server");
  expectRefused("admin", "PUT", "/api/servers/s1", R"({"name": "no host"})", 400,
                "Server s1 needs a host");
}

TEST_F(ServersApiTest, DeleteDisablesJobsLeftWithoutServers) {
  // The same rule as in the RemoveServer tests, now through the route and the stored
  // configuration: one job that loses its only server, one that keeps another, and one that covers
  // all servers.
  env_->Configure([](config::Config& c) {
    c.jobs = {
        config::Job{.id = "j1",
                    .name = "only s1",
                    .enabled = true,
                    .servers = {"s1"},
                    .action = "save",
                    .every = "1h"},
        config::Job{.id = "j2",
                    .name = "both",
                    .enabled = true,
                    .servers = {"s1", "s2"},
                    .action = "save",
                    .every = "1h"},
        config::Job{.id = "j3", .name = "all", .enabled = true, .action = "save", .every = "1h"},
    };
  });
  WebReply r = as("admin", "DELETE", "/api/servers/s1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  config::Config cfg = env_->holder().Get();
  ASSERT_EQ(cfg.servers.size(), 1u);
  EXPECT_EQ(cfg.servers[0].id, "s2");
  ASSERT_EQ(cfg.jobs.size(), 3u);
  EXPECT_FALSE(cfg.jobs[0].enabled);
  // The list of j1 is now as empty as that of j3, and the enabled flag alone keeps it from running
  // on every server.
  EXPECT_TRUE(cfg.jobs[0].servers.empty());
  EXPECT_TRUE(cfg.jobs[1].enabled);
  EXPECT_EQ(cfg.jobs[1].servers, std::vector<std::string>{"s2"});
  EXPECT_TRUE(cfg.jobs[2].enabled);
  EXPECT_TRUE(cfg.jobs[2].servers.empty());
  EXPECT_EQ(viewIDs(), std::vector<std::string>{"s2"});
  EXPECT_EQ(env_->manager().FindInstance("s1"), nullptr);
  // The server part is empty because the event is not filed under the removed server; its id
  // stands in the message.
  EXPECT_EQ(audits().back(), "|token:admin-token: removed server s1");

  // An id that is not configured: success, and the event all the same.
  r = as("admin", "DELETE", "/api/servers/nope");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(audits().back(), "|token:admin-token: removed server nope");
  EXPECT_EQ(viewIDs(), std::vector<std::string>{"s2"});
}

TEST_F(ServersApiTest, SamplesOfARunningLoop) {
  // The first poll keeps a sample; the next comes a minute later at the
  // earliest, so the list holds still while it is compared.
  std::shared_ptr<manager::Instance> inst = env_->manager().FindInstance("s1");
  ASSERT_NE(inst, nullptr);
  // The sample appears when the first poll is done, and reading the list earlier could give an
  // empty array.
  ASSERT_TRUE(
      tw::testing::Eventually([&] { return !inst->Samples().empty(); }, tw::testing::kWebWait));
  WebReply r = as("viewer", "GET", "/api/servers/s1/samples");
  ASSERT_EQ(r.status, 200) << r.body;
  boost::json::value v = BodyJSON(r);
  ASSERT_TRUE(v.is_array()) << r.body;
  EXPECT_EQ(r.body, json::Marshal(inst->Samples()) + "\n");
  EXPECT_TRUE(v.as_array()[0].at("up").as_bool()) << r.body;

  // An unknown server in the path is a 404 here, while the action and macro routes answer 400 for
  // it.
  r = as("viewer", "GET", "/api/servers/nope/samples");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(ErrorOf(r), "No such server");
}

TEST_F(ServersApiTest, NotifyTestAnswers502WithTheNotifiersError) {
  tw::testing::CaptureHttp hook;
  // Both receivers are locals of the test, so they outlive the requests that reach them. The
  // second answers 500 to provoke the error.
  tw::testing::CaptureHttp broken(tw::testing::CaptureAnswer{.status = 500, .reason = "Oops"});
  env_->Configure([&](config::Config& c) {
    // Both are subscribed to "join" alone, and the test message is sent all the same: a test
    // ignores the event filter.
    c.notify = {
        config::Notify{
            .name = "hook", .kind = "json", .url = hook.URL("/hook"), .events = {"join"}},
        config::Notify{
            .name = "broken", .kind = "json", .url = broken.URL("/x"), .events = {"join"}},
    };
  });
  // "Name" is accepted for the key "name", as keys are matched without regard to letter case.
  WebReply r = as("admin", "POST", "/api/notify/test", R"({"Name": "hook"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  ASSERT_TRUE(hook.WaitForRequests(1));
  EXPECT_NE(hook.Requests()[0].body.find("This is a test message from Tidewatch."),
            std::string::npos);

  r = as("admin", "POST", "/api/notify/test", R"({"name": "broken"})");
  EXPECT_EQ(r.status, 502);
  // The message gives the receiver's host and its answer, without the path of the configured URL.
  EXPECT_EQ(ErrorOf(r), broken.Host() + " answered 500 Oops");

  // An unknown name gets 502 as well, unlike an unknown macro or job, which gets 404.
  r = as("admin", "POST", "/api/notify/test", R"({"name": "nobody"})");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(ErrorOf(r), "No such notification");
}

TEST_F(ServersApiTest, EachActionNeedsItsOwnLeastRole) {
  struct Case {
    std::string role;
    std::string action;
    bool allowed;
  };
  // "Kick" is refused to a moderator who may "kick", because an unmatched name needs an admin.
  const Case cases[] = {
      {"viewer", "say", false},        {"viewer", "kick", false},    {"viewer", "save", false},
      {"moderator", "kick", true},     {"moderator", "save", true},  {"moderator", "exec", false},
      {"moderator", "restart", false}, {"moderator", "Kick", false}, {"admin", "exec", true},
      {"admin", "save", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role + " " + c.action);
    // One body serves all the actions: kick uses the steam_id, exec the command, and the others
    // pass over what they don't need.
    const std::string body = fmt::format(
        R"({{"action": "{}", "steam_id": "76561198000000001", "command": "SaveWorld"}})", c.action);
    WebReply r = as(c.role, "POST", "/api/servers/s1/action", body);
    if (c.allowed) {
      // A 200 says that the request was let through, not that the command worked; a failure on a
      // server is reported in the body.
      EXPECT_EQ(r.status, 200) << r.body;
    } else {
      EXPECT_EQ(r.status, 403) << r.body;
      EXPECT_EQ(ErrorOf(r), "Your role cannot do this");
    }
    // The same body on the cluster route must get the same status, so that the role check can't be
    // avoided by choosing the other path.
    WebReply cluster = as(c.role, "POST", "/api/actions", body);
    EXPECT_EQ(cluster.status, r.status) << cluster.body;
  }
}

TEST_F(ServersApiTest, EveryActionNameIsRefusedBelowItsLeastRoleOnBothRoutes) {
  struct Case {
    std::string action;
    std::string least;  // "moderator" or "admin"
  };
  const Case cases[] = {
      {"say", "moderator"},
      {"broadcast", "moderator"},
      {"whisper", "moderator"},
      {"save", "moderator"},
      {"kick", "moderator"},
      {"allow", "moderator"},
      {"disallow", "moderator"},
      {"ban", "moderator"},
      {"unban", "moderator"},
      {"motd", "admin"},
      {"destroy_wild_dinos", "admin"},
      {"exec", "admin"},
      {"set_time", "admin"},
      {"restart", "admin"},
      {"stop", "admin"},
      {"cancel_restart", "admin"},
      {"start", "admin"},
      {"fly", "admin"},
      {"", "admin"},
      {"Save", "admin"},
  };
  // 20 names, 3 roles and 2 routes make 120 requests, which is affordable because none of them
  // gets as far as a game server.
  for (const Case& c : cases) {
    for (const std::string role : {"viewer", "moderator", "admin"}) {
      SCOPED_TRACE(role + " " + c.action);
      // Minutes out of range are refused only after the role check, so an
      // allowed caller gets that refusal and nothing reaches a server.
      const std::string body = fmt::format(R"({{"action": "{}", "minutes": -1}})", c.action);
      // An admin may do everything, a moderator only what is listed for moderators, and a viewer
      // nothing at all.
      const bool allowed = role == "admin" || (role == "moderator" && c.least == "moderator");
      for (const std::string path : {"/api/servers/s1/action", "/api/actions"}) {
        SCOPED_TRACE(path);
        WebReply r = as(role, "POST", path, body);
        // The minutes are checked before the action's name: even "fly" and the empty name give an
        // admin "Minutes out of range" and not a complaint about the action.
        EXPECT_EQ(r.status, allowed ? 400 : 403) << r.body;
        EXPECT_EQ(ErrorOf(r), allowed ? "Minutes out of range" : "Your role cannot do this");
      }
    }
  }
}

// Takes the names from the action table, so a new admin action is covered without adding it to the
// list above.
TEST_F(ServersApiTest, AModeratorIsRefusedEveryAdminActionOfTheTable) {
  for (const manager::ActionEntry& e : manager::Actions()) {
    if (e.least_role != config::kAdmin) continue;
    SCOPED_TRACE(e.name);
    const std::string body = fmt::format(R"({{"action": "{}", "minutes": -1}})", e.name);
    WebReply r = as("moderator", "POST", "/api/servers/s1/action", body);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(ErrorOf(r), "Your role cannot do this");
  }
}

TEST_F(ServersApiTest, MinutesMustLieWithinAYear) {
  struct Case {
    std::string minutes;
    int status;
  };
  // Kept as text because it is pasted into the body unquoted. This way whole numbers, fractions
  // and the exponent form 1e9 all reach the JSON parser as written.
  const Case cases[] = {
      {"525600", 200}, {"0", 200}, {"0.5", 200}, {"525600.5", 400}, {"-1", 400}, {"1e9", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    // Counted anew for each case, as the accepted bans before it may have sent commands of their
    // own.
    const size_t commands = actionCommands(env_->game(0));
    WebReply r =
        as("moderator", "POST", "/api/servers/s1/action",
           R"({"action": "ban", "steam_id": "76561198000000001", "minutes": )" + c.minutes + "}");
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 400) {
      EXPECT_EQ(ErrorOf(r), "Minutes out of range");
      EXPECT_EQ(actionCommands(env_->game(0)), commands);  // Nothing was sent.
      continue;
    }
    boost::json::value v = BodyJSON(r);
    ASSERT_EQ(v.as_array().size(), 1u) << r.body;
    EXPECT_TRUE(v.as_array()[0].at("ok").as_bool()) << r.body;
  }
  // Within the bound, a plan's own limits answer per server inside a 200.
  WebReply r =
      as("admin", "POST", "/api/servers/s1/action", R"({"action": "restart", "minutes": 525600})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"([{"server":"s1","ok":false,"error":"the delay must be between 0 and 24 hours"}])"
            "\n");
  // The role comes first: a moderator learns nothing about the minutes.
  r = as("moderator", "POST", "/api/servers/s1/action", R"({"action": "restart", "minutes": -1})");
  EXPECT_EQ(r.status, 403);
}

TEST_F(ServersApiTest, ActionsGoToTheirServersAndAnswerOneResultEach) {
  // The path names the one server, whatever the body says.
  WebReply r = as("moderator", "POST", "/api/servers/s1/action",
                  R"({"action": "broadcast", "message": "hello", "servers": ["s2"]})");
  ASSERT_EQ(r.status, 200) << r.body;
  // The "servers" key of the body names s2, yet there is one result and it is for s1.
  boost::json::value v = BodyJSON(r);
  ASSERT_EQ(v.as_array().size(), 1u);
  EXPECT_EQ(v.as_array()[0].at("server").as_string(), "s1");
  EXPECT_TRUE(v.as_array()[0].at("ok").as_bool()) << r.body;
  ASSERT_TRUE(env_->game(0).WaitForCommands(1, std::chrono::seconds(30)));
  bool sent = false;
  // The log is searched as a whole because polls may stand before or after the broadcast.
  for (const std::string& c : env_->game(0).Commands()) sent |= c == "Broadcast hello";
  EXPECT_TRUE(sent);
  for (const std::string& c : env_->game(1).Commands()) EXPECT_NE(c, "Broadcast hello");
  EXPECT_EQ(audits().back().substr(0, audits().back().find(':')), "s1|token");
  EXPECT_TRUE(audits().back().starts_with("s1|token:moderator-token: ")) << audits().back();

  // The cluster form with no servers reaches every one, in configuration
  // order; a failure on a server is a result, not an error status.
  r = as("admin", "POST", "/api/actions", R"({"action": "exec", "command": "  "})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"([{"server":"s1","ok":false,"error":"no command given"},)"
                    R"({"server":"s2","ok":false,"error":"no command given"}])"
                    "\n");

  // A session caller acts under the user's name.
  const std::string sid = env_->SignIn("moderator");
  // The actor is the bare user name here, where a token caller would appear as
  // "token:moderator-token".
  r = env_->AsSession(sid, WebCall{.method = "POST",
                                   .path = "/api/servers/s2/action",
                                   .body = R"({"action": "say", "message": "hi"})"});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(audits().back().starts_with("s2|moderator: ")) << audits().back();
}

// Health in the list, restarts that wait for an empty server and starts
// that never double a running server, through the API.
class HealthApiTest : public ServersApiTest {
 protected:
  // Replaces the base class's set-up, so just one environment is started. Polling every second
  // makes changes of health show up quickly, and "echo up" stands in for a real start script: its
  // output, "up", is what a successful start returns.
  void SetUp() override {
    start(WebOptions{.servers = 2, .configure = [](config::Config& c) {
                       c.poll_seconds = 1;
                       for (config::Server& s : c.servers) s.start_command = "echo up";
                     }});
  }

  // Waits, bounded, until `done()` holds for the views.
  template <typename F>
  bool awaitViews(F done) {
    // Uses the steady clock, which a change of the system time does not move. The condition is
    // tried before the deadline is looked at, so it is evaluated at least once, and then about
    // every 20 milliseconds on freshly read views.
    const auto deadline = std::chrono::steady_clock::now() + tw::testing::kWebWait;
    while (!done(env_->manager().Views())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Expects 200 even for actions that a server refuses, because such refusals stand in the body
  // that is returned. Requests refused for the role have to go through as() instead.
  std::string action(std::string_view role, std::string_view server, std::string body) {
    WebReply r = as(role, "POST", fmt::format("/api/servers/{}/action", server), std::move(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
};

TEST_F(HealthApiTest, TheListShowsHealthAndAWaitingRestart) {
  env_->game(0).AddPlayer("Alice", "76561198000000001");
  // The restart below must find a player on s1, otherwise it would have nothing to wait for. s2
  // has to be online because its health is checked too. The size is tested first so that the
  // indexes are valid.
  ASSERT_TRUE(awaitViews([](const std::vector<manager::View>& views) {
    return views.size() == 2 && views[0].state.players.size() == 1 && views[1].state.online;
  }));
  boost::json::value list = BodyJSON(as("viewer", "GET", "/api/servers"));
  for (const boost::json::value& v : list.as_array()) {
    EXPECT_EQ(v.at("health").as_string(), "ok") << v;
  }

  // The moment at which the server reads its clock is unknown but lies between before and after,
  // so the planned times can be checked against two bounds without a tolerance.
  const WallTime before = std::chrono::system_clock::now();
  EXPECT_EQ(action("admin", "s1",
                   R"({"action": "restart", "minutes": 5, "when_empty": true, "latest": 30})"),
            R"([{"server":"s1","ok":true,"output":"scheduled"}])"
            "\n");
  const WallTime after = std::chrono::system_clock::now();
  list = BodyJSON(as("viewer", "GET", "/api/servers"));
  // Refers into list, so it must not be used once list is assigned again further down.
  const boost::json::object& plan = list.as_array()[0].at("restart").as_object();
  EXPECT_EQ(plan.at("when_empty").as_bool(), true);
  auto latest = ParseRFC3339(plan.at("latest").as_string());
  auto at = ParseRFC3339(plan.at("at").as_string());
  ASSERT_TRUE(latest.ok() && at.ok()) << plan;
  EXPECT_GE(*latest, before + std::chrono::minutes(30));
  EXPECT_LE(*latest, after + std::chrono::minutes(30));
  // The countdown is added to the end of the wait. A request at 12:00 with latest 30 and minutes 5
  // gives a latest of 12:30 and an at of 12:35.
  EXPECT_EQ(*at, *latest + std::chrono::minutes(5));
  bool announced = false;
  for (const manager::Event& e : env_->Events()) {
    // Only the beginning of the message is compared, because a time that differs from run to run
    // follows it.
    announced |=
        e.type == "restart" && e.message.starts_with(
                                   "Restart scheduled for when the server is empty (at the "
                                   "latest ");
  }
  EXPECT_TRUE(announced);

  // Cancelled like any plan.
  EXPECT_EQ(action("admin", "s1", R"({"action": "cancel_restart"})"),
            R"([{"server":"s1","ok":true,"output":"cancelled"}])"
            "\n");
  list = BodyJSON(as("viewer", "GET", "/api/servers"));
  // Without a plan the key is absent, so a client tests for its presence and not for null.
  EXPECT_FALSE(list.as_array()[0].as_object().contains("restart"));

  // The wait's bounds are answered per server.
  EXPECT_EQ(action("admin", "s1", R"({"action": "stop", "when_empty": true, "latest": 1441})"),
            R"([{"server":"s1","ok":false,"error":"latest must be between 1 and 1440 minutes"}])"
            "\n");
  EXPECT_EQ(action("admin", "s1", R"({"action": "restart", "latest": 10})"),
            R"([{"server":"s1","ok":false,"error":"latest needs when_empty"}])"
            "\n");
}

TEST_F(HealthApiTest, AStartOfARunningServerNeedsForceAndForceNeedsAnAdmin) {
  // The refusal depends on what the last poll found, so s1 has to be seen online before the start
  // is tried.
  ASSERT_TRUE(awaitViews([](const std::vector<manager::View>& views) {
    return views.size() == 2 && views[0].state.online;
  }));
  EXPECT_EQ(action("admin", "s1", R"({"action": "start"})"),
            R"([{"server":"s1","ok":false,"error":"the server is running; stop it first"}])"
            "\n");
  // With force the start command runs although the server is up. The output is "up" without the
  // newline that echo prints.
  EXPECT_EQ(action("admin", "s1", R"({"action": "start", "force": true})"),
            R"([{"server":"s1","ok":true,"output":"up"}])"
            "\n");
  // A moderator may kick, but not with force.
  WebReply r = as("moderator", "POST", "/api/servers/s1/action",
                  R"({"action": "kick", "steam_id": "76561198000000001", "force": true})");
  // The same kick without force is open to moderators, so the 403 comes from the force key alone.
  EXPECT_EQ(r.status, 403) << r.body;
  EXPECT_EQ(ErrorOf(r), "Your role cannot do this");

  // A server that is down starts without force.
  env_->game(1).Stop();
  // Stopping the game server changes nothing in the view until polls have failed, so the start has
  // to wait for the health to become down.
  ASSERT_TRUE(awaitViews([](const std::vector<manager::View>& views) {
    return views.size() == 2 && views[1].state.health == manager::Health::kDown;
  }));
  EXPECT_EQ(action("admin", "s2", R"({"action": "start"})"),
            R"([{"server":"s2","ok":true,"output":"up"}])"
            "\n");
}

TEST_F(ServersApiTest, ManagerRefusalsAre400) {
  struct Case {
    std::string path;
    std::string body;
    std::string error;
  };
  // In the second case s1 is valid and comes first, but nothing may be sent to it: the whole list
  // is checked before the first command goes out. The Steam ID in the third case has 13 digits
  // instead of 17.
  const Case cases[] = {
      {"/api/servers/nope/action", R"({"action": "save"})", R"(Unknown server "nope")"},
      {"/api/actions", R"({"action": "save", "servers": ["s1", "nope"]})",
       R"(Unknown server "nope")"},
      {"/api/servers/s1/action", R"({"action": "ban", "steam_id": "7656119800000"})",
       "Not a Steam ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    const size_t commands = actionCommands(env_->game(0));
    WebReply r = as("admin", "POST", c.path, c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(ErrorOf(r), c.error);
    EXPECT_EQ(actionCommands(env_->game(0)), commands);
  }
  // Without any configured server, "all servers" is an error and not an empty list of results.
  // This replaces the environment, so it has to come after the cases above.
  start(WebOptions{});
  WebReply r = as("admin", "POST", "/api/actions", R"({"action": "save"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(ErrorOf(r), "No servers are configured");
}

TEST_F(ServersApiTest, AtMostAThousandServersInOneRequest) {
  // A list of n entries: "s1" repeated, and a last entry that no server has,
  // so that a list let through fails at the manager before anything is sent.
  auto body = [](std::string_view action, size_t n) {
    // The loop stops one short of n to leave room for the last entry: n = 3 gives "s1", "s1",
    // "nope".
    std::string list;
    for (size_t i = 0; i + 1 < n; ++i) list += R"("s1",)";
    list += R"("nope")";
    return fmt::format(R"({{"action": "{}", "steam_id": "76561198000000001", "servers": [{}]}})",
                       action, list);
  };
  struct Case {
    size_t entries;
    std::string error;
  };
  // The limit counts entries, not distinct servers. With 1000 the request passes and fails on the
  // unknown name; with 1001 it is refused for its length, so the two messages show on which side
  // of the limit each falls.
  const Case cases[] = {
      {1000, R"(Unknown server "nope")"},
      {1001, "Too many servers in one request"},
      {80000, "Too many servers in one request"},
  };
  for (const Case& c : cases) {
    for (const char* action : {"save", "ban"}) {
      SCOPED_TRACE(fmt::format("{} with {} servers", action, c.entries));
      const size_t commands = actionCommands(env_->game(0));
      WebReply r = as("moderator", "POST", "/api/actions", body(action, c.entries));
      // The body is cut to 200 characters to keep a failure readable should the reply repeat the
      // long list.
      EXPECT_EQ(r.status, 400) << r.body.substr(0, 200);
      EXPECT_EQ(ErrorOf(r), c.error);
      EXPECT_EQ(actionCommands(env_->game(0)), commands);
      // A ban is kept by the manager as well as sent to the servers, so the refusal has to come
      // before the ban is recorded.
      EXPECT_TRUE(env_->manager().Bans().List().empty());
    }
  }
  // The role comes first: a viewer is refused for the role, whatever the list.
  WebReply r = as("viewer", "POST", "/api/actions", body("save", 1001));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(ErrorOf(r), "Your role cannot do this");
}

TEST_F(ServersApiTest, ABanOrANoteThatCannotBeSavedIs500AndAnErrorEvent) {
  // A directory where the temporary file goes stops every write, even for
  // root, whom permission bits would not stop.
  const std::filesystem::path data = env_->holder().Get().data_dir;
  // create_directory returns true only when it made the directory, so this also shows that nothing
  // of that name was in the way before.
  ASSERT_TRUE(std::filesystem::create_directory(data / "bans.json.tmp"));
  ASSERT_TRUE(std::filesystem::create_directory(data / "players.json.tmp"));
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    std::string error;  // Its start on the wire; the write's error follows.
  };
  // Covers a ban on one server, an unban through the cluster route, and a player's notes, all of
  // which are in force in spite of the 500.
  const Case cases[] = {
      {"POST", "/api/servers/s1/action", R"({"action": "ban", "steam_id": "76561198000000001"})",
       "The ban is in force but could not be saved: open "},
      {"POST", "/api/actions", R"({"action": "unban", "steam_id": "76561198000000001"})",
       "The unban is in force but could not be saved: open "},
      {"PUT", "/api/players/76561198000000001", R"({"notes": "griefer", "watch": true})",
       "The notes are in force but could not be saved: open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    WebReply r = as("moderator", c.method, c.path, c.body);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_TRUE(ErrorOf(r).starts_with(c.error)) << ErrorOf(r);
    const std::vector<manager::Event> events = env_->Events();
    ASSERT_FALSE(events.empty());
    // The newest event is the last one, and it repeats the reply's text word for word, so the
    // failure is on record for more people than the one who made the request.
    EXPECT_EQ(events.back().type, "error");
    EXPECT_EQ(events.back().message, ErrorOf(r));
    EXPECT_EQ(events.back().steam_id, "76561198000000001");
  }
}

TEST_F(ServersApiTest, MacrosNeedTheirRoleAndAreFoundByExactName) {
  env_->Configure([](config::Config& c) {
    c.macros = {
        config::Macro{
            .name = "save", .commands = {"SaveWorld", "Broadcast saved"}, .role = "moderator"},
        config::Macro{.name = "wipe", .commands = {"DestroyWildDinos"}, .role = "admin"},
    };
  });
  // The key "NAME" is matched without regard to letter case, whereas the macro's name itself must
  // match exactly, as the "Save" case below shows.
  WebReply r = as("moderator", "POST", "/api/servers/s1/macro", R"({"NAME": "save"})");
  ASSERT_EQ(r.status, 200) << r.body;
  boost::json::value v = BodyJSON(r);
  ASSERT_EQ(v.as_array().size(), 2u) << r.body;  // One result per command.
  std::vector<std::string> sent;
  // The polls are left out, and the order of what remains is kept, because a macro's commands have
  // to arrive in the order they are configured.
  for (const std::string& c : env_->game(0).Commands()) {
    if (c == "SaveWorld" || c == "Broadcast saved") sent.push_back(c);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"SaveWorld", "Broadcast saved"}));

  struct Case {
    std::string role;
    std::string path;
    std::string body;
    int status;
    std::string error;
  };
  // The role is stored with the macro, so the macro has to be found before the role can be judged:
  // an unknown name gives 404 and a known one above the caller's role 403.
  const Case cases[] = {
      {"moderator", "/api/servers/s1/macro", R"({"name": "wipe"})", 403,
       "Your role cannot run this macro"},
      {"viewer", "/api/servers/s1/macro", R"({"name": "save"})", 403,
       "Your role cannot run this macro"},
      {"admin", "/api/servers/s1/macro", R"({"name": "Save"})", 404, "No such macro"},
      {"admin", "/api/servers/s1/macro", R"({"name": "nothing"})", 404, "No such macro"},
      {"admin", "/api/servers/nope/macro", R"({"name": "save"})", 400, R"(Unknown server "nope")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role + " " + c.body);
    WebReply refused = as(c.role, "POST", c.path, c.body);
    EXPECT_EQ(refused.status, c.status) << refused.body;
    EXPECT_EQ(ErrorOf(refused), c.error);
  }
}

TEST_F(ServersApiTest, JobsRunByHandEvenWhenDisabled) {
  env_->Configure([](config::Config& c) {
    // The job is disabled and due every six hours, so a run during the test can only come from the
    // request.
    c.jobs = {config::Job{.id = "0a1b2c3d",
                          .name = "save all",
                          .enabled = false,
                          .servers = {"s2"},
                          .action = "save",
                          .every = "6h"}};
  });
  // Signs in instead of using a token, so that the event names a user: "admin (run now)" tells a
  // run by hand from a planned one.
  const std::string sid = env_->SignIn("admin");
  WebReply r = env_->AsSession(sid, WebCall{.method = "POST", .path = "/api/jobs/0a1b2c3d/run"});
  ASSERT_EQ(r.status, 200) << r.body;
  boost::json::value v = BodyJSON(r);
  ASSERT_EQ(v.as_array().size(), 1u) << r.body;
  EXPECT_EQ(v.as_array()[0].at("server").as_string(), "s2");
  EXPECT_TRUE(v.as_array()[0].at("ok").as_bool()) << r.body;
  // Without this flag the test would pass even if no schedule event had been written, since the
  // check on the actor sits inside the loop.
  bool schedule = false;
  for (const manager::Event& e : env_->Events()) {
    if (e.type == "schedule") {
      schedule = true;
      EXPECT_EQ(e.actor, "admin (run now)");
    }
  }
  EXPECT_TRUE(schedule);

  // The same letters in upper case don't find the job, as ids are compared exactly.
  r = as("admin", "POST", "/api/jobs/0A1B2C3D/run");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(ErrorOf(r), "No such job");
}

// Each add reads the configuration, appends a server and stores the result. If two of them could
// overlap, the later store would drop the earlier server and the count would fall short of 10.
TEST_F(ServersApiTest, ParallelAddsAllLand) {
  constexpr int kAdds = 8;
  std::vector<std::thread> threads;
  // Sized in advance, so each thread writes to an element of its own and the vector never grows
  // while they run; no lock is needed.
  std::vector<int> statuses(kAdds);
  for (int i = 0; i < kAdds; ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // The rest is captured by reference and stays alive until the threads are joined.
    threads.emplace_back([&, i] {
      statuses[i] =
          as("admin", "POST", "/api/servers", serverBody(fmt::format("Par {}", i))).status;
    });
  }
  // The statuses may be read only after all threads have ended.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kAdds; ++i) EXPECT_EQ(statuses[i], 200) << i;
  const config::Config cfg = env_->holder().Get();
  ASSERT_EQ(cfg.servers.size(), 2u + kAdds);
  std::set<std::string> ids;
  // The order in which the adds land is open, so the ids are looked up in a set. "Par 3" is found
  // as "par-3".
  for (const auto& srv : cfg.servers) ids.insert(srv.id);
  for (int i = 0; i < kAdds; ++i) EXPECT_TRUE(ids.count(fmt::format("par-{}", i))) << i;
  // The manager must have a loop for each added server too, so no reload may have been lost or
  // have worked from an older configuration.
  EXPECT_EQ(env_->manager().Views().size(), 2u + kAdds);
}

}  // namespace
}  // namespace tw::web
