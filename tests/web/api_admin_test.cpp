/*
 * Tests the administration of settings, users and API tokens, and the player and ban lists, at two
 * levels. The first half calls the functions directly on plain config::Config values, with no
 * server running. The second half sends HTTP requests through AdminApiTest, which starts a web
 * stack for each test, and then looks at the answer, the holder, the stores and the audit events
 * for what the request left behind. Most requests carry a role's API token, so the audit actor
 * reads "token:admin-token"; the tests about sessions sign in first.
 */
#include "web/api_admin.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "config/credentials.h"
#include "manager/ban_db.h"
#include "manager/player_db.h"
#include "support/scratch.h"
#include "support/web_fixture.h"

namespace tw::web {
namespace {

TEST(NewJobIDTest, EightLowerCaseHexDigits) {
  std::set<std::string> seen;
  // 64 ids make 64 * 63 / 2 = 2016 pairs, so a repeat by pure chance has odds of about 2016 in
  // 2^32, or one in two million.
  for (int i = 0; i < 64; ++i) {
    auto id = NewJobID();
    ASSERT_TRUE(id.ok()) << id.error().message();
    ASSERT_EQ(id->size(), 8u) << *id;
    for (char c : *id) {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *id;
    }
    seen.insert(*id);
  }
  // 64 draws from 2^32 values: a repeat would mean the bytes are not random.
  EXPECT_EQ(seen.size(), 64u);
}

// The whole text is compared, so this pins the order of the keys and also that an empty list is
// written as [] and not as null or left out, down to the words inside chat_filter.
TEST(SettingsTest, KeysInOrderAndListsAlwaysArrays) {
  Settings empty;
  EXPECT_EQ(json::Marshal(empty),
            R"({"jobs":[],"macros":[],"notify":[],"welcome":{"enabled":false,"message":""},)"
            R"("chat_filter":{"enabled":false,"words":[],"action":"","strikes":0,)"
            R"("ban_minutes":0}})");
}

// Every part of the settings starts out filled, and so do the listen address, the servers and the
// users, so that both a part wrongly kept and a field wrongly touched show up in the comparison of
// whole configurations.
TEST(SettingsTest, ApplyReplacesAllFivePartsAndNothingElse) {
  config::Config cfg;
  cfg.listen = "127.0.0.1:1";
  cfg.servers = {config::Server{.id = "a", .host = "h"}};
  cfg.users = {config::User{.name = "root", .role = "admin", .hash = "x"}};
  cfg.jobs = {config::Job{.id = "old"}};
  cfg.macros = {config::Macro{.name = "old", .commands = {"SaveWorld"}}};
  cfg.notify = {config::Notify{.name = "old"}};
  cfg.welcome = {.enabled = true, .message = "hi"};
  cfg.chat_filter = {.enabled = true, .words = {"x"}};

  // Only jobs is given. The other four parts are at their defaults, and applying them has to clear
  // what cfg holds rather than leave it alone.
  Settings next{.jobs = {config::Job{.id = "new"}}};
  config::Config want = cfg;
  want.jobs = next.jobs;
  want.macros.clear();
  want.notify.clear();
  want.welcome = {};
  want.chat_filter = {};
  ApplySettings(cfg, next);
  EXPECT_EQ(cfg, want);
  EXPECT_EQ(SettingsOf(cfg), next);
}

// The configuration holds hashes, and comparing the whole text proves that none of them reaches
// the output. User "b" stands before "a" to show that the configured order is kept and not sorted.
TEST(AccountsTest, NamesAndRolesOnlyInOrder) {
  config::Config cfg;
  cfg.users = {config::User{.name = "b", .role = "viewer", .hash = "pbkdf2$1$x$y"},
               config::User{.name = "a", .role = "admin", .hash = "pbkdf2$1$x$z"}};
  cfg.tokens = {config::Token{.name = "ci", .role = "moderator", .hash = std::string(64, 'f')}};
  EXPECT_EQ(json::Marshal(UsersOf(cfg)),
            R"([{"name":"b","role":"viewer"},{"name":"a","role":"admin"}])");
  EXPECT_EQ(json::Marshal(TokensOf(cfg)), R"([{"name":"ci","role":"moderator"}])");
  EXPECT_EQ(json::Marshal(TokensOf(config::Config{})), "[]");
}

// Builds a configuration from (name, role) pairs. Each user's hash is "old-" plus the name, so
// "root" gets "old-root", and a table can tell a kept hash from a replaced one at sight. These are
// not real hashes, so nobody can sign in with them.
config::Config withUsers(std::vector<std::pair<std::string, std::string>> users) {
  config::Config cfg;
  for (auto& [name, role] : users) {
    cfg.users.push_back(config::User{.name = name, .role = role, .hash = "old-" + name});
  }
  return cfg;
}

// A password left empty: as the table below shows, SaveUser then keeps the hash of an existing
// user but refuses a new one.
PasswordChange noPassword() { return PreparePassword(""); }

// SaveUser takes a password that PreparePassword has already judged and hashed, so the rows share
// two prepared values and can compare the stored hash with good.hash as plain text.
TEST(SaveUserTest, Table) {
  const std::string long_pw = "long enough";
  const PasswordChange good = PreparePassword(long_pw);
  ASSERT_TRUE(good.error.ok());
  // Once the hash is known to match its password, the rows need only compare hash strings.
  ASSERT_TRUE(config::CheckPassword(good.hash, long_pw));
  const PasswordChange seven = PreparePassword("1234567");
  EXPECT_TRUE(seven.given);
  EXPECT_TRUE(seven.too_short);
  EXPECT_TRUE(seven.hash.empty());  // Not worth hashing.

  // An empty error marks a row that must succeed. Rows that must fail leave want empty, since it
  // is not looked at for them.
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> users;
    std::string name;
    std::string role;
    PasswordChange password;
    std::string error;
    // Users after the change (name, role, hash), when it succeeded.
    std::vector<std::tuple<std::string, std::string, std::string>> want = {};
  };
  // The row with both a demoted last admin and a short password fixes the order of the checks: the
  // admin rule answers first. In the last row "Root" is not "root", so a second user is added and
  // the admin stays untouched.
  const Case cases[] = {
      {"only admin demoted",
       {{"root", "admin"}, {"v", "viewer"}},
       "root",
       "moderator",
       noPassword(),
       kLastAdmin},
      {"only admin demoted, short password",
       {{"root", "admin"}},
       "root",
       "viewer",
       seven,
       kLastAdmin},
      {"one of two admins demoted",
       {{"root", "admin"}, {"b", "admin"}},
       "root",
       "moderator",
       noPassword(),
       "",
       {{"root", "moderator", "old-root"}, {"b", "admin", "old-b"}}},
      {"only admin stays admin",
       {{"root", "admin"}},
       "root",
       "admin",
       good,
       "",
       {{"root", "admin", good.hash}}},
      {"existing, empty password keeps hash",
       {{"root", "admin"}, {"v", "viewer"}},
       "v",
       "moderator",
       noPassword(),
       "",
       {{"root", "admin", "old-root"}, {"v", "moderator", "old-v"}}},
      {"existing, short password",
       {{"root", "admin"}, {"v", "viewer"}},
       "v",
       "viewer",
       seven,
       kShortPassword},
      {"new user",
       {{"root", "admin"}},
       "new",
       "viewer",
       good,
       "",
       {{"root", "admin", "old-root"}, {"new", "viewer", good.hash}}},
      {"new user, seven bytes", {{"root", "admin"}}, "new", "viewer", seven, kShortPassword},
      {"new user, no password", {{"root", "admin"}}, "new", "viewer", noPassword(), kShortPassword},
      {"names compared exactly",
       {{"root", "admin"}},
       "Root",
       "viewer",
       good,
       "",
       {{"root", "admin", "old-root"}, {"Root", "viewer", good.hash}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    config::Config cfg = withUsers(c.users);
    Status st = SaveUser(cfg, c.name, config::Role(c.role), c.password);
    EXPECT_EQ(st.message(), c.error);
    // A refused change is not compared further here; the HTTP tests below check that a refusal
    // leaves the stored file as it was.
    if (!st.ok()) continue;
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    for (const auto& u : cfg.users) got.emplace_back(u.name, u.role.name, u.hash);
    EXPECT_EQ(got, c.want);
  }
}

TEST(SaveUserTest, PasswordOfEightBytesCountsUTF8Bytes) {
  // Four two-byte letters are eight bytes, enough; three are six, not.
  EXPECT_FALSE(PreparePassword("\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4").too_short);
  EXPECT_TRUE(PreparePassword("\xC3\xA4\xC3\xA4\xC3\xA4").too_short);
  // This is the boundary in plain ASCII: eight characters pass here, while the seven of "1234567"
  // are too short in the table above.
  EXPECT_FALSE(PreparePassword("12345678").too_short);
}

// Deleting a name that no user has succeeds and changes nothing, provided that an admin exists.
TEST(DeleteUserTest, Table) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> users;
    std::string name;
    std::string error;
    std::vector<std::string> left = {};
  };
  // The last row shows that the rule is about the outcome and not about the user being removed:
  // "ghost" does not exist, yet the call fails because no admin would be left.
  const Case cases[] = {
      {"the last admin", {{"root", "admin"}, {"v", "viewer"}}, "root", kLastAdmin},
      {"one of two admins", {{"root", "admin"}, {"b", "admin"}}, "root", "", {"b"}},
      {"a viewer", {{"root", "admin"}, {"v", "viewer"}}, "v", "", {"root"}},
      {"nobody of that name", {{"root", "admin"}}, "ghost", "", {"root"}},
      {"no admin to begin with", {{"v", "viewer"}}, "ghost", kLastAdmin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    config::Config cfg = withUsers(c.users);
    Status st = DeleteUser(cfg, c.name);
    EXPECT_EQ(st.message(), c.error);
    if (!st.ok()) continue;
    std::vector<std::string> left;
    for (const auto& u : cfg.users) left.push_back(u.name);
    EXPECT_EQ(left, c.left);
  }
}

// Token names are compared byte for byte, so a trailing blank makes another name, and the refusal
// quotes the name with its quotes and line breaks escaped.
TEST(TokensTest, AddRefusesANameInUseAndDeleteRemovesEveryOneOfIt) {
  config::Config cfg;
  ASSERT_TRUE(AddToken(cfg, "ci", "viewer", "d1").ok());
  ASSERT_TRUE(AddToken(cfg, "ci ", "admin", "d2").ok());  // Not trimmed: another name.
  // The text starts in lower case here; the endpoint sends the same message with a capital, as
  // TokensAreShownOnceAndWorkAtOnce expects.
  EXPECT_EQ(AddToken(cfg, "ci", "admin", "d3").message(), R"(a token named "ci" already exists)");
  EXPECT_EQ(AddToken(cfg, "say \"hi\"\n", "viewer", "d4").message(), "");
  EXPECT_EQ(AddToken(cfg, "say \"hi\"\n", "viewer", "d5").message(),
            R"(a token named "say \"hi\"\n" already exists)");
  // "ci", "ci " and the quoted name are stored; the additions with d3 and d5 were refused. The
  // hash d2 in second place shows that tokens are appended in order.
  ASSERT_EQ(cfg.tokens.size(), 3u);
  EXPECT_EQ(cfg.tokens[1].hash, "d2");

  // AddToken would refuse this duplicate, so it is put straight into the list. That makes four
  // tokens, two of them named "ci", and the deletion must leave exactly the other two.
  cfg.tokens.push_back(config::Token{.name = "ci", .role = "viewer", .hash = "d6"});
  DeleteToken(cfg, "ci");
  ASSERT_EQ(cfg.tokens.size(), 2u);
  EXPECT_EQ(cfg.tokens[0].name, "ci ");
  DeleteToken(cfg, "nobody");
  EXPECT_EQ(cfg.tokens.size(), 2u);
}

// --- The endpoints over HTTP ---

using tw::testing::ErrorOf;
using tw::testing::WebCall;
using tw::testing::WebEnv;
using tw::testing::WebReply;

using tw::testing::BodyJSON;
using tw::testing::ReadWhole;

// Each test gets a web stack of its own, so users, tokens and events made by one test are not seen
// by the next.
class AdminApiTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use env_ without
  // checking it again.
  void SetUp() override {
    env_ = std::make_unique<WebEnv>();
    ASSERT_TRUE(env_->ok());
  }

  // The call is made with the API token of the role and not with a session. A test that removes
  // that token has to sign in instead, as EmptyListsAreArrays does.
  WebReply as(std::string_view role, std::string method, std::string path, std::string body = "") {
    return env_->AsToken(
        role,
        WebCall{.method = std::move(method), .path = std::move(path), .body = std::move(body)});
  }

  // The audit events, oldest first, as "actor: message".
  std::vector<std::string> audits() const {
    // Other kinds of event share the hub and are filtered out, so back() on the result is the
    // latest audit event. It needs at least one to exist, so call it after a request that records
    // one.
    std::vector<std::string> out;
    for (const manager::Event& e : env_->Events()) {
      if (e.type == "audit") out.push_back(e.actor + ": " + e.message);
    }
    return out;
  }

  // Expects the request to be refused with this status and message (as on
  // the wire), leaving the configuration file and the audit events as they
  // were.
  void expectRefused(std::string_view role, std::string method, std::string path, std::string body,
                     int status, std::string message) {
    // The state is taken before the request and compared after it: the file byte for byte, the
    // audit events by their number. Earlier changes in the same test therefore do not disturb the
    // check.
    const std::string before = ReadWhole(env_->holder().Path());
    const size_t events = audits().size();
    WebReply r = as(role, std::move(method), std::move(path), std::move(body));
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(ErrorOf(r), message);
    EXPECT_EQ(ReadWhole(env_->holder().Path()), before);
    EXPECT_EQ(audits().size(), events);
  }

  std::unique_ptr<WebEnv> env_;
};

// The rows are chosen so that an allowed call changes no setting or account: "not json" gets past
// the role check and then fails to parse with 400, and the deletions name nobody. The fixture's
// tokens thus stay valid for the rows that follow.
TEST_F(AdminApiTest, EveryRouteNeedsItsLeastRole) {
  tw::testing::ExpectRoleGates(
      *env_, {
                 {"GET", "/api/players", "viewer", 200},
                 {"PUT", "/api/players/76561198000000001", "moderator", 400, "not json"},
                 {"GET", "/api/bans", "moderator", 200},
                 {"GET", "/api/settings", "admin", 200},
                 {"PUT", "/api/settings", "admin", 400, "not json"},
                 {"GET", "/api/users", "admin", 200},
                 {"POST", "/api/users", "admin", 400, "not json"},
                 {"DELETE", "/api/users/nobody", "admin", 200},
                 {"GET", "/api/tokens", "admin", 200},
                 {"POST", "/api/tokens", "admin", 400, "not json"},
                 {"DELETE", "/api/tokens/nobody", "admin", 200},
             });
}

// Alice has notes and the watch mark, Bob has neither. Viewers must still see who is watched, but
// must not learn that notes exist, so the key itself has to be absent.
TEST_F(AdminApiTest, ViewersSeeNoNotesButTheWatchMark) {
  manager::PlayerDB& players = env_->manager().Players();
  players.Seen("76561198000000001", "Alice", "s1", std::chrono::seconds(90), true);
  EXPECT_TRUE(players.Annotate("76561198000000001", "griefed the base", true).ok());
  players.Seen("76561198000000002", "Bob", "s1", std::chrono::seconds(5), true);

  struct Case {
    std::string role;
    bool notes;
  };
  for (const Case& c : {Case{"viewer", false}, Case{"moderator", true}, Case{"admin", true}}) {
    SCOPED_TRACE(c.role);
    WebReply r = as(c.role, "GET", "/api/players");
    ASSERT_EQ(r.status, 200) << r.body;
    boost::json::value v = BodyJSON(r);
    ASSERT_TRUE(v.is_array());
    ASSERT_EQ(v.as_array().size(), 2u);
    for (const auto& p : v.as_array()) {
      const auto& o = p.as_object();
      const bool alice = o.at("steam_id").as_string() == "76561198000000001";
      // Bob's record has no notes key for any role, because empty notes are left out. Only Alice
      // seen by a moderator or an admin has one.
      EXPECT_EQ(o.contains("notes"), c.notes && alice) << r.body;
      EXPECT_EQ(o.contains("watch"), alice) << r.body;
      if (alice && c.notes) {
        EXPECT_EQ(o.at("notes").as_string(), "griefed the base");
      }
    }
  }
  // The store keeps the notes; only the answer drops them.
  EXPECT_EQ(players.Get("76561198000000001")->notes, "griefed the base");
}

TEST_F(AdminApiTest, EmptyListsAreArrays) {
  for (const char* path : {"/api/players", "/api/bans", "/api/tokens"}) {
    SCOPED_TRACE(path);
    // Emptying the token list also removes the admin token that as() would present, so this
    // request goes through a session.
    if (std::string_view(path) == "/api/tokens") {
      env_->Configure([](config::Config& c) { c.tokens.clear(); });
      WebReply r = env_->AsSession(env_->SignIn("admin"), WebCall{.path = path});
      EXPECT_EQ(r.body, "[]\n");
      continue;
    }
    WebReply r = as("admin", "GET", path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[]\n");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }
}

// The ban is added to the store directly, and the answer must be that record with its keys
// unchanged plus one derived key.
TEST_F(AdminApiTest, BansAreTheStoreList) {
  manager::Ban ban{.steam_id = "76561198000000003",
                   .name = "Mallory",
                   .reason = "cheating",
                   .by = "moderator",
                   .at = env_->clock().Now(),
                   .expires = std::nullopt,
                   .servers = {"s1"}};
  ASSERT_TRUE(env_->manager().Bans().Add(ban).ok());
  WebReply r = as("moderator", "GET", "/api/bans");
  ASSERT_EQ(r.status, 200);
  // The stored record, and the kind of its id after its keys.
  std::string stored = json::Marshal(ban);
  // Dropping the closing brace leaves the object open, so that id_kind can be appended as its last
  // key before the brace is put back.
  stored.pop_back();
  EXPECT_EQ(r.body, "[" + stored + R"(,"id_kind":"steam"}])" + "\n");
}

// The jobs come without ids, and the document has a key the settings do not know. The save must
// hand out the ids and ignore the extra key.
TEST_F(AdminApiTest, SettingsRoundTripWithNewJobIDs) {
  const std::string doc = R"({
    "jobs": [
      {"name": "nightly save", "enabled": true, "action": "save", "every": "6h"},
      {"name": "hello", "action": "broadcast", "at": ["04:30"], "message": "hi"}
    ],
    "macros": [{"name": "save now", "commands": ["SaveWorld"], "role": "moderator"}],
    "notify": [],
    "welcome": {"enabled": true, "message": "Hello {name}"},
    "chat_filter": {"enabled": true, "words": ["darn"], "action": "kick"},
    "unknown_key": 1
  })";
  WebReply r = as("admin", "PUT", "/api/settings", doc);
  ASSERT_EQ(r.status, 200) << r.body;
  boost::json::value v = BodyJSON(r);
  const auto& jobs = v.at("jobs").as_array();
  ASSERT_EQ(jobs.size(), 2u);
  std::vector<std::string> ids;
  for (const auto& j : jobs) {
    std::string id(j.at("id").as_string());
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.push_back(id);
  }
  EXPECT_NE(ids[0], ids[1]);
  // Defaults filled in by the holder show: the chat filter's strikes and
  // ban minutes.
  EXPECT_EQ(v.at("chat_filter").at("strikes").as_int64(), config::kDefaultFilterStrikes);
  // The answer is what the holder now stores, with ids and defaults filled in, and not an echo of
  // the request. A client can therefore go on editing from the answer.
  EXPECT_EQ(r.body, json::Marshal(SettingsOf(env_->holder().Get())) + "\n");
  EXPECT_EQ(audits().back(),
            "token:admin-token: changed schedules, macros, notifications or filters");

  // Saving the answer again keeps the ids.
  WebReply again = as("admin", "PUT", "/api/settings", r.body);
  // All jobs carry ids this time, so none may be replaced. Equal bodies also show that filling in
  // the defaults a second time changes nothing.
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body, r.body);
  WebReply got = as("admin", "GET", "/api/settings");
  EXPECT_EQ(got.body, r.body);

  // A key left out empties its part.
  WebReply partial = as("admin", "PUT", "/api/settings", R"({"macros": []})");
  // A save replaces the whole settings and does not merge. With only macros sent, the jobs, the
  // welcome message and the chat filter all fall back to their empty state.
  ASSERT_EQ(partial.status, 200) << partial.body;
  config::Config cfg = env_->holder().Get();
  EXPECT_TRUE(cfg.jobs.empty());
  EXPECT_FALSE(cfg.welcome.enabled);
  EXPECT_FALSE(cfg.chat_filter.enabled);
}

TEST_F(AdminApiTest, InvalidSettingsStoreNothing) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // In the second row both jobs have the id "a". The first one is accepted and the error names
  // "y", the job that repeats it.
  const Case cases[] = {
      {R"({"jobs": [], "macros": [{"name": "empty", "commands": []}]})", 400,
       "A macro needs a name and at least one command"},
      {R"({"jobs": [{"id": "a", "name": "x", "action": "save", "every": "30m"},
                    {"id": "a", "name": "y", "action": "save", "every": "30m"}]})",
       400, "Job \"y\": missing or repeated id"},
      {R"({"jobs": [{"name": "x", "action": "save", "every": "30m", "servers": ["nope"]}]})", 400,
       "Job \"x\": unknown server \"nope\""},
      {R"({"chat_filter": {"action": "shout"}})", 400,
       "Chat filter action must be warn, kick or ban"},
      {R"({"jobs": 5})", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The whole configuration is compared, not just the settings, so a save that stored its good
    // parts before it met the bad one would be noticed.
    const config::Config before = env_->holder().Get();
    const size_t events = audits().size();
    WebReply r = as("admin", "PUT", "/api/settings", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // An empty error here does not mean success: it marks the row whose text comes from decoding
    // the JSON, where just the prefix is checked.
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorOf(r), c.error);
    } else {
      EXPECT_TRUE(ErrorOf(r).starts_with("Bad request: ")) << r.body;
    }
    EXPECT_EQ(env_->holder().Get(), before);
    EXPECT_EQ(audits().size(), events);
  }
}

// The order is that in which the fixture configures its users. Matching the full body also rules
// out that a hash is sent along.
TEST_F(AdminApiTest, UserListHasNamesAndRolesOnly) {
  WebReply r = as("admin", "GET", "/api/users");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"([{"name":"viewer","role":"viewer"},{"name":"moderator","role":"moderator"},)"
                    R"({"name":"admin","role":"admin"}])"
                    "\n");
}

// The steps build on each other. The fixture's users are viewer, moderator and admin, at indexes 0
// to 2, and carol is appended as the fourth, which is why later steps find her with back() and the
// admin at users[2].
TEST_F(AdminApiTest, SaveUserRows) {
  // The only admin cannot stop being one.
  expectRefused("admin", "POST", "/api/users",
                R"({"name": "admin", "role": "moderator", "password": ""})", 400,
                "There must be at least one admin");
  // New users need eight bytes of password.
  expectRefused("admin", "POST", "/api/users",
                R"({"name": "new", "role": "viewer", "password": "1234567"})", 400,
                "The password must be at least 8 characters");
  // Leaving the password key out counts the same as sending an empty one: a new user is refused.
  expectRefused("admin", "POST", "/api/users", R"({"name": "new", "role": "viewer"})", 400,
                "The password must be at least 8 characters");
  // Validation speaks for the rest.
  expectRefused("admin", "POST", "/api/users",
                R"({"name": "new", "role": "boss", "password": "12345678"})", 400,
                "User new: role must be viewer, moderator or admin");
  // The name is trimmed before it is validated, so two blanks are reported as the empty name "".
  expectRefused("admin", "POST", "/api/users",
                R"({"name": "  ", "role": "viewer", "password": "12345678"})", 400,
                "User \"\": the name is empty or used twice");

  // A name with blanks around it is stored without them; the new user signs in.
  WebReply r = as("admin", "POST", "/api/users",
                  R"({"NAME": "  carol\t", "Role": "moderator", "password": "carols-secret"})");
  // The keys "NAME" and "Role" are accepted whatever their case, and both the leading blanks and
  // the trailing tab are gone from the name in the audit event.
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_EQ(audits().back(), "token:admin-token: saved user carol (moderator)");
  EXPECT_EQ(env_->Login("carol", "carols-secret").status, 200);

  // An empty password keeps the stored hash; the role changes.
  const std::string hash = env_->holder().Get().users.back().hash;
  r = as("admin", "POST", "/api/users", R"({"name": "carol", "role": "admin", "password": ""})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(env_->holder().Get().users.back().hash, hash);
  EXPECT_EQ(env_->holder().Get().users.back().role.name, "admin");
  EXPECT_EQ(audits().back(), "token:admin-token: saved user carol (admin)");

  // With two admins, one may become a moderator.
  r = as("admin", "POST", "/api/users", R"({"name": "admin", "role": "moderator"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // The user "admin" is now a moderator, yet the admin calls below still work: the API token has a
  // role of its own, apart from the user of that name.
  EXPECT_EQ(env_->holder().Get().users[2].role.name, "moderator");

  // A new password replaces the old one.
  r = as("admin", "POST", "/api/users",
         R"({"name": "carol", "role": "admin", "password": "another-secret"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Both sign-ins are needed: the first shows that the old password stopped working, the second
  // that the new one was stored.
  EXPECT_EQ(env_->Login("carol", "carols-secret").status, 401);
  EXPECT_EQ(env_->Login("carol", "another-secret").status, 200);
}

// The session is opened while the user is a viewer and is not renewed. The same id going from 403
// to 200 shows that the role is taken from the current configuration at each request, not
// remembered from the sign-in.
TEST_F(AdminApiTest, ARoleChangeAppliesToOpenSessionsAtOnce) {
  const std::string sid = env_->SignIn("viewer");
  WebCall bans{.path = "/api/bans"};
  EXPECT_EQ(env_->AsSession(sid, bans).status, 403);
  ASSERT_EQ(as("admin", "POST", "/api/users", R"({"name": "viewer", "role": "moderator"})").status,
            200);
  EXPECT_EQ(env_->AsSession(sid, bans).status, 200);
}

TEST_F(AdminApiTest, DeleteUserRows) {
  expectRefused("admin", "DELETE", "/api/users/admin", "", 400, "There must be at least one admin");

  // Deleting a user ends that user's sessions at once, and only theirs.
  const std::string mod = env_->SignIn("moderator");
  const std::string viewer = env_->SignIn("viewer");
  WebCall me{.path = "/api/me"};
  // The session must work before the deletion, or the 401 afterwards would prove nothing.
  ASSERT_EQ(env_->AsSession(mod, me).status, 200);
  WebReply r = as("admin", "DELETE", "/api/users/moderator");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  WebReply after = env_->AsSession(mod, me);
  // The answer is 401 and not 403: the caller is no longer known at all, rather than known with
  // too low a role.
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(ErrorOf(after), "Sign in required");
  EXPECT_EQ(env_->AsSession(viewer, me).status, 200);
  EXPECT_EQ(audits().back(), "token:admin-token: deleted user moderator");
  // The user is gone from the file too.
  config::Config cfg = env_->holder().Get();
  for (const auto& u : cfg.users) EXPECT_NE(u.name, "moderator");

  // A name that no user has: success, and the event all the same.
  r = as("admin", "DELETE", "/api/users/nob%C3%B6dy");
  EXPECT_EQ(r.status, 200);
  // The path's %C3%B6 arrives decoded as two UTF-8 bytes. The literal is split before "dy" because
  // a hex escape takes in every hex digit that follows, and the d would become part of it.
  EXPECT_EQ(audits().back(),
            "token:admin-token: deleted user nob\xC3\xB6"
            "dy");
}

TEST_F(AdminApiTest, TokensAreShownOnceAndWorkAtOnce) {
  WebReply r = as("admin", "POST", "/api/tokens", R"({"name": "grafana", "role": "viewer"})");
  ASSERT_EQ(r.status, 200) << r.body;
  boost::json::value v = BodyJSON(r);
  ASSERT_TRUE(v.is_object());
  // The answer holds the token and nothing else. This is where the client gets its text, since the
  // list below leaves it out.
  ASSERT_EQ(v.as_object().size(), 1u);
  const std::string token(v.at("token").as_string());
  EXPECT_TRUE(token.starts_with("twk_")) << token;
  EXPECT_EQ(audits().back(), "token:admin-token: created API token grafana (viewer)");

  // Only the digest is stored.
  config::Config cfg = env_->holder().Get();
  ASSERT_EQ(cfg.tokens.back().name, "grafana");
  // Hashing the shown text gives the stored value, which is how a later request can be matched
  // without the token itself being kept.
  EXPECT_EQ(cfg.tokens.back().hash, config::HashToken(token));
  EXPECT_EQ(ReadWhole(env_->holder().Path()).find(token), std::string::npos);

  // The new token signs its caller in; the list shows neither it nor its digest.
  WebCall metrics{.path = "/metrics", .headers = {"Authorization: Bearer " + token}};
  // The same call is repeated after the deletion, where it must give 401, so this 200 shows that
  // the deletion made the difference.
  EXPECT_EQ(env_->Do(metrics).status, 200);
  WebReply list = as("admin", "GET", "/api/tokens");
  EXPECT_EQ(list.body, R"([{"name":"viewer-token","role":"viewer"},{"name":"moderator-token",)"
                       R"("role":"moderator"},{"name":"admin-token","role":"admin"},)"
                       R"({"name":"grafana","role":"viewer"}])"
                       "\n");

  // A name in use is refused, quoted; an untrimmed variant is another name.
  expectRefused("admin", "POST", "/api/tokens", R"({"name": "grafana", "role": "admin"})", 400,
                R"(A token named "grafana" already exists)");
  EXPECT_EQ(as("admin", "POST", "/api/tokens", R"({"name": "grafana ", "role": "admin"})").status,
            200);
  // "root" is a user name elsewhere in these tests but not a role. The configuration's validation
  // refuses the token, and nothing is stored.
  expectRefused("admin", "POST", "/api/tokens", R"({"name": "x", "role": "root"})", 400,
                R"(Token "x" is incomplete)");

  // Deleting it refuses its callers from the next request on.
  r = as("admin", "DELETE", "/api/tokens/grafana");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_EQ(env_->Do(metrics).status, 401);
  EXPECT_EQ(audits().back(), "token:admin-token: deleted API token grafana");

  // A name no token has: success, and the event.
  r = as("admin", "DELETE", "/api/tokens/never-made");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(audits().back(), "token:admin-token: deleted API token never-made");
}

// The audit actor is the bare user name for a session, where a token caller reads "token:" and the
// token's name. This keeps the user "admin" apart from the token "admin-token" in the record.
TEST_F(AdminApiTest, ASessionCallerIsNamedByUserName) {
  const std::string sid = env_->SignIn("admin");
  WebReply r = env_->AsSession(sid, WebCall{.method = "POST",
                                            .path = "/api/tokens",
                                            .body = R"({"name": "t", "role": "viewer"})"});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(audits().back(), "admin: created API token t (viewer)");
}

// The player has never been seen, so annotating creates the record. The key "Watch" is accepted in
// spite of its capital.
TEST_F(AdminApiTest, AnnotateStoresNotesAndTheWatchMarkWithoutAnEvent) {
  const size_t events = env_->Events().size();
  WebReply r = as("moderator", "PUT", "/api/players/76561198000000009",
                  R"({"notes": "friend of Bob", "Watch": true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  auto rec = env_->manager().Players().Get("76561198000000009");
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->notes, "friend of Bob");
  EXPECT_TRUE(rec->watch);
  // All events are counted here, not only the audit ones, so an event of another type would fail
  // the test too.
  EXPECT_EQ(env_->Events().size(), events);

  // The ids are wrong in different ways: 13 digits are too few, the second has the right 17
  // characters but a letter among them, and the third is a plain word.
  for (const char* id : {"7656119800000", "76561198x00000001", "player"}) {
    SCOPED_TRACE(id);
    r = as("moderator", "PUT", std::string("/api/players/") + id,
           R"({"notes": "x", "watch": true})");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(ErrorOf(r), "Not a Steam or EOS ID");
    EXPECT_FALSE(env_->manager().Players().Get(id).has_value());
  }
  // The one record is that of the valid request, so the refused ids left none behind under any
  // spelling.
  EXPECT_EQ(env_->manager().Players().List().size(), 1u);
}

// Each demotion is allowed on its own, because the other admin remains. If counting the admins and
// storing the change were separate steps, both requests could pass the count and leave no admin.
TEST_F(AdminApiTest, TwoAdminsDemotedAtOnceLeaveOne) {
  env_->Configure([](config::Config& c) {
    // The hash "x" matches no password, which does not matter here: both requests use the admin
    // token, and "second" never signs in.
    c.users.push_back(config::User{.name = "second", .role = "admin", .hash = "x"});
  });
  WebReply first, second;
  std::thread a(
      [&] { first = as("admin", "POST", "/api/users", R"({"name": "admin", "role": "viewer"})"); });
  std::thread b([&] {
    second = as("admin", "POST", "/api/users", R"({"name": "second", "role": "viewer"})");
  });
  // Each thread writes only its own reply, and the replies are read after both joins, so they need
  // no lock.
  a.join();
  b.join();
  // Which request wins is open, so the statuses are compared without regard to order, and the
  // refused reply is picked by its 400.
  std::multiset<int> statuses = {first.status, second.status};
  EXPECT_EQ(statuses, (std::multiset<int>{200, 400})) << first.body << second.body;
  const WebReply& refused = first.status == 400 ? first : second;
  EXPECT_EQ(ErrorOf(refused), "There must be at least one admin");
  EXPECT_EQ(CountAdmins(env_->holder().Get()), 1);
}

}  // namespace
}  // namespace tw::web
